#pragma once
// The resampler's signal path, free of the media graph: interleaved integer
// or float PCM in, each channel through a windowed-sinc polyphase resampler
// that carries its history from block to block, integer PCM out.
//
// One block: convert the input to float (units of the input format), split
// the channels, resample each one (channel c arrives in buffer c + 1 and
// leaves in buffer c, so every channel resamples in place of the previous
// one), repeat channels cyclically when more outputs than inputs are wanted,
// interleave, convert to the output width.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/Com.h"

namespace hx::audio {

// Coefficients of one windowed-sinc filter: rows of taps for every phase
// step from 0 to stepCount inclusive (the last row lets a position between
// two steps interpolate without a bounds check).
struct PolyphaseTable {
    int taps = 0;  // per row, a multiple of 8
    int reach = 0;  // input samples used after floor(position): taps/2 of the real span
    int stepCount = 0;
    std::vector<float> rows;  // (stepCount + 1) * taps
};

// Builds the table for output/input ratio `factor`: a Kaiser-windowed sinc
// spanning `window` input samples (stretched by 1/factor when down-sampling),
// cut off at rollOff times the lower Nyquist frequency, each phase's taps
// normalised to unity gain. Null when the parameters are unusable.
std::shared_ptr<const PolyphaseTable> makePolyphaseTable(double factor, float window, int stepCount,
                                                         float rollOff, float alpha);

// Positions and blended taps of one block, made by the first channel and
// used as they are by every channel that stands in the same place.
struct TapPlan {
    int n = -1;  // input samples of the block it was made for; -1: none
    int capacity = 0;
    double timeBefore = 0;
    int32_t lastReadBefore = 0;
    int made = 0;
    double timeAfter = 0;
    std::vector<int32_t> first;  // per output: its first input sample, from the history's start
    std::vector<float> taps;  // per output: the table's tap count of blended taps
};

// Longest filter row: 384 kHz to 6 kHz spans 512 input samples.
inline constexpr int kMaxTaps = 520;

// One channel's resampler. Positions are counted in input samples from the
// start of the history kept in front of the current block.
class CChannelResampler {
public:
    CChannelResampler() = default;
    // A copy takes the design parameters only: no state, no history.
    CChannelResampler(const CChannelResampler& other);
    CChannelResampler& operator=(const CChannelResampler&) = delete;

    // Prepares for `factor` with a window of `windowLength` input samples;
    // a prepared table for the same design may be shared. False on failure
    // (the resampler is released again).
    bool setup(double factor, float windowLength,
               std::shared_ptr<const PolyphaseTable> shared = {});
    bool ready() const { return polyphaseState && !historyStore.empty(); }
    void release();
    // Starts a new stream: the history is silence again, as after setup.
    void restart();

    // Resamples n samples at `in`; `in` must have lastRead floats of room in
    // front of it (the history is copied there). Writes at most outCapacity
    // samples to `out`; positions that did not fit are made by the next call.
    // Returns the number written. A plan, when given, is used when it was
    // made for this place in the stream, and made (when small enough) when not.
    int process(float* in, int n, float* out, int outCapacity, TapPlan* plan = nullptr);

    double time = 0;
    double factor = 1.0;
    int32_t lastRead = 0;
    int32_t stepCount = 256;
    int32_t historyLength = 0;
    float windowLength = 0;
    float rollOff = 0.99f;
    float alpha = 9.0f;
    std::vector<float> historyStore;
    int64_t totalIn = 0;
    int64_t totalOut = 0;
    std::shared_ptr<const PolyphaseTable> polyphaseState;
};

// Formats of one set-up of the core.
struct CoreFormat {
    int inChannels = 0;  // 1..64
    int inBits = 0;  // 8, 16, 24, 32
    bool floatIn = false;  // 32-bit IEEE float input
    int outChannels = 0;  // 1..64
    int outBits = 0;  // 8, 16, 24, 32; always integer PCM
    double ratio = 1.0;  // output rate / input rate
    bool passThrough = false;  // equal rate and channel count: copy, never resample
};

inline constexpr float kWindowLength = 8.0f;
inline constexpr int kHistoryRoom = 1024;  // floats in front of every channel buffer
inline constexpr int kTailRoom =
    8;  // floats after it: a padded filter row may read there (times 0)

class CResampleCore {
public:
    CResampleCore() = default;
    CResampleCore(const CResampleCore&) = delete;
    CResampleCore& operator=(const CResampleCore&) = delete;

    // Sets the core up for `format` with room for `capacity` frames per block
    // (never less than an earlier set-up had). E_OUTOFMEMORY, E_UNEXPECTED
    // (a resampler could not be prepared) or E_INVALIDARG leave it released.
    HRESULT setup(const CoreFormat& format, uint64_t capacity);
    void release();
    // Starts a new stream (a seek): no input before it reaches the filter.
    void restart();
    bool ready() const { return ready_; }
    const CoreFormat& format() const { return fmt_; }
    uint64_t capacity() const { return capacity_; }

    // Capacity (frames) a block of `bytes` input bytes needs: 0 when the
    // current one is enough, else the capacity to set up again with.
    uint64_t capacityFor(size_t bytes) const;

    // Runs one block of `bytes` input bytes (at least one frame) up to the
    // interleaved float result; *outFrames gets the frames made.
    HRESULT run(const uint8_t* in, size_t bytes, size_t* outFrames);
    // Converts `frames` frames of the last result to the output width.
    HRESULT convertOut(uint8_t* dst, size_t frames) const;

    size_t inFrameBytes() const { return static_cast<size_t>(fmt_.inChannels) * (fmt_.inBits / 8); }
    size_t outFrameBytes() const {
        return static_cast<size_t>(fmt_.outChannels) * (fmt_.outBits / 8);
    }

    // Held around set-up, release and the per-channel part of each block.
    std::mutex& lock() { return lock_; }

private:
    bool growWork(size_t floats);
    HRESULT convertIn(const uint8_t* in, size_t total);

    CoreFormat fmt_;
    bool ready_ = false;
    uint64_t capacity_ = 0;
    std::vector<float> work_;  // interleaved samples, a multiple of 32 floats
    std::vector<std::unique_ptr<float[]>> channels_;  // capacity + kHistoryRoom each
    std::vector<CChannelResampler> resamplers_;
    TapPlan plan_;
    mutable std::mutex lock_;
};

}  // namespace hx::audio
