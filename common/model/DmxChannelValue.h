// How one DMX channel's level becomes slot values: the scale of a key
// group, the 8- and 16-bit forms, additive sums. Shared by the clip's own
// render and the render plan of the play kernel, so both write the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/model/Fixture.h"

namespace hx::model::dmx {

// Clamps a computed channel value into a byte instead of letting it wrap.
inline uint8_t ClampByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

inline uint32_t Clamp16(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint32_t>(v);
}

// Times from files may be anything: convert to whole milliseconds without
// overflowing (NaN counts as 0).
inline int64_t ToMs(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.0e18) return INT64_C(9000000000000000000);
    if (v <= -9.0e18) return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

struct ChannelScale {
    double span;
    double bottom;
    double top;
};

inline ChannelScale ScaleOf(const CKeyGroup& k) {
    const double lo = k.minPercent;
    double hi = k.maxPercent;
    if (hi <= 0.0) hi = 100.0;
    int32_t top = k.dmxMax;
    if (top <= 0) top = 255;
    return {hi - lo, static_cast<double>(k.dmxMin), static_cast<double>(top)};
}

inline int FineShift(const CKeyGroup& k) {
    int s = k.fineShift;
    return s < 0 ? 0 : (s > 7 ? 7 : s);
}

// What a key group's level needs to become slot values.
struct ChannelSlots {
    int32_t channelOffset;  // coarse, 1-based within the fixture
    int32_t fineChannelOffset;  // 1-based; 0 or less: an 8-bit channel
    int32_t fineShift;  // clamped to 0..7
    ChannelScale scale;
};

inline ChannelSlots SlotsOf(const CKeyGroup& k) {
    return {k.channelOffset, k.fineChannelOffset, FineShift(k), ScaleOf(k)};
}

// Writes one channel level into the slots; additive sums are capped at 255.
inline void PutChannel(uint8_t* values, uint8_t* mask, int length, int p, const ChannelSlots& k,
                       double level, bool additive) {
    // 64-bit sums: channel offsets come from files and may be anything.
    int64_t coarse = int64_t{p} + k.channelOffset - 1;
    if (coarse < 0) coarse = 0;
    const int64_t fineOffset = k.fineChannelOffset;
    const ChannelScale& sc = k.scale;
    auto put = [&](int64_t slot, uint32_t v) {
        if (additive) v = std::min<uint32_t>(v + values[slot], 255);
        values[slot] = static_cast<uint8_t>(v);
        if (mask) mask[slot] = 1;
    };
    if (fineOffset <= 0) {
        const double v =
            sc.span == 0.0 ? 0.0 : level / sc.span * (sc.top - sc.bottom) + sc.bottom + 0.45;
        if (coarse < length) put(coarse, ClampByte(v));
    } else {
        const uint32_t w = sc.span == 0.0 ? 0 : Clamp16(level / sc.span * 65535.0 + 0.45);
        const int64_t fine = p + fineOffset - 1;
        if (coarse < length) put(coarse, w >> 8);
        if (fine >= 0 && fine < length) put(fine, (w & 255u) >> k.fineShift);
    }
}

inline void PutChannel(uint8_t* values, uint8_t* mask, int length, int p, const CKeyGroup& k,
                       double level, bool additive) {
    PutChannel(values, mask, length, p, SlotsOf(k), level, additive);
}

}  // namespace hx::model::dmx
