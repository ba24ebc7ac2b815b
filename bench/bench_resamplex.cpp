// Real-time factor of 16-channel 44.1 kHz -> 48 kHz 16-bit conversion, fed
// in 10 ms blocks as the filter sees them: our windowed-sinc polyphase core
// beside libswresample set to the same filter (Kaiser, beta 9, 8 taps at
// this ratio, 256 phases with linear interpolation, cut-off 0.99), and
// libswresample's own default for reference. "rtf" is seconds of audio
// converted per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "filters/Resamplex/ResampleCore.h"

namespace {

constexpr int kChannels = 16, kInRate = 44100, kOutRate = 48000, kBlock = 441;  // 10 ms

// Interleaved samples, each channel with its own tone: channel 0 has 200 Hz, channel 15 has 200 +
// 300 * 15 = 4700 Hz. The amplitude of 12000 stays well inside 16 bits.
std::vector<int16_t> oneSecond() {
    std::vector<int16_t> v(static_cast<size_t>(kInRate) * kChannels);
    for (int i = 0; i < kInRate; ++i)
        for (int c = 0; c < kChannels; ++c)
            v[static_cast<size_t>(i) * kChannels + c] = static_cast<int16_t>(
                12000 * std::sin(2 * 3.14159265358979 * (200.0 + 300 * c) * i / kInRate));
    return v;
}

void BM_ResamplexCore(benchmark::State& state) {
    hx::audio::CResampleCore core;
    // The ratio is output over input, 48000 / 44100, about 1.088.
    hx::audio::CoreFormat f{
        kChannels, 16, false, kChannels, 16, static_cast<double>(kOutRate) / kInRate, false};
    if (core.setup(f, 4096) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto in = oneSecond();
    // Bytes for 20 ms of output: 48000 * 16 * 2 / 50 = 30720, or 960 frames. A 10 ms block gives
    // about 480, so there is room for blocks that yield more.
    std::vector<uint8_t> out(static_cast<size_t>(kOutRate) * kChannels * 2 / 50);
    for (auto _ : state) {
        // Steps in samples, not frames: 441 * 16 = 7056 a block, so the 705600 samples make
        // exactly 100 blocks with none left over.
        for (size_t at = 0; at + kBlock * kChannels <= in.size(); at += kBlock * kChannels) {
            size_t frames = 0;
            // The input length is in bytes (7056 * 2 = 14112); run reports the frame count that
            // convertOut is then given.
            core.run(reinterpret_cast<const uint8_t*>(in.data() + at), kBlock * kChannels * 2,
                     &frames);
            core.convertOut(out.data(), frames);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Each iteration converts one second of audio, so iterations per second is the real-time
    // factor: 2 ms an iteration gives 500.
    state.counters["rtf"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ResamplexCore)->Unit(benchmark::kMillisecond);

void BM_Swresample(benchmark::State& state) {
    const bool sameFilter = state.range(0) != 0;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, kChannels);
    SwrContext* swr = nullptr;
    swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, kOutRate, &layout, AV_SAMPLE_FMT_S16,
                        kInRate, 0, nullptr);
    // The options must be set before swr_init, which builds the filter from them.
    if (sameFilter) {
        av_opt_set_int(swr, "filter_size", 8, 0);
        // Given as a power of two: 2^8 = 256 phases.
        av_opt_set_int(swr, "phase_shift", 8, 0);
        av_opt_set_int(swr, "linear_interp", 1, 0);
        av_opt_set_double(swr, "cutoff", 0.99, 0);
        av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
        av_opt_set_int(swr, "kaiser_beta", 9, 0);
    }
    if (!swr || swr_init(swr) < 0) {
        state.SkipWithError("swr_init failed");
        swr_free(&swr);
        return;
    }
    const auto in = oneSecond();
    std::vector<uint8_t> out(static_cast<size_t>(kOutRate) * kChannels * 2 / 50);
    for (auto _ : state) {
        for (size_t at = 0; at + kBlock * kChannels <= in.size(); at += kBlock * kChannels) {
            // Packed S16 keeps all channels interleaved in one plane, hence arrays of a single
            // pointer.
            const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in.data() + at)};
            uint8_t* dst[1] = {out.data()};
            // Both counts are frames per channel, not bytes: room for 30720 / 32 = 960 out, 441
            // in.
            swr_convert(swr, dst, static_cast<int>(out.size() / (kChannels * 2)), src, kBlock);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["rtf"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    swr_free(&swr);
    av_channel_layout_uninit(&layout);
}
// One function registered twice; the argument chooses the filter, and its name tells the two rows
// apart in the results.
BENCHMARK(BM_Swresample)->Arg(1)->ArgName("same_filter")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Swresample)->Arg(0)->ArgName("swr_default")->Unit(benchmark::kMillisecond);

}  // namespace
