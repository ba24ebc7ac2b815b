// Blur, glow, bokeh and denoise: the effects of the blur family that draw
// more than the standard one pass.
#include <algorithm>
#include <string>

#include "gpu-effects/effects/ImageEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

using imgfx::DrawTargetOf;
using imgfx::Finite;

namespace {

// The other one of an effect's two render targets.
GpuTarget* OtherTarget(GpuEffectBase& e, GpuTarget* t) {
    return t == &e.targetA ? &e.targetB : &e.targetA;
}

}  // namespace

// ---------------------------------------------------------------- blur

GpuEffectBlur::GpuEffectBlur()
    : GpuEffectSimple(kShaderBlur, kShaderBlurVert, sizeof(BlurParams), true, false) {}

void GpuEffectBlur::ReleaseGl() {
    m_variants.Release();
    GpuEffectSimple::ReleaseGl();
}

void GpuEffectBlur::LookUpUniforms() {
    SetSamples(5);
    for (const char* name : {"dblBlurVal", "dblPar1", "dblPar2", "iBlurType"})
        SetNamedUniform(name, 0.f);
}

void GpuEffectBlur::SetSamples(int n) {
    SetNamedUniformInt("c_samplesX", n);
    SetNamedUniformInt("c_samplesY", n);
}

void GpuEffectBlur::SetScale(float sx, float sy) {
    SetNamedUniform("iCurScaleX", sx);
    SetNamedUniform("iCurScaleY", sy);
}

void GpuEffectBlur::SetPassUniforms(int pass) {
    const auto p = ParamsAs<BlurParams>();
    SetNamedUniform("dblBlurVal", Finite(p.fAmount, 0.f));
    // Only the Gaussian filters each field from its own half; the other
    // kinds fill both fields from the first.
    if (pass == 2) SetCurFrame(p.fKind == 2.f ? 2.f : 1.f);
}

void GpuEffectBlur::EachPass(const std::function<void()>& draw) {
    if (recTarget.iGpuFieldMode == 0) {
        SetFrameUniforms();
        draw();
    } else {
        SetField1Uniforms();
        draw();
        SetField2Uniforms();
        draw();
    }
}

int GpuEffectBlur::Render() {
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    auto p = ParamsAs<BlurParams>();
    p.fKind = Finite(p.fKind, 3.f);  // a kind that is no number copies
    // Kinds 0..3 draw with their own variant; any other value with the
    // main program, which copies.
    const bool known = p.fKind >= 0.f && p.fKind <= 3.f && std::floor(p.fKind) == p.fKind;
    std::string log;
    const imgfx::ScopedProgram variant(m_program,
                                       known ? m_variants.Get(kShaderBlur, kShaderBlurVert,
                                                              "HX_ONLY_KIND",
                                                              static_cast<int>(p.fKind), 4, &log)
                                             : 0);
    if (!log.empty()) SetError(log);
    pLastTarget = t;
    BeginPlainDraw(*t, m_program);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    if (p.fKind == 2.f) return RenderPyramid(p, t);
    SetNamedUniform("dblPar1", Finite(p.fPar1, 0.f));
    SetNamedUniform("dblPar2", Finite(p.fPar2, 0.f));
    SetNamedUniform("iBlurType", p.fKind);
    // The radial blur is drawn enlarged about the centre (never shrunk to
    // nothing by a negative amount).
    const float scale =
        p.fKind == 1.f ? std::max(Finite(p.fAmount, 0.f) / 200.f + 1.f, 0.05f) : 1.f;
    SetScale(scale, scale);
    // The mipmaps are read where the source is sampled shrunk: always by
    // the radial kind (its taps spread outwards), by the others only when
    // the source is larger than the target. Rebuilding them costs a pass
    // over the picture, so the copy and the directional kind at equal size
    // skip it. A source held in another effect's target has none.
    const bool ownSource = texBound[0] && texBound[0] == texSource[0];
    const bool shrunk =
        m_texSize[0][0] > recTarget.iGpuWidth || m_texSize[0][1] > recTarget.iGpuHeight;
    if (ownSource && (p.fKind == 1.f || shrunk)) glGenerateMipmap(GL_TEXTURE_2D);
    DrawPasses();
    return FinishDraw();
}

// Four passes: (1) the source shrunk into the middle of the target with
// mirror images around it, filtered with a level-of-detail bias into its
// mipmaps; (2) filtered again; (3) enlarged back to full size; (4) a last
// 9 x 9 filter. The passes alternate between targets A and B.
int GpuEffectBlur::RenderPyramid(const BlurParams& p, GpuTarget* first) {
    if (!OtherTarget(*this, first)->framebuffer) return -1;
    // Spreads below 0.0001 would make the Gaussian divide by zero; above
    // 104.5 the shrunk picture would vanish (scale 0) and pass 3 divide by it.
    const double par1 = std::clamp(static_cast<double>(Finite(p.fPar1, 0.f)), 0.0001, 104.5);
    const double par2 = std::clamp(static_cast<double>(Finite(p.fPar2, 0.f)), 0.0001, 104.5);
    const float sX = static_cast<float>(1.0 - par1 / 110.0);
    const float sY = static_cast<float>(1.0 - par2 / 110.0);
    const float quality = Finite(p.fQuality, 0.f);
    const int first3 = quality == 0.f ? 5 : (quality == 1.f ? 9 : 11);
    const int middle = quality == 0.f ? 9 : (quality == 1.f ? 13 : 15);
    SetNamedUniform("dblPar1", static_cast<float>(par1));
    SetNamedUniform("dblPar2", static_cast<float>(par2));
    SetNamedUniform("iBlurType", 2.f);

    // Pass 1 samples the source's mipmaps: they are rebuilt from the
    // current picture first (the upload only writes level 0). An input held
    // in another effect's target gets mipmapped filtering for this pass.
    glActiveTexture(GL_TEXTURE0);
    GLint minFilter = GL_LINEAR;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    SetScale(sX, sY);
    SetSamples(first3);
    EachPass([] {
        // 3 x 3 tiles: the picture in the middle, mirror images around it
        // (texture coordinates running to -1 under repeat wrapping).
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                const float cx = -2.f + 2.f * static_cast<float>(col),
                            cy = -2.f + 2.f * static_cast<float>(row);
                const float tx = col == 1 ? 1.f : -1.f, ty = row == 1 ? 1.f : -1.f;
                glBegin(GL_QUADS);
                glTexCoord2f(0.f, 0.f);
                glVertex2f(cx - 1.f, cy - 1.f);
                glTexCoord2f(tx, 0.f);
                glVertex2f(cx + 1.f, cy - 1.f);
                glTexCoord2f(tx, ty);
                glVertex2f(cx + 1.f, cy + 1.f);
                glTexCoord2f(0.f, ty);
                glVertex2f(cx - 1.f, cy + 1.f);
                glEnd();
            }
        }
    });
    // The input goes back to the sampling every other reader expects.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);

    GpuTarget* cur = first;
    auto nextPass = [&](float sx, float sy, int samples) {
        GpuTarget* prev = cur;
        cur = OtherTarget(*this, cur);
        glBindFramebuffer(GL_FRAMEBUFFER, cur->framebuffer);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, prev->colourTexture);
        SetScale(sx, sy);
        SetSamples(samples);
        EachPass([] { FullQuad(); });
    };
    nextPass(1.f, 1.f, middle);
    nextPass(1.f / sX, 1.f / sY, middle);
    nextPass(1.f, 1.f, 9);
    SetScale(1.f, 1.f);
    pLastTarget = cur;
    pDrawTarget = cur;
    return FinishDraw();
}

// ---------------------------------------------------------------- glow

GpuEffectGlow::GpuEffectGlow()
    : GpuEffectSimple(kShaderGlow, kShaderGlowVert, sizeof(GlowParams), false, false) {
    StoreParams(GlowParams{1.f, 1.f, 1.f});
}

void GpuEffectGlow::LookUpUniforms() {
    SetNamedUniformInt("iCurStep", 0);
    SetNamedUniform("sigma", 3.f);
    SetNamedUniform("blurSize", 1.f / 576.f);
    SetNamedUniform("blend", 1.f / 576.f);
    SetNamedUniform("blurX", 0.f);
    SetNamedUniform("blurY", 0.f);
}

void GpuEffectGlow::ReleaseGl() {
    m_variants.Release();
    GpuEffectSimple::ReleaseGl();
}

void GpuEffectGlow::Step(int step, float sigma, float size, float dx, float dy) {
    std::string log;
    const imgfx::ScopedProgram variant(
        m_program, m_variants.Get(kShaderGlow, kShaderGlowVert, "HX_ONLY_STEP", step, 5, &log));
    if (!log.empty()) SetError(log);
    glUseProgram(m_program);
    SetNamedUniformInt("iCurStep", step);
    SetNamedUniform("sigma", sigma);
    SetNamedUniform("blurSize", size);
    SetNamedUniform("blurX", dx);
    SetNamedUniform("blurY", dy);
    FullQuad();
}

// The picture is one image here (a field-packed one too): a horizontal
// and a vertical Gaussian (A, then B), the input weighed by the level plus
// the blur weighed by the level squared (A), the blend towards that (A),
// and the result made opaque (B).
int GpuEffectGlow::Render() {
    if (!targetA.framebuffer || !targetB.framebuffer || iCompiled <= 0 || !m_program) return -1;
    const auto p = ParamsAs<GlowParams>();
    const float spread = Finite(p.fSpread, 0.f), level = Finite(p.fLevel, 0.f),
                blend = Finite(p.fBlend, 0.f);
    GLuint input = texBound[0];
    // Its own earlier result as input would be overwritten before the
    // blend reads it again: it is copied into the input texture first.
    GpuTarget* own = input == targetA.colourTexture
        ? &targetA
        : (input == targetB.colourTexture ? &targetB : nullptr);
    if (own && texSource[0] && m_texSize[0][0] == own->width && m_texSize[0][1] == own->height) {
        glBindFramebuffer(GL_FRAMEBUFFER, own->framebuffer);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texSource[0]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, own->width, own->height);
        input = texSource[0];
    } else if (own) {
        return -1;
    }
    const float w = static_cast<float>(targetA.width), h = static_cast<float>(targetA.height);
    const float sigma = spread * 9.f / 51.f;

    BeginPlainDraw(targetA, m_program);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    Step(0, sigma, 1.f / w, 1.f, 0.f);

    glBindFramebuffer(GL_FRAMEBUFFER, targetB.framebuffer);
    glBindTexture(GL_TEXTURE_2D, targetA.colourTexture);
    Step(1, sigma, 1.f / h, 0.f, 1.f);

    glBindFramebuffer(GL_FRAMEBUFFER, targetA.framebuffer);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, input);
    Step(3, 1.f - (level - 127.f) / 300.f, 0.f, 0.f, 0.f);
    // Weight sigma squared; nothing while sigma is negative (the target
    // clamps the shader's output to 0 before blending).
    const float g = level / 220.f;
    glBindTexture(GL_TEXTURE_2D, targetB.colourTexture);
    Step(2, g * g - 0.25f, 0.f, 0.f, 0.f);
    glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, input);
    Step(3, blend / 100.f, 0.f, 0.f, 0.f);
    glDisable(GL_BLEND);

    glBindFramebuffer(GL_FRAMEBUFFER, targetB.framebuffer);
    glBindTexture(GL_TEXTURE_2D, targetA.colourTexture);
    Step(4, 0.f, 0.f, 0.f, 0.f);
    pLastTarget = &targetB;
    pDrawTarget = &targetB;
    return FinishDraw();
}

// ---------------------------------------------------------------- bokeh

GpuEffectBokeh::GpuEffectBokeh()
    : GpuEffectSimple(kShaderBokeh, kShaderBokehVert, sizeof(BokehParams), false, false) {
    StoreParams(BokehParams{1.f, 1.f});
}

void GpuEffectBokeh::SetPassUniforms(int pass) {
    const auto p = ParamsAs<BokehParams>();
    SetNamedUniform("iBokehAmount", Finite(p.fAmount, 0.f));
    SetNamedUniform("iBokehSize", Finite(p.fSize, 0.f));
    SetNamedUniform("iDimX", static_cast<float>(recTarget.iWidth));
    SetNamedUniform("iDimY",
                    static_cast<float>(pass == 0 ? recTarget.iHeight : recTarget.iHeight / 2));
}

int GpuEffectBokeh::Render() {
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    pLastTarget = t;
    BeginPlainDraw(*t, m_program);
    glDepthFunc(GL_LEQUAL);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    DrawPassesSplit();
    return FinishDraw();
}

// ---------------------------------------------------------------- whole target

int GpuEffectWholeTarget::RenderWholeTarget(const char* valueName, float value, double time) {
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    pLastTarget = t;
    BeginPlainDraw(*t, m_program);
    SetNamedUniform(valueName, value);
    SetNamedUniform("curTime", std::isfinite(time) ? static_cast<float>(time) : 0.f);
    SetNamedUniform("iDimX", static_cast<float>(t->width));
    SetNamedUniform("iDimY", static_cast<float>(t->height));
    glColor4f(1.f, 1.f, 1.f, 1.f);
    FullQuad();
    return FinishDraw();
}

// ---------------------------------------------------------------- deband

GpuEffectDeband::GpuEffectDeband()
    : GpuEffectWholeTarget(kShaderDeband, kShaderDebandVert, sizeof(DebandParams), false, false) {}

int GpuEffectDeband::Render() {
    const auto p = ParamsAs<DebandParams>();
    return RenderWholeTarget("iAmount", std::trunc(Finite(p.fAmount, 0.f)), p.dTime);
}

// ---------------------------------------------------------------- denoise

GpuEffectDenoise::GpuEffectDenoise()
    : GpuEffectWholeTarget(kShaderDenoise, kShaderDenoiseVert, sizeof(DenoiseParams), false,
                           false) {}

int GpuEffectDenoise::Render() {
    const auto p = ParamsAs<DenoiseParams>();
    return RenderWholeTarget("iAmount", Finite(p.fAmount, 0.f), p.dTime);
}
