// What the timeline views reach above themselves: the project they show and
// edit, the play kernel, the preview caches, the 3D viewer link, the
// program's trim window, the repository window's shown browser, whoever
// follows the active timeline, the state the timeline windows share and the
// device manager whose export devices the export dialog offers. The main
// frame hands them to the timeline frame,
// which hands them to every view, bar, dialog and row it makes; a part
// without a link does nothing where it would use it (without a state it
// keeps its own). UI thread only: the bars and dialogs poll on timers of the
// UI thread, where the program also stops and frees the kernel.
#pragma once

#include <functional>
#include <vector>

#include "app/setup/AcceleratorTable.h"

#include "app/timeline/ViewExtensions.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/state/TimelineState.h"

class AppPlayKernel;
class CComponentList;
class CProject;
class CTimeline;
class DeviceManager;
class ThumbnailServer;
class WaveFormServer;
namespace hx::app {
class ModalRunner;
}

namespace hx::tl {

// The shown repository browser.
struct RepositoryLink {
    // Clips were added, removed or replaced in the timelines: the browser
    // marks again which of its clips the timelines use.
    std::function<void()> sync;
    // Appends copies of clips to the browser, which stores its repository;
    // false (nothing done) without a repository window.
    std::function<bool(CComponentList&)> add;

    void Sync() const {
        if (sync) sync();
    }
    bool Add(CComponentList& clips) const { return add && add(clips); }
};

// Whoever follows the timeline the operator works on (the preview window's
// transport bar): told each time another tab becomes the active one.
struct ActiveTimelineLink {
    std::function<void(const CTimeline&)> changed;

    void Changed(const CTimeline& timeline) const {
        if (changed) changed(timeline);
    }
};

struct TimelineLinks {
    TrimWindowLink* trim = nullptr;
    const RepositoryLink* repository = nullptr;
    // The state every timeline window shares; a window handed none keeps
    // one of its own.
    TimelineState* state = nullptr;
    // The commands and the Fixture Editor other windows add to the views;
    // none: a view has only its own.
    const ViewExtensions* extensions = nullptr;
    const ActiveTimelineLink* activeTimeline = nullptr;
    // The project the windows show and store their edits in; it must outlive
    // them. None: nothing is fetched or stored.
    CProject* project = nullptr;
    // The play kernel while it runs, asked at each use: the program stops it
    // (the answer is null from then on) before it frees it. None: nothing
    // plays.
    std::function<AppPlayKernel*()> kernel;
    // Whose export devices the export dialog offers; it must outlive the
    // windows. None: the dialog offers no device.
    DeviceManager* devices = nullptr;
    // The preview caches the clip views draw their pictures and envelopes
    // from; they must outlive the windows. None: plain clip bodies.
    ThumbnailServer* thumbnails = nullptr;
    WaveFormServer* waveforms = nullptr;
    // Sends clips to the 3D viewer (mode 1 updates the objects it has, 2
    // adds or updates all, 4 adds only the missing ones); the viewer link's
    // answer. None: the viewer commands do nothing.
    std::function<int(CComponentList*, int mode)> viewerSync;
    // The shortcuts the key-list export writes; it must outlive the views.
    const std::vector<hx::accel::Entry>* keys = &hx::accel::ProgramTable();
    // What runs the dialogs the windows open (none: each its own modal loop).
    hx::app::ModalRunner* modals = nullptr;

    AppPlayKernel* Kernel() const { return kernel ? kernel() : nullptr; }
};

}  // namespace hx::tl
