/*
 * Carries sound between two threads through a byte ring of interleaved floats. The receiving
 * thread pushes planar frames, which are interleaved outside the lock and then copied in; the ring
 * grows when a frame does not fit. The streaming thread pulls, waiting on an event that a
 * successful push sets, and converts to 16-bit. The lock guards the ring and both positions, and a
 * format must be set before either side can move data.
 */
#include "plugins/Device_NdiReceive/AudioRoute.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int AudioRoute::Reset() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    m_format = AudioRouteFormat{};
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_ring);
    std::vector<uint8_t>().swap(m_interleave);
    std::vector<uint8_t>().swap(m_silence);
    m_read = m_write = 0;
    m_data.reset();
    return 0;
}

int AudioRoute::SetFormat(const AudioRouteFormat* format) {
    // Reset takes the lock itself and std::mutex is not recursive, so it runs before the lock
    // here. After a null format the route stays without one, and push and pull return -3.
    Reset();
    if (!format) return -1;
    std::lock_guard<std::mutex> lock(m_ringLock);
    m_format = *format;
    return 0;
}

void AudioRoute::SetLastFrame(const AudioRouteFormat& frame, int64_t timecode) {
    m_lastFrame = frame;
    m_lastTimecode = timecode;
}

uint32_t AudioRoute::AvailableLocked() const {
    if (m_ring.empty()) return 0;
    // Once the writer has wrapped, the ring size is added: size 51200, read 44800 and write 6400
    // give 12800 bytes.
    return m_write >= m_read ? m_write - m_read
                             : m_write + static_cast<uint32_t>(m_ring.size()) - m_read;
}

uint32_t AudioRoute::Available() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    return AvailableLocked();
}

uint32_t AudioRoute::RingSize() {
    std::lock_guard<std::mutex> lock(m_ringLock);
    return static_cast<uint32_t>(m_ring.size());
}

int64_t AudioRoute::Grow(uint32_t n) {
    const uint64_t size = static_cast<uint64_t>(n) + m_ring.size();
    if (size > kMaxRingBytes) return -1;
    std::vector<uint8_t> ring(static_cast<size_t>(size), 0);
    const uint32_t count = AvailableLocked();
    const size_t old = m_ring.size();
    // Unwraps the data to the start of the new ring. An empty old ring has a count of 0, so the
    // modulo by its size is not reached.
    for (uint32_t i = 0, p = m_read; i < count; ++i, p = (p + 1) % static_cast<uint32_t>(old))
        ring[i] = m_ring[p];
    m_ring.swap(ring);
    m_read = 0;
    m_write = count;
    return static_cast<int64_t>(size);
}

int AudioRoute::PushNdiAudio(const float* data, const AudioRouteFormat* frame) {
    if (!data || !frame) return -1;
    if (m_format.sampleRate == 0) return -3;
    const uint32_t b = m_format.bitsPerSample / 8u;
    const uint32_t channels = m_format.channels;
    const uint32_t samples = frame->samples;
    const uint32_t frameStep = frame->bitsPerSample / 8u;
    // A plane must hold its samples: a frame that says otherwise is not read.
    if (b != 4 || channels == 0 || samples == 0 || frame->layout != 0 || frameStep < 4 ||
        frame->channelStride < 0 ||
        static_cast<uint64_t>(frame->channelStride) < uint64_t(samples - 1) * frameStep + 4)
        return -1;
    const uint32_t length = channels * samples * b;
    if (length >= kMaxRingBytes) return -1;
    const uint8_t* source = nullptr;
    if (frame->sampleRate == m_format.sampleRate) {
        if (m_interleave.size() < length) m_interleave.assign(length, 0);
        const auto* in = reinterpret_cast<const uint8_t*>(data);
        const uint32_t present = std::min<uint32_t>(frame->channels, channels);
        uint8_t* out = m_interleave.data();
        for (uint32_t s = 0; s < samples; ++s) {
            uint32_t c = 0;
            for (; c < present; ++c, out += b)
                std::memcpy(
                    out, in + size_t(c) * size_t(frame->channelStride) + size_t(s) * frameStep, b);
            // Channels the frame lacks are silence, so the others stay in place.
            for (; c < channels; ++c, out += b) std::memset(out, 0, b);
        }
        source = m_interleave.data();
    } else {
        if (m_silence.size() < length) m_silence.assign(length, 0);
        source = m_silence.data();
    }

    {
        std::lock_guard<std::mutex> lock(m_ringLock);
        auto freeBytes = [&] { return static_cast<uint32_t>(m_ring.size()) - AvailableLocked(); };
        // The ring never fills completely: equal positions mean empty.
        if (length >= freeBytes()) Grow(4 * length);
        if (length >= freeBytes()) return -1;
        const uint32_t size = static_cast<uint32_t>(m_ring.size());
        const uint32_t first = std::min(length, size - m_write);
        std::memcpy(m_ring.data() + m_write, source, first);
        std::memcpy(m_ring.data(), source + first, length - first);
        m_write = (m_write + length) % size;
    }
    m_data.set();
    return 0;
}

int AudioRoute::PullAudio(int16_t* buffer, int lengthBytes, int tries) {
    if (!buffer) return -1;
    if (m_format.sampleRate == 0) return -3;
    if (lengthBytes <= 0) return 0;
    const uint32_t values = static_cast<uint32_t>(lengthBytes) / 2;
    std::memset(buffer, 0, values * 2);
    const uint32_t step = m_format.bitsPerSample / 8u;
    const uint32_t needed = step * values;
    int timedOut = 0;
    // Resetting the event before Available is checked again loses no push, as bytes are stored
    // before the event is set. Timeouts alone count as tries; a wake-up with too little data does
    // not use one up.
    while (Available() < needed) {
        if (m_data.wait(5)) {
            m_data.reset();
        } else if (++timedOut >= tries) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> lock(m_ringLock);
    const uint32_t size = static_cast<uint32_t>(m_ring.size());
    uint32_t p = m_read;
    for (uint32_t i = 0; i < values; ++i) {
        float f;
        std::memcpy(&f, m_ring.data() + p, sizeof f);
        // Full scale 1.0 becomes 32768 and is clamped to 32767. NaN passes through the clamp, and
        // casting it to an integer would be undefined, so it becomes 0 below.
        const float v = std::clamp(f * 32768.0f, -32768.0f, 32767.0f);
        buffer[i] = static_cast<int16_t>(std::isnan(v) ? 0.0f : v);
        p = (p + step) % size;
    }
    m_read = (m_read + needed) % size;
    return 0;
}
