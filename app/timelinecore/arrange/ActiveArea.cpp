/*
 * Sets a timeline's active area from a point, the marks, a range or its clips, and turns it into
 * dialog texts and back. The area is held as a start and a length in milliseconds, so its end is
 * always worked out as their sum. The setters that can refuse test the new length before they
 * write, which leaves the header as it was on a refusal. CollectTimelineClips fills a list of
 * copies of the kind that the two clip-based commands measure.
 */
#include "app/timelinecore/arrange/ActiveArea.h"

#include <algorithm>
#include <cmath>

#include "app/timelinecore/arrange/Arranger.h"
#include "common/core/Timecode.h"

namespace hx::tl {

// The end stays where it is and the length makes up the difference: an area from 1000 to 5000 with
// t at 2000 becomes start 2000, length 3000. At t 5000 nothing would remain, so it is refused.
const char* SetAreaStartAt(CTimelineData& h, double t) {
    const double end = h.activeAreaStart + h.activeAreaLength;
    if (end - t <= 0) return kInvalidPoint;
    h.activeAreaStart = t;
    h.activeAreaLength = end - t;
    return nullptr;
}

const char* SetAreaEndAt(CTimelineData& h, double t) {
    const double length = t - h.activeAreaStart;
    if (length <= 0) return kInvalidPoint;
    h.activeAreaLength = length;
    return nullptr;
}

const char* SetAreaToMarks(CTimelineData& h) {
    const double length = h.markOut - h.markIn;
    if (length <= 0) return kInvalidInOut;
    h.activeAreaStart = h.markIn;
    h.activeAreaLength = length;
    return nullptr;
}

bool SetAreaToRange(CTimelineData& h, double from, double to) {
    from = std::min(from, h.length);
    if (to - from <= 0) return false;
    h.activeAreaStart = from;
    h.activeAreaLength = to - from;
    return true;
}

bool ExtendAreaOnClips(CTimelineData& h, const CComponentList& clips, bool wholeWhenEmpty) {
    // Edges are cut to whole ms before they are compared: clips at 1000.7 to 2500.9 and 4000 to
    // 6000.2 give start 1000 and length 5000.
    double lo = std::trunc(h.length), hi = 0;
    int n = 0;
    for (const CComponent* c : clips.RawArray()) {
        if (!c) continue;
        ++n;
        if (c->header.mediaLength <= 0) continue;
        lo = std::min(lo, std::trunc(c->header.timelineStart));
        hi = std::max(hi, std::trunc(c->header.timelineEnd));
    }
    // Only a list without clips comes here; the caller decides whether that means the whole
    // timeline or a refusal.
    if (n == 0) {
        if (!wholeWhenEmpty) return false;
        h.activeAreaStart = 0;
        h.activeAreaLength = std::trunc(h.length);
        return true;
    }
    h.activeAreaStart = lo;
    h.activeAreaLength = hi - lo;
    return true;
}

bool ExtendAreaEndToLastClip(CTimelineData& h, const CComponentList& clips) {
    double hi = 0;
    for (const CComponent* c : clips.RawArray())
        if (c && c->header.mediaLength > 0) hi = std::max(hi, std::trunc(c->header.timelineEnd));
    // Without a clip, or with every clip ending before the area, there is no
    // area to make: refused like the other commands refuse an empty one.
    const double length = hi - std::trunc(h.activeAreaStart);
    if (length <= 0) return false;
    h.activeAreaLength = length;
    return true;
}

AreaTexts FormatArea(const CTimelineData& h) {
    auto text = [](double ms) {
        CTimecode tc;
        tc.SetMs(ms);
        return tc.ToString();
    };
    return {text(h.activeAreaStart), text(h.activeAreaLength),
            text(h.activeAreaStart + h.activeAreaLength)};
}

void ReadArea(CTimelineData& h, const std::string& start, const std::string& duration) {
    // The texts hold frame counts at the exact rate split into fields at the
    // nominal one (Format): ParseNominal is their inverse, so a round trip at
    // 29.97 does not drift (Parse would read them as clock time).
    CTimecode tc;
    tc.ParseNominal(start);
    const double s = std::max(0.0, tc.GetMs());
    tc.ParseNominal(duration);
    double length = tc.GetMs();
    // The start is kept and the duration gives way: on a timeline of 10000 ms, start 8000 with
    // duration 5000 is stored with length 2000.
    if (std::trunc(s + length) > h.length) length = std::trunc(h.length) - s;
    h.activeAreaStart = s;
    h.activeAreaLength = length;
}

void CollectTimelineClips(CTimeline& t, CComponentList& out) {
    // The timeline's lock is taken first and held over the walk, each track's clip lock inside it.
    // Since out receives copies, it can be measured after both are released.
    CLockGuard g(t.lock, 0);
    for (CTrack* track : t.tracks.RawArray()) {
        if (!track) continue;
        CLockGuard gl(track->clips.m_LockA, 0);
        for (const CComponent* c : track->clips.RawArray()) {
            if (!c) continue;
            auto* copy = new CComponent();
            copy->CopyFrom(*c);
            out.Add(copy);
        }
    }
}

}  // namespace hx::tl
