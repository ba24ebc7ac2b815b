// The timeline view's level, fade, audio, DMX, effect-file and clip-setting
// commands (what the clip menus and the program's keys send), and the level
// drag notices of its clip views: the views' handle selection goes into the
// working copy, the command runs on the view's clip editor with the
// program's dialogs over the view, and the rows show the result.
#pragma once

#include <vector>

#include "app/clipui/ClipEditDialogs.h"

class CTimelineView;

namespace hx::lv {
class LevelCommands;
}

// Registers the commands on view (once, from its constructor); the returned
// commands live as long as the view.
hx::lv::LevelCommands& InstallLevelCommands(CTimelineView* view);

// The commands above that the timeline tab view passes on to its active
// view (the program's keys reach the tab view first).
const std::vector<int>& LevelCommandIds();
