// Small clip commands of the timeline view without windows: copies of one
// channel family of a DMX clip's fixtures into the fixture-settings
// clipboard, where the keyboard tools (razor, variable speed) put the pointer
// on a clip, the trim-window time of Match Frame, and laying a transition
// clip over the overlap of two picture clips with the direction of its
// first effect set from where the outgoing clip lies.
#pragma once

#include <cstdint>

#include "app/timelinecore/edit/ClipEditor.h"

class CKeyGroupList;

namespace hx::tl {

// Command ids of the fixture-settings copies.
inline constexpr int kCopyWhiteSettings = 33730, kCopyColorSettings = 33731,
                     kCopyAmberSettings = 33732, kCopyPanTiltSettings = 33733,
                     kCopyZoomSettings = 33748, kCopyAllSettings = 33754;

// True for a key-group name of the command's channel family.
bool InCopyFamily(int command, const char* name);
// Empties clipboard and copies into it the enabled key groups of the
// clicked clip's enabled fixtures that belong to the command's family.
// False (the clipboard left empty) when the clip is not a DMX clip with
// fixtures: the caller warns.
bool CopyFixtureSettings(const CComponent& clicked, int command, CKeyGroupList& clipboard);

// The frame the keyboard tools put the pointer on: the clip's middle, or
// cursorFrame when it lies on the clip (both ends included).
int64_t PointerFrameOnClip(const CComponent& clip, double cursorFrame);

// The trim window's time (100 ns) that shows the clip's frame at the play
// position: media in + position - timeline in, each cut to whole ms; the
// speed is not applied.
int64_t MatchFrameSeekTime(const CComponent& clip, double positionMs);

// The direction byte of a transition effect: set, the effect runs from the
// layers below its track to the layer above it; clear (the default of a new
// dissolve), from the layer above to the layers below.
inline constexpr int kEffectReverseOffset = 101;
uint8_t TransitionDirection(const CEffect& effect);
void SetTransitionDirection(CEffect& effect, uint8_t reverse);

enum class TransitionPaste { Pasted, NoEffectTrack, NoOverlap, Collision };
inline constexpr const char* kNoTransitionOverlap =
    "No two clips overlap here on the video tracks either side of the effect track.";

// Lays a transition over the overlap at atMs of the nearest picture clips
// below and above the effect track row (the first effect track when row is
// not one): a copy of source when it is a transition clip, else a new
// dissolve. Its first effect runs from the clip that starts first to the
// other. Records "Paste Transition" and adds the clip; the new clip's id in
// *added.
TransitionPaste PasteTransition(ClipEditor& editor, const CComponent* source, int row, double atMs,
                                ObjectId* added = nullptr);

}  // namespace hx::tl
