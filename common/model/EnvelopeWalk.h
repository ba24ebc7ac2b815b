// The one walk over an envelope's points, in time order, that every level
// look-up with moved anchors makes: place(point, &time, &level) says where a
// point lies and its level (false: no point there), and the neighbours of t
// give the level. Shared by the envelope list and the DMX render plan.
#pragma once

#include <cstdint>

#include "common/model/LevelPoints.h"

template <class It, class Place>
float WalkEnvelope(It first, It last, int64_t t, Place place) {
    int64_t t0 = t;
    float l0 = 0.0f;
    int64_t t1 = t;
    float l1 = 0.0f;
    bool haveNext = false;
    for (; first != last; ++first) {
        int64_t at = 0;
        float level = 0.0f;
        if (!place(*first, &at, &level)) continue;
        if (at == t) return level;
        if (at > t) {
            t1 = at;
            l1 = level;
            haveNext = true;
            break;
        }
        t0 = at;
        l0 = level;
    }
    if (!haveNext) {
        // Every point passed: the last one is both neighbours.
        t1 = t0;
        l1 = l0;
    }
    return InterpolateLevel(t, t0, l0, t1, l1);
}
