/*
 * Converts interleaved PCM blocks to another sample rate, channel count and sample width by
 * windowed-sinc interpolation. CResampleCore::setup builds one coefficient table that its
 * per-channel CChannelResamplers share. run turns a block into floats in work_, splits it into
 * channels_, resamples each channel and interleaves the result back into work_, where convertOut
 * must pick it up before the next run overwrites it. Each resampler carries its last input samples
 * and fractional position into the next block, so blocks must come in stream order, with restart
 * between streams. run refuses blocks above the capacity, which capacityFor lets a caller check
 * beforehand.
 */
#include "filters/Resamplex/ResampleCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace hx::audio {

namespace {

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
    // Each term is the previous one times q / k², so no factorial is ever formed. For x = 2, q is
    // 1 and the sum runs 1 + 1 + 0.25 + 0.0278 + ..., about 2.2796. The loop ends once a term is
    // too small to change a double.
    double sum = 1.0, term = 1.0, q = x * x / 4.0;
    for (int k = 1; k < 64; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// Rounds up to a multiple of 32: 33 gives 64, while 32 and 0 stay as they are.
size_t roundUp32(size_t n) {
    return (n + 31) & ~static_cast<size_t>(31);
}

constexpr size_t kTile = 64;  // frames per tile when splitting or joining channels

// Four lanes: SSE2 on every x86-64, so no ABI or instruction-set switch.
using v4 = float __attribute__((vector_size(16)));

// Goes through memcpy because filter positions start at any sample, so p is usually not aligned to
// 16 bytes.
inline v4 load4(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum4(v4 v) {
    return (v[0] + v[2]) + (v[1] + v[3]);
}

}  // namespace

std::shared_ptr<const PolyphaseTable> makePolyphaseTable(double factor, float window, int stepCount,
                                                         float rollOff, float alpha) {
    // The comparisons are written negated so that a NaN fails them too.
    if (!(factor > 0) || !(window > 0) || stepCount < 1 || !(rollOff > 0) || rollOff > 1)
        return nullptr;
    // Down-sampling widens the span because the lower cutoff needs a longer sinc. From 48 kHz to
    // 44.1 kHz the factor is 0.91875, so a window of 8 gives half = 4.354, reach = 5 and taps =
    // 16.
    const double half =
        0.5 * window * std::max(1.0, 1.0 / factor);  // half the span, in input samples
    const double cutoff = rollOff * std::min(1.0, factor);  // of the input's Nyquist frequency
    auto table = std::make_shared<PolyphaseTable>();
    table->reach = static_cast<int>(std::ceil(half));
    table->taps = (2 * table->reach + 7) & ~7;
    // process blends taps into stack arrays of kMaxTaps floats, so a longer row must never leave
    // this function.
    if (table->taps > kMaxTaps) return nullptr;
    table->stepCount = stepCount;
    try {
        // The zero fill matters: taps from 2 * reach up to the padded row length are never written
        // below and must weigh nothing.
        table->rows.assign(static_cast<size_t>(stepCount + 1) * table->taps, 0.0f);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const double i0Alpha = besselI0(alpha);
    constexpr double kPi = 3.14159265358979323846;
    // The last row, with frac = 1, is row 0 moved on by one tap. Blending towards it therefore
    // runs smoothly into the next input sample's first phase.
    for (int p = 0; p <= stepCount; ++p) {
        float* row = &table->rows[static_cast<size_t>(p) * table->taps];
        const double frac = static_cast<double>(p) / stepCount;
        double sum = 0;
        // Tap j weighs input sample floor(position) - reach + 1 + j, at
        // distance frac + reach - 1 - j from the position.
        for (int j = 0; j < 2 * table->reach; ++j) {
            double d = frac + table->reach - 1 - j;
            double x = d / half;
            // Outside the window the tap stays 0. With half = 4 and frac = 0, tap 7 has d = -4 and
            // is skipped.
            if (std::fabs(x) >= 1.0) continue;
            double w = besselI0(alpha * std::sqrt(1.0 - x * x)) / i0Alpha;
            double a = kPi * cutoff * d;
            double sinc = std::fabs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            double h = cutoff * sinc * w;
            row[j] = static_cast<float>(h);
            sum += h;
        }
        // Scales the row's taps to add up to 1, so a constant signal keeps its level at every
        // phase instead of rippling with the position.
        if (sum != 0)
            for (int j = 0; j < 2 * table->reach; ++j) row[j] = static_cast<float>(row[j] / sum);
    }
    return table;
}

// ---------------- CChannelResampler ----------------

CChannelResampler::CChannelResampler(const CChannelResampler& other)
    : stepCount(other.stepCount), rollOff(other.rollOff), alpha(other.alpha) {}

void CChannelResampler::release() {
    polyphaseState.reset();
    historyStore.clear();
    historyStore.shrink_to_fit();
    totalIn = totalOut = 0;
}

bool CChannelResampler::setup(double ratio, float window,
                              std::shared_ptr<const PolyphaseTable> shared) {
    factor = ratio;
    windowLength = window;
    release();
    // This is never less than the table's reach, since 1 + floor(half) >= ceil(half). A position
    // at or after historyLength thus finds all its earlier input samples in the buffer.
    historyLength = 1 + static_cast<int32_t>(0.5 * windowLength * std::max(1.0, 1.0 / factor));
    // Only stepCount is compared. The caller has to make sure that a shared table was built for
    // the same ratio, window, roll-off and alpha.
    if (shared && shared->stepCount == stepCount)
        polyphaseState = std::move(shared);
    else
        polyphaseState = makePolyphaseTable(factor, windowLength, stepCount, rollOff, alpha);
    try {
        historyStore.assign(static_cast<size_t>(4) * historyLength, 0.0f);
    } catch (const std::bad_alloc&) {
        historyStore.clear();
    }
    // The stream starts behind historyLength zeros with the position on the first real sample, so
    // the first output is centred on the first input.
    lastRead = historyLength;
    time = historyLength;
    if (ready()) return true;
    release();
    return false;
}

void CChannelResampler::restart() {
    std::fill(historyStore.begin(), historyStore.end(), 0.0f);
    lastRead = historyLength;
    time = historyLength;
    totalIn = totalOut = 0;
}

namespace {

constexpr double kOne = 4294967296.0;  // 1.0 in 32.32 fixed point
// Plans larger than this many floats are not kept; each channel then works
// its positions out itself.
constexpr size_t kPlanLimit = size_t{1} << 20;

// Adds up four outputs' lane sums at once and stores them.
inline void storeFour(float* out, v4 s0, v4 s1, v4 s2, v4 s3) {
#ifdef __SSE2__
    __m128 a = reinterpret_cast<__m128&>(s0), b = reinterpret_cast<__m128&>(s1);
    __m128 c = reinterpret_cast<__m128&>(s2), d = reinterpret_cast<__m128&>(s3);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out, _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
#else
    out[0] = sum4(s0);
    out[1] = sum4(s1);
    out[2] = sum4(s2);
    out[3] = sum4(s3);
#endif
}

}  // namespace

int CChannelResampler::process(float* in, int n, float* out, int outCapacity, TapPlan* plan) {
    if (!ready()) return 0;
    // Puts the kept samples directly in front of the block, so the filter reads one unbroken run
    // across the block boundary. From here on, positions and lastRead are indexes from base.
    float* base = in - lastRead;
    std::memcpy(base, historyStore.data(), sizeof(float) * lastRead);
    const double timeBefore = time;
    const int32_t lastReadBefore = lastRead;
    lastRead += n;

    const PolyphaseTable& t = *polyphaseState;
    const int taps = t.taps;
    // Positions step in 32.32 fixed point (input samples): the phase and the
    // blend between two phases come from the fraction's bits. The drift of
    // the rounded step is far below a phase over any block.
    const double whole0 = std::floor(time);
    // The high 32 bits hold the input sample index and the low 32 bits the fraction, so advancing
    // a position is one integer addition.
    uint64_t pos =
        (static_cast<uint64_t>(whole0) << 32) + static_cast<uint64_t>((time - whole0) * kOne);
    const uint64_t step = static_cast<uint64_t>(std::llround(kOne / factor));
    // Samples too close to the end wait for the next block. With factor 2, historyLength is 5: a
    // first block of 480 samples gives lastRead = 485 and limit 480, so positions 5 to 479.5 make
    // 950 outputs. The next block of 480 makes the full 960.
    const int64_t limitSamples =
        static_cast<int64_t>(lastRead) - historyLength;  // positions below have their whole span
    const uint64_t limit = limitSamples > 0 ? static_cast<uint64_t>(limitSamples) << 32 : 0;
    const uint64_t steps = static_cast<uint64_t>(stepCount);
    const float* rows = t.rows.data();
    // The taps of the two phases around a position, blended, into c.
    auto blendTaps = [&](uint64_t p, float* c) {
        // With 256 steps, a fraction of 0.3 scales to 76.8: row 76 blended 0.8 of the way to row
        // 77. The fraction is below 1, so the row is at most stepCount - 1 and the row after it
        // exists.
        const uint64_t scaled =
            (p & 0xFFFFFFFFu) * steps;  // phase in the high 32 bits, blend in the low
        const float blend =
            static_cast<float>(static_cast<uint32_t>(scaled)) * (1.0f / 4294967296.0f);
        const v4 b = {blend, blend, blend, blend};
        const float* r0 = rows + static_cast<size_t>(scaled >> 32) * taps;
        const float* r1 = r0 + taps;
        for (int j = 0; j < taps; j += 4) {
            const v4 c0 = load4(r0 + j);
            const v4 v = c0 + b * (load4(r1 + j) - c0);
            std::memcpy(c + j, &v, sizeof v);
        }
    };
    auto first = [&](uint64_t p) { return static_cast<int32_t>(p >> 32) - t.reach + 1; };

    // Every channel of a block stands in the same place, so the first
    // channel's positions and blended taps serve the others as they are.
    const bool samePlace = plan && plan->n == n && plan->capacity == outCapacity &&
        plan->timeBefore == timeBefore && plan->lastReadBefore == lastReadBefore;
    // Counts the positions before the limit, rounding up because the one at pos itself counts. It
    // sizes the plan before anything is computed.
    uint64_t room = limit > pos ? (limit - pos + step - 1) / step : 0;
    room = std::min<uint64_t>(room, static_cast<uint64_t>(std::max(outCapacity, 0)));
    if (plan && !samePlace && room * static_cast<uint64_t>(taps) <= kPlanLimit) {
        // The plan is marked invalid while it is being rebuilt, so if a resize throws, no later
        // call can match half-changed contents.
        plan->n = -1;
        plan->first.resize(room);
        plan->taps.resize(room * static_cast<size_t>(taps));
        int count = 0;
        for (; pos < limit && count < outCapacity; pos += step, ++count) {
            plan->first[static_cast<size_t>(count)] = first(pos);
            blendTaps(pos, &plan->taps[static_cast<size_t>(count) * taps]);
        }
        plan->made = count;
        plan->timeAfter =
            static_cast<double>(pos >> 32) + static_cast<double>(pos & 0xFFFFFFFFu) / kOne;
        plan->n = n;
        plan->capacity = outCapacity;
        plan->timeBefore = timeBefore;
        plan->lastReadBefore = lastReadBefore;
    }

    int made = 0;
    // Compares again instead of using samePlace, because the plan may have been made just above
    // for this very call.
    if (plan && plan->n == n && plan->capacity == outCapacity && plan->timeBefore == timeBefore &&
        plan->lastReadBefore == lastReadBefore) {
        const int32_t* f = plan->first.data();
        const float* c = plan->taps.data();
        auto dot = [&](int k) {
            const float* x = base + f[k];
            const float* ck = c + static_cast<size_t>(k) * taps;
            v4 acc = {};
            // Rows are a multiple of 8 taps long, so steps of four leave no remainder. The
            // zero-weighted padding may read a few floats past the block, which is what kTailRoom
            // is for.
            for (int j = 0; j < taps; j += 4) acc += load4(x + j) * load4(ck + j);
            return acc;
        };
        for (; made + 4 <= plan->made; made += 4)
            storeFour(out + made, dot(made), dot(made + 1), dot(made + 2), dot(made + 3));
        for (; made < plan->made; ++made) out[made] = sum4(dot(made));
        time = plan->timeAfter;
    } else {
        // Used without a plan, or when the plan would be too large: the taps are blended anew for
        // each output, and the results match those of the plan path.
        alignas(16) float c[4][kMaxTaps];
        auto lanes = [&](uint64_t p, float* ck) {
            blendTaps(p, ck);
            const float* x = base + first(p);
            v4 acc = {};
            for (int j = 0; j < taps; j += 4) acc += load4(x + j) * load4(ck + j);
            return acc;
        };
        // All four positions must lie below the limit and fit in the output; the loop below makes
        // the last few one at a time.
        for (; made + 4 <= outCapacity && pos + 3 * step < limit; made += 4, pos += 4 * step)
            storeFour(out + made, lanes(pos, c[0]), lanes(pos + step, c[1]),
                      lanes(pos + 2 * step, c[2]), lanes(pos + 3 * step, c[3]));
        for (; pos < limit && made < outCapacity; pos += step) out[made++] = sum4(lanes(pos, c[0]));
        time = static_cast<double>(pos >> 32) + static_cast<double>(pos & 0xFFFFFFFFu) / kOne;
    }
    totalIn += n;
    totalOut += made;

    // Keep what the next block needs: from historyLength before the next
    // position's sample onwards. A cut-short run keeps at most what fits.
    int32_t keepFrom = static_cast<int32_t>(time);
    const int32_t keepRoom =
        std::min<int32_t>(static_cast<int32_t>(historyStore.size()), kHistoryRoom);
    // Happens when the output filled up long before the input was used. The oldest samples are
    // then dropped and the position moves up to the first one that still has historyLength samples
    // before it, so the outputs in between are skipped.
    if (lastRead + historyLength - keepFrom > keepRoom) {
        keepFrom = lastRead + historyLength - keepRoom;
        if (time < keepFrom) time = keepFrom;
    }
    // Shifts the origin so that the next position lies between historyLength and historyLength + 1
    // again. In the factor 2 example, time 480 becomes 5 and lastRead 485 becomes 10: samples 475
    // to 484 are kept.
    lastRead += historyLength - keepFrom;
    time += historyLength - keepFrom;
    std::memcpy(historyStore.data(), base + (keepFrom - historyLength), sizeof(float) * lastRead);
    return made;
}

// ---------------- CResampleCore ----------------

void CResampleCore::release() {
    // run holds the same lock while it works on the channels, so the buffers cannot vanish under
    // it. capacity_ is left alone, which is how a later set-up gets at least the old size.
    std::lock_guard<std::mutex> guard(lock_);
    ready_ = false;
    work_.clear();
    work_.shrink_to_fit();
    channels_.clear();
    resamplers_.clear();
}

void CResampleCore::restart() {
    std::lock_guard<std::mutex> guard(lock_);
    for (CChannelResampler& r : resamplers_) r.restart();
    // A plan is matched by position and block size only, so it is dropped together with the state
    // it was made from.
    plan_.n = -1;
}

HRESULT CResampleCore::setup(const CoreFormat& f, uint64_t capacity) {
    // Comes before the lock is taken because release locks the same non-recursive mutex; for that
    // reason a caller must not hold lock() here either. Every set-up, even one that only enlarges
    // the capacity, drops the resamplers' history.
    release();
    auto widthOk = [](int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; };
    if (f.inChannels < 1 || f.inChannels > 64 || f.outChannels < 1 || f.outChannels > 64 ||
        !widthOk(f.inBits) || !widthOk(f.outBits) || !(f.ratio > 0) || capacity == 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    fmt_ = f;
    capacity = std::max(capacity, capacity_);
    // A block never holds more than what a 32-bit byte count can carry.
    if (capacity > (1ull << 31) / 4) return E_OUTOFMEMORY;
    try {
        work_.assign(roundUp32(static_cast<size_t>(f.inChannels) * capacity), 0.0f);
        // One buffer more than the inputs, because channel c is read from buffer c + 1 and written
        // to buffer c. Mono to stereo needs 2 buffers, stereo to stereo 3.
        const size_t buffers = static_cast<size_t>(std::max(f.outChannels, f.inChannels + 1));
        channels_.reserve(buffers);
        for (size_t i = 0; i < buffers; ++i)
            channels_.push_back(std::make_unique<float[]>(kHistoryRoom + capacity + kTailRoom));
        capacity_ = capacity;
        auto table = makePolyphaseTable(f.ratio, kWindowLength, 256, 0.99f, 9.0f);
        const CChannelResampler prototype;
        // Reserving is required, not just faster: a growing vector would move its elements through
        // the copy constructor, which leaves out the table and the history.
        resamplers_.reserve(static_cast<size_t>(f.inChannels));
        for (int c = 0; c < f.inChannels; ++c) {
            resamplers_.emplace_back(prototype);
            // If the shared table is null, the resampler tries to build its own, fails the same
            // way and ends the set-up here.
            if (!resamplers_.back().setup(f.ratio, kWindowLength, table)) {
                work_.clear();
                channels_.clear();
                resamplers_.clear();
                return E_UNEXPECTED;
            }
        }
    } catch (const std::bad_alloc&) {
        work_.clear();
        channels_.clear();
        resamplers_.clear();
        return E_OUTOFMEMORY;
    }
    ready_ = true;
    return S_OK;
}

// Needs the format of an earlier set-up, as it divides by the sample size and channel count. The
// margin leaves room for outputs carried over from earlier blocks. For ratio 2 and 1920 bytes of
// 16-bit stereo, 480 frames need (960 + 0.5) * 1.25 = 1200 frames; if the capacity is smaller, the
// answer is 1500.
uint64_t CResampleCore::capacityFor(size_t bytes) const {
    const size_t total = bytes / (fmt_.inBits / 8);
    const size_t frames = total / static_cast<size_t>(fmt_.inChannels);
    const uint64_t neededFrames =
        std::max<uint64_t>(frames, static_cast<uint64_t>((fmt_.ratio * frames + 0.5) * 1.25));
    if (neededFrames <= capacity_) return 0;
    return static_cast<uint64_t>(neededFrames * 1.25);
}

// Growing throws the old contents away, so call it only when work_ holds nothing still needed. The
// extra quarter spares later, slightly larger blocks a new allocation: 1000 floats become 1250,
// rounded up to 1280.
bool CResampleCore::growWork(size_t floats) {
    if (work_.size() >= floats) return true;
    const size_t grown = roundUp32(static_cast<size_t>(floats * 1.25));
    work_.clear();
    try {
        work_.assign(grown, 0.0f);
    } catch (const std::bad_alloc&) {
        work_.clear();
        work_.shrink_to_fit();
        return false;
    }
    return true;
}

HRESULT CResampleCore::convertIn(const uint8_t* in, size_t total) {
    float* w = work_.data();
    switch (fmt_.inBits) {
    case 8: {
        // Unsigned bytes are centred on 0 by taking off 128. When the output is 8 bits too, the
        // bias stays in and convertOut adds none; the two conditions must change together.
        const float offset = fmt_.outBits == 8 ? 0.0f : 128.0f;
        for (size_t i = 0; i < total; ++i) w[i] = static_cast<float>(in[i]) - offset;
        return S_OK;
    }
    case 16:
        for (size_t i = 0; i < total; ++i) {
            int16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            w[i] = v;
        }
        return S_OK;
    case 24:
        for (size_t i = 0; i < total; ++i) {
            const uint8_t* p = in + 3 * i;
            // The three bytes go into the top of the word so that the shift back by 8 extends the
            // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
            int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                             static_cast<uint32_t>(p[1]) << 16 |
                                             static_cast<uint32_t>(p[2]) << 24) >>
                8;
            w[i] = static_cast<float>(v);
        }
        return S_OK;
    case 32:
        if (fmt_.floatIn) {
            for (size_t i = 0; i < total; ++i) {
                float v;
                std::memcpy(&v, in + 4 * i, 4);
                // Scales full-scale float to the range of 32-bit integers, so convertOut can treat
                // both alike. NaN and infinity become silence, because a NaN would spoil every
                // output whose taps touch it, even with weight 0.
                w[i] = std::isfinite(v) ? v * 2147483648.0f : 0.0f;
            }
        } else {
            for (size_t i = 0; i < total; ++i) {
                int32_t v;
                std::memcpy(&v, in + 4 * i, 4);
                w[i] = static_cast<float>(v);
            }
        }
        return S_OK;
    default: return E_UNEXPECTED;
    }
}

HRESULT CResampleCore::run(const uint8_t* in, size_t bytes, size_t* outFrames) {
    *outFrames = 0;
    if (!ready_) return E_FAIL;
    const int inCh = fmt_.inChannels, outCh = fmt_.outChannels;
    // Bytes after the last whole frame are ignored.
    const size_t frames = bytes / inFrameBytes();
    const size_t total = frames * static_cast<size_t>(inCh);
    if (frames == 0) return S_OK;
    if (frames > capacity_) return E_UNEXPECTED;
    // Sized for the larger of input and expected output, so the second growWork below seldom has
    // to allocate.
    const size_t needed = std::max(total, static_cast<size_t>((fmt_.ratio * total + 0.5) * 1.25));
    if (!growWork(needed)) return E_OUTOFMEMORY;
    HRESULT hr = convertIn(in, total);
    if (FAILED(hr)) return hr;

    size_t outLen = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Checked again because a release may have come in between the first check and taking the
        // lock.
        if (!ready_) return E_FAIL;
        const int buffers = static_cast<int>(channels_.size());
        const float* w = work_.data();
        // In tiles of frames that stay in the first-level cache.
        const int split = std::min(inCh, buffers - 1);
        for (size_t t0 = 0; t0 < frames; t0 += kTile) {
            const size_t t1 = std::min(frames, t0 + kTile);
            for (int c = 0; c < split; ++c) {
                float* dst = channels_[static_cast<size_t>(c) + 1].get() + kHistoryRoom;
                const float* src = w + c;
                for (size_t i = t0; i < t1; ++i) dst[i] = src[i * inCh];
            }
        }
        const int count = std::min(static_cast<int>(resamplers_.size()), buffers - 1);
        // The plan does not record the ratio or table, so one left from an earlier set-up could
        // match by position alone.
        plan_.n = -1;  // made again by the first channel of this block
        // The order must be ascending: channel c overwrites buffer c, which held the input of
        // channel c - 1 and is free by then. Going downwards would destroy input not yet read.
        for (int c = 0; c < count; ++c) {
            float* src = channels_[static_cast<size_t>(c) + 1].get() + kHistoryRoom;
            float* dst = channels_[static_cast<size_t>(c)].get() + kHistoryRoom;
            if (fmt_.passThrough) {
                std::memcpy(dst, src, sizeof(float) * frames);
                outLen = frames;
            } else {
                int made = resamplers_[static_cast<size_t>(c)].process(
                    src, static_cast<int>(frames), dst, static_cast<int>(capacity_), &plan_);
                outLen = static_cast<size_t>(std::max(made, 0));
            }
        }
        // Ascending order lets copies serve as sources: from stereo to six channels, buffers 2 and
        // 3 come from 0 and 1, then 4 and 5 from 2 and 3. With fewer outputs than inputs nothing
        // is copied, and the surplus channels are left out rather than mixed in.
        for (int j = 0; j < std::min(outCh - inCh, buffers); ++j)
            std::memcpy(channels_[static_cast<size_t>(inCh + j)].get() + kHistoryRoom,
                        channels_[static_cast<size_t>(j)].get() + kHistoryRoom,
                        sizeof(float) * outLen);
    }

    // work_ may lose its contents here, since the samples now live in the channel buffers. The
    // pointer is fetched only afterwards because the storage can move.
    if (!growWork(static_cast<size_t>(outCh) * outLen)) return E_OUTOFMEMORY;
    const int interleaved = std::min(outCh, static_cast<int>(channels_.size()));
    float* w = work_.data();
    for (size_t t0 = 0; t0 < outLen; t0 += kTile) {
        const size_t t1 = std::min(outLen, t0 + kTile);
        for (int c = 0; c < interleaved; ++c) {
            const float* src = channels_[static_cast<size_t>(c)].get() + kHistoryRoom;
            float* dst = w + c;
            for (size_t i = t0; i < t1; ++i) dst[i * outCh] = src[i];
        }
    }
    *outFrames = outLen;
    return S_OK;
}

namespace {

// Round to nearest, ties to even (the default rounding mode), inline.
inline int32_t roundEven(float v) {
#ifdef __SSE2__
    // Gives 2 for 2.5 and 4 for 3.5. The value must already be within range, as the instruction
    // returns INT_MIN for anything an int32 cannot hold.
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int32_t>(std::nearbyint(v));
#endif
}

}  // namespace

// frames must not exceed what the last run reported, and dst needs frames * outFrameBytes() bytes.
HRESULT CResampleCore::convertOut(uint8_t* dst, size_t frames) const {
    const size_t total = frames * static_cast<size_t>(fmt_.outChannels);
    const float* w = work_.data();
    const int shift = fmt_.inBits - fmt_.outBits;
    // Samples are still in units of the input width, so a power of two brings them to the output
    // width: 16 to 24 bits multiplies by 256, 24 to 16 bits divides by 256.
    const float scale = std::ldexp(1.0f, -shift);
    switch (fmt_.outBits) {
    case 8: {
        const float offset = fmt_.inBits == 8 ? 0.0f : 128.0f;
        for (size_t i = 0; i < total; ++i)
            dst[i] =
                static_cast<uint8_t>(roundEven(std::clamp(w[i] * scale + offset, 0.0f, 255.0f)));
        return S_OK;
    }
    case 16: {
        size_t i = 0;
#ifdef __SSE2__
        // Eight at a time: clamp, round to nearest even, pack with saturation.
        const __m128 k = _mm_set1_ps(scale), lo = _mm_set1_ps(-32768.0f),
                     hi = _mm_set1_ps(32767.0f);
        // Clamping comes before the conversion because a large positive value would turn into
        // INT_MIN and be packed as -32768, flipping a loud peak.
        for (; i + 8 <= total; i += 8) {
            __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(w + i), k), lo), hi);
            __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(w + i + 4), k), lo), hi);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i),
                             _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
        }
#endif
        // Finishes the samples left after the groups of eight, or all of them without SSE2, with
        // the same clamping and rounding.
        for (; i < total; ++i) {
            int16_t s =
                static_cast<int16_t>(roundEven(std::clamp(w[i] * scale, -32768.0f, 32767.0f)));
            std::memcpy(dst + 2 * i, &s, 2);
        }
        return S_OK;
    }
    case 24:
        for (size_t i = 0; i < total; ++i) {
            // Ties away from zero; in double, where adding the half is exact.
            const double v = std::clamp(static_cast<double>(w[i]) * scale, -8388608.0, 8388607.0);
            // The cast truncates towards zero, so the added half cannot leave the range: 8388607.5
            // still becomes 8388607.
            const int32_t s = static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
            dst[3 * i] = static_cast<uint8_t>(s);
            dst[3 * i + 1] = static_cast<uint8_t>(s >> 8);
            dst[3 * i + 2] = static_cast<uint8_t>(s >> 16);
        }
        return S_OK;
    case 32:
        for (size_t i = 0; i < total; ++i) {
            // Clamped in double because float cannot hold 2147483647; it would round to
            // 2147483648, which overflows int32_t.
            const double v =
                std::clamp(static_cast<double>(w[i]) * scale, -2147483648.0, 2147483647.0);
            const int32_t s = static_cast<int32_t>(std::nearbyint(v));
            std::memcpy(dst + 4 * i, &s, 4);
        }
        return S_OK;
    default: return E_UNEXPECTED;
    }
}

}  // namespace hx::audio
