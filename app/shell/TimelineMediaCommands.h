// The timeline views' commands on a clip's media file: Restore Selected and
// Restore All of the "Virtual Clip" menus (clips whose file is missing are
// pointed to where their files are now, with the repository's relinking,
// one question per folder) and "Open with external App" (the clicked clip's
// file handed to the desktop, never a program). The timeline library does
// not reach the repository's commands, so the shell adds these to every
// timeline view as it is built.
#pragma once

#include <functional>

#include "app/timeline/ViewExtensions.h"

class CProject;
class PlayKernel;

namespace hx::app {

// Adds the commands to what the timeline views are handed. project: where
// the relinked clips are stored (null: the commands do nothing); kernel: the
// play kernel that binds the changed clips again, asked at each use (empty
// or null: none). project must outlive the views.
void AddTimelineMediaCommands(hx::tl::ViewExtensions& views, CProject* project,
                              std::function<PlayKernel*()> kernel);

}  // namespace hx::app
