// Menu items and tool-bar buttons as commands: an action carries its command
// id, sends it through the bus when triggered, and takes its enabled,
// checked and text state from the update-UI chain whenever its menu opens and,
// for tool bars, on idle.
#pragma once

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace hx {

class CommandTarget;

// Where the command goes: typically the main frame. Evaluated on every
// trigger and refresh, so it may follow the active window.
using TargetFn = std::function<CommandTarget*()>;

// Binds action to id: stores the id on the action and sends the command to
// target() when the action is triggered.
void bindCommand(QAction* action, int id, TargetFn target);
// The command id bound to action, 0 when none.
int commandIdOf(const QAction* action);
// Where action sends its command now (null: the application, or not bound).
CommandTarget* commandTargetOf(const QAction* action);
// Applies the update-UI state of every bound action in actions of widget
// (menu, tool bar): enabled, checked (the action becomes checkable when a
// handler checks it) and a renamed text. Sub-menus are included.
void refreshCommandActions(QWidget* widget, const TargetFn& target);
// Refreshes menu's actions each time it is about to show.
void refreshOnShow(QMenu* menu, TargetFn target);
// Keeps widget's actions (a tool bar) in step with the update-UI state while
// the program is idle: refreshed every periodMs from the event loop, and at
// once after one of them was triggered. Menus and bars so ask the same
// handlers and show the same state.
void refreshOnIdle(QWidget* widget, TargetFn target, int periodMs = 100);

// Windows that take the program's commands while the operator works in them
// (the timeline, repository, trim, DMX and fixture windows): the widget must
// also be a CommandTarget. commandWindowOf answers the marked window that
// holds w (w itself included), null when none does.
void markCommandWindow(QWidget* window);
QWidget* commandWindowOf(QWidget* w);

}  // namespace hx
