/*
 * Three modal dialogs that gather a choice into public members, which the caller reads once the
 * dialog has ended. Each builds its controls in OnInitDialog, so members that serve as input have
 * to be set before that runs. In NewProjectDialog the members are the master copy: a handler calls
 * takeValues, changes members, then calls showValues. SelectDevice loads the list of formats that
 * SelectFormat picks from, so the two run in that order. EndDialog(1) reports an accepted choice,
 * and nothing here creates, copies or restores a project.
 */
#include "app/shell/ProjectDialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/devicemanager/DeviceManager.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TrackHeaderImages.h"
#include "common/model/DeviceMode.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/kit/KitMessages.h"
#include "platform/core/FixedText.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kKey = "DmxHalvex";

// Builds a new accessor at each call. The key name kKey is not part of the base and has to be
// passed with each read or write.
CRegistryAccess registry() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// The layout places the button and the parent widget owns it. The id is set on the button itself,
// and no click is connected here; in these dialogs 1 is the accepting button and 2 is Cancel.
QPushButton* addButton(QWidget* parent, QLayout* layout, const QString& text, int id) {
    auto* b = new QPushButton(text, parent);
    hx::kit::SetControlId(b, id);
    layout->addWidget(b);
    return b;
}

// The error_code form does not throw, so a path that cannot be examined counts as no folder. A
// plain file of that name gives false as well.
bool folderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}
}  // namespace

// ---- NewProjectDialog ---------------------------------------------------------------

NewProjectDialog::NewProjectDialog(QWidget* parent, DeviceManager* devices)
    : CCustomDialog(kTemplateId, parent), m_pDevices(devices) {
    setWindowTitle(QStringLiteral(" Project Setup"));
    const CRegistryAccess r = registry();
    // Both values are row numbers, not device numbers. A row of -1, stored by OnSave as
    // 0xFFFFFFFF, comes back through the cast as -1.
    m_nDeviceIndex = static_cast<int>(r.ReadDword(kKey, "newPrjTargetDevice", 0));
    m_nFormatIndex = static_cast<int>(r.ReadDword(kKey, "newPrjTargetFormat", 0));
}

NewProjectDialog::~NewProjectDialog() {
    // The base hides the dialog, and the name field loses the focus then:
    // its handler must not reach this part of the object, which is gone.
    if (m_pName) m_pName->disconnect(this);
}

// Works on UTF-8 bytes. "Gala.2" passes, while "a..b" fails because of the two dots in the middle.
bool NewProjectDialog::IsValidProjectName(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    // The byte has to be unsigned: with a signed char the bytes of accented letters would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // Counts bytes, not letters, so 199 bytes is the longest name accepted.
    return name.size() < 200;
}

// Works in three stages: create the controls, connect them, then fill them from the registry and
// the device list. The other methods take m_pName and m_pFormat being null as the sign that this
// has not run yet.
void NewProjectDialog::OnInitDialog() {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Project Name"), this), 0, 0);
    m_pName = new QLineEdit(this);
    hx::kit::SetControlId(m_pName, kIdName);
    grid->addWidget(m_pName, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Project Dir"), this), 1, 0);
    m_pDir = new QLineEdit(this);
    m_pDir->setReadOnly(true);  // shown only: what is typed there is not used
    hx::kit::SetControlId(m_pDir, kIdDir);
    grid->addWidget(m_pDir, 1, 1);
    auto* browse = new GradientButton(QStringLiteral("..."), this);
    hx::kit::SetControlId(browse, kIdBrowse);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Target Device"), this), 2, 0);
    m_pDevice = new QComboBox(this);
    hx::kit::SetControlId(m_pDevice, kIdDevice);
    grid->addWidget(m_pDevice, 2, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Target Format"), this), 3, 0);
    m_pFormat = new QComboBox(this);
    hx::kit::SetControlId(m_pFormat, kIdFormat);
    grid->addWidget(m_pFormat, 3, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Audio Channels"), this), 4, 0);
    m_pChannels = new QComboBox(this);
    m_pChannels->addItems({QStringLiteral("2 Channels"), QStringLiteral("4 Channels"),
                           QStringLiteral("8 Channels"), QStringLiteral("16 Channels")});
    hx::kit::SetControlId(m_pChannels, kIdChannels);
    grid->addWidget(m_pChannels, 4, 1, 1, 2);
    m_pWarning = new QLabel(
        QStringLiteral(
            " WARNING:  All media files and project versions will NOT be COPIED in new project."),
        this);
    hx::kit::SetControlId(m_pWarning, kIdWarning);
    grid->addWidget(m_pWarning, 5, 0, 1, 3);
    auto* row = new QHBoxLayout;
    row->addStretch();
    addButton(this, row, QStringLiteral("Back"), 3);
    addButton(this, row, QStringLiteral("Save"), 1)->setDefault(true);
    addButton(this, row, QStringLiteral("Cancel"), 2);
    grid->addLayout(row, 6, 0, 1, 3);

    // The combo boxes use activated, which Qt emits only for a choice made by the user. Filling
    // the lists and setting rows from code, as done below and in SelectDevice, therefore does not
    // run these handlers.
    connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowse(); });
    connect(m_pName, &QLineEdit::editingFinished, this, [this] { OnNameKillFocus(); });
    connect(m_pChannels, &QComboBox::activated, this, [this] { OnStoreBasePath(); });
    connect(m_pDevice, &QComboBox::activated, this, [this] { OnDeviceChanged(); });
    connect(m_pFormat, &QComboBox::activated, this, [this] { OnFormatChanged(); });

    std::string base;
    registry().ReadString(kKey, "NewProjectPath", "C:\\", &base);
    m_strBaseFolder = MapDefaultLocation(base);
    // Project paths are made by appending to the base folder, so it has to end with '/'. An empty
    // base becomes "/".
    if (m_strBaseFolder.empty() || m_strBaseFolder.back() != '/') m_strBaseFolder += '/';

    // Proposes the first free number: with Project1 and Project2 present, the name becomes
    // Project3. If all numbers up to 99999 are taken, name and folder stay as they were.
    for (int n = 1; n < 100000; ++n) {
        const std::string dir = m_strBaseFolder + "Project" + std::to_string(n) + "/";
        if (!folderExists(dir)) {
            m_strProjectName = "Project" + std::to_string(n);
            m_strProjectDir = dir;
            break;
        }
    }

    // m_Devices and the rows of the device box are filled together and must keep the same order,
    // because SelectDevice uses the row number as the position in the list.
    m_Devices.clear();
    m_pDevice->clear();
    if (m_pDevices) {
        std::list<MixDevice*> all;
        m_pDevices->GetOutputDevices(&all);
        for (MixDevice* d : all)
            if (d && (d->m_mediaKind == 2 || d->m_mediaKind == 3)) {
                // Other media kinds are left out of both the list and the box, so a row can differ
                // from the position in the device manager's own list.
                m_Devices.push_back(d);
                char name[kDeviceNameSize + 1] = {};
                d->GetName(name);
                m_pDevice->addItem(QString::fromUtf8(name));
            }
    }
    // The device comes first, since it loads the formats and the device name that SelectFormat
    // needs.
    SelectDevice(m_nDeviceIndex);
    SelectFormat(m_nFormatIndex);
    // Turns the channel count into its row: 8 gives row 2, and a count that is not in the box
    // gives row 0, which is 2 channels.
    m_nChannelIndex = m_nChannels == 4 ? 1 : m_nChannels == 8 ? 2 : m_nChannels == 16 ? 3 : 0;
    showValues();
    m_pWarning->hide();
}

// The folder is not read back, as its field is read-only and m_strProjectDir is always derived
// from base folder and name. A row is -1 when its box is empty.
void NewProjectDialog::takeValues() {
    if (!m_pName) return;
    m_strProjectName = m_pName->text().trimmed().toStdString();
    m_nDeviceIndex = m_pDevice->currentIndex();
    m_nFormatIndex = m_pFormat->currentIndex();
    m_nChannelIndex = m_pChannels->currentIndex();
}

// Device and format are missing here because SelectDevice and SelectFormat set those boxes
// themselves. The name goes back without the outer blanks that takeValues removed.
void NewProjectDialog::showValues() {
    if (!m_pName) return;
    m_pName->setText(QString::fromStdString(m_strProjectName));
    m_pDir->setText(QString::fromStdString(m_strProjectDir));
    m_pChannels->setCurrentIndex(m_nChannelIndex);
}

// Loads what belongs to one device: its formats, its number and its key name. A negative index
// means the first device, and one past the end changes nothing. The mode itself is not updated
// until SelectFormat is called.
void NewProjectDialog::SelectDevice(int index) {
    if (index >= static_cast<int>(m_Devices.size())) return;
    if (index < 0) index = 0;
    // Still needed after the range test: with an empty list, index -1 passes that test and is then
    // raised to 0.
    if (m_Devices.empty()) return;
    auto it = m_Devices.begin();
    std::advance(it, index);
    MixDevice* d = *it;
    d->CopyModeList(&m_Formats, 0);
    // The number the device reports for itself, which goes into the mode; the row in the box is a
    // separate value.
    d->GetIndex(&m_nDeviceNumber);
    // The mode keeps the device's name in every language.
    char key[kDeviceNameSize + 1] = {};
    d->GetKey(key);
    hx::CopyText(m_szDeviceName, sizeof m_szDeviceName, key);
    if (m_pFormat) {
        // Row i of the box has to stand for entry i of m_Formats, as SelectFormat uses one index
        // for both.
        m_pFormat->clear();
        for (int i = 0; i < m_Formats.GetCount(); ++i)
            m_pFormat->addItem(QString::fromUtf8(m_Formats.GetAt(i)->data.displayName));
        m_pDevice->setCurrentIndex(index);
    }
}

// With an index out of range the mode keeps its format but still receives the name and number of
// the current device.
void NewProjectDialog::SelectFormat(int index) {
    if (index >= 0 && index < m_Formats.GetCount()) {
        if (m_pFormat) m_pFormat->setCurrentIndex(index);
        // Replaces the whole block, device name and index included, which is why those two are
        // written after it.
        m_DeviceMode.data = m_Formats.GetAt(index)->data;
    }
    // Copies the full 200 bytes of m_szDeviceName whatever the length of the name, so the target
    // field must be no smaller. The next line makes sure the text ends inside it.
    std::memcpy(m_DeviceMode.data.deviceName, m_szDeviceName, sizeof m_szDeviceName);
    m_DeviceMode.data.deviceName[sizeof m_DeviceMode.data.deviceName - 1] = '\0';
    m_DeviceMode.data.deviceIndex = m_nDeviceNumber;
}

void NewProjectDialog::OnBrowse() {
    // Keeps what was typed so far, because showValues writes the fields again at the end.
    takeValues();
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Folder;
    req.owner = this;
    req.title = hx::translateText("Project Directory");
    req.folder = m_strBaseFolder;
    auto chosen = hx::chooseFolder(req);
    // Cancelling changes nothing. A path of a single character, such as "/", is refused too.
    if (!chosen || chosen->size() < 2) return;
    std::string path = *chosen;
    if (path.back() != '/') path += '/';
    m_strBaseFolder = path;
    // With base "/srv/shows/" and name "Gala" the folder becomes "/srv/shows/Gala/".
    m_strProjectDir = m_strBaseFolder + m_strProjectName + "/";
    // Written at once, so the new base folder is remembered even if the dialog is cancelled later.
    registry().WriteString(kKey, "NewProjectPath", m_strBaseFolder);
    showValues();
}

// Only keeps the displayed folder in step with the name. The name is not checked until OnSave.
void NewProjectDialog::OnNameKillFocus() {
    takeValues();
    m_strProjectDir = m_strBaseFolder + m_strProjectName + "/";
    showValues();
}

// Runs when a channel count is picked. takeValues fetches the new row, and OnSave later turns it
// into a count.
void NewProjectDialog::OnStoreBasePath() {
    takeValues();
    registry().WriteString(kKey, "NewProjectPath", m_strBaseFolder);
}

void NewProjectDialog::OnDeviceChanged() {
    takeValues();
    if (m_nDeviceIndex >= 0) {
        SelectDevice(m_nDeviceIndex);
        // The old row referred to the previous device's formats, so the choice starts again at the
        // first one.
        m_nFormatIndex = 0;
        SelectFormat(0);
    }
    showValues();
}

void NewProjectDialog::OnFormatChanged() {
    takeValues();
    if (m_nFormatIndex >= 0) SelectFormat(m_nFormatIndex);
    showValues();
}

// Reached through OnOK. Each failed check returns without EndDialog, so the dialog stays open with
// the entries in place.
void NewProjectDialog::OnSave() {
    // The name as it stands in the field now: the folder checked is the one
    // that will be created.
    takeValues();
    if (!IsValidProjectName(m_strProjectName)) {
        hx::messageBox(this,
                       hx::translateText(
                           "Invalid project name!\nThe name must not be empty and must not contain "
                           "\"/\", \"\\\" or \"..\"."),
                       hx::translateText("Warning"), hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    m_strProjectDir = m_strBaseFolder + m_strProjectName + "/";
    showValues();
    if (folderExists(m_strProjectDir)) {
        hx::messageBox(this, hx::translateText("System folder already Exist!"),
                       hx::translateText("Warning"), hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    // Device and format are stored only after all checks have passed, unlike the base folder,
    // which OnBrowse writes right away.
    const CRegistryAccess r = registry();
    r.WriteDword(kKey, "newPrjTargetDevice", static_cast<uint32_t>(m_nDeviceIndex));
    r.WriteDword(kKey, "newPrjTargetFormat", static_cast<uint32_t>(m_nFormatIndex));
    static constexpr int kChannels[4] = {2, 4, 8, 16};
    // Reverses the mapping made in OnInitDialog: row 2 gives 8 channels, and a row of -1 falls
    // back to 2.
    m_nChannels = (m_nChannelIndex >= 0 && m_nChannelIndex < 4) ? kChannels[m_nChannelIndex] : 2;
    m_DeviceMode.data.audioChannels = static_cast<int8_t>(m_nChannels);
    EndDialog(1);
}

// ---- CrashRecoverDialog -----------------------------------------------------------------

CrashRecoverDialog::CrashRecoverDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Restore project...."));
}

// The two times are copied into the fields once, so the caller has to set them, and m_nChoice,
// beforehand.
void CrashRecoverDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("Detected changes in the previous  program's session, "
                                           "\ndo  you want to restore project?"),
                            this));
    auto* group = new QGroupBox(QStringLiteral("Options"), this);
    auto* g = new QGridLayout(group);
    // Both buttons share the group box as parent, which makes Qt keep them mutually exclusive.
    m_pRadio[0] = new QRadioButton(QStringLiteral("Restore last Saved Project"), group);
    m_pRadio[1] = new QRadioButton(QStringLiteral("Restore last Backup "), group);
    hx::kit::SetControlId(m_pRadio[0], 1249);
    hx::kit::SetControlId(m_pRadio[1], 1250);
    m_pSaved = new QLineEdit(QString::fromStdString(m_strSavedTime), group);
    m_pBackup = new QLineEdit(QString::fromStdString(m_strBackupTime), group);
    m_pSaved->setReadOnly(true);
    m_pBackup->setReadOnly(true);
    hx::kit::SetControlId(m_pSaved, 1113);
    hx::kit::SetControlId(m_pBackup, 1116);
    g->addWidget(m_pRadio[0], 0, 0);
    g->addWidget(m_pSaved, 0, 1);
    g->addWidget(m_pRadio[1], 1, 0);
    g->addWidget(m_pBackup, 1, 1);
    l->addWidget(group);
    // Any value other than 0 selects the backup.
    m_pRadio[m_nChoice == 0 ? 0 : 1]->setChecked(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    addButton(this, row, QStringLiteral("Restore"), 1)->setDefault(true);
    addButton(this, row, QStringLiteral("Cancel"), 2);
    l->addLayout(row);
}

void CrashRecoverDialog::OnOK() {
    // Read before the base class ends the dialog. Without radio buttons the result is 1, the
    // backup.
    m_nChoice = m_pRadio[0] && m_pRadio[0]->isChecked() ? 0 : 1;
    CCustomDialog::OnOK();
}

// ---- ProjectRestoreDialog -----------------------------------------------------------------

ProjectRestoreDialog::ProjectRestoreDialog(QWidget* parent) : CCustomDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Restore backup"));
}

ProjectRestoreDialog::~ProjectRestoreDialog() = default;

void ProjectRestoreDialog::OnInitDialog() {
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel(QStringLiteral("Backup Files"), this));
    m_pTree = new CEditTreeCtrl(this);
    m_pTree->SetUserValue(100);
    m_pTree->setHeaderHidden(true);
    m_pTree->setStyleSheet(
        QStringLiteral("QTreeWidget { background: rgb(230,230,230); color: black; }"));
    hx::kit::SetControlId(m_pTree, 1159);
    l->addWidget(m_pTree, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    addButton(this, row, QStringLiteral("Restore"), 1)->setDefault(true);
    addButton(this, row, QStringLiteral("Cancel"), 2);
    l->addLayout(row);
    resize(420, 320);

    char folder[kPathBufferSize] = {};
    // m_strPath still names the project file here; its folder is the one searched for backups.
    GetFolderPart(m_strPath.c_str(), folder);
    m_Backups.FillFromFolder(folder, "*.bk*", 0, 0);
    // Sorting has to come before the loop, because each row stores its position in m_Backups.
    // Reordering the list later would make a row point to another file.
    m_Backups.SortNewestFirst();
    for (int i = 0; i < m_Backups.GetCount(); ++i) {
        const FileEntryObj* e = m_Backups.GetAt(i);
        auto* item = new QTreeWidgetItem(m_pTree);
        // Both texts go into one arg call, which replaces in a single pass, so a file name
        // containing "%1" is shown unchanged.
        item->setText(0,
                      QStringLiteral("%1   %2").arg(QString::fromUtf8(e->m_szDateText),
                                                    QString::fromUtf8(e->m_szFileName)));
        item->setData(0, Qt::UserRole, i);
    }
}

void ProjectRestoreDialog::OnOK() {
    QTreeWidgetItem* item = m_pTree ? m_pTree->currentItem() : nullptr;
    // A tree can have a current item that is not selected. That counts as no choice and ends with
    // 2, the id of the Cancel button, leaving m_strPath unchanged.
    if (!item || !item->isSelected()) return EndDialog(2);
    const int i = item->data(0, Qt::UserRole).toInt();
    if (i < 0 || i >= m_Backups.GetCount()) return EndDialog(2);
    // From here on m_strPath names the chosen backup instead of the project file.
    m_strPath = m_Backups.GetAt(i)->m_szFullPath;
    EndDialog(1);
}

#include "moc_ProjectDialogs.cpp"
