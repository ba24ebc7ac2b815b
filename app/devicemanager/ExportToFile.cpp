/*
 * Lets the operator choose an export device, a file name and a folder, then runs the export on a
 * worker thread behind a progress window. The settings travel as an ExportBlock: the file dialog
 * builds one from its fields, copies it onto the chosen device so the device can describe or edit
 * it, and reads parts of it back afterwards. The progress dialog needs its block before it is
 * shown and started, because both the label and the thread read it. The thread polls the play
 * kernel, and an atomic flag shared with the stopping side keeps the end message to one per
 * export.
 */
#include "app/devicemanager/ExportToFile.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <iterator>

#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "platform/core/Thread.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/core/FixedText.h"

namespace {

// The buffer is zeroed and one byte longer than kDeviceNameSize, so a name that fills the whole
// size still ends in a zero.
std::string DeviceNameOf(MixDevice* d) {
    char name[kDeviceNameSize + 1] = {};
    d->GetName(name);
    return name;
}

}  // namespace

// ---- block, seam and device choice -------------------------------------------------

void CopyBlockToDevice(const ExportBlock& b, MixDevice* d) {
    if (!d) return;
    // The sizes are those of the device's arrays, so the arrays of the block must be at least as
    // long.
    std::memcpy(d->m_fileName, b.fileName, sizeof d->m_fileName);
    std::memcpy(d->m_folder, b.folder, sizeof d->m_folder);
    d->m_exportIn = b.startMs;
    d->m_exportOut = b.endMs;
    // The numbered flag lives in m_exportReserved on the device. BlockFromDevice reads it from the
    // same field, so the two functions have to change together.
    d->m_exportReserved = b.numbered;
}

// A null device gives a default block: empty texts and zero times.
ExportBlock BlockFromDevice(const MixDevice* d) {
    ExportBlock b;
    if (!d) return b;
    std::memcpy(b.fileName, d->m_fileName, sizeof b.fileName);
    std::memcpy(b.folder, d->m_folder, sizeof b.folder);
    // Forces an end on both texts in case the device filled its arrays completely; a text of 260
    // bytes is cut to 259.
    b.fileName[sizeof b.fileName - 1] = b.folder[sizeof b.folder - 1] = '\0';
    b.startMs = d->m_exportIn;
    b.endMs = d->m_exportOut;
    b.numbered = static_cast<int32_t>(d->m_exportReserved);
    return b;
}

MixDevice* ChosenExportDevice(const MixDeviceList& offered) {
    const CRegistryAccess r = DeviceChoiceRegistry();
    const uint32_t position = r.ReadDword(kDeviceChoiceKey, "lastExportDevice", 0);
    std::string name;
    r.ReadString(kDeviceChoiceKey, "lastExportDeviceName", "", &name);
    // The position wins over the name: with three devices a stored 2 gives the third one, whatever
    // name is stored, and a stored 5 falls through to the name. With nothing stored the position
    // is 0, the first device.
    if (position < offered.size()) return *std::next(offered.begin(), position);
    // The Export menu stores its format number whatever devices are
    // installed, which may lie past a short list: then the device used last,
    // else the first one, so the dialog can always export.
    for (MixDevice* d : offered)
        if (!name.empty() && DeviceNameOf(d) == name) return d;
    return offered.empty() ? nullptr : offered.front();
}

MixDeviceList OfferedExportDevices(DeviceManager* devices) {
    MixDeviceList offered;
    if (!devices) return offered;
    MixDeviceList all;
    devices->GetExportDevices(&all);
    // Devices of other media kinds, such as sound only, are left out. The order is kept because a
    // stored choice is a position in the list.
    for (MixDevice* d : all)
        if (d->m_mediaKind == kDeviceMediaVideo || d->m_mediaKind == kDeviceMediaAudioVideo)
            offered.push_back(d);
    return offered;
}

// ---- ExportToFileDialog ------------------------------------------------------------

ExportToFileDialog::ExportToFileDialog(QWidget* parent, DeviceManager* devices)
    : CCustomDialog(kTemplateId, parent), m_pDevices(devices) {
    RegisterDeviceDialogTexts();
    setWindowTitle(QStringLiteral(" File Export"));
}

ExportToFileDialog::~ExportToFileDialog() {
    // The base hides the dialog and the name field loses the focus then: its
    // handler must not reach this part of the object, which is gone.
    if (m_pName) m_pName->disconnect(this);
}

std::string ExportToFileDialog::DefaultFileName() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 202403. Two names made
    // within the same second are equal.
    std::snprintf(name, sizeof name, "Exp_%04d%02d%02d_%02d%02d%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return name;
}

// Turns the chosen device into its position in the combo box, comparing pointers. The device comes
// out of this same list, so -1 means the list is empty.
int ExportToFileDialog::preselect() {
    MixDevice* chosen = ChosenExportDevice(m_Pick.devices);
    int position = 0;
    for (MixDevice* d : m_Pick.devices) {
        if (d == chosen) return position;
        ++position;
    }
    return -1;
}

void ExportToFileDialog::OnInitDialog() {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("File Name"), this), 0, 0);
    m_pName = new QLineEdit(this);
    hx::kit::SetControlId(m_pName, kIdFileName);
    grid->addWidget(m_pName, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Export Directory"), this), 1, 0);
    m_pDir = new QLineEdit(this);
    m_pDir->setReadOnly(true);
    m_pDir->setMinimumWidth(m_pDir->fontMetrics().averageCharWidth() * 36);
    hx::kit::SetControlId(m_pDir, kIdDir);
    grid->addWidget(m_pDir, 1, 1);
    auto* browse = new GradientButton(QStringLiteral("..."), this);
    hx::kit::SetControlId(browse, kIdBrowse);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Target Format"), this), 2, 0);
    m_pDevice = new QComboBox(this);
    m_pDevice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    hx::kit::SetControlId(m_pDevice, kIdDevice);
    grid->addWidget(m_pDevice, 2, 1);
    auto* settings = new GradientButton(QStringLiteral("Settings"), this);
    hx::kit::SetControlId(settings, kIdSettings);
    grid->addWidget(settings, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Current Settings"), this), 3, 0, 1, 3);
    m_pInfo = new QLabel(this);
    m_pInfo->setFrameShape(QFrame::Box);
    m_pInfo->setWordWrap(true);
    m_pInfo->setMinimumHeight(m_pInfo->fontMetrics().height() * 3);
    hx::kit::SetControlId(m_pInfo, kIdInfo);
    grid->addWidget(m_pInfo, 4, 0, 1, 3);
    // Stays hidden in this dialog; the running export shows its progress in ExportProgressDialog.
    auto* progress = new QProgressBar(this);
    hx::kit::SetControlId(progress, kIdProgress);
    progress->hide();
    grid->addWidget(progress, 5, 0, 1, 3);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    hx::kit::SetControlId(cancel, 2);
    row->addWidget(cancel);
    auto* ok = new QPushButton(QStringLiteral("Export"), this);
    hx::kit::SetControlId(ok, 1);
    ok->setDefault(true);
    row->addWidget(ok);
    grid->addLayout(row, 6, 0, 1, 3);

    connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
    connect(settings, &QAbstractButton::clicked, this, [this] { OnSettings(); });
    // The activated signal comes from the operator's choice and not from setCurrentIndex, so
    // SelectDevice can set the index without calling OnDeviceChanged again.
    connect(m_pDevice, &QComboBox::activated, this, [this] { OnDeviceChanged(); });
    // Fires on Return and also when the field loses the focus, so a typed name reaches the device
    // without a further step.
    connect(m_pName, &QLineEdit::editingFinished, this, [this] {
        takeValues();
        UpdateSettingsText();
    });

    // The order matters from here on: the combo box is filled before an index is set in it, and
    // the name and the choice are set before UpdateSettingsText builds a block from them. The
    // folder and the times are whatever the caller put into the public members before the dialog
    // opened.
    m_strFileName = DefaultFileName();
    m_Pick.Fill(m_pDevices, &DeviceManager::GetExportDevices);
    for (MixDevice* d : m_Pick.devices) m_pDevice->addItem(QString::fromUtf8(DeviceNameOf(d)));
    m_nDeviceChoice = preselect();
    showValues();
    SelectDevice(m_nDeviceChoice);
    UpdateSettingsText();
}

// The folder is not read back: its field is read-only and m_strExportDir holds the true value. The
// choice becomes -1 when no device is selected.
void ExportToFileDialog::takeValues() {
    m_strFileName = m_pName->text().trimmed().toStdString();
    m_nDeviceChoice = m_pDevice->currentIndex();
}

void ExportToFileDialog::showValues() {
    m_pName->setText(QString::fromStdString(m_strFileName));
    m_pDir->setText(QString::fromStdString(m_strExportDir));
}

// Shows an empty selection when the pick refuses the position. m_nDeviceChoice is left as it is;
// the callers set it beforehand.
void ExportToFileDialog::SelectDevice(int choice) {
    if (m_Pick.Take(choice, nullptr))
        m_pDevice->setCurrentIndex(choice);
    else
        m_pDevice->setCurrentIndex(-1);
}

ExportBlock ExportToFileDialog::buildBlock() {
    ExportBlock b;
    hx::CopyText(b.fileName, sizeof b.fileName, m_strFileName);
    hx::CopyText(b.folder, sizeof b.folder, m_strExportDir);
    b.startMs = m_nStartMs;
    b.endMs = m_nEndMs;
    // The dialog has no field for the numbered flag, so it is carried over from the device.
    // Without this, copying the block back would reset it to 0.
    if (MixDevice* d = m_Pick.At(m_nDeviceChoice))
        b.numbered = static_cast<int32_t>(d->m_exportReserved);
    return b;
}

// Refreshing the text also writes to the device: its export fields are overwritten with the
// dialog's values first, so that the text describes those. With no device the old text stays.
void ExportToFileDialog::UpdateSettingsText() {
    const ExportBlock b = buildBlock();
    MixDevice* d = m_Pick.At(m_nDeviceChoice);
    if (!d) return;
    CopyBlockToDevice(b, d);
    char info[500] = {};
    d->GetInfoText(info);
    info[sizeof info - 1] = '\0';
    m_pInfo->setText(QString::fromUtf8(info).trimmed());
}

QString ExportToFileDialog::InfoText() const {
    return m_pInfo ? m_pInfo->text() : QString();
}

void ExportToFileDialog::OnDeviceChanged() {
    // Saves a name being typed before showValues below writes the members back into the fields.
    takeValues();
    if (m_nDeviceChoice >= 0) SelectDevice(m_nDeviceChoice);
    UpdateSettingsText();
    showValues();
}

void ExportToFileDialog::OnBrowse() {
    takeValues();
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Folder;
    req.owner = this;
    req.title = hx::translateText("Project Directory");
    req.folder = m_strExportDir;
    auto chosen = hx::chooseFolder(req);
    // A cancelled or empty choice leaves the folder as it was.
    if (!chosen || chosen->empty()) return;
    std::string path = *chosen;
    // The block's folder must end with a slash: "/media/out" becomes "/media/out/", while "/"
    // stays as it is.
    if (path.back() != '/') path += '/';
    m_strFolderB = m_strExportDir = path;
    showValues();
    UpdateSettingsText();
}

void ExportToFileDialog::OnSettings() {
    // Override cursors stack, so each set needs its own restore. The wait cursor is taken off
    // while the device's dialog is open and put back afterwards; with a device that makes two
    // pairs, without one a single pair.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    takeValues();
    if (MixDevice* d = m_Pick.At(m_nDeviceChoice)) {
        CopyBlockToDevice(buildBlock(), d);
        QApplication::restoreOverrideCursor();
        d->ShowExportSettings(this);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The times and the folder are taken back from the device, the file name is not: the name
        // in the dialog stands and UpdateSettingsText writes it to the device again. The numbered
        // flag stays on the device, where buildBlock finds it.
        const ExportBlock back = BlockFromDevice(d);
        m_nStartMs = back.startMs;
        m_nEndMs = back.endMs;
        m_strExportDir = back.folder;
        UpdateSettingsText();
        showValues();
    }
    QApplication::restoreOverrideCursor();
}

void ExportToFileDialog::OnOK() {
    takeValues();
    // The position in the list and the name of the device shown here: the
    // export starts the device at that position of the same list.
    MixDevice* d = m_Pick.At(m_nDeviceChoice);
    if (d) {
        const CRegistryAccess r = DeviceChoiceRegistry();
        r.WriteDword(kDeviceChoiceKey, "lastExportDevice", static_cast<uint32_t>(m_nDeviceChoice));
        r.WriteString(kDeviceChoiceKey, "lastExportDeviceName", DeviceNameOf(d));
        // The last copy, so the device holds the values shown when the dialog closes.
        CopyBlockToDevice(buildBlock(), d);
    }
    // The dialog closes with 1 even when no device is chosen; in that case nothing was stored.
    done(1);
}

// ---- ExportProgressDialog ----------------------------------------------------------

ExportProgressDialog::ExportProgressDialog(QWidget* owner, ExportKernelProvider kernel)
    : CChildDialog(kTemplateId, owner), m_Kernel(std::move(kernel)) {
    RegisterDeviceDialogTexts();
    setWindowTitle(QStringLiteral("  Export ...."));
}

ExportProgressDialog::~ExportProgressDialog() {
    // The thread works on this object's members, so it is told to stop before they are destroyed.
    StopExport();
}

void ExportProgressDialog::OnInitDialog() {
    auto* box = new QVBoxLayout(this);
    // The sentence is translated before the file name is added, since the joined text would match
    // no entry of the string table. The name is read once here, so the block has to be set before
    // the window is shown.
    m_pStatus = new QLabel(QString::fromStdString(hx::translateText(" Export in progress....  ")) +
                               QString::fromUtf8(m_Block.fileName),
                           this);
    m_pStatus->setAlignment(Qt::AlignCenter);
    m_pStatus->setFrameShape(QFrame::Box);
    hx::kit::SetControlId(m_pStatus, 1090);
    box->addWidget(m_pStatus);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, 100);
    hx::kit::SetControlId(m_pProgress, 1356);
    box->addWidget(m_pProgress);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    hx::kit::SetControlId(cancel, 2);
    row->addWidget(cancel);
    box->addLayout(row);
}

int ExportProgressDialog::Progress() const {
    return m_nProgress.load();
}

void ExportProgressDialog::SetProgress(int percent) {
    m_nProgress = percent;
    // Before the window is built there is no bar, but the number is still kept for Progress().
    if (!m_pProgress) return;
    // The export thread calls this and widgets belong to the GUI thread, so the change is queued.
    // A blocking call could lock up against StopExport, which makes its caller wait for the
    // thread. Calls still queued when the bar is destroyed are dropped with it.
    QMetaObject::invokeMethod(
        m_pProgress, [bar = m_pProgress, percent] { bar->setValue(percent); },
        Qt::QueuedConnection);
}

// The thread and StopExport may both get here; exchange gives 0 to the first and 1 to the other,
// which then posts nothing.
void ExportProgressDialog::NotifyEnd() {
    // Exactly once per export, whoever gets here first.
    if (m_nExportDone.exchange(1) == 0) hx::CommandBus::instance().post(nullptr, kEndExportToFile);
}

int ExportProgressDialog::StartExport() {
    // An earlier export is ended, its end message included, before the flags are reset. Done the
    // other way round, the old export's end would mark the new one as done.
    StopExport();
    m_nExportDone = 0;
    m_nProgress = 0;
    m_pThread = std::make_unique<hx::Thread>();
    m_pThread->start([this](hx::Event& stop) { ExportRoutine(stop); }, "ExportThread");
    return 0;
}

void ExportProgressDialog::StopExport() {
    // The thread object remains after a finished export, so this returns early only when none was
    // started or it was already cleared.
    if (!m_pThread) return;
    // Bounded: a thread that does not stop in time is left behind, logged.
    m_pThread->stop(6000);
    m_pThread.reset();
    // Posts the end for a thread that did not do so itself; after a normal finish it has no
    // effect.
    NotifyEnd();
}

void ExportProgressDialog::OnCancel() {
    StopExport();
    CChildDialog::OnCancel();
}

int ExportProgressDialog::ExportRoutine(hx::Event& stop) {
    const int64_t s = CTimecode::FrameOfMs(static_cast<double>(m_Block.startMs));
    const int64_t e = CTimecode::FrameOfMs(static_cast<double>(m_Block.endMs));
    // The length in frames, by which the percentage is divided; a length of 0 is therefore turned
    // away below. At 25 frames a second, 2000 to 6000 ms is frame 50 to 150, so n is 100.
    const int64_t n = e - s;
    ExportKernel* kernel = m_Kernel ? m_Kernel() : nullptr;
    if (n == 0 || !kernel) return -1;
    try {
        kernel->Play(0);
        kernel->RunOutputDevices();
    } catch (...) {
        // A message box has to run on the GUI thread. The call is tied to qApp and captures
        // nothing, so it still works if this dialog is gone by then.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                hx::messageBox(nullptr, hx::translateText("Export error: Cannot start encoder..."),
                               hx::translateText("Error"), hx::mb::OK | hx::mb::ICONERROR);
            },
            Qt::QueuedConnection);
        NotifyEnd();
        return -1;
    }
    try {
        int64_t last = -1;
        int same = 0;
        for (;;) {
            // Paces the loop and reacts to a stop at once; with the short sleep below a round
            // takes about 110 ms.
            const bool stopped = stop.wait(100);
            kernel->SetEditState(15);
            if (stopped) {
                kernel->Pause();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const int state = kernel->GetState();
            const auto t = static_cast<int64_t>(kernel->GetCurrentMs());
            // With s = 50 and n = 100, frame 100 gives 50 / 100 * 100 + 1 = 51. The added 1 makes
            // the bar start at 1 and gives 101 at the end, hence the cap at 100.
            const float part =
                static_cast<float>(CTimecode::FrameOfMs(static_cast<double>(t)) - s) /
                    static_cast<float>(n) * 100.0f +
                1.0f;
            SetProgress(std::min(100, static_cast<int>(std::trunc(static_cast<double>(part)))));
            // Any state but playing ends the export, after the last position has been shown.
            if (state != 4) break;
            // A device that keeps the kernel playing but stops advancing.
            if (t != 0 && t == last) {
                // Gives up at the 51st unchanged round in a row, after roughly 5.6 seconds. A
                // position of 0 is not counted, so a kernel that has not begun to move is not
                // taken for a stalled one.
                if (++same > 50) break;
            } else {
                same = 0;
            }
            last = t;
        }
    } catch (...) {}
    // Reached after a normal end, a stop, a stall and an exception alike, so 100 means that the
    // export is over, not that the whole stretch was written.
    SetProgress(100);
    NotifyEnd();
    return 0;
}

#include "moc_ExportToFile.cpp"
