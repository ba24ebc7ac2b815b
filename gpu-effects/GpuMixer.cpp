// The layer mixer (GpuEffectMixLevels) and the render-to-window effect.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"
#include "platform/core/StageTimes.h"

namespace {

// Adds the time of the scope it lives in to a sum: the mix of one frame is
// spread over several commands and is counted as one pass at its end.
class ScopeSum {
public:
    explicit ScopeSum(int64_t& sum)
        : m_sum(sum), m_start(hx::stageTimesEnabled() ? hx::hiresNowNs() : 0) {}
    ~ScopeSum() {
        if (m_start) m_sum += hx::hiresNowNs() - m_start;
    }
    ScopeSum(const ScopeSum&) = delete;
    ScopeSum& operator=(const ScopeSum&) = delete;

private:
    int64_t& m_sum;
    int64_t m_start;
};

void quad(float x0, float x1, float y0, float y1, float s0 = 0.f, float s1 = 1.f) {
    glBegin(GL_QUADS);
    glTexCoord2f(s0, 0.f);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, 0.f);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, 1.f);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, 1.f);
    glVertex2f(x0, y1);
    glEnd();
}

}  // namespace

// ---------------------------------------------------------------- layer mixer

GpuEffectMixLevels::GpuEffectMixLevels() {
    iUseMipmaps = 0;
    iUsePbo = 1;  // pixel buffers for read-backs into a buffer smaller than the picture
    iWantTargetB = 1;
}

void GpuEffectMixLevels::ReleaseGl() {
    ReleaseProgram(m_program, m_frag, m_vert);
    ReleaseProgram(m_copyProg, m_copyFrag, m_copyVert);
    ReleaseProgram(m_yuvProg, m_yuvFrag, m_yuvVert);
    if (m_spareTexture) glDeleteTextures(1, &m_spareTexture);
    m_spareTexture = 0;
    if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
    m_readFbo = 0;
    m_lent = nullptr;
    m_spareSize[0] = m_spareSize[1] = 0;
    m_inputsSwapped = false;
    DeleteQueue();
    recSource[0] = GpuCpuBuffer{};
    recTarget = GpuCpuBuffer{};
    iCompiled = 0;
}

int GpuEffectMixLevels::QueueCount(int bank) const {
    const GpuTarget* q = bank == 1 ? queueBankB : queueBankA;
    int n = 0;
    for (int i = 0; i < kQueueSlots; ++i)
        if (q[i].framebuffer) ++n;
    return n;
}

void GpuEffectMixLevels::DeleteQueue() {
    for (auto& t : queueBankA)
        if (t.isFramebuffer) DeleteTarget(t);
    for (auto& t : queueBankB)
        if (t.isFramebuffer) DeleteTarget(t);
    m_queueW = m_queueH = 0;
}

void GpuEffectMixLevels::BuildQueue() {
    const int w = recTarget.iGpuWidth, h = recTarget.iGpuHeight;
    if (w <= 0 || h <= 0) return;
    // Queue slots are shown by output windows at the mix's size: a new frame
    // size drops them (a queue of the old size would show a stale crop).
    // Slots are made when a frame is first delivered into them: an output
    // that reads the mix back and never shows a slot holds none.
    if (m_queueW && (w != m_queueW || h != m_queueH)) DeleteQueue();
}

GpuTarget* GpuEffectMixLevels::QueueSlot(int bank, int slot) {
    const int n = std::clamp(iQueueSize, 0, kQueueSlots);
    if (slot < 0 || slot >= n || iQueueBanks < (bank == 1 ? 2 : 1)) return nullptr;
    GpuTarget* t = bank == 1 ? &queueBankB[slot] : &queueBankA[slot];
    if (t->framebuffer) return t;
    const int w = recTarget.iGpuWidth, h = recTarget.iGpuHeight;
    if (w <= 0 || h <= 0) return nullptr;
    if (m_queueW && (w != m_queueW || h != m_queueH)) DeleteQueue();
    CreateTarget(*t, w, h, targetFormat);
    if (!t->framebuffer) return nullptr;
    m_queueW = w;
    m_queueH = h;
    return t;
}

int GpuEffectMixLevels::InitProgram() {
    if (iCompiled == 0) {
        if (BuildProgram(kShaderLayerMix, kShaderMvpVert, m_program, m_frag, m_vert) < 0 ||
            BuildProgram(kShaderCopy, kShaderMvpVert, m_copyProg, m_copyFrag, m_copyVert) < 0) {
            iCompiled = -1;
            return -1;
        }
        glUseProgram(m_program);
        m_locCurFrame = glGetUniformLocation(m_program, "fCurFrame");
        m_locSelType = glGetUniformLocation(m_program, "iSelType");
        SetUniform(m_locCurFrame, 0.f);
        SetUniform(m_locSelType, 0.f);
        glUseProgram(m_copyProg);
        m_locCopyFrame = glGetUniformLocation(m_copyProg, "fCurFrame");
        SetUniform(m_locCopyFrame, 0.f);
        glUseProgram(0);
        iCompiled = 1;
    }
    if (iCompiled < 0) return -1;
    if (iYuy2Output && !m_yuvProg) {
        if (BuildProgram(kShaderYuy2, kShaderMvpVert, m_yuvProg, m_yuvFrag, m_yuvVert) < 0)
            return -1;
        m_locYuvFrame = glGetUniformLocation(m_yuvProg, "fCurFrame");
    }
    BuildQueue();
    return 0;
}

void GpuEffectMixLevels::InitLayers(const MixLayersData* d, int field) {
    iQueueBanks = d->iQueueBanks;
    iQueueSize = d->iFramesPerBank;
    iForcedField = field;
    iYuy2Output = d->bPackedOutput ? 1 : 0;
}

void GpuEffectMixLevels::TakeLayerSettings(const MixLayersData* d) {
    m_layerIndex = d->iLayerIndex;
    m_additive = d->iAdditive;
    m_grid = d->iGridView;
    m_skip = d->iSkipMainMix;
    m_layout = d->iGridLayout;
    m_border = d->iBorderType;
    m_scaleX = d->fScaleX;
    m_scaleY = d->fScaleY;
    m_offX = d->fOffsetX;
    m_offY = d->fOffsetY;
}

void GpuEffectMixLevels::ComputeGridCells() {
    std::memset(m_cells, 0, sizeof m_cells);
    auto set = [this](int i, float x0, float x1, float y0, float y1) {
        m_cells[i][0] = x0;
        m_cells[i][1] = x1;
        m_cells[i][2] = y0;
        m_cells[i][3] = y1;
    };
    const float t = 1.f / 3.f, tt = 2.f / 3.f;
    switch (m_layout) {
    case 1: set(0, 0, 1, 0, 1); break;
    case 2:
        set(0, 0, .5f, .25f, .75f);
        set(1, .5f, 1, .25f, .75f);
        break;
    case 3:
    case 4:
        set(0, 0, .5f, .5f, 1);
        set(1, .5f, 1, .5f, 1);
        set(2, 0, .5f, 0, .5f);
        set(3, .5f, 1, 0, .5f);
        break;
    case 5:
    case 6:
        set(0, 0, t, .5f, 5.f / 6.f);
        set(1, t, tt, .5f, 5.f / 6.f);
        set(2, tt, 1, .5f, 5.f / 6.f);
        set(3, 0, t, 1.f / 6.f, .5f);
        set(4, t, tt, 1.f / 6.f, .5f);
        set(5, tt, 1, 1.f / 6.f, .5f);
        break;
    case 7:
    case 8:
    case 9:
        set(0, 0, t, tt, 1);
        set(1, t, tt, tt, 1);
        set(2, tt, 1, tt, 1);
        set(3, 0, t, t, tt);
        set(4, t, tt, t, tt);
        set(5, tt, 1, t, tt);
        set(6, 0, t, 0, t);
        set(7, t, tt, 0, t);
        set(8, tt, 1, 0, t);
        break;
    default: break;
    }
}

int GpuEffectMixLevels::DrawLayer(bool overlay) {
    if (!targetA.framebuffer || iCompiled <= 0) return -1;
    if (!m_skip && TakeLentMix() < 0) return -1;  // drawn over: the mix's texels are needed here
    if (m_grid) ComputeGridCells();
    pDrawTarget = &targetA;
    // The main mix's clear is left out while the first layer covers the
    // whole picture: that layer is blended over nothing (destination factor
    // zero), which gives what blending it over cleared black gives.
    const bool overNothing = m_clearPending && !m_skip && !overlay && CoversMix();
    if (m_clearPending && !m_skip && !overNothing) ClearMix();
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA,
                overNothing ? GL_ZERO : (m_additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA));
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScalef(m_scaleX, m_scaleY, 1.f);
    glTranslatef(m_offX, m_offY, 0.f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glUseProgram(m_program);
    const GLint filter = overlay ? GL_LINEAR : GL_NEAREST;
    glActiveTexture(GL_TEXTURE0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Anisotropy only where the layer is shrunk: at 1:1 some drivers
    // (llvmpipe) still spread the footprint and soften the picture.
    const bool shrunk = std::fabs(m_scaleX) < 1.f || std::fabs(m_scaleY) < 1.f;
    SetAnisotropy(shrunk);
    glColor4f(1.f, 1.f, 1.f, 1.f);

    const int w = recTarget.iWidth, h = recTarget.iHeight;
    const bool fields = recTarget.iGpuFieldMode != 0;
    auto passes = [&](float x0, float x1, float y0, float y1) {
        if (!fields) {
            glViewport(0, 0, w, h);
            SetUniform(m_locCurFrame, 0.f);
            quad(x0, x1, y0, y1);
        } else {
            glViewport(0, 0, w, h / 2);
            SetUniform(m_locCurFrame, overlay ? 0.f : 1.f);
            quad(x0, x1, y0, y1);
            glViewport(w, 0, w, h / 2);
            SetUniform(m_locCurFrame, overlay ? 0.f : 2.f);
            quad(x0, x1, y0, y1);
        }
    };
    if (!m_skip) {
        m_gridPass = false;
        glBindFramebuffer(GL_FRAMEBUFFER, targetA.framebuffer);
        SetUniform(m_locSelType, 0.f);
        passes(-1.f, 1.f, -1.f, 1.f);
        m_clearPending = false;
        if (overNothing) glBlendFunc(GL_SRC_ALPHA, m_additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    }
    if (m_grid && targetB.framebuffer) {
        m_gridPass = true;
        glBindFramebuffer(GL_FRAMEBUFFER, targetB.framebuffer);
        SetUniform(m_locSelType, static_cast<float>(m_border));
        if (m_layerIndex >= 0 && m_layerIndex <= 8) {
            const float* c = m_cells[m_layerIndex];
            if (c[0] != 0.f || c[1] != 0.f || c[2] != 0.f || c[3] != 0.f)
                passes(c[0] * 2.f - 1.f, c[1] * 2.f - 1.f, c[2] * 2.f - 1.f, c[3] * 2.f - 1.f);
        } else {
            passes(-1.f, 1.f, -1.f, 1.f);
        }
        m_gridPass = false;
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    IdentityMatrices();
    // No glFinish: the driver orders this context's own work; the mix is
    // finished where another context or the CPU takes it (MarkMixHeld, End).
    pLastTarget = &targetA;
    return GlErrors();
}

int GpuEffectMixLevels::Render() {
    return DrawLayer(false);
}
int GpuEffectMixLevels::AddOverlayLayer() {
    return DrawLayer(true);
}

int GpuEffectMixLevels::EndFrame() {
    glFinish();
    return 0;
}

void GpuEffectMixLevels::SwapInputTextures() {
    std::swap(texSource[0], m_spareTexture);
    std::swap(m_texSize[0][0], m_spareSize[0]);
    std::swap(m_texSize[0][1], m_spareSize[1]);
    m_inputsSwapped = !m_inputsSwapped;
}

int GpuEffectMixLevels::Begin(const MixLayersData* d, int field) {
    m_mixNs = 0;
    m_layersDrawn = 0;
    // The lender may draw again from now on.
    if (m_lent && pLastTarget == m_lent) pLastTarget = &targetA;
    m_lent = nullptr;
    // Every frame starts with the same texture, so layers of two sizes keep
    // one texture each instead of resizing one every frame.
    if (m_inputsSwapped) SwapInputTextures();
    ScopeSum mix(m_mixNs);
    int r = 0;
    if (d->pMixTarget) {
        GpuCpuBuffer src = *d->pMixTarget;
        GpuCpuBuffer dst = *d->pMixTarget;
        iForcedField = field;
        r = Prepare(&src, &dst);
        if (r < 0) return r;
        MarkGpuHeld(d->pMixTarget);
        pDrawTarget = &targetA;
        // Cleared by the first layer that needs it, or before the mix is
        // used without one (FlushClear).
        m_clearPending = true;
    }
    if (d->iGridView && targetB.framebuffer) {
        pDrawTarget = &targetB;
        r = CombineResult(r, BeginTargetColor(static_cast<unsigned>(d->iGridColour)));
        if (d->pGridTarget) MarkGpuHeld(d->pGridTarget);
        pDrawTarget = &targetA;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return r;
}

int GpuEffectMixLevels::AddLayer(const MixLayersData* d) {
    TakeLayerSettings(d);
    if (!d->pMixTarget || !d->pLayerSource) return 0;
    if (iCompiled <= 0) return -1;
    GpuCpuBuffer* layer = d->pLayerSource;
    const bool needsUpload = NeedsUpload(layer);
    if (needsUpload && (d->iReplaceMix ? FitsTheMix(layer) : UploadsAsTheMix(layer))) {
        // An opaque picture drawn 1:1 over the whole mix replaces it: its
        // pixels go straight into the mix, no draw.
        hx::StageTimer upload(hx::Stage::Upload);
        const int r = UploadIntoMix(layer);
        if (r < 0) return r;
        MarkGpuHeld(d->pMixTarget);
        return r;
    }
    if (needsUpload && m_layersDrawn > 0) {
        // A layer drawn this frame may still read the input texture: the
        // next picture goes into the other one, so its upload need not wait
        // for that draw.
        SwapInputTextures();
    }
    // The input texture was sized to the mix at Begin; a layer of another
    // size gets a texture of its own size instead of a partial upload.
    if (UsesGpuCopy(layer) != 1) {
        int w, h, f;
        FieldShape(layer, w, h, f);
        if (w != m_texSize[0][0] || h != m_texSize[0][1]) {
            if (PrepareSource(layer, 0) < 0) return -1;
        }
    }
    std::optional<hx::StageTimer> upload;
    if (needsUpload) upload.emplace(hx::Stage::Upload);
    int r = UploadSource(layer);
    upload.reset();
    if (r < 0) return r;
    ScopeSum mix(m_mixNs);
    if (GpuTarget* from = OpaqueCopySource(layer)) {
        // Drawing an opaque picture of the mix's size over the whole mix
        // gives its texels unchanged: its target stands for the mix, and is
        // copied only when something needs the texels in the mix itself.
        m_lent = from;
        m_clearPending = false;
        pLastTarget = &targetA;
    } else {
        r = CombineResult(r, BindSource(layer));
        r = CombineResult(r, Render());
        ++m_layersDrawn;
    }
    MarkGpuHeld(d->pMixTarget);
    return r;
}

bool GpuEffectMixLevels::FitsTheMix(const GpuCpuBuffer* layer) const {
    if (m_skip || m_grid || layer->iCpuFloat || !layer->pCpuPixels || !CoversMix()) return false;
    int w, h, f;
    FieldShape(layer, w, h, f);
    if (w != targetA.width || h != targetA.height) return false;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    return layer->iCpuBytes <= 0 || static_cast<size_t>(layer->iCpuBytes) >= pixels * 4;
}

bool GpuEffectMixLevels::UploadsAsTheMix(const GpuCpuBuffer* layer) const {
    // Blended over nothing (the first layer) or non-additively with alpha 1,
    // an opaque picture gives its own pixels.
    if (!FitsTheMix(layer)) return false;
    if (m_additive && !m_clearPending) return false;
    // A picture its writer marked opaque needs no look at its alpha.
    return CpuPixelsOpaque(*layer) ||
        AllOpaque(layer->pCpuPixels, static_cast<size_t>(targetA.width) * targetA.height);
}

bool GpuEffectMixLevels::AllOpaque(const uint8_t* bgra, size_t pixels) {
    // Alpha is the top byte of each little-endian pixel word; the scan stops
    // at the first block holding a pixel that is not opaque.
    constexpr uint32_t kAlpha = 0xFF000000u;
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; at < pixels; at += kBlock) {
        const size_t n = std::min(kBlock, pixels - at);
        uint32_t all = kAlpha;
        for (size_t i = 0; i < n; ++i) {
            uint32_t v;
            std::memcpy(&v, bgra + (at + i) * 4, 4);
            all &= v;
        }
        if ((all & kAlpha) != kAlpha) return false;
    }
    return true;
}

int GpuEffectMixLevels::UploadIntoMix(const GpuCpuBuffer* layer) {
    GlErrors();
    int w, h, f;
    FieldShape(layer, w, h, f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, targetA.colourTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    {
        hx::StageTimer gl(hx::Stage::GlUpload);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, layer->pCpuPixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    m_clearPending = false;
    m_lent = nullptr;  // the mix's own texels are the picture again
    pLastTarget = &targetA;
    return GlErrors();
}

GpuTarget* GpuEffectMixLevels::OpaqueCopySource(const GpuCpuBuffer* layer) const {
    if (m_skip || m_grid || m_additive || !CoversMix() || UsesGpuCopy(layer) != 1) return nullptr;
    GpuEffectBase* owner = layer->pGpuOwner;
    if (owner == this || !owner->OutputOpaque()) return nullptr;
    // Texels copy as they are only between targets of one format.
    if (owner->targetFormat.internalFormat != targetFormat.internalFormat) return nullptr;
    GpuTarget* t = owner->pLastTarget ? owner->pLastTarget : &owner->targetA;
    if (!t->framebuffer || t->width != targetA.width || t->height != targetA.height) return nullptr;
    return layer->iGpuFieldMode == recTarget.iGpuFieldMode ? t : nullptr;
}

int GpuEffectMixLevels::AddTcLayer(const MixLayersData* d) {
    TakeLayerSettings(d);
    if (!d->pMixTarget || !d->pLayerSource) return 0;
    if (iCompiled <= 0) return -1;
    GpuCpuBuffer copy = *d->pLayerSource;
    if (PrepareSource(&copy, 10) < 0) return -1;
    int r = 0;
    {
        hx::StageTimer upload(hx::Stage::Upload);
        r = UploadOverlay(d->pLayerSource);
    }
    if (r < 0) return r;
    ScopeSum mix(m_mixNs);
    r = CombineResult(r, BindOverlay(d->pLayerSource));
    r = CombineResult(r, AddOverlayLayer());
    MarkGpuHeld(d->pMixTarget);
    return r;
}

int GpuEffectMixLevels::CopyWithProgram(GLuint program, GLint locCurFrame, float curFrame,
                                        const GpuTarget* from, GpuTarget* to, int viewW,
                                        int viewH) {
    // The copy writes every texel of its viewport, which is all that is read.
    BeginPlainDraw(*to, program, viewW, viewH, false);
    SetUniform(locCurFrame, curFrame);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, from->colourTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    FullQuad();
    return FinishDraw();
}

bool GpuEffectMixLevels::CoversMix() const {
    if (m_scaleX != 1.f || m_scaleY != 1.f || m_offX != 0.f || m_offY != 0.f) return false;
    // The passes draw w x h (or both w x h/2 field halves) of a target that size.
    const int w = recTarget.iWidth, h = recTarget.iHeight;
    const bool fields = recTarget.iGpuFieldMode != 0;
    return targetA.width == (fields ? 2 * w : w) && targetA.height == (fields ? h / 2 : h);
}

void GpuEffectMixLevels::ClearMix() {
    GpuTarget* saved = pDrawTarget;
    pDrawTarget = &targetA;
    BeginTargetColor(0);
    pDrawTarget = saved;
    m_clearPending = false;
}

void GpuEffectMixLevels::FlushClear() {
    if (m_clearPending && targetA.framebuffer) ClearMix();
    m_clearPending = false;
}

int GpuEffectMixLevels::TakeLentMix() {
    if (!m_lent) return 0;
    GpuTarget* from = m_lent;
    m_lent = nullptr;
    const int r = CopyTexels(from, &targetA);
    if (pLastTarget == from) pLastTarget = &targetA;
    return r;
}

void GpuEffectMixLevels::BindForReading(const GpuTarget* t) {
    if (t != m_lent) {
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        return;
    }
    if (!m_readFbo) glGenFramebuffers(1, &m_readFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_readFbo);
    // Attached every time: a name the lender deleted and made again would
    // otherwise leave the old texture attached here.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->colourTexture,
                           0);
}

int GpuEffectMixLevels::MarkMixHeld(GpuCpuBuffer* dst) {
    FlushClear();
    glFinish();  // another context reads the picture next
    // Readers bind the texture of the mixer's last target: a lent one
    // serves them as it is (textures are shared between the contexts).
    if (m_lent) pLastTarget = m_lent;
    return MarkGpuHeld(dst);
}

int GpuEffectMixLevels::CopyTexels(const GpuTarget* from, GpuTarget* to) {
    // Same size and format: a plain copy of the texels, no draw.
    if (GLEW_ARB_copy_image && from->width == to->width && from->height == to->height) {
        glCopyImageSubData(from->colourTexture, GL_TEXTURE_2D, 0, 0, 0, 0, to->colourTexture,
                           GL_TEXTURE_2D, 0, 0, 0, 0, from->width, from->height, 1);
        return GlErrors();
    }
    return CopyWithProgram(m_copyProg, m_locCopyFrame, 0.f, from, to);
}

int GpuEffectMixLevels::Deliver(GpuCpuBuffer* rec) {
    GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
    if (!t->framebuffer || !rec) return -1;
    if (t == &targetA && m_lent) t = m_lent;  // the mix is the lent target's picture
    BindForReading(t);
    pLastTarget = t;
    int w = rec->iWidth, h = rec->iHeight;
    const bool fields = recTarget.iGpuFieldMode != 0;
    int rw = w, rh = h;  // texels of the RGBA picture
    if (fields) {
        rw = 2 * w;
        rh = h / 2;
    }
    const size_t capacity = rec->iCpuBytes > 0
        ? static_cast<size_t>(rec->iCpuBytes)
        : static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    if (rec->iQueueMode && rec->iQueueSlot >= 0 && rec->iQueueSlot < kQueueSlots) {
        GpuTarget* slot = QueueSlot(rec->iQueueBank == 1 ? 1 : 0, rec->iQueueSlot);
        if (!slot) return -1;
        if (rec->iQueueBank == 1)
            rec->pQueueFrameB = slot;
        else
            rec->pQueueFrameA = slot;
        int r = 0;
        {
            ScopeSum mix(m_mixNs);
            r = CopyTexels(t, slot);
        }
        pLastTarget = slot;
        if (!rec->iQueueReadBack) return r;
        // The slot holds the RGBA mix; the caller's pixels get what a plain
        // delivery gives (packed or RGBA), read from the same picture.
        BindForReading(t);
    }
    if (!rec->pCpuPixels) return -1;
    if (rw > t->width || rh > t->height) return -1;  // record larger than the mix: refuse
    hx::StageTimer readBack(hx::Stage::ReadBack);
    if (iYuy2Output) {
        if (!m_yuvProg) return -1;
        if (!targetC.framebuffer) CreateTarget(targetC, t->width, t->height, targetFormat);
        if (!pboYuy2) {
            m_pboYuy2Bytes = static_cast<size_t>(t->width) * static_cast<size_t>(t->height) * 2;
            pboYuy2 = NewPackBuffer(m_pboYuy2Bytes);
        }
        // Only the w x h/2 texels that are read back are converted.
        if (!m_skip)
            CopyWithProgram(m_yuvProg, m_locYuvFrame, fields ? 1.f : 0.f, t, &targetC, w, h / 2);
        glBindFramebuffer(GL_FRAMEBUFFER, targetC.framebuffer);
        return ReadPicture(pboYuy2, w, h / 2, rec->pCpuPixels, capacity);
    }
    if (!pboRgba) return -1;
    return ReadPicture(pboRgba, rw, rh, rec->pCpuPixels, capacity);
}

int GpuEffectMixLevels::ReadPicture(GLuint pbo, int w, int h, uint8_t* dst, size_t capacity) {
    const int r = ReadPixelsInto(dst, capacity, w, h, pbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return r;
}

int GpuEffectMixLevels::End(const MixLayersData* d) {
    if (d->pMixTarget) {
        {
            ScopeSum mix(m_mixNs);
            FlushClear();
            EndFrame();
        }
        pDrawTarget = &targetA;
        GpuCpuBuffer rec = *d->pMixTarget;
        Deliver(&rec);
        if (d->pMixTarget->iQueueBank == 1)
            d->pMixTarget->pQueueFrameB = rec.pQueueFrameB;
        else
            d->pMixTarget->pQueueFrameA = rec.pQueueFrameA;
    }
    if (d->iGridView && d->pGridTarget && targetB.framebuffer) {
        pDrawTarget = &targetB;
        GpuCpuBuffer rec = *d->pGridTarget;
        Deliver(&rec);
        d->pGridTarget->pQueueFrameA = rec.pQueueFrameA;
        pDrawTarget = &targetA;
    }
    hx::stageAdd(hx::Stage::Mix, m_mixNs);
    m_mixNs = 0;
    return 0;
}

int GpuEffectMixLevels::EndTransition(const MixLayersData* d) {
    ScopeSum mix(m_mixNs);
    if (d->pMixTarget) {
        FlushClear();
        glFinish();
        pDrawTarget = &targetA;
    }
    return 0;
}

// ---------------------------------------------------------------- render to window

WinViewport LetterboxViewport(int W, int H, float ax, float ay) {
    // Ratios in double and as products, so 1920 x 9 / 16 is exactly 1080.
    double px = ax, py = ay;
    if (ax == 0.f || ay == 0.f) px = py = 1.0;
    const double wx = W, wy = H;
    WinViewport v{};
    if (W == 0 || H == 0 ||
        px * wy <= wx * py) {  // window wider than the picture: bars left and right
        v.height = H;
        v.width = static_cast<int>(wy * px / py);
        v.x = (W - v.width) / 2;
        v.y = 0;
    } else {
        v.width = W;
        v.height = static_cast<int>(wx * py / px);
        v.x = 0;
        v.y = (H - v.height) / 2;
    }
    return v;
}

GpuEffectRenderToWin::GpuEffectRenderToWin() {
    iUsePbo = 1;
    iUseMipmaps = 1;
}

GpuEffectRenderToWin::~GpuEffectRenderToWin() {
    if (m_picture.isFramebuffer) DeleteTarget(m_picture);
}

GpuTarget* GpuEffectRenderToWin::UploadPicture(const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return nullptr;
    if (!m_picture.isFramebuffer || m_picture.width != width || m_picture.height != height) {
        if (m_picture.isFramebuffer) DeleteTarget(m_picture);
        CreateTarget(m_picture, width, height, GpuTargetFormat{});
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_picture.colourTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    {
        hx::StageTimer gl(hx::Stage::GlUpload);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return &m_picture;
}

int GpuEffectRenderToWin::SetParams(const void* record) {
    if (!record) return -1;
    m_p = *static_cast<const RenderToWinParams*>(record);
    return 0;
}

void GpuEffectRenderToWin::SetReadBackModes(int fieldMode, int previewMode, int forceAlpha) {
    m_fieldMode = fieldMode;
    m_previewMode = previewMode;
    m_forceAlpha = forceAlpha;
}

int GpuEffectRenderToWin::InitProgram() {
    // The choice between the window and the read-back program is made once.
    if (iCompiled == 0) m_windowProgram = m_p.iShowWindow != 0;
    return BuildOnce(m_windowProgram ? kShaderWindow : kShaderFrameToBuffer, kShaderMvpVert,
                     [this] {
                         m_locField = SetNamedUniform("fCurField", 0.f);
                         m_locSafe = SetNamedUniformInt("iSafeAreas", 0);
                         m_locPreview = SetNamedUniform("iPreviewMode", 0.f);
                         m_locAlpha = SetNamedUniform("iSetAlpha", 0.f);
                     });
}

void GpuEffectRenderToWin::SetPass(float field) {
    SetUniform(m_locField, field);
    SetUniform(m_locPreview, static_cast<float>(m_previewMode));
    SetUniform(m_locAlpha, static_cast<float>(m_forceAlpha));
}

void GpuEffectRenderToWin::SetFrameUniforms() {
    SetPass(0.f);
    GpuEffectBase::SetFrameUniforms();
}
void GpuEffectRenderToWin::SetField1Uniforms() {
    SetPass(1.f);
    GpuEffectBase::SetField1Uniforms();
}
void GpuEffectRenderToWin::SetField2Uniforms() {
    SetPass(2.f);
    GpuEffectBase::SetField2Uniforms();
}

int GpuEffectRenderToWin::WindowPass() {
    if (m_p.iBlackBackground)
        glClearColor(0.f, 0.f, 0.f, 1.f);
    else
        glClearColor(0.f, 0.f, 1.f, 1.f);
    const int W = m_p.iWidth, H = m_p.iHeight;
    if (W <= 0 || H <= 0) return -1;
    if (iCompiled <= 0) return -1;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    const WinViewport vp = LetterboxViewport(W, H, m_p.fAspectX, m_p.fAspectY);
    glViewport(0, 0, W, H);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(vp.x, vp.y, vp.width, vp.height);
    IdentityMatrices();
    glUseProgram(m_program);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float field = 0.f, s0 = 0.f, s1 = 1.f;
    if (m_p.iFieldMode) {
        if (m_p.iFieldChoice == 0)
            field = 3.f;
        else if (m_p.iFieldChoice == 2) {
            field = 2.f;
            s1 = 0.5f;
        } else {
            field = 1.f;
            s0 = 0.5f;
        }
    }
    SetUniform(m_locField, field);
    SetUniformInt(m_locSafe, m_p.iSafeAreas);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    FullQuad(s0, s1);
    return FinishDraw();
}

int GpuEffectRenderToWin::BufferPass() {
    GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
    if (!t->framebuffer || iCompiled <= 0) return -1;
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    pLastTarget = t;
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glViewport(0, 0, t->width, t->height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    // No frame or no picture area: the cleared target is the picture.
    if (!m_p.pFrame || m_p.iWidth <= 0 || m_p.iHeight <= 0) return GlErrors();
    IdentityMatrices();
    glUseProgram(m_program);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    if (m_fieldMode) {
        SetField1Uniforms();
        FullQuad();
        SetField2Uniforms();
        FullQuad();
    } else {
        SetFrameUniforms();
        FullQuad();
    }
    return FinishDraw();
}
