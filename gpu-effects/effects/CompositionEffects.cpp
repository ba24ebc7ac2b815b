#include "gpu-effects/effects/CompositionEffects.h"

#include <cmath>
#include <vector>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/shaders/ShaderIds.h"

namespace {

constexpr double kDegPerRad = 57.2957795129;

// A record value that is not a number would give undefined colours or
// matrices: the effect's neutral value is used instead.
double FiniteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

// A perspective projection multiplied onto the current matrix (field of
// view in degrees, kept inside 0..180 where the tangent is defined).
void Perspective(double fovyDeg, double aspect, double zNear, double zFar) {
    const double fov = std::fmin(std::fmax(fovyDeg, 0.01), 179.0);
    const double top = zNear * std::tan(fov / kDegPerRad / 2.0);
    glFrustum(-top * aspect, top * aspect, -top, top, zNear, zFar);
}

// Width over height of input 0's frame (1 for an empty record).
double SourceAspect(const GpuCpuBuffer& src) {
    return (src.iWidth > 0 && src.iHeight > 0) ? double(src.iWidth) / double(src.iHeight) : 1.0;
}

// One drawing pass of a scene: where it lands and which s range it reads.
struct ScenePass {
    int set;  // parameter set: 0 = A, 1 = B
    int x, w, h;  // viewport
    float s0, s1;  // texture range across the sheet
};

// The card and page effects: they draw geometry of their own into a target
// cleared beforehand by BeginTarget, and several pictures in turn.
class GpuEffectScene : public GpuEffectSimple {
public:
    using GpuEffectSimple::GpuEffectSimple;

    int BeginTarget() override {
        const int r = GpuEffectBase::BeginTarget();
        if (r >= 0) pLastTarget = pDrawTarget ? pDrawTarget : &targetA;
        return r;
    }

protected:
    // The draw target bound and made the last target; null (nothing bound)
    // before any preparation or when the program failed to build.
    GpuTarget* BindDrawTarget() {
        GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
        if (!targetA.framebuffer || !t->framebuffer || iCompiled <= 0 || !m_program) return nullptr;
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        pLastTarget = t;
        return t;
    }

    // The passes over the destination: one over a progressive frame; in
    // field mode one per half, each reading the same half of a field-packed
    // source (a progressive source whole). Field mode 1 draws the right
    // half first, any other field mode the left half; the first-drawn pass
    // takes set A.
    std::vector<ScenePass> Passes() const {
        const int w = recTarget.iWidth, h = recTarget.iHeight;
        if (recTarget.iGpuFieldMode == 0) return {{0, 0, w, h, 0.f, 1.f}};
        const bool srcField = iSourceField[0] != 0;
        const ScenePass left{0, 0, w, h / 2, 0.f, srcField ? 0.5f : 1.f};
        const ScenePass right{0, w, w, h / 2, srcField ? 0.5f : 0.f, 1.f};
        std::vector<ScenePass> passes = recTarget.iGpuFieldMode == 1
            ? std::vector<ScenePass>{right, left}
            : std::vector<ScenePass>{left, right};
        passes[1].set = 1;
        return passes;
    }

    // The draw's end: matrices back to identity, textures unbound, no
    // program, the draw finished; the GL errors.
    static int FinishScene() {
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        IdentityMatrices();
        return FinishDraw();
    }
};

// ---------------------------------------------------------------- page curl

// The page is a sheet of 100 by 60 quads so the vertex program can bend it.
class GpuEffectCurl final : public GpuEffectScene {
public:
    GpuEffectCurl()
        : GpuEffectScene(kShaderPageCurl, kShaderPageCurlVert, sizeof(PageCurlParams), true,
                         false) {
        iDepthTarget = 1;
        PageCurlParams init{};
        init.iShadeStrength = 50;
        init.fAspect = 16.f / 9.f;
        init.dScaleX[0] = init.dScaleX[1] = 1.0;
        init.dScaleY[0] = init.dScaleY[1] = 1.0;
        StoreParams(init);
    }

    int Render() override { return Draw(false); }

    // The page behind: the bound picture drawn flat, then the depth cleared
    // so the curling page is drawn over it whole.
    int RenderSecondPass() override {
        const int r = Draw(true);
        if (r < 0) return r;
        glClear(GL_DEPTH_BUFFER_BIT);
        return CombineResult(r, GlErrors());
    }

protected:
    void LookUpUniforms() override {
        const char* names[kUniforms] = {"fCurScaleX", "fCurScaleY", "fCurProgress", "fCurCompX",
                                        "fCurCompY",  "fCurRadius", "fCurAngle",    "f3LightCol"};
        for (int i = 0; i < kUniforms; ++i) m_loc[i] = glGetUniformLocation(m_program, names[i]);
    }

private:
    enum { kScaleX, kScaleY, kProgress, kCompX, kCompY, kRadius, kAngle, kLight, kUniforms };

    int Draw(bool flat) {
        if (!BindDrawTarget()) return -1;
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_LIGHTING);
        glShadeModel(GL_SMOOTH);
        glUseProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        const auto p = ParamsAs<PageCurlParams>();
        const double alpha = SourceAspect(recSource[0]);
        for (const ScenePass& pass : Passes()) {
            glViewport(pass.x, 0, pass.w, pass.h);
            SetUp(p, pass.set, flat, alpha);
            // First the whole sheet sharp, then the raised part again,
            // smoothed (the program drops the flat part there).
            for (int smooth = 0; smooth < 2; ++smooth) {
                SetUniform(m_loc[kCompX], float(smooth));
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                                smooth ? GL_LINEAR : GL_NEAREST);
                // Only the roll is seen at a slant; the flat page stays
                // sharp (an anisotropic filter blends it even magnified).
                SetAnisotropy(smooth != 0);
                DrawSheet(pass.s0, pass.s1);
            }
        }
        return FinishScene();
    }

    // Uniforms and matrices of one parameter set.
    void SetUp(const PageCurlParams& p, int set, bool flat, double alpha) {
        const double angle = FiniteOr(p.dAngle[set], 0.0) / 100.0;
        SetUniform(m_loc[kScaleX], float(alpha * FiniteOr(p.dScaleX[set], 1.0)));
        SetUniform(m_loc[kScaleY], float(FiniteOr(p.dScaleY[set], 1.0)));
        SetUniform(m_loc[kProgress], flat ? 0.f : float(FiniteOr(p.dProgress[set], 0.0)));
        SetUniform(m_loc[kCompY], float(p.iShadeStrength / 100.0 * 1.5 + 0.3));
        SetUniform(m_loc[kRadius], float(FiniteOr(p.dRadius[set], 1.0)));
        SetUniform(m_loc[kAngle], float(angle));
        if (m_loc[kLight] != -1)
            glUniform4f(m_loc[kLight], float(FiniteOr(p.fLightColour[0], 0.0)),
                        float(FiniteOr(p.fLightColour[1], 0.0)),
                        float(FiniteOr(p.fLightColour[2], 0.0)), 1.f);
        // The model-view turn reaches the program only through the lighting.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotated(-angle * kDegPerRad, 0.0, 0.0, 1.0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // At distance 3 this view spans -1..1 vertically and -alpha..alpha
        // across. The near plane sits at 0.1 (not closer) so the 16-bit
        // depth buffer still tells the roll's front from its back.
        Perspective(36.85, alpha, 0.1, 20.0);
        glTranslated(0.0, 0.0, -3.0);
        glMatrixMode(GL_MODELVIEW);
    }

    // The 100 x 60 sheet over -1..1, s from s0 to s1 across and t from 0 to
    // 1 up; positions accumulated in single precision so neighbouring quads
    // share their edges exactly.
    void DrawSheet(float s0, float s1) {
        constexpr int kCols = 100, kRows = 60;
        if (m_sheet.empty() || m_sheetS0 != s0 || m_sheetS1 != s1) {
            float xs[kCols + 1], ys[kRows + 1];
            xs[0] = -1.f;
            for (int i = 0; i < kCols; ++i) xs[i + 1] = xs[i] + 0.02f;
            ys[0] = -1.f;
            for (int j = 0; j < kRows; ++j) ys[j + 1] = ys[j] + 1.f / 30.f;
            m_sheet.clear();
            m_sheet.reserve(size_t(kCols) * kRows * 16);
            auto vertex = [&](int i, int j) {
                m_sheet.insert(m_sheet.end(),
                               {s0 + (s1 - s0) * float(i) / kCols, float(j) / kRows, xs[i], ys[j]});
            };
            for (int j = 0; j < kRows; ++j)
                for (int i = 0; i < kCols; ++i) {
                    vertex(i, j);
                    vertex(i + 1, j);
                    vertex(i + 1, j + 1);
                    vertex(i, j + 1);
                }
            m_sheetS0 = s0;
            m_sheetS1 = s1;
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), m_sheet.data());
        glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), m_sheet.data() + 2);
        glDrawArrays(GL_QUADS, 0, GLsizei(m_sheet.size() / 4));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    GLint m_loc[kUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<float> m_sheet;  // s, t, x, y per vertex
    float m_sheetS0 = 0.f, m_sheetS1 = 0.f;
};

// ---------------------------------------------------------------- picture in picture

// A flat card in a perspective scene, blended over what the target holds
// (transparent black, or the background drawn by RenderSecondPass).
class GpuEffectPip final : public GpuEffectScene {
public:
    GpuEffectPip()
        : GpuEffectScene(kShaderCardSample, kShaderCardVert, sizeof(PerspectiveParams), true,
                         false) {}

    int Render() override {
        if (!BindDrawTarget()) return -1;
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);  // the camera goes here, per pass
        glUseProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        // A card at its own place and size is copied texel for texel:
        // nearest sampling and no anisotropy (some drivers' anisotropic
        // filter blends neighbours even where the texture is magnified).
        const bool identity = IsIdentity();
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, identity ? GL_NEAREST : GL_LINEAR);
        SetAnisotropy(!identity);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPassesSplit();
        return FinishScene();
    }

    // The background fills the target unchanged: the same sheet at full
    // frame, flat, without blending.
    int RenderSecondPass() override {
        if (!BindDrawTarget()) return -1;
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glShadeModel(GL_SMOOTH);
        glUseProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        SetAnisotropy(false);  // full frame: anisotropy would only blur
        const double alpha = SourceAspect(recSource[0]);
        SetUniform(m_locScaleX, float(alpha));
        SetUniform(m_locScaleY, 1.f);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        Perspective(36.85, alpha, 0.0001, 20.0);
        glTranslated(0.0, 0.0, -3.0);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        for (const ScenePass& pass : Passes()) {
            glViewport(pass.x, 0, pass.w, pass.h);
            FullQuad(pass.s0, pass.s1);
        }
        return FinishScene();
    }

    // Set A serves the frame and the second field (right half), set B the
    // first field (left half).
    void SetFrameUniforms() override {
        Camera(0);
        GpuEffectBase::SetFrameUniforms();
    }
    void SetField1Uniforms() override {
        Camera(1);
        GpuEffectBase::SetField1Uniforms();
    }
    void SetField2Uniforms() override {
        Camera(0);
        GpuEffectBase::SetField2Uniforms();
    }

protected:
    void LookUpUniforms() override {
        m_locScaleX = glGetUniformLocation(m_program, "iCurScaleX");
        m_locScaleY = glGetUniformLocation(m_program, "iCurScaleY");
    }

private:
    // The card's camera on the projection matrix (current during Render).
    void Camera(int set) {
        const auto p = ParamsAs<PerspectiveParams>();
        const double persp = FiniteOr(p.dPerspective[set], 0.0);
        glLoadIdentity();
        SetUniform(m_locScaleX, float(2.0 * FiniteOr(p.dScaleX[set], 1.0)));
        SetUniform(m_locScaleY, float(FiniteOr(p.dScaleY[set], 1.0)));
        Perspective(double(float(persp * 50.0 + 36.85)), 2.0, 0.0001, 20.0);
        glTranslated(FiniteOr(p.dOffX[set], 0.0) / 300.0, FiniteOr(p.dOffY[set], 0.0) / 300.0,
                     persp * 1.95 - FiniteOr(p.dDistance[set], 1.0) * 3.0);
        glRotated(FiniteOr(p.dRotZ[set], 0.0) * -kDegPerRad, 0.0, 0.0, 1.0);
        glRotated(FiniteOr(p.dRotX[set], 0.0) * -kDegPerRad * 1000.0, 1.0, 0.0, 0.0);
        glRotated(FiniteOr(p.dRotY[set], 0.0) * -kDegPerRad * 1000.0, 0.0, 1.0, 0.0);
    }

    // Set A places the card unmoved at full size (the distance is not tested).
    bool IsIdentity() const {
        const auto p = ParamsAs<PerspectiveParams>();
        auto near0 = [](double v) { return v > -0.0001 && v < 0.0001; };
        auto near1 = [](double v) { return v > 0.9999 && v < 1.0001; };
        return near0(p.dOffX[0]) && near0(p.dOffY[0]) && near0(p.dRotX[0]) && near0(p.dRotY[0]) &&
            near0(p.dRotZ[0]) && near0(p.dPerspective[0]) && near1(p.dScaleX[0]) &&
            near1(p.dScaleY[0]);
    }

    GLint m_locScaleX = -1, m_locScaleY = -1;
};

// ---------------------------------------------------------------- resize, fish-eye, geometric

// Opens a one-program draw into the draw target (cleared, no blending or
// depth, identity matrices) and makes it the last target; null when there
// is nothing to draw into or no program.
GpuTarget* OpenDraw(GpuEffectBase& e, GpuTarget* draw, GpuTarget& a, GLuint program, int compiled) {
    GpuTarget* t = draw ? draw : &a;
    if (!t->framebuffer || compiled <= 0 || !program) return nullptr;
    GpuEffectBase::BeginPlainDraw(*t, program);
    e.pLastTarget = t;
    return t;
}

// Resize: the source drawn over the whole destination, trilinear when the
// effect's own (mipmapped) input texture is sampled.
class GpuEffectResize final : public GpuEffectSimple {
public:
    GpuEffectResize()
        : GpuEffectSimple(kShaderCardSample, kShaderCardVert, sizeof(int), true, false) {}

    int Render() override {
        if (!OpenDraw(*this, pDrawTarget, targetA, m_program, iCompiled)) return -1;
        // The vertex program scales the quad by these: 1 fills the viewport.
        SetUniform(m_locScaleX, 1.f);
        SetUniform(m_locScaleY, 1.f);
        glActiveTexture(GL_TEXTURE0);
        const bool own = texBound[0] && texBound[0] == texSource[0];
        if (own) glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        own ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPassesSplit();
        return FinishDraw();
    }

protected:
    void LookUpUniforms() override {
        m_locScaleX = glGetUniformLocation(m_program, "iCurScaleX");
        m_locScaleY = glGetUniformLocation(m_program, "iCurScaleY");
    }

private:
    GLint m_locScaleX = -1, m_locScaleY = -1;
};

class GpuEffectFishEye final : public GpuEffectSimple {
public:
    GpuEffectFishEye()
        : GpuEffectSimple(kShaderFishEye, kShaderFishEyeVert, sizeof(FishEyeParams), true, false) {
        const FishEyeParams init{39.f, 0, 0.0};  // no bend
        StoreParams(init);
    }

    int Render() override {
        if (!OpenDraw(*this, pDrawTarget, targetA, m_program, iCompiled)) return -1;
        glActiveTexture(GL_TEXTURE0);
        if (texBound[0] && texBound[0] == texSource[0]) glGenerateMipmap(GL_TEXTURE_2D);
        const auto p = ParamsAs<FishEyeParams>();
        SetUniform(m_locAmount, float(FiniteOr(p.fAmount, 39.0)));
        SetUniform(m_locTime, float(FiniteOr(p.dTime, 0.0)));
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPasses();
        return FinishDraw();
    }

protected:
    void LookUpUniforms() override {
        m_locPass = glGetUniformLocation(m_program, "iCurFrame");
        m_locAmount = glGetUniformLocation(m_program, "iAmount");
        m_locTime = glGetUniformLocation(m_program, "curTime");
    }
    void SetPassUniforms(int pass) override { SetUniform(m_locPass, float(pass)); }

private:
    GLint m_locPass = -1, m_locAmount = -1, m_locTime = -1;
};

// Geometric transition: the picture shown inside a shape that grows with
// the progress, drawn over the whole destination.
class GpuEffectGeom final : public GpuEffectSimple {
public:
    GpuEffectGeom()
        : GpuEffectSimple(kShaderGeomShape, kShaderGeomShapeVert, sizeof(GeomParams), false,
                          false) {
        GeomParams init{};
        init.fAspect = 16.f / 9.f;
        StoreParams(init);
    }

    int Render() override {
        if (!OpenDraw(*this, pDrawTarget, targetA, m_program, iCompiled)) return -1;
        const auto p = ParamsAs<GeomParams>();
        const double aspect = FiniteOr(p.fAspect, 0.0) > 0.0 ? double(p.fAspect) : 16.0 / 9.0;
        SetNamedUniform("fCurProgress", float(FiniteOr(p.dProgress, 0.0)));
        SetNamedUniform("iGeomType", float(p.iShape));
        SetNamedUniform("fAspect", float(aspect));
        SetNamedUniform("fSoftness", float(std::fmax(FiniteOr(p.dSoftness, 0.0), 0.0)));
        SetNamedUniform("fBorderWidth", float(FiniteOr(p.dBorderWidth, 0.0)));
        SetNamedUniform("iBorder", p.iBorder ? 1.f : 0.f);
        const GLint loc = glGetUniformLocation(m_program, "vBorderColour");
        if (loc != -1)
            glUniform4f(loc, p.borderColour[0] / 255.f, p.borderColour[1] / 255.f,
                        p.borderColour[2] / 255.f, 1.f);
        glActiveTexture(GL_TEXTURE0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glColor4f(1.f, 1.f, 1.f, 1.f);
        DrawPassesSplit();
        return FinishDraw();
    }
};

}  // namespace

GpuEffectBase* NewPipEffect() {
    return new GpuEffectPip;
}
GpuEffectBase* NewPageCurlEffect() {
    return new GpuEffectCurl;
}
GpuEffectBase* NewResizeEffect() {
    return new GpuEffectResize;
}
GpuEffectBase* NewFishEyeEffect() {
    return new GpuEffectFishEye;
}
GpuEffectBase* NewGeomEffect() {
    return new GpuEffectGeom;
}
