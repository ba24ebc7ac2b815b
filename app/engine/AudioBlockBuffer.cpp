#include "app/engine/AudioBlockBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int AudioBlockBuffer::Replace(const uint8_t* bytes, int length, double startMs, double endMs) {
    if (!bytes || length < 0) return -1;
    CLockGuard guard(m_lock, 4);
    if (static_cast<int>(m_data.size()) < length) {
        if (length > kMaxCapacity) return -1;
        m_data.assign(static_cast<size_t>(length), 0);
    }
    std::memcpy(m_data.data(), bytes, static_cast<size_t>(length));
    m_used = length;
    m_startMs = startMs;
    m_endMs = endMs;
    return 0;
}

void AudioBlockBuffer::Reset(double ms) {
    CLockGuard guard(m_lock, 4);
    m_used = 0;
    m_startMs = m_endMs = ms;
}

int AudioBlockBuffer::Append(const uint8_t* bytes, int length, double startMs, double endMs) {
    if (!bytes || length < 0) return -1;
    CLockGuard guard(m_lock, 2);
    int64_t capacity = static_cast<int64_t>(m_data.size());
    while (m_used + static_cast<int64_t>(length) > capacity) capacity += kGrowStep;
    if (capacity > kMaxCapacity) return -1;
    if (capacity > static_cast<int64_t>(m_data.size()))
        m_data.resize(static_cast<size_t>(capacity), 0);
    std::memcpy(m_data.data() + m_used, bytes, static_cast<size_t>(length));
    m_used += length;
    const int gap = startMs > m_endMs + 0.5 ? 254 : 0;
    m_endMs = endMs;
    return gap;
}

int AudioBlockBuffer::Extract(uint8_t* destination, int length, double fromMs, double toMs,
                              bool preview) {
    if (!destination || length < 0) return -1;
    CLockGuard guard(m_lock, 1);
    double span = toMs - fromMs;
    if (span == 0) {
        fromMs = m_startMs;
        toMs = m_startMs + m_frameMs;
        span = m_frameMs;
    }
    if (std::fabs(fromMs - m_startMs) < span / 3) fromMs = m_startMs;
    bool consume = !preview;
    if (fromMs < m_startMs - 0.5) {
        fromMs = m_startMs;
        consume = false;
    }
    const int frameBytes = std::max(1, m_outChannels * m_outBits / 8);
    double offsetMs = 0;
    int offset = 0;
    if (!preview && m_frameMs == std::floor(m_frameMs)) {
        offsetMs = std::max(0.0, fromMs - m_startMs);
        offset = static_cast<int>(BytesPerSecond() * offsetMs / 1000.0 + 0.01);
        offset -= offset % frameBytes;
    }
    int count = 0;
    if (preview || m_endMs + 0.5 >= toMs) {
        // Only bytes that hold samples: the tail of a short buffer is silence.
        count = std::clamp(m_used - offset, 0, length);
        if (count > 0) std::memcpy(destination, m_data.data() + offset, static_cast<size_t>(count));
    }
    if (count < length) std::memset(destination + count, 0, static_cast<size_t>(length - count));
    if (!preview && consume && count > 0) {
        const int taken = std::min(m_used, offset + count);
        if (m_used > taken)
            std::memmove(m_data.data(), m_data.data() + taken, static_cast<size_t>(m_used - taken));
        m_used -= taken;
        m_startMs += span + offsetMs;
    } else if (!preview && consume && offset > 0) {
        // The reader has moved past samples that have not all come in yet
        // (the output's prefill runs ahead of a source that has just been
        // started). What lies before the asked time is never asked for
        // again: it is dropped now, or the buffer would trail the play for
        // good, and the source, paced by how much it holds, would fill ever
        // more slowly behind it.
        const int stale = std::min(m_used, offset);
        if (m_used > stale)
            std::memmove(m_data.data(), m_data.data() + stale, static_cast<size_t>(m_used - stale));
        m_used -= stale;
        // Emptied, it starts where the next block will: the end of the last.
        m_startMs =
            m_used == 0 ? m_endMs : m_startMs + 1000.0 * stale / std::max(1, BytesPerSecond());
    }
    return 1;
}

void AudioBlockBuffer::SetHeldFormat(int channels, int rate, int bits) {
    CLockGuard guard(m_lock, 4);
    m_outChannels = channels;
    m_outRate = rate;
    m_outBits = bits;
}

void AudioBlockBuffer::SetInputFormat(int channels, int rate, int bits) {
    CLockGuard guard(m_lock, 4);
    m_inChannels = channels;
    m_inRate = rate;
    m_inBits = bits;
}

int AudioBlockBuffer::Used() {
    CLockGuard guard(m_lock, 1);
    return m_used;
}
int AudioBlockBuffer::Capacity() {
    CLockGuard guard(m_lock, 1);
    return static_cast<int>(m_data.size());
}
double AudioBlockBuffer::StartMs() {
    CLockGuard guard(m_lock, 1);
    return m_startMs;
}
double AudioBlockBuffer::EndMs() {
    CLockGuard guard(m_lock, 1);
    return m_endMs;
}
