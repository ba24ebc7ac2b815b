/*
 * Builds the small dialogs behind the repository commands from shared helpers for labelled edits,
 * buttons and folder choice. Each constructor registers the English/Italian texts and sets the
 * title; OnInitDialog() then creates the controls from the public members the caller has filled
 * and, for the tone, from stored settings. Accepting copies the controls back into the members,
 * checks them where needed and ends in CCustomDialog::OnOK(). The control pointers are null until
 * OnInitDialog() has run, so callers pass values through the members.
 */
#include "app/repository/RepositoryToolDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <mutex>

#include "app/repository/MediaTools.h"
#include "app/repository/WatchFolder.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/FileChoosers.h"
#include "common/kit/KitMessages.h"
#include "common/media/MediaFilterTable.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::repo {

namespace {

// Adds a row of label and edit to layout and returns the edit, which parent owns. The minimum
// width is 18 times an 'M' in the edit's own font, so it grows with the font.
QLineEdit* LabelledEdit(QWidget* parent, QBoxLayout* layout, const char* label, int id,
                        const std::string& text) {
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(QString::fromUtf8(label), parent);
    row->addWidget(l);
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 18);
    hx::kit::SetControlId(edit, id);
    row->addWidget(edit, 1);
    layout->addLayout(row);
    return edit;
}

QPushButton* Button(QWidget* parent, QBoxLayout* layout, const char* text, int id) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    hx::kit::SetControlId(b, id);
    layout->addWidget(b);
    return b;
}

// Reads an edit without leading and trailing blanks. A null edit, as before OnInitDialog(), gives
// an empty string.
std::string TextOf(const QLineEdit* e) {
    return e ? e->text().trimmed().toStdString() : std::string();
}

// Returns the chosen folder ending in '/', or an empty string if the choice was cancelled; callers
// then keep what they had. "/media/tones" becomes "/media/tones/". The test for empty must come
// before back(), which is undefined on an empty string.
std::string ChooseFolder(QWidget* owner, const char* title, const std::string& start) {
    hx::FileDialogRequest request;
    request.mode = hx::FileDialogRequest::Mode::Folder;
    request.owner = owner;
    request.title = title;
    request.folder = start;
    const auto chosen = hx::chooseFolder(request);
    if (!chosen || chosen->empty()) return {};
    std::string folder = *chosen;
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// The dialog constructors below all call this, and call_once makes the repeats harmless. The first
// string of a pair is the English text used in the code, so a label changed in one place must be
// changed in the other too, down to the double space in "Frequence  (HZ)".
void RegisterRepositoryToolTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"Tone File Export", "Esporta file tono"},
            {"File Name", "Nome file"},
            {"Export Directory", "Cartella di esportazione"},
            {"Duration (seconds)", "Durata (secondi)"},
            {"Frequence  (HZ)", "Frequenza  (HZ)"},
            {"DB Value", "Valore DB"},
            {"Export", "Esporta"},
            {"Please enter a positive duration and frequency.",
             "Inserire una durata e una frequenza positive."},
            {"Cancel", "Annulla"},
            {"New Title", "Nuovo titolo"},
            {"Title File Name", "Nome file titolo"},
            {"Title Dir", "Cartella titoli"},
            {"New Still", "Nuovo fisso"},
            {"New Roll", "Nuovo scorrimento verticale"},
            {"New Crawl", "Nuovo scorrimento orizzontale"},
            {"Project Directory", "Cartella progetto"},
            {"Set Device/s DMX Base Channel/s", "Imposta canale/i DMX base dei dispositivi"},
            {"DMX Channels", "Canali DMX"},
            {"Import Folder Settings", "Impostazioni cartella import"},
            {"Apply", "Applica"},
            {"Current Import Directory", "Cartella import corrente"},
            {"Enable Auto Import", "Abilita auto import"},
            {"Auto Import Time (Seconds)", "Tempo auto import (sec.)"},
            {"Remove Old Clips", "Rimuovi vecchi clip"},
            {"File Import Type", "Tipo file import"},
            {"Import Directory", "Cartella import"},
            {" Import From DIR ....", " Importa da cartella ...."},
            {" Importing....  ", " Importazione....  "},
            {"Fixture Component Change", "Modifica componente fixture"},
            {"DMX Channel", "Canale DMX"},
            {"-18DB", "-18 dB"},
            {"-20DB", "-20 dB"},
            {"White Channel", "Canale bianco"},
            {"Amber Channel", "Canale ambra"},
            {"Strobe Channel", "Canale strobo"},
            {"Zoom Channel", "Canale zoom"},
            {"Pan Channel", "Canale pan"},
            {"Tilt Channel", "Canale tilt"},
            {"Pan-Tilt Channels", "Canali pan-tilt"},
            {"RGB Channels", "Canali RGB"},
            {"RGB Vid Channels", "Canali RGB video"},
            {"RGBW Channels", "Canali RGBW"},
            {"CMY Channels", "Canali CMY"},
            {"DMX 16Bits", "DMX 16 bit"},
            {"Pan-Tilt16Bits", "Pan-tilt 16 bit"},
            {"Macro 2CH", "Macro 2 canali"},
            {"Macro 3CH", "Macro 3 canali"},
            {"Macro 4CH", "Macro 4 canali"},
            {"Macro 5CH", "Macro 5 canali"},
            {"Macro 6CH", "Macro 6 canali"},
            {"Macro 7CH", "Macro 7 canali"},
            {"Macro 8CH", "Macro 8 canali"},
            {"Switch 1CH", "Interruttore 1 canale"},
            {"Main16", "Principale 16"},
            {"Handle1", "Maniglia 1"},
            {"Handle2", "Maniglia 2"},
            {"Handle3", "Maniglia 3"},
            {"Handle4", "Maniglia 4"},
            {"Handle5", "Maniglia 5"},
            {"Handle6", "Maniglia 6"},
            {"Handle7", "Maniglia 7"},
            {"Handle8", "Maniglia 8"},
            {"Handle1_16", "Maniglia 1 16 bit"},
            {"Handle2_16", "Maniglia 2 16 bit"},
            {"Handle3_16", "Maniglia 3 16 bit"},
            {"Handle4_16", "Maniglia 4 16 bit"},
            {"Handle5_16", "Maniglia 5 16 bit"},
            {"Handle6_16", "Maniglia 6 16 bit"},
            {"Handle7_16", "Maniglia 7 16 bit"},
            {"Handle8_16", "Maniglia 8 16 bit"},
            {"UV Channel", "Canale UV"},
            {"Pan16", "Pan 16 bit"},
            {"Tilt16", "Tilt 16 bit"},
            {"EFX 8", "Effetto 8 bit"},
            {"EFX 16", "Effetto 16 bit"},
            {"MacroN", "Macro N"},
            {"Main Channel", "Canale principale"},
            {"Fixture Selection", "Selezione fixture"},
            {"Fixture Controls Groups", "Gruppi controlli fixture"},
            {"Fixture Groups", "Gruppi fixture"},
            {"Current Fixture Controls", "Controlli fixture correnti"},
            {"Add Fixture Control From List", "Aggiungi controllo fixture dalla lista"},
            {"Select a Fixture From List", "Seleziona una fixture dalla lista"},
            {"Up", "Su"},
            {"Down", "Giù"},
            {"Rename", "Rinomina"},
            {"Remove", "Rimuovi"},
            {"Add To Fixture", "Aggiungi alla fixture"},
            {"Loading fixtures...", "Caricamento fixture..."},
            {"Type", "Tipo"},
            {"SubType Index", "Indice sottotipo"},
            {"Tab Name", "Nome scheda"},
            {"Force Tab Name", "Forza nome scheda"},
            {"Swap Layers", "Scambia livelli"},
            {"Paste Special", "Incolla speciale"},
            {"Paste Clip Settings From Source  To Selected Clips",
             "Incolla impostazioni dal clip sorgente ai clip selezionati"},
            {"Replace Selected Clips With Source Clip",
             "Sostituisci i clip selezionati con il clip sorgente"},
            {"Main Level Value", "Valore livello principale"},
            {"RGB/CMY Values", "Valori RGB/CMY"},
            {"White Color Value", "Valore colore bianco"},
            {"Amber Color Value", "Valore colore ambra"},
            {"Pan/Tilt Settings", "Impostazioni pan/tilt"},
            {"Zoom Value", "Valore zoom"},
            {"Paste All Settings by Type", "Incolla tutte le impostazioni per tipo"},
            {"Replace Clips And Settings", "Sostituisci clip e impostazioni"},
            {"Replace Clip But Preserve Current Settings",
             "Sostituisci clip mantenendo le impostazioni"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

void AddAcceptCancelRow(CCustomDialog* dialog, QBoxLayout* layout, const char* acceptText,
                        int acceptId, std::function<void()> onAccept) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* accept = Button(dialog, row, acceptText, acceptId);
    accept->setDefault(true);
    // The dialog is the context object, so the connection ends with it and onAccept cannot run
    // once the dialog is deleted.
    QObject::connect(accept, &QPushButton::clicked, dialog, std::move(onAccept));
    QObject::connect(Button(dialog, row, "Cancel", 2), &QPushButton::clicked, dialog,
                     [dialog] { dialog->reject(); });
    layout->addLayout(row);
}

// ---------------------------------------------------------------- tone

ExportToneDialog::ExportToneDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterRepositoryToolTexts();
    setWindowTitle(QStringLiteral("Tone File Export"));
}

// Runs after the caller has set m_strFolder. Duration, frequency and level start from the stored
// tone settings instead, so the default of m_nLevel does not choose the initial entry.
void ExportToneDialog::OnInitDialog() {
    const ToneSettings s = ReadToneSettings();
    auto* l = new QVBoxLayout(this);
    m_pName = LabelledEdit(this, l, "File Name", 1079, DefaultToneFileName());
    auto* folderRow = new QHBoxLayout;
    m_pFolder = LabelledEdit(this, folderRow, "Export Directory", 1081, m_strFolder);
    // Read-only, so the user changes the folder through Browse(), which supplies the trailing '/'.
    m_pFolder->setReadOnly(true);
    QPushButton* browse = Button(this, folderRow, "...", 1020);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    l->addLayout(folderRow);
    m_pDuration = LabelledEdit(this, l, "Duration (seconds)", 1438, ToneSecondsText(s.durationMs));
    m_pFrequency = LabelledEdit(this, l, "Frequence  (HZ)", 1439, std::to_string(s.frequencyHz));
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(new QLabel(QStringLiteral("DB Value"), this));
    m_pLevel = new QComboBox(this);
    hx::kit::SetControlId(m_pLevel, 1003);
    // The order of the items is the meaning of m_nLevel: OnOK() maps index 0 to kPeak18Db and the
    // other to kPeak20Db, so they must not be reordered on their own.
    m_pLevel->addItems({QStringLiteral("-18DB"), QStringLiteral("-20DB")});
    m_pLevel->setCurrentIndex(s.LevelIndex());
    levelRow->addWidget(m_pLevel, 1);
    l->addLayout(levelRow);
    AddAcceptCancelRow(this, l, "Export", 1, [this] { OnOK(); });
}

void ExportToneDialog::Browse() {
    const std::string folder = ChooseFolder(this, "Project Directory", TextOf(m_pFolder));
    if (folder.empty()) return;
    m_strFolder = folder;
    m_pFolder->setText(QString::fromStdString(folder));
}

// Copies the controls into the members first and checks them afterwards, so after a refused
// attempt the members hold the refused text. A failed check returns before the base OnOK(), which
// leaves the dialog open for a correction.
void ExportToneDialog::OnOK() {
    m_strFileName = TextOf(m_pName);
    m_strFolder = TextOf(m_pFolder);
    m_strDuration = TextOf(m_pDuration);
    m_strFrequency = TextOf(m_pFrequency);
    m_nLevel = m_pLevel->currentIndex();
    std::string why;
    if (!IsPlainFileName(m_strFileName, &why)) {
        hx::messageBox(this, m_strFileName + "\n\n" + why, "Warning",
                       hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    const int ms = ToneDurationFromText(m_strDuration);
    // atoi reads the leading digits and gives 0 without them: "440 Hz" becomes 440, while "abc"
    // becomes 0 and is refused below. A decimal part is dropped.
    const int hz = std::atoi(m_strFrequency.c_str());
    if (ms <= 0 || hz <= 0) {
        hx::messageBox(this, hx::translateText("Please enter a positive duration and frequency."),
                       "Warning", hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    // Both numbers are above 0 here, so the casts to unsigned keep their values.
    ToneSettings s;
    s.durationMs = static_cast<uint32_t>(ms);
    s.frequencyHz = static_cast<uint32_t>(hz);
    s.peak = m_nLevel == 0 ? ToneSettings::kPeak18Db : ToneSettings::kPeak20Db;
    WriteToneSettings(s);
    CCustomDialog::OnOK();
}

// ---------------------------------------------------------------- title

NewTitleDialog::NewTitleDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterRepositoryToolTexts();
    setWindowTitle(QStringLiteral("New Title"));
}

void NewTitleDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pName = LabelledEdit(this, l, "Title File Name", 1079, DefaultTitleFileName());
    auto* folderRow = new QHBoxLayout;
    m_pFolder = LabelledEdit(this, folderRow, "Title Dir", 1081, m_strFolder);
    m_pFolder->setReadOnly(true);
    connect(Button(this, folderRow, "...", 1020), &QPushButton::clicked, this,
            [this] { Browse(); });
    l->addLayout(folderRow);
    auto* buttons = new QHBoxLayout;
    const char* names[] = {"New Still", "New Roll", "New Crawl"};
    // Ids 3, 4 and 5 stand for kinds 0, 1 and 2: "New Crawl" has id 5 and calls Choose(2). k is
    // captured by value because the loop variable is gone when a button is clicked.
    for (int k = 0; k < 3; ++k)
        connect(Button(this, buttons, names[k], 3 + k), &QPushButton::clicked, this,
                [this, k] { Choose(k); });
    connect(Button(this, buttons, "Cancel", 2), &QPushButton::clicked, this,
            [this] { OnCancel(); });
    l->addLayout(buttons);
}

// The folder is written to the settings as soon as it is picked, so it is kept even if the dialog
// is then cancelled.
void NewTitleDialog::Browse() {
    const std::string folder = ChooseFolder(this, "Project Directory", TextOf(m_pFolder));
    if (folder.empty()) return;
    m_strFolder = folder;
    m_pFolder->setText(QString::fromStdString(folder));
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    reg.WriteString("DmxHalvex", "NewTitlePath", folder);
}

// Takes the place of an OK handler: one button both picks the kind and accepts. A refused name
// returns with m_nKind unchanged and the dialog still open.
void NewTitleDialog::Choose(int kind) {
    m_strFileName = TextOf(m_pName);
    m_strFolder = TextOf(m_pFolder);
    std::string why;
    if (!IsPlainFileName(m_strFileName, &why)) {
        hx::messageBox(this, m_strFileName + "\n\n" + why, "Warning",
                       hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    m_nKind = kind;
    CCustomDialog::OnOK();
}

// ---------------------------------------------------------------- DMX channels

DmxSetChDialog::DmxSetChDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    RegisterRepositoryToolTexts();
    setWindowTitle(QStringLiteral("Set Device/s DMX Base Channel/s"));
}

void DmxSetChDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    m_pEdit = LabelledEdit(this, l, "DMX Channels", 1113, m_strChannels);
    // A longer text set by the caller is cut to 239 characters here, since QLineEdit applies a new
    // limit to the text it already holds.
    m_pEdit->setMaxLength(239);
    AddAcceptCancelRow(this, l, "OK", 1, [this] { OnOK(); });
}

// The text is handed over as typed apart from the trim; it is not split into channels or checked
// here.
void DmxSetChDialog::OnOK() {
    m_strChannels = TextOf(m_pEdit);
    CCustomDialog::OnOK();
}

// ---------------------------------------------------------------- folder import

ImportFolderSettingsDialog::ImportFolderSettingsDialog(QWidget* parent)
    : CCustomDialog(kTemplateId, parent) {
    RegisterRepositoryToolTexts();
    setWindowTitle(QStringLiteral("Import Folder Settings"));
}

// Fills the controls from the members, so the caller sets them beforehand. The folder can be typed
// in here, unlike in the tone and title dialogs, so its text need not end in '/'.
void ImportFolderSettingsDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout;
    m_pFolder = LabelledEdit(this, folderRow, "Current Import Directory", 1114, m_strFolder);
    connect(Button(this, folderRow, "...", 1359), &QPushButton::clicked, this,
            [this] { Browse(); });
    l->addLayout(folderRow);
    m_pAuto = new QCheckBox(QStringLiteral("Enable Auto Import"), this);
    hx::kit::SetControlId(m_pAuto, 1254);
    m_pAuto->setChecked(m_bAutoImport);
    l->addWidget(m_pAuto);
    // The seconds pass through the same clamp as in OnOK(), so the edit opens with a value that
    // accepting keeps.
    m_pSeconds = LabelledEdit(this, l, "Auto Import Time (Seconds)", 1452,
                              std::to_string(ClampImportSeconds(std::atoi(m_strSeconds.c_str()))));
    m_pRemove = new QCheckBox(QStringLiteral("Remove Old Clips"), this);
    hx::kit::SetControlId(m_pRemove, 1255);
    m_pRemove->setChecked(m_bRemoveOld);
    l->addWidget(m_pRemove);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("File Import Type"), this));
    m_pType = new QComboBox(this);
    hx::kit::SetControlId(m_pType, 1003);
    RegisterFileFilterTexts();
    MediaFilterTable table;
    table.category = 0;
    table.Rebuild();
    // GetEntry() ends the list with a negative result. Each item shows the translated description
    // with the patterns and carries the bare patterns as its data, so TypeChanged() need not parse
    // the label.
    std::string description, patterns;
    for (int i = 0; table.GetEntry(i, &description, &patterns) >= 0; ++i)
        m_pType->addItem(QString::fromStdString(hx::translateText(description) + ":  " + patterns),
                         QString::fromStdString(patterns));
    typeRow->addWidget(m_pType, 1);
    l->addLayout(typeRow);
    // An index outside the list leaves the combo box on its first entry, and the call below writes
    // that index back to m_nType.
    if (m_nType >= 0 && m_nType < m_pType->count()) m_pType->setCurrentIndex(m_nType);
    TypeChanged(m_pType->currentIndex());
    // Must be connected after the filling: adding the first item makes index 0 current, and
    // TypeChanged() would overwrite the caller's m_nType before it is applied.
    connect(m_pType, &QComboBox::currentIndexChanged, this, [this](int i) { TypeChanged(i); });
    AddAcceptCancelRow(this, l, "Apply", 1, [this] { OnOK(); });
}

// Keeps m_nType and m_strPatterns in step. They follow the combo box at once, so they change even
// if the dialog is cancelled later. An empty combo box reports -1, which leaves both as they were.
void ImportFolderSettingsDialog::TypeChanged(int index) {
    if (index < 0) return;
    m_nType = index;
    m_strPatterns = m_pType->itemData(index).toString().toStdString();
}

// Changes the edit and not m_strFolder, so cancelling the dialog leaves the caller's folder alone.
void ImportFolderSettingsDialog::Browse() {
    const std::string folder = ChooseFolder(this, "Import Directory", TextOf(m_pFolder));
    if (!folder.empty()) m_pFolder->setText(QString::fromStdString(folder));
}

// Empty or non-numeric seconds read as 0 and are then clamped, so no input is refused here.
void ImportFolderSettingsDialog::OnOK() {
    m_strFolder = TextOf(m_pFolder);
    m_strSeconds = std::to_string(ClampImportSeconds(std::atoi(TextOf(m_pSeconds).c_str())));
    m_pSeconds->setText(QString::fromStdString(m_strSeconds));
    m_bAutoImport = m_pAuto->isChecked();
    m_bRemoveOld = m_pRemove->isChecked();
    TypeChanged(m_pType->currentIndex());
    CCustomDialog::OnOK();
}

}  // namespace hx::repo

#include "moc_RepositoryToolDialogs.cpp"
