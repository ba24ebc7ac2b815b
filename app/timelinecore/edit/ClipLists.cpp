/*
 * Holds one set of clip lists, single clip copies and the drag record for the timeline code, in an
 * object built on first use. The accessors return references into that object, so a write through
 * one is seen at once by other callers. ResetClipLists empties the object in place instead of
 * replacing it, so references already handed out stay valid.
 */
#include "app/timelinecore/edit/ClipLists.h"

namespace hx::tl {

namespace {
struct Lists {
    TimelineDragContext drag;
    int copyMode = 0;
    CComponentList clipboard;
    CComponent clicked;
    CComponent fixtureSource;
    CComponent editedCopy;
    CComponent trimWindowClip;
    TrackBase trackBase;
    CComponentList selected;
    CComponentList unselected;
    CComponentList gestureStart;
    CComponentList moved;
    CSortDataListArray obstacles;
    std::string findText;
};

Lists& lists() {
    static Lists* l = new Lists();  // lives for the whole run, never destroyed
    return *l;
}
}  // namespace

CComponent& EditedClipCopy() {
    return lists().editedCopy;
}
CComponent& TrimWindowClip() {
    return lists().trimWindowClip;
}
TimelineDragContext& DragContext() {
    return lists().drag;
}
int& RepositoryCopyMode() {
    return lists().copyMode;
}
// A fresh record brings back the field defaults, so deleteGapFrom, deleteGapTo and markFollowFrame
// become -1 and not 0.
void ClearDragContext() {
    lists().drag = TimelineDragContext{};
    lists().copyMode = 0;
}
CComponentList& ClipClipboard() {
    return lists().clipboard;
}
CComponent& ClipboardClickedClip() {
    return lists().clicked;
}
CComponent& FixtureSettingsSourceClip() {
    return lists().fixtureSource;
}
TrackBase& ClipboardTrackBase() {
    return lists().trackBase;
}
CComponentList& SelectedClipList() {
    return lists().selected;
}
CComponentList& UnselectedClipList() {
    return lists().unselected;
}
CComponentList& GestureStartClipList() {
    return lists().gestureStart;
}
CComponentList& MovedClipList() {
    return lists().moved;
}
CSortDataListArray& DragObstacles() {
    return lists().obstacles;
}
std::string& FindText() {
    return lists().findText;
}

void ResetClipLists() {
    Lists& l = lists();
    ClearDragContext();
    l.clipboard.RemoveAll();
    l.selected.RemoveAll();
    l.unselected.RemoveAll();
    l.gestureStart.RemoveAll();
    l.moved.RemoveAll();
    l.obstacles.RemoveAll();
    l.trackBase = TrackBase{};
    l.findText.clear();
    // The four single clips are cleared by copying a newly built clip over them, which keeps their
    // addresses.
    CComponent fresh;
    l.clicked.CopyFrom(fresh);
    l.fixtureSource.CopyFrom(fresh);
    l.editedCopy.CopyFrom(fresh);
    l.trimWindowClip.CopyFrom(fresh);
}

}  // namespace hx::tl
