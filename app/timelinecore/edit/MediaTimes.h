// Where an instant of a clip's media plays on the timeline, and back: through
// the clip's in point, speed and direction, without rounding to frames. Mark
// points are such instants: they are set, drawn and cut at with these.
#pragma once

#include "common/model/Component.h"

namespace hx::tl {

inline double SpeedFactor(const CComponentData& h) {
    return h.speed == 0.0f ? 1.0 : static_cast<double>(h.speed);
}

// The instant of the file (ms) that plays at a timeline time.
inline double TimelineToMediaMs(const CComponent& c, double timelineMs) {
    const CComponentData& h = c.header;
    const double played = (timelineMs - h.timelineStart) * SpeedFactor(h);
    return h.reverse ? h.mediaIn + h.mediaLength - played : h.mediaIn + played;
}

// The timeline time at which an instant of the file plays.
inline double MediaToTimelineMs(const CComponent& c, double mediaMs) {
    const CComponentData& h = c.header;
    const double played = h.reverse ? h.mediaIn + h.mediaLength - mediaMs : mediaMs - h.mediaIn;
    return h.timelineStart + played / SpeedFactor(h);
}

}  // namespace hx::tl
