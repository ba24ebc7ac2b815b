// The viewer's main window: menu bar, tool buttons, the render area that
// shows the render worker's picture, and the status row (selected object,
// cursor position, room light and haze). It runs the project commands, the
// camera navigation and the selection and cursor input.
//
// Projects: opening only reads; a project not written yet is a new stage at
// its path, and the stage browser is offered; a loaded prebuilt stage
// becomes the open project (its path kept), and a save of a file in the
// program folder goes to Save As. The window runs its own loop, modal to no
// other window, so its panels take input. The generic models are read once
// at start (main.cpp) and handed over in the options.
#pragma once

#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/SceneDescription.h"
#include "viewer/render/NdiSearchTime.h"

class C3dProject;
class CComponent;
class ExtCliSync;
class ViewerLinkSync;
class ViewerObjectEditor;
class CStaticTimecode;
class Cursor3dSettingDialog;
class GradientButton;
class Obj3dRotationDialog;
class QMenu;
class QMenuBar;
class QSlider;
class ViewerRenderWorker;
class ViewerPanelHost;
class TraceWindow;
struct ViewerFrame;

// Command ids of the viewer.
namespace vcmd {
enum : int {
    kExit = 57665,
    kNew = 32771,
    kOpen = 32772,
    kClearStage = 32773,
    kSave = 32774,
    kSaveAs = 32775,
    kRecent1 = 32836,  // .. 32839
    kUndo = 57643,
    kRedo = 57644,
    kRotate = 32801,
    kCursorSettings = 32829,
    kListObjects = 32831,
    kCursorDirX = 32854,
    kCursorDirY = 32856,
    kCursorDirZ = 32858,
    kCursorAdvance = 32860,
    kSaveCamera1 = 32886,  // .. 32888
    kMoveCamera1 = 32889,  // .. 32891
    kGoCamera1 = 33522,  // .. 33524
    kExportImage = 32870,
    kSaveImage = 32876,
    kAbout = 57664,
    kOpenButton = 1001,
    kSaveButton = 1002,
    kEditMode = 1093,
    kCameraMode = 1094,
    kRotateButton = 1095,
    kLogButton = 1096,
    kRoomLight = 1102,
    kHaze = 1103,
    kCones = 1107,
    kCursorButton = 1104,
};
}

class ViewerRenderArea;

class ViewerMainWindow : public CCustomDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 102;

    struct Options {
        std::string projectPath;  // empty: the last project, else the default
        ViewerModelFolders folders;
        // The generic models loaded at start (null: loaded on first use).
        std::shared_ptr<ModelCatalogue> catalogue;
        // Where the library's pictures are kept between runs ("": not kept).
        std::string pictureCache;
        bool startWorker = true;
        // Milliseconds of a steady clock (camera animation).
        std::function<int64_t()> clock;
        // The link to the main program; ports 0 are the link's own. The
        // receiving socket the main program that started the viewer handed
        // down (-1: none, the receive port is bound).
        bool startLink = false;
        int linkReceivePort = 0;
        int linkSendPort = 0;
        int linkSocket = -1;
        // How long an NDI source search lists sources.
        int ndiSearchMs = kNdiSearchMs;
    };

    explicit ViewerMainWindow(Options options, QWidget* parent = nullptr);
    ~ViewerMainWindow() override;

    void OnCommand(int id);
    // A key as the window's key handling sees it; true when used.
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    // Mouse input of the render area (pixels in the render area).
    void AreaPress(Qt::MouseButton button, QPoint pos, Qt::KeyboardModifiers modifiers);
    void AreaMove(QPoint pos);
    void AreaRelease(Qt::MouseButton button);
    void AreaWheel(int delta, Qt::KeyboardModifiers modifiers);

    C3dProject* Document() const { return m_doc.get(); }
    ViewerCamera& Camera() { return m_camera; }
    ViewerCursor& Cursor() { return m_cursor; }
    ViewerSelection& Selection() { return m_selection; }
    ViewerRenderWorker* Worker() const { return m_worker.get(); }
    const std::string& ProjectPath() const { return m_path; }
    std::vector<std::string> RecentList() const { return m_recent; }
    QImage Picture() const;
    QWidget* RenderArea() const;
    int InteractionMode() const { return m_mode; }
    QSlider* LightSlider() const { return m_lightSlider; }
    QSlider* HazeSlider() const { return m_hazeSlider; }
    QString SelectedText() const;
    QString CursorText() const;
    Cursor3dSettingDialog* CursorDialog() const;
    Obj3dRotationDialog* RotationDialog() const;
    ViewerPanelHost* Panels() const { return m_panels.get(); }
    const ViewerModelFolders& Folders() const { return m_options.folders; }
    const Options& Settings() const { return m_options; }
    ExtCliSync* Link() const { return m_link.get(); }
    ViewerLinkSync* LinkSync() const { return m_linkSync.get(); }
    ViewerObjectEditor* Editor() const { return m_editor.get(); }
    // What the object library hands over (ADD3DFIXTURE): a DMX clip added as
    // new stage objects at the 3D cursor. The number added.
    int AddLibraryObject(CComponent& clip);

    // Opens a project file (no question asked); false when it cannot be read,
    // and the prebuilt stages are offered.
    bool OpenProjectFile(const std::string& path);
    // Loads a prebuilt stage into the open project (no question asked): the
    // project keeps its path and becomes the stage, modified. False when the
    // stage cannot be read; the project is then as it was.
    bool LoadPrebuiltStage(const std::string& stageFile);
    // The save question; false when the user cancelled or the save the user
    // asked for did not happen (the command then stops, nothing is lost).
    bool AskToSave();
    // True when the project was written.
    bool SaveProject();
    bool SaveProjectAs();
    // Writes an exported picture to a file the user names.
    void SaveImage(std::shared_ptr<const ViewerFrame> frame);

    // The recent projects as the settings store holds them, most recent first.
    static std::vector<std::string> ReadRecent();
    // Takes the project path from a command line "path,extra".
    static std::string PathFromCommandLine(const std::string& line);

protected:
    void OnInitDialog() override;
    void OnCancel() override;
    bool event(QEvent* e) override;

private:
    void BuildMenus();
    void BuildToolBand(QWidget* band);
    void BuildStatusRow(QWidget* row);
    void AddRecent(const std::string& path);
    void RebuildRecentMenu();
    void UpdateTitle();
    void RefreshRoomControls();
    void RebuildLight();
    void RebuildFog();
    void SetMode(int mode);
    void ResetCursor();
    void AfterOpen();
    void AnimateToProjectCamera(int n);
    void JumpToProjectCamera(int n);
    void StoreProjectCamera(int n);
    void CameraKey(int n, Qt::KeyboardModifiers modifiers);
    void ShowFrame(std::shared_ptr<const ViewerFrame> frame);
    void RefreshSelectedText();
    void RefreshCursorText();
    void ListObjects();
    void OpenRotation();
    void OpenCursorSettings();
    void ResizeEngine();
    void StartLink();
    void ReportSaveFailure();
    int64_t Now() const;

    Options m_options;
    std::unique_ptr<C3dProject> m_doc;
    ViewerCamera m_camera;
    ViewerCursor m_cursor;
    ViewerSelection m_selection;
    std::unique_ptr<ViewerRenderWorker> m_worker;
    std::string m_path;
    std::vector<std::string> m_recent;
    K3D_CameraData m_temp[3];

    QMenuBar* m_menuBar = nullptr;
    QMenu* m_recentMenu = nullptr;
    ViewerRenderArea* m_area = nullptr;
    CStaticTimecode* m_selectedText = nullptr;
    CStaticTimecode* m_cursorText = nullptr;
    QSlider* m_lightSlider = nullptr;
    QSlider* m_hazeSlider = nullptr;
    std::vector<GradientButton*> m_buttons;
    QPointer<Cursor3dSettingDialog> m_cursorDialog;
    QPointer<Obj3dRotationDialog> m_rotationDialog;
    QPointer<TraceWindow> m_log;
    std::unique_ptr<ViewerPanelHost> m_panels;
    std::unique_ptr<ViewerLinkSync> m_linkSync;
    std::unique_ptr<ViewerObjectEditor> m_editor;
    std::unique_ptr<ExtCliSync> m_link;

    int m_mode = 0;  // 0 edit objects, 1 move camera
    int m_drag = 0;  // 0 none, 1 pan, 2 rotate
    QPoint m_press;
    bool m_initialised = false;
};
