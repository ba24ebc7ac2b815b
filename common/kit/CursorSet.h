// The mouse cursors of the program, made once at start-up and kept in
// program-wide handles; windows set them and never make or free one. The
// images are drawn by the program (32 x 32, hotspots as the tools expect).
#pragma once

class QCursor;
class QWidget;

enum class KitCursor : int {
    Arrow,  // system arrow: the default everywhere
    InPoint,  // setting an in point
    OutPoint,  // setting an out point
    MoveClips,  // moving clips
    NoDrop,  // dragging several clips where they cannot be dropped
    DragStart,  // a drag begun from a clip or track
    TrackRow,  // track rows
    Razor,  // the razor over a clip
    GroupMove,  // the group-move tool
    LevelPoint,  // level-point editing in clip views
    TimelineHover,  // the timeline view while the mouse moves over it
    LevelPointAdd,  // level-point editing in clip views (adding)
    Zoom,  // the zoom tool and other tool states
    FixtureDrag,  // fixture effect panels while a point can be dragged
    VarInOut,  // variable in and out
    LevelPointMove,  // level-point editing in clip views (moving)
    MoveInTrack,  // moving clips in a track row (special case)
    DropOk,  // dragging several clips over a track that accepts them
    Count
};

class CursorSet {
public:
    CursorSet() = default;
    // Empties every handle (the windows are gone by then).
    ~CursorSet();
    CursorSet(const CursorSet&) = delete;
    CursorSet& operator=(const CursorSet&) = delete;

    // Makes every cursor whose handle is still empty; a second call makes
    // nothing. Needs a QGuiApplication.
    void Load();

    // The handle, null while it is empty.
    static const QCursor* Get(KitCursor c);
    // Hotspot of a drawn cursor (x, y), for tests and tools.
    static void Hotspot(KitCursor c, int* x, int* y);
    // Sets the cursor over w; an empty handle hides the mouse cursor there.
    static void Apply(QWidget* w, KitCursor c);
    // How many handles are set.
    static int LoadedCount();
};
