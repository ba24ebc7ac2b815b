// The record of a level-point drag in the clip views: where it began and
// where the pointer is, in frames and levels. The level clip views
// (CLevelClipView and the audio, DMX, firework and effect-edit views of
// app/timeline) share it. Main thread only.
#pragma once

#include <cstdint>

namespace hx::lv {

// Mouse flags the clip views receive (as the window system's).
inline constexpr unsigned kMkShift = 0x0004;
inline constexpr unsigned kMkControl = 0x0008;
inline constexpr unsigned kMkAlt = 0x0020;

// Commands the clip views send their owner.
enum : int {
    kCmdStartMove = 32945,
    kCmdUpdateMove = 32946,
    kCmdAddPoint = 32943,
    kCmdRemovePoint = 32944,
    kCmdStartAddPoint = 32951,
    kCmdStartRemovePoint = 32952,
};

struct LevelDragRecord {
    double anchorFrame = 0;  // frame at the press
    double cursorFrame = 0;  // frame under the pointer now
    float levelStart = 0;  // level at the press
    float levelCurrent = 0;  // level under the pointer now
    float levelAnchorIndex = 0;  // first point of a Shift range
    int levelDragActive = 0;  // a segment drag: the selection stays
    int clickX = 0, clickY = 0;
    int pointEditA = 0;  // the pointer is over a level point
    int pointEditB = 0;  // the pointer is on the envelope line
};

LevelDragRecord& LevelDrag();

}  // namespace hx::lv
