// Throughput of the GPU effects engine on 1920 x 1080 frames: invert with
// upload and read-back, invert left on the GPU, the two-input mix and a
// two-layer mix with BGRA and packed YUY2 read-back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/gpu_bench_util.h"

namespace {

using gpubench::engine;
using gpubench::Frame;
using gpubench::kH;
using gpubench::kW;

void setBytes(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 4);
}

void BM_InvertUploadReadBack(benchmark::State& state) {
    auto e = engine();
    if (!e) return state.SkipWithError("no GL");
    Frame src(false), dst(true);
    for (auto _ : state) {
        src.touch();  // new CPU pixels every frame: upload, draw, read back
        if (e->GPU_Invert(&src.buf, int(state.range(0)), &dst.buf, 1) != 0)
            return state.SkipWithError("invert");
    }
    setBytes(state);
}
BENCHMARK(BM_InvertUploadReadBack)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("field")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InvertOnGpu(benchmark::State& state) {
    auto e = engine();
    if (!e) return state.SkipWithError("no GL");
    Frame src(false);
    GpuCpuBuffer mid;
    mid.iKind = kGpuBufGpuOnly;
    mid.iWidth = kW;
    mid.iHeight = kH;
    e->GPU_Invert(&src.buf, 0, &mid, 1);
    for (auto _ : state) {
        // The result feeds the next pass as a texture: no upload, no read-back.
        if (e->GPU_Invert(&mid, 0, &mid, 1) != 0) return state.SkipWithError("invert");
    }
    setBytes(state);
}
BENCHMARK(BM_InvertOnGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConstMix(benchmark::State& state) {
    auto e = engine();
    if (!e) return state.SkipWithError("no GL");
    Frame a(false, 1), b(false, 7), dst(true);
    for (auto _ : state) {
        a.touch();
        b.touch();
        if (e->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &dst.buf, 0.5f, int(state.range(0))) != 0)
            return state.SkipWithError("mix");
    }
    setBytes(state);
}
BENCHMARK(BM_ConstMix)
    ->Arg(0)
    ->Arg(9)
    ->ArgName("mode")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LayerMix(benchmark::State& state) {
    auto e = engine();
    if (!e) return state.SkipWithError("no GL");
    Frame l1(false, 1), l2(false, 9), out(true);
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.bPackedOutput = uint8_t(state.range(0));
    e->Mix_InitMixerLayers(&d, 0);
    for (auto _ : state) {
        l1.touch();
        l2.touch();
        e->Mix_BeginMixLayer(&d, 0);
        d.pLayerSource = &l1.buf;
        d.iAdditive = 0;
        e->Mix_AddMixLayer(&d);
        d.pLayerSource = &l2.buf;
        d.iAdditive = 1;
        e->Mix_AddMixLayer(&d);
        e->Mix_EndMixLayer(&d);
    }
    setBytes(state);
}
BENCHMARK(BM_LayerMix)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("yuy2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
