// The sound of one NDI input on its way from the receiver thread to the
// graph's audio streaming thread: pushed frames (planar float, a plane per
// channel) are interleaved into a growing ring of floats in the route's
// channel count; the audio grabber pulls as many as its 16-bit buffer holds.
// Short of data, a pull waits briefly and otherwise gives silence.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/core/Event.h"

#pragma pack(push, 1)
// The route's format, or the description of one pushed frame.
struct AudioRouteFormat {
    uint16_t formatTag = 0;  // 1
    uint16_t channels = 0;
    uint32_t sampleRate = 0;  // 0: the route has no format
    uint16_t samples = 0;  // per channel, in a frame description
    uint16_t bitsPerSample = 0;  // 32 for float
    int32_t layout = 0;  // 0 planar
    int32_t channelStride = 0;  // bytes from one channel's plane to the next
    uint8_t reserved[44] = {};
};
#pragma pack(pop)
static_assert(sizeof(AudioRouteFormat) == 64);

class AudioRoute {
public:
    static constexpr uint32_t kMaxRingBytes = 8388608;

    AudioRoute() = default;
    ~AudioRoute() = default;
    AudioRoute(const AudioRoute&) = delete;
    AudioRoute& operator=(const AudioRoute&) = delete;

    // Frees the buffers and forgets the format; 0.
    int Reset();
    // Reset, then the format (-1 for null); 0.
    int SetFormat(const AudioRouteFormat* format);
    // Interleaves a frame into the ring: channels the frame lacks are
    // silence, channels beyond the route's are dropped, a frame of another
    // sample rate becomes silence of its length. 0; -1 for null arguments,
    // a malformed frame or no room (the frame is lost); -3 without a format.
    int PushNdiAudio(const float* data, const AudioRouteFormat* frame);
    // Fills lengthBytes of 16-bit output from the ring, waiting up to tries
    // times 5 ms for enough data. 0; -1 (null buffer, or not enough data in
    // time: the buffer is then silent); -3 without a format.
    int PullAudio(int16_t* buffer, int lengthBytes, int tries);
    // The description and timecode of the last frame the receiver had.
    void SetLastFrame(const AudioRouteFormat& frame, int64_t timecode);

    uint32_t RingSize();
    uint32_t Available();
    const AudioRouteFormat& Format() const { return m_format; }

private:
    uint32_t AvailableLocked() const;
    // Grows the ring by n bytes keeping its data; the new size or -1.
    int64_t Grow(uint32_t n);

    AudioRouteFormat m_format;
    AudioRouteFormat m_lastFrame;
    int64_t m_lastTimecode = 0;
    std::mutex m_ringLock;
    std::vector<uint8_t> m_ring;
    std::vector<uint8_t> m_interleave;  // pushing thread only
    std::vector<uint8_t> m_silence;  // pushing thread only, all zero
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    hx::Event m_data{true, false};
};
