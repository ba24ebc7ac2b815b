// "Fixture Settings..." of the timeline: the Fixture Editor on the clicked
// DMX clip. The editor's windows build on the timeline library, so the
// timeline reaches them through a runner its owner hands the views
// (ViewExtensions.h).
#pragma once

#include <functional>

#include "common/model/Component.h"

namespace hx::tl {

// Runs the Fixture Editor modally on clip (its "Fixture Settings" mode),
// which it edits in place; 1 (IDOK) when the user applied the edit. The
// editor may store the clip into the project and the player while it is
// open. Unset (no windows): Fixture Settings does nothing.
using FixtureEditorRunner = std::function<int(CComponent& clip)>;

// The menu command.
inline constexpr int kCmdFixtureSettingsMenu = 33720;

}  // namespace hx::tl
