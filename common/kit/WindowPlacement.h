// Where tool windows and dialogs appear: over the main window, inside its
// client area (below menu and tool bar), on the main window's screen, so
// that nothing lands on the menu bar or at the screen's corner when no
// window manager places it.
#pragma once

#include <QRect>

class QWidget;

namespace hx::kit {

// The program's main window: the top-level main window that is visible (the
// first one otherwise), or null.
QWidget* FindMainWindow();
// owner's client area in global coordinates: the central widget of a main
// window, else the content of owner's window below its menu bar (if any).
QRect ClientAreaOnScreen(const QWidget* owner);
// Moves window (a top-level window or a child of owner's window) into
// owner's client area: centred when centre is set, else only pulled inside;
// shrunk when it is larger than the area. A null owner means the main
// window; without one nothing moves.
void PlaceOverOwner(QWidget* window, const QWidget* owner, bool centre);
// The same for a rectangle stored relative to owner's client area: the
// window gets that rectangle, pulled inside the area.
void PlaceInClientArea(QWidget* window, const QWidget* owner, const QRect& clientRect);
// Makes the top-level window a window of owner's window (a null owner: the
// active modal dialog, else the main window), so it never falls behind it:
// a window manager that keeps owned windows above their owner does, and for
// one that does not (or none), a press in the owner or its activation raises
// the owner's shown windows again, after the manager raised the owner. Call
// it before each show: reparenting clears it. Nothing happens without an
// owner that has a native window, or when owner is window itself or one of
// its own windows.
void KeepAboveOwner(QWidget* window, const QWidget* owner);
// Raises owner's shown windows (those kept above it, and theirs) above it:
// after the owner raised itself.
void RaiseOwnedWindows(const QWidget* owner);
// Moves the top-level window so that its whole frame (the title bar and
// borders a window manager adds, taken from the owner's frame while the
// window's own is not known yet) lies on the available area of the owner's
// screen (a null owner: the main window; without one, the window's own
// screen); shrinks it when it is larger.
void KeepFrameOnScreen(QWidget* window, const QWidget* owner);
// window's geometry relative to owner's client area (what PlaceInClientArea
// takes back).
QRect ClientRelativeGeometry(const QWidget* window, const QWidget* owner);

}  // namespace hx::kit
