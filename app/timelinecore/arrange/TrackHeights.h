// Track heights: the live resize of a row, its end (one track, every track
// of its kind with CTRL, every DMX track with SHIFT) and the five presets.
#pragma once

#include "common/model/Timeline.h"

namespace hx::tl {

inline constexpr int kMinTrackHeight = 5;
inline constexpr int kMaxTrackHeight = 270;

enum class HeightPreset { CollapseAudio, CollapseVideo, CollapseAll, ExpandAll, ResetDefault };

struct DefaultHeights {
    int video = 40, audio = 40, effect = 20;  // DMX tracks take the audio size
};

// The height a resize from startHeight by deltaY gives.
int ResizedHeight(int startHeight, int deltaY);
// The end of a resize of track index; which tracks take the height.
void EndResize(CTimeline& t, int index, int height, bool ctrl, bool shift);
void ApplyHeightPreset(CTimeline& t, HeightPreset preset, const DefaultHeights& d);
// The default heights of the timeline setup page.
DefaultHeights ConfiguredHeights();

}  // namespace hx::tl
