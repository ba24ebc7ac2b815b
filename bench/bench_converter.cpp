// Throughput of the image converter's CPU paths on 1920x1080 frames: each
// conversion and resize with each kernel set (scalar, SSE2, AVX2, AVX-512),
// and the fast frame copy against memcpy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image-converter/Pixmill.h"
#include "image-converter/PixmillSimd.h"

using namespace pixmill;

namespace {

constexpr int kW = 1920, kH = 1080;

// The fixed seed gives the same bytes on every call, so rows that differ only in kernel set work
// on identical input.
std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// The enum value is the index, so the names must stay in the order of SimdLevel, from 0 to 3.
const char* levelName(SimdLevel l) {
    const char* names[] = {"scalar", "sse2", "avx2", "avx512"};
    return names[int(l)];
}

std::string fmtName(uint32_t f) {
    switch (f) {
    case kFmtARGB32: return "ARGB32";
    case kFmtRGB32: return "RGB32";
    case kFmtRGB24: return "RGB24";
    // Other formats are named by the four bytes of their code as they lie in memory; there is no
    // terminator, hence the explicit length.
    default: return std::string(reinterpret_cast<const char*>(&f), 4);
    }
}

// Bytes of a tightly packed picture, without row padding. At 1920x1080 the 4:2:0 formats take
// 3110400, YUY2 and UYVY 4147200, RGB24 6220800 and the 32-bit formats 8294400.
size_t frameBytes(uint32_t f, int w, int h) {
    switch (f) {
    case kFmtI420:
    case kFmtYV12: return size_t(w) * h * 3 / 2;
    case kFmtYUY2:
    case kFmtUYVY: return size_t(w) * h * 2;
    case kFmtRGB24: return size_t(w) * h * 3;
    default: return size_t(w) * h * 4;
    }
}

// Args: source format, destination format, SIMD level.
void BM_Convert(benchmark::State& state) {
    const auto sf = uint32_t(state.range(0)), df = uint32_t(state.range(1));
    // The level returned, not the one asked for, goes into the label, so a row names the kernels
    // that ran.
    const SimdLevel level = setSimdLevel(SimdLevel(state.range(2)));
    CPixmill c;
    auto src = noise(frameBytes(sf, kW, kH));
    std::vector<uint8_t> dst(frameBytes(df, kW, kH));
    const bool sRgb = sf == kFmtRGB32 || sf == kFmtARGB32 || sf == kFmtRGB24;
    const bool dRgb = df == kFmtRGB32 || df == kFmtARGB32 || df == kFmtRGB24;
    // RGB pictures are described with a negative height and YUV ones with a positive height: YUY2
    // to RGB24 passes 1080 for the source and -1080 for the destination.
    const tagPicProps sp{sf, kW, sRgb ? -kH : kH, 0}, dp{df, kW, dRgb ? -kH : kH, 0};
    for (auto _ : state) {
        if (c.Img_Convert2(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, false, nullptr) !=
            kSOk)
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());  // frames
    // Bytes read and bytes written both count: a YUY2 to ARGB32 frame adds 4147200 + 8294400 =
    // 12441600.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size() + dst.size()));
    state.SetLabel(fmtName(sf) + "->" + fmtName(df) + " " + levelName(level));
    // The level outlives this run, and BM_ConvertDissolve sets none of its own, so the best one is
    // put back here.
    setSimdLevel(bestSimdLevel());
}

// Args: format, destination width, destination height, SIMD level.
void BM_Resize(benchmark::State& state) {
    const auto f = uint32_t(state.range(0));
    const int dw = int(state.range(1)), dh = int(state.range(2));
    const SimdLevel level = setSimdLevel(SimdLevel(state.range(3)));
    CPixmill c;
    auto src = noise(frameBytes(f, kW, kH));
    // The scratch buffer takes the larger of source and destination in each direction, at 8 bytes
    // a pixel: 1920 x 1080 x 8 when shrinking to 1280x720, 3840 x 2160 x 8 when enlarging.
    std::vector<uint8_t> dst(frameBytes(f, dw, dh)),
        scratch(size_t(std::max(kH, dh)) * std::max(kW, dw) * 8);
    const tagPicProps sp{f, kW, -kH, 0}, dp{f, dw, -dh, 0};
    for (auto _ : state) {
        if (c.Img_Resize(src.data(), dst.data(), &sp, &dp, nullptr, nullptr, eResizeLinear,
                         scratch.data()) != kSOk)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size() + dst.size()));
    state.SetLabel(fmtName(f) + " 1920x1080->" + std::to_string(dw) + "x" + std::to_string(dh) +
                   " " + levelName(level));
    setSimdLevel(bestSimdLevel());
}

// A dissolve of two 4:2:0 pictures converted into one BGRA picture, as the
// CPU mix of a transition makes each output frame. Arg: how many sets of
// pictures the runs rotate through (1: all in cache; 8: each picture cold,
// as in a play, where the decoders and the output ring hold many).
void BM_ConvertDissolve(benchmark::State& state) {
    const int sets = int(state.range(0));
    CPixmill c;
    const size_t planes = frameBytes(kFmtI420, kW, kH), picture = frameBytes(kFmtARGB32, kW, kH);
    // Aligned as the decoders' and the output ring's pictures are.
    struct Free {
        // Memory from aligned_alloc must go back through free; unique_ptr's default deleter would
        // call delete.
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using Picture = std::unique_ptr<uint8_t, Free>;
    auto make = [](size_t bytes, bool fill) {
        // The size is rounded up to a multiple of the 64-byte alignment, as aligned_alloc expects:
        // 100 bytes would become 128.
        Picture p(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        // Destinations are written as well, so their pages are already mapped when timing starts.
        const std::vector<uint8_t> v = fill ? noise(bytes) : std::vector<uint8_t>(bytes, 1);
        std::memcpy(p.get(), v.data(), bytes);
        return p;
    };
    std::vector<Picture> a, b, dst;
    for (int i = 0; i < sets; ++i) {
        a.push_back(make(planes, true));
        b.push_back(make(planes, true));
        dst.push_back(make(picture, false));
    }
    const tagPicProps sp{kFmtI420, kW, kH, 0}, dp{kFmtARGB32, kW, -kH, 0};
    int n = 0;
    for (auto _ : state) {
        // With 8 sets the ninth pass returns to set 0. The increment happens here, before the
        // weight is computed below: the first pass mixes at 0.01, the 99th at 0.99 and the 100th
        // at 0.
        const int i = n++ % sets;
        if (c.Img_ConvertDissolve2(a[i].get(), b[i].get(), float(n % 100) / 100.f, dst[i].get(),
                                   &sp, &dp, nullptr, nullptr) != kSOk)
            state.SkipWithError("dissolve failed");
        benchmark::DoNotOptimize(dst[i].get());
    }
    state.SetItemsProcessed(state.iterations());
    // Each output frame reads two 4:2:0 pictures and writes one BGRA picture: 2 x 3110400 +
    // 8294400 = 14515200 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * planes + picture));
}

void BM_Fmemcpy(benchmark::State& state) {
    const size_t n = size_t(kW) * kH * 4;
    auto src = noise(n);
    // The 64 spare bytes leave room for the offset, which shifts the destination only; the source
    // stays where it is.
    std::vector<uint8_t> dst(n + 64);
    const int off = int(state.range(0));
    for (auto _ : state) {
        Fmemcpy(dst.data() + off, src.data(), int(n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Same size, source bytes and offsets as BM_Fmemcpy, so rows with the same argument compare
// directly.
void BM_Memcpy(benchmark::State& state) {
    const size_t n = size_t(kW) * kH * 4;
    auto src = noise(n);
    std::vector<uint8_t> dst(n + 64);
    const int off = int(state.range(0));
    for (auto _ : state) {
        std::memcpy(dst.data() + off, src.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// Eight pairs at four levels make 32 rows; the level numbers follow the order in levelName.
void convertArgs(benchmark::internal::Benchmark* b) {
    const int64_t pairs[][2] = {
        {kFmtYUY2, kFmtARGB32},  {kFmtARGB32, kFmtYUY2}, {kFmtUYVY, kFmtARGB32},
        {kFmtI420, kFmtARGB32},  {kFmtARGB32, kFmtUYVY}, {kFmtYUY2, kFmtI420},
        {kFmtRGB32, kFmtARGB32}, {kFmtYUY2, kFmtRGB24},
    };
    for (auto& p : pairs)
        for (int level : {0, 1, 2, 3}) b->Args({p[0], p[1], level});
}

// Each format is shrunk to 1280x720 and doubled to 3840x2160 at levels 0 to 2, which makes 18
// rows; AVX-512 is not requested here.
void resizeArgs(benchmark::internal::Benchmark* b) {
    for (int64_t f : {int64_t(kFmtARGB32), int64_t(kFmtYUY2), int64_t(kFmtI420)})
        for (auto [w, h] : {std::pair{1280, 720}, std::pair{3840, 2160}})
            for (int level : {0, 1, 2}) b->Args({f, w, h, level});
}

}  // namespace

BENCHMARK(BM_Convert)->Apply(convertArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resize)->Apply(resizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertDissolve)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
// Argument 0 copies to the start of the destination buffer, 1 to one byte past it, which shows the
// cost of a shifted destination.
BENCHMARK(BM_Fmemcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
