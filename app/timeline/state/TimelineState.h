// Program-wide values the timeline windows share with each other and with
// the rest of the program: the edit state of the gesture under way, the
// requests the MIDI surfaces leave for the windows, the auto-scroll hold and
// the shuttle speed table. Qt-free, so the engine and the MIDI side can read
// them without the windows.
#pragma once

#include <atomic>

// Edit states (TimelineEditState): which gesture runs in any timeline
// window. The same values as hx::tl::EditState (app/timeline/edit/ClipLists.h,
// beside the one drag record), which checks that they agree.
namespace TimelineEdit {
inline constexpr int Idle = 0;
inline constexpr int SetIn = 2;
inline constexpr int SetOut = 3;
inline constexpr int Move = 4;
inline constexpr int RubberBand = 6;
inline constexpr int StartMove = 8;  // a level point is moved
inline constexpr int ZoomTool = 10;
inline constexpr int GroupMove = 12;
inline constexpr int VarIn = 13;
inline constexpr int VarOut = 14;
inline constexpr int Export = 15;
}  // namespace TimelineEdit

// The gesture under way (values above); 0 when none.
extern std::atomic<int> TimelineEditState;
// Edge drags start variable in/out points while set.
extern std::atomic<int> VarTrimMode;
// Tab the MIDI surface asks for before it sends 33833 "GOTO_TIMELINE".
extern std::atomic<int> RequestedTimelineIndex;
// Zoom level the MIDI surface asks for before it sends 33837 "ID_ZOOM_SETVAL";
// -1 at start.
extern std::atomic<int> RequestedZoomLevel;
// While above 0, automatic scrolling waits: each check only counts it down.
extern std::atomic<int> AutoScrollHoldCount;

// Play speed factor of a shuttle step: 0, ±0.125, ±0.25, ±0.5, ±1, ±2, ±4,
// ±8, ±16, ±24, ±32 for steps 0 to ±10 (beyond ±10 as ±10).
float ShuttleSpeedForStep(int step);
// Stores clamp(step, -10, 10) as the kernel's shuttle step; at 0 the kernel
// pauses and ends scrubbing. Nothing without a kernel. Returns the stored step.
class AppPlayKernel;
int SetShuttleStep(AppPlayKernel* kernel, int step);
