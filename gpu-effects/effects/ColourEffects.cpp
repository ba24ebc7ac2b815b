// The colour look-up table effect: a picture and a table picture in, one
// pass or two field passes out.
#include "gpu-effects/effects/ImageEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

using imgfx::DrawTargetOf;

GpuEffectLut::GpuEffectLut()
    : GpuEffectSimple(kShaderLut, kShaderLutVert, sizeof(LutParams), false, true) {}

// Input 1 is the table: kept at its own size (never seen as fields),
// sampled nearest at clamped edges, 8-bit BGRA or float RGBA by the buffer.
int GpuEffectLut::PrepareSource(GpuCpuBuffer* src, int input) {
    if (input != 1) return GpuEffectSimple::PrepareSource(src, input);
    if (!src || src->iWidth <= 0 || src->iHeight <= 0) return -1;
    const int w = src->iWidth, h = src->iHeight;
    const bool isFloat = src->iCpuFloat != 0;
    if (!texSource[1] || w != m_texSize[1][0] || h != m_texSize[1][1] || isFloat != m_lutFloat) {
        if (texSource[1]) glDeleteTextures(1, &texSource[1]);
        glActiveTexture(GL_TEXTURE1);
        glGenTextures(1, &texSource[1]);
        glBindTexture(GL_TEXTURE_2D, texSource[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, isFloat ? GL_RGBA : GL_BGRA,
                     isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        m_texSize[1][0] = w;
        m_texSize[1][1] = h;
        m_lutFloat = isFloat;
        src->iTexWidth = w;
        src->iTexHeight = h;
        src->iTexFieldMode = 0;
    }
    recSource[1] = *src;
    return 0;
}

// The picture as every effect uploads it; the table in BGRA (8-bit: its
// red reaches the shader's first channel) or as floats in memory order. A
// buffer whose GPU copy is current is not uploaded.
int GpuEffectLut::UploadSources2(GpuCpuBuffer* a, GpuCpuBuffer* b) {
    if (!a || !b) return -1;
    GlErrors();
    int r = 0;
    if (UsesGpuCopy(a) != 1) r = CombineResult(r, UploadInto(texSource[0], 0, a, false, false));
    if (UsesGpuCopy(b) == 1) return r;
    if (!b->pCpuPixels || !texSource[1]) return -1;
    const int w = b->iWidth, h = b->iHeight;
    if (w != m_texSize[1][0] || h != m_texSize[1][1] || (b->iCpuFloat != 0) != m_lutFloat)
        return -1;
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * (m_lutFloat ? 16u : 4u);
    if (b->iCpuBytes > 0 && static_cast<size_t>(b->iCpuBytes) < need) return -1;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texSource[1]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (m_lutFloat)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_FLOAT, b->pCpuPixels);
    else
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, b->pCpuPixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    return CombineResult(r, GlErrors());
}

int GpuEffectLut::Render() {
    GpuTarget* t = DrawTargetOf(*this);
    if (!t || iCompiled <= 0 || !m_program) return -1;
    pLastTarget = t;
    BeginPlainDraw(*t, m_program);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int unit = 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    SetNamedUniformInt("tex1", 0);
    SetNamedUniformInt("tex2", 1);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    DrawPasses();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    return FinishDraw();
}
