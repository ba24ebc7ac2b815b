// The mouse cursors of the timeline windows, by the ids the gestures use:
// 0 arrow, 104 move, 105 set in, 106 set out, 107 placement refused, 108
// play-cursor drag, 109 track resize, 160 scissor, 161 group move, 1093 zoom,
// 1100 variable in/out, 1102 insert into a gap, 1103 replace target, 1104
// mark point. They are drawn once, on first use.
#pragma once

#include <QCursor>

// The cursor of an id (the arrow for an unknown one).
QCursor TimelineCursor(int id);
class QWidget;

// Sets the cursor of id on widget (nothing for null); the widget keeps the id.
void SetTimelineCursor(QWidget* widget, int id);
// The id set last on widget (0 when none was, or for null).
int TimelineCursorId(const QWidget* widget);
