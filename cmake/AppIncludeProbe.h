// Never compiled: app_include_direction_bites checks this file as if it lay
// in app/timelinecore/edit, where an include of the shell goes against the
// layers and must be refused.
#pragma once

#include "app/shell/MainFrame.h"
