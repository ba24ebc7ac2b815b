// Picture-changing effects of the engine that draw with programs of their
// own beyond the standard one-pass render: the colour look-up table, the
// blur family (blur, glow, bokeh, denoise), the stylize looks (half-tone,
// old movie, vignette, cross-hatch, photo looks) and the animated
// background generators. The factory (GpuEffects.cpp) makes them by id.
#pragma once

#include <cmath>
#include <functional>

#include "gpu-effects/GpuEffects.h"

namespace imgfx {
// A record value that is not a number would give undefined colours: the
// effect's neutral value stands in for it.
inline float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }
// The draw target of this run (A when none is set); null when not created.
inline GpuTarget* DrawTargetOf(GpuEffectBase& e) {
    GpuTarget* t = e.pDrawTarget ? e.pDrawTarget : &e.targetA;
    return t->framebuffer ? t : nullptr;
}
}  // namespace imgfx

// Colour look-up table: the source on unit 0, a 512 x 512 table picture of
// 8 x 8 tiles on unit 1 (red picks the tile, blue and green the texel).
// The table is sampled nearest; 8-bit tables are uploaded as BGRA so the
// table's red lands in the shader's first channel, float tables as they lie.
class GpuEffectLut : public GpuEffectSimple {
public:
    GpuEffectLut();
    int PrepareSource(GpuCpuBuffer* src, int input) override;
    int UploadSources2(GpuCpuBuffer* a, GpuCpuBuffer* b) override;
    int Render() override;

private:
    bool m_lutFloat = false;
};

// Blur of four kinds: directional, radial (drawn enlarged about the
// centre), a four-pass Gaussian pyramid on a shrunk, mirror-bordered copy,
// and a plain copy. Ping-pongs between targets A and B.
class GpuEffectBlur : public GpuEffectSimple {
public:
    GpuEffectBlur();
    int Render() override;

protected:
    void LookUpUniforms() override;
    void SetPassUniforms(int pass) override;

private:
    int RenderPyramid(const BlurParams& p, GpuTarget* first);
    // The frame pass or the two field passes (as DrawPasses) around `draw`.
    void EachPass(const std::function<void()>& draw);
    void SetScale(float sx, float sy);
    void SetSamples(int n);
};

// Glow: a separable 11-tap Gaussian of the picture added back over it by
// the level, then mixed with the input by the blend.
class GpuEffectGlow : public GpuEffectSimple {
public:
    GpuEffectGlow();
    int Render() override;

protected:
    void LookUpUniforms() override;

private:
    void Step(int step, float sigma, float size, float dx, float dy);
    GLint m_locStep = -1, m_locSigma = -1, m_locSize = -1, m_locDirX = -1, m_locDirY = -1;
};

// Bokeh: 50 golden-angle taps whose bright highlights weigh more.
class GpuEffectBokeh : public GpuEffectSimple {
public:
    GpuEffectBokeh();
    int Render() override;

protected:
    void SetPassUniforms(int pass) override;
};

// Edge-preserving smoothing: a 15 x 15 window weighted by colour distance.
class GpuEffectDenoise : public GpuEffectSimple {
public:
    GpuEffectDenoise();
    int Render() override;
};

// Grey half-tone raster; the first field takes the second triple.
class GpuEffectHalfTone : public GpuEffectSimple {
public:
    GpuEffectHalfTone();

protected:
    void SetPassUniforms(int pass) override;
};

// Old film: jitter, flicker, vignette, scratches, blotches and grain that
// keep their shape for one time step, and a black-and-white mix.
class GpuEffectOldMovie : public GpuEffectSimple {
public:
    GpuEffectOldMovie();

protected:
    void SetPassUniforms(int pass) override;
};

// Coloured vignette around a soft ellipse; the normal mode carries the
// mask in alpha, the organic one multiplies the tint in and stays opaque.
class GpuEffectVignette : public GpuEffectSimple {
public:
    GpuEffectVignette();

protected:
    void SetPassUniforms(int pass) override;
};

// Cross-hatch drawing: up to four hatch directions by brightness, in the
// picture's own hue where it has one, darkened along Sobel edges.
class GpuEffectCrossh : public GpuEffectSimple {
public:
    GpuEffectCrossh();
    int Render() override;

protected:
    void SetPassUniforms(int pass) override;
};

// 33 fixed colour-grading looks (slope, offset, power, saturation,
// contrast, gamma, film curve) over the whole target.
class GpuEffectInstagram : public GpuEffectSimple {
public:
    GpuEffectInstagram();
    int Render() override;
};

// 19 procedural pictures selected by number, animated by the record's
// time only (the same record gives the same picture).
class GpuEffectActBack : public GpuEffectSimple {
public:
    GpuEffectActBack();
    int Render() override;

protected:
    void SetPassUniforms(int pass) override;
};
