// The time ruler's arithmetic, without a window: the scale of a zoom level,
// frame and pixel positions, the marker hit test, the marker drag and the
// drag of the active area.
#pragma once

#include <cstdint>
#include <vector>

#include "common/model/Timeline.h"

namespace hx::tl {

// The selection byte of a mark (never stored).
inline uint8_t& MarkSelected(CMarkerPoint& m) {
    return m.reserved47[17];
}
inline uint8_t MarkSelected(const CMarkerPoint& m) {
    return m.reserved47[17];
}

struct RulerScale {
    int level = 1;
    int percent = 0;
    float pixelsPerFrame = 1.0f;
    float framesPerUnit = 1.0f;
    int pixelsPerUnit = 1;  // pixels between two ticks
    int ticksPerLongTick = 10;
    int longTicksPerLabel = 2;
};

// The scale of a zoom level (1..16, clamped) and percent at fps.
RulerScale ScaleFor(int level, int percent, double fps);

// x of a frame on the ruler scrolled by scrollX.
int RulerFrameToX(const RulerScale& s, double frame, int scrollX);
// x of a marker's triangle tip.
int MarkerX(const RulerScale& s, int64_t timeMs, int scrollX);
// The frame under x (relative 0).
int64_t RulerXToFrame(const RulerScale& s, int x, int scrollX);

// One tick of the scale painted between 0 and width.
struct RulerTick {
    int x = 0;
    bool longTick = false;
    bool label = false;
    int64_t frame = 0;
};
std::vector<RulerTick> VisibleTicks(const RulerScale& s, int64_t lengthFrames, int scrollX,
                                    int width);

// The marker under (x, y): the nearest tip within 7 pixels, the later one on
// equal distance; -1 without.
int HitMarker(CMarkerPointList& marks, const RulerScale& s, int scrollX, int x, int y);

// Moves the selected markers by dMs from their positions at the drag start
// (start), each kept one frame inside its unselected neighbours (0 and
// lengthMs at the ends). Returns the new time of the marker at followIndex
// (-1 when it is not selected or out of range).
int64_t DragSelectedMarkers(CMarkerPointList& marks, const std::vector<int64_t>& start, int64_t dMs,
                            int64_t oneFrameMs, int64_t lengthMs, int followIndex);

// The active area dragged: kind 0 move, 1 set in, 2 set out; cursorFrame is
// pulled back where it would cross a limit. True when held back.
bool DragActiveArea(CTimelineData& h, int kind, double anchorFrame, double* cursorFrame,
                    float pixelsPerFrame);

}  // namespace hx::tl
