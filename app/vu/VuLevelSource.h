// VuLevelSource: what the VU meters read and where their gains go. The
// program hands the meter view one over its play kernel; tests hand it a
// fake. The meter's sampling and display workers call it as well as the UI
// thread, and every call answers "nothing there" while no kernel is there to
// ask (before the first one is made, after it is gone).
#pragma once

#include <cstdint>

struct VuTransport {
    bool started = false;  // past its initial state: something was cued or played
    bool playing = false;
    int64_t frame = 0;  // play position (frames)
    int64_t outputFrame = 0;  // the frame the output shows now
};

class VuLevelSource {
public:
    virtual ~VuLevelSource() = default;
    // false while no kernel is there.
    virtual bool ReadTransport(VuTransport* out) = 0;
    // The audio clips bound to tracks 0..tracks-1: the level of each that has
    // a reading is written to levels[its track] (levels may be null to only
    // count). Returns how many there are; -1 while no kernel is there.
    virtual int ReadTrackLevels(int32_t* levels, int tracks) = 0;
    // The levels of output channels 0..channels-1 into levels, and whether
    // the output clipped; false (levels untouched) while no kernel is there.
    virtual bool ReadOutputLevels(int* levels, int channels, bool* saturated) = 0;
    // The gains of output channels 0..channels-1; clipsChanged: the clips'
    // own gains changed too, so the kernel takes them again.
    virtual void ApplyGains(const int* gains, int channels, bool clipsChanged) = 0;
};
