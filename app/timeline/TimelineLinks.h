// What the timeline views reach above themselves: the project they show and
// edit, the play kernel, the program's trim window, the repository window's
// shown browser, whoever follows the active timeline and the state the
// timeline windows share. The main frame hands them to the timeline frame,
// which hands them to every view, bar, dialog and row it makes; a part
// without a link does nothing where it would use it (without a state it
// keeps its own). UI thread only: the bars and dialogs poll on timers of the
// UI thread, where the program also stops and frees the kernel.
#pragma once

#include <functional>

#include "app/timeline/ViewExtensions.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/state/TimelineState.h"

class AppPlayKernel;
class CComponentList;
class CProject;
class CTimeline;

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

    AppPlayKernel* Kernel() const { return kernel ? kernel() : nullptr; }
};

}  // namespace hx::tl
