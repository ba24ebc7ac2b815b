/*
 * Lets the user choose the sources of the NDI video inputs and stores the choice.
 * RunNdiInputsCommand loads the records, shows the dialog for both inputs, writes back either the
 * edited or the original records, and restarts only after a confirmation. From that dialog, Setup
 * opens the source dialog for one input, which searches the network on a worker thread and edits
 * the same record. Since the source dialog stores settings by itself, a cancelled run depends on
 * the final write to restore them.
 */
#include "viewer/app/ViewerNdiDialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/devices/ndi/NdiSourceList.h"
#include "platform/ui/StringTable.h"
#include "viewer/app/ViewerStrings.h"

// Later calls return at once, so each dialog constructor can call this without registering the
// pairs twice.
void RegisterViewerNdiStrings() {
    static bool done = false;
    if (done) return;
    done = true;
    // The first text of each pair is spelled as the dialogs use it, trailing blanks included;
    // change both places together. A %1 must stay in the translation, because SearchEnded puts the
    // count there.
    static const hx::TextPair kTexts[] = {
        {"Source Settings", "Impostazioni sorgente"},
        {"Current NDI Source ", "Sorgente NDI attuale "},
        {"NDI source detected on local Network", "Sorgenti NDI trovate sulla rete locale"},
        {"Num.", "Num."},
        {"Name", "Nome"},
        {"Ok", "Ok"},
        {"Set Default", "Predefinita"},
        {"Search...", "Cerca..."},
        {"Rescan", "Nuova ricerca"},
        {"NDI Source Search STARTED...  Wait...", "Ricerca sorgenti NDI AVVIATA...  Attendere..."},
        {"NDI Source Search ERROR.", "ERRORE nella ricerca sorgenti NDI."},
        {"NDI Tot Source Found: %1", "Sorgenti NDI trovate: %1"},
        {"Select NDI Inputs", "Seleziona ingressi NDI"},
        {"NDI Input 1", "Ingresso NDI 1"},
        {"NDI Input 2", "Ingresso NDI 2"},
        {"Enabled", "Attivo"},
        {"Setup", "Imposta"},
        {"Start", "Avvia"},
        {"NDI Video Inputs ", "Ingressi video NDI "},
    };
    hx::registerTextPairs(kTexts, std::size(kTexts));
}

// ---- source settings ----

ViewerNdiSourceDialog::ViewerNdiSourceDialog(QWidget* parent, NdiSourceSettings* record, int index,
                                             int searchMs)
    : CCustomDialog(kTemplateId, parent),
      m_record(record),
      m_index(index),
      m_nSearchMs(std::max(0, searchMs)) {
    RegisterViewerNdiStrings();
    RegisterViewerStrings();
    setWindowTitle(QStringLiteral("Source Settings"));
    m_edit = new QLineEdit(this);
    m_edit->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    m_list = MakeNdiSourceList(this, QStringLiteral("Num."), QStringLiteral("Name"));
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setDefault(true);
    auto* setDefault = new QPushButton(QStringLiteral("Set Default"), this);
    auto* search = new QPushButton(QStringLiteral("Search..."), this);
    m_rescan = new QPushButton(QStringLiteral("Rescan"), this);

    auto* layout = new QVBoxLayout(this);
    auto* current = new QHBoxLayout;
    current->addWidget(new QLabel(QStringLiteral("Current NDI Source "), this));
    current->addWidget(m_edit, 1);
    layout->addLayout(current);
    layout->addWidget(new QLabel(QStringLiteral("NDI source detected on local Network"), this));
    layout->addWidget(m_list);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_rescan);
    buttons->addWidget(search);
    buttons->addWidget(setDefault);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(setDefault, &QPushButton::clicked, this, [this] { SetDefault(); });
    connect(search, &QPushButton::clicked, this, [this] { FillList(); });
    connect(m_rescan, &QPushButton::clicked, this, [this] { Rescan(); });
    // The number stored in the row is used as an index into m_found, so the list and m_found must
    // be changed together. Pick checks the range.
    connect(m_list, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { Pick(item->data(0, Qt::UserRole).toInt()); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        Pick(item->data(0, Qt::UserRole).toInt());
        OnOK();
    });

    // Without a record the dialog opens with an empty name and Apply changes nothing. With one,
    // the stored settings of this input replace what the record held. The length is bounded by the
    // buffer, so a path that fills it without a terminator is not read past its end.
    if (m_record) {
        ReadNdiInputSettings(m_record, m_index);
        m_edit->setText(QString::fromUtf8(
            m_record->sStreamPath,
            static_cast<int>(strnlen(m_record->sStreamPath, sizeof m_record->sStreamPath))));
        m_number = m_record->iStreamNum;
    }
}

ViewerNdiSourceDialog::~ViewerNdiSourceDialog() {
    // The search posts to this dialog: it ends first.
    m_thread.finish(15000);
    // Runs however the dialog was closed. The record differs from the loaded one only if Apply
    // ran, through Ok or Set Default.
    WriteNdiInputSettings(m_record, m_index);
}

void ViewerNdiSourceDialog::OnInitDialog() {
    Rescan();
}

// Copies the edit and the chosen number into the record only; storing is left to the caller. A
// name longer than the buffer is cut and still terminated.
void ViewerNdiSourceDialog::Apply() {
    if (!m_record) return;
    const std::string name = m_edit->text().toStdString();
    std::snprintf(m_record->sStreamPath, sizeof m_record->sStreamPath, "%s", name.c_str());
    m_record->iStreamNum = m_number;
}

void ViewerNdiSourceDialog::OnOK() {
    Apply();
    WriteNdiInputSettings(m_record, m_index);
    // Setup takes 1 as confirmed and puts its earlier record back on any other result.
    done(1);
}

// Stores the default name with number 0 at once and leaves the dialog open. If the dialog is then
// cancelled, Setup restores its record and RunNdiInputsCommand writes the final settings.
void ViewerNdiSourceDialog::SetDefault() {
    char name[256];
    DefaultNdiInputSource(name, m_index);
    m_edit->setText(QString::fromLatin1(name));
    m_number = 0;
    Apply();
    WriteNdiInputSettings(m_record, m_index);
}

// Changes only the edit and the pending number; the record follows when Apply runs. A row outside
// the last result is ignored.
void ViewerNdiSourceDialog::Pick(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_found.size()) return;
    m_edit->setText(QString::fromStdString(m_found[static_cast<size_t>(row)].name));
    m_number = m_found[static_cast<size_t>(row)].number;
}

// Shows m_found as it stands. The Search button calls only this, while Rescan is what starts a new
// search.
void ViewerNdiSourceDialog::FillList() {
    FillNdiSourceList(m_list, m_found);
}

bool ViewerNdiSourceDialog::Rescan() {
    // Checked before the status changes, so a refused request leaves the shown text alone.
    if (NdiSourceSearchRunning()) return false;
    m_status->setText(VTr("NDI Source Search STARTED...  Wait..."));
    NdiSearchCalls calls;
    calls.busy = {m_rescan, m_ok};
    // Captures the dialog itself, which holds because the destructor finishes the thread before
    // the members go.
    calls.ended = [this](bool searched, std::vector<NdiFoundSource> found) {
        if (searched)
            SearchEnded(std::move(found));
        else
            m_status->setText(VTr("NDI Source Search ERROR."));
    };
    // The time is passed unsigned, which is why the constructor raises negative values to 0: -1
    // would become 4294967295 ms.
    switch (StartNdiSourceSearch(m_thread, this, static_cast<uint32_t>(m_nSearchMs),
                                 std::move(calls))) {
    case NdiSearchStart::Started: return true;
    case NdiSearchStart::Busy: return false;
    case NdiSearchStart::Failed: break;
    }
    m_status->setText(VTr("NDI Source Search ERROR."));
    return false;
}

// Takes over a finished search: waits up to 2000 ms for the thread, then replaces m_found before
// refilling the list, so that row numbers match the new result. Finding nothing shows 0 and is not
// an error.
void ViewerNdiSourceDialog::SearchEnded(std::vector<NdiFoundSource> found) {
    m_rescan->setEnabled(true);
    m_ok->setEnabled(true);
    m_thread.join(2000);
    m_found = std::move(found);
    m_status->setText(VTr("NDI Tot Source Found: %1").arg(m_found.size()));
    FillList();
}

// ---- both inputs ----

ViewerNdiInputsDialog::ViewerNdiInputsDialog(QWidget* parent, NdiSourceSettings* records,
                                             int searchMs)
    : CCustomDialog(kTemplateId, parent), m_records(records), m_nSearchMs(searchMs) {
    // The records are edited in place through the kept pointer, so the caller's array needs
    // kNdiInputs entries and must outlive the dialog.
    RegisterViewerNdiStrings();
    setWindowTitle(QStringLiteral("Select NDI Inputs"));
    auto* grid = new QGridLayout;
    const char* captions[kNdiInputs] = {"NDI Input 1", "NDI Input 2"};
    for (int i = 0; i < kNdiInputs; ++i) {
        grid->addWidget(new QLabel(QString::fromLatin1(captions[i]), this), i, 0);
        m_names[i] = new QLineEdit(this);
        m_names[i]->setMaxLength(255);
        m_names[i]->setMinimumWidth(fontMetrics().averageCharWidth() * 32);
        grid->addWidget(m_names[i], i, 1);
        m_enabled[i] = new QCheckBox(QStringLiteral("Enabled"), this);
        grid->addWidget(m_enabled[i], i, 2);
        auto* setup = new QPushButton(QStringLiteral("Setup"), this);
        // The input number is captured by value, because the click comes long after the loop
        // variable is gone.
        connect(setup, &QPushButton::clicked, this, [this, i] { Setup(i); });
        grid->addWidget(setup, i, 3);
        m_names[i]->setText(QString::fromUtf8(
            records[i].sStreamPath,
            static_cast<int>(strnlen(records[i].sStreamPath, sizeof records[i].sStreamPath))));
        m_enabled[i]->setChecked(records[i].iStreamEnabled != 0);
    }
    auto* start = new QPushButton(QStringLiteral("Start"), this);
    start->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(start, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
}

void ViewerNdiInputsDialog::OnInitDialog() {}

// Edits one record in place and undoes it unless the dialog returned 1. The source dialog loads
// the stored settings first, so a name typed here but not yet confirmed is not passed to it.
void ViewerNdiInputsDialog::Setup(int input) {
    if (input < 0 || input >= kNdiInputs) return;
    const NdiSourceSettings before = m_records[input];
    int result = 2;
    {
        // The inner scope ends the source dialog before its result is used: its destructor still
        // writes the record, so the earlier values may come back only afterwards.
        ViewerNdiSourceDialog dialog(this, &m_records[input], input, m_nSearchMs);
        result = dialog.DoModal();
    }
    // The new name must reach the edit, since OnOK copies the edits into the records and would
    // otherwise put the old name back.
    if (result == 1)
        m_names[input]->setText(QString::fromUtf8(m_records[input].sStreamPath));
    else
        m_records[input] = before;
}

void ViewerNdiInputsDialog::OnOK() {
    for (int i = 0; i < kNdiInputs; ++i) {
        // The limit counts characters, but the record holds UTF-8, where 255 accented letters can
        // take 510 bytes; snprintf therefore bounds the bytes as well. The stream number is left
        // as Setup set it.
        const std::string name = m_names[i]->text().left(255).toStdString();
        std::snprintf(m_records[i].sStreamPath, sizeof m_records[i].sStreamPath, "%s",
                      name.c_str());
        m_records[i].iStreamEnabled = m_enabled[i]->isChecked() ? 1 : 0;
    }
    done(1);
}

int RunNdiInputsCommand(QWidget* parent, const std::function<void()>& restart, int searchMs) {
    NdiSourceSettings records[kNdiInputs];
    for (int i = 0; i < kNdiInputs; ++i) ReadNdiInputSettings(&records[i], i);
    // A copy from before any editing, needed because Setup can store settings while the dialog is
    // still open.
    NdiSourceSettings saved[kNdiInputs];
    std::copy(std::begin(records), std::end(records), std::begin(saved));
    int result = 2;
    {
        ViewerNdiInputsDialog dialog(parent, records, searchMs);
        result = dialog.DoModal();
    }
    // Both inputs are written for either result. If Setup stored a new source for input 0 and the
    // outer dialog is then cancelled, this puts the old one back.
    const NdiSourceSettings* keep = result == 1 ? records : saved;
    for (int i = 0; i < kNdiInputs; ++i) WriteNdiInputSettings(&keep[i], i);
    // Comes after the writes, so a restart that reads the settings finds the new ones. An empty
    // function is skipped.
    if (result == 1 && restart) restart();
    return result;
}

#include "moc_ViewerNdiDialogs.cpp"
