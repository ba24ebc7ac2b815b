// Commands other windows add to every timeline view as it is built. The
// fixture windows build on the timeline library, so they register their
// view commands (the manual control, storing the Fixture Editor's clip)
// here at start-up instead of the view calling them.
#pragma once

#include <functional>
#include <vector>

class CTimelineView;

namespace hx::tl {

using ViewCommandInstaller = std::function<void(CTimelineView& view)>;
// Run in order by every view's constructor; add before views are built.
std::vector<ViewCommandInstaller>& ViewCommandInstallers();

}  // namespace hx::tl
