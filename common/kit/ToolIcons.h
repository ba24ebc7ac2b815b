// The program's tool-bar and window icons: vector drawings in the theme's
// colours, painted at whatever size and pixel ratio they are asked for, so
// they stay sharp at 1x and 2x. The disabled form is a flat grey of the same
// drawing.
#pragma once

#include <QIcon>

namespace hx::kit {

// The icon of a command id (tool-bar buttons, 194 the program itself); a
// null icon for an id without a drawing.
QIcon ToolIcon(int commandId);
// Name of the drawing ("halvex-save"), empty for an id without one. A
// ToolIcon answers it as QIcon::name().
const char* ToolIconName(int commandId);

}  // namespace hx::kit
