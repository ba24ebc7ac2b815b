// The program's keyboard shortcuts as Qt key sequences, and their
// installation on a window: the frame translates keys through them before
// the focused control sees them.
#pragma once

#include <QKeySequence>
#include <vector>

#include "app/setup/AcceleratorTable.h"
#include "platform/ui/QtCommands.h"

class QWidget;

namespace hx::accel {

// The key sequence of an entry; empty for a key Qt has no code for.
QKeySequence KeySequenceOf(const Entry& e);

// Adds one window-wide action per entry of table to window, each sending its
// command to target(). When two entries name the same keys the first one
// wins, as in the table's own lookup (Qt would otherwise call both
// ambiguous and run neither). Each key takes the state of its command in
// target()'s chain as it is pressed: a key nobody there takes goes on to the
// focused control. Returns the number of actions added.
int InstallShortcuts(QWidget* window, const std::vector<Entry>& table, hx::TargetFn target);

}  // namespace hx::accel
