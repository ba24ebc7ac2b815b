// Names for the clip header fields the level, audio and DMX commands use,
// where the stored header keeps them under older names, and the level
// point's selection flag (a run-time byte that files never store).
#pragma once

#include <cstdint>
#include <cstring>

#include "common/model/Component.h"

namespace hx::lv {

// Gain as the gain dialog's slider position 0..100; 20 is unchanged. (The
// header is packed: its wider fields are read and written by value.)
inline float ClipGain(const CComponent& c) {
    return c.header.levelOffset;
}
inline void SetClipGain(CComponent& c, float gain) {
    c.header.levelOffset = gain;
}
inline uint8_t& AudioMuted(CComponent& c) {
    return c.header.soundMute;
}
inline uint8_t& PanSet(CComponent& c) {
    return c.header.panEnabled;
}
// Non-zero when Split Audio separated the clip from its media.
inline int32_t SplitAudio(const CComponent& c) {
    return c.header.splitChannel;
}
inline void SetSplitAudio(CComponent& c, int32_t split) {
    c.header.splitChannel = split;
}
inline uint8_t& DmxDisabled(CComponent& c) {
    return c.header.disabled;
}
// A clip that is neither audio nor DMX.
inline uint8_t& ClipDisabled(CComponent& c) {
    return c.header.pictureMute;
}
// Waveform magnification of the audio view: 0 none, 1 five times, 2 ten times.
inline uint8_t& WaveformZoom(CComponent& c) {
    return c.header.reserved959;
}
// Output channel 1..16 of the clip's channel, 0 not set.
inline uint8_t& AudioRoute(CComponent& c) {
    return c.header.reserved979;
}
// Second output channel 1..16 of a mono clip, 0 none.
inline uint8_t& AudioRoute2(CComponent& c) {
    return c.header.reserved986;
}
// The scale mode of a picture clip: 0 none, 1 fast, 2 linear, 3 cubic.
inline uint8_t& AutoScale(CComponent& c) {
    return c.header.reserved940;
}
// Its aspect-ratio correction: 0 none, 1 crop, 2 letter box.
inline uint8_t& ArCorrection(CComponent& c) {
    return c.header.reserved962;
}
// The speed dialog's trimmer (kept with the clip's frame mode).
inline int32_t SpeedTrimValue(const CComponent& c) {
    return c.header.reserved907;
}
inline void SetSpeedTrimValue(CComponent& c, int32_t value) {
    c.header.reserved907 = value;
}
// The firework cue's ignition delay in seconds (the cue record's first float).
inline float FireworkIgnitionDelay(const CComponent& c) {
    float v = 0;
    std::memcpy(&v, c.firework.data.reserved0, sizeof v);
    return v;
}
inline void SetFireworkIgnitionDelay(CComponent& c, float seconds) {
    std::memcpy(c.firework.data.reserved0, &seconds, sizeof seconds);
}
inline uint8_t& Selected(CLevelPoint& p) {
    return p.runtimeByte;
}

}  // namespace hx::lv
