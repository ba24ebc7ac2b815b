/*
 * Converts between frames, milliseconds and pixels for a zoomable time ruler and carries out the
 * drags made on it. ScaleFor turns a zoom level, percent and frame rate into a RulerScale, whose
 * pixels per frame the position, tick and hit-test functions then read. The marker functions hold
 * the list's m_LockB while they walk it. Both drags write new times straight into the markers or
 * the timeline header they are given, and leave storing and repainting to the caller.
 */
#include "app/timelinecore/arrange/RulerScale.h"

#include <algorithm>
#include <cmath>

#include "app/timelinecore/edit/ClipEditor.h"
#include "common/core/Timecode.h"

namespace hx::tl {
namespace {

struct LevelRow {
    int k;
    double unitSeconds;  // 0: one frame
    int ticksPerLong;
    int longPerLabel;
};

// Rows run from the widest view to the closest. Levels 1 to 8 count in seconds; from level 9 on a
// unit is one frame. Levels 12 and 13 share 5 pixels per frame and differ only in their tick
// pattern.
constexpr LevelRow kLevels[16] = {
    {5, 30, 10, 2}, {4, 12, 10, 2}, {8, 10, 6, 2}, {2, 1, 20, 2}, {4, 1, 10, 2}, {10, 1, 4, 2},
    {20, 1, 2, 2},  {40, 1, 1, 2},  {2, 0, 15, 4}, {3, 0, 12, 4}, {4, 0, 10, 2}, {5, 0, 8, 2},
    {5, 0, 6, 4},   {10, 0, 4, 2},  {20, 0, 2, 2}, {40, 0, 1, 2},
};

}  // namespace

RulerScale ScaleFor(int level, int percent, double fps) {
    RulerScale s;
    s.level = std::clamp(level, 1, 16);
    s.percent = percent;
    const LevelRow& row = kLevels[s.level - 1];
    const float f = static_cast<float>(percent) / 100.0f + 1.0f;
    // Cut to whole pixels, and pixelsPerFrame is derived from the cut value so that frames and
    // ticks stay aligned. Level 4 at 50 percent and 25 fps gives 3 pixels per 25 frames, 0.12
    // each.
    s.pixelsPerUnit = static_cast<int>(f * static_cast<float>(row.k));
    s.framesPerUnit = row.unitSeconds > 0 ? static_cast<float>(row.unitSeconds * fps) : 1.0f;
    s.ticksPerLongTick = row.ticksPerLong;
    s.longTicksPerLabel = row.longPerLabel;
    s.pixelsPerFrame = static_cast<float>(s.pixelsPerUnit) / s.framesPerUnit;
    return s;
}

int RulerFrameToX(const RulerScale& s, double frame, int scrollX) {
    // RulerXToFrame takes the added pixel off again: at 2 pixels per frame and no scroll, frame 10
    // gives x 21, and x 21 gives frame 10.
    return static_cast<int>(static_cast<double>(s.pixelsPerFrame) * frame + 0.499 - scrollX) + 1;
}

int MarkerX(const RulerScale& s, int64_t timeMs, int scrollX) {
    const auto frame = static_cast<double>(MsToFrame(static_cast<double>(timeMs)));
    return static_cast<int>(frame * static_cast<double>(s.pixelsPerFrame) - scrollX);
}

int64_t RulerXToFrame(const RulerScale& s, int x, int scrollX) {
    const double p = s.pixelsPerFrame == 0.0f ? 1.0 : static_cast<double>(s.pixelsPerFrame);
    return static_cast<int64_t>((scrollX + x - 1) / p + 0.499);
}

std::vector<RulerTick> VisibleTicks(const RulerScale& s, int64_t lengthFrames, int scrollX,
                                    int width) {
    std::vector<RulerTick> out;
    const int step = std::max(1, s.pixelsPerUnit);
    const double endX = static_cast<double>(lengthFrames) * static_cast<double>(s.pixelsPerFrame);
    // Ticks left of the view are skipped by arithmetic: the counters run
    // from time 0, where the first tick is long and labelled.
    int64_t t = scrollX > step ? (scrollX - 1) / step : 0;
    // Counting from scrollX - 1 keeps a tick that falls on x 0: with scrollX 101 and step 10 the
    // first is tick 10 at pixel 100.
    for (double pos = static_cast<double>(t) * step; pos <= endX; pos += step, ++t) {
        const int x = static_cast<int>(pos) - scrollX + 1;
        if (x > width) break;
        if (x < 0) continue;
        RulerTick tick;
        tick.x = x;
        tick.longTick = t % s.ticksPerLongTick == 0;
        tick.label = tick.longTick && (t / s.ticksPerLongTick) % s.longTicksPerLabel == 0;
        tick.frame = static_cast<int64_t>(static_cast<double>(t) * s.framesPerUnit);
        out.push_back(tick);
    }
    return out;
}

int HitMarker(CMarkerPointList& marks, const RulerScale& s, int scrollX, int x, int y) {
    CLockGuard g(marks.m_LockB, 0);
    int hit = -1, best = 0;
    bool first = true;
    const auto& a = marks.RawArray();
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i]) continue;
        const int mx = MarkerX(s, a[i]->time, scrollX);
        const auto d = static_cast<int>(std::hypot(x - mx, y - 39));
        if (first) {
            best = d;
            first = false;
        }
        if (d < 7 && d <= best) {
            best = d;
            hit = static_cast<int>(i);
        }
    }
    return hit;
}

int64_t DragSelectedMarkers(CMarkerPointList& marks, const std::vector<int64_t>& start, int64_t dMs,
                            int64_t oneFrameMs, int64_t lengthMs, int followIndex) {
    CLockGuard g(marks.m_LockB, 0);
    auto& a = marks.RawArray();
    // Markers beyond the recorded start positions are not moved.
    const size_t n = std::min(a.size(), start.size());
    auto selected = [&](size_t i) { return a[i] && MarkSelected(*a[i]) != 0; };
    int64_t followed = -1;
    for (size_t k = 0; k < n; ++k) {
        if (!selected(k)) continue;
        int64_t upper = lengthMs, lower = 0;
        // Selected neighbours are passed over because they move too. The list must be in time
        // order for these limits to hold.
        for (size_t j = k + 1; j < n; ++j)
            if (a[j] && !selected(j)) {
                upper = start[j];
                break;
            }
        for (size_t j = k; j-- > 0;)
            if (a[j] && !selected(j)) {
                lower = start[j];
                break;
            }
        // Reckoned from the drag's start, so repeated calls do not add up. The lower limit is
        // applied last and wins in a narrow gap: between 1000 and 1060 with 40 ms frames the
        // result is 1040.
        int64_t t = start[k] + dMs;
        t = std::min(t, upper - oneFrameMs);
        t = std::max(t, lower + oneFrameMs);
        a[k]->time = t;
        if (static_cast<int>(k) == followIndex) followed = t;
    }
    return followed;
}

bool DragActiveArea(CTimelineData& h, int kind, double anchorFrame, double* cursorFrame,
                    float pixelsPerFrame) {
    const auto ms = [](double frames) { return std::trunc(FrameToMs(std::trunc(frames))); };
    const double s = static_cast<double>(MsToFrame(h.activeAreaStart));
    const double n = static_cast<double>(MsToFrame(h.activeAreaLength));
    const double L = static_cast<double>(MsToFrame(h.length));
    // The area keeps at least one pixel's worth of frames, 2 at 0.5 pixels per frame.
    const double minFrames = 1.0 / (pixelsPerFrame == 0.0f ? 1.0 : pixelsPerFrame);
    bool held = false;
    double& cur = *cursorFrame;
    const double d = std::trunc(cur - anchorFrame);
    if (kind == 0) {
        // With s = 10 and d = -15 the cursor comes back 5 frames, so the area moves by -10 and
        // starts at 0.
        if (s + d < 0) {
            cur += -(s + d);
            held = true;
        }
        if (L - (n + s + d) < 0) {
            cur -= -(L - (n + s + d));
            held = true;
        }
        h.activeAreaStart = std::max(0.0, h.activeAreaStart + ms(cur - anchorFrame));
        if (h.activeAreaStart + h.activeAreaLength > h.length)
            h.activeAreaStart = h.length - h.activeAreaLength;
        return held;
    }
    cur = std::clamp(cur, 0.0, L);
    double dd = std::trunc(cur - anchorFrame);
    if (kind == 1) {
        // With n = 100 and a minimum of 2, dragging in by 120 is held at 98. The out edge stays
        // put because the length loses what the start gains.
        if (s + dd > s + n - minFrames) {
            cur = anchorFrame + (n - minFrames);
            dd = std::trunc(cur - anchorFrame);
            held = true;
        }
        h.activeAreaStart += ms(dd);
        h.activeAreaLength -= ms(dd);
    } else {
        if (n + dd < minFrames) {
            cur = anchorFrame - (n - minFrames);
            dd = std::trunc(cur - anchorFrame);
            held = true;
        }
        h.activeAreaLength += ms(dd);
    }
    h.activeAreaStart = std::max(0.0, h.activeAreaStart);
    if (h.activeAreaStart + h.activeAreaLength > h.length - 1)
        h.activeAreaStart = h.length - h.activeAreaLength - 1;
    return held;
}

}  // namespace hx::tl
