// The program-wide clip lists and the drag record that the timeline views,
// their rows and clip views and the repository browsers exchange clips
// through. They live for the whole run, start empty and are never tied to a
// timeline, so a Copy in one timeline pastes into another or into a
// repository. Main thread only; each list still takes its own locks, since
// the repository and trim windows read them too.
#pragma once

#include <cstdint>
#include <string>

#include "app/timelinecore/state/TimelineState.h"
#include "common/core/ObjectId.h"
#include "common/model/Component.h"

namespace hx::tl {

// The gesture under way in any timeline window: the values of the shared
// TimelineState::editState (TimelineState.h) that the windows, their rows
// and clip views and the edits all read and write.
enum EditState : int {
    kEditIdle = 0,
    kEditScrub = 1,  // the play cursor follows the pointer on the empty track area
    kEditTrimIn = 2,
    kEditTrimOut = 3,
    kEditMove = 4,
    kEditRubberBand = 6,
    kEditResizeTrack = 7,
    kEditLevel = 8,
    kEditScissor = 9,
    kEditZoomTool = 10,
    kEditZoomDrag = 11,
    kEditGroupMove = 12,
    kEditVarIn = 13,
    kEditVarOut = 14,
    kEditExport = 15,
    kEditMarkDrag = 16,
};

static_assert(kEditIdle == TimelineEdit::Idle && kEditTrimIn == TimelineEdit::SetIn &&
              kEditTrimOut == TimelineEdit::SetOut && kEditMove == TimelineEdit::Move &&
              kEditRubberBand == TimelineEdit::RubberBand &&
              kEditLevel == TimelineEdit::StartMove && kEditZoomTool == TimelineEdit::ZoomTool &&
              kEditGroupMove == TimelineEdit::GroupMove && kEditVarIn == TimelineEdit::VarIn &&
              kEditVarOut == TimelineEdit::VarOut && kEditExport == TimelineEdit::Export);

// The one program-wide record of the drag under way: clip views, rows, the
// ruler, the timeline views and the edits all read and write this record
// (DragContext()). Zeroed when a clip or an empty row is pressed, by
// "EndMultiSel" and by Select All.
struct TimelineDragContext {
    int status = 0;  // 0 valid; 1 held back by a limit; 2 refused
    int externalSource = 0;  // clips come from a repository or the trim window
    double anchorFrame = 0;  // frame under the mouse at the press
    double cursorFrame = 0;  // frame under the mouse now
    double nearEdgeOffset = 0;  // frames from anchor to the pressed clip's nearer edge
    double farEdgeOffset = 0;
    char hasCueOffset = 0;
    double cueOffset = 0;
    double dragStartOffset = 0, dragEndOffset = 0;  // a block dragged out of a repository
    double grabOffset = 0;
    double playFrame = 0;  // play position when the gesture began
    int64_t playFrame64 = 0;
    int startTrack = 0;  // track under the mouse at the press
    int cursorTrack = 0;  // track under the mouse now
    int dragKind = 0;  // kind of the clicked clip at move start
    int pressedKind = 0;
    char suppressSnapOnce = 0;
    int singleClip = 0;  // exactly one clip without partner is moved
    double singleDuration = 0;  // its trim duration (ms)
    int singleKind = 0;
    ObjectId singleId = 0;
    int dropMode = 0;  // 0 plain, 1 insert into the gap, 2 replace the clip under the mouse
    double gapStartFrame = 0, gapEndFrame = 0;
    int gapNearMiddle = 0;
    ObjectId gapPrevClipId = 0, gapNextClipId = 0;
    ObjectId replaceTargetId = 0;
    ObjectId dropTargetId = 0;
    int dropAfter = 0;
    double deleteGapFrom = -1, deleteGapTo = -1;
    double markFollowFrame = -1;
    int32_t bandRect[4] = {};  // a repository browser's rubber band
    // The timeline view's own gestures.
    double clickFrame = 0;  // frame at which a row was clicked
    int resizeStartHeight = 0;
    int hideGuides = 0;  // no edit or guide line is drawn
    int pointHit = 0;  // the click hit a level point or a marker
    int editMarkerIndex = 0;
    int pointEditA = 0, pointEditB = 0;
    int8_t moveSkipCount = 0;  // pointer moves still to ignore
    int noGhosts = 0;  // the dragged clips are not painted (nudges)
    int bandAnchor[2] = {};  // the view's rubber band: where it began
    int bandPoint[2] = {};  // and where the pointer is
    uint8_t groupMoveFlag = 0;
    uint8_t groupMoveByte = 0;
    uint8_t nudge = 0;
    uint8_t nudgeNoSnap = 0;
    // In and out edits.
    int editKind = 0;
    int trimActive = 0;
    int64_t editMediaFrame = 0;
    double rangeFirstIn = 0, rangeLastOut = 0;
    // The press of a gesture: a body press arms the drag, which starts once
    // the pointer has left clickPoint (in the pressed clip's coordinates).
    int dragArmed = 0;
    int clickPoint[2] = {};
    int clickFrameSet = 0;
    int commitOnEnd = 0;  // the gesture began on the active-area clip of a ruler
    // A track row's height drag (screen y).
    int resizeTrack = 0;
    int resizeStartY = 0, resizeCurrentY = 0;
    // The gap a right press found, for the row menu's delete-gap items.
    double menuGapStart = 0, menuGapEnd = 0;
};

// The record and the copy-mode of the repository copy-to-timeline commands.
TimelineDragContext& DragContext();
int& RepositoryCopyMode();
// Zeroes the record and the copy mode.
void ClearDragContext();

// Copies of the clips of the last Copy or Cut (timeline or repository).
CComponentList& ClipClipboard();
// Copy of the clicked clip of the last Copy; keeps its content when no clip
// was clicked.
CComponent& ClipboardClickedClip();
// First video, audio and DMX track of the timeline the last Copy came from
// (-1: the timeline had none).
struct TrackBase {
    int video = 0, audio = 0, dmx = 0;
};
TrackBase& ClipboardTrackBase();
// The clips taking part in the current gesture (the moved clips at their
// start, or clips dragged in from a repository or the trim window).
CComponentList& SelectedClipList();
// Every clip that does not move: snap targets and obstacles.
CComponentList& UnselectedClipList();
// The gesture's clips at their last valid placement: what ending it writes.
CComponentList& GestureStartClipList();
// The dragged clips where the mouse is, valid or not (painted as ghosts).
CComponentList& MovedClipList();
// UnselectedClipList sorted per track for the collision test of a drag.
CSortDataListArray& DragObstacles();

// The clip whose mark points are being dragged or were edited last.
CComponent& EditedClipCopy();
// The clip a double click loads into the trim window.
CComponent& TrimWindowClip();

// The clip whose fixture settings "Paste Fixture Settings" pastes.
CComponent& FixtureSettingsSourceClip();

// The transport bar's find text (at most 100 characters).
std::string& FindText();

// Empties every list and zeroes the record (program start, tests).
void ResetClipLists();

// Named working fields of an annotated clip copy.
inline int32_t& TrackKindOf(CComponent& c) {
    return c.rowValueA;
}
inline int32_t& TrackMuteOf(CComponent& c) {
    return c.rowValueB;
}
inline int32_t& TrackLockOf(CComponent& c) {
    return c.rowValueC;
}
// 0 none, 1 overlaps a clip on its track, 2 outside the timeline or refused.
inline int32_t& ConflictOf(CComponent& c) {
    return c.work8[0];
}
// Track index saved by the linked-audio rescue of a move.
inline int32_t& ScratchTrackOf(CComponent& c) {
    return c.work8[1];
}

// Clip header fields under the names the edits use.
inline bool IsUnsynced(const CComponent& c) {
    return c.header.linked != 0;
}
inline bool IsPictureKind(int kind) {
    return kind == 1 || kind == 4 || kind == 5 || kind == 9;
}

}  // namespace hx::tl
