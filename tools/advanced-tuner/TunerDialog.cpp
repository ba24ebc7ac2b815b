/*
 * A dialog for a few advanced settings, with the load and save functions behind it. Values travel
 * from the settings store through a MainConfig record into a TunerValues, which the dialog keeps
 * in m_values and copies to and from its controls. Nothing reaches the store before Save, which
 * reads the controls, writes the record and checks the result by loading it again. Settings
 * without a control stay in m_values and are saved along with the rest.
 */
#include "tools/advanced-tuner/TunerDialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/settings/ConfigStore.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "common/kit/TextFit.h"
#include "platform/ui/StringTable.h"

namespace {

// Looks up the translation by the English text, so a string here must match its pair in
// RegisterTunerTexts letter for letter.
QString ui(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}

// Longest folder in bytes that is stored, and also the limit of the edit field.
constexpr size_t kFolderChars = 259;

void fromRecord(const MainConfig& c, TunerValues* v) {
    v->multiThreadMixer = c.iUseMultiThreadMixer;
    v->gpu = c.iUseGpuAcc;
    v->use32Bits = c.iUse32BitsMode;
    v->vmr = c.iPreviewVmrType;
    v->graphSave = c.iEnableGraphSave;
    v->aviSplitter = c.iUseAviSplitter;
    v->dvFilters = c.iUseDvFilters;
    v->waveParser = c.iUseWaveParser;
    v->dvEncoders = c.iUseDvEncoders;
    // strnlen stops at the end of the array, so a folder that fills it without a terminator is
    // still read correctly.
    v->folder.assign(c.sExternalDir, strnlen(c.sExternalDir, sizeof c.sExternalDir));
}

void toRecord(const TunerValues& v, MainConfig* c) {
    c->iUseMultiThreadMixer = static_cast<int8_t>(v.multiThreadMixer);
    c->iUseGpuAcc = static_cast<int8_t>(v.gpu);
    c->iUse32BitsMode = static_cast<int8_t>(v.use32Bits);
    c->iPreviewVmrType = static_cast<int8_t>(v.vmr);
    c->iEnableGraphSave = static_cast<int8_t>(v.graphSave);
    c->iUseAviSplitter = static_cast<int8_t>(v.aviSplitter);
    c->iUseDvFilters = static_cast<int8_t>(v.dvFilters);
    c->iUseWaveParser = static_cast<int8_t>(v.waveParser);
    c->iUseDvEncoders = static_cast<int8_t>(v.dvEncoders);
    // Cleared first, so a shorter folder leaves no tail of the longer one before it.
    std::memset(c->sExternalDir, 0, sizeof c->sExternalDir);
    std::memcpy(c->sExternalDir, v.folder.data(), std::min(v.folder.size(), kFolderChars));
}

}  // namespace

// The record has no audioResample, so that member keeps the value TunerValues starts with.
TunerValues LoadTunerValues(hx::SettingsStore& store) {
    auto config = std::make_unique<ConfigStore>();
    config->LoadMain(store);
    TunerValues v;
    fromRecord(config->mainConfig, &v);
    return v;
}

// Leaves use32Bits and folder as they are; every other member gets a fixed value.
void ApplyTunerDefaults(TunerValues* v) {
    v->multiThreadMixer = 1;
    v->gpu = 0;
    v->vmr = 0;
    v->graphSave = 0;
    v->aviSplitter = 0;
    v->dvFilters = 1;
    v->waveParser = 1;
    v->dvEncoders = 1;
    v->audioResample = 1;
}

// Answers false and fills error, which must not be null, when the folder is too long or the values
// don't read back as written. Only the length check comes before the write, so after a read-back
// failure part of the values may already be stored.
bool SaveTunerValues(hx::SettingsStore& store, const TunerValues& values, std::string* error) {
    // Counts UTF-8 bytes, while the edit field counts UTF-16 units. A folder of 200 accented
    // letters at two bytes each fits the field but has 400 bytes and is refused here.
    if (values.folder.size() > kFolderChars) {
        *error = "The folder name is longer than 259 characters.";
        return false;
    }
    auto config = std::make_unique<ConfigStore>();
    config->LoadMain(store);  // what the main program stored meanwhile stays
    toRecord(values, &config->mainConfig);
    config->SaveMain(store);
    // The store reports no failed write of its own: read back what counts.
    // A value that is missing reads as its default, so both sections must
    // hold their values before the comparison counts.
    TunerValues back = LoadTunerValues(store);
    // The record doesn't carry this member, so it is copied over; otherwise the comparison would
    // fail on a value that was never written.
    back.audioResample = values.audioResample;
    const bool present = store.getDword("DmxHalvex\\Configuration\\Player", "iUseGpuAcc") &&
        store.getString("DmxHalvex\\Configuration\\Advance", "sExternalDir");
    if (!present || !(back == values)) {
        *error = "The settings could not be written to " + store.path() + ".";
        return false;
    }
    return true;
}

void RegisterTunerTexts() {
    static const hx::TextPair kPairs[] = {
        {"Quillcam Advance Settings", "Quillcam - Impostazioni avanzate"},
        {"use Multi Thread Mixer", "Usa il mixer multi-thread"},
        {"Enable GPU", "Abilita la GPU"},
        {"Use 32 Bits Mode", "Usa la modalità a 32 bit"},
        {"Use DirectShow compatible VMR", "Usa il VMR compatibile DirectShow"},
        {"Save Graph in external DIR (WARNING.. Only for Debug)",
         "Salva il grafo nella cartella esterna (ATTENZIONE.. solo per debug)"},
        {"External Directory", "Cartella esterna"},
        {"Graph export Directory", "Cartella di esportazione del grafo"},
        {"Save", "Salva"},
        {"Cancel", "Annulla"},
        {"Default", "Predefiniti"},
        {"Error", "Errore"},
        {"The settings were not saved.", "Le impostazioni non sono state salvate."},
    };
    hx::registerTextPairs(kPairs, std::size(kPairs));
}

// The texts are registered before the first ui() call, and the values are loaded once all the
// controls exist, since ToControls writes to each of them.
TunerDialog::TunerDialog(hx::SettingsStore& store, QWidget* owner)
    : QDialog(owner), m_store(store) {
    RegisterTunerTexts();
    setWindowTitle(ui("Quillcam Advance Settings"));
    auto* box = new QVBoxLayout(this);
    // Adds a check box whose object name is its id in decimal, which is how Switch finds it. The
    // order of the calls sets the order on screen; the ids don't.
    auto check = [&](const char* text, int id) {
        auto* c = new QCheckBox(ui(text), this);
        c->setObjectName(QString::number(id));
        box->addWidget(c);
        return c;
    };
    m_mixer = check("use Multi Thread Mixer", 1007);
    m_gpu = check("Enable GPU", 1009);
    m_bits32 = check("Use 32 Bits Mode", 1011);
    m_vmr = check("Use DirectShow compatible VMR", 1010);
    m_graphSave = check("Save Graph in external DIR (WARNING.. Only for Debug)", 1004);
    box->addWidget(new QLabel(ui("External Directory"), this));
    auto* folderRow = new QHBoxLayout;
    m_folder = new QLineEdit(this);
    m_folder->setMaxLength(static_cast<int>(kFolderChars));
    // Wide enough for 40 letters x in the current font.
    m_folder->setMinimumWidth(m_folder->fontMetrics().horizontalAdvance(QString(40, 'x')));
    auto* browse = new QPushButton("...", this);
    // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the
    // focus. This is switched off for all but Save, leaving Enter to it.
    browse->setAutoDefault(false);
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(browse);
    box->addLayout(folderRow);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    box->addWidget(line);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(ui("Save"), this);
    auto* cancel = new QPushButton(ui("Cancel"), this);
    auto* defaults = new QPushButton(ui("Default"), this);
    save->setDefault(true);
    cancel->setAutoDefault(false);
    defaults->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addWidget(defaults);
    box->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &TunerDialog::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(defaults, &QPushButton::clicked, this, &TunerDialog::Defaults);
    connect(browse, &QPushButton::clicked, this, &TunerDialog::ChooseFolder);

    m_values = LoadTunerValues(m_store);
    ToControls();
    // Comes last, when every control has its final, translated text.
    hx::kit::FitTexts(this);
}

// Null when no check box has that id.
QCheckBox* TunerDialog::Switch(int id) const {
    return findChild<QCheckBox*>(QString::number(id));
}

// Any non-zero value shows as ticked.
void TunerDialog::ToControls() {
    m_mixer->setChecked(m_values.multiThreadMixer != 0);
    m_gpu->setChecked(m_values.gpu != 0);
    m_bits32->setChecked(m_values.use32Bits != 0);
    m_vmr->setChecked(m_values.vmr != 0);
    m_graphSave->setChecked(m_values.graphSave != 0);
    m_folder->setText(QString::fromStdString(m_values.folder));
}

// A tick is stored as 1, so a loaded value such as 2 becomes 1 once the controls are read. Members
// without a control are left alone.
void TunerDialog::FromControls() {
    m_values.multiThreadMixer = m_mixer->isChecked() ? 1 : 0;
    m_values.gpu = m_gpu->isChecked() ? 1 : 0;
    m_values.use32Bits = m_bits32->isChecked() ? 1 : 0;
    m_values.vmr = m_vmr->isChecked() ? 1 : 0;
    m_values.graphSave = m_graphSave->isChecked() ? 1 : 0;
    m_values.folder = m_folder->text().toStdString();
}

void TunerDialog::Defaults() {
    // The controls are not read first: the 32-bit mode and the folder show
    // again what was last loaded, chosen or saved.
    ApplyTunerDefaults(&m_values);
    ToControls();
}

void TunerDialog::ChooseFolder() {
    // Takes over ticks and a typed folder first. The ToControls at the end would otherwise put the
    // older values back, and the chooser would open at the older folder.
    FromControls();
    hx::FileDialogRequest request;
    request.mode = hx::FileDialogRequest::Mode::Folder;
    request.owner = this;
    request.title = ui("Graph export Directory").toStdString();
    request.folder = m_values.folder;
    const auto chosen = hx::chooseFolder(request);
    // After a cancel the controls still show what the user had entered.
    if (!chosen) return;
    std::string folder = *chosen;
    // The graph writer refuses a folder without a closing slash, so "/tmp/graphs" becomes
    // "/tmp/graphs/" while "/" stays as it is.
    if (folder.empty() || folder.back() != '/') folder += '/';
    m_values.folder = folder;
    ToControls();
}

void TunerDialog::Save() {
    FromControls();
    std::string error;
    if (!SaveTunerValues(m_store, m_values, &error)) {
        hx::messageBox(this, ui("The settings were not saved.").toStdString() + "\n" + error,
                       ui("Error").toStdString(), hx::mb::OK | hx::mb::ICONERROR);
        // The dialog stays open with its entries, so the user can correct them and try again.
        return;
    }
    accept();
}

#include "moc_TunerDialog.cpp"
