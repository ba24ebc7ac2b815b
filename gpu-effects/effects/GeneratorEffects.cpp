// The animated background generators.
#include <string>

#include "gpu-effects/effects/ImageEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

using imgfx::DrawTargetOf;

GpuEffectActBack::GpuEffectActBack()
    : GpuEffectSimple(kShaderGenerator, kShaderGeneratorVert, sizeof(ActBackParams), false, false) {
}

// Each pass draws a picture of its own: the frame (w x h, time 1), the
// first field (w x h/2, time 1) and the second field (w x h/2 starting at
// x = w, time 2), squeezed horizontally by the field layout.
void GpuEffectActBack::SetPassUniforms(int pass) {
    const auto p = ParamsAs<ActBackParams>();
    const double time = pass == 2 ? p.dTime2 : p.dTime1;
    const int w = recTarget.iWidth, h = recTarget.iHeight;
    SetNamedUniform("curTime", std::isfinite(time) ? static_cast<float>(time) : 0.f);
    SetNamedUniform("iDimX", static_cast<float>(w));
    SetNamedUniform("iDimY", static_cast<float>(pass == 0 ? h : h / 2));
    SetNamedUniform("shiftX", pass == 2 ? static_cast<float>(w) : 0.f);
    SetNamedUniform("scaleX", pass == 0 ? 1.f : 0.5f);
}

void GpuEffectActBack::ReleaseGl() {
    m_variants.Release();
    GpuEffectSimple::ReleaseGl();
}

int GpuEffectActBack::Render() {
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    const auto p = ParamsAs<ActBackParams>();
    std::string log;
    const imgfx::ScopedProgram variant(m_program,
                                       m_variants.Get(kShaderGenerator, kShaderGeneratorVert,
                                                      "HX_ONLY_GENERATOR", p.iType, 19, &log));
    if (!log.empty()) SetError(log);
    BeginPlainDraw(*t, m_program);
    SetNamedUniform("iType", static_cast<float>(p.iType));
    SetNamedUniformInt("source", 0);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    DrawPassesSplit();
    pLastTarget = t;
    return FinishDraw();
}
