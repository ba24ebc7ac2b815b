// Picture-changing effects of the engine that draw with programs of their
// own beyond the standard one-pass render: the colour look-up table, the
// blur family (blur, glow, bokeh, denoise), the stylize looks (half-tone,
// old movie, vignette, cross-hatch, photo looks) and the animated
// background generators. The factory (GpuEffects.cpp) makes them by id.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gpu-effects/GpuEffects.h"

namespace imgfx {
// A record value that is not a number would give undefined colours: the
// effect's neutral value stands in for it.
inline float Finite(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}
// The draw target of this run (A when none is set); null when not created.
inline GpuTarget* DrawTargetOf(GpuEffectBase& e) {
    GpuTarget* t = e.pDrawTarget ? e.pDrawTarget : &e.targetA;
    return t->framebuffer ? t : nullptr;
}

// Programs specialised from one fragment resource by a leading
// "#define <macro> <value>", built on first use and kept. The compiler then
// drops every branch the value never takes: a software rasteriser runs a
// program of many large branches far slower than the one branch alone.
class ProgramVariants {
public:
    ~ProgramVariants() { Release(); }
    // The linked program for `value` (0 <= value < count given at the first
    // call), or 0 when it cannot be built (the log then says why; a failed
    // build is not retried).
    GLuint Get(int fragId, int vertId, const char* macro, int value, int count, std::string* log);
    void Release();

private:
    struct Entry {
        GLuint program = 0, frag = 0, vert = 0;
        bool failed = false;
    };
    std::vector<Entry> m_entries;
};

// For one scope an effect draws (and sets uniforms) with `variant` in place
// of its main program; a variant of 0 leaves the main program.
class ScopedProgram {
public:
    ScopedProgram(GLuint& slot, GLuint variant) : m_slot(slot), m_saved(slot) {
        if (variant) m_slot = variant;
    }
    ~ScopedProgram() { m_slot = m_saved; }
    ScopedProgram(const ScopedProgram&) = delete;
    ScopedProgram& operator=(const ScopedProgram&) = delete;

private:
    GLuint& m_slot;
    GLuint m_saved;
};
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
    void ReleaseGl() override;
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
    imgfx::ProgramVariants m_variants;  // one per kind
};

// Glow: a separable 11-tap Gaussian of the picture added back over it by
// the level, then mixed with the input by the blend.
class GpuEffectGlow : public GpuEffectSimple {
public:
    GpuEffectGlow();
    void ReleaseGl() override;
    int Render() override;

protected:
    void LookUpUniforms() override;

private:
    // One full-screen draw of a step, with that step's program variant.
    void Step(int step, float sigma, float size, float dx, float dy);
    imgfx::ProgramVariants m_variants;  // one per step
};

// Bokeh: 50 golden-angle taps whose bright highlights weigh more.
class GpuEffectBokeh : public GpuEffectSimple {
public:
    GpuEffectBokeh();
    int Render() override;

protected:
    void SetPassUniforms(int pass) override;
};

// Effects drawn in one pass over the whole target, a field-packed picture
// being one image here: one value uniform, the record's time ("curTime")
// and the target's size ("iDimX", "iDimY").
class GpuEffectWholeTarget : public GpuEffectSimple {
public:
    using GpuEffectSimple::GpuEffectSimple;

protected:
    int RenderWholeTarget(const char* valueName, float value, double time);
};

// Dither against banding, scaled by the amount (truncated).
class GpuEffectDeband : public GpuEffectWholeTarget {
public:
    GpuEffectDeband();
    int Render() override;
};

// Edge-preserving smoothing: a 15 x 15 window weighted by colour distance.
class GpuEffectDenoise : public GpuEffectWholeTarget {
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
class GpuEffectInstagram : public GpuEffectWholeTarget {
public:
    GpuEffectInstagram();
    void ReleaseGl() override;
    int Render() override;

private:
    imgfx::ProgramVariants m_variants;  // one per look
};

// 19 procedural pictures selected by number, animated by the record's
// time only (the same record gives the same picture).
// Each generator number is drawn with a program of its own, specialised
// from the one resource; the resource's program serves numbers outside
// 0..18 (opaque black).
class GpuEffectActBack : public GpuEffectSimple {
public:
    GpuEffectActBack();
    void ReleaseGl() override;
    int Render() override;

protected:
    void SetPassUniforms(int pass) override;

private:
    imgfx::ProgramVariants m_variants;
};
