#pragma once
// The decoded audio an audio clip source holds for the mixer: blocks appended
// by the graph's streaming thread, extracted frame by frame by the mixer's
// thread, both under the buffer's lock.

#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"

class AudioBlockBuffer {
public:
    static constexpr int kInitialCapacity = 100000;
    static constexpr int kGrowStep = 100000;
    static constexpr int kMaxCapacity = 10000000;

    AudioBlockBuffer() : m_data(kInitialCapacity, 0) {}

    // Replaces the content with one block; -1 for a block above the limit.
    int Replace(const uint8_t* bytes, int length, double startMs, double endMs);
    // Empties the buffer; the next block starts at ms.
    void Reset(double ms);
    // Appends a block, growing in 100000-byte steps up to the limit (-1
    // beyond it, nothing kept). 254 when the block starts more than 0.5 ms
    // after the end of the previous one, else 0.
    int Append(const uint8_t* bytes, int length, double startMs, double endMs);
    // Copies the samples of [fromMs, toMs) into destination (length bytes).
    // Only filled bytes are ever copied; what the buffer does not hold is
    // silence. Without the preview flag the copied span is consumed, and so
    // is what lies before fromMs when the span is not held yet. -1 for a
    // null destination, else 1.
    int Extract(uint8_t* destination, int length, double fromMs, double toMs, bool preview);

    void SetHeldFormat(int channels, int rate, int bits);
    void SetInputFormat(int channels, int rate, int bits);

    // Snapshots (under the lock).
    int Used();
    int Capacity();
    double StartMs();
    double EndMs();
    // Frame duration of the program's timecode in ms (set by the owner).
    void SetFrameMs(double ms) { m_frameMs = ms; }

private:
    int BytesPerSecond() const { return m_outChannels * m_outRate * m_outBits / 8; }

    CLockObj m_lock;
    std::vector<uint8_t> m_data;
    int m_used = 0;
    int m_inChannels = 0, m_inRate = 0, m_inBits = 0;
    int m_outChannels = 2, m_outRate = 48000, m_outBits = 16;
    double m_startMs = 0;
    double m_endMs = 0;
    double m_frameMs = 40;
};
