// Pixmill64: the image converter library. A CPixmill is one converter: its
// CPU operations (pixel-format conversion, resize, mirror, field and plane
// work) run on the calling thread; its GPU, mixer and window operations run
// on a worker thread of its own that owns one GPU effects engine.
// Instances come from the process-wide pool (GetConvInstance) or are
// constructed by their user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image-converter/PixmillTypes.h"

struct GpuCpuBuffer;
struct MixLayersData;
struct RenderToWinParams;

class PIXMILL_API CPixmill {
public:
    CPixmill();
    ~CPixmill();
    // Copies share the original's worker and engine; the worker stops when
    // the last copy goes away.
    CPixmill(const CPixmill& other);
    CPixmill& operator=(const CPixmill& other);

    // ---- set-up and worker ----
    // 0, or -1 for a null record or when the library is not initialised.
    int Img_InitConverter(const ConvInstanceParams* params);
    // Older form: does nothing.
    int Img_InitConverter(int, int, void*, int, int, int, int);
    // 1 when the GPU operations run: the engine is ready or, where engines
    // are set up on their first GPU command (IsConverterSoftwareGl), the
    // probe found a GL to set one up on.
    int isGpuEnabled() const;
    // Waits up to timeoutMs for the worker to report its engine set up, well
    // or badly, asking one that waits for its first command to start; true
    // when the engine is ready. False at once without a worker.
    bool WaitGpuReady(uint32_t timeoutMs) const;
    // True while the engine waits for its first GPU command (it is set up on
    // it, where the GL draws on the CPU) and nothing asked for it yet: work
    // that can be done on the CPU then keeps the driver unloaded.
    bool EngineNotAskedYet() const;
    int SetShareListsInstance(CPixmill* master);
    int Win_SetRenderParams(const RenderToWinParams* params);
    int GetTestMsg(char* buffer, int length);
    int GetErrMsg(char* buffer, int length);
    // The GL renderer (GL_RENDERER) of this instance's engine: 0, or -1 while
    // it has no engine set up.
    int GetRendererName(char* buffer, int length) const;
    // Whether a GL renderer of that name draws on the CPU (Mesa's llvmpipe,
    // softpipe and swrast, and other software rasterisers).
    static bool IsSoftwareRenderer(const char* name);
    int MakeTest(int testNumber);

    // ---- GPU effects (results: -2 no engine, E_FAIL time-out, else the
    // engine's answer; -1 when nothing was done) ----
    // Parameter records are the engine's records for each effect, passed
    // unchanged.
    int GPU_SetAlphaARGB(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_ProcAmpYUV(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_BrightContr(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_BorderCropARGB(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_ColorCorrectionRGB(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst,
                               const void* params);
    int GPU_SwapXY(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_OldMovie(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_HalfTone(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Contour(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Sharpen(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Smooth(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Shadow(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Blur(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_ChromaKey(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Mosaic(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_HueShift(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_ColorTemp(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Vignette(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Blear(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_LumaKey(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Beauty(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_LumaSet(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_Invert(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, int flags);

    int GPU_ConvertAndScale(GpuCpuBuffer* src, int a, GpuCpuBuffer* dst,
                            void* params);  // record updated
    int GPU_Mask(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b, GpuCpuBuffer* dst,
                 const void* params);
    int GPU_Lut(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b, GpuCpuBuffer* dst,
                const void* params);
    int GPU_HypMask(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b, GpuCpuBuffer* dst,
                    const void* params);
    int GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, int a, int b, int c, GpuCpuBuffer* dst,
                                 const void* params);
    int GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b, int c,
                                 GpuCpuBuffer* dst, const void* params);
    int GPU_PageCurlARGB(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst, const void* params);
    int GPU_PageCurlARGB(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b, GpuCpuBuffer* dst,
                         const void* params);
    int GPU_ConstMixARGB(GpuCpuBuffer* first, GpuCpuBuffer* second, int fieldMode,
                         GpuCpuBuffer* dst, float alpha, int mode);
    int GPU_AlphaWipeARGB(GpuCpuBuffer* first, GpuCpuBuffer* second, GpuCpuBuffer* mask,
                          int fieldMode, GpuCpuBuffer* dst, const void* params, int unused);

    int GPU_GlowRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double v2, double v3, int u,
                      int f);
    int GPU_BokehRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double v2, double v3, int u,
                       int f);
    int GPU_CrosshRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double v2, double v3,
                        int u, int f);
    int GPU_ActBackRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, int type, double v1, double v2,
                         double v3, int u, int f);
    int GPU_InstagramRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, int type, double v1, double v2,
                           int u, int f);
    int GPU_FishEyeRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double v2,
                         int u, int f);
    int GPU_DebandRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double v2, int u,
                        int f);
    int GPU_DenoiseRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double v2,
                         int u, int f);

    // ---- layer mixer (-1 null record, -2 no engine, E_FAIL time-out) ----
    int Mix_InitMixerLayers(MixLayersData* data, int fieldMode);
    int Mix_BeginMixLayer(MixLayersData* data, int fieldMode);
    int Mix_AddMixLayer(MixLayersData* data);
    int Mix_GetMixLayer(MixLayersData* data);
    int Mix_AddTcLayer(MixLayersData* data);
    int Mix_EndMixLayer(MixLayersData* data);
    int Mix_ReleaseMixerLayers(MixLayersData* data);
    int Mix_MultiLayer(MixLayersData* data);
    int Mix_EndMixTransition(MixLayersData* data);
    int Mix_LastFrameToBuff(GpuCpuBuffer* buffer);

    // ---- output window ----
    int Win_UpdateFromBuffer(void* frame);
    // Shows a picture of CPU pixels (4 bytes a pixel, width x height, rows as
    // the mix reads them back) in the output window; waits for the draw.
    int Win_UpdateFromPixels(const uint8_t* pixels, int width, int height);
    int Win_ChangeWindowSize(int width, int height);
    int Win_FboToBuff(void* frame, GpuCpuBuffer* dst);
    int Win_SetWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice,
                          int topmost);
    int Win_SetSafeArea(int mode);
    int Win_SetForceAlpha(int on);
    int Win_SetTimecode(int a, int b, int c, int d, int64_t e, int64_t f);

    // ---- CPU conversion ----
    HRESULT Img_Convert2(const uint8_t* src, uint8_t* dst, const tagPicProps* srcProps,
                         const tagPicProps* dstProps, const RECT* srcRect, const RECT* dstRect,
                         bool keepSource, uint8_t* scratch);
    // Two 4:2:0 pictures of one geometry (srcProps) dissolved by progress
    // (0 to 1) and converted into dstProps' 32-bit picture: the same pixels
    // as Img_DissolveARGB over the planes' bytes (both known opaque) followed
    // by Img_Convert2, but a row pair at a time, so the blended planes are
    // never written out whole. A result of 2 MB or more is written past the
    // caches (it is a finished mix, read again only by the output). Other
    // formats: kENotImpl.
    HRESULT Img_ConvertDissolve2(const uint8_t* srcA, const uint8_t* srcB, float progress,
                                 uint8_t* dst, const tagPicProps* srcProps,
                                 const tagPicProps* dstProps, const RECT* srcRect,
                                 const RECT* dstRect);
    // Img_Convert2 and Img_ConvertDissolve2 from 4:2:0 pictures given as
    // planes (srcProps: kFmtI420 and the pictures' size; its stride unused):
    // a decoder's picture read where it lies, padded rows and all.
    // Into a kFmtI420 picture both copy (or blend) the planes as they are,
    // so that the blended planes converted later give the pixels the fused
    // dissolve gives.
    HRESULT Img_ConvertPlanes2(const tagPlanes420* src, uint8_t* dst, const tagPicProps* srcProps,
                               const tagPicProps* dstProps, const RECT* srcRect,
                               const RECT* dstRect);
    HRESULT Img_ConvertDissolvePlanes2(const tagPlanes420* srcA, const tagPlanes420* srcB,
                                       float progress, uint8_t* dst, const tagPicProps* srcProps,
                                       const tagPicProps* dstProps, const RECT* srcRect,
                                       const RECT* dstRect);
    // Img_ConvertPlanes2 for a finished mix that only the output reads next:
    // a result of 2 MB or more is written past the caches, as a dissolve's is.
    HRESULT Img_ConvertPlanesToShow2(const tagPlanes420* src, uint8_t* dst,
                                     const tagPicProps* srcProps, const tagPicProps* dstProps,
                                     const RECT* srcRect, const RECT* dstRect);

    // ---- CPU resize, mirror, field and plane operations ----
    HRESULT Img_Resize(const uint8_t* src, uint8_t* dst, const tagPicProps* srcProps,
                       const tagPicProps* dstProps, const RECT* srcRect, const RECT* dstRect,
                       int quality, uint8_t* scratch, int unused = 0);
    HRESULT Img_ResizeARGB(const uint8_t* src, uint8_t* dst, const tagPicProps* srcProps,
                           const tagPicProps* dstProps, const RECT* srcRect, const RECT* dstRect,
                           int fieldMode, int quality);
    HRESULT Img_MirrorRGBA(const uint8_t* src, uint8_t* dst, const tagPicProps* props,
                           const RECT* rect, int fieldMode, int mirrorLeftRight,
                           int mirrorTopBottom);
    HRESULT Img_SwapXY(const uint8_t* src, uint8_t* dst, const tagPicProps* srcProps,
                       const tagPicProps* dstProps, int mirrorX, int mirrorY, int skipLastLine);
    HRESULT Img_CopyFieldRGB32(const uint8_t* src, uint8_t* dst, const tagPicProps* srcProps,
                               const tagPicProps* dstProps, int secondField);
    static void CopyDoubleFieldRGB32(const uint8_t* src, uint8_t* dst, int lineBytes, int enable,
                                     int lines, int secondField);
    HRESULT Img_YuvToPlane(const uint8_t* src, uint8_t* dst, const tagPicProps* props,
                           int fieldPacked);
    static int SplitYUVY(uint8_t* dst, const uint8_t* src, int width, int height);
    static int IsConversionSupportedInGPU(uint32_t format, int fieldOrder, int fieldMode);
    static void GetAlphaPlaneRGB32(uint8_t* dst, const uint8_t* src, uint32_t count);
    static void SetAlphaRGB32(uint8_t alpha, uint8_t* image, int rowBytes, int width, int height);
    static void SetYBorderRGB32(uint8_t alpha, int colour, uint8_t* image, int rowBytes, int width,
                                int height);
    static void MixAlphaRGB32(uint8_t factor, uint8_t* image, int rowBytes, int width, int height);
    HRESULT Img_BorderCropARGB(const uint8_t* src, const tagPicProps* srcProps, int borderWidth,
                               int borderHeight, uint32_t colour, int unused1, int alpha,
                               int cropLeft, int cropEnd, int cropRight, int cropStart, int unused2,
                               uint8_t* dst, const tagPicProps* dstProps);
    HRESULT Img_MixARGB(const uint8_t* src1, const uint8_t* src2, uint8_t* dst,
                        const tagPicProps* props1, const tagPicProps* props2,
                        const tagPicProps* dstProps, const RECT* rect1, const RECT* dstRect,
                        int mode);
    HRESULT Exe_Img_MixARGB(const uint8_t* src1, const uint8_t* src2, uint8_t* dst,
                            const tagPicProps* props1, const tagPicProps* props2,
                            const tagPicProps* dstProps, const RECT* rect1, const RECT* dstRect,
                            int mode);
    HRESULT Img_ApplyEffectRGB32(uint8_t* image, tagPicProps* props, uint8_t* image2,
                                 tagPicProps* props2, int* p1, int* p2, int* p3, int a, int b,
                                 int c);
    HRESULT Exe_Img_ApplyEffectRGB32(uint8_t* image, tagPicProps* props, uint8_t* image2,
                                     tagPicProps* props2, int* p1, int* p2, int* p3, int a, int b,
                                     int c, int d);
    // Whole-picture composition on the CPU (4 bytes per pixel, alpha in the
    // fourth byte), each within one step of what the GPU draws. known: inputs
    // the caller knows to be opaque (every alpha 255, kKnownOpaqueA for the
    // first picture, kKnownOpaqueB for the second), which are then never
    // searched for translucent pixels; the result is the same either way.
    static constexpr unsigned kKnownOpaqueA = 1, kKnownOpaqueB = 2;
    // The cross-fade transition: each colour weighed by its own picture's
    // alpha, a x (1 - progress) + b x progress, alpha 255. dst may be a or b.
    static HRESULT Img_DissolveARGB(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t pixels,
                                    float progress, unsigned known = 0);
    // A layer over the mix as the layer mixer blends it (source alpha and one
    // minus source alpha on every channel, the alpha included); overNothing:
    // the first layer of a mix, whose old pixels do not count. src is the
    // first picture of known.
    static HRESULT Img_LayerOverARGB(const uint8_t* src, uint8_t* dst, size_t pixels,
                                     bool overNothing, unsigned known = 0);
    // The two in one pass: a first layer over nothing (as Img_LayerOverARGB
    // with overNothing), dissolved into b (as Img_DissolveARGB) into dst,
    // without the layer's copy into dst first. dst is neither below nor b.
    static HRESULT Img_LayerDissolveARGB(const uint8_t* below, const uint8_t* b, uint8_t* dst,
                                         size_t pixels, float progress, unsigned known = 0);
    // Whether Img_Convert2 from a picture of the format into 32-bit BGRA
    // (kFmtARGB32) writes alpha 255 into every pixel: YUV, and RGB that
    // carries no alpha. The writer of such a picture may mark it opaque.
    static bool ConvertsToOpaque(uint32_t srcFormat);
    // Zeroed, 64-byte aligned pictures (null for an empty or oversized one),
    // freed only by FreeCpuBuffer.
    static uint8_t* AllocCpuBufferRGBA(int width, int height, int pitch);
    static float* AllocFloatCpuBufferRGBA(int width, int height, int pitch);
    static void FreeCpuBuffer(void** image);
    static int CopyCpuCpuBuffer(void* dst, const void* src, int bytes);

    // The instance's user value (iUserValue of the set-up).
    int userValue() const;

    struct Impl;

private:
    friend struct PixmillAccess;
    std::shared_ptr<Impl> impl_;
};

// ---- pool and library ----
extern "C" {
PIXMILL_API int InitConverterLib(int gpuRequest);
// As InitConverterLib, but the GPU probe waits until StartConverterGpuProbe or
// until something needs its answer (IsConverterGpuEnabled). Loading the
// graphics driver holds the dynamic loader's lock for its whole length,
// stalling every thread start and library load of the process: a program
// starting up begins the probe once its own start is done. A GPU instance
// made meanwhile returns at once and sets its engine up once the probe has
// answered (until then it answers as one not ready).
PIXMILL_API int InitConverterLibDeferred(int gpuRequest);
// Lets a held-back probe begin on its worker; returns at once (0).
PIXMILL_API int StartConverterGpuProbe();
// A program that ends: engine set-ups not begun yet never begin (their
// instances stay not ready, a held-back probe is withdrawn), and those under
// way are waited for up to waitMs, so that no engine is still making its
// surface in a window its user takes down next. How many still run (0: none).
// The next InitConverterLib admits set-ups again.
PIXMILL_API int WithdrawConverterSetUps(uint32_t waitMs);
PIXMILL_API int IsConverterGpuEnabled();
// 1 when every GL the process could open draws on the CPU (a software
// rasteriser; known from the machine at InitConverterLib, without loading a
// driver), else 0. GPU instances then set their engines up on their first
// GPU command: a process that composes on the CPU loads no GL driver.
PIXMILL_API int IsConverterSoftwareGl();
PIXMILL_API CPixmill* GetConvInstance(const ConvInstanceParams* params);
PIXMILL_API int ReleaseConvInstance(CPixmill* instance);
PIXMILL_API int ConverterPoolReleaseUnused();
PIXMILL_API int ReleaseConverterLib();
PIXMILL_API int GetCurNumInstances();
PIXMILL_API int GetCurInUseInstances();
// Fast copy of non-overlapping memory; a negative count copies nothing.
PIXMILL_API void Fmemcpy(void* dst, const void* src, int bytes);
}
