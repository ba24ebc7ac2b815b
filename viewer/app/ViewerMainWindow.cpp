/*
 * Runs the viewer's main window, joining one project document with a camera, a 3D cursor and a
 * selection. Menu items, buttons and many key presses end in OnCommand, which offers an id to the
 * object editor, then to the panels, and handles the rest itself. Drawing happens in the render
 * worker: the window sends it requests, and its frames and notices come back as calls queued onto
 * the GUI thread. The constructor wires these objects together, OnInitDialog builds the widgets,
 * starts the worker, opens a project and starts the link last, and the destructor stops the link
 * before the worker. Edits raise the document's changeCounter, which decides whether the user is
 * asked to save.
 */
#include "viewer/app/ViewerMainWindow.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/core/BroadCast.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/TraceLog.h"
#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/kit/TextFit.h"
#include "common/kit/TraceWindow.h"
#include "common/kit/WindowPlacement.h"
#include "common/model/Fixture.h"
#include "platform/core/Paths.h"
#include "platform/ui/Dialogs.h"
#include "viewer/app/ObjectEditing.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerDialogs.h"
#include "viewer/app/ViewerImageFile.h"
#include "viewer/app/ViewerPanelHost.h"
#include "viewer/app/ViewerLink.h"
#include "viewer/app/ViewerLinkSync.h"
#include "viewer/app/ViewerStrings.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/ModelLoader.h"

namespace {

// Relative to the base key that Registry() sets. The recent files and the last opened project are
// both kept here.
const char* const kConfigKey = "OrvaneViewer\\Configuration";

CRegistryAccess Registry() {
    CRegistryAccess r;
    r.SetBaseKey("Software\\");
    return r;
}

// Gives the file dialogs a folder that exists: the project's own, or the home folder when that is
// empty or gone. The error_code form of is_directory keeps a bad path from throwing.
std::string StartFolder(const C3dProject* doc) {
    std::string folder = doc ? doc->GetHeader().folder : "";
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) folder = hx::homeDir();
    return folder;
}

}  // namespace

// The picture of the render worker, and the mouse over it.
class ViewerRenderArea : public QWidget {
public:
    // Without focus of its own the picture leaves the keys to the main window, whose event()
    // handles them. With tracking off, move events arrive while a button is held, which is when
    // AreaMove has work to do.
    explicit ViewerRenderArea(ViewerMainWindow* owner) : QWidget(owner), m_owner(owner) {
        setMinimumSize(320, 180);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(false);
    }
    // update() schedules a repaint instead of painting at once, so frames that arrive quickly can
    // share one paint.
    void SetImage(QImage image) {
        m_image = std::move(image);
        update();
    }
    const QImage& Image() const { return m_image; }
    // Empty until OnInitDialog has started the worker, and it stays empty when the worker is not
    // started; resizeEvent checks for that.
    std::function<void()> onResized;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // The picture is stretched to the widget, so a frame rendered at the previous size still
        // fills the area until the worker delivers one at the new size.
        if (!m_image.isNull()) p.drawImage(rect(), m_image);
    }
    void resizeEvent(QResizeEvent*) override {
        if (onResized) onResized();
    }
    // The position is in the widget's own coordinates, the same units as the width and height that
    // ResizeEngine gives the worker, so a pick lands on the pixel under the mouse.
    void mousePressEvent(QMouseEvent* e) override {
        m_owner->AreaPress(e->button(), e->position().toPoint(), e->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* e) override { m_owner->AreaMove(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* e) override { m_owner->AreaRelease(e->button()); }
    void wheelEvent(QWheelEvent* e) override {
        m_owner->AreaWheel(e->angleDelta().y(), e->modifiers());
    }

private:
    ViewerMainWindow* m_owner;
    QImage m_image;
};

// Creates the worker, panels, link handler and editor around this window's document, cursor and
// selection. No widget is built and the worker is not started here; both wait for OnInitDialog, so
// methods that may run earlier check their widgets for null.
ViewerMainWindow::ViewerMainWindow(Options options, QWidget* parent)
    : CCustomDialog(kTemplateId, parent),
      m_options(std::move(options)),
      m_doc(std::make_unique<C3dProject>()) {
    RegisterViewerStrings();
    if (!m_options.clock)
        m_options.clock = [] {
            using namespace std::chrono;
            // The steady clock does not jump when the system time is set, so a camera animation
            // timed with it cannot skip or run backwards. A clock given in the options replaces
            // it.
            return static_cast<int64_t>(
                duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
        };
    m_recent = ReadRecent();
    // Placeholders: OnInitDialog overwrites these slots with the view of the project it opens.
    for (auto& t : m_temp) t = ViewerCamera::Defaults();
    setWindowTitle(QStringLiteral("OrvaneViewer"));
    setFocusPolicy(Qt::StrongFocus);
    // The program runs this window's own loop, and its panels (libraries,
    // stage browser, cursor, rotation, manual control, log) are windows of
    // their own: they must take the mouse and keys meanwhile. Modal to its
    // parent only (it has none), the window blocks no other window.
    setWindowModality(Qt::WindowModal);
    m_worker = std::make_unique<ViewerRenderWorker>(m_doc.get(), m_camera, m_cursor, m_selection,
                                                    m_options.folders);
    // The worker reads the same clock as Now(), so the start times the window gives to camera
    // animations and the worker's own times are on one scale.
    m_worker->clock = m_options.clock;
    m_panels = std::make_unique<ViewerPanelHost>(*this);
    m_linkSync = std::make_unique<ViewerLinkSync>(m_doc.get(), m_cursor, m_selection,
                                                  m_options.folders, m_options.catalogue);
    m_editor = std::make_unique<ViewerObjectEditor>(m_doc.get(), m_cursor, m_selection, this);
    m_editor->onSelectionChanged = [this] { RefreshSelectedText(); };
    // The worker posts; it never waits for this window.
    QPointer<ViewerMainWindow> self(this);
    // The frame crosses to the GUI thread as a queued call on qApp. The shared pointer keeps its
    // pixels alive while it waits in the queue, and the QPointer is tested when the call runs, so
    // a frame that arrives after the window is gone is dropped.
    m_worker->onFrame = [self](std::shared_ptr<const ViewerFrame> f) {
        QMetaObject::invokeMethod(
            qApp,
            [self, f] {
                if (self) self->ShowFrame(f);
            },
            Qt::QueuedConnection);
    };
    // Takes the same route as onFrame because SaveImage opens a file dialog, which has to run on
    // the GUI thread.
    m_worker->onExport = [self](std::shared_ptr<const ViewerFrame> f) {
        QMetaObject::invokeMethod(
            qApp,
            [self, f] {
                if (self) self->SaveImage(f);
            },
            Qt::QueuedConnection);
    };
    // The queued call carries no text. RefreshCursorText reads the cursor's state when it runs, so
    // several calls waiting in the queue show the latest state and the later ones find nothing to
    // repaint.
    m_worker->onCursorChanged = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->RefreshCursorText();
            },
            Qt::QueuedConnection);
    };
    m_worker->onSelectionChanged = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->RefreshSelectedText();
            },
            Qt::QueuedConnection);
    };
    // Whichever thread loads (the worker, the library pictures, the link),
    // the user hears of a model that could not be loaded; the log keeps the
    // model library's own words.
    ModelLoader::Shared().SetFailureNotice(
        [self](const std::string& path, ModelLoader::Failure failure, const std::string& detail) {
            // The log line is written at once on the loading thread; the part that ends in a
            // message box is queued to the GUI thread.
            AddTrace("Model " + path + " not loaded: " + detail + "\r\n", 1, 10);
            QMetaObject::invokeMethod(
                qApp,
                [self, path, failure] {
                    if (self) self->ModelNotLoaded(path, static_cast<int>(failure));
                },
                Qt::QueuedConnection);
        });
}

ViewerMainWindow::~ViewerMainWindow() {
    // The model loader is shared and outlives this window, so its notice is removed before
    // anything the notice leads to is taken down.
    ModelLoader::Shared().SetFailureNotice({});
    // The link calls into the document and the worker: it stops first.
    if (m_link) m_link->Stop();
    m_panels.reset();
    // The engine goes with the worker, on the worker's thread.
    m_worker->Stop();
    m_worker.reset();
    // Both dialogs are children of this window and hold pointers to its cursor or document. Left
    // to the QWidget destructor they would be deleted after those members; here the members still
    // exist. A dialog that was not opened is a null pointer, which delete accepts.
    delete m_cursorDialog.data();
    delete m_rotationDialog.data();
}

// Takes the text before the first comma as the project path, cut to 255 bytes. The comma appended
// to the line means find() succeeds even when the line has none: "a.3dpj,x" and "a.3dpj" both give
// "a.3dpj", and ",x" gives an empty path.
std::string ViewerMainWindow::PathFromCommandLine(const std::string& line) {
    if (line.empty()) return {};
    const std::string items = line + ",";
    std::string first = items.substr(0, items.find(','));
    if (first.size() > 255) first.resize(255);
    return first;
}

// Reads LastFile00 to LastFile03 and skips the empty ones, so the list has no gaps and a position
// in it may differ from the number in the value's name: with 00 empty and 01 set, the file of 01
// is at index 0.
std::vector<std::string> ViewerMainWindow::ReadRecent() {
    std::vector<std::string> list;
    const CRegistryAccess reg = Registry();
    for (int i = 0; i < 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LastFile%02d", i);
        std::string value;
        reg.ReadString(kConfigKey, name, "", &value);
        if (!value.empty()) list.push_back(value);
    }
    return list;
}

// Starts from the registry rather than from m_recent, so entries written by another running viewer
// are kept. A new path goes to the front and the oldest falls off: a, b, c, d plus e becomes e, a,
// b, c. A path already listed keeps its place, so adding c to a, b, c, d changes nothing.
void ViewerMainWindow::AddRecent(const std::string& path) {
    m_recent = ReadRecent();
    if (std::find(m_recent.begin(), m_recent.end(), path) == m_recent.end()) {
        m_recent.insert(m_recent.begin(), path);
        if (m_recent.size() > 4) m_recent.resize(4);
    }
    const CRegistryAccess reg = Registry();
    for (size_t i = 0; i < m_recent.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LastFile%02zu", i);
        reg.WriteString(kConfigKey, name, m_recent[i]);
    }
    RebuildRecentMenu();
}

void ViewerMainWindow::RebuildRecentMenu() {
    if (!m_recentMenu) return;
    m_recentMenu->clear();
    for (size_t i = 0; i < m_recent.size(); ++i) {
        // The id encodes the position: the third entry sends kRecent1 + 2, and OnCommand turns
        // that back into m_recent[2]. The menu therefore has to be rebuilt whenever m_recent
        // changes, or an item would open another file than the one it names.
        const int id = vcmd::kRecent1 + static_cast<int>(i);
        QAction* a = m_recentMenu->addAction(QString::fromStdString(m_recent[i]));
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

void ViewerMainWindow::BuildMenus() {
    m_menuBar = new QMenuBar(this);
    // Qt shows the text after the tab in the menu's shortcut column but does not bind a key to it.
    // No action gets a shortcut here; key presses are matched in HandleKey, so a changed key has
    // to be changed in both places.
    auto add = [this](QMenu* menu, int id, const char* text) {
        QAction* a = menu->addAction(VTr(text));
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };
    QMenu* file = m_menuBar->addMenu(VTr("&File"));
    add(file, vcmd::kNew, "&New Project\tCtrl+N");
    add(file, vcmd::kOpen, "&Open Project...\tCtrl+O");
    add(file, vcmd::kSave, "&Save\tCtrl+S");
    add(file, vcmd::kSaveAs, "Save As..");
    // Kept in a member because its items change while the program runs; the RebuildRecentMenu call
    // at the end of this method fills it for the first time.
    m_recentMenu = file->addMenu(VTr("Open Recent Project..."));
    file->addSeparator();
    add(file, vcmd::kExportImage, "Export Image View\t ALT+E");
    file->addSeparator();
    add(file, vcmd::kOpenStages, "Open Prebuild Stages...");
    add(file, vcmd::kNdiInputs, "NDI Video Inputs ");
    file->addSeparator();
    add(file, vcmd::kExit, "E&xit");
    QMenu* edit = m_menuBar->addMenu(VTr("&Edit"));
    add(edit, vcmd::kUndo, "Undo\tCtrl+Z");
    add(edit, vcmd::kRedo, "Redo\tCtrl+Y");
    edit->addSeparator();
    add(edit, vedit::kCopy, "Copy\tCtrl+C");
    add(edit, vedit::kPaste, "Paste\tCtrl+V");
    add(edit, vedit::kDelete, "Delete\tDel");
    edit->addSeparator();
    add(edit, vedit::kSetChannel, "Set Dmx Channel\tAlt+C");
    add(edit, vedit::kSetUniverse, "Set DMX Universe\tAlt+U");
    QMenu* camera = m_menuBar->addMenu(VTr("Camera"));
    add(camera, kCmdTopView, "Top View");
    add(camera, kCmdFrontView, "Front View");
    add(camera, kCmdLeftView, "Left View");
    add(camera, kCmdRightView, "Right View");
    add(camera, kCmdResetCamera, "Reset Camera");
    camera->addSeparator();
    add(camera, vcmd::kSaveCamera1, "Save View To Camera 1\tCtrl+1");
    add(camera, vcmd::kSaveCamera1 + 1, "Save View To Camera 2\tCtrl+2");
    add(camera, vcmd::kSaveCamera1 + 2, "Save View To Camera 3\tCtrl+3");
    camera->addSeparator();
    add(camera, vcmd::kMoveCamera1, "Move to Camera 1 Position\t1");
    add(camera, vcmd::kMoveCamera1 + 1, "Move to Camera 2 Position\t2");
    add(camera, vcmd::kMoveCamera1 + 2, "Move to Camera 3 Position\t3");
    QMenu* go = camera->addMenu(VTr("Custom Cam Go To"));
    add(go, vcmd::kGoCamera1, "Go to Camera 1 Position\tShift+1");
    add(go, vcmd::kGoCamera1 + 1, "Go to Camera 2 Position\tShift+2");
    add(go, vcmd::kGoCamera1 + 2, "Go to Camera 3 Position\tShift+3");
    QMenu* object = m_menuBar->addMenu(VTr("3D Object"));
    add(object, vcmd::kRotate, "Rotate Selected Objects\tR");
    add(object, vcmd::kCursorSettings, "3D Cursor Settings\t C");
    add(object, vcmd::kListObjects, "List All 3D Objects");
    add(object, vcmd::kAddObject, "Add 3D Object...\t A");
    add(object, vcmd::kObjectSettings, "Object Settings\tAlt+S");
    QMenu* help = m_menuBar->addMenu(VTr("&Help"));
    add(help, vcmd::kAbout, "&About ...");
    RebuildRecentMenu();
}

// Builds the buttons from the table. Some ids differ from those of the matching menu items, and
// OnCommand, the editor or the panels bring each pair together. Adding a button takes a table row
// and a handler for its id.
void ViewerMainWindow::BuildToolBand(QWidget* band) {
    struct Tool {
        int id;
        const char* caption;
        const char* tip;
    };
    static const Tool kTools[] = {
        {vcmd::kOpenButton, "Open", "Load Stage Project from Disk"},
        {vcmd::kSaveButton, "Save", "Save current Stage Project"},
        {1091, "Undo", "Undo last Operation"},
        {1092, "Redo", "Redo last Undo"},
        {vedit::kCopyButton, "Copy", "Copy selected objects"},
        {vedit::kPasteButton, "Paste", "Paste objects at the 3D cursor"},
        {vedit::kDeleteButton, "Delete", "Delete selected objects"},
        {vcmd::kRotateButton, "Rotate", "Rotate Selected objects"},
        {vcmd::kAddObjectButton, "Add", "Add 3D Object"},
        {vcmd::kObjectSettingsButton, "Settings", "Open selected object's settings"},
        {vcmd::kLogButton, "Log", "Show log message window"},
        {1097, "Cam 1", "Select or Save (+CTRL) Camera 1 "},
        {1099, "Cam 2", "Select or Save (+CTRL) Camera 2 "},
        {1100, "Cam 3", "Select or Save (+CTRL) Camera 3"},
        {0, nullptr, nullptr},
        {vcmd::kEditMode, "Edit", "Select Edit Object mode (S Button)"},
        {vcmd::kCameraMode, "Move", "Select Move Camera Mode (M Button)"},
    };
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(4, 2, 4, 2);
    for (const Tool& t : kTools) {
        // A row without a caption is not a button but the gap that pushes the rows after it, the
        // two mode buttons, to the right edge.
        if (!t.caption) {
            row->addStretch();
            continue;
        }
        auto* b = new GradientButton(VTr(t.caption), band);
        // SetMode and RefreshRoomControls search m_buttons for this id to show a button as
        // pressed.
        b->m_nControlId = t.id;
        b->setToolTip(VTr(t.tip));
        // A click must not move the key focus to the button, or the keys that the window handles
        // would go there first.
        b->setFocusPolicy(Qt::NoFocus);
        // The band holds many buttons: on a narrow screen they give up their
        // spare width down to their caption's, so the window still fits.
        b->setSizePolicy(QSizePolicy::Preferred, b->sizePolicy().verticalPolicy());
        const int id = t.id;
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        row->addWidget(b);
        m_buttons.push_back(b);
    }
}

// Fills the row under the picture with the selection and cursor texts, the room buttons and the
// two sliders. These buttons join the tool band's in m_buttons, so one loop can update the pressed
// state of both.
void ViewerMainWindow::BuildStatusRow(QWidget* rowWidget) {
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(4, 1, 4, 1);
    auto text = [rowWidget] {
        auto* t = new CStaticTimecode(rowWidget);
        t->m_TextColor = 0xF5F5F5;
        t->m_nFontHeight = 13;
        t->m_nFontWeight = 100;
        t->m_nFormat = 4;  // left, centred vertically
        t->setMinimumSize(220, 20);
        return t;
    };
    m_selectedText = text();
    m_cursorText = text();
    row->addWidget(m_selectedText, 1);
    row->addWidget(m_cursorText, 1);
    auto button = [this, rowWidget](int id, const char* caption, const char* tip) {
        auto* b = new GradientButton(VTr(caption), rowWidget);
        b->m_nControlId = id;
        b->setToolTip(VTr(tip));
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        m_buttons.push_back(b);
        return b;
    };
    auto slider = [rowWidget](const char* tip) {
        auto* s = new QSlider(Qt::Horizontal, rowWidget);
        // The value of 0 to 100 goes into the project header unchanged, and RefreshRoomControls
        // sets it back from there without scaling.
        s->setRange(0, 100);
        s->setPageStep(1);
        s->setMinimumWidth(100);
        s->setFocusPolicy(Qt::NoFocus);
        s->setToolTip(VTr(tip));
        return s;
    };
    row->addWidget(button(vcmd::kCursorButton, "Cursor", "3D Cursor Settings (C button)"));
    row->addWidget(button(vcmd::kRoomLight, "Light", "Set On/Off Ambient light (Service light)"));
    m_lightSlider = slider("Room light level");
    row->addWidget(m_lightSlider);
    row->addWidget(button(vcmd::kHaze, "Haze", "Set On/Off Fog Effect"));
    m_hazeSlider = slider("Haze density");
    row->addWidget(m_hazeSlider);
    row->addWidget(button(vcmd::kCones, "Cones", "Set On/Off Spot Fog"));
    // Both slider handlers work in the same order: header first, then the change count that makes
    // AskToSave ask, then the rebuild, which reads the header just written.
    auto lightMoved = [this] {
        m_doc->EditHeader([&](C3dProjectHeader& h) { h.roomLightLevel = m_lightSlider->value(); });
        ++m_doc->changeCounter;
        RebuildLight();
    };
    auto hazeMoved = [this] {
        m_doc->EditHeader([&](C3dProjectHeader& h) { h.hazeDensity = m_hazeSlider->value(); });
        ++m_doc->changeCounter;
        RebuildFog();
    };
    // These two signals come from the user's handling of the slider. The setValue calls in
    // RefreshRoomControls do not emit them for a slider that is not being held, so opening a
    // project does not count as an edit.
    connect(m_lightSlider, &QSlider::sliderMoved, this, lightMoved);
    connect(m_lightSlider, &QSlider::sliderReleased, this, lightMoved);
    connect(m_hazeSlider, &QSlider::sliderMoved, this, hazeMoved);
    connect(m_hazeSlider, &QSlider::sliderReleased, this, hazeMoved);
}

// The order matters. The widgets come first because the worker needs the area's size, and the
// project is opened before the link starts, so a request from the main program finds a loaded
// document and a place for its DMX data.
void ViewerMainWindow::OnInitDialog() {
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(1);
    BuildMenus();
    top->setMenuBar(m_menuBar);
    auto* band = new QWidget(this);
    BuildToolBand(band);
    top->addWidget(band);
    m_area = new ViewerRenderArea(this);
    top->addWidget(m_area, 1);
    auto* status = new QWidget(this);
    BuildStatusRow(status);
    top->addWidget(status);
    hx::kit::LocalizeAndFit(this);

    // expandedTo takes the larger value in each direction: a layout that needs 1100 by 600 gives a
    // window of 1100 by 680.
    const QSize first = QSize(1024, 680).expandedTo(minimumSizeHint());
    resize(first);
    // The window never shrinks below its first size.
    setMinimumSize(first);

    // The log window exists from the start, so the log takes every line.
    m_log = new TraceWindow(this);
    m_log->CreateHidden(this);

    if (m_options.startWorker) {
        const QSize a = m_area->size();
        // The layout may not have given the area its size yet. The floor of 320 by 180 is the
        // area's own minimum size, so the engine does not start smaller than the picture can be.
        m_worker->Start(std::max(a.width(), 320), std::max(a.height(), 180));
        // Connected after Start, so later size changes reach a worker that has been told its first
        // size.
        m_area->onResized = [this] { ResizeEngine(); };
    }
    std::string path = m_options.projectPath;
    if (path.empty()) {
        // A new stage is the user's: it is saved where the user's data lives.
        const std::string mine = hx::userFolder(hx::UserFolder::Data);
        // The path from the options wins; without one the project opened last is taken, and
        // without that a new project in the user's data folder.
        Registry().ReadString(kConfigKey, "LastOpenProject", hx::joinPath(mine, kNewProjectName),
                              &path);
        // The folder is made just for the fallback path, so that the first save of the new project
        // has somewhere to go.
        if (path == hx::joinPath(mine, kNewProjectName)) hx::makeUserFolder(mine);
    }
    // The result is not needed: when the file cannot be loaded the window goes on with that path
    // and offers the prebuilt stages.
    OpenProjectFile(path);
    // The temporary cameras 4 to 6 begin at the opened project's view, so calling one up before
    // storing it leads back to where the user started.
    for (auto& t : m_temp) t = m_camera.Current();
    m_initialised = true;
    if (m_options.startLink) StartLink();
}

// Adds through the editor, which is lent the link's handler for the work. Override cursors form a
// stack in Qt, so every set needs its restore, or the wait cursor would stay for the whole
// program.
int ViewerMainWindow::AddLibraryObject(CComponent& clip) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int added = m_editor->AddFromLibrary(clip, *m_linkSync);
    QApplication::restoreOverrideCursor();
    return added;
}

void ViewerMainWindow::StartLink() {
    // Runs on the link's thread and passes the bytes straight to the worker, without waiting for
    // the GUI thread. It uses this unguarded, which holds because the destructor stops the link
    // before the worker goes.
    m_linkSync->storeDmx = [this](int offset, const uint8_t* bytes, int count) {
        m_worker->StoreDmxBytes(offset, bytes, count);
    };
    QPointer<ViewerMainWindow> self(this);
    // Called on the link's thread, where widgets may not be touched, hence the queued call.
    m_linkSync->raiseWindow = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self) return;
                // Clears just the minimized bit, so a window that was maximized comes back
                // maximized.
                self->setWindowState(self->windowState() & ~Qt::WindowMinimized);
                self->show();
                self->raise();
                // Its panels (the stage picker, the libraries) stay above it.
                hx::kit::RaiseOwnedWindows(self);
                self->activateWindow();
            },
            Qt::QueuedConnection);
    };
    m_link = std::make_unique<ExtCliSync>();
    ViewerLinkSync* sync = m_linkSync.get();
    // Set before Start, so the first request already has its handler. The value OnRequest returns
    // is dropped here; nothing goes back to the link. The raw pointer needs m_linkSync to live
    // until the link has stopped.
    m_link->SetRequestCallback([sync](void* data, int code) { sync->OnRequest(data, code); });
    m_link->SetPorts(m_options.linkReceivePort, m_options.linkSendPort);
    m_link->SetReceiveSocket(m_options.linkSocket);
    if (m_link->Start(1, 0) != 0)
        AddTrace("ERROR: the link to the main program did not start\r\n", 1, 10);
    // Checked apart from the result of Start, because this case is one the operator has to be told
    // about and not just a line for the log.
    if (!m_link->IsListening()) {
        // The viewer works on without the main program; the operator is
        // told once, when the window shows.
        const QString text =
            VTr("The 3D viewer cannot hear the main program: its link's port %1 is in use by "
                "another program. The viewer works without the main program's DMX.")
                .arg(CBroadCast::WirePort(m_link->ReceivePort()));
        QPointer<ViewerMainWindow> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, text] {
                if (self)
                    hx::messageBox(self, text.toStdString(), "OrvaneViewer",
                                   hx::mb::OK | hx::mb::ICONWARNING);
            },
            Qt::QueuedConnection);
    }
}

void ViewerMainWindow::ResizeEngine() {
    if (!m_worker || !m_area) return;
    // Asked even while the engine is still starting: the worker keeps the
    // size for it.
    m_worker->RequestResize(m_area->width(), m_area->height());
    // A stopped or starting engine is not asked for a picture; the size request above is still
    // kept for it.
    if (m_worker->IsRunning()) m_worker->RequestRender();
}

// Runs on the GUI thread, one call per failed model. The failure travels as an int and is cast
// back here; a value without a case of its own keeps the general wording that the file cannot be
// read.
void ViewerMainWindow::ModelNotLoaded(const std::string& path, int failure) {
    const char* why = "the file is not a model the viewer can read";
    switch (static_cast<ModelLoader::Failure>(failure)) {
    case ModelLoader::Failure::kTooLarge: why = "it is larger than a stage model may be"; break;
    case ModelLoader::Failure::kTooSlow: why = "loading it took too long"; break;
    case ModelLoader::Failure::kLoaderEnded:
        why = "loading it failed: it needed too much memory or stopped the model loader";
        break;
    case ModelLoader::Failure::kNoLoader: why = "the model loader cannot be started"; break;
    default: break;
    }
    // The failures of one scene update come one after the other: the message
    // waits for a pause in them, so that it names them all.
    if (!m_modelNotice) {
        m_modelNotice = new QTimer(this);
        m_modelNotice->setSingleShot(true);
        connect(m_modelNotice, &QTimer::timeout, this, [this] { ShowModelsNotLoaded(); });
    }
    // Starting a running timer restarts it, so the message appears one full pause after the last
    // failure, not after the first. The line is added after the start without risk: the timer
    // fires from the event loop, which does not run in between.
    m_modelNotice->start(kModelNoticePauseMs);
    m_modelsNotLoaded.push_back(QString::fromStdString(path) + ": " + VTr(why));
}

void ViewerMainWindow::ShowModelsNotLoaded() {
    if (m_modelsNotLoaded.empty()) return;
    QString text =
        VTr("These models could not be loaded; the objects that use them are not drawn:");
    for (const QString& line : m_modelsNotLoaded) text += "\n" + line;
    // Emptied before the box opens. The box runs an event loop, in which further failures can
    // arrive; they then collect for the next message instead of being lost or shown twice.
    m_modelsNotLoaded.clear();
    hx::messageBox(this, text.toStdString(), "OrvaneViewer", hx::mb::OK | hx::mb::ICONWARNING);
}

int64_t ViewerMainWindow::Now() const {
    return m_options.clock();
}

// The picture last shown, or a null image before the first frame and before the area exists.
QImage ViewerMainWindow::Picture() const {
    return m_area ? m_area->Image() : QImage();
}

// Null until the dialog has been opened once, as is the result of RotationDialog().
Cursor3dSettingDialog* ViewerMainWindow::CursorDialog() const {
    return m_cursorDialog.data();
}

Obj3dRotationDialog* ViewerMainWindow::RotationDialog() const {
    return m_rotationDialog.data();
}

QWidget* ViewerMainWindow::RenderArea() const {
    return m_area;
}

QString ViewerMainWindow::SelectedText() const {
    return m_selectedText ? m_selectedText->m_strText : QString();
}

QString ViewerMainWindow::CursorText() const {
    return m_cursorText ? m_cursorText->m_strText : QString();
}

// Checks the frame before wrapping it, since QImage trusts the size it is given and would read
// past a buffer that is too short.
void ViewerMainWindow::ShowFrame(std::shared_ptr<const ViewerFrame> f) {
    if (!f || !m_area || f->width <= 0 || f->height <= 0) return;
    // Four bytes per pixel: 320 by 180 needs 230400. Widening the first factor to size_t makes the
    // whole product size_t, so a large frame cannot overflow an int.
    if (f->bgra.size() < static_cast<size_t>(f->width) * f->height * 4) return;
    QImage image(f->bgra.data(), f->width, f->height, f->width * 4, QImage::Format_RGB32);
    // The QImage above merely points into the frame's bytes. mirrored() flips the rows top to
    // bottom and returns an image with its own pixels, so the picture stays valid after the frame
    // is released.
    m_area->SetImage(image.mirrored());
}

// Compares before repainting, because the calls may come in quick succession with an unchanged
// text. RefreshCursorText works the same way.
void ViewerMainWindow::RefreshSelectedText() {
    const QString text = QString::fromStdString(m_selection.StatusText());
    if (m_selectedText && m_selectedText->m_strText != text) {
        m_selectedText->m_strText = text;
        m_selectedText->Refresh();
    }
}

void ViewerMainWindow::RefreshCursorText() {
    const QString text = QString::fromStdString(m_cursor.StatusText());
    if (m_cursorText && m_cursorText->m_strText != text) {
        m_cursorText->m_strText = text;
        m_cursorText->Refresh();
    }
}

void ViewerMainWindow::UpdateTitle() {
    setWindowTitle(QStringLiteral("OrvaneViewer: ") + QString::fromStdString(m_path));
}

// Derives the light from the document's current header and hands it to the worker. Any code that
// changes the header's room light has to call this, or the picture keeps the old light; RebuildFog
// is its counterpart for the haze.
void ViewerMainWindow::RebuildLight() {
    m_worker->SetLight(ViewerRoom::Light(m_doc.get()));
}

void ViewerMainWindow::RebuildFog() {
    m_worker->SetFog(ViewerRoom::Fog(m_doc.get()));
}

// Brings the controls and the worker in line with the header, from one copy of it. It is called
// after a project is opened and after the room switches are toggled.
void ViewerMainWindow::RefreshRoomControls() {
    const C3dProjectHeader h = m_doc->GetHeader();
    // Both sliders are created together in BuildStatusRow, so one check covers both.
    if (m_lightSlider) {
        m_lightSlider->setValue(h.roomLightLevel);
        // The light slider is disabled while the room light is off; the haze slider stays usable
        // whether haze is on or off.
        m_lightSlider->setEnabled(h.roomLightOn != 0);
        m_hazeSlider->setValue(h.hazeDensity);
    }
    for (GradientButton* b : m_buttons) {
        switch (b->m_nControlId) {
        case vcmd::kRoomLight: b->SetPressed(h.roomLightOn != 0); break;
        case vcmd::kHaze: b->SetPressed(h.hazeOn != 0); break;
        case vcmd::kCones: b->SetPressed(h.conesOn != 0); break;
        default: break;
        }
    }
    RebuildLight();
    RebuildFog();
}

// Mode 0 edits objects and mode 1 moves the camera. A drag in progress ends here, since m_drag
// belongs to the mode it was started in: 0 is no drag, 1 pans and 2 rotates the camera.
void ViewerMainWindow::SetMode(int mode) {
    m_mode = mode;
    m_drag = 0;
    if (m_area) m_area->setCursor(Qt::ArrowCursor);
    for (GradientButton* b : m_buttons) {
        if (b->m_nControlId == vcmd::kEditMode) b->SetPressed(mode == 0);
        if (b->m_nControlId == vcmd::kCameraMode) b->SetPressed(mode == 1);
    }
}

void ViewerMainWindow::ResetCursor() {
    m_cursor.Reset();
}

// Opens a project and returns whether it was read. The path is taken over before loading and kept
// on failure, so a later save writes to it. AfterOpen runs in both cases, because the scene and
// controls must follow the document either way.
bool ViewerMainWindow::OpenProjectFile(const std::string& path) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_path = path;
    const bool ok = m_doc->Load(path.c_str()) == 0;
    QApplication::restoreOverrideCursor();
    // A running animation is stopped first, or its next step would move the camera away from the
    // view set below.
    m_camera.StopAnimation();
    if (ok) {
        m_camera.Jump(m_doc->GetHeader().currentCamera);
    } else {
        m_camera.FixedView(kCmdResetCamera);
        // A project not written yet (the main program names one before its
        // first save, or an empty file left by an older open) is a new
        // stage at that path, not a damaged file.
        std::error_code ec;
        // On an error file_size returns the largest value and not 0, so an existing file whose
        // size cannot be read is not mistaken for an empty one.
        const bool unwritten =
            !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
        if (unwritten)
            AddTrace(VTr("The stage project %1 is new: choose a stage or add objects.")
                             .arg(QString::fromStdString(path))
                             .toStdString() +
                         "\r\n",
                     1, 30);
        else
            AddTrace(VTr("The stage project %1 could not be read; the camera was reset.")
                             .arg(QString::fromStdString(path))
                             .toStdString() +
                         "\r\n",
                     1, 10);
        // The prebuilt stages are offered, once the window shows.
        QPointer<ViewerMainWindow> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->OnCommand(vcmd::kOpenStages);
            },
            Qt::QueuedConnection);
    }
    AfterOpen();
    return ok;
}

bool ViewerMainWindow::LoadPrebuiltStage(const std::string& stageFile) {
    // Read apart first: a stage that cannot be read leaves the open project
    // as it is.
    {
        // Lives in a block of its own, so the trial copy is freed before the stage is loaded a
        // second time into the open project.
        C3dProject probe;
        if (probe.Load(stageFile.c_str()) != 0) {
            AddTrace(VTr("The stage %1 could not be read.")
                             .arg(QString::fromStdString(stageFile))
                             .toStdString() +
                         "\r\n",
                     1, 10);
            return false;
        }
    }
    // A copy, taken before Load replaces the header with the stage's own; its folder is put back
    // below.
    const C3dProjectHeader before = m_doc->GetHeader();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = m_doc->Load(stageFile.c_str()) == 0;
    QApplication::restoreOverrideCursor();
    if (!ok) return false;
    // The stage goes into the open project: its path, name and folder stay.
    const std::string name = hx::fileNamePart(m_path);
    m_doc->EditHeader([&](C3dProjectHeader& h) {
        // The name comes from the open project's path and is cut to the size of the header field
        // if it is too long.
        std::snprintf(h.projectName, sizeof h.projectName, "%s", name.c_str());
        std::memcpy(h.folder, before.folder, sizeof h.folder);
    });
    m_camera.StopAnimation();
    m_camera.Jump(m_doc->GetHeader().currentCamera);
    Registry().WriteString(kConfigKey, "LastOpenProject", m_path);
    AddRecent(m_path);
    AfterOpen();
    // The stage is in the document but not yet in the project's file, so it counts as an unsaved
    // change and AskToSave will ask.
    ++m_doc->changeCounter;
    return true;
}

// Common end of opening a project or a stage. It drops what referred to the earlier content: mode,
// title, 3D cursor and selection. Ids left in the selection could otherwise match objects of the
// new project.
void ViewerMainWindow::AfterOpen() {
    SetMode(0);
    UpdateTitle();
    ResetCursor();
    m_selection.Clear();
    // The mode is set before the update count moves, so code that reacts to the count finds the
    // mode in place. The clear command keeps the same order.
    m_doc->updateMode = 1;
    ++m_doc->sceneUpdates;
    RefreshRoomControls();
    RefreshSelectedText();
}

// True means that the caller may go on and replace the project. With no changes it does not ask.
// Yes goes on if the save succeeds, so a failed save or a cancelled Save As stops the caller just
// like Cancel; No goes on without saving.
bool ViewerMainWindow::AskToSave() {
    if (!m_doc || m_doc->changeCounter.load() == 0) return true;
    const int answer =
        hx::messageBox(this, VTr("Would you like to save project first?").toStdString(),
                       "OrvaneViewer", hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION);
    if (answer == hx::IDCANCEL) return false;
    if (answer == hx::IDYES) return SaveProject();
    return true;
}

void ViewerMainWindow::ReportSaveFailure() {
    hx::messageBox(this,
                   VTr("The project could not be saved to %1.")
                       .arg(QString::fromStdString(m_path))
                       .toStdString(),
                   "OrvaneViewer", hx::mb::OK | hx::mb::ICONERROR);
}

bool ViewerMainWindow::SaveProject() {
    // A stage of the program folder (a prebuilt one opened as it is) is only
    // read: it is saved as the user's own.
    if (m_path == kNewProjectName || IsInProgramFolder(m_path)) return SaveProjectAs();
    // OpenProjectFile jumps to currentCamera after loading, so the view must be in the header
    // before Save writes it.
    const K3D_CameraData camera = m_camera.Current();
    m_doc->EditHeader([&](C3dProjectHeader& h) { h.currentCamera = camera; });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int r = m_doc->Save(m_path.c_str());
    QApplication::restoreOverrideCursor();
    if (r != 0) ReportSaveFailure();
    return r == 0;
}

// Returns true only when the file was written. Cancelling leaves m_path as it was. A chosen path
// becomes m_path before the save is tried, so it is the one that ReportSaveFailure names, while
// the registry and the recent list wait for success.
bool ViewerMainWindow::SaveProjectAs() {
    hx::FileDialogRequest q;
    q.mode = hx::FileDialogRequest::Mode::Save;
    q.owner = this;
    q.title = VTr("Save Project As ").toStdString();
    q.folder = StartFolder(m_doc.get());
    q.filters = {"*.3dpj"};
    q.defaultExtension = "3dpj";
    const auto chosen = hx::chooseSaveFile(q);
    bool saved = false;
    if (chosen && !chosen->empty()) {
        m_path = *chosen;
        // The view in use is stored with the project, as Save does.
        const K3D_CameraData camera = m_camera.Current();
        m_doc->EditHeader([&](C3dProjectHeader& h) { h.currentCamera = camera; });
        saved = m_doc->Save(m_path.c_str()) == 0;
        if (!saved) {
            ReportSaveFailure();
        } else {
            Registry().WriteString(kConfigKey, "LastOpenProject", m_path);
            AddRecent(m_path);
        }
    }
    UpdateTitle();
    return saved;
}

// Reached through the worker's onExport after RequestExport. It suggests a name made from the
// local time, so that 2:07:09 in the afternoon ends in "_140709"; cancelling the dialog drops the
// frame.
void ViewerMainWindow::SaveImage(std::shared_ptr<const ViewerFrame> frame) {
    if (!frame || frame->bgra.empty() || frame->width <= 0 || frame->height <= 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    char name[64];
    // localtime_r returns null when it cannot convert the time, and tm would then hold no usable
    // values; the fixed name stands in for it.
    if (localtime_r(&now, &tm))
        std::snprintf(name, sizeof name, "IMG_%04d%02d%02d_%02d%02d%02d%s", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ".Bmp");
    else
        std::snprintf(name, sizeof name, "IMG_00000000_-1-1-1.Bmp");
    hx::FileDialogRequest q;
    q.mode = hx::FileDialogRequest::Mode::Save;
    q.owner = this;
    q.title = VTr("Export to Image File").toStdString();
    q.folder = hx::homeDir();
    q.fileName = name;
    q.filters = {"*.Jpg;*.Bmp;*.Tga;"};
    const auto chosen = hx::chooseSaveFile(q);
    if (!chosen || chosen->empty()) return;
    std::string path = ImageExportPath(*chosen);
    if (WriteViewerImage(path, *frame) != 0)
        hx::messageBox(this,
                       VTr("The image could not be written to %1.")
                           .arg(QString::fromStdString(path))
                           .toStdString(),
                       "OrvaneViewer", hx::mb::OK | hx::mb::ICONERROR);
}

// Writes the whole stage to the log, one line per object, and then brings up the log window.
void ViewerMainWindow::ListObjects() {
    AddTrace("------PROJECT LIST BEGIN:-----\r\n", 1, 10);
    AddTrace(m_path + "\r\n", 1, 10);
    {
        // Held for the whole listing, so objects cannot be added or removed while the loop walks
        // over them.
        CLockGuard g(m_doc->objects.lock, 0);
        int n = 0;
        for (const auto& o : m_doc->objects.items) {
            char line[512];
            // The count starts at 1, and the channel is stored from 0 but printed from 1: a stored
            // 0 shows as 001. snprintf cuts a long object name to fit the buffer.
            std::snprintf(line, sizeof line,
                          "DEV[%02d:%04d]:%s X:%2.1f Y:%2.1f Z:%2.1f BCh:%03d TFix:%02d ", ++n,
                          o->Id(), o->Name().c_str(), static_cast<double>(o->place.posX),
                          static_cast<double>(o->place.posY), static_cast<double>(o->place.posZ),
                          o->device.baseChannel + 1, static_cast<int>(o->fixtures.size()));
            std::string text = line;
            for (CFixture* f : o->fixtures) {
                if (!f) continue;
                std::snprintf(line, sizeof line, "[%02d|%.40s ", f->kind, f->name);
                text += line;
                // Taken while the object lock is held. Code that needs both locks has to take them
                // in this order, or two threads could block each other.
                CLockGuard k(f->keyGroups.m_LockB, 0);
                for (const CKeyGroup* kg : f->keyGroups.RawArray()) {
                    if (!kg) continue;
                    std::snprintf(line, sizeof line, "%s:%02d ", std::string(kg->Name()).c_str(),
                                  kg->channelOffset);
                    text += line;
                }
                text += "s] ";
            }
            // strnlen stops at 52 bytes, so a file name that fills its field without a terminator
            // is not read past that point.
            text +=
                "File:" + std::string(o->place.modelFile, strnlen(o->place.modelFile, 52)) + "\r\n";
            AddTrace(text, 1, 10);
        }
    }
    AddTrace("------PROJECT LIST END:-----\r\n", 1, 10);
    OnCommand(vcmd::kLogButton);
}

// Opens the rotation dialog for the selected objects, starting from the angles of the first one.
// With nothing selected it opens with zero angles and no ids.
void ViewerMainWindow::OpenRotation() {
    const std::vector<int32_t> ids = m_selection.Ids();
    float a = 0, b = 0, c = 0;
    if (!ids.empty()) {
        // The lock ends with this block, so it is not held while the undo step is recorded and the
        // dialog is shown.
        CLockGuard g(m_doc->objects.lock, 0);
        for (const auto& o : m_doc->objects.items)
            if (o->Id() == ids.front()) a = o->place.rotY, b = o->place.rotX, c = o->place.rotZ;
    }
    // Recorded before the dialog can change anything, so that undo returns to the angles from
    // before. An empty selection leaves no undo step.
    if (!ids.empty()) m_doc->RecordCommand("Object Rotation");
    if (!m_rotationDialog) {
        m_rotationDialog = new Obj3dRotationDialog(this);
        m_rotationDialog->CreateHidden(this);
    }
    // The dialog is created once and reused, so each opening has to give it the current ids and
    // angles. They are passed in the order Y, X, Z.
    m_rotationDialog->SetTarget(m_doc.get(), ids, a, b, c);
    m_rotationDialog->ShowInParent(nullptr);
}

void ViewerMainWindow::OpenCursorSettings() {
    if (!m_cursorDialog) {
        m_cursorDialog = new Cursor3dSettingDialog(this);
        m_cursorDialog->SetCursor(&m_cursor);
        m_cursorDialog->CreateHidden(this);
    }
    m_cursorDialog->ShowInParent(nullptr);
    // A reused dialog still shows the values of its last use, so they are read from the cursor
    // again.
    m_cursorDialog->ShowValues();
}

// Here and in the two methods below n is 1 to 3, for cameras[0] to cameras[2]. It is not checked
// in them; CameraKey and the id ranges in OnCommand keep it within bounds.
void ViewerMainWindow::AnimateToProjectCamera(int n) {
    m_camera.AnimateTo(m_doc->GetHeader().cameras[n - 1], Now());
}

void ViewerMainWindow::JumpToProjectCamera(int n) {
    m_camera.Jump(m_doc->GetHeader().cameras[n - 1]);
}

// Changes the header in memory and counts as an edit; the camera reaches the file with the next
// save.
void ViewerMainWindow::StoreProjectCamera(int n) {
    const K3D_CameraData c = m_camera.Current();
    m_doc->EditHeader([&](C3dProjectHeader& h) { h.cameras[n - 1] = c; });
    ++m_doc->changeCounter;
}

// Ctrl stores the current view, Shift jumps and a plain key glides; with both held Ctrl wins.
// Cameras 1 to 3 belong to the project. Cameras 4 to 6 are this window's own and do not count as a
// change: Ctrl+5 stores into m_temp[1] and 5 glides back to it. Other numbers are ignored.
void ViewerMainWindow::CameraKey(int n, Qt::KeyboardModifiers mods) {
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    if (n >= 1 && n <= 3) {
        if (ctrl)
            StoreProjectCamera(n);
        else if (shift)
            JumpToProjectCamera(n);
        else
            AnimateToProjectCamera(n);
        return;
    }
    if (n < 4 || n > 6) return;
    K3D_CameraData& temp = m_temp[n - 4];
    if (ctrl)
        temp = m_camera.Current();
    else if (shift)
        m_camera.Jump(temp);
    else
        m_camera.AnimateTo(temp, Now());
}

// The one entry for menu items, buttons and command keys. The editor and the panels are asked
// first and return true for an id they have handled, so a case added below for such an id would
// not be reached.
void ViewerMainWindow::OnCommand(int id) {
    if (m_editor && m_editor->OnCommand(id)) return;
    if (m_panels && m_panels->OnCommand(id)) return;
    if (id >= vcmd::kRecent1 && id < vcmd::kRecent1 + 4) {
        const size_t i = static_cast<size_t>(id - vcmd::kRecent1);
        // The index is checked before the question about saving, so an id without an entry does
        // nothing.
        if (i >= m_recent.size() || !AskToSave()) return;
        // A copy, because AddRecent replaces m_recent and a reference into the list would no
        // longer be valid.
        const std::string path = m_recent[i];
        if (OpenProjectFile(path)) {
            Registry().WriteString(kConfigKey, "LastOpenProject", path);
            AddRecent(path);
        }
        return;
    }
    if (id >= vcmd::kSaveCamera1 && id < vcmd::kSaveCamera1 + 3)
        return StoreProjectCamera(id - vcmd::kSaveCamera1 + 1);
    if (id >= vcmd::kMoveCamera1 && id < vcmd::kMoveCamera1 + 3)
        return AnimateToProjectCamera(id - vcmd::kMoveCamera1 + 1);
    if (id >= vcmd::kGoCamera1 && id < vcmd::kGoCamera1 + 3)
        return JumpToProjectCamera(id - vcmd::kGoCamera1 + 1);
    switch (id) {
    case vcmd::kNew:
        if (!AskToSave()) return;
        m_doc->Clear();
        m_doc->NewProject();
        // If this is the bare kNewProjectName, SaveProject turns the first save into Save As.
        m_path = m_doc->GetHeader().projectName;
        m_camera.FixedView(kCmdResetCamera);
        AfterOpen();
        // Set last, after the steps that build the new project, so that an untouched new project
        // is not offered for saving.
        m_doc->changeCounter = 0;
        return;
    // Empties the document as New does, but keeps m_path and the camera view and does not set up a
    // new project.
    case vcmd::kClearStage:
        if (!AskToSave()) return;
        m_doc->Clear();
        ResetCursor();
        m_doc->updateMode = 1;
        ++m_doc->sceneUpdates;
        UpdateTitle();
        return;
    case vcmd::kOpen:
    case vcmd::kOpenButton: {
        if (!AskToSave()) return;
        hx::FileDialogRequest q;
        q.mode = hx::FileDialogRequest::Mode::Open;
        q.owner = this;
        q.title = VTr("Open Project").toStdString();
        q.folder = StartFolder(m_doc.get());
        q.filters = {"*.3dpj;*.t3pj"};
        const auto chosen = hx::chooseOpenFile(q);
        if (chosen && !chosen->empty()) {
            // A file that could not be read is not remembered as the last project and does not
            // enter the recent list.
            if (OpenProjectFile(*chosen)) {
                Registry().WriteString(kConfigKey, "LastOpenProject", *chosen);
                AddRecent(*chosen);
            }
        }
        UpdateTitle();
        RefreshRoomControls();
        return;
    }
    case vcmd::kSave:
    case vcmd::kSaveButton: SaveProject(); return;
    case vcmd::kSaveAs: SaveProjectAs(); return;
    case vcmd::kExit: return OnCancel();
    case vcmd::kUndo:
    case 1091: m_doc->UndoCommand(); return;
    case vcmd::kRedo:
    case 1092: m_doc->RedoCommand(); return;
    case vcmd::kRotate:
    case vcmd::kRotateButton: return OpenRotation();
    case vcmd::kCursorSettings:
    case vcmd::kCursorButton: return OpenCursorSettings();
    case vcmd::kListObjects: return ListObjects();
    case vcmd::kCursorDirX: return m_cursor.AxisCommand(1);
    case vcmd::kCursorDirY: return m_cursor.AxisCommand(2);
    case vcmd::kCursorDirZ: return m_cursor.AxisCommand(3);
    case vcmd::kExportImage:
        // Just the request: the frame comes back through onExport, and SaveImage then asks for the
        // file name.
        if (m_worker) m_worker->RequestExport();
        return;
    case vcmd::kAbout: {
        char version[kPathBufferSize] = {};
        GetProductVersionText(version, sizeof version);
        hx::messageBox(this,
                       VTr("OrvaneViewer: the 3D stage viewer").toStdString() + "\n" +
                           VTr("Version").toStdString() + " " + version,
                       "OrvaneViewer", hx::mb::OK | hx::mb::ICONINFORMATION);
        return;
    }
    case vcmd::kEditMode: return SetMode(0);
    case vcmd::kCameraMode: return SetMode(1);
    case vcmd::kLogButton:
        if (!m_log) {
            m_log = new TraceWindow(this);
            m_log->CreateHidden(this);
        }
        m_log->ShowInParent(nullptr);
        return;
    // A button's click signal carries no modifiers, so the keyboard is asked directly. That is
    // what makes Ctrl with a click store the camera instead of moving to it.
    case 1097: return CameraKey(1, QGuiApplication::keyboardModifiers());
    case 1099: return CameraKey(2, QGuiApplication::keyboardModifiers());
    case 1100: return CameraKey(3, QGuiApplication::keyboardModifiers());
    case vcmd::kRoomLight:
        // Any non-zero value counts as on and becomes 0. RefreshRoomControls then updates the
        // button, the slider and the worker from the header, so nothing is set by hand here.
        m_doc->EditHeader([](C3dProjectHeader& h) { h.roomLightOn = h.roomLightOn ? 0 : 1; });
        ++m_doc->changeCounter;
        RefreshRoomControls();
        return;
    case vcmd::kHaze:
        m_doc->EditHeader([](C3dProjectHeader& h) { h.hazeOn = h.hazeOn ? 0 : 1; });
        ++m_doc->changeCounter;
        RefreshRoomControls();
        return;
    case vcmd::kCones:
        m_doc->EditHeader([](C3dProjectHeader& h) { h.conesOn = h.conesOn ? 0 : 1; });
        ++m_doc->changeCounter;
        RefreshRoomControls();
        return;
    default:
        // The fixed views share one range of ids, from kCmdTopView to kCmdDefaultCamera. Any other
        // id that gets this far is ignored.
        if (id >= kCmdTopView && id <= kCmdDefaultCamera) m_camera.FixedView(id);
        return;
    }
}

// Returns true when the key is used up; false lets event() pass it on to the base dialog. The
// order of the tests decides between overlapping keys: the editor's keys come first, then the
// cameras, the Ctrl and Alt commands, the movement keys and at last the single letters.
bool ViewerMainWindow::HandleKey(int key, Qt::KeyboardModifiers mods) {
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    // Shifted digits arrive as their symbols on most layouts.
    static const int kShifted[] = {Qt::Key_Exclam, Qt::Key_At,      Qt::Key_NumberSign,
                                   Qt::Key_Dollar, Qt::Key_Percent, Qt::Key_AsciiCircum};
    // Turns the symbol back into its digit: Shift+2 arriving as "@" becomes Key_2. The Shift bit
    // stays in mods, so CameraKey still sees it and jumps.
    for (int i = 0; i < 6; ++i)
        if (key == kShifted[i]) key = Qt::Key_1 + i;
    if (const int command = ViewerObjectEditor::KeyCommand(key, mods)) {
        OnCommand(command);
        return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_6) {
        CameraKey(key - Qt::Key_0, mods);
        return true;
    }
    if (ctrl && !shift) {
        switch (key) {
        case Qt::Key_N: OnCommand(vcmd::kNew); return true;
        case Qt::Key_O: OnCommand(vcmd::kOpen); return true;
        case Qt::Key_S: OnCommand(vcmd::kSave); return true;
        case Qt::Key_Z: OnCommand(vcmd::kUndo); return true;
        case Qt::Key_Y: OnCommand(vcmd::kRedo); return true;
        default: break;
        }
    }
    if (alt && key == Qt::Key_E) {
        OnCommand(vcmd::kExportImage);
        return true;
    }
    // With Shift and Ctrl both held, Up and Down follow Shift, Left and
    // Right follow Ctrl.
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        // The sign gives the direction. Right with Ctrl moves the camera sideways by 0.06, and
        // without Ctrl turns it by 1; Left does the same with a minus.
        const float s = key == Qt::Key_Left ? -1.0f : 1.0f;
        if (ctrl)
            m_camera.Strafe(0.06f * s, 0);
        else
            m_camera.TurnBy(s, 0);
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // For Up, Shift tilts with -1, Ctrl raises the camera by 0.03 and a plain key moves it
        // forward by 0.06; Down reverses each.
        const float s = key == Qt::Key_Up ? 1.0f : -1.0f;
        if (shift)
            m_camera.TurnBy(0, -s);
        else if (ctrl)
            m_camera.Raise(0.03f * s);
        else
            m_camera.Forward(0.06f * s, false);
        return true;
    }
    case Qt::Key_Return:
    // Used up without an action, so that Enter does not reach the base dialog.
    case Qt::Key_Enter: return true;
    // Ends a cursor or camera drag and is used up here, since a Qt dialog left to handle Escape
    // itself would close.
    case Qt::Key_Escape:
        m_cursor.Cancel();
        m_drag = 0;
        if (m_area) m_area->setCursor(Qt::ArrowCursor);
        return true;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, so both that key and the Shift bit select the backward
    // direction.
    case Qt::Key_Backtab: {
        float step[3];
        m_cursor.Advance(ctrl, shift || key == Qt::Key_Backtab, m_doc.get(), m_selection, step);
        return true;
    }
    default: break;
    }
    if (ctrl || alt) return shift && ctrl && (key == Qt::Key_I || key == Qt::Key_O);
    switch (key) {
    case Qt::Key_S: OnCommand(vcmd::kEditMode); return true;
    case Qt::Key_D:
    case Qt::Key_M: OnCommand(vcmd::kCameraMode); return true;
    case Qt::Key_X: OnCommand(vcmd::kCursorDirX); return true;
    case Qt::Key_Y: OnCommand(vcmd::kCursorDirY); return true;
    case Qt::Key_Z: OnCommand(vcmd::kCursorDirZ); return true;
    case Qt::Key_C: OnCommand(vcmd::kCursorSettings); return true;
    case Qt::Key_R: OnCommand(vcmd::kRotate); return true;
    default: return false;
    }
}

// Keys are caught here and not in keyPressEvent, because QWidget's event() uses Tab and Backtab to
// move the focus before keyPressEvent would see them.
bool ViewerMainWindow::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (HandleKey(k->key(), k->modifiers())) return true;
    }
    return CCustomDialog::event(e);
}

void ViewerMainWindow::AreaPress(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers mods) {
    // Stored for every button, since AreaMove measures from this point whichever drag follows.
    m_press = pos;
    if (!m_doc) return;
    const bool inside = m_area && pos.x() >= 0 && pos.y() >= 0 && pos.x() <= m_area->width() &&
        pos.y() <= m_area->height();
    if (button == Qt::MiddleButton) {
        m_cursor.MiddlePress();
        m_drag = 0;
        // The middle button picks with mode 4 in both window modes, so it works without leaving
        // camera mode.
        if (inside && m_worker->IsRunning()) m_worker->RequestPick(pos.x(), pos.y(), 4);
        return;
    }
    // In camera mode the right button pans and the left one rotates; nothing is picked, so the
    // selection stays as it is.
    if (m_mode == 1) {
        if (button == Qt::RightButton) m_drag = 1;
        if (button == Qt::LeftButton) m_drag = 2;
        if (m_drag && m_area) m_area->setCursor(Qt::SizeAllCursor);
        return;
    }
    if (button != Qt::LeftButton) return;
    // The pick mode follows the keys: 1 for a plain click, 2 with Shift, 3 with Ctrl. Shift wins
    // when both are held.
    const int mode = (mods & Qt::ShiftModifier) ? 2 : (mods & Qt::ControlModifier) ? 3 : 1;
    // Told before the pick is requested, so that the worker's answer cannot reach the cursor ahead
    // of the press.
    m_cursor.LeftPress();
    if (inside && m_worker->IsRunning()) m_worker->RequestPick(pos.x(), pos.y(), mode);
}

void ViewerMainWindow::AreaMove(QPoint pos) {
    const int dx = pos.x() - m_press.x(), dy = pos.y() - m_press.y();
    // Besides real moves of zero, this drops the move event caused by putting the pointer back
    // below. With a press at (100, 100) and the pointer at (103, 98) the drag gets 3 and -2; the
    // pointer returns to (100, 100), and that event gives 0 and 0 and ends here.
    if (!m_doc || (dx == 0 && dy == 0)) return;
    if (m_drag == 1) {
        m_camera.DragPan(dx, dy);
    } else if (m_drag == 2) {
        m_camera.DragRotate(dx, dy);
    } else if (m_mode == 0 && m_cursor.GrabbedHandle() >= 0) {
        m_cursor.Drag(dx, dy, m_doc.get(), m_selection);
    } else {
        // Without a drag the pointer must stay where the user moves it, so this leaves before it
        // is put back.
        return;
    }
    // Every move is measured from the press point: the pointer goes back.
    if (m_area && QGuiApplication::platformName() != QLatin1String("offscreen"))
        QCursor::setPos(m_area->mapToGlobal(m_press));
}

// In edit mode the right button opens the object menu, whose choice goes through OnCommand like
// any other. Releasing any button ends a camera drag.
void ViewerMainWindow::AreaRelease(Qt::MouseButton button) {
    if (button == Qt::RightButton && m_mode == 0)
        ShowObjectMenu(this, QCursor::pos(), [this](int id) { OnCommand(id); });
    if (button == Qt::LeftButton) m_cursor.LeftRelease();
    if (button == Qt::RightButton) m_cursor.Cancel();
    m_drag = 0;
    if (m_area) m_area->setCursor(Qt::ArrowCursor);
}

void ViewerMainWindow::AreaWheel(int delta, Qt::KeyboardModifiers mods) {
    m_camera.Wheel(delta, mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
}

// Leaves the window open if the user cancels or the save fails. The worker is stopped before the
// window closes; the destructor calls Stop again, so Stop has to accept a second call.
void ViewerMainWindow::OnCancel() {
    if (!AskToSave()) return;
    m_worker->Stop();
    done(2);
}

#include "moc_ViewerMainWindow.cpp"
