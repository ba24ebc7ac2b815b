// Half-tone, old movie, vignette, cross-hatch and the photo looks.
#include <string>

#include "gpu-effects/effects/ImageEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

using imgfx::DrawTargetOf;
using imgfx::Finite;

// ---------------------------------------------------------------- half-tone

GpuEffectHalfTone::GpuEffectHalfTone()
    : GpuEffectSimple(kShaderHalfTone, kShaderHalfToneVert, sizeof(HalfToneParams), false, false) {}

// The frame and the second field take the first triple, the first field
// the second one.
void GpuEffectHalfTone::SetPassUniforms(int pass) {
    const auto p = ParamsAs<HalfToneParams>();
    const bool second = pass == 1;
    // With fAngleA 30 and fAngleB 45, passes 0 and 2 send 30 and pass 1 sends 45.
    SetNamedUniform("iAngle", Finite(second ? p.fAngleB : p.fAngleA, 0.f));
    SetNamedUniform("iDotSize", Finite(second ? p.fDotB : p.fDotA, 0.f));
    SetNamedUniform("iThreshold", Finite(second ? p.fThreshB : p.fThreshA, 0.f));
}

// ---------------------------------------------------------------- old movie

GpuEffectOldMovie::GpuEffectOldMovie()
    : GpuEffectSimple(kShaderOldFilm, kShaderOldFilmVert, sizeof(OldMovieParams), false, false) {}

// A defect that is off reaches the shader as -1.
void GpuEffectOldMovie::SetPassUniforms(int) {
    const auto p = ParamsAs<OldMovieParams>();
    // Each amount has its own divisor: a grain of 150 over 300 gives 0.5, a jitter of 200 over
    // 20000 gives 0.01. The value is ignored when the switch is off.
    auto onOff = [](uint8_t on, int32_t value, float div) {
        return on ? static_cast<float>(value) / div : -1.f;
    };
    float vignette = onOff(p.bVignetteOn, p.iVignette, 350.f);
    // A vignette that is on with an amount of 0 or below is lifted to a tiny positive number, so
    // it stays distinct from the -1 of one that is off. An amount of 35 passes unchanged as 0.1.
    if (p.bVignetteOn && !(vignette > 0.f)) vignette = 0.00001f;
    SetNamedUniform("iGlobalTime", Finite(p.fTime, 0.f));
    SetNamedUniform("iGrain", onOff(p.bGrainOn, p.iGrain, 300.f));
    SetNamedUniform("iVignetteBorder", vignette);
    SetNamedUniform("iUseLineFlick", onOff(p.bLineFlickOn, p.iLineFlick, 100.f));
    // This one and iFrequency have no switch, so they are always sent as plain hundredths: 50
    // becomes 0.5.
    SetNamedUniform("iLumaBW", static_cast<float>(static_cast<double>(p.iLumaBW) / 100.0));
    SetNamedUniform("iBlotches", onOff(p.bBlotchesOn, p.iBlotches, 100.f));
    SetNamedUniform("iJitter", onOff(p.bJitterOn, p.iJitter, 20000.f));
    SetNamedUniform("iUseRandFlick", onOff(p.bRandFlickOn, p.iRandFlick, 100.f));
    SetNamedUniform("iFrequency", static_cast<float>(p.iFrequency) / 100.f);
}

// ---------------------------------------------------------------- vignette

GpuEffectVignette::GpuEffectVignette()
    : GpuEffectSimple(kShaderVignette, kShaderVignetteVert, sizeof(VignetteParams), false, false) {}

void GpuEffectVignette::SetPassUniforms(int) {
    const auto p = ParamsAs<VignetteParams>();
    // Pairs each uniform name with its record field so that all of them take the same Finite call
    // with 0. The names must match the shader's spelling exactly.
    const struct {
        const char* name;
        float value;
    } fields[] = {
        {"fSoftness", p.fSoftness}, {"fBlend", p.fBlend},   {"fCenterX", p.fCenterX},
        {"fCenterY", p.fCenterY},   {"fRadius", p.fRadius}, {"fAspect", p.fAspect},
        {"valColR", p.fColR},       {"valColG", p.fColG},   {"valColB", p.fColB},
        {"isOrganic", p.fOrganic},
    };
    for (const auto& f : fields) SetNamedUniform(f.name, Finite(f.value, 0.f));
}

// ---------------------------------------------------------------- cross-hatch

GpuEffectCrossh::GpuEffectCrossh()
    : GpuEffectSimple(kShaderCrossHatch, kShaderCrossHatchVert, sizeof(CrosshParams), false,
                      false) {}

// The shader works in window pixels: the field passes see the whole
// field-packed target (2w x h/2).
void GpuEffectCrossh::SetPassUniforms(int pass) {
    const int w = recTarget.iWidth, h = recTarget.iHeight;
    // A 960 x 540 target gives 960 x 540 in pass 0 and 1920 x 270 in the field passes. The halving
    // is an integer division, so a height of 541 also gives 270.
    SetNamedUniform("iDimX", static_cast<float>(pass == 0 ? w : 2 * w));
    SetNamedUniform("iDimY", static_cast<float>(pass == 0 ? h : h / 2));
}

// Returns -1 before any drawing when the framebuffer, the draw target or the compiled program is
// absent. Density and line size are the same for every pass and are set once here, which leaves
// only the dimensions to SetPassUniforms.
int GpuEffectCrossh::Render() {
    if (!targetA.framebuffer) return -1;
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    const auto p = ParamsAs<CrosshParams>();
    pLastTarget = t;
    BeginPlainDraw(*t, m_program);
    // Under GL_LEQUAL a fragment at exactly the stored depth still passes the depth test, where
    // GL_LESS would reject it.
    glDepthFunc(GL_LEQUAL);
    SetNamedUniform("iCrosshDens", Finite(p.fDensity, 1.f));
    SetNamedUniform("iLineSize", Finite(p.fLineSize, 0.f));
    glColor4f(1.f, 1.f, 1.f, 1.f);
    DrawPassesSplit();
    return FinishDraw();
}

// ---------------------------------------------------------------- photo looks

GpuEffectInstagram::GpuEffectInstagram()
    : GpuEffectWholeTarget(kShaderLooks, kShaderLooksVert, sizeof(InstagramParams), false, false) {}

// The variants are programs of this effect's own, held apart from what the base class releases, so
// both calls are needed.
void GpuEffectInstagram::ReleaseGl() {
    m_variants.Release();
    GpuEffectWholeTarget::ReleaseGl();
}

// Draws with a program specialised for the current look. The first frame of a look pays for its
// compilation; later frames reuse the cached program.
int GpuEffectInstagram::Render() {
    const auto p = ParamsAs<InstagramParams>();
    std::string log;
    // The guard lives until the function returns and so spans the whole draw below. Looks 0 to 32
    // have a slot; for any other number Get returns 0.
    const imgfx::ScopedProgram variant(
        m_program,
        m_variants.Get(kShaderLooks, kShaderLooksVert, "HX_ONLY_LOOK", p.iLook, 33, &log));
    // Get passes the log on only while it is building, so a look that has already failed returns 0
    // with an empty log and sets no new error here.
    if (!log.empty()) SetError(log);
    return RenderWholeTarget("iType", static_cast<float>(p.iLook), p.dTime);
}
