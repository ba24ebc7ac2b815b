// Frames per second of every effect of the engine's factory list on
// 1920 x 1080 pictures, the effect alone: the inputs are uploaded once
// before the timed loop and nothing is read back inside it. Upload and
// read-back of one such frame are timed on their own (Upload, ReadBack),
// so a frame's full cost is upload + effect + read-back. Effects with
// kinds of very different cost (blur kinds, the 19 generators) get a row
// per kind. The rows come from the factory list itself, so every effect
// the engine can make is covered. The counter "fps" is the figure to read.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/gpu_bench_util.h"
#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"

namespace {

using gpubench::engine;
using gpubench::Frame;
using gpubench::kH;
using gpubench::kW;

void setFps(benchmark::State& state) {
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A record of typical settings per effect (a kind where it has several);
// every other effect gets an all-zero record, which each effect must take.
std::vector<uint8_t> recordFor(int id, int kind) {
    std::vector<uint8_t> r(1024, 0);
    auto put = [&r](const auto& v) { std::memcpy(r.data(), &v, sizeof v); };
    switch (id) {
    case kEfxBrightContr:
        put(BrightContrParams{1.1f, 1, 0.05f, 0.1f, 0, 0, 1, 1, 1, 1.2f, 0, 0});
        break;
    case kEfxColorCorr: put(ColorCorrectionParams{0.1f, 0, -0.1f, 0, 0}); break;
    case kEfxColorTemp: put(ColorTempParams{0.4f, 0.5f, 0, 0}); break;
    case kEfxHueShift: put(HueShiftParams{0.2f, 1, 1.2f, 0, 0}); break;
    case kEfxLumaSet: put(LumaSetParams{{0.05f, 0.3f, 0.5f, 0.7f, 0.95f}, 0, 0}); break;
    case kEfxProcAmp: put(ProcAmpParams{0.05f, 0, 0, 1.2f, 0, 0}); break;
    case kEfxBlur: put(BlurParams{float(kind), 50, 1, 30, 30}); break;
    case kEfxGlow: put(GlowParams{3, 150, 50}); break;
    case kEfxBlear: put(BlearParams{0.1f, 1, 0, 0, 0.3f, 16.f / 9.f, 0}); break;
    case kEfxBokeh: put(BokehParams{50, 50}); break;
    case kEfxBeauty: put(BeautyParams{10, 0.5f, 0}); break;
    case kEfxDeband: put(DebandParams{8, 0, 40.0}); break;
    case kEfxDenoise: put(DenoiseParams{50, 0, 40.0}); break;
    case kEfxHalfTone: put(HalfToneParams{45, 4, 0.3f, 45, 4, 0.3f}); break;
    case kEfxMosaic: put(MosaicParams{10, 1}); break;
    case kEfxVignette:
        put(VignetteParams{0.1f, 0.5f, 0, 0, 0.4f, 16.f / 9.f, 1, 0.5f, 0.2f, 0, 0});
        break;
    case kEfxCrossh: put(CrosshParams{8, 1}); break;
    case kEfxInstagram: put(InstagramParams{3, 0, 40.0, {}}); break;
    case kEfxActBack: put(ActBackParams{kind, 0, 1000.0, 1020.0}); break;
    case kEfxOldMovie: {
        OldMovieParams p{};
        p.bJitterOn = p.bRandFlickOn = p.bVignetteOn = p.bBlotchesOn = p.bLineFlickOn = p.bGrainOn =
            1;
        p.iJitter = p.iRandFlick = p.iVignette = p.iBlotches = p.iLineFlick = p.iGrain = 50;
        p.iFrequency = 100;
        p.iLumaBW = 50;
        p.fTime = 3.f;
        put(p);
        break;
    }
    case kEfxSetAlpha: put(SetAlphaParams{0.5f, 0.5f}); break;
    case kEfxPip: {  // a turned card at 70 % in the frame
        PerspectiveParams p{};
        for (int s = 0; s < 2; ++s) {
            p.dDistance[s] = 1.2;
            p.dScaleX[s] = p.dScaleY[s] = 0.7;
            p.dRotY[s] = 0.0004;
            p.dRotZ[s] = 0.2;
        }
        put(p);
        break;
    }
    case kEfxCurl: {  // half rolled, lit
        PageCurlParams p{};
        p.iShadeStrength = 50;
        for (float& c : p.fLightColour) c = 1.f;
        for (int s = 0; s < 2; ++s) {
            p.dProgress[s] = 0.5;
            p.dRadius[s] = 1.0;
            p.dAngle[s] = 30.0;
            p.dScaleX[s] = p.dScaleY[s] = 1.0;
        }
        put(p);
        break;
    }
    case kEfxFishEye: put(FishEyeParams{80, 0, 0.0}); break;
    case kEfxGeom: {
        GeomParams p{};
        p.fAspect = 16.f / 9.f;
        p.dProgress = 0.5;
        p.dSoftness = 0.05;
        put(p);
        break;
    }
    case kEfxAlphaWipe: put(AlphaWipeParams{128, 0, 32, 128, 0, 32, 0}); break;
    case kEfxChromaKey: {  // a green key, smoothed, with the spill pass
        ChromaKeyParams p{};
        p.keyColour[1] = 220;
        p.weights[0] = 255;
        p.weights[1] = 160;
        p.iKeySoftness = 4;
        p.iSpillPass = 1;
        p.iSpillBlur = 20;
        put(p);
        break;
    }
    case kEfxLumaKey: put(LumaKeyParams{0.5f, 0.2f, 0}); break;
    case kEfxMask: put(MaskParams{0, 50, 0}); break;
    case kEfxHypMask: put(HypMaskParams{50, 32, 0, 0}); break;
    case kEfxShadow: put(ShadowParams{25, 10, 10, 0, 0, 0, 0.8f}); break;
    case kEfxMatEffect:
        put(MatEffectParams{3, 3, 1, 1, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1});
        break;  // sharpen
    case kEfxSwapXY: put(SwapXYParams{1, 1}); break;
    case kEfxBorderCrop:
        put(BorderCropParams{
            0.05f, 0.05f, 0.05f, 0.05f, {0, 0, 255, 0}, 2, 1, 0.1f, 0.1f, 0.1f, 0.1f});
        break;
    case kEfxMix2Levels: put(Mix2LevelsParams{0.5f, 0}); break;
    default: break;
    }
    return r;
}

// Pictures each effect reads: the two-input transitions, the matte effects
// and the table effect take two, the alpha wipe three.
int inputsOf(int id) {
    switch (id) {
    case kEfxMix2Levels:
    case kEfxLut:
    case kEfxMask:
    case kEfxHypMask: return 2;
    case kEfxAlphaWipe: return 3;
    default: return 1;
    }
}

// The identity colour table of the look-up effect (8 x 8 tiles of 64 x 64).
void fillTable(Frame& t) {
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            uint8_t* p = &t.px[(size_t(y) * 512 + size_t(x)) * 4];
            p[0] = uint8_t(((y / 64) * 8 + x / 64) * 255 / 63);
            p[1] = uint8_t((y % 64) * 255 / 63);
            p[2] = uint8_t((x % 64) * 255 / 63);
            p[3] = 255;
        }
}

// One effect drawn over and over from inputs already on the GPU.
void BM_Effect(benchmark::State& state, int id, int kind) {
    auto eng = engine();
    if (!eng) return state.SkipWithError("no GL");
    GpuEfxKernel* k = eng->kernel();
    const std::vector<uint8_t> record = recordFor(id, kind);
    Frame a(false, 1), b(false, 7), c(false, 11), table(false, 3, 512, 512);
    fillTable(table);
    GpuCpuBuffer dst;
    dst.iKind = kGpuBufGpuOnly;
    dst.iWidth = kW;
    dst.iHeight = kH;

    if (id == kEfxMixLevels) {  // the layer mixer: two layers held on the GPU
        GpuCpuBuffer l1 = dst, l2 = dst;
        eng->GPU_Invert(&a.buf, 0, &l1, 1);
        eng->GPU_Invert(&b.buf, 0, &l2, 0);
        MixLayersData d;
        d.pMixTarget = &dst;
        eng->Mix_InitMixerLayers(&d, 0);
        auto mixFrame = [&] {
            eng->Mix_BeginMixLayer(&d, 0);
            d.pLayerSource = &l1;
            d.iAdditive = 0;
            eng->Mix_AddMixLayer(&d);
            d.pLayerSource = &l2;
            d.iAdditive = 1;
            eng->Mix_AddMixLayer(&d);
            return eng->Mix_EndMixLayer(&d);
        };
        mixFrame();  // the driver compiles its program variants at the first draw
        for (auto _ : state)
            if (mixFrame() < 0) return state.SkipWithError("mixer");
        return setFps(state);
    }

    GpuEffectBase* e = k->GetEffect(id);
    if (!e) return state.SkipWithError("not in the factory");
    if (id == kEfxRenderToWin) {  // the frame drawn into a buffer-sized target
        GpuCpuBuffer held = dst;
        eng->GPU_Invert(&a.buf, 0, &held, 1);
        auto* w = static_cast<GpuEffectRenderToWin*>(e);
        RenderToWinParams p;
        p.iWidth = kW;
        p.iHeight = kH;
        p.pFrame = held.pGpuOwner->pLastTarget;
        w->SetParams(&p);
        w->iForcedField = 0;
        if (w->InitProgram() < 0 || w->PrepareTargets(&dst) < 0)
            return state.SkipWithError("prepare");
        w->BindTargetTexture(p.pFrame);
        w->BufferPass();  // the driver compiles its program variant at the first draw
        for (auto _ : state) {
            w->BindTargetTexture(p.pFrame);
            if (w->BufferPass() < 0) return state.SkipWithError("draw");
        }
        return setFps(state);
    }

    e->SetParams(record.data());
    e->iForcedField = 0;
    GpuCpuBuffer* second = id == kEfxLut ? &table.buf : &b.buf;
    const int n = inputsOf(id);
    int r = n == 1
        ? e->Prepare(&a.buf, &dst)
        : (n == 2 ? e->Prepare2(&a.buf, second, &dst) : e->Prepare3(&a.buf, second, &c.buf, &dst));
    if (r < 0) return state.SkipWithError(("prepare: " + e->LastError()).c_str());
    r = n == 1
        ? e->UploadSource(&a.buf)
        : (n == 2 ? e->UploadSources2(&a.buf, second) : e->UploadSources3(&a.buf, second, &c.buf));
    if (r < 0) return state.SkipWithError("upload");
    auto draw = [&] {
        if (n == 1)
            e->BindSource(&a.buf);
        else if (n == 2)
            e->BindSources2(&a.buf, second);
        else
            e->BindSources3(&a.buf, second, &c.buf);
        return e->Render();
    };
    // The driver compiles a program's machine code at its first draw: that
    // frame is not timed.
    if (draw() < 0) return state.SkipWithError(("render: " + e->LastError()).c_str());
    for (auto _ : state) {
        // Render ends with glFinish: the time is the whole draw.
        if (draw() < 0) return state.SkipWithError("render");
    }
    setFps(state);
}

// Upload of one new 1920 x 1080 BGRA frame into an effect's input texture.
void BM_Upload(benchmark::State& state) {
    auto eng = engine();
    if (!eng) return state.SkipWithError("no GL");
    GpuEffectBase* e = eng->kernel()->GetEffect(kEfxInvert);
    Frame a(false, 1);
    GpuCpuBuffer dst;
    dst.iKind = kGpuBufGpuOnly;
    dst.iWidth = kW;
    dst.iHeight = kH;
    if (e->Prepare(&a.buf, &dst) < 0) return state.SkipWithError("prepare");
    for (auto _ : state) {
        a.touch();
        if (e->UploadSource(&a.buf) != 0) return state.SkipWithError("upload");
        glFinish();
    }
    setFps(state);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new 1920 x 1080 BGRA picture each frame, uploaded, converted and scaled
// to 1280 x 720 on the GPU, as a clip source's picture is for a 720p output.
void BM_ConvertScaleNewPicture720(benchmark::State& state) {
    auto eng = engine();
    if (!eng) return state.SkipWithError("no GL");
    Frame a(false, 1), out(false, 2, 1280, 720);
    ConvertAndScaleParams p{};
    if (eng->GPU_ConvertAndScale(&a.buf, 0, &out.buf, &p) != 0)
        return state.SkipWithError("convert and scale");
    for (auto _ : state) {
        a.touch();
        if (eng->GPU_ConvertAndScale(&a.buf, 0, &out.buf, &p) != 0)
            return state.SkipWithError("convert and scale");
        glFinish();
    }
    setFps(state);
}
BENCHMARK(BM_ConvertScaleNewPicture720)->Unit(benchmark::kMillisecond)->UseRealTime();

// Read-back of one drawn 1920 x 1080 frame (through the pixel pack buffer).
void BM_ReadBack(benchmark::State& state) {
    auto eng = engine();
    if (!eng) return state.SkipWithError("no GL");
    Frame a(false, 1), out(true, 2);
    if (eng->GPU_Invert(&a.buf, 0, &out.buf, 1) != 0) return state.SkipWithError("invert");
    GpuEffectBase* e = eng->kernel()->GetEffect(kEfxInvert);
    for (auto _ : state)
        if (e->ReadBack(&out.buf) != 0) return state.SkipWithError("read back");
    setFps(state);
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the upload and the read-back are measured against: a plain copy of
// the same 1920 x 1080 BGRA frame in memory.
void BM_Memcpy(benchmark::State& state) {
    Frame a(false, 1), b(false, 2);
    for (auto _ : state) {
        std::memcpy(b.px.data(), a.px.data(), a.px.size());
        benchmark::DoNotOptimize(b.px.data());
        benchmark::ClobberMemory();
    }
    setFps(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::map<int, const char*>& names() {
    static const std::map<int, const char*> m = {
        {kEfxResize, "Resize"},
        {kEfxPip, "PictureInPicture"},
        {kEfxCurl, "PageCurl"},
        {kEfxGlow, "Glow"},
        {kEfxBlur, "Blur"},
        {kEfxBokeh, "Bokeh"},
        {kEfxCrossh, "CrossHatch"},
        {kEfxActBack, "Generator"},
        {kEfxGeom, "Geometric"},
        {kEfxInstagram, "PhotoLook"},
        {kEfxFishEye, "FishEye"},
        {kEfxDeband, "Deband"},
        {kEfxDenoise, "Denoise"},
        {kEfxSetAlpha, "SetAlpha"},
        {kEfxBorderCrop, "BorderCrop"},
        {kEfxColorCorr, "ColourOffset"},
        {kEfxProcAmp, "ProcAmp"},
        {kEfxBrightContr, "Levels"},
        {kEfxSwapXY, "Mirror"},
        {kEfxOldMovie, "OldMovie"},
        {kEfxHalfTone, "HalfTone"},
        {kEfxInvert, "Invert"},
        {kEfxMask, "Mask"},
        {kEfxHypMask, "AnimatedMask"},
        {kEfxMatEffect, "Convolution"},
        {kEfxShadow, "Shadow"},
        {kEfxChromaKey, "ChromaKey"},
        {kEfxMosaic, "Mosaic"},
        {kEfxConvAndScale, "ConvertScale"},
        {kEfxHueShift, "HueShift"},
        {kEfxColorTemp, "ColourTemp"},
        {kEfxLut, "LookUpTable"},
        {kEfxVignette, "Vignette"},
        {kEfxBlear, "BlurEllipse"},
        {kEfxLumaKey, "LumaKey"},
        {kEfxBeauty, "Beauty"},
        {kEfxRenderToWin, "RenderToWin"},
        {kEfxLumaSet, "ToneCurve"},
        {kEfxMix2Levels, "TwoInputMix"},
        {kEfxAlphaWipe, "AlphaWipe"},
        {kEfxMixLevels, "LayerMixer"},
    };
    return m;
}

// One row per factory id (and per kind of the blur and the generator).
[[maybe_unused]] const bool registered = [] {
    for (const int id : kFactoryIds) {
        const auto it = names().find(id);
        const std::string name = std::string("Effect/") +
            (it != names().end() ? it->second : "Id") + "(" + std::to_string(id) + ")";
        const int kinds = id == kEfxBlur ? 4 : (id == kEfxActBack ? 19 : 1);
        for (int kind = 0; kind < kinds; ++kind) {
            const std::string row = kinds > 1 ? name + "/kind:" + std::to_string(kind) : name;
            benchmark::RegisterBenchmark(row.c_str(), BM_Effect, id, kind)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
