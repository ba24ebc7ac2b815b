// Per-frame cost of the main output's video mixer on 1920 x 1080 pictures:
// two layers through a dissolve (both pictures uploaded as new frames, the
// transition on a second converter, the layer mix, the queue slot copy and
// the read-back of the composed frame), and two plain layers. Beside them,
// what a CPU-only mixer does for the same picture: a blend of two BGRA
// frames, and a plain copy of one frame. The counter "fps" is the figure to
// read; the ratio of interest is the mixer's time per frame against the CPU
// blend's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine/mixer/MultiGraphVideoMixer.h"
#include "app/engine/mixer/tests/MixerFakes.h"

namespace {

using namespace mixertest;
constexpr int kW = 1920, kH = 1080;
constexpr size_t kBytes = size_t(kW) * kH * 4;

void SetFps(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

bool WaitReady(CPixmill* c) {
    for (int i = 0; i < 300 && c && !c->isGpuEnabled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return c && c->isGpuEnabled();
}

// One main-output mixer on a device that takes 1080p frames.
struct MixerRig {
    FakeHost host;
    FakeDevice device{kW, kH};
    MultiGraphVideoMixerHlvx mixer;
    Picture a{kW, kH, 0xFFFF0000}, b{kW, kH, 0xFF0000FF};
    FakeSource layerA, layerB, dissolve{1};
    CPixmill* effects = nullptr;
    bool ok = false;

    explicit MixerRig(bool withDissolve) {
        InitConverterLib(1);
        host.listed.push_back(&device);
        CDeviceModeData& d = mixer.Mode().data;
        d.width = kW;
        d.height = kH;
        d.fieldOrder = 0;
        d.frameDurationA = 400000;
        mixer.Init();
        mixer.SetSettings(VideoMixerSettings{});
        for (int i = 0; i < 3; ++i) mixer.AddLayer();
        if (!WaitReady(mixer.GetConverter()) || mixer.Open(&device, nullptr) != 0) return;
        for (FakeSource* s : {&layerA, &layerB}) s->refill = false;
        layerA.picture = &a;
        layerB.picture = &b;
        mixer.AttachToLayer(&layerA, 1, 0);
        if (withDissolve) {
            ConvInstanceParams p{};
            p.iMode = -2;
            p.dwFlags = 0x40;
            p.iWidth = kW;
            p.iHeight = kH;
            effects = GetConvInstance(&p);
            if (!WaitReady(effects)) return;
            CPixmill* fx = effects;
            dissolve.transition = [fx](GpuCpuBuffer* below, GpuCpuBuffer* in, GpuCpuBuffer* out) {
                return fx->GPU_ConstMixARGB(below, in, 0, out, 0.5f, 0);
            };
            mixer.AttachToLayer(&dissolve, 2, 1);
        }
        mixer.AttachToLayer(&layerB, 3, 2);
        ok = true;
    }
    ~MixerRig() {
        mixer.Release();
        if (effects) ReleaseConvInstance(effects);
    }
};

// slot < 0: the frame is only read back, not kept in a GPU queue slot.
void RunMixer(benchmark::State& state, bool withDissolve, bool queueSlot = true) {
    MixerRig rig(withDissolve);
    if (!rig.ok) {
        state.SkipWithError("no GPU engine");
        return;
    }
    int64_t frame = 0;
    MixFrame entry;
    // The first frames build shaders, targets and queue slots.
    for (; frame < 5; ++frame) rig.mixer.RenderFrame(&entry, 0, frame * 400000, frame * 400000);
    for (auto _ : state) {
        entry.queueSlot = queueSlot ? int(frame % 8) : -1;
        rig.mixer.RenderFrame(&entry, 0, frame * 400000, (frame + 1) * 400000);
        benchmark::DoNotOptimize(rig.mixer.CompositionFrame().gpuBuffer->pCpuPixels[0]);
        ++frame;
    }
    SetFps(state);
}

void BM_VideoMixerDissolve1080p(benchmark::State& state) {
    RunMixer(state, true);
}
BENCHMARK(BM_VideoMixerDissolve1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerTwoLayers1080p(benchmark::State& state) {
    RunMixer(state, false);
}
BENCHMARK(BM_VideoMixerTwoLayers1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoMixerDissolveReadBackOnly1080p(benchmark::State& state) {
    RunMixer(state, true, false);
}
BENCHMARK(BM_VideoMixerDissolveReadBackOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transition step alone, as a transition source runs it on its own
// converter: two new 1080p pictures mixed into a picture left on the GPU.
void BM_DissolveStepOnly1080p(benchmark::State& state) {
    InitConverterLib(1);
    ConvInstanceParams p{};
    p.iMode = -2;
    p.dwFlags = 0x40;
    p.iWidth = kW;
    p.iHeight = kH;
    CPixmill* fx = GetConvInstance(&p);
    if (!WaitReady(fx)) {
        state.SkipWithError("no GPU engine");
        return;
    }
    Picture a{kW, kH, 0xFFFF0000}, b{kW, kH, 0xFF0000FF};
    GpuCpuBuffer out = a.buf;
    out.pCpuPixels = nullptr;
    out.iCpuBytes = 0;
    for (int i = 0; i < 3; ++i) fx->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &out, 0.5f, 0);
    for (auto _ : state) {
        a.buf.iCpuSerial = ++a.buf.iSerial;
        b.buf.iCpuSerial = ++b.buf.iSerial;
        fx->GPU_ConstMixARGB(&a.buf, &b.buf, 0, &out, 0.5f, 0);
    }
    ReleaseConvInstance(fx);
    SetFps(state);
}
BENCHMARK(BM_DissolveStepOnly1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// A CPU-only dissolve: dst = a + (b - a) x w, per byte, in 8-bit fixed point.
void BM_CpuBlend1080p(benchmark::State& state) {
    std::vector<uint8_t> a(kBytes, 200), b(kBytes, 40), dst(kBytes);
    const unsigned w = 128;
    for (auto _ : state) {
        const uint8_t* pa = a.data();
        const uint8_t* pb = b.data();
        uint8_t* pd = dst.data();
        for (size_t i = 0; i < kBytes; ++i) pd[i] = uint8_t((pa[i] * (256 - w) + pb[i] * w) >> 8);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetFps(state);
}
BENCHMARK(BM_CpuBlend1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1080p(benchmark::State& state) {
    std::vector<uint8_t> src(kBytes, 7), dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetFps(state);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
