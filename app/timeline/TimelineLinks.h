// What the timeline views reach above themselves: the program's trim window,
// the repository window's shown browser and the state the timeline windows
// share. The main frame owns all three and hands them to the timeline
// frame, which hands them to every view it makes; a view without a link does
// nothing where it would use it (without a state it keeps its own). UI
// thread only.
#pragma once

#include <functional>

#include "app/timeline/ViewExtensions.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/state/TimelineState.h"

class CComponentList;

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

struct TimelineLinks {
    TrimWindowLink* trim = nullptr;
    const RepositoryLink* repository = nullptr;
    // The state every timeline window shares; a window handed none keeps
    // one of its own.
    TimelineState* state = nullptr;
    // The commands and the Fixture Editor other windows add to the views;
    // none: a view has only its own.
    const ViewExtensions* extensions = nullptr;
};

}  // namespace hx::tl
