// The converter's CPU pixel-format conversions beside libswscale on the same
// 1920x1080 frames, in one run: each pair once through Img_Convert2 (best
// SIMD level) and once through sws_scale (point and bilinear sampling, one
// thread, its own SIMD). I420->BGRA also from planes with the AVX2 and
// the AVX-512 kernels. Compare items_per_second of the rows with the same
// label.
#include <benchmark/benchmark.h>

#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "image-converter/Pixmill.h"
#include "image-converter/PixmillSimd.h"

using namespace pixmill;

namespace {

constexpr int kW = 1920, kH = 1080;

struct Pair {
    const char* name;
    uint32_t ours[2];
    AVPixelFormat sws[2];
};

// Every conversion the engine's sources and outputs go through on the CPU.
const Pair kPairs[] = {
    {"I420->BGRA", {kFmtI420, kFmtARGB32}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA}},
    {"YV12->BGRA", {kFmtYV12, kFmtARGB32}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA}},
    {"BGRA->I420", {kFmtARGB32, kFmtI420}, {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P}},
    {"YUY2->I420", {kFmtYUY2, kFmtI420}, {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P}},
    {"UYVY->I420", {kFmtUYVY, kFmtI420}, {AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P}},
    {"I420->YUY2", {kFmtI420, kFmtYUY2}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422}},
    {"I420->UYVY", {kFmtI420, kFmtUYVY}, {AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422}},
    {"YUY2->BGRA", {kFmtYUY2, kFmtARGB32}, {AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA}},
    {"UYVY->BGRA", {kFmtUYVY, kFmtARGB32}, {AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA}},
    {"BGRA->YUY2", {kFmtARGB32, kFmtYUY2}, {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUYV422}},
    {"BGRA->UYVY", {kFmtARGB32, kFmtUYVY}, {AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422}},
};

// A frame buffer on a 64-byte boundary, as decoders and the GPU upload
// path hand them out; both sides get the same kind.
struct Frame {
    std::unique_ptr<uint8_t, decltype(&std::free)> mem{nullptr, &std::free};
    size_t bytes = 0;
    uint8_t* data() const { return mem.get(); }
    size_t size() const { return bytes; }
};

Frame frame(size_t n, bool fill) {
    Frame f;
    f.bytes = n;
    f.mem.reset(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)));
    std::mt19937 rng(1);
    for (size_t i = 0; i < n; ++i) f.mem.get()[i] = fill ? uint8_t(rng()) : 0;
    return f;
}

bool planar(uint32_t f) {
    return f == kFmtI420 || f == kFmtYV12;
}
bool rgb(uint32_t f) {
    return f == kFmtARGB32 || f == kFmtRGB32;
}

size_t frameBytes(uint32_t f) {
    if (planar(f)) return size_t(kW) * kH * 3 / 2;
    return rgb(f) ? size_t(kW) * kH * 4 : size_t(kW) * kH * 2;
}

// Plane pointers and pitches of one contiguous top-down frame.
void planes(uint32_t f, uint8_t* buf, uint8_t* data[4], int pitch[4]) {
    std::memset(data, 0, sizeof(uint8_t*) * 4);
    std::memset(pitch, 0, sizeof(int) * 4);
    data[0] = buf;
    if (planar(f)) {
        pitch[0] = kW;
        pitch[1] = pitch[2] = kW / 2;
        data[1] = buf + size_t(kW) * kH;
        data[2] = data[1] + size_t(kW / 2) * (kH / 2);
        if (f == kFmtYV12) std::swap(data[1], data[2]);
    } else {
        pitch[0] = rgb(f) ? kW * 4 : kW * 2;
    }
}

void finish(benchmark::State& state, const Pair& p, const char* who, size_t bytes) {
    state.SetItemsProcessed(state.iterations());  // frames
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetLabel(std::string(p.name) + " " + who);
}

void BM_Ours(benchmark::State& state) {
    const Pair& p = kPairs[state.range(0)];
    setSimdLevel(bestSimdLevel());
    CPixmill c;
    const Frame src = frame(frameBytes(p.ours[0]), true), dst = frame(frameBytes(p.ours[1]), false);
    const tagPicProps sp{p.ours[0], kW, rgb(p.ours[0]) ? -kH : kH, 0};
    const tagPicProps dp{p.ours[1], kW, rgb(p.ours[1]) ? -kH : kH, 0};
    for (auto _ : state) {
        if (c.Img_Convert2(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, false, nullptr) !=
            kSOk)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    finish(state, p, "pixmill", src.size() + dst.size());
}

// I420 into BGRA from planes read where they lie (Img_ConvertPlanes2), the
// road of every decoded 4:2:0 picture into the engine; compare with the
// swscale rows labelled I420->BGRA. Arg: SIMD level (a level the CPU lacks
// runs the best it has; the label names the one run).
void BM_OursPlanes(benchmark::State& state) {
    const SimdLevel level = setSimdLevel(SimdLevel(state.range(0)));
    const Pair& p = kPairs[0];
    CPixmill c;
    const Frame src = frame(frameBytes(kFmtI420), true), dst = frame(frameBytes(kFmtARGB32), false);
    uint8_t* sd[4];
    int sPitch[4];
    planes(kFmtI420, src.data(), sd, sPitch);
    const tagPlanes420 in{{sd[0], sd[1], sd[2]}, {sPitch[0], sPitch[1], sPitch[2]}};
    const tagPicProps sp{kFmtI420, kW, kH, 0}, dp{kFmtARGB32, kW, -kH, 0};
    for (auto _ : state) {
        if (c.Img_ConvertPlanes2(&in, dst.data(), &sp, &dp, nullptr, nullptr) != kSOk)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    const char* names[] = {"pixmill-planes-scalar", "pixmill-planes-sse2", "pixmill-planes-avx2",
                           "pixmill-planes-avx512"};
    finish(state, p, names[int(level)], src.size() + dst.size());
    setSimdLevel(bestSimdLevel());
}

// Args: pair index, swscale flags.
void BM_Swscale(benchmark::State& state) {
    const Pair& p = kPairs[state.range(0)];
    const int flags = int(state.range(1));
    SwsContext* ctx =
        sws_getContext(kW, kH, p.sws[0], kW, kH, p.sws[1], flags, nullptr, nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const Frame src = frame(frameBytes(p.ours[0]), true), dst = frame(frameBytes(p.ours[1]), false);
    uint8_t *sd[4], *dd[4];
    int sPitch[4], dPitch[4];
    planes(p.ours[0], src.data(), sd, sPitch);
    planes(p.ours[1], dst.data(), dd, dPitch);
    for (auto _ : state) {
        if (sws_scale(ctx, sd, sPitch, 0, kH, dd, dPitch) != kH)
            state.SkipWithError("sws_scale failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    finish(state, p, flags == SWS_POINT ? "swscale-point" : "swscale-bilinear",
           src.size() + dst.size());
}

void pairArgs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < int(std::size(kPairs)); ++i) b->Arg(i);
}

void swsArgs(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < int(std::size(kPairs)); ++i)
        for (int flags : {SWS_POINT, SWS_BILINEAR}) b->Args({i, flags});
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(pairArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursPlanes)
    ->Arg(int(SimdLevel::Avx2))
    ->Arg(int(SimdLevel::Avx512))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Swscale)->Apply(swsArgs)->Unit(benchmark::kMicrosecond);
