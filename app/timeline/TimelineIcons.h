// Drawn icons of the timeline windows (transport, zoom, tab and track header
// buttons): vector drawings painted at the size and pixel ratio asked for,
// so they stay crisp at 1x and 2x. No bitmaps.
#pragma once

#include <QIcon>

class QPainter;
class QRectF;

namespace hx::timeline {

// Names: "play", "pause", "loop", "prev-segment", "back-frame", "fwd-frame",
// "next-segment", "mark-in", "mark-out", "goto-in", "goto-out", "find-prev",
// "find-next", "find-all", "zoom-in", "zoom-out", "new-timeline". A null icon
// for an unknown name.
QIcon TimelineIcon(const char* name);
// Paints the drawing of name into r (no background).
void PaintTimelineIcon(QPainter& p, const QRectF& r, const char* name, bool disabled = false);
// The track header buttons: which 0 mute (power symbol), 1 lock (padlock);
// state 0 off, 1 on, 2 hover, 3 disabled.
void PaintTrackButton(QPainter& p, const QRectF& r, int which, int state);

}  // namespace hx::timeline
