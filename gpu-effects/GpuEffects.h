// The effect classes of the engine and the factory that makes them by id.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuEffectBase.h"

namespace imgfx {
class ProgramVariants;
}

// Factory ids.
enum GpuEffectId : int {
    kEfxResize = 1,
    kEfxPip = 2,
    kEfxCurl = 3,
    kEfxGlow = 4,
    kEfxBlur = 5,
    kEfxBokeh = 6,
    kEfxCrossh = 7,
    kEfxActBack = 8,
    kEfxGeom = 9,
    kEfxInstagram = 10,
    kEfxFishEye = 11,
    kEfxDeband = 12,
    kEfxDenoise = 13,
    kEfxSetAlpha = 14,
    kEfxBorderCrop = 15,
    kEfxColorCorr = 16,
    kEfxProcAmp = 17,
    kEfxBrightContr = 18,
    kEfxSwapXY = 19,
    kEfxOldMovie = 20,
    kEfxHalfTone = 21,
    kEfxInvert = 22,
    kEfxMask = 23,
    kEfxHypMask = 24,
    kEfxMatEffect = 25,
    kEfxShadow = 26,
    kEfxChromaKey = 27,
    kEfxMosaic = 28,
    kEfxConvAndScale = 29,
    kEfxHueShift = 30,
    kEfxColorTemp = 31,
    kEfxLut = 32,
    kEfxVignette = 33,
    kEfxBlear = 34,
    kEfxLumaKey = 35,
    kEfxBeauty = 36,
    kEfxRenderToWin = 37,
    kEfxLumaSet = 38,
    kEfxMix2Levels = 50,
    kEfxAlphaWipe = 51,
    kEfxMixLevels = 102,
};

// Every id of the factory table, in the kernel's destruction order.
extern const int kFactoryIds[41];

// Creates the effect of a factory id; null for an unknown id.
GpuEffectBase* CreateEffect(int id);

// One program from two shader resources, a copied parameter record, the
// field-aware frame/field passes of the standard render.
class GpuEffectSimple : public GpuEffectBase {
public:
    GpuEffectSimple(int fragId, int vertId, size_t paramBytes, bool mipmaps, bool extraInputs);
    int InitProgram() override;
    int SetParams(const void* record) override;
    int Render() override { return RenderStandard(); }
    void SetFrameUniforms() override;
    void SetField1Uniforms() override;
    void SetField2Uniforms() override;

protected:
    virtual void LookUpUniforms() {}
    virtual void SetPassUniforms(int /*pass*/) {}
    void SetCurFrame(float v);
    // The parameter record as the effect's own type and back: m_params holds
    // sizeof(P) bytes, copied (not cast) so the bytes need no alignment.
    template <class P>
    P ParamsAs() const {
        P p;
        std::memcpy(&p, m_params.data(), sizeof p);
        return p;
    }
    template <class P>
    void StoreParams(const P& p) {
        std::memcpy(m_params.data(), &p, sizeof p);
    }

    int m_fragId, m_vertId;
    std::vector<uint8_t> m_params;
    GLint m_locCurFrame = -1;
};

class GpuEffectInvert : public GpuEffectSimple {
public:
    GpuEffectInvert();
    int SetParams(const void* record) override;
    int Switch() const { return m_invert; }

protected:
    void LookUpUniforms() override;
    void SetPassUniforms(int pass) override;

private:
    GLint m_locInvert = -1;
    int m_invert = 0;
};

class GpuEffectMix2Levels : public GpuEffectBase {
public:
    GpuEffectMix2Levels();
    ~GpuEffectMix2Levels() override;
    void ReleaseGl() override;
    int InitProgram() override;
    int SetParams(const void* record) override;
    int Render() override;
    const Mix2LevelsParams& Params() const { return m_p; }
    // Every mode writes alpha 1 over the whole viewport.
    bool OutputOpaque() const override { return m_opaque; }

private:
    Mix2LevelsParams m_p{0.f, 0};
    bool m_opaque = false;
    // One program per transition mode: the general program runs every
    // mode's code for each pixel where the GPU is emulated. Each is built,
    // and its fixed uniforms set, on the mode's first use.
    struct ModeProgram {
        GLuint program = 0;
        GLint alpha = -1, mode = -1;
    };
    const ModeProgram& ProgramFor(int mode);
    std::unique_ptr<imgfx::ProgramVariants> m_modes;
    ModeProgram m_modeProgram[17];
};

class GpuEffectMixLevels : public GpuEffectBase {
public:
    GpuEffectMixLevels();
    void ReleaseGl() override;
    int InitProgram() override;
    int Render() override;
    int AddOverlayLayer() override;
    int EndFrame() override;

    void InitLayers(const MixLayersData* d, int field);
    int Begin(const MixLayersData* d, int field);
    int AddLayer(const MixLayersData* d);
    int AddTcLayer(const MixLayersData* d);
    int End(const MixLayersData* d);
    int EndTransition(const MixLayersData* d);
    // Delivers the current draw target into rec (queue slot and/or CPU pixels).
    int Deliver(GpuCpuBuffer* rec);

    // Marks the mix as held on the GPU once it is complete (a pending clear
    // done, the drawing finished) for a reader in another context.
    int MarkMixHeld(GpuCpuBuffer* dst);
    // Does the main mix's clear when it is still owed.
    void FlushClear();
    // Copies a lent mix into the mixer's own target (see m_lent).
    int TakeLentMix();

    int QueueWidth() const { return m_queueW; }
    int QueueHeight() const { return m_queueH; }
    int QueueCount(int bank) const;

private:
    void TakeLayerSettings(const MixLayersData* d);
    void ComputeGridCells();
    int DrawLayer(bool overlay);
    void BuildQueue();
    // The queue slot a frame is delivered into, made on first use at the
    // mix's size; null outside the configured banks and depth.
    GpuTarget* QueueSlot(int bank, int slot);
    void DeleteQueue();
    // True when the current layer settings draw over the whole main mix.
    bool CoversMix() const;
    void ClearMix();
    // Copies the texels of a target of the same size (a draw when the
    // driver cannot copy images).
    int CopyTexels(const GpuTarget* from, GpuTarget* to);
    void SwapInputTextures();
    // Reads w x h RGBA texels of the bound framebuffer into dst (capacity
    // bytes); unbinds the framebuffer.
    int ReadPicture(GLuint pbo, int w, int h, uint8_t* dst, size_t capacity);
    // The owner's target holding an opaque GPU copy of the layer that the
    // current settings would draw 1:1 over the whole mix, else null.
    GpuTarget* OpaqueCopySource(const GpuCpuBuffer* layer) const;
    // True when the layer's CPU pixels, uploaded straight into the main
    // mix, give what drawing them with the current settings gives.
    bool UploadsAsTheMix(const GpuCpuBuffer* layer) const;
    // True when the layer's CPU pixels are one whole picture of the mix's
    // size that the current settings draw 1:1 over the whole main mix.
    bool FitsTheMix(const GpuCpuBuffer* layer) const;
    int UploadIntoMix(const GpuCpuBuffer* layer);
    static bool AllOpaque(const uint8_t* bgra, size_t pixels);
    int CopyWithProgram(GLuint program, GLint locCurFrame, float curFrame, const GpuTarget* from,
                        GpuTarget* to, int viewW = 0, int viewH = 0);
    // Binds a framebuffer of this context that reads t (t may be a lent
    // target, whose own framebuffer belongs to another context).
    void BindForReading(const GpuTarget* t);

    // Settings of the last layer.
    int m_layerIndex = 0, m_additive = 0, m_skip = 0, m_grid = 0, m_layout = 0, m_border = 0;
    float m_scaleX = 1.f, m_scaleY = 1.f, m_offX = 0.f, m_offY = 0.f;
    float m_cells[9][4] = {};
    bool m_gridPass = false;
    GLint m_locCurFrame = -1, m_locSelType = -1;
    GLuint m_copyProg = 0, m_copyFrag = 0, m_copyVert = 0;
    GLint m_locCopyFrame = -1;
    GLuint m_yuvProg = 0, m_yuvFrag = 0, m_yuvVert = 0;
    GLint m_locYuvFrame = -1;
    int m_queueW = 0, m_queueH = 0;
    int64_t m_mixNs = 0;  // the frame's mix time so far (stage times)
    bool m_clearPending = false;  // the main mix still owes its clear
    int m_layersDrawn = 0;  // layers drawn from the input texture this frame
    GLuint m_spareTexture = 0;  // the second input texture, taken by turns
    int m_spareSize[2] = {0, 0};
    bool m_inputsSwapped = false;  // the spare is the frame's first texture
    // An opaque layer that covers the mix 1:1 from another effect's target
    // (a transition's result) is not copied into the mix: that target is lent
    // as the mix until something draws over it or the next frame begins. The
    // lender draws again only for the next frame, after Begin has ended the loan.
    GpuTarget* m_lent = nullptr;
    GLuint m_readFbo = 0;  // this context's framebuffer for reading a lent target
};

// Picture area of a frame of proportions ax:ay in a W x H window (bars
// left/right or top/bottom, integer halves). A zero proportion counts as 1.
struct WinViewport {
    int x, y, width, height;
};
WinViewport LetterboxViewport(int W, int H, float ax, float ay);

class GpuEffectRenderToWin : public GpuEffectBase {
public:
    GpuEffectRenderToWin();
    ~GpuEffectRenderToWin() override;
    // Puts a picture of CPU pixels (4 bytes a pixel, rows as the mix reads
    // them back) into the effect's own texture; the target shown next, or
    // null without pixels.
    GpuTarget* UploadPicture(const uint8_t* pixels, int width, int height);
    int InitProgram() override;
    int SetParams(const void* record) override;
    void SetFrameUniforms() override;
    void SetField1Uniforms() override;
    void SetField2Uniforms() override;
    // Draws the frame letterboxed into the window (framebuffer 0). -1 when
    // the window has no size (nothing drawn).
    int WindowPass();
    // Draws the frame into the draw target at the prepared size.
    int BufferPass();
    void SetReadBackModes(int fieldMode, int previewMode, int forceAlpha);
    bool ShownWindowProgram() const { return m_windowProgram; }

private:
    void SetPass(float field);
    RenderToWinParams m_p;
    int m_fieldMode = 0, m_previewMode = 0, m_forceAlpha = 0;
    bool m_windowProgram = false;
    GLint m_locField = -1, m_locSafe = -1, m_locPreview = -1, m_locAlpha = -1;
    GpuTarget m_picture;  // the last uploaded picture
};
