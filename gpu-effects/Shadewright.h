// CShadewright: the exported class of the GPU effects library. One object is
// one engine: a GL kernel with its hidden or visible window and context, and
// one object of each effect. An engine is created and used on one thread
// only (the image converter's per-instance worker); after Gpu_InitEngine its
// context is current there.
//
// Results: 0 success, -1 failure (no kernel, no effect, refused buffer,
// shader build failure), -2 "not available" from Gpu_InitEngine. Effect
// operations that draw answer a positive GL error code when the driver
// reported one, never a silent 0.
#pragma once

#include <cstdint>

#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"

#define SHADEWRIGHT_API __attribute__((visibility("default")))

class GpuEfxKernel;

class SHADEWRIGHT_API CShadewright {
public:
    explicit CShadewright(int enableGpu = 1);
    ~CShadewright();
    CShadewright(const CShadewright&) = delete;
    CShadewright& operator=(const CShadewright&) = delete;

    // --- set-up and control ---
    int isGpuEnabled();  // the GPU probe: 1 usable build, 0 not
    void SetShareListsInstance(CShadewright* master);  // before Gpu_InitEngine
    void Gpu_SetEnableBasePboBuffer(int on);  // read back through pixel buffers
    long
    Win_SetRenderParams(const RenderToWinParams* p);  // window description, before Gpu_InitEngine
    int Gpu_InitEngine(int unused1, int unused2, int unused3, void* hInstance);  // 0, -1, -2
    int Gpu_ReleaseEngine();
    void Gpu_WinLoop();  // pump at most one window event
    int SelectCurContext();  // -1 at once while another thread holds it
    int ReleaseCurContext();
    int GetTestMsg(char* buf, int len);
    int GetErrMsg(char* buf, int len);  // last shader/driver failure text
    int GetRendererName(char* buf, int len);  // GL_RENDERER; empty without an engine
    int MakeTest(int n);
    int CreatePrecompiledAsm();  // fill the process-wide shader cache
    int ReleasePrecompiledAsm();

    // --- effect operations (field: iForcedField; dst: destination) ---
    long GPU_Invert(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, int flags);
    long GPU_SetAlphaARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, SetAlphaParams* p);
    long GPU_ColorCorrectionRGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst,
                                ColorCorrectionParams* p);
    long GPU_ProcAmpRGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, ProcAmpParams* p);
    long GPU_BrightContrRGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BrightContrParams* p);
    long GPU_SwapXY(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, SwapXYParams* p);
    long GPU_OldMovie(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, OldMovieParams* p);
    long GPU_HalfTone(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, HalfToneParams* p);
    long GPU_MatEffect(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, MatEffectParams* p);
    long GPU_Shadow(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, ShadowParams* p);
    long GPU_ChromaKey(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, ChromaKeyParams* p);
    long GPU_Mosaic(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, MosaicParams* p);
    long GPU_HueShift(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, HueShiftParams* p);
    long GPU_ColorTemp(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, ColorTempParams* p);
    long GPU_Vignette(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, VignetteParams* p);
    long GPU_Blear(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BlearParams* p);
    long GPU_LumaKey(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, LumaKeyParams* p);
    long GPU_Beauty(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BeautyParams* p);
    long GPU_LumaSet(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, LumaSetParams* p);
    long GPU_Blur(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BlurParams* p);
    long GPU_BorderCropARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BorderCropParams* p);
    long GPU_GlowARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, GlowParams* p);
    long GPU_BokehARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, BokehParams* p);
    long GPU_CrosshARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, CrosshParams* p);
    long GPU_ActBackARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, ActBackParams* p);
    long GPU_GeomARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, GeomParams* p);
    long GPU_InstagramARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, InstagramParams* p);
    long GPU_FishEyeARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, FishEyeParams* p);
    long GPU_DebandARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, DebandParams* p);
    long GPU_DenoiseARGB(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst, DenoiseParams* p);
    long GPU_ResizeARGB(GpuCpuBuffer* src, GpuCpuBuffer* dst, int field, int ignored);
    long GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, int field, int ignored, GpuCpuBuffer* dst,
                                  PerspectiveParams* p);
    long GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, GpuCpuBuffer* second, int field, int ignored,
                                  GpuCpuBuffer* dst, PerspectiveParams* p);
    long GPU_PageCurlARGB(GpuCpuBuffer* src, int field, int ignored, GpuCpuBuffer* dst,
                          PageCurlParams* p);
    long GPU_PageCurlARGB(GpuCpuBuffer* src, GpuCpuBuffer* second, int field, int ignored,
                          GpuCpuBuffer* dst, PageCurlParams* p);
    long GPU_Mask(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst,
                  MaskParams* p);
    long GPU_HypMask(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst,
                     HypMaskParams* p);
    long GPU_Lut(GpuCpuBuffer* src, GpuCpuBuffer* aux, int field, GpuCpuBuffer* dst, LutParams* p);
    long GPU_ConstMixARGB(GpuCpuBuffer* a, GpuCpuBuffer* b, int field, GpuCpuBuffer* dst,
                          float alpha, int mode);
    long GPU_MixAlphaWipeARGB(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* mask, int field,
                              GpuCpuBuffer* dst, AlphaWipeParams* p);
    long GPU_ConvertAndScale(GpuCpuBuffer* src, int field, GpuCpuBuffer* dst,
                             ConvertAndScaleParams* p);

    // --- CPU pixel blocks (no caller in the system; rectangles are not used) ---
    long Img_ResizeARGB(uint8_t* src, uint8_t* dst, tagPicProps* srcProps, tagPicProps* dstProps,
                        const void* srcRect, const void* dstRect, int field, int unused);
    long Img_GlowARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                      const tagPicProps* dp, GlowParams* p);
    long Img_BokehARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                       const tagPicProps* dp, BokehParams* p);
    long Img_CrosshARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                        const tagPicProps* dp, CrosshParams* p);
    long Img_ActBackARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                         const tagPicProps* dp, ActBackParams* p);
    long Img_InstagramARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                           const tagPicProps* dp, InstagramParams* p);
    long Img_FishEyeARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                         const tagPicProps* dp, FishEyeParams* p);
    long Img_DebandARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                        const tagPicProps* dp, DebandParams* p);
    long Img_DenoiseARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                         const tagPicProps* dp, DenoiseParams* p);
    long Img_GeomARGB(uint8_t* src, const tagPicProps* sp, int field, uint8_t* dst,
                      const tagPicProps* dp, GeomParams* p);
    // The card and the page: the first integer is the field handling; the
    // target is cleared before the draw as in the GPU_ operations.
    long Img_PerspectiveCoeffARGB(uint8_t* src, const tagPicProps* sp, const void* srcRect,
                                  int field, int, int, uint8_t* dst, const tagPicProps* dp,
                                  const void* dstRect, PerspectiveParams* p);
    long Img_PageCurlARGB(uint8_t* src, const tagPicProps* sp, const void* srcRect, int field, int,
                          int, uint8_t* dst, const tagPicProps* dp, const void* dstRect,
                          PageCurlParams* p);

    // --- layer mixer (frame order: Begin, Add..., AddTc, End) ---
    long Mix_InitMixerLayers(MixLayersData* d, int field);
    long Mix_BeginMixLayer(MixLayersData* d, int field);
    long Mix_AddMixLayer(MixLayersData* d);
    long Mix_AddTcLayer(MixLayersData* d);
    long Mix_GetMixLayer(MixLayersData* d);
    long Mix_EndMixTransition(MixLayersData* d);
    long Mix_EndMixLayer(MixLayersData* d);
    long Mix_LastFrameToBuff(MixLayersData* d);
    long Mix_ReleaseMixerLayers(MixLayersData* d);

    // --- output window ---
    long GPU_RenderToWin(RenderToWinParams* p);
    // The same with a picture of CPU pixels (4 bytes a pixel, width x height)
    // in place of p->pFrame.
    long GPU_RenderPixelsToWin(RenderToWinParams* p, const uint8_t* pixels, int width, int height);
    long GPU_FboToBuff(RenderToWinParams* p, GpuCpuBuffer* dst);
    long GPU_ChangeWinSize(RenderToWinParams* p);
    long GPU_ChangeWinMode(RenderToWinParams* p);

    // Internal access for the library's own tests and tools.
    GpuEfxKernel* kernel() const { return m_pKernel; }

private:
    RenderToWinParams m_WinParams;
    CShadewright* m_pShareLists = nullptr;
    int m_iOwnsPrecompiled = 0;
    int m_iPboFlag = 0;
    GpuEfxKernel* m_pKernel = nullptr;
    void* m_hInstance = nullptr;
    int m_iGpuEnabled = 1;
};
