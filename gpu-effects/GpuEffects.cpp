/*
 * Defines the concrete picture effects and the factory that makes them from an id. An effect
 * copies its parameter record in SetParams, has its shader program built once by InitProgram, and
 * in Render draws a quad from the bound input textures into pDrawTarget, or into targetA when that
 * is null, then records the result in pLastTarget. In the effects built on GpuEffectSimple, the
 * frame and field steps set the frame number and then call SetPassUniforms with 0 for a frame, 1
 * for the first field and 2 for the second. Inputs must therefore be bound, and the program built,
 * before Render.
 */
#include "gpu-effects/GpuEffects.h"

#include "gpu-effects/effects/CompositionEffects.h"
#include "gpu-effects/effects/ImageEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <cstddef>
#include <cstring>

namespace {

// A record value that is not a number would give undefined colours: the
// effect's neutral value is used instead.
float FiniteOr(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// Every GL error raised since the last read, ORed. Unlike GlErrors() this
// reads until the queue is empty (the drawing effects below always have).
int AllGlErrors() {
    // The ORed value tells failure from success but cannot be taken apart again: GL_INVALID_VALUE
    // (0x0501) with GL_INVALID_OPERATION (0x0502) gives 0x0503, which is itself the code of
    // another error. Callers should only test it against 0.
    int r = 0;
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) r |= int(e);
    return r;
}

// The two-input draws (alpha wipe, two-input mix): identity model-view and
// the unit square as projection (left current); afterwards the projection
// goes back to identity with the model-view current again.
void OrthoMatrices() {
    // This glOrtho call keeps x and y as they are and only negates z, so a quad from -1 to 1 still
    // fills the viewport. The projection matrix stays current, which is why a draw that starts
    // here has to end with ResetProjection: later code would otherwise load its model-view into
    // the wrong stack.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.0, 1.0, -1.0, 1.0, -1.0, 1.0);
}
void ResetProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Sets the uniform array `name` of the program in use to the n weights
// exp(-x^2 / (2 sigma^2)), x = -(n/2)..n/2, divided by their sum: a shader's
// Gaussian neighbourhood uses their products and computes no exponential.
// A sigma of (almost) 0 keeps the centre alone.
void SetGaussWeights(GLuint program, const char* name, int n, float sigma) {
    const GLint loc = glGetUniformLocation(program, name);
    // A missing uniform or a count outside 1..15 (the size of the local arrays) writes nothing, so
    // the shader's array keeps the values it had.
    if (loc == -1 || n < 1 || n > 15) return;
    double g[15], sum = 0.0;
    for (int i = 0; i < n; ++i) {
        // n / 2 is an integer division, so the window is symmetric for odd n only: n = 9 runs from
        // -4 to 4, while n = 4 would run from -2 to 1.
        const double x = i - n / 2;
        // The centre term is 1 in both branches, so the sum is at least 1 and the division below
        // cannot be by zero. A sigma that is not a number fails the comparison and also keeps the
        // centre alone.
        g[i] = std::fabs(sigma) > 1e-6f ? std::exp(-x * x / (2.0 * double(sigma) * double(sigma)))
                                        : (x == 0 ? 1.0 : 0.0);
        sum += g[i];
    }
    float w[15];
    // With n = 5 and sigma 1 the raw values 0.135, 0.607, 1, 0.607, 0.135 add up to about 2.484
    // and become 0.054, 0.244, 0.403, 0.244, 0.054. A sum of 1 keeps the blurred picture as bright
    // as the source.
    for (int i = 0; i < n; ++i) w[i] = float(g[i] / sum);
    glUniform1fv(loc, n, w);
}

// The closing of the one-program draws below (opened by BeginPlainDraw): unit 0 unbound, no program, the draw finished; the errors.
int EndPlainDraw() {
    // The unbinding acts on whichever unit is active, so a draw that used further units must clear
    // them itself and go back to unit 0 before it calls this.
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glFinish();
    return AllGlErrors();
}

// Alpha scaled by a factor; the first field (and the frame) take factor B,
// the second field factor A.
class GpuEffectSetAlpha : public GpuEffectSimple {
public:
    GpuEffectSetAlpha()
        : GpuEffectSimple(kShaderAlphaScale, kShaderAlphaScaleVert, sizeof(SetAlphaParams), false,
                          false) {
        // Factors of 1 leave the alpha unscaled, whereas the zeroed record the base class starts
        // with would make the picture fully transparent.
        const SetAlphaParams init{1.f, 1.f};
        StoreParams(init);
    }

protected:
    void LookUpUniforms() override { m_loc = glGetUniformLocation(m_program, "fAlphaVal"); }
    void SetPassUniforms(int pass) override {
        const auto p = ParamsAs<SetAlphaParams>();
        // Only pass 2 takes factor A; passes 0 and 1 share factor B. A factor that is not finite
        // counts as 1, so the alpha stays as it was.
        const float v = FiniteOr(pass == 2 ? p.fAlphaA : p.fAlphaB, 1.f);
        SetUniform(m_loc, v);
    }

private:
    GLint m_loc = -1;
};

// 3 x 3 convolution divided by a divisor; alpha kept.
class GpuEffectMatEffect : public GpuEffectSimple {
public:
    GpuEffectMatEffect()
        : GpuEffectSimple(kShaderConvolution, kShaderConvolutionVert, sizeof(MatEffectParams),
                          false, false) {
        // The default is the identity kernel: m[4] is the centre weight "m11", the other weights
        // are 0 and the divisor is 1, so each pixel comes out as it went in.
        MatEffectParams init{};
        init.fKernelW = init.fKernelH = 3.f;
        init.fRes0 = init.fRes1 = 1.f;
        init.m[4] = 1.f;
        init.fDiv = 1.f;
        StoreParams(init);
    }

protected:
    void LookUpUniforms() override {
        static const char* names[9] = {"m00", "m01", "m02", "m10", "m11",
                                       "m12", "m20", "m21", "m22"};
        // The names run row by row, so index i stands for row i / 3 and column i % 3: m[5] goes to
        // "m12". The order must match the layout of the array in the record.
        for (int i = 0; i < 9; ++i) m_locM[i] = glGetUniformLocation(m_program, names[i]);
        m_locDiv = glGetUniformLocation(m_program, "fDiv");
    }
    void SetPassUniforms(int) override {
        const auto p = ParamsAs<MatEffectParams>();
        // A zero (or non-finite) divisor would give undefined colours: divide by 1.
        float div = p.fDiv;
        // The test is on the size of the divisor, so negative divisors such as -2 pass unchanged,
        // and anything smaller than 0.000001 either way counts as zero.
        if (!std::isfinite(div) || std::fabs(div) < 1e-6f) div = 1.f;
        for (int i = 0; i < 9; ++i) SetUniform(m_locM[i], FiniteOr(p.m[i], 0.f));
        SetUniform(m_locDiv, div);
    }

private:
    GLint m_locM[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    GLint m_locDiv = -1;
};

// Luminance key: colour scaled by the key and alpha the key squared, or
// (mode 2) dark pixels brightened with opaque alpha.
class GpuEffectLumaKey : public GpuEffectSimple {
public:
    // No defaults are stored here, so the record starts as zero bytes and level, softness and mode
    // are all 0 until SetParams brings others.
    GpuEffectLumaKey()
        : GpuEffectSimple(kShaderLumaKey, kShaderLumaKeyVert, sizeof(LumaKeyParams), false, false) {
    }

protected:
    void LookUpUniforms() override {
        m_locLuma = glGetUniformLocation(m_program, "fLuma");
        m_locSoft = glGetUniformLocation(m_program, "softness");
        m_locInv = glGetUniformLocation(m_program, "isInvert");
    }
    void SetPassUniforms(int) override {
        const auto p = ParamsAs<LumaKeyParams>();
        SetUniform(m_locLuma, FiniteOr(p.fLuma, 0.f));
        SetUniform(m_locSoft, FiniteOr(p.fSoftness, 0.f));
        SetUniform(m_locInv, FiniteOr(p.fInvertMode, 0.f));
    }

private:
    GLint m_locLuma = -1, m_locSoft = -1, m_locInv = -1;
};

// Mirror: each field stays in its own half, mirrored (the field passes
// exchange their half when mirroring left-right).
class GpuEffectSwapXY : public GpuEffectSimple {
public:
    GpuEffectSwapXY()
        : GpuEffectSimple(kShaderMirror, kShaderMirrorVert, sizeof(SwapXYParams), false, false) {}

protected:
    void LookUpUniforms() override {
        m_locX = glGetUniformLocation(m_program, "iSwapX");
        m_locY = glGetUniformLocation(m_program, "iSwapY");
    }
    void SetPassUniforms(int pass) override {
        const auto p = ParamsAs<SwapXYParams>();
        SetUniform(m_locX, p.iMirrorX ? 1.f : 0.f);
        SetUniform(m_locY, p.iMirrorY ? 1.f : 0.f);
        // The field step has already set the frame number to the pass before calling this, so the
        // value written here is the one the draw uses. With left-right mirroring, pass 1 sends 2
        // and pass 2 sends 1. A whole frame (pass 0) keeps its 0.
        if (pass == 1)
            SetCurFrame(p.iMirrorX ? 2.f : 1.f);
        else if (pass == 2)
            SetCurFrame(p.iMirrorX ? 1.f : 2.f);
    }

private:
    GLint m_locX = -1, m_locY = -1;
};

// Colour offset per channel, optionally on one side of a split position.
class GpuEffectColorCorr : public GpuEffectSimple {
public:
    GpuEffectColorCorr()
        : GpuEffectSimple(kShaderColourOffset, kShaderColourOffsetVert,
                          sizeof(ColorCorrectionParams), false, false) {}

protected:
    void LookUpUniforms() override {
        m_locB = glGetUniformLocation(m_program, "fCrB");
        m_locG = glGetUniformLocation(m_program, "fCrG");
        m_locR = glGetUniformLocation(m_program, "fCrR");
        m_locCrop = glGetUniformLocation(m_program, "isToCropEfx");
        m_locPos = glGetUniformLocation(m_program, "iCropPosX");
        SetUniformInt(m_locCrop, 0);
    }
    void SetPassUniforms(int) override {
        const auto p = ParamsAs<ColorCorrectionParams>();
        SetUniform(m_locB, FiniteOr(p.fCrB, 0.f));
        SetUniform(m_locG, FiniteOr(p.fCrG, 0.f));
        SetUniform(m_locR, FiniteOr(p.fCrR, 0.f));
        // The split mode goes out as an int while the position beside it goes out as a float,
        // whatever the "i" in its uniform name suggests. GL refuses a value sent with the wrong
        // type of call and the uniform would keep its old value.
        SetUniformInt(m_locCrop, p.iCropMode);
        SetUniform(m_locPos, FiniteOr(p.fCropPos, 0.f));
    }

private:
    GLint m_locB = -1, m_locG = -1, m_locR = -1, m_locCrop = -1, m_locPos = -1;
};

// Mosaic: blocks of n = 3 x control + 5 per unit (at least 1, so a
// negative control never divides by zero).
class GpuEffectMosaic : public GpuEffectSimple {
public:
    GpuEffectMosaic()
        : GpuEffectSimple(kShaderMosaic, kShaderMosaicVert, sizeof(MosaicParams), false, false) {
        const MosaicParams init{1.f, 1.f};
        StoreParams(init);
    }

protected:
    void LookUpUniforms() override { m_loc = glGetUniformLocation(m_program, "fMinVal"); }
    void SetPassUniforms(int) override {
        const auto p = ParamsAs<MosaicParams>();
        SetUniform(m_loc, FiniteOr(p.fMinVal, 1.f));
    }

private:
    GLint m_loc = -1;
};

// Convert and scale: packed 4:2:2 YUV (single-channel w x 2h layout), planar
// 4:2:0 YUV (three planes) or RGB into the destination, with source and
// destination rectangles, field pick or line-shift de-interlace, and optional
// opaque alpha.
class GpuEffectConvAndScale : public GpuEffectSimple {
public:
    GpuEffectConvAndScale()
        : GpuEffectSimple(kShaderConvertScale, kShaderConvertScaleVert,
                          sizeof(ConvertAndScaleParams), true, false) {
        // All rectangles start empty, which Render takes as the whole source into the whole
        // destination; only the opaque alpha has to be switched on.
        ConvertAndScaleParams init{};
        init.iClearAlpha = 1;
        StoreParams(init);
    }

    // Describes the latest Render that got as far as drawing, not the current record: new
    // parameters change the answer only once they have been drawn.
    bool OutputOpaque() const override { return m_opaque; }

    void ReleaseGl() override {
        m_opaque = false;
        m_kinds.Release();
        // The entries hold program names that belong to m_kinds or are m_program itself, so
        // nothing is deleted here. They must still be emptied, because ProgramFor takes any entry
        // with a program as ready and would return a name that no longer exists.
        for (KindProgram& k : m_kindProgram) k = KindProgram{};
        for (GLuint& tex : m_texChroma) {
            if (tex) glDeleteTextures(1, &tex);
            tex = 0;
        }
        // Sizes of 0 match no picture, so the next planar upload allocates its textures again.
        m_chromaW = m_chromaH = 0;
        GpuEffectSimple::ReleaseGl();
    }

    // Draws without DrawPasses or SetPassUniforms: the passes, their viewports and their uniforms
    // are set here, because the destination rectangle has to be placed separately in each field's
    // half. The chroma upload and the program lookup come before BeginPlainDraw, since the lookup
    // may leave no program in use.
    int Render() override {
        GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
        if (!t->framebuffer || iCompiled <= 0 || !m_program) return -1;
        const auto p = ParamsAs<ConvertAndScaleParams>();
        // Planes come only with the CPU pixels: a source held on the GPU is
        // a converted picture already.
        const bool ownPixels = texBound[0] && texBound[0] == texSource[0];
        // Picks the shader variant: 2 for planar YUV read from this effect's own texture, 1 for a
        // source the record asks to convert, 0 for plain RGB. A planar source whose bound texture
        // belongs to another effect gets 0, and so does not depend on CPU planes.
        const int kind = iPlanarYuvSource ? (ownPixels ? 2 : 0) : (p.iConversion ? 1 : 0);
        if (kind == 2 && UploadChroma() != 0) return -1;
        const KindProgram* prog = ProgramFor(kind);
        if (!prog) return -1;
        // Set only after the checks and uploads above, so a refused draw leaves the previous
        // result as the one to read back.
        pLastTarget = t;

        float s0 = 0.f, s1 = 1.f, t0 = 0.f, t1 = 1.f;
        // The source rectangle needs all four reference sizes, while the destination rectangle
        // below needs only its own two. A record with just the destination sizes therefore draws
        // the whole source into the rectangle.
        const bool rects =
            p.iSrcRefWidth > 0 && p.iSrcRefHeight > 0 && p.iDstRefWidth > 0 && p.iDstRefHeight > 0;
        int top = p.iSrcTop, bottom = p.iSrcBottom;
        if (rects) {
            if (p.iEvenRows) {  // keep the field order of a crop
                // Clearing the lowest bit moves an odd row up to the even one before it, so 135
                // becomes 134. A crop that started on an odd row would swap which field each line
                // belongs to.
                top &= ~1;
                bottom &= ~1;
            }
            // Source edges become fractions of the reference size, not of the texture: a left edge
            // of 480 with a reference width of 1920 gives 0.25 whatever the texture's real size
            // is.
            s0 = float(p.iSrcLeft) / float(p.iSrcRefWidth);
            s1 = float(p.iSrcRight) / float(p.iSrcRefWidth);
            t0 = float(top) / float(p.iSrcRefHeight);
            t1 = float(bottom) / float(p.iSrcRefHeight);
        }
        // The flip swaps only the texture coordinates, after the crop, so the same source rows are
        // shown upside down and the destination rectangle stays where it was.
        if (p.iVerticalFlip) std::swap(t0, t1);

        const int w = recTarget.iWidth, h = recTarget.iHeight;
        const bool dstRect = p.iDstRefWidth > 0 && p.iDstRefHeight > 0;
        const int l = p.iDstLeft, r = p.iDstRight, tp = p.iDstTop, bt = p.iDstBottom;
        // The passes overwrite every pixel they cover (no blending): only a
        // destination rectangle that leaves part of the picture needs a clear.
        const bool covers = !dstRect || (l <= 0 && tp <= 0 && r >= w && bt >= h);
        // Opaque needs both conditions: the alpha forced to 1 by the shader, and no uncovered
        // border, since such a border is cleared to transparent black. A reader that skips
        // blending relies on this.
        m_opaque = covers && p.iClearAlpha != 0;
        BeginPlainDraw(*t, prog->program, 0, 0, !covers);
        // Filters and mipmaps are changed only on this effect's own texture. A picture held by
        // another effect keeps the sampling state its owner gave it.
        if (ownPixels) {
            // Mipmaps only where the picture shrinks to half or less: above
            // that bilinear sampling reads every source texel already, and
            // building the chain of a new picture on every upload costs more
            // than the draw itself where the GPU is emulated.
            const int frameH =
                (iLumaTextures && !iPlanarYuvSource) ? m_texSize[0][1] / 2 : m_texSize[0][1];
            // One direction is enough: a source 3840 wide drawn into 1920 texels meets 3840 >= 2 *
            // 1920 and gets mipmaps, while 2560 into 1920 does not. The packed layout stores twice
            // the picture's rows, which is why frameH was halved above.
            const bool far =
                m_texSize[0][0] >= 2 * recTarget.iGpuWidth || frameH >= 2 * recTarget.iGpuHeight;
            if (far) glGenerateMipmap(GL_TEXTURE_2D);
            // A picture drawn 1:1 is sampled texel by texel: bilinear
            // filtering would add nothing at texel centres but costs four
            // reads a sample, and it would blend the neighbouring chroma
            // samples (and, in the packed layout, U into V at the picture's
            // edges). Each chroma sample then serves its pixels as in the
            // CPU conversion.
            const int srcW = rects ? p.iSrcRight - p.iSrcLeft : m_texSize[0][0];
            const int srcH = rects ? bottom - top : frameH;
            const int dstW = dstRect ? r - l : w, dstH = dstRect ? bt - tp : h;
            // A crop whose bottom lies above its top gives a negative height, hence the absolute
            // value. Field-packed targets and de-interlacing are left out because their output
            // rows do not match the source rows one to one.
            const bool exact = recTarget.iGpuFieldMode == 0 && srcW == dstW &&
                std::abs(srcH) == dstH && p.iDeinterlace == 0;
            const GLint mag = exact ? GL_NEAREST : GL_LINEAR;
            // GL keeps filters with the texture, so they are written on every draw; otherwise a
            // 1:1 draw after a strongly shrunk one would still sample the old mipmap chain.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                            far ? GL_LINEAR_MIPMAP_LINEAR : mag);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
            SetAnisotropy(far);
            if (kind == 2) {
                // The chroma planes use the same filter as the luma plane. Unit 0 must be active
                // again afterwards, because EndPlainDraw unbinds the active unit.
                for (int unit = 1; unit <= 2; ++unit) {
                    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                    glBindTexture(GL_TEXTURE_2D, m_texChroma[unit - 1]);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mag);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
                }
                glActiveTexture(GL_TEXTURE0);
            }
        }
        glColor4f(1.f, 1.f, 1.f, 1.f);
        // These are sent on every draw because two kinds may share the general program when their
        // variants cannot be built, and the conversion flag is then what tells them apart.
        SetUniform(prog->deint, float(p.iDeinterlace));
        SetUniform(prog->clear, p.iClearAlpha ? 1.f : 0.f);
        SetUniform(prog->conv, p.iConversion ? 1.f : 0.f);

        // A rectangle with no area draws nothing instead of passing a
        // negative size to the driver.
        auto pass = [&](float curFrame, int x, int y, int vw, int vh) {
            if (vw <= 0 || vh <= 0) return;
            SetUniform(prog->curFrame, curFrame);
            glViewport(x, y, vw, vh);
            glBegin(GL_QUADS);
            glTexCoord2f(s0, t0);
            glVertex2f(-1.f, -1.f);
            glTexCoord2f(s1, t0);
            glVertex2f(1.f, -1.f);
            glTexCoord2f(s1, t1);
            glVertex2f(1.f, 1.f);
            glTexCoord2f(s0, t1);
            glVertex2f(-1.f, 1.f);
            glEnd();
        };
        if (recTarget.iGpuFieldMode == 0) {
            if (dstRect)
                pass(0.f, l, tp, r - l, bt - tp);
            else
                pass(0.f, 0, 0, w, h);
        } else {
            // In a field-packed target the fields lie side by side, each w wide and half as high:
            // the pass with frame number 2 fills the left half and the one with 1 the right half,
            // shifted by w.
            if (dstRect) {
                // Halving each edge and then subtracting keeps neighbouring rectangles joined:
                // rows 3 to 6 start at 1 with height 3 - 1 = 2, where (6 - 3) / 2 would give 1 and
                // leave a gap before a rectangle that starts at row 6.
                pass(2.f, l, tp / 2, r - l, bt / 2 - tp / 2);
                pass(1.f, w + l, tp / 2, r - l, bt / 2 - tp / 2);
            } else {
                pass(2.f, 0, 0, w, h / 2);
                pass(1.f, w, 0, w, h / 2);
            }
        }
        if (kind == 2) {
            for (int unit = 2; unit >= 1; --unit) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glActiveTexture(GL_TEXTURE0);
        }
        return EndPlainDraw();
    }

private:
    // A program for one kind of source and its uniforms.
    struct KindProgram {
        GLuint program = 0;
        GLint curFrame = -1, deint = -1, clear = -1, conv = -1;
    };

    // Looks up the uniforms and presets the samplers the first time a kind is used and answers
    // from the table after that; the presets last because GL stores uniform values in the program.
    // Kinds 0 and 1 fall back to the general program, while kind 2 fails with the build log in
    // LastError(). A first use ends with no program current, so the caller must select one
    // afterwards.
    const KindProgram* ProgramFor(int kind) {
        KindProgram& k = m_kindProgram[kind];
        if (k.program) return &k;
        std::string log;
        GLuint program =
            m_kinds.Get(kShaderConvertScale, kShaderConvertScaleVert, "CONV_KIND", kind, 3, &log);
        if (!program) {
            if (kind == 2) {  // the general program has no planar path
                SetError(log);
                return nullptr;
            }
            program = m_program;
        }
        k.program = program;
        glUseProgram(program);
        k.curFrame = glGetUniformLocation(program, "fCurFrame");
        k.deint = glGetUniformLocation(program, "iDeinterlaceOnField");
        k.clear = glGetUniformLocation(program, "isToClearAlpha");
        k.conv = glGetUniformLocation(program, "iconvFlags");
        SetUniformInt(glGetUniformLocation(program, "tex"), 0);
        SetUniformInt(glGetUniformLocation(program, "texU"), 1);
        SetUniformInt(glGetUniformLocation(program, "texV"), 2);
        for (const char* name : {"iCurScaleX", "iCurScaleY"})
            SetUniform(glGetUniformLocation(program, name), 1.f);
        glUseProgram(0);
        return &k;
    }

    // The U and V planes that follow the Y plane in the source's CPU pixels
    // (each w/2 x h/2, rows tightly packed) into textures of their own.
    int UploadChroma() {
        const GpuCpuBuffer& s = recSource[0];
        const int w = s.iWidth, h = s.iHeight;
        // Odd sizes are refused because each chroma sample serves a 2 x 2 block. These checks come
        // before any GL call, so a refusal leaves the texture units as they were.
        if (!s.pCpuPixels || w <= 0 || h <= 0 || (w & 1) || (h & 1)) return -1;
        const size_t luma = size_t(w) * size_t(h), chroma = luma / 4;
        // A 1920 x 1080 picture has 2073600 luma bytes and 518400 bytes for each chroma plane, so
        // a stated size must be at least 3110400.
        if (s.iCpuBytes > 0 && size_t(s.iCpuBytes) < luma + 2 * chroma) return -1;
        const int cw = w / 2, ch = h / 2;
        const bool rebuild = cw != m_chromaW || ch != m_chromaH;
        // Chroma rows have no padding, and their width need not be a multiple of 4: for a picture
        // 1918 wide a row has 959 bytes, and the default alignment would step 960 and slant the
        // plane. The default is put back at the end for other uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 2; ++i) {
            glActiveTexture(GL_TEXTURE1 + static_cast<GLenum>(i));
            // Both planes share one remembered size, which is updated only after the loop so that
            // the second plane still sees the change. No filter is set for a new texture: Render
            // sets it before sampling, and without that the texture would be incomplete, as GL's
            // default filter expects mipmaps.
            if (rebuild || !m_texChroma[i]) {
                if (m_texChroma[i]) glDeleteTextures(1, &m_texChroma[i]);
                glGenTextures(1, &m_texChroma[i]);
                glBindTexture(GL_TEXTURE_2D, m_texChroma[i]);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, cw, ch, 0, GL_LUMINANCE,
                             GL_UNSIGNED_BYTE, nullptr);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            } else {
                glBindTexture(GL_TEXTURE_2D, m_texChroma[i]);
            }
            // U starts right after the luma bytes and V one chroma plane later: at 1920 x 1080 the
            // offsets are 2073600 and 2592000.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            s.pCpuPixels + luma + size_t(i) * chroma);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        m_chromaW = cw;
        m_chromaH = ch;
        return GlErrors() ? -1 : 0;
    }

    // Owns the built variants; the table below only remembers their names and uniform locations,
    // so the two must be emptied together.
    imgfx::ProgramVariants m_kinds;
    KindProgram m_kindProgram[3];
    bool m_opaque = false;
    GLuint m_texChroma[2] = {0, 0};
    int m_chromaW = 0, m_chromaH = 0;
};

// Effects whose uniforms are fields of the record taken one by one: floats
// (a value that is not a number becomes 0) and the split-screen mode as an int.
struct UniformField {
    const char* name;
    size_t offset;
    bool isInt;
};

// Lets an effect be described by a table instead of code: the constructor hands over the fields,
// LookUpUniforms finds one location for each, and SetPassUniforms copies the values out of the
// stored record on every pass. Effects with values that do not fit the table extend
// SetPassUniforms and call this one first.
class GpuEffectFields : public GpuEffectSimple {
public:
    GpuEffectFields(int frag, int vert, size_t paramBytes, std::vector<UniformField> fields,
                    bool extra = false)
        : GpuEffectSimple(frag, vert, paramBytes, false, extra), m_fields(std::move(fields)) {}

protected:
    void LookUpUniforms() override {
        m_locs.clear();
        for (const UniformField& f : m_fields) {
            const GLint loc = glGetUniformLocation(m_program, f.name);
            // A missing uniform is stored as -1 rather than left out, so that position i in m_locs
            // still belongs to position i in m_fields.
            m_locs.push_back(loc);
            if (loc == -1) continue;
            if (f.isInt)
                glUniform1i(loc, 0);
            else
                glUniform1f(loc, 0.f);
        }
    }
    void SetPassUniforms(int pass) override {
        for (size_t i = 0; i < m_fields.size() && i < m_locs.size(); ++i) {
            if (m_locs[i] == -1) continue;
            const size_t off = FieldOffset(m_fields[i], pass);
            // A field that would reach past the stored record is skipped and its uniform keeps the
            // last value it had.
            if (off + 4 > m_params.size()) continue;
            if (m_fields[i].isInt) {
                int32_t v;
                // Copying the bytes avoids reading an int or float through a pointer into raw
                // bytes, which need not be aligned or typed for it.
                std::memcpy(&v, m_params.data() + off, 4);
                glUniform1i(m_locs[i], v);
            } else {
                float v;
                std::memcpy(&v, m_params.data() + off, 4);
                glUniform1f(m_locs[i], FiniteOr(v, 0.f));
            }
        }
    }
    // Offset of a field for a pass (effects with per-field values override it).
    virtual size_t FieldOffset(const UniformField& f, int /*pass*/) const { return f.offset; }

    std::vector<UniformField> m_fields;
    std::vector<GLint> m_locs;
};

// The choice between this and the int form below must fit both sides: it decides how the record's
// four bytes are read and which glUniform call sends them. Neither is checked against the member's
// type by the compiler.
#define HX_F(Rec, member, name)                                                                    \
    UniformField {                                                                                 \
        name, offsetof(Rec, member), false                                                         \
    }
#define HX_I(Rec, member, name)                                                                    \
    UniformField {                                                                                 \
        name, offsetof(Rec, member), true                                                          \
    }

class GpuEffectBrightContr : public GpuEffectFields {
public:
    GpuEffectBrightContr()
        : GpuEffectFields(kShaderLevels, kShaderLevelsVert, sizeof(BrightContrParams),
                          {HX_F(BrightContrParams, fColorGain, "dblColorGain"),
                           HX_F(BrightContrParams, fWhiteLevel, "dblWhiteLevel"),
                           HX_F(BrightContrParams, fBrightness, "dblBrightness"),
                           HX_F(BrightContrParams, fContrast, "dblContrast"),
                           HX_F(BrightContrParams, fBlackLevel, "dblBlackLevel"),
                           HX_F(BrightContrParams, fLumaLevel, "dblLumalevel"),
                           HX_F(BrightContrParams, fRLevel, "dblRlevel"),
                           HX_F(BrightContrParams, fGLevel, "dblGlevel"),
                           HX_F(BrightContrParams, fBLevel, "dblBlevel"),
                           HX_F(BrightContrParams, fGamma, "dblGamma"),
                           HX_I(BrightContrParams, iCropMode, "isToCropEfx"),
                           HX_F(BrightContrParams, fCropPos, "iCropPosX")}) {}
};

class GpuEffectProcAmp : public GpuEffectFields {
public:
    GpuEffectProcAmp()
        : GpuEffectFields(
              kShaderYuvLevels, kShaderYuvLevelsVert, sizeof(ProcAmpParams),
              {HX_F(ProcAmpParams, fLevelY, "dblLevelY"), HX_F(ProcAmpParams, fLevelU, "dblLevelU"),
               HX_F(ProcAmpParams, fLevelV, "dblLevelV"), HX_F(ProcAmpParams, fChroma, "dblChroma"),
               HX_I(ProcAmpParams, iCropMode, "isToCropEfx"),
               HX_F(ProcAmpParams, fCropPos, "iCropPosX")}) {}
};

class GpuEffectHueShift : public GpuEffectFields {
public:
    GpuEffectHueShift()
        : GpuEffectFields(kShaderHue, kShaderHueVert, sizeof(HueShiftParams),
                          {HX_F(HueShiftParams, fShift, "fShift"),
                           HX_F(HueShiftParams, fLuma, "fLuma"),
                           HX_F(HueShiftParams, fSaturation, "fSaturation"),
                           HX_I(HueShiftParams, iCropMode, "isToCropEfx"),
                           HX_F(HueShiftParams, fCropPos, "iCropPosX")}) {}
};

class GpuEffectColorTemp : public GpuEffectFields {
public:
    GpuEffectColorTemp()
        : GpuEffectFields(kShaderColourTemp, kShaderColourTempVert, sizeof(ColorTempParams),
                          {HX_F(ColorTempParams, fColorTemp, "fColorTemp"),
                           HX_F(ColorTempParams, fBlend, "fBlend"),
                           HX_I(ColorTempParams, iCropMode, "isToCropEfx"),
                           HX_F(ColorTempParams, fCropPos, "iCropPosX")}) {}
};

class GpuEffectLumaSet : public GpuEffectFields {
public:
    // The five levels are neighbouring floats in one array, so each is addressed by its byte
    // offset: "dblLevel3" reads 8 bytes in, which is fLevel[2].
    GpuEffectLumaSet()
        : GpuEffectFields(kShaderToneCurve, kShaderToneCurveVert, sizeof(LumaSetParams),
                          {UniformField{"dblLevel1", offsetof(LumaSetParams, fLevel) + 0, false},
                           UniformField{"dblLevel2", offsetof(LumaSetParams, fLevel) + 4, false},
                           UniformField{"dblLevel3", offsetof(LumaSetParams, fLevel) + 8, false},
                           UniformField{"dblLevel4", offsetof(LumaSetParams, fLevel) + 12, false},
                           UniformField{"dblLevel5", offsetof(LumaSetParams, fLevel) + 16, false},
                           HX_I(LumaSetParams, iCropMode, "isToCropEfx"),
                           HX_F(LumaSetParams, fCropPos, "iCropPosX")}) {}
};

// Alpha wipe: the mask's alpha against the progress picks the second picture;
// the first field takes the B values, the frame and the second field the A values.
class GpuEffectAlphaWipe : public GpuEffectFields {
public:
    // The table names only the A members; FieldOffset exchanges them for the B members in the
    // first field. The mipmap flag is set again here because the base constructor has been told to
    // switch it off.
    GpuEffectAlphaWipe()
        : GpuEffectFields(kShaderAlphaWipe, kShaderAlphaWipeVert, sizeof(AlphaWipeParams),
                          {HX_F(AlphaWipeParams, fProgressA, "fProgress"),
                           HX_F(AlphaWipeParams, fSoftA, "fSoft")},
                          true) {
        iUseMipmaps = 1;
        m_locCurFrameName = "iCurFrame";
    }

    int InitProgram() override {
        // Has to be read before the build, which changes iCompiled. Only a build made by this call
        // needs the second lookup: this shader names its frame number "iCurFrame", which the
        // common set-up does not look for.
        const bool fresh = iCompiled == 0;
        const int r = GpuEffectFields::InitProgram();
        if (r == 0 && fresh) m_locCurFrame = glGetUniformLocation(m_program, m_locCurFrameName);
        return r;
    }

    int Render() override {
        GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
        if (!targetA.framebuffer || !t->framebuffer || iCompiled <= 0 || !m_program) return -1;
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        pLastTarget = t;
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // The factors apply to alpha as well. Over the cleared target, a colour of 0.8 with alpha
        // 0.5 is stored as 0.4 with alpha 0.25.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glViewport(0, 0, t->width, t->height);
        glClear(GL_COLOR_BUFFER_BIT);
        OrthoMatrices();
        glUseProgram(m_program);
        // The filters go to whatever texture is bound to each unit, so all three inputs must be
        // bound before Render. Counting down leaves unit 0 active.
        for (int unit = 2; unit >= 0; --unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            SetAnisotropy(false);
        }
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPasses();
        for (int unit = 2; unit >= 0; --unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glDisable(GL_BLEND);
        glUseProgram(0);
        ResetProjection();
        glFinish();
        return AllGlErrors();
    }

protected:
    size_t FieldOffset(const UniformField& f, int pass) const override {
        if (pass != 1) return f.offset;
        // Anything other than the progress is taken to be the softness, so a third field in the
        // table would need its own case here.
        return f.offset == offsetof(AlphaWipeParams, fProgressA)
            ? offsetof(AlphaWipeParams, fProgressB)
            : offsetof(AlphaWipeParams, fSoftB);
    }

private:
    const char* m_locCurFrameName;
};

// Matte effects: the picture on unit 0, the matte on unit 1, nearest
// sampling, no mipmaps.
class GpuEffectMatte : public GpuEffectFields {
public:
    using GpuEffectFields::GpuEffectFields;

    int Render() override {
        GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
        if (!t->framebuffer || iCompiled <= 0 || !m_program) return -1;
        pLastTarget = t;
        BeginPlainDraw(*t, m_program);
        for (int unit = 1; unit >= 0; --unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        // Must follow BeginPlainDraw, which puts the program in use. The common set-up pointed
        // "texMsk" at unit 2, while the matte is bound to unit 1 here, so the sampler is moved on
        // each draw.
        SetNamedUniformInt("source", 0);
        SetNamedUniformInt("texMsk", 1);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPasses();
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        return EndPlainDraw();
    }
};

// Mask: the matte's first channel (read upside down) becomes the alpha;
// "fCurFrame" carries the reverse flag as + 100.
class GpuEffectMask : public GpuEffectMatte {
public:
    GpuEffectMask()
        : GpuEffectMatte(kShaderMatte, kShaderMatteVert, sizeof(MaskParams),
                         {HX_F(MaskParams, fSoft, "fSoft")}, true) {}

protected:
    void SetPassUniforms(int pass) override {
        GpuEffectFields::SetPassUniforms(pass);
        const auto p = ParamsAs<MaskParams>();
        // Replaces the plain frame number set just before this call, so a reversed second field
        // sends 102 and a normal one sends 2. A reverse value that is not finite counts as not
        // reversed.
        SetCurFrame((p.fReverse != 0.f && std::isfinite(p.fReverse) ? 100.f : 0.f) + float(pass));
    }
};

class GpuEffectHypMask : public GpuEffectMatte {
public:
    GpuEffectHypMask()
        : GpuEffectMatte(kShaderAnimatedMatte, kShaderAnimatedMatteVert, sizeof(HypMaskParams),
                         {HX_F(HypMaskParams, fProgress, "fProgress"),
                          HX_F(HypMaskParams, fSoft, "fSoft"),
                          HX_F(HypMaskParams, fReverse, "isReverse"),
                          HX_F(HypMaskParams, fInverted, "isInverted")},
                         true) {}
};

class GpuEffectShadow : public GpuEffectFields {
public:
    GpuEffectShadow()
        : GpuEffectFields(
              kShaderDropShadow, kShaderDropShadowVert, sizeof(ShadowParams),
              {HX_F(ShadowParams, fSoftness, "dblSoftness"), HX_F(ShadowParams, fShdwX, "dblShdwX"),
               HX_F(ShadowParams, fShdwY, "dblShdwY"), HX_F(ShadowParams, fColR, "valColR"),
               HX_F(ShadowParams, fColG, "valColG"), HX_F(ShadowParams, fColB, "valColB"),
               HX_F(ShadowParams, fColA, "valColA")}) {}

protected:
    void SetPassUniforms(int pass) override {
        GpuEffectFields::SetPassUniforms(pass);
        const auto p = ParamsAs<ShadowParams>();
        // Softness is turned into a sigma for nine weights: 50 gives 50 / 25 = 2, and the
        // outermost weights, 4 steps away, are then exp(-2), about 0.135 of the centre one. A
        // softness of 0 leaves a hard-edged shadow.
        SetGaussWeights(m_program, "fShdwW", 9, FiniteOr(p.fSoftness, 0.f) / 25.f);
    }
};

class GpuEffectBorderCrop : public GpuEffectFields {
public:
    // The row pairs run in opposite order: for the border the plain "Y" uniform takes the last
    // rows and "Y2" the first, while for the crop "Y1" takes the first rows and "Y2" the last.
    GpuEffectBorderCrop()
        : GpuEffectFields(kShaderBorderCrop, kShaderBorderCropVert, sizeof(BorderCropParams),
                          {HX_F(BorderCropParams, fBordLeft, "iDimBordX"),
                           HX_F(BorderCropParams, fBordLastRows, "iDimBordY"),
                           HX_F(BorderCropParams, fBordRight, "iDimBordX2"),
                           HX_F(BorderCropParams, fBordFirstRows, "iDimBordY2"),
                           HX_F(BorderCropParams, fMode, "iBordMode"),
                           HX_F(BorderCropParams, fAlpha, "iBordAlpha"),
                           HX_F(BorderCropParams, fCropLeft, "iCropX1"),
                           HX_F(BorderCropParams, fCropFirstRows, "iCropY1"),
                           HX_F(BorderCropParams, fCropRight, "iCropX2"),
                           HX_F(BorderCropParams, fCropLastRows, "iCropY2")}) {}

protected:
    void SetPassUniforms(int pass) override {
        GpuEffectFields::SetPassUniforms(pass);
        const auto p = ParamsAs<BorderCropParams>();
        const char* names[3] = {"iBordColR", "iBordColG", "iBordColB"};  // components c0, c1, c2
        // Colour components are scaled from 0..255 to 0..1, so 51 becomes 0.2. They are sent
        // outside the table because it passes values on unscaled.
        for (int i = 0; i < 3; ++i) SetNamedUniform(names[i], p.colour[i] / 255.f);
    }
};

class GpuEffectBeauty : public GpuEffectFields {
public:
    GpuEffectBeauty()
        : GpuEffectFields(kShaderSkinSmooth, kShaderSkinSmoothVert, sizeof(BeautyParams),
                          {HX_F(BeautyParams, fSize, "fSize"), HX_F(BeautyParams, fValue, "fValue"),
                           HX_F(BeautyParams, fBlend, "fBlend")}) {}
};

class GpuEffectBlear : public GpuEffectFields {
public:
    GpuEffectBlear()
        : GpuEffectFields(
              kShaderEllipseBlur, kShaderEllipseBlurVert, sizeof(BlearParams),
              {HX_F(BlearParams, fSoftness, "fSoftness"), HX_F(BlearParams, fBlend, "fBlend"),
               HX_F(BlearParams, fCenterX, "fCenterX"), HX_F(BlearParams, fCenterY, "fCenterY"),
               HX_F(BlearParams, fRadius, "fRadius"), HX_F(BlearParams, fAspect, "fAspect")}) {}

protected:
    void SetPassUniforms(int pass) override {
        GpuEffectFields::SetPassUniforms(pass);
        const auto p = ParamsAs<BlearParams>();
        // The record holds this flag as an int but the uniform is a float. The table would read
        // the bytes as one or the other without converting, so it is sent separately.
        SetNamedUniform("fReverse", static_cast<float>(p.iReverse));
    }
};

#undef HX_F
#undef HX_I

// Chroma key: a key pass (alpha from the HSV distance to the key colour,
// optionally averaged over a Gaussian neighbourhood) and an optional spill
// pass that rebuilds edge colours and alphas into the other target.
class GpuEffectChromaKey : public GpuEffectSimple {
public:
    GpuEffectChromaKey()
        : GpuEffectSimple(kShaderChromaKey, kShaderChromaKeyVert, sizeof(ChromaKeyParams), false,
                          false) {
        iWantTargetB = 1;
    }

    int Render() override {
        GpuTarget* t1 = pDrawTarget ? pDrawTarget : &targetA;
        if (!t1->framebuffer || iCompiled <= 0 || !m_program) return -1;
        const auto p = ParamsAs<ChromaKeyParams>();
        // Only the first target is bound and cleared here. The second draw relies on the program,
        // matrices and blending state set by this call and overwrites what its target held.
        BeginPlainDraw(*t1, m_program);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        SetStep(0.f);
        DrawPasses();
        pLastTarget = t1;
        // The spill pass samples the key pass's result, and GL leaves reading a texture that is
        // being drawn into undefined, hence the other target. When the first draw went to a target
        // that is neither A nor B, the second goes to A.
        GpuTarget* t2 = (t1 == &targetA) ? &targetB : &targetA;
        // Without a second target the spill pass is skipped and the key pass's picture stands as
        // the result. When it does run, pDrawTarget is left on the target drawn last.
        if (p.iSpillPass && t2->framebuffer) {
            pDrawTarget = t2;
            glBindFramebuffer(GL_FRAMEBUFFER, t2->framebuffer);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, t1->colourTexture);
            SetStep(1.f);
            DrawPasses();
            pLastTarget = t2;
        }
        return EndPlainDraw();
    }

protected:
    void LookUpUniforms() override { m_locStep = glGetUniformLocation(m_program, "iRenderStep"); }
    void SetPassUniforms(int) override {
        const auto p = ParamsAs<ChromaKeyParams>();
        SetNamedUniform("fColR", p.keyColour[0] / 255.f);
        SetNamedUniform("fColG", p.keyColour[1] / 255.f);
        SetNamedUniform("fColB", p.keyColour[2] / 255.f);
        SetNamedUniform("fColWR", p.weights[0] / 255.f);
        SetNamedUniform("fColWG", p.weights[1] / 255.f);
        SetNamedUniform("fColWB", p.weights[2] / 255.f);
        SetNamedUniform("fMinS", p.iMinSaturation / 100.f);
        SetNamedUniform("fMinA", p.iMinAlpha / 100.f);
        // The small addend keeps the range above zero when the blur is 0. It is also above the
        // limit in SetGaussWeights, where such a tiny sigma still leaves practically the centre
        // weight alone.
        SetNamedUniform("dbRange", p.iSpillBlur / 100.f * 5.f + 0.0001f);
        // Chroma and alpha adjustments are percentages around no change: 0 gives a factor of 1, 50
        // gives 1.5 and -100 gives 0.
        SetNamedUniform("dblChroma", p.iSpillChroma / 100.f + 1.f);
        SetNamedUniform("dblLevelY", p.iSpillLuma / 1024.f);
        SetNamedUniform("dblLevelA", p.iSpillAlpha / 100.f + 1.f);
        SetNamedUniform("sigma", p.iKeySoftness / 10.f);
        SetNamedUniform("iInvert", static_cast<float>(p.iInvert));
        // The weights take a sigma five times the one sent as "sigma": a softness of 2 sends 0.2
        // there and computes the five weights with 1.
        SetGaussWeights(m_program, "fKeyW", 5, p.iKeySoftness / 10.f * 5.f);
        SetGaussWeights(m_program, "fSpillW", 5, p.iSpillBlur / 100.f * 5.f + 0.0001f);
    }

private:
    void SetStep(float v) { SetUniform(m_locStep, v); }
    GLint m_locStep = -1;
};

}  // namespace

// Each id listed here has a case in CreateEffect below, and the two must be kept in step. The size
// is written out, so a removed id without a smaller size would leave a 0 at the end.
const int kFactoryIds[41] = {
    kEfxPip,       kEfxResize,    kEfxRenderToWin, kEfxCurl,      kEfxGlow,     kEfxBokeh,
    kEfxCrossh,    kEfxGeom,      kEfxActBack,     kEfxInstagram, kEfxFishEye,  kEfxDenoise,
    kEfxDeband,    kEfxMixLevels, kEfxMix2Levels,  kEfxAlphaWipe, kEfxSetAlpha, kEfxBorderCrop,
    kEfxColorCorr, kEfxProcAmp,   kEfxBrightContr, kEfxSwapXY,    kEfxOldMovie, kEfxInvert,
    kEfxHalfTone,  kEfxMask,      kEfxHypMask,     kEfxMatEffect, kEfxMosaic,   kEfxConvAndScale,
    kEfxShadow,    kEfxBlur,      kEfxChromaKey,   kEfxHueShift,  kEfxLumaKey,  kEfxLumaSet,
    kEfxBeauty,    kEfxColorTemp, kEfxLut,         kEfxVignette,  kEfxBlear,
};

// Answers a new effect that the caller owns and deletes, or null for an id without a case. The
// effects defined in this code make no GL calls in their constructors; their programs are built
// later by InitProgram.
GpuEffectBase* CreateEffect(int id) {
    switch (id) {
    case kEfxResize: return NewResizeEffect();
    case kEfxPip: return NewPipEffect();
    case kEfxCurl: return NewPageCurlEffect();
    case kEfxGlow: return new GpuEffectGlow;
    case kEfxBlur: return new GpuEffectBlur;
    case kEfxBokeh: return new GpuEffectBokeh;
    case kEfxCrossh: return new GpuEffectCrossh;
    case kEfxActBack: return new GpuEffectActBack;
    case kEfxGeom: return NewGeomEffect();
    case kEfxInstagram: return new GpuEffectInstagram;
    case kEfxFishEye: return NewFishEyeEffect();
    case kEfxDeband: return new GpuEffectDeband;
    case kEfxDenoise: return new GpuEffectDenoise;
    case kEfxSetAlpha: return new GpuEffectSetAlpha;
    case kEfxBorderCrop: return new GpuEffectBorderCrop;
    case kEfxColorCorr: return new GpuEffectColorCorr;
    case kEfxProcAmp: return new GpuEffectProcAmp;
    case kEfxBrightContr: return new GpuEffectBrightContr;
    case kEfxSwapXY: return new GpuEffectSwapXY;
    case kEfxOldMovie: return new GpuEffectOldMovie;
    case kEfxHalfTone: return new GpuEffectHalfTone;
    case kEfxInvert: return new GpuEffectInvert;
    case kEfxMask: return new GpuEffectMask;
    case kEfxHypMask: return new GpuEffectHypMask;
    case kEfxMatEffect: return new GpuEffectMatEffect;
    case kEfxShadow: return new GpuEffectShadow;
    case kEfxChromaKey: return new GpuEffectChromaKey;
    case kEfxMosaic: return new GpuEffectMosaic;
    case kEfxConvAndScale: return new GpuEffectConvAndScale;
    case kEfxHueShift: return new GpuEffectHueShift;
    case kEfxColorTemp: return new GpuEffectColorTemp;
    case kEfxLut: return new GpuEffectLut;
    case kEfxVignette: return new GpuEffectVignette;
    case kEfxBlear: return new GpuEffectBlear;
    case kEfxLumaKey: return new GpuEffectLumaKey;
    case kEfxBeauty: return new GpuEffectBeauty;
    case kEfxRenderToWin: return new GpuEffectRenderToWin;
    case kEfxLumaSet: return new GpuEffectLumaSet;
    case kEfxMix2Levels: return new GpuEffectMix2Levels;
    case kEfxAlphaWipe: return new GpuEffectAlphaWipe;
    case kEfxMixLevels: return new GpuEffectMixLevels;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- simple

GpuEffectSimple::GpuEffectSimple(int fragId, int vertId, size_t paramBytes, bool mipmaps,
                                 bool extraInputs)
    : m_fragId(fragId), m_vertId(vertId), m_params(paramBytes, 0) {
    iUseMipmaps = mipmaps ? 1 : 0;
    iExtraInputs = extraInputs ? 1 : 0;
}

int GpuEffectSimple::InitProgram() {
    return BuildOnce(m_fragId, m_vertId, [this] {
        // Runs inside BuildOnce while the new program is current, which the uniform calls need. It
        // happens once per build, so the values set here hold until a pass overwrites them.
        m_locCurFrame = SetNamedUniform("fCurFrame", 0.f);
        // Card-scaling vertex shaders draw nothing at scale 0.
        for (const char* name : {"iCurScaleX", "iCurScaleY"}) SetNamedUniform(name, 1.f);
        // The fourth letter picks the unit: "tex1" gets 0, "tex2" gets 1 and "texMsk" gets 2. A
        // name added to this list without '2' or 'M' in that place would get unit 0.
        for (const char* name : {"tex1", "tex2", "texMsk"})
            SetNamedUniformInt(name, name[3] == 'M' ? 2 : (name[3] == '2' ? 1 : 0));
        // Comes last so that an effect can replace any of the presets above.
        LookUpUniforms();
    });
}

int GpuEffectSimple::SetParams(const void* record) {
    if (!record) return -1;
    // Copies as many bytes as the constructor was told the record has, so the caller's record must
    // be at least that long. pParams below keeps the caller's address, not a copy.
    std::memcpy(m_params.data(), record, m_params.size());
    pParams = record;
    return 0;
}

void GpuEffectSimple::SetCurFrame(float v) {
    SetUniform(m_locCurFrame, v);
}

void GpuEffectSimple::SetFrameUniforms() {
    // The frame number goes first because SetPassUniforms may replace it, as the mirror and mask
    // effects do. The other order would undo their value.
    SetCurFrame(0.f);
    SetPassUniforms(0);
    GpuEffectBase::SetFrameUniforms();
}
void GpuEffectSimple::SetField1Uniforms() {
    SetCurFrame(1.f);
    SetPassUniforms(1);
    GpuEffectBase::SetField1Uniforms();
}
void GpuEffectSimple::SetField2Uniforms() {
    SetCurFrame(2.f);
    SetPassUniforms(2);
    GpuEffectBase::SetField2Uniforms();
}

// ---------------------------------------------------------------- invert

GpuEffectInvert::GpuEffectInvert()
    : GpuEffectSimple(kShaderInvert, kShaderInvertVert, sizeof(int), false, false) {}

int GpuEffectInvert::SetParams(const void* record) {
    if (!record) return -1;
    // The record is a single int kept in a member of its own; neither m_params nor pParams is
    // changed, so code that reads those will not see the flag.
    std::memcpy(&m_invert, record, sizeof m_invert);
    return 0;
}

void GpuEffectInvert::LookUpUniforms() {
    m_locInvert = glGetUniformLocation(m_program, "isToInvert");
    SetUniform(m_locInvert, 0.f);
}

void GpuEffectInvert::SetPassUniforms(int) {
    SetUniform(m_locInvert, m_invert != 0 ? 1.f : 0.f);
}

// ---------------------------------------------------------------- two-input mix

GpuEffectMix2Levels::GpuEffectMix2Levels() : m_modes(std::make_unique<imgfx::ProgramVariants>()) {
    iExtraInputs = 1;
    iUseMipmaps = 1;
}

// Defined here, where ProgramVariants is a complete type, as destroying a unique_ptr to it
// requires.
GpuEffectMix2Levels::~GpuEffectMix2Levels() = default;

void GpuEffectMix2Levels::ReleaseGl() {
    m_modes->Release();
    // An entry may name a variant or the general program, and both are being released, so the
    // table is emptied to make ProgramFor look everything up again.
    for (ModeProgram& k : m_modeProgram) k = ModeProgram{};
    GpuEffectBase::ReleaseGl();
}

int GpuEffectMix2Levels::InitProgram() {
    // The general program's uniforms are set, like each mode's, on first use.
    return BuildOnce(kShaderTransition, kShaderTransitionVert, [] {});
}

// The mode is used as an index without a check; SetParams keeps it within 0..16, matching the 17
// variants. The first use of a mode may build its program, and later ones return the stored entry.
// A mode whose variant fails stores the general program and is not tried again until ReleaseGl.
const GpuEffectMix2Levels::ModeProgram& GpuEffectMix2Levels::ProgramFor(int mode) {
    ModeProgram& k = m_modeProgram[mode];
    if (k.program) return k;
    std::string log;
    GLuint program =
        m_modes->Get(kShaderTransition, kShaderTransitionVert, "FIXED_MODE", mode, 17, &log);
    if (!program) program = m_program;  // the general program serves every mode
    k.program = program;
    glUseProgram(program);
    k.alpha = glGetUniformLocation(program, "fAlphaConst");
    k.mode = glGetUniformLocation(program, "iMode");
    SetUniformInt(glGetUniformLocation(program, "tex1"), 0);
    SetUniformInt(glGetUniformLocation(program, "tex2"), 1);
    SetUniform(glGetUniformLocation(program, "fCurFrame"), 0.f);
    glUseProgram(0);
    return k;
}

int GpuEffectMix2Levels::SetParams(const void* record) {
    if (!record) return -1;
    std::memcpy(&m_p, record, sizeof m_p);
    // A mode outside the table or a progress that is not a number would give
    // undefined colours: fall back to the cross-fade at its nearest end.
    if (m_p.iMode < 0 || m_p.iMode > 16) m_p.iMode = 0;
    if (!std::isfinite(m_p.fProgress)) m_p.fProgress = 0.f;
    return 0;
}

// Draws one quad over the whole target instead of separate field passes, with the frame number
// fixed at 0, so a field-packed picture is mixed in its packed form.
int GpuEffectMix2Levels::Render() {
    if (!targetA.framebuffer) return -1;
    if (iCompiled < 0 || !m_program) return -1;
    GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    pLastTarget = t;
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // Every mode writes every pixel of the viewport with blending off: the
    // target needs a clear only where the viewport leaves part of it.
    m_opaque = recTarget.iGpuWidth >= t->width && recTarget.iGpuHeight >= t->height;
    if (!m_opaque) {
        glClearColor(0.f, 0.f, 0.f, 1.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glViewport(0, 0, recTarget.iGpuWidth, recTarget.iGpuHeight);
    OrthoMatrices();
    // Has to come before glUseProgram, because the first use of a mode ends with no program
    // selected.
    const ModeProgram& prog = ProgramFor(m_p.iMode);
    glUseProgram(prog.program);
    for (int unit = 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const GpuCpuBuffer& in = recSource[unit];
        // An input larger than the output in either direction counts as shrunk: 3840 x 2160 into
        // 1920 x 1080 gets the higher anisotropy, an equal size does not.
        SetAnisotropy(in.iWidth > recTarget.iWidth || in.iHeight > recTarget.iHeight);
    }
    SetUniform(prog.alpha, m_p.fProgress);
    // A variant with the mode built in may lack this uniform, in which case the call is skipped;
    // the general program needs it to choose the mode.
    SetUniformInt(prog.mode, m_p.iMode);
    glColor4f(1.f, 1.f, 1.f, 1.f);
    FullQuad();
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    ResetProjection();
    glFinish();
    return GlErrors();
}
