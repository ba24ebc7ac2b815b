// What other windows add to every timeline view. The fixture windows and the
// shell build on the timeline library, so the view cannot call them: whoever
// owns the timelines (the main frame) fills one record at start and hands it
// to the views through their links; the view runs its command installers
// as it is built and reaches the Fixture Editor through it.
#pragma once

#include <functional>
#include <vector>

#include "app/timelinecore/edit/FixtureSettings.h"

class CTimelineView;

namespace hx::tl {

using ViewCommandInstaller = std::function<void(CTimelineView& view)>;

struct ViewExtensions {
    // Run in order by every view's constructor.
    std::vector<ViewCommandInstaller> installers;
    // "Fixture Settings..." and the level dialogs' fixture editor; empty:
    // they do nothing (Cancel).
    FixtureEditorRunner fixtureSettings;
};

}  // namespace hx::tl
