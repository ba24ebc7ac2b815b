// The command ids of the mouse gestures that clip views, track rows and the
// timeline views send or post to their owners (the names of the hidden
// command menu in the comments), and the Update and End command of each edit
// state.
#pragma once

#include "app/timelinecore/edit/ClipLists.h"

namespace hx::tl::cmd {

enum : int {
    kZoomIn = 1035,  // to the zoom bar
    kZoomOut = 1037,
    kUpdateCursor = 32841,  // "UpdateCursor"
    kStartSetIn = 32843,  // "StartSetIn"
    kStartSetOut = 32844,
    kEndSetIn = 32845,
    kEndSetOut = 32846,
    kUpdateSetIn = 32847,
    kUpdateSetOut = 32848,
    kStartMove = 32849,  // "StartMove"
    kEndMove = 32850,
    kUpdateMove = 32851,
    kStartMultiSel = 32858,  // the rubber band
    kUpdateMultiSel = 32859,
    kEndMultiSel = 32860,
    kUnselectSingle = 32877,
    kUnselectAll = 32878,
    kPasteFromRepository = 32879,  // "PASTEFROMREP"
    kStartResizeTrack = 32890,
    kEndResizeTrack = 32891,
    kMoveResizeTrack = 32892,
    kGroupMove = 32933,  // "Group Move"
    kUpdateScissor = 32934,
    kEndScissor = 32935,
    kUpdateMoveGroup = 32936,
    kEndMoveGroup = 32937,
    kUpdateStartMove = 32942,  // the active-area clip's body press
    kLevelEndMove = 32947,  // "ENDMOVE" of a level point
    kUpdateParentSelection = 32989,
    kStartSetVarIn = 33029,
    kStartSetVarOut = 33030,
    kEndSetVarIn = 33031,
    kEndSetVarOut = 33032,
    kUpdateSetVarIn = 33033,
    kUpdateSetVarOut = 33034,
    kMarkStartMove = 33257,  // "STARTMOVE" of a mark point
    kMarkUpdateMove = 33258,
    kMarkerEndMove = 33259,
    kRemovePoint = 33260,
    kStartHighLight = 33421,
    kEndHighLight = 33423,
    kUpdateHighLight = 33427,
    kClearHighLight = 33430,
    kEndRepMove = 33468,  // a drop on a repository cell
};

// The Update command a pointer move posts in an edit state (0: none).
inline int UpdateCommandOf(int state) {
    switch (state) {
    case kEditVarIn: return kUpdateSetVarIn;
    case kEditVarOut: return kUpdateSetVarOut;
    case kEditTrimIn: return kUpdateSetIn;
    case kEditTrimOut: return kUpdateSetOut;
    case kEditMove: return kUpdateMove;
    case kEditScissor: return kUpdateScissor;
    case kEditGroupMove: return kUpdateMoveGroup;
    default: return 0;
    }
}

// The End command a release posts in an edit state (0: none).
inline int EndCommandOf(int state) {
    switch (state) {
    case kEditVarIn: return kEndSetVarIn;
    case kEditVarOut: return kEndSetVarOut;
    case kEditTrimIn: return kEndSetIn;
    case kEditTrimOut: return kEndSetOut;
    case kEditMove: return kEndMove;
    case kEditScissor: return kEndScissor;
    case kEditGroupMove: return kEndMoveGroup;
    case kEditLevel: return kLevelEndMove;
    default: return 0;
    }
}

}  // namespace hx::tl::cmd
