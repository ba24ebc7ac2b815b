// The values the timeline windows share with each other and with the rest
// of the program: the edit state of the gesture under way, the requests the
// MIDI surfaces leave for the windows, the auto-scroll hold, and the shuttle
// speed table. Qt-free, so the engine and the MIDI side can hold them
// without the windows.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "common/core/ModeState.h"

class CComponent;

// Edit states (TimelineState::editState): which gesture runs in any timeline
// window. The same values as hx::tl::EditState (app/timelinecore/edit/ClipLists.h,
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

namespace hx::tl {

// A control surface as the timeline windows see it: told which tab shows,
// and (the surface with handles) handed the selected DMX clips. The device
// side implements it; the timelines never need to know its kind.
class ControlSurface {
public:
    virtual ~ControlSurface() = default;
    // The surface drives DMX clips with its handles.
    virtual bool DrivesClips() const = 0;
    virtual int SetTimelines(int count, int current) = 0;
    // Copies the clips; the surface takes them on its own thread.
    virtual void SetPendingClips(const std::vector<const CComponent*>& clips) = 0;
};

// What the timeline windows share with each other and with the windows and
// devices that work beside them. Whoever owns the timelines (the main frame)
// owns one and hands it to every window, row and clip view it makes; a
// window made alone (a test, a benchmark) keeps one of its own. The atomics
// let the MIDI thread leave its requests without a lock.
struct TimelineState {
    // The gesture or tool under way (TimelineEdit values); 0 when none. What
    // a mode binds in the play engine (the razor's clips, a trim's) it holds
    // here: storing another state ends the mode and lets the binding go.
    hx::ModeState editState{0};
    // Edge drags start variable in/out points while set.
    std::atomic<int> varTrimMode{0};
    // Tab the MIDI surface asks for before it sends 33833 "GOTO_TIMELINE".
    std::atomic<int> requestedTimelineIndex{0};
    // Zoom level the MIDI surface asks for before it sends 33837
    // "ID_ZOOM_SETVAL"; -1 at start.
    std::atomic<int> requestedZoomLevel{-1};
    // While above 0, automatic scrolling waits: each check only counts it down.
    std::atomic<int> autoScrollHoldCount{0};
    // The control surfaces the windows tell about tabs and selections: set by
    // the owner at start and cleared before they go, both on the UI thread,
    // and read there; null where none.
    std::array<ControlSurface*, 2> surfaces{};
};

// A state handed in, or one of the holder's own when none was: for the
// windows, rows and clip views that can be made alone.
class SharedTimelineState {
public:
    explicit SharedTimelineState(TimelineState* shared = nullptr) : m_pShared(shared) {}
    SharedTimelineState(const SharedTimelineState&) = delete;
    SharedTimelineState& operator=(const SharedTimelineState&) = delete;

    void Use(TimelineState* shared) { m_pShared = shared; }
    TimelineState& Get() {
        if (!m_pShared) {
            m_pOwn = std::make_unique<TimelineState>();
            m_pShared = m_pOwn.get();
        }
        return *m_pShared;
    }

private:
    TimelineState* m_pShared = nullptr;
    std::unique_ptr<TimelineState> m_pOwn;
};

}  // namespace hx::tl

// Play speed factor of a shuttle step: 0, ±0.125, ±0.25, ±0.5, ±1, ±2, ±4,
// ±8, ±16, ±24, ±32 for steps 0 to ±10 (beyond ±10 as ±10).
float ShuttleSpeedForStep(int step);
// Stores clamp(step, -10, 10) as the kernel's shuttle step; at 0 the kernel
// pauses and ends scrubbing. Nothing without a kernel. Returns the stored step.
class AppPlayKernel;
int SetShuttleStep(AppPlayKernel* kernel, int step);
