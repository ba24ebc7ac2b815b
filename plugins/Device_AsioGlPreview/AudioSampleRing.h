// The buffer between the preview's graph and the multichannel driver: host
// blocks are appended as they come, the driver's thread reads one buffer of
// sample frames per output channel and then consumes them.
//
// Latency is bounded both ways: output starts (and restarts after running
// dry) only once one host block and two driver buffers are held, and when
// the two clocks drift so that more than three times that piles up, the
// oldest frames are dropped back to it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"

class AudioSampleRing {
public:
    static constexpr int kGrowStep = 100000;
    static constexpr int kMaxBytes = 10000000;

    AudioSampleRing();
    ~AudioSampleRing();
    AudioSampleRing(const AudioSampleRing&) = delete;
    AudioSampleRing& operator=(const AudioSampleRing&) = delete;

    // Appends one block of interleaved samples in the given format. A format
    // other than the held one drops what is held first (it could not be read
    // in the new layout). -1 when the ring would exceed kMaxBytes (nothing
    // changes) or for bad arguments; else 0.
    int Append(const uint8_t* data, int bytes, int channels, int rate, int bits);
    int AvailableFrames();
    // Writes n samples of channel s, oldest first, into dst at the output
    // width (16: the sample; 24: a zero byte, then the sample; 32: two zero
    // bytes, then the sample). Frames the ring does not hold are written as
    // zeros. -1 (nothing written) for a null destination, a channel not held,
    // samples that are not 16-bit or another width; else 0. Removes nothing.
    int Read(void* dst, int n, int s, int width);
    // Removes n sample frames from the front.
    void Consume(int n);
    void Reset();

    // Driver side: whether a buffer of n frames can be played now.
    bool ReadyToPlay(int n);
    // Driver side, after a buffer played: consumes it and bounds the latency.
    void Played(int n);
    // Driver side: a buffer found nothing to play.
    void Starved();

    int Channels() const { return m_channels; }
    int SampleRate() const { return m_rate; }
    int Bits() const { return m_bits; }
    int Capacity();
    int64_t Underruns() const { return m_underruns; }
    int64_t DroppedFrames() const { return m_dropped; }
    // Frames needed before output starts, for a driver buffer of n frames.
    int PrerollFrames(int n) const { return m_lastBlockFrames + 2 * n; }

private:
    int FramesLocked() const;
    void DropLocked(int frames);

    CLockObj m_lock;
    std::vector<uint8_t> m_buffer;  // capacity = size
    int m_used = 0;
    int m_channels = 0;
    int m_rate = 0;
    int m_bits = 0;
    int m_lastBlockFrames = 0;
    bool m_primed = false;
    int64_t m_underruns = 0;
    int64_t m_dropped = 0;
};
