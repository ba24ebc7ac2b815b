/*
 * Offers the effects engine as flat calls that answer a negative number on failure: each effect
 * call fetches an effect from the kernel by id, gives it parameters and drives it through prepare,
 * upload, bind, render and output. The run helpers hold that order for one source, two inputs, a
 * second picture drawn first and raw CPU blocks, and most public methods only choose an id and a
 * helper. Mixer calls share one effect object, so a mix builds up over several calls.
 * Gpu_InitEngine creates the kernel the other calls depend on, from settings stored beforehand.
 * The effect calls do not call MakeCurrent themselves; SelectCurContext does that.
 */
#include "gpu-effects/Shadewright.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/ShaderCache.h"
#include "platform/core/StageTimes.h"

namespace {

// The destination's iReadBack decides whether the result is copied to its CPU pixels or stays in
// the effect's target, where a following effect can take it as a texture.
int outputStep(GpuEffectBase* e, GpuCpuBuffer* dst) {
    if (!dst) return -1;
    return dst->iReadBack ? e->ReadBack(dst) : e->MarkGpuHeld(dst);
}

// A failed step leaves its reason in the kernel's error text.
long fail(GpuEfxKernel* k, GpuEffectBase* e) {
    // An effect without a text of its own leaves the kernel's earlier text standing.
    if (k && e && !e->LastError().empty()) k->SetErrorText(e->LastError());
    return -1;
}

// The opening shared by the runs below: the kernel's effect `id` with its
// record and field handling set; null when there is no kernel or effect.
GpuEffectBase* effectFor(GpuEfxKernel* k, int id, const void* params, int field, bool setParams) {
    if (!k) return nullptr;
    GpuEffectBase* e = k->GetEffect(id);
    if (!e) return nullptr;
    if (setParams) e->SetParams(params);  // a null record keeps the previous parameters
    e->iForcedField = field;
    return e;
}

// The end shared by the runs below: once the inputs are bound (r so far),
// draw and deliver the result (read back or held on the GPU).
long renderAndOutput(GpuEfxKernel* k, GpuEffectBase* e, int r, GpuCpuBuffer* dst) {
    // Tests the combined answer of the caller's upload and bind steps, so that nothing is drawn
    // from inputs that failed.
    if (r < 0) return fail(k, e);
    r = CombineResult(r, e->Render());
    if (r < 0) return fail(k, e);
    return CombineResult(r, outputStep(e, dst));
}

// With setParams false the effect's parameters are not touched at all, and params is ignored.
long runOneSource(GpuEfxKernel* k, int id, GpuCpuBuffer* src, int field, GpuCpuBuffer* dst,
                  const void* params, bool setParams = true) {
    GpuEffectBase* e = effectFor(k, id, params, field, setParams);
    if (!e) return -1;
    // Prepare comes first and its failure ends the run at once, before any pixels are uploaded.
    int r = e->Prepare(src, dst);
    if (r < 0) return fail(k, e);
    r = CombineResult(r, e->UploadSource(src));
    r = CombineResult(r, e->BindSource(src));
    return renderAndOutput(k, e, r, dst);
}

// mixStage: the uploads count as the stage times' upload and the rest as
// their mix (a transition on the road of an output frame).
long runTwoInputs(GpuEfxKernel* k, int id, GpuCpuBuffer* a, GpuCpuBuffer* b, int field,
                  GpuCpuBuffer* dst, const void* params, bool mixStage = false) {
    GpuEffectBase* e = effectFor(k, id, params, field, true);
    if (!e) return -1;
    int r = e->Prepare2(a, b, dst);
    if (r < 0) return fail(k, e);
    {
        // Pictures handed on as textures cost nothing here.
        std::optional<hx::StageTimer> upload;
        // The upload stage is timed only when at least one picture really has to go to the GPU.
        // The enclosing block ends this timer before the mix timer starts, so no time is counted
        // twice.
        if (mixStage && (e->NeedsUpload(a) || e->NeedsUpload(b))) upload.emplace(hx::Stage::Upload);
        r = CombineResult(r, e->UploadSources2(a, b));
    }
    std::optional<hx::StageTimer> mix;
    // Lives until the function returns, so binding, drawing and the output step all count as mix.
    if (mixStage) mix.emplace(hx::Stage::Mix);
    r = CombineResult(r, e->BindSources2(a, b));
    return renderAndOutput(k, e, r, dst);
}

// Second picture drawn first (page curl and picture-in-picture).
long runSecondFirst(GpuEfxKernel* k, int id, GpuCpuBuffer* src, GpuCpuBuffer* second, int field,
                    GpuCpuBuffer* dst, const void* params, bool prepare2) {
    // Both pictures pass through the same single-source upload and bind, so the second one must be
    // drawn before src takes its place. BeginTarget runs once, ahead of the first drawing, and src
    // then lands on top of the second picture in the same target.
    GpuEffectBase* e = effectFor(k, id, params, field, true);
    if (!e) return -1;
    // With prepare2 false, Prepare sees only src and dst, even when a second picture follows.
    int r = (second && prepare2) ? e->Prepare2(src, second, dst) : e->Prepare(src, dst);
    if (r < 0) return fail(k, e);
    if (second) {
        r = CombineResult(r, e->BeginTarget());
        r = CombineResult(r, e->UploadSource(second));
        r = CombineResult(r, e->BindSource(second));
        if (r < 0) return fail(k, e);
        r = CombineResult(r, e->RenderSecondPass());
        r = CombineResult(r, e->UploadSource(src));
        r = CombineResult(r, e->BindSource(src));
    } else {
        r = CombineResult(r, e->UploadSource(src));
        r = CombineResult(r, e->BindSource(src));
        // With nothing drawn beforehand the target is opened last, still ahead of the Render in
        // renderAndOutput.
        r = CombineResult(r, e->BeginTarget());
    }
    return renderAndOutput(k, e, r, dst);
}

// CPU pixel blocks wrapped in temporary records.
long runRaw(GpuEfxKernel* k, int id, uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
            const tagPicProps* dp, const void* params, bool setParams, int dstField) {
    // The temporary records carry only size and field mode; the pixel pointers go straight to
    // UploadRaw and ReadBackRaw. The result therefore always ends in dst, without outputStep. The
    // records die on return, so no caller can use the result as a texture afterwards.
    if (!k || !src || !dst || !sp || !dp) return -1;
    GpuEffectBase* e = k->GetEffect(id);
    if (!e) return -1;
    GpuCpuBuffer s, d;
    s.iWidth = sp->iWidth;
    // Only the size is taken from the description: a height of -1080 becomes 1080, and the row
    // order its sign stands for is not passed on.
    s.iHeight = sp->iHeight < 0 ? -sp->iHeight : sp->iHeight;
    s.iFieldMode = field;
    d.iWidth = dp->iWidth;
    d.iHeight = dp->iHeight < 0 ? -dp->iHeight : dp->iHeight;
    d.iFieldMode = dstField;
    if (setParams) e->SetParams(params);
    int r = e->Prepare(&s, &d);
    if (r < 0) return fail(k, e);
    r = CombineResult(r, e->UploadRaw(src, &s));
    r = CombineResult(r, e->BindSource(&s));
    if (r < 0) return fail(k, e);
    r = CombineResult(r, e->Render());
    if (r < 0) return fail(k, e);
    return CombineResult(r, e->ReadBackRaw(dst, &d));
}

// CPU pixel blocks as the CPU copies of temporary records (4 bytes a
// pixel, the size from the picture descriptions), run like the GPU_
// operation with one picture and read back into dst.
long runBlocks(GpuEfxKernel* k, int id, uint8_t* src, const tagPicProps* sp, int field,
               uint8_t* dst, const tagPicProps* dp, const void* params) {
    // A parameter record is required here, whereas runRaw passes a null one on.
    if (!k || !src || !dst || !sp || !dp || !params) return -1;
    // The byte count has to fit the int iCpuBytes. 16384 by 32768 gives 2147483648 bytes, one more
    // than INT32_MAX, and is refused; 16384 by 32767 gives 2147418112 and passes. Working in 64
    // bits also refuses the lowest int32 height here, before the code below negates it.
    for (const tagPicProps* props : {sp, dp})
        if (props->iWidth <= 0 ||
            int64_t(props->iWidth) * std::abs(int64_t(props->iHeight)) * 4 > INT32_MAX)
            return -1;
    auto record = [](uint8_t* px, const tagPicProps* props) {
        GpuCpuBuffer b;
        b.iWidth = b.iCpuWidth = props->iWidth;
        b.iHeight = b.iCpuHeight = props->iHeight < 0 ? -props->iHeight : props->iHeight;
        b.iCpuBytes = b.iWidth * b.iHeight * 4;
        b.pCpuPixels = px;
        // Equal nonzero serials declare the CPU pixels to be the current copy.
        b.iSerial = b.iCpuSerial = 1;
        return b;
    };
    GpuCpuBuffer s = record(src, sp), d = record(dst, dp);
    // Makes outputStep read the result back into dst's pixels; otherwise it would stay on the GPU
    // under a record that is about to vanish.
    d.iReadBack = 1;
    return runSecondFirst(k, id, &s, nullptr, field, &d, params, false);
}

// The cast is unchecked, so the kernel has to register a GpuEffectMixLevels under this id.
GpuEffectMixLevels* mixer(GpuEfxKernel* k) {
    return k ? static_cast<GpuEffectMixLevels*>(k->GetEffect(kEfxMixLevels)) : nullptr;
}

// A mixer entry point: -1 without a record or a mixer, else the step's answer.
template <class Step>
long mixStep(GpuEfxKernel* k, MixLayersData* d, Step step) {
    // The step runs only with both a record and a mixer, so the lambdas below use d without
    // testing it again.
    GpuEffectMixLevels* m = mixer(k);
    if (!d || !m) return -1;
    return step(m);
}

// A failed mixer step leaves its reason in the kernel's error text.
long mixResult(GpuEfxKernel* k, GpuEffectMixLevels* m, int r) {
    // Any negative answer becomes -1, with the reason stored; zero and positive answers pass
    // through unchanged.
    return r < 0 ? fail(k, m) : r;
}

}  // namespace

// ---------------------------------------------------------------- set-up

CShadewright::CShadewright(int enableGpu) : m_iGpuEnabled(enableGpu) {}

// The shaders go first: deleting them needs the kernel's context, which is gone once the kernel is
// deleted.
CShadewright::~CShadewright() {
    ReleasePrecompiledAsm();
    delete m_pKernel;
    m_pKernel = nullptr;
}

// Answers 1 only when the GPU was enabled at construction, a kernel can be allocated and a display
// platform is available. The engine's own kernel is neither used nor changed.
int CShadewright::isGpuEnabled() {
    if (!m_iGpuEnabled) return 0;
    GpuEfxKernel* probe = new (std::nothrow) GpuEfxKernel();
    if (!probe) return 0;
    delete probe;
    // The probe also asks whether the process can open a GL display at all.
    return hx::gl::displayPlatform() != hx::gl::Platform::Unavailable ? 1 : 0;
}

void CShadewright::SetShareListsInstance(CShadewright* master) {
    // The pointer is borrowed and is followed only in Gpu_InitEngine. The master must still exist
    // then, and must already have its own kernel for sharing to take place.
    m_pShareLists = master;
}

void CShadewright::Gpu_SetEnableBasePboBuffer(int on) {
    // Only stored here; a running kernel keeps its setting until the next Gpu_InitEngine.
    m_iPboFlag = on;
}

long CShadewright::Win_SetRenderParams(const RenderToWinParams* p) {
    if (!p) return -1;
    // Copied, so the caller may drop its record. The values reach a kernel only through the next
    // Gpu_InitEngine.
    m_WinParams = *p;
    return 0;
}

// Any earlier kernel is deleted first, even when the GPU turns out to be disabled. Answers -2 when
// disabled or when Init fails, -1 when the allocation fails. After a failed Init the kernel is
// kept, so GetErrMsg can still read its error text. The three int arguments are ignored.
int CShadewright::Gpu_InitEngine(int, int, int, void* hInstance) {
    delete m_pKernel;
    m_pKernel = nullptr;
    if (!m_iGpuEnabled) return -2;
    m_hInstance = hInstance;
    // A master that has no kernel yet counts as no master, and the new engine then starts without
    // sharing.
    GpuEfxKernel* master = m_pShareLists ? m_pShareLists->m_pKernel : nullptr;
    m_pKernel = new (std::nothrow) GpuEfxKernel();
    if (!m_pKernel) return -1;
    // Flag, window parameters and master are all handed over ahead of Init, which is given nothing
    // but hInstance.
    m_pKernel->SetPboFlag(m_iPboFlag);
    m_pKernel->SetParams(m_WinParams);
    m_pKernel->SetMaster(master);
    if (m_pKernel->Init(hInstance) != 0) return -2;
    return 0;
}

int CShadewright::Gpu_ReleaseEngine() {
    // Deleting a null pointer does nothing, so repeated calls are allowed and also answer 0.
    delete m_pKernel;
    m_pKernel = nullptr;
    return 0;
}

void CShadewright::Gpu_WinLoop() {
    if (m_pKernel) m_pKernel->PumpMessages();
}

int CShadewright::SelectCurContext() {
    return m_pKernel ? m_pKernel->MakeCurrent() : -1;
}

int CShadewright::ReleaseCurContext() {
    return m_pKernel ? m_pKernel->ReleaseCurrent() : -1;
}

int CShadewright::GetTestMsg(char* buf, int len) {
    // snprintf cuts the text to fit and always ends it with a zero: a len of 8 keeps at most 7
    // characters. Without a kernel the result is an empty string, and the answer is 0 in every
    // case.
    if (buf && len > 0)
        std::snprintf(buf, static_cast<size_t>(len), "%s", m_pKernel ? m_pKernel->TestText() : "");
    return 0;
}

int CShadewright::GetErrMsg(char* buf, int len) {
    // The text is the reason left by the last failing step that had one; a later success in this
    // class does not clear it.
    if (buf && len > 0)
        std::snprintf(buf, static_cast<size_t>(len), "%s", m_pKernel ? m_pKernel->ErrorText() : "");
    return 0;
}

int CShadewright::GetRendererName(char* buf, int len) {
    if (buf && len > 0)
        std::snprintf(buf, static_cast<size_t>(len), "%s", m_pKernel ? m_pKernel->Renderer() : "");
    return 0;
}

// Numbers 1 and 5 check the engine, 3 and 4 show and hide the window. Number 2 and those from 6 to
// 13 are accepted without doing anything, and any other number answers -1.
int CShadewright::MakeTest(int n) {
    if (!m_pKernel) return -1;
    switch (n) {
    case 1: return m_pKernel->GetEffect(kEfxPip) ? 0 : -1;
    case 3: m_pKernel->ShowWindow(true); return 0;
    case 4: m_pKernel->ShowWindow(false); return 0;
    // The resize effect is requested, but the answer depends only on whether the kernel is
    // initialised.
    case 5: m_pKernel->GetEffect(kEfxResize); return m_pKernel->Initialised() ? 0 : -1;
    case 2:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: return 0;
    default: return -1;
    }
}

// Needs the engine's context current, because the shaders are compiled in it. Filling replaces the
// whole process-wide table, whichever engine filled it before.
int CShadewright::CreatePrecompiledAsm() {
    ReleasePrecompiledAsm();
    if (!m_pKernel || !m_pKernel->Context() || !m_pKernel->Context()->isCurrent()) return -1;
    if (FillShaderCache() <= 0) return -1;
    m_iOwnsPrecompiled = 1;
    return 0;
}

int CShadewright::ReleasePrecompiledAsm() {
    // Only the engine that filled the cache empties it; for the others this call has no effect, so
    // they cannot remove shaders still in use elsewhere.
    if (!m_iOwnsPrecompiled) return 0;
    // The cached shaders belong to this engine's share group: delete them
    // with a context of it current.
    if (m_pKernel && m_pKernel->Context() && !m_pKernel->Context()->isCurrent())
        m_pKernel->MakeCurrent();
    ClearShaderCache();
    m_iOwnsPrecompiled = 0;
    return 0;
}

// ---------------------------------------------------------------- effects

long CShadewright::GPU_Invert(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, int flags) {
    // Bit 0 turns the inversion on; the higher bits leave steps out: 0x100 the upload, 0x400 the
    // drawing, 0x200 the output. With flags 0x301 the picture is inverted and drawn, but neither
    // uploaded before nor delivered after. Prepare and BindSource run in every case.
    const int invert = flags & 1;
    GpuEffectBase* e = effectFor(m_pKernel, kEfxInvert, &invert, field, true);
    if (!e) return -1;
    int r = e->Prepare(src, dst);
    if (r < 0) return fail(m_pKernel, e);
    if (!(flags & 0x100)) r = CombineResult(r, e->UploadSource(src));
    r = CombineResult(r, e->BindSource(src));
    if (r < 0) return fail(m_pKernel, e);
    if (!(flags & 0x400)) r = CombineResult(r, e->Render());
    if (r < 0) return fail(m_pKernel, e);
    if (!(flags & 0x200)) r = CombineResult(r, outputStep(e, dst));
    return r;
}

// The generated methods differ only in parameter type and effect id, so a change to runOneSource
// reaches all of them.
#define HX_ONE_SOURCE(Name, Params, Id)                                                            \
    long CShadewright::Name(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, Params* p) {          \
        return runOneSource(m_pKernel, Id, src, field, dst, p);                                    \
    }

HX_ONE_SOURCE(GPU_SetAlphaARGB, SetAlphaParams, kEfxSetAlpha)
HX_ONE_SOURCE(GPU_ColorCorrectionRGB, ColorCorrectionParams, kEfxColorCorr)
HX_ONE_SOURCE(GPU_ProcAmpRGB, ProcAmpParams, kEfxProcAmp)
HX_ONE_SOURCE(GPU_BrightContrRGB, BrightContrParams, kEfxBrightContr)
HX_ONE_SOURCE(GPU_SwapXY, SwapXYParams, kEfxSwapXY)
HX_ONE_SOURCE(GPU_OldMovie, OldMovieParams, kEfxOldMovie)
HX_ONE_SOURCE(GPU_HalfTone, HalfToneParams, kEfxHalfTone)
HX_ONE_SOURCE(GPU_MatEffect, MatEffectParams, kEfxMatEffect)
HX_ONE_SOURCE(GPU_Shadow, ShadowParams, kEfxShadow)
HX_ONE_SOURCE(GPU_ChromaKey, ChromaKeyParams, kEfxChromaKey)
HX_ONE_SOURCE(GPU_Mosaic, MosaicParams, kEfxMosaic)
HX_ONE_SOURCE(GPU_HueShift, HueShiftParams, kEfxHueShift)
HX_ONE_SOURCE(GPU_ColorTemp, ColorTempParams, kEfxColorTemp)
HX_ONE_SOURCE(GPU_Vignette, VignetteParams, kEfxVignette)
HX_ONE_SOURCE(GPU_Blear, BlearParams, kEfxBlear)
HX_ONE_SOURCE(GPU_LumaKey, LumaKeyParams, kEfxLumaKey)
HX_ONE_SOURCE(GPU_Beauty, BeautyParams, kEfxBeauty)
HX_ONE_SOURCE(GPU_LumaSet, LumaSetParams, kEfxLumaSet)
HX_ONE_SOURCE(GPU_Blur, BlurParams, kEfxBlur)
HX_ONE_SOURCE(GPU_BorderCropARGB, BorderCropParams, kEfxBorderCrop)
HX_ONE_SOURCE(GPU_GlowARGB, GlowParams, kEfxGlow)
HX_ONE_SOURCE(GPU_BokehARGB, BokehParams, kEfxBokeh)
HX_ONE_SOURCE(GPU_CrosshARGB, CrosshParams, kEfxCrossh)
HX_ONE_SOURCE(GPU_ActBackARGB, ActBackParams, kEfxActBack)
HX_ONE_SOURCE(GPU_GeomARGB, GeomParams, kEfxGeom)
HX_ONE_SOURCE(GPU_InstagramARGB, InstagramParams, kEfxInstagram)
HX_ONE_SOURCE(GPU_FishEyeARGB, FishEyeParams, kEfxFishEye)
HX_ONE_SOURCE(GPU_DebandARGB, DebandParams, kEfxDeband)
HX_ONE_SOURCE(GPU_DenoiseARGB, DenoiseParams, kEfxDenoise)

#undef HX_ONE_SOURCE

long CShadewright::GPU_ResizeARGB(GpuCpuBuffer* src, GpuCpuBuffer* dst, int field, int) {
    // Resizing has no parameter record, so SetParams is skipped. The scale follows from the sizes
    // in src and dst, and the last argument is ignored.
    return runOneSource(m_pKernel, kEfxResize, src, field, dst, nullptr, false);
}

long CShadewright::GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, int field, int, GpuCpuBuffer* dst,
                                            PerspectiveParams* p) {
    // Without a second picture the prepare2 argument has no influence, and src is drawn alone.
    return runSecondFirst(m_pKernel, kEfxPip, src, nullptr, field, dst, p, true);
}

long CShadewright::GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, GpuCpuBuffer* second, int field, int,
                                            GpuCpuBuffer* dst, PerspectiveParams* p) {
    return runSecondFirst(m_pKernel, kEfxPip, src, second, field, dst, p, true);
}

long CShadewright::GPU_PageCurlARGB(GpuCpuBuffer* src, int field, int, GpuCpuBuffer* dst,
                                    PageCurlParams* p) {
    return runSecondFirst(m_pKernel, kEfxCurl, src, nullptr, field, dst, p, false);
}

long CShadewright::GPU_PageCurlARGB(GpuCpuBuffer* src, GpuCpuBuffer* second, int field, int,
                                    GpuCpuBuffer* dst, PageCurlParams* p) {
    // Passes false for prepare2, unlike picture-in-picture: preparation looks at src and dst only,
    // and the second picture is just uploaded and drawn.
    return runSecondFirst(m_pKernel, kEfxCurl, src, second, field, dst, p, false);
}

long CShadewright::GPU_Mask(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst,
                            MaskParams* p) {
    return runTwoInputs(m_pKernel, kEfxMask, src, aux, field, dst, p);
}

long CShadewright::GPU_HypMask(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst,
                               HypMaskParams* p) {
    return runTwoInputs(m_pKernel, kEfxHypMask, src, aux, field, dst, p);
}

long CShadewright::GPU_Lut(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst,
                           LutParams* p) {
    return runTwoInputs(m_pKernel, kEfxLut, src, aux, field, dst, p);
}

long CShadewright::GPU_ConstMixARGB(GpuCpuBuffer* a, GpuCpuBuffer* b, int field, GpuCpuBuffer* dst,
                                    float alpha, int mode) {
    // This record lives on the stack for the whole run, which ends before the method returns.
    const Mix2LevelsParams p{alpha, mode};
    // The only two-input operation that asks for stage timing.
    return runTwoInputs(m_pKernel, kEfxMix2Levels, a, b, field, dst, &p, true);
}

long CShadewright::GPU_MixAlphaWipeARGB(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* mask,
                                        int field, GpuCpuBuffer* dst, AlphaWipeParams* p) {
    // The same sequence as the shared runs, written out because it needs the three-picture
    // variants of prepare, upload and bind.
    if (!m_pKernel) return -1;
    GpuEffectBase* e = m_pKernel->GetEffect(kEfxAlphaWipe);
    if (!e) return -1;
    e->SetParams(p);
    e->iForcedField = field;
    int r = e->Prepare3(a, b, mask, dst);
    if (r < 0) return fail(m_pKernel, e);
    r = CombineResult(r, e->UploadSources3(a, b, mask));
    r = CombineResult(r, e->BindSources3(a, b, mask));
    if (r < 0) return fail(m_pKernel, e);
    r = CombineResult(r, e->Render());
    if (r < 0) return fail(m_pKernel, e);
    return CombineResult(r, outputStep(e, dst));
}

long CShadewright::GPU_ConvertAndScale(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst,
                                       ConvertAndScaleParams* p) {
    // The record names the source format: without one there is nothing to
    // go by (and nothing to write the conversion flags into).
    if (!m_pKernel || !src || !p) return -1;
    // Covers the whole method, so drawing and output are counted as upload time too, not just the
    // pixel transfer.
    hx::StageTimer upload(hx::Stage::Upload);  // the picture's pixels to the GPU, converted
    GpuEffectBase* e = m_pKernel->GetEffect(kEfxConvAndScale);
    if (!e) return -1;
    const unsigned fourcc = p->dwSourceFormat;
    // The answer picks the route: 2 is planar, 0 is a source needing no unpacking, and anything
    // else is packed 4:2:2 with its height doubled below.
    const int packed = e->SetPackedYuvSource(fourcc);
    if (packed == 2) {
        // Planar 4:2:0: the Y plane is the picture, U and V follow it in
        // the same pixels; rows top-down like every YUV picture.
        p->iConversion = 2;
        p->iVerticalFlip = 1;
        return runOneSource(m_pKernel, kEfxConvAndScale, src, field, dst, p);
    }
    // Both fields are written into the caller's own record, overwriting whatever it held there.
    p->iConversion = e->iPackedYuvSource;
    p->iVerticalFlip = e->iYuy2Source;
    if (!packed) return runOneSource(m_pKernel, kEfxConvAndScale, src, field, dst, p);
    // Packed 4:2:2 bytes upload as a single-channel picture of w by 2h.
    GpuCpuBuffer copy = *src;
    // Packed 4:2:2 takes two bytes a pixel. A 1920 by 1080 picture has 4147200 bytes, exactly a
    // one-byte-per-pixel image of 1920 by 2160. Only the copy is changed, so src keeps its real
    // height, and whatever the run writes into the copy's fields does not reach src.
    copy.iHeight *= 2;
    copy.iCpuHeight *= 2;
    copy.iCpuFormatTag = static_cast<int>(fourcc);
    return runOneSource(m_pKernel, kEfxConvAndScale, &copy, field, dst, p);
}

// ---------------------------------------------------------------- CPU blocks

long CShadewright::Img_ResizeARGB(uint8_t* src, uint8_t* dst, tagPicProps* sp, tagPicProps* dp,
                                  const void*, const void*, int field, int) {
    // The destination record is marked as field mode, whatever field says about the source, and
    // the effect's parameters stay untouched.
    return runRaw(m_pKernel, kEfxResize, src, sp, field, dst, dp, nullptr, false, 1);
}

// These differ from Img_ResizeARGB in two ways: the parameters are set, and the destination is
// always a plain frame (field mode 0).
#define HX_IMG(Name, Params, Id)                                                                   \
    long CShadewright::Name(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,          \
                            const tagPicProps* dp, Params* p) {                                    \
        return runRaw(m_pKernel, Id, src, sp, field, dst, dp, p, true, 0);                         \
    }

HX_IMG(Img_GlowARGB, GlowParams, kEfxGlow)
HX_IMG(Img_BokehARGB, BokehParams, kEfxBokeh)
HX_IMG(Img_CrosshARGB, CrosshParams, kEfxCrossh)
HX_IMG(Img_ActBackARGB, ActBackParams, kEfxActBack)
HX_IMG(Img_InstagramARGB, InstagramParams, kEfxInstagram)
HX_IMG(Img_FishEyeARGB, FishEyeParams, kEfxFishEye)
HX_IMG(Img_DebandARGB, DebandParams, kEfxDeband)
HX_IMG(Img_DenoiseARGB, DenoiseParams, kEfxDenoise)
HX_IMG(Img_GeomARGB, GeomParams, kEfxGeom)

#undef HX_IMG

long CShadewright::Img_PerspectiveCoeffARGB(uint8_t* src, const tagPicProps* sp, const void*,
                                            int field, int, int, uint8_t* dst,
                                            const tagPicProps* dp, const void*,
                                            PerspectiveParams* p) {
    // Takes the runBlocks route because this effect needs BeginTarget before drawing, which runRaw
    // does not call. The unnamed arguments are ignored.
    return runBlocks(m_pKernel, kEfxPip, src, sp, field, dst, dp, p);
}

long CShadewright::Img_PageCurlARGB(uint8_t* src, const tagPicProps* sp, const void*, int field,
                                    int, int, uint8_t* dst, const tagPicProps* dp, const void*,
                                    PageCurlParams* p) {
    return runBlocks(m_pKernel, kEfxCurl, src, sp, field, dst, dp, p);
}

// ---------------------------------------------------------------- mixer

long CShadewright::Mix_InitMixerLayers(MixLayersData* d, int field) {
    // The lambda returns 0L so that its type matches the long that mixStep answers.
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) {
        m->InitLayers(d, field);
        return 0L;
    });
}

long CShadewright::Mix_BeginMixLayer(MixLayersData* d, int field) {
    // Begin, AddLayer and AddTcLayer go through mixResult, so their failures can be read with
    // GetErrMsg.
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) {
        return mixResult(m_pKernel, m, m->Begin(d, field));
    });
}

long CShadewright::Mix_AddMixLayer(MixLayersData* d) {
    return mixStep(m_pKernel, d,
                   [&](GpuEffectMixLevels* m) { return mixResult(m_pKernel, m, m->AddLayer(d)); });
}

long CShadewright::Mix_AddTcLayer(MixLayersData* d) {
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) {
        return mixResult(m_pKernel, m, m->AddTcLayer(d));
    });
}

long CShadewright::Mix_GetMixLayer(MixLayersData* d) {
    // The step's answer is returned as it is; unlike when adding a layer, no reason is copied to
    // the kernel's error text.
    return mixStep(m_pKernel, d,
                   [&](GpuEffectMixLevels* m) { return long(m->MarkMixHeld(d->pMixTarget)); });
}

long CShadewright::Mix_EndMixTransition(MixLayersData* d) {
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) { return long(m->EndTransition(d)); });
}

long CShadewright::Mix_EndMixLayer(MixLayersData* d) {
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) { return long(m->End(d)); });
}

long CShadewright::Mix_LastFrameToBuff(MixLayersData* d) {
    return mixStep(m_pKernel, d, [&](GpuEffectMixLevels* m) {
        // The target is tested before anything else, so a record without one leaves the mixer
        // untouched.
        if (!d->pMixTarget) return -1L;
        m->FlushClear();
        m->TakeLentMix();  // read through this context's own framebuffer
        m->ReadBack(d->pMixTarget);
        return 0L;
    });
}

long CShadewright::Mix_ReleaseMixerLayers(MixLayersData* d) {
    // Frees nothing: the layers stay with the mixer effect, which belongs to the kernel. The
    // answer only says whether a mixer is there.
    if (!d) return -1;
    return mixer(m_pKernel) ? 0 : -1;
}

// ---------------------------------------------------------------- window

long CShadewright::GPU_RenderToWin(RenderToWinParams* p) {
    // Shows one frame in the output window. The program has to be ready and the texture bound
    // before WindowPass draws, and the swap afterwards brings the drawing to the screen.
    if (!m_pKernel || !p) return -1;
    auto* e = static_cast<GpuEffectRenderToWin*>(m_pKernel->GetEffect(kEfxRenderToWin));
    if (!e) return -1;
    e->SetParams(p);
    e->iForcedField = 0;
    if (e->InitProgram() < 0) return fail(m_pKernel, e);
    // No frame: the window shows its background, never a stale texture.
    if (p->pFrame)
        e->BindTargetTexture(p->pFrame);
    else
        glBindTexture(GL_TEXTURE_2D, 0);
    const int r = e->WindowPass();
    m_pKernel->SwapBuffers();
    // A negative answer from the pass is turned into 0, so -1 from this method means a missing
    // kernel, record or effect, or a program that could not be set up.
    return r > 0 ? r : 0;
}

long CShadewright::GPU_RenderPixelsToWin(RenderToWinParams* p, const uint8_t* pixels, int width,
                                         int height) {
    if (!m_pKernel || !p) return -1;
    auto* e = static_cast<GpuEffectRenderToWin*>(m_pKernel->GetEffect(kEfxRenderToWin));
    if (!e) return -1;
    // Works on a copy, so the caller's pFrame stays as it was. If UploadPicture yields no target,
    // GPU_RenderToWin shows the plain background.
    RenderToWinParams shown = *p;
    shown.pFrame = e->UploadPicture(pixels, width, height);
    return GPU_RenderToWin(&shown);
}

long CShadewright::GPU_FboToBuff(RenderToWinParams* p, GpuCpuBuffer* dst) {
    if (!m_pKernel || !p) return -1;
    auto* e = static_cast<GpuEffectRenderToWin*>(m_pKernel->GetEffect(kEfxRenderToWin));
    if (!e || !dst) return -1;
    // The destination decides the field mode, and the caller's record is changed to match before
    // it is handed to SetParams.
    p->iFieldMode = dst->iFieldMode;
    e->SetReadBackModes(dst->iFieldMode, p->iFieldChoice, p->iForceAlpha);
    e->SetParams(p);
    e->iForcedField = dst->iFieldMode;
    if (e->InitProgram() < 0) return fail(m_pKernel, e);
    if (e->PrepareTargets(dst) < 0) return -1;
    // Set again once the targets are prepared, so BufferPass works with these modes whatever the
    // steps in between left behind.
    e->SetReadBackModes(dst->iFieldMode, p->iFieldChoice, p->iForceAlpha);
    if (p->pFrame) e->BindTargetTexture(p->pFrame);
    int r = e->BufferPass();
    if (r < 0) return fail(m_pKernel, e);
    // Reads back unconditionally; dst's iReadBack is not consulted, since CPU pixels are the
    // purpose of this call.
    return CombineResult(r, e->ReadBack(dst));
}

long CShadewright::GPU_ChangeWinSize(RenderToWinParams* p) {
    if (!m_pKernel || !p) return -1;
    // Goes to the live kernel only. The parameters stored by Win_SetRenderParams stay as they are,
    // so a later Gpu_InitEngine starts from the old size.
    return m_pKernel->SetWindowSize(p->iWidth, p->iHeight);
}

long CShadewright::GPU_ChangeWinMode(RenderToWinParams* p) {
    if (!m_pKernel || !p) return -1;
    // Only aspect, field mode and field choice are taken from the record; its size and position
    // have no effect here.
    return m_pKernel->SetWindowMode(p->fAspectX, p->fAspectY, p->iFieldMode, p->iFieldChoice);
}
