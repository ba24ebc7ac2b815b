/*
 * Shows the conversion list, the settings and the log, and steers the conversion session from
 * them. OnInitDialog builds the controls, installs the log, loads a list named on the command line
 * and starts the link, in that order. User actions change the session's list under its owner lock
 * and then call RefreshList, which redraws from a snapshot; rows find their items again through a
 * hidden id column. The session calls back through SetIdle, ShowProgress and ListChanged. ShutDown
 * undoes the setup and has to run before the members go.
 */
#include "tools/recode/RecodeDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <set>

#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/TraceLog.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "platform/core/Paths.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"
#include "tools/recode/ExtCliRecode.h"
#include "tools/recode/RecodeStrings.h"

namespace fs = std::filesystem;

namespace {

// These numbers are attached to the widgets through SetControlId, so a control can be found by id
// independently of its text. They must stay distinct.
enum ControlId : int {
    kIdExit = 1,
    kIdAdd = 8,
    kIdProgress = 1000,
    kIdSource = 1002,
    kIdOutput = 1003,
    kIdList = 1005,
    kIdLog = 1009,
    kIdBrowse = 1010,
    kIdBrowseOutput = 1011,
    kIdStart = 1012,
    kIdStop = 1021,
    kIdGoSource = 1022,
    kIdGoOutput = 1023,
    kIdRemove = 1177,
    kIdTarget = 1355,
    kIdSettings = 1357,
    kIdCurrentSettings = 1358,
    kIdSaveList = 1376,
    kIdRecue = 1377,
    kIdClearList = 1378,
    kIdLoadList = 1380,
};

constexpr const char* kCfgKey = "HalvexRecodeCfg";
constexpr const char* kToolKey = "HalvexRecode";
constexpr int kColumnId = 1;

CRegistryAccess Registry() {
    CRegistryAccess reg;
    reg.SetBaseKey("Software");
    return reg;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The dialog's wording in the current language.
QString T(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}

QIcon StatusIcon(int status) {
    static const QColor kColors[] = {QColor(70, 200, 90), QColor(150, 150, 150),
                                     QColor(230, 60, 50), QColor(255, 182, 50),
                                     QColor(80, 160, 255)};
    // Index into kColors: 0 green for success, 1 grey, 2 red for an error, 3 orange while audio or
    // video is written, 4 blue while analysing. Waiting items keep grey, and so does a status
    // outside the enum, which a loaded list file could carry.
    int image = 1;
    switch (status) {
    case kConvSuccess: image = 0; break;
    case kConvError: image = 2; break;
    case kConvAudio:
    case kConvEncoding: image = 3; break;
    case kConvAnalysing: image = 4; break;
    default: break;
    }
    QPixmap pm(14, 14);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kColors[image]);
    p.setPen(Qt::NoPen);
    p.drawEllipse(1, 1, 12, 12);
    return QIcon(pm);
}

}  // namespace

// The log pane follows the tool's log: the flush thread hands each batch to
// the UI thread.
class CHalvexRecodeDlg::LogSink : public TraceWindowSink {
public:
    explicit LogSink(QPlainTextEdit* pane) : m_pPane(pane) {}
    void OnTraceAppend(const std::string& text) override {
        // The closure takes its own guarded pointer and a copy of the text, not this, because the
        // sink may be destroyed before the UI thread gets to run it.
        QPointer<QPlainTextEdit> pane = m_pPane;
        hx::postToUiThread([pane, text] {
            if (!pane) return;
            QString t = Q(text);
            // Log lines end in "\r\n". appendPlainText starts a new paragraph by itself, so one
            // trailing newline is dropped to avoid a blank line after each batch.
            t.remove(QLatin1Char('\r'));
            if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
            pane->appendPlainText(t);
        });
    }
    // Clearing the log leaves the pane's text in place.
    void OnTraceClear() override {}

private:
    QPointer<QPlainTextEdit> m_pPane;
};

// Only the title and the programs are set here; the controls stay null until OnInitDialog. Methods
// that can be called earlier, such as LogText and Progress, therefore test their pointers.
CHalvexRecodeDlg::CHalvexRecodeDlg(RecodeDialogSetup setup, QWidget* parent)
    : CCustomDialog(kTemplateId, parent), m_Setup(std::move(setup)), m_Session(this) {
    RegisterRecodeTexts();
    setWindowTitle(Q(RecodeText(recode_str::TITLE)));
    // One path is enough for the call, and both are passed on, so the other may be empty.
    if (!m_Setup.analyser.empty() || !m_Setup.encoder.empty())
        m_Session.SetPrograms(m_Setup.analyser, m_Setup.encoder);
}

// Called in the destructor's body, while the session, the log and the link still exist; member
// destruction would otherwise take them down in declaration order.
CHalvexRecodeDlg::~CHalvexRecodeDlg() {
    ShutDown();
}

void CHalvexRecodeDlg::OnInitDialog() {
    // Stored folders; the command line's output folder wins. Never stored:
    // the user's home to pick media from and the user's export folder to
    // write to (the program folder is only read).
    const CRegistryAccess reg = Registry();
    reg.ReadString(kCfgKey, "FileOrigine", hx::homeDir(), &m_strSource);
    if (!m_Setup.commandLine.outputFolder.empty()) {
        m_strOutputFolder = m_Setup.commandLine.outputFolder;
    } else {
        const std::string exports = hx::joinPath(hx::userFolder(hx::UserFolder::Data), "Export");
        reg.ReadString(kCfgKey, "DestinationPath", exports, &m_strOutputFolder);
        // Only the default export folder is created. A folder that was stored or came from the
        // command line is left as it is, and OnStartRecode reports it if it is missing.
        if (m_strOutputFolder == exports) hx::makeUserFolder(exports);
    }

    // tip is the number of a text for RecodeText; -1 means no tooltip.
    auto button = [this](const char* text, int id, int tip) {
        auto* b = new GradientButton(QString::fromUtf8(text), this);
        hx::kit::SetControlId(b, id);
        if (tip >= 0) b->setToolTip(Q(RecodeText(static_cast<uint32_t>(tip))));
        return b;
    };
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    top->addLayout(grid);

    grid->addWidget(new QLabel(QStringLiteral("Source"), this), 0, 0);
    m_pSourceEdit = new QLineEdit(this);
    hx::kit::SetControlId(m_pSourceEdit, kIdSource);
    m_pSourceEdit->setReadOnly(true);
    grid->addWidget(m_pSourceEdit, 0, 1);
    auto* goSource = button("GO", kIdGoSource, -1);
    grid->addWidget(goSource, 0, 2);
    auto* browse = button("Browse", kIdBrowse, -1);
    grid->addWidget(browse, 0, 3);

    grid->addWidget(new QLabel(QStringLiteral("Output Dir"), this), 1, 0);
    m_pOutputEdit = new QLineEdit(this);
    hx::kit::SetControlId(m_pOutputEdit, kIdOutput);
    grid->addWidget(m_pOutputEdit, 1, 1);
    auto* goOutput = button("GO", kIdGoOutput, 1008);
    grid->addWidget(goOutput, 1, 2);
    auto* browseOutput = button("...", kIdBrowseOutput, 1007);
    grid->addWidget(browseOutput, 1, 3);

    grid->addWidget(new QLabel(QStringLiteral("Target Format"), this), 2, 0);
    m_pTargetCombo = new QComboBox(this);
    hx::kit::SetControlId(m_pTargetCombo, kIdTarget);
    grid->addWidget(m_pTargetCombo, 2, 1);
    auto* settings = button("Settings", kIdSettings, 1006);
    grid->addWidget(settings, 2, 2, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Current Settings"), this), 3, 0);
    m_pSettingsLabel = new QLabel(this);
    hx::kit::SetControlId(m_pSettingsLabel, kIdCurrentSettings);
    m_pSettingsLabel->setWordWrap(true);
    grid->addWidget(m_pSettingsLabel, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    auto* listRow = new QHBoxLayout;
    auto* add = button("Add", kIdAdd, 1005);
    auto* remove = button("Remove", kIdRemove, 1004);
    auto* recue = button("Recue", kIdRecue, 1003);
    auto* clear = button("Clear List", kIdClearList, 1002);
    auto* load = button("Load List", kIdLoadList, 1000);
    auto* save = button("Save List", kIdSaveList, 1001);
    for (QWidget* w : {static_cast<QWidget*>(add), static_cast<QWidget*>(remove),
                       static_cast<QWidget*>(recue), static_cast<QWidget*>(clear)})
        listRow->addWidget(w);
    listRow->addStretch();
    listRow->addWidget(load);
    listRow->addWidget(save);
    top->addLayout(listRow);

    m_pList = new QTreeWidget(this);
    hx::kit::SetControlId(m_pList, kIdList);
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setUniformRowHeights(true);
    m_pList->setHeaderLabels(
        {QString(), QStringLiteral("ID"), T("Num"), Q(RecodeText(recode_str::COLUMN_STATUS)),
         Q(RecodeText(recode_str::COLUMN_FILE)), Q(RecodeText(recode_str::COLUMN_SOURCE))});
    // The id column is hidden but still filled: SelectedIds reads it to get from a row back to its
    // list item.
    m_pList->setColumnHidden(kColumnId, true);
    m_pList->setColumnWidth(0, 38);
    m_pList->setColumnWidth(2, 48);
    m_pList->setColumnWidth(3, 130);
    m_pList->setColumnWidth(4, 220);
    m_pList->setMinimumHeight(180);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pList->setStyleSheet(
        QStringLiteral("QTreeWidget { background: rgb(65,65,65); color: rgb(245,245,245); }"));
    top->addWidget(m_pList, 3);

    m_pProgress = new QProgressBar(this);
    hx::kit::SetControlId(m_pProgress, kIdProgress);
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    top->addWidget(m_pProgress);

    top->addWidget(new QLabel(QStringLiteral("Recoding Info"), this));
    m_pLogPane = new QPlainTextEdit(this);
    hx::kit::SetControlId(m_pLogPane, kIdLog);
    m_pLogPane->setReadOnly(true);
    // Past 5000 lines the oldest are dropped, so a long session does not grow the pane without
    // end.
    m_pLogPane->setMaximumBlockCount(5000);
    QFont mono = m_pLogPane->font();
    mono.setPointSize(9);
    m_pLogPane->setFont(mono);
    m_pLogPane->setMinimumHeight(120);
    top->addWidget(m_pLogPane, 2);

    auto* bottom = new QHBoxLayout;
    auto* start = button("Start Recode", kIdStart, 1010);
    auto* stop = button("Stop", kIdStop, 1009);
    auto* exitButton = button("Exit", kIdExit, -1);
    bottom->addWidget(start);
    bottom->addWidget(stop);
    bottom->addStretch();
    bottom->addWidget(exitButton);
    top->addLayout(bottom);
    m_pStop = stop;
    // Controls that are disabled during a run, because they change the list, the target or the
    // output. Stop is left out since SetIdleState gives it the opposite state. The source controls
    // and the list itself stay usable.
    m_IdleControls = {m_pOutputEdit, browseOutput, m_pTargetCombo, settings, recue,     load, save,
                      remove,        add,          clear,          start,    exitButton};

    connect(start, &QAbstractButton::clicked, this, [this] { OnStartRecode(); });
    connect(stop, &QAbstractButton::clicked, this, [this] { OnStopRecode(); });
    connect(exitButton, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(browseOutput, &QAbstractButton::clicked, this, [this] { OnBrowseOutput(); });
    connect(browse, &QAbstractButton::clicked, this, [this] { OnBrowseSource(); });
    connect(goOutput, &QAbstractButton::clicked, this, [this] {
        std::string error;
        // The field is read directly, so the button opens what is typed there now.
        m_strOutputFolder = m_pOutputEdit->text().toStdString();
        hx::showFolderInFileManager(m_strOutputFolder, &error);
    });
    connect(goSource, &QAbstractButton::clicked, this, [this] {
        std::string error;
        hx::showFolderInFileManager(fs::path(m_strSource).parent_path().string(), &error);
    });
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (m_nTarget >= 0 && m_nTarget < static_cast<int>(m_Targets.size())) {
            // The target may change its settings in its own dialog, so the summary label is
            // rebuilt afterwards.
            m_Targets[static_cast<size_t>(m_nTarget)]->ShowSettings(this);
            ShowCurrentSettings();
        }
    });
    // activated fires for a choice by the user and not for setCurrentIndex, so the selection made
    // at start-up does not write to the registry.
    connect(m_pTargetCombo, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        SelectTargetDevice(index);
        Registry().WriteDword(kToolKey, "lastExportDevice", static_cast<uint32_t>(index));
    });
    // Passes a typed folder to the session when editing ends, but does not store it;
    // OnBrowseOutput does that for a chosen one.
    connect(m_pOutputEdit, &QLineEdit::editingFinished, this, [this] {
        m_strOutputFolder = m_pOutputEdit->text().toStdString();
        m_Session.SetOutputFolder(m_strOutputFolder);
    });
    connect(add, &QAbstractButton::clicked, this, [this] { OnAddDialog(); });
    connect(remove, &QAbstractButton::clicked, this, [this] { RemoveSelected(); });
    connect(recue, &QAbstractButton::clicked, this, [this] { RecueSelected(); });
    connect(clear, &QAbstractButton::clicked, this, [this] { ClearList(); });
    connect(load, &QAbstractButton::clicked, this, [this] { OnLoadListDialog(); });
    connect(save, &QAbstractButton::clicked, this, [this] { OnSaveListDialog(); });
    connect(m_pList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { OnContextMenu(at); });

    m_pSourceEdit->setText(Q(m_strSource));
    m_pOutputEdit->setText(Q(m_strOutputFolder));
    m_Session.SetOutputFolder(m_strOutputFolder);

    // The log: the pane and, when named, the file.
    m_pLog = std::make_unique<TraceControl>();
    // The log is set up before the list is loaded and the link started, so that their messages
    // reach the pane.
    m_pSink = std::make_unique<LogSink>(m_pLogPane);
    m_pLog->SetLevelPrefix(false);
    m_pLog->SetWindowSink(m_pSink.get());
    m_pLog->Open(m_Setup.logFile, m_Setup.logFile.empty() ? 0 : 1);
    m_pLog->SetLevelThreshold(30);
    // From here AddTrace's output goes to this dialog's log. The former log is kept for ShutDown
    // to put back.
    m_pPreviousLog = g_pTrace.exchange(m_pLog.get());

    SetIdleState(true);
    // The stored index can be out of date if the set of targets has changed. FillTargetDevices
    // must come first, as SelectTargetDevice checks the index against the targets just loaded.
    m_nTarget = static_cast<int>(reg.ReadDword(kToolKey, "lastExportDevice", 0));
    FillTargetDevices();
    SelectTargetDevice(m_nTarget);
    UpdateCaption();

    // LoadList has already logged the reason for a refusal; this line adds that the start-up list
    // was not taken. The dialog opens with an empty list then.
    if (!m_Setup.commandLine.listFile.empty()) {
        if (LoadList(m_Setup.commandLine.listFile) != 0)
            AddTrace("The list " + m_Setup.commandLine.listFile + " cannot be read\r\n", 1, 10);
    }

    // Port 0 means no link at all. Peer, callback and socket are set before Start, because
    // starting opens the receiver, which takes over the socket and can deliver a request at once.
    if (m_Setup.linkPort != 0) {
        m_pLink = std::make_unique<ExtCliRecode>();
        m_pLink->SetPeer("127.0.0.1", m_Setup.peerPort);
        m_pLink->SetRequestCallback(&CHalvexRecodeDlg::OnLinkRequest, this);
        m_pLink->SetReceiveSocket(m_Setup.linkSocket);
        m_pLink->Start(1, m_Setup.linkPort);
        // Started by the main program, the tool reports to it whether or not
        // it hears it; the operator is told once, when the window shows,
        // when it cannot.
        if (!m_pLink->IsListening() && m_Setup.commandLine.notify) {
            const std::string text =
                T("The recode tool cannot hear the main program: its link's port is in use by "
                  "another program. Converted files are still reported to it.")
                    .toStdString();
            AddTrace(text + "\r\n", 1, 10);
            // Queued, so the message box opens after the set-up has finished and not in the middle
            // of it. The guarded pointer covers a dialog that is gone by then.
            QPointer<CHalvexRecodeDlg> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, text] {
                    if (self)
                        hx::messageBox(self, text, RecodeText(recode_str::WARNING_CAPTION),
                                       hx::mb::OK | hx::mb::ICONWARNING);
                },
                Qt::QueuedConnection);
        }
    }
    // Also called without a link: the pointer is null then. The session gets a plain pointer and
    // does not own the link, so ShutDown has to clear it.
    m_Session.SetReporting(m_pLink.get(), m_Setup.commandLine.notify);
    resize(900, 680);
}

void CHalvexRecodeDlg::showEvent(QShowEvent* e) {
    CCustomDialog::showEvent(e);
    // showEvent comes again when the window is hidden and shown; centring once keeps the place the
    // user moved it to.
    if (m_bCentred) return;
    m_bCentred = true;
    // The tool's only window opens in the middle of its screen.
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area =
        over ? over->frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    // Works with the frame's size, title bar included. On a free area of 1920x1080 at the origin
    // the centre is (959, 539); a frame of 900x680 has its own centre at (449, 339), so the window
    // moves to (510, 200).
    if (!area.isEmpty()) move(area.center() - QRect(QPoint(), frameGeometry().size()).center());
}

std::string CHalvexRecodeDlg::LogText() const {
    return m_pLogPane ? m_pLogPane->toPlainText().toStdString() : std::string();
}

int CHalvexRecodeDlg::Progress() const {
    return m_pProgress ? m_pProgress->value() : 0;
}

// Reached from the link's Process, not from the UI thread, so it touches no widget and only posts
// the call. user is the dialog registered in OnInitDialog.
int CHalvexRecodeDlg::OnLinkRequest(const void*, int code, void* user) {
    if (user == nullptr) return -1;
    if (code == kExtCodeShow) {
        QPointer<CHalvexRecodeDlg> dlg = static_cast<CHalvexRecodeDlg*>(user);
        hx::postToUiThread([dlg] {
            if (dlg) dlg->BringToFront();
        });
    }
    return 0;
}

void CHalvexRecodeDlg::BringToFront() {
    // Restored first, since raising a minimised window does not bring it back to its normal size.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// The one switch between editing and running. m_bIdle also guards the paths that do not depend on
// a button, such as the context menu and OnStartRecode.
void CHalvexRecodeDlg::SetIdleState(bool idle) {
    m_bIdle = idle;
    for (QWidget* w : m_IdleControls) w->setEnabled(idle);
    if (m_pStop) m_pStop->setEnabled(!idle);
}

void CHalvexRecodeDlg::FillTargetDevices() {
    // Without a provider the list of targets is simply empty, and ShowCurrentSettings then says
    // that no format is available.
    m_Targets = m_Setup.targets ? m_Setup.targets() : std::vector<std::shared_ptr<RecodeTarget>>{};
    m_pTargetCombo->clear();
    for (const auto& t : m_Targets) m_pTargetCombo->addItem(Q(t->Name()));
}

void CHalvexRecodeDlg::SelectTargetDevice(int index) {
    // The index is kept even when it fits no target; the combo then shows nothing. Code that uses
    // m_nTarget has to test its range first, as the methods here do.
    m_nTarget = index;
    m_pTargetCombo->setCurrentIndex(index >= 0 && index < static_cast<int>(m_Targets.size()) ? index
                                                                                             : -1);
    ShowCurrentSettings();
}

void CHalvexRecodeDlg::ShowCurrentSettings() {
    if (m_nTarget >= 0 && m_nTarget < static_cast<int>(m_Targets.size()))
        m_pSettingsLabel->setText(Q(m_Targets[static_cast<size_t>(m_nTarget)]->InfoText()));
    else
        m_pSettingsLabel->setText(T("No recode format available"));
}

std::string CHalvexRecodeDlg::TargetExtension() {
    if (m_nTarget >= 0 && m_nTarget < static_cast<int>(m_Targets.size()))
        return m_Targets[static_cast<size_t>(m_nTarget)]->FileExtension();
    // An empty extension tells the caller that no target is selected.
    return {};
}

RecodeEncodeSettings CHalvexRecodeDlg::ReadSettings(bool mpv) {
    // Without a reader the struct's own defaults apply: 20 Mbit/s, PCM audio in the AVI, source
    // size and source rate.
    return m_Setup.readSettings ? m_Setup.readSettings(mpv) : RecodeEncodeSettings{};
}

void CHalvexRecodeDlg::ShowProgress(int percent) {
    if (m_pProgress) m_pProgress->setValue(percent);
}

void CHalvexRecodeDlg::SetIdle(bool idle) {
    SetIdleState(idle);
}

void CHalvexRecodeDlg::ListChanged() {
    RefreshList();
}

void CHalvexRecodeDlg::OnStartRecode() {
    // Covers calls that do not come from the button, which is disabled during a run.
    if (!m_bIdle) return;
    // Read again from the field, in case the text was typed and editing has not ended yet.
    m_strOutputFolder = m_pOutputEdit->text().toStdString();
    m_Session.SetOutputFolder(m_strOutputFolder);
    std::error_code ec;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing.
    if (!fs::is_directory(m_strOutputFolder, ec)) {
        hx::messageBox(this,
                       T("The output folder does not exist: ").toStdString() + m_strOutputFolder,
                       RecodeText(recode_str::WARNING_CAPTION), hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    m_Session.Start();
}

void CHalvexRecodeDlg::OnStopRecode() {
    m_Session.Stop();
}

void CHalvexRecodeDlg::RefreshList() {
    if (!m_pList) return;
    XDbConvList& list = m_Session.List();
    std::vector<XDbConv> items;
    {
        // The lock is held just for the copy. The widgets are filled from the copy, so drawing a
        // long list does not hold up whoever else needs the owner lock.
        CLockGuard g(list.m_OwnerLock, 0);
        items = list.Snapshot();
    }
    const int shown = std::min(static_cast<int>(items.size()), kMaxShownItems);
    // Surplus rows are taken from index shown until the count fits; takeTopLevelItem hands the row
    // over, so it is deleted here. Drawing is off meanwhile, so the half-updated list does not
    // flicker.
    m_pList->setUpdatesEnabled(false);
    while (m_pList->topLevelItemCount() > shown) delete m_pList->takeTopLevelItem(shown);
    for (int i = 0; i < shown; ++i) {
        const XDbConv& item = items[static_cast<size_t>(i)];
        // Rows are reused by position, which keeps the scroll place and avoids rebuilding the
        // tree. Selection therefore stays with the row number and not with the item, so methods
        // that remove items clear it first.
        QTreeWidgetItem* row = m_pList->topLevelItem(i);
        if (row == nullptr) {
            row = new QTreeWidgetItem;
            m_pList->addTopLevelItem(row);
        }
        char num[16];
        std::snprintf(num, sizeof num, "%03d", i + 1);
        row->setIcon(0, StatusIcon(item.status));
        row->setText(0, QStringLiteral(" "));
        // The texts are fixed char fields read up to their zero byte, so a record must keep them
        // terminated.
        row->setText(kColumnId, QString::fromUtf8(item.id));
        row->setText(2, QString::fromLatin1(num));
        row->setText(3, Q(StatusText(item.status)));
        row->setText(4, QString::fromUtf8(item.fileName));
        row->setText(5, QString::fromUtf8(item.sourcePath));
    }
    m_pList->setUpdatesEnabled(true);
    UpdateCaption();
}

void CHalvexRecodeDlg::UpdateCaption() {
    int total = 0, processed = 0, errors = 0;
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        const auto items = list.Snapshot();
        // Counts the rows shown, so items past kMaxShownItems do not enter any of the three
        // numbers.
        total = std::min(static_cast<int>(items.size()), kMaxShownItems);
        for (int i = 0; i < total; ++i) {
            const int s = items[static_cast<size_t>(i)].status;
            // Processed means no longer waiting, so running and failed items count too. Statuses
            // 0, 3, 4 and 5 give a total of 4, processed 3 and errors 1.
            if (s != kConvWaiting) ++processed;
            if (s == kConvError) ++errors;
        }
    }
    char caption[200];
    // The format itself is translated and its arguments go by position, so a translation must keep
    // the %s first and then the three numbers. A longer caption is cut at 199 bytes.
    const std::string format =
        hx::translateText("%s    Total Files:%03d   Processed:%03d   Errors:%03d");
    std::snprintf(caption, sizeof caption, format.c_str(), RecodeText(recode_str::TITLE).c_str(),
                  total, processed, errors);
    setWindowTitle(QString::fromUtf8(caption));
}

std::vector<std::string> CHalvexRecodeDlg::SelectedIds() const {
    // The ids come in row order, from top to bottom; OnFindSource and OnOpenSource rely on this
    // when they take the first.
    std::vector<std::string> ids;
    for (int i = 0; i < m_pList->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = m_pList->topLevelItem(i); row->isSelected())
            ids.push_back(row->text(kColumnId).toStdString());
    return ids;
}

void CHalvexRecodeDlg::AddFiles(const std::vector<std::string>& paths) {
    XDbConvList& list = m_Session.List();
    size_t taken = 0;
    {
        // Held for the whole batch, so another holder of the owner lock sees either none or all of
        // the new items.
        CLockGuard g(list.m_OwnerLock, 0);
        for (const std::string& path : paths) {
            // Paths past kMaxAddedFiles are dropped, and the user is told below. The files are not
            // opened here; a path that cannot be used shows up when it is analysed.
            if (taken == kMaxAddedFiles) break;
            auto item = std::make_unique<XDbConv>();
            item->SetId(NewConvItemId());
            item->SetSourcePath(path);
            item->SetFileName(fs::path(path).filename().string());
            list.Append(std::move(item));
            ++taken;
        }
    }
    RefreshList();
    if (paths.size() >= kMaxAddedFiles) {
        char text[200];
        std::snprintf(text, sizeof text, RecodeText(recode_str::FIRST_CLIPS_ONLY).c_str(),
                      kMaxAddedFiles);
        hx::messageBox(this, text, RecodeText(recode_str::WARNING_CAPTION), hx::mb::OK);
    }
}

void CHalvexRecodeDlg::RemoveSelected() {
    const auto ids = SelectedIds();
    // The ids are collected before the selection is cleared. Without clearing, the reused rows
    // would stay selected and now stand for the items that moved up.
    m_pList->clearSelection();
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        for (const std::string& id : ids) list.RemoveById(id);
    }
    RefreshList();
}

void CHalvexRecodeDlg::ClearList() {
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        list.RemoveAll();
    }
    RefreshList();
}

void CHalvexRecodeDlg::RecueSelected() {
    const auto ids = SelectedIds();
    // An empty set means nothing was selected, and the loop below then takes the whole list.
    const std::set<std::string> chosen(ids.begin(), ids.end());
    m_pList->clearSelection();
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        // ForEach takes the list lock while the owner lock is already held; keep that order, owner
        // first, in new code. The function runs under both, so it should stay short.
        list.ForEach([&](XDbConv& item) {
            if (chosen.empty() || chosen.count(item.id)) {
                // The error count is reset together with the status, so the item starts over like
                // a new one. Its id, source path and file name stay.
                item.status = kConvWaiting;
                item.errorCount = 0;
            }
        });
    }
    ShowProgress(0);
    RefreshList();
}

int CHalvexRecodeDlg::LoadList(const std::string& path, std::string* why) {
    // Read into a list of its own first, without the session list's lock. A refused file therefore
    // leaves the shown list unchanged, as the message in OnLoadListDialog promises.
    XDbConvList loaded;
    if (loaded.LoadFromFile(path) != 0) {
        AddTrace("The list " + path + " is refused: " + loaded.LastError() + "\r\n", 1, 10);
        if (why) *why = loaded.LastError();
        return -1;
    }
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        // Replaces the session's items; nothing is merged with what was there.
        list.CopyFrom(loaded);
    }
    RefreshList();
    return 0;
}

int CHalvexRecodeDlg::SaveList(const std::string& path) {
    // Copied under the lock and written from the copy, so a slow disk does not block others that
    // need the list.
    XDbConvList copy;
    {
        XDbConvList& list = m_Session.List();
        CLockGuard g(list.m_OwnerLock, 0);
        copy.CopyFrom(list);
    }
    return copy.SaveToFile(path);
}

void CHalvexRecodeDlg::SelectClipsInError() {
    m_pList->clearSelection();
    int n = 0;
    const auto items = m_Session.List().Snapshot();
    // Row i stands for item i, as RefreshList laid them out. The snapshot is newer than the rows
    // and may differ in length, so both counts limit the loop.
    for (int i = 0; i < m_pList->topLevelItemCount() && i < static_cast<int>(items.size()); ++i)
        if (items[static_cast<size_t>(i)].status == kConvError) {
            m_pList->topLevelItem(i)->setSelected(true);
            ++n;
        }
    AddTrace("Tot clips in error selected: " + std::to_string(n) + "\r\r\n", 1, 10);
}

void CHalvexRecodeDlg::SelectAll() {
    m_pList->selectAll();
}

void CHalvexRecodeDlg::OnBrowseOutput() {
    hx::FileDialogRequest r;
    r.mode = hx::FileDialogRequest::Mode::Folder;
    r.owner = this;
    r.title = RecodeText(recode_str::OUTPUT_FOLDER_TITLE);
    r.folder = m_pOutputEdit->text().toStdString();
    // A cancelled dialog returns nothing and changes nothing. A chosen folder goes to the field,
    // the session and the registry together, so the next start offers it again.
    if (auto chosen = hx::chooseFolder(r)) {
        m_strOutputFolder = *chosen;
        m_pOutputEdit->setText(Q(m_strOutputFolder));
        m_Session.SetOutputFolder(m_strOutputFolder);
        Registry().WriteString(kCfgKey, "DestinationPath", m_strOutputFolder);
    }
}

void CHalvexRecodeDlg::OnBrowseSource() {
    hx::FileDialogRequest r;
    r.owner = this;
    r.title = RecodeText(recode_str::SOURCE_FILES_TITLE);
    r.folder = fs::path(m_strSource).parent_path().string();
    r.filters = {"*.*"};
    if (auto chosen = hx::chooseOpenFile(r)) {
        // Remembers the file for the field and the next start; it is not added to the conversion
        // list, which is OnAddDialog's part.
        m_strSource = *chosen;
        m_pSourceEdit->setText(Q(m_strSource));
        Registry().WriteString(kCfgKey, "FileOrigine", m_strSource);
    }
    // The bar returns to 0 even when the dialog was cancelled.
    ShowProgress(0);
}

void CHalvexRecodeDlg::OnAddDialog() {
    hx::FileDialogRequest r;
    r.mode = hx::FileDialogRequest::Mode::OpenMultiple;
    r.owner = this;
    r.title = RecodeText(recode_str::OPEN_MEDIA_TITLE);
    // The first filter lists the known media types, the second lets the user pick files of any
    // type.
    r.filters = {
        RecodeText(recode_str::MEDIA_FILES) +
            "|*.Dv;*.Avi;*.M2t;*.Mpg;*.Mxf;*.Mpeg;*.Mp4;*.Ts;*.Mov;*.Vob;*.Wmv;*.264;*.Wav;"
            "*.mp3;*.Bmp;*.Jpg;*.Tga;*.Dib;*.Pag;*.Flv;*.Swf;*.mts;*.png",
        "*.*"};
    if (auto chosen = hx::chooseOpenFiles(r)) AddFiles(*chosen);
}

void CHalvexRecodeDlg::OnLoadListDialog() {
    hx::FileDialogRequest r;
    r.owner = this;
    r.title = RecodeText(recode_str::LOAD_LIST_TITLE);
    r.filters = {RecodeText(recode_str::LIST_FILTER) + "|*.RECO"};
    // Filled by LoadList with the reason for a refusal, which the message then shows beside the
    // path.
    std::string why;
    if (auto chosen = hx::chooseOpenFile(r))
        if (LoadList(*chosen, &why) != 0)
            hx::messageBox(this,
                           T("The list cannot be read: ").toStdString() + *chosen + "\n" + why +
                               "\n" + T("The list shown is kept.").toStdString(),
                           RecodeText(recode_str::STATUS_ERROR), hx::mb::OK | hx::mb::ICONERROR);
}

void CHalvexRecodeDlg::OnSaveListDialog() {
    hx::FileDialogRequest r;
    r.mode = hx::FileDialogRequest::Mode::Save;
    r.owner = this;
    r.title = RecodeText(recode_str::SAVE_LIST_TITLE);
    r.fileName = ProposedListFileName();
    r.filters = {RecodeText(recode_str::LIST_FILTER) + "|*.RECO"};
    if (auto chosen = hx::chooseSaveFile(r))
        if (SaveList(*chosen) != 0)
            hx::messageBox(this, T("The list cannot be saved: ").toStdString() + *chosen,
                           RecodeText(recode_str::STATUS_ERROR), hx::mb::OK | hx::mb::ICONERROR);
}

void CHalvexRecodeDlg::OnContextMenu(const QPoint& at) {
    // Several entries change the list, so there is no menu during a run. It also needs a selected
    // row, which means that Recue from here works on the selection and not on the whole list.
    if (!m_bIdle || SelectedIds().empty()) return;
    QMenu menu(this);
    menu.addAction(T("Select Clips In Error"), this, [this] { SelectClipsInError(); });
    menu.addAction(T("Select All") + QStringLiteral("\tCtrl+A"), this, [this] { SelectAll(); });
    menu.addSeparator();
    menu.addAction(T("Recue"), this, [this] { RecueSelected(); });
    menu.addAction(T("Remove"), this, [this] { RemoveSelected(); });
    menu.addSeparator();
    menu.addAction(T("Get Source File Info"), this, [this] { OnSourceInfo(); });
    menu.addSeparator();
    menu.addAction(T("Find Source File ..."), this, [this] { OnFindSource(); });
    menu.addAction(T("Open with external App ..."), this, [this] { OnOpenSource(); });
    // The position arrives in the coordinates of the list's viewport, below the header, and has to
    // be mapped from there. exec returns after the choice, so the menu can live on the stack.
    menu.exec(m_pList->viewport()->mapToGlobal(at));
}

void CHalvexRecodeDlg::OnSourceInfo() {
    const auto ids = SelectedIds();
    m_pList->clearSelection();
    // FindById fills this copy, so no lock is needed while the file is analysed. An id that has
    // left the list since is skipped.
    XDbConv item;
    // Each analysis replaces the one before: the last selected one stays.
    for (const std::string& id : ids)
        if (m_Session.List().FindById(id, &item)) m_Session.AnalyseFile(item.sourcePath);
}

void CHalvexRecodeDlg::OnFindSource() {
    const auto ids = SelectedIds();
    m_pList->clearSelection();
    XDbConv item;
    std::string error;
    // Works on the first selected row only, even if more are selected, and opens the folder that
    // holds the source.
    if (!ids.empty() && m_Session.List().FindById(ids.front(), &item))
        hx::showFolderInFileManager(fs::path(item.sourcePath).parent_path().string(), &error);
}

void CHalvexRecodeDlg::OnOpenSource() {
    const auto ids = SelectedIds();
    m_pList->clearSelection();
    XDbConv item;
    std::string error;
    // Like OnFindSource it takes just the first selected row, so a large selection does not open a
    // program for each file.
    if (!ids.empty() && m_Session.List().FindById(ids.front(), &item))
        hx::openWithDesktop(item.sourcePath, &error);
}

void CHalvexRecodeDlg::keyPressEvent(QKeyEvent* e) {
    // Arrives here when the focused control has not used the key itself; in a text field Ctrl+A
    // selects that field's text instead.
    if (e->key() == Qt::Key_A && (e->modifiers() & Qt::ControlModifier)) {
        SelectAll();
        e->accept();
        return;
    }
    CCustomDialog::keyPressEvent(e);
}

void CHalvexRecodeDlg::closeEvent(QCloseEvent* e) {
    // A run in progress ends first: nothing is left writing after the window.
    m_Session.Stop();
    CCustomDialog::closeEvent(e);
}

void CHalvexRecodeDlg::OnOK() {
    // Stopped here as well as in closeEvent, since ending the dialog with a result code need not
    // pass through that event. Stop can thus be called several times in a row, ShutDown included,
    // and has to accept that no run is going.
    m_Session.Stop();
    done(1);
}

void CHalvexRecodeDlg::OnCancel() {
    m_Session.Stop();
    // Ends as OnOK does, but with result 2 instead of 1, so a caller can tell the two apart.
    done(2);
}

void CHalvexRecodeDlg::ShutDown() {
    // Makes a second call harmless: an explicit call may come before the destructor's.
    if (m_bShutDown) return;
    m_bShutDown = true;
    // Goes first, while the log and the link still exist, because a run that is ending may still
    // write to one and report through the other.
    m_Session.Stop();
    if (m_pLog) {
        TraceControl* ours = m_pLog.get();
        // The former log is put back only if ours is still the current one; a log installed later
        // by someone else stays. On failure the call overwrites its first argument, which is why a
        // local copy is used.
        g_pTrace.compare_exchange_strong(ours, m_pPreviousLog);
        // Detached before closing, so the log no longer holds a pointer to the sink, which is
        // destroyed with the dialog.
        m_pLog->SetWindowSink(nullptr);
        m_pLog->Close();
    }
    if (m_pLink) {
        // After this no request can reach OnLinkRequest with a pointer to this dialog; just then
        // is the link destroyed.
        m_pLink->StopWorker();
        m_pLink.reset();
    }
    // The session still held the plain pointer to the link that has just been deleted.
    m_Session.SetReporting(nullptr, false);
}

#include "moc_RecodeDialog.cpp"
