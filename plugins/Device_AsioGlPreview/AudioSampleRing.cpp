/*
 * Keeps interleaved sample bytes in one flat vector with the oldest frame at offset 0, so reading
 * needs no wrap-around and consuming shifts the rest down. The playing side asks ReadyToPlay, then
 * calls Read once per channel and Played once, or Starved when there was too little. Public calls
 * take the lock one by one; the Locked helpers expect it to be held already.
 */
#include "plugins/Device_AsioGlPreview/AudioSampleRing.h"

#include <algorithm>
#include <cstring>

namespace {
// Owner tags of the ring's lock.
constexpr int kTagAppend = 2;
constexpr int kTagReset = 3;
constexpr int kTagConsume = 4;
constexpr int kTagRead = 6;

struct Guard {
    Guard(CLockObj& lock, int tag) : l(lock) { l.Lock(tag); }
    ~Guard() { l.Unlock(); }
    CLockObj& l;
};
}  // namespace

AudioSampleRing::AudioSampleRing() : m_buffer(kGrowStep, 0) {}

AudioSampleRing::~AudioSampleRing() {
    m_lock.Close();
}

int AudioSampleRing::FramesLocked() const {
    if (m_channels <= 0 || m_bits <= 0 || m_used <= 0) return 0;
    return m_used / (m_channels * ((m_bits + 7) / 8));
}

int AudioSampleRing::Append(const uint8_t* data, int bytes, int channels, int rate, int bits) {
    if (!data || bytes <= 0 || channels <= 0 || bits <= 0) return -1;
    Guard g(m_lock, kTagAppend);
    // A change of rate alone does not count as a new format, so the held frames stay.
    if (channels != m_channels || bits != m_bits) {
        m_used = 0;
        m_primed = false;
    }
    m_channels = channels;
    m_rate = rate;
    m_bits = bits;
    // Summed in 64 bits so that a large block cannot overflow. A need of 250,000 bytes rounds up
    // to three steps, 300,000.
    const int64_t need = static_cast<int64_t>(m_used) + bytes;
    if (need > static_cast<int64_t>(m_buffer.size())) {
        // Whole growth steps, as many as the block needs.
        const int64_t grown = (need + kGrowStep - 1) / kGrowStep * kGrowStep;
        if (grown > kMaxBytes) return -1;
        m_buffer.resize(static_cast<size_t>(grown), 0);
    }
    std::memcpy(m_buffer.data() + m_used, data, static_cast<size_t>(bytes));
    m_used += bytes;
    m_lastBlockFrames = bytes / (channels * ((bits + 7) / 8));
    return 0;
}

int AudioSampleRing::AvailableFrames() {
    Guard g(m_lock, kTagRead);
    return FramesLocked();
}

int AudioSampleRing::Capacity() {
    Guard g(m_lock, kTagRead);
    return static_cast<int>(m_buffer.size());
}

int AudioSampleRing::Read(void* dst, int n, int s, int width) {
    if (!dst || n <= 0) return -1;
    Guard g(m_lock, kTagRead);
    if (s < 0 || s >= m_channels || m_bits != 16) return -1;
    if (width != 16 && width != 24 && width != 32) return -1;
    const int out = width / 8;
    auto* d = static_cast<uint8_t*>(dst);
    // Clearing first provides both the zero low bytes of wider samples and the silence after the
    // last held frame.
    std::memset(d, 0, static_cast<size_t>(n) * out);
    const int frames = std::min(n, FramesLocked());
    const uint8_t* src = m_buffer.data() + 2 * s;
    const int stride = 2 * m_channels;
    for (int i = 0; i < frames; ++i) {
        // The sample fills the top two bytes: offset 0 for 16 bits, 1 for 24, 2 for 32.
        uint8_t* o = d + i * out + (out - 2);
        o[0] = src[i * stride];
        o[1] = src[i * stride + 1];
    }
    return 0;
}

void AudioSampleRing::Consume(int n) {
    if (n <= 0) return;
    Guard g(m_lock, kTagConsume);
    DropLocked(n);
}

void AudioSampleRing::DropLocked(int frames) {
    if (m_channels <= 0 || m_bits <= 0) return;
    const int64_t bytes =
        std::min<int64_t>(static_cast<int64_t>(frames) * m_channels * m_bits / 8, m_used);
    std::memmove(m_buffer.data(), m_buffer.data() + bytes, static_cast<size_t>(m_used - bytes));
    m_used -= static_cast<int>(bytes);
}

void AudioSampleRing::Reset() {
    Guard g(m_lock, kTagReset);
    // The format, the last block's length and the counters outlive a reset.
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    m_used = 0;
    m_primed = false;
}

bool AudioSampleRing::ReadyToPlay(int n) {
    Guard g(m_lock, kTagRead);
    const int frames = FramesLocked();
    if (!m_primed) {
        // With blocks of 1920 frames and a buffer of 480, the first start waits for 1920 + 960 =
        // 2880 frames.
        if (m_lastBlockFrames <= 0 || frames < PrerollFrames(n)) return false;
        m_primed = true;
    }
    // Strictly more than n: exactly one buffer left counts as dry.
    return frames > n;
}

void AudioSampleRing::Played(int n) {
    Guard g(m_lock, kTagConsume);
    DropLocked(n);
    const int target = PrerollFrames(n);
    const int frames = FramesLocked();
    // With a target of 2880, nothing is dropped up to 8640 frames.
    if (frames > 3 * target) {
        DropLocked(frames - target);
        m_dropped += frames - target;
    }
}

void AudioSampleRing::Starved() {
    Guard g(m_lock, kTagConsume);
    // Counted once per dry spell, since waiting for the preroll is not an underrun.
    if (m_primed) ++m_underruns;
    m_primed = false;
}
