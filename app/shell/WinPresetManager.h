// WinPresetManager: tiles the main frame's document windows (VU meters,
// repositories and preview in a top row of three columns, timelines over the
// full width below, the DMX monitor over the middle column) from three split
// positions, keeps the resulting rectangles in the project's window table,
// follows the user when a frame edge is dragged, and saves and loads the
// table as window-preset files (".Prst", one 460-byte record).
#pragma once

#include <QMetaObject>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "common/core/LockObj.h"

class QMenu;
class QWidget;
class CChildFrame;
class CMainFrame;

#pragma pack(push, 1)
struct CWinPlacementFile {
    char name[260];  // in memory the file's name; zero in the file
    ProjectFrameRect rects[10];  // slots 0 to 9
};
#pragma pack(pop)
static_assert(sizeof(CWinPlacementFile) == 460);

class WinPresetManager {
public:
    static constexpr float kUnset = -100.0f;
    static constexpr int kLoadFirst = 33125, kLoadLast = 33144;
    static constexpr int kRemoveFirst = 33145, kRemoveLast = 33164;
    static constexpr int kMenuPresets = 20;

    WinPresetManager(CProject* project, CMainFrame* frame);
    ~WinPresetManager();

    int Tile(bool keepSplits);
    void ApplyRects(const CWinPlacementFile* preset);
    // Places the frames at their slots. With bringBackClosed (Auto Tile, a
    // preset) the timeline and repository frames are shown again, made anew
    // when they are gone, so that a closed one never leaves a hole.
    void Relayout(bool bringBackClosed = false);
    void OnChildSized(CChildFrame* frame);
    // Follows the user's resizing of a frame it made.
    void FollowChild(CChildFrame* frame);

    void ShowDmxWindow(bool show);
    void ShowPreviewFrame(bool show);
    void ShowVuMeterFrame(bool show);
    void ShowRepositoryFrame(bool show);
    void ShowTimelineFrame(bool show);

    void SaveDefaultPreset();
    void SavePresetAs();
    int LoadDefaultPreset();  // 0; -1 cannot open; -2 missing; -3 read failed
    void LoadPreset(int commandId);
    void RemovePreset(int commandId);
    void ListPresets();
    void ClearPresets();
    int PresetCount() const;
    // The popup of the preset commands (menu 176); the caller owns it.
    QMenu* BuildPresetMenu(QWidget* parent);
    void ShowPresetMenu();

    float rowSplit = kUnset, colSplit1 = kUnset, colSplit2 = kUnset;

    // Where the files live (tests point them at their own folders).
    static std::string DefaultPresetPath();
    static std::string PresetFolder();
    static int ReadPresetFile(const std::string& path, CWinPlacementFile* out);  // 0 / -1 / -3
    static int WritePresetFile(const std::string& path, const ProjectFrameRect* rects);

private:
    std::vector<QMetaObject::Connection> m_SizedLinks;
    QSize ClientSize() const;
    void StoreAllPlacements();
    void SavePresetTo(const std::string& path);

    CProject* m_pProject;
    CMainFrame* m_pFrame;
    mutable CLockObj m_ListLock;
    std::vector<std::unique_ptr<CWinPlacementFile>> m_Presets;
};
