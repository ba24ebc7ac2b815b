// GpuEffectBase: the GL objects one effect needs (input textures, two render
// targets drawn in turn, an optional conversion target, read-back pixel
// buffers, the mixer's frame queue) and the steps every exported operation
// strings together: prepare, upload, bind, render, read back or hold.
// Everything here runs on the thread where the kernel's context is current.
#pragma once

#include <GL/glew.h>

#include <atomic>
#include <string>

#include "gpu-effects/GpuTypes.h"

constexpr int kQueueSlots = 64;

struct GpuTargetFormat {
    GLenum internalFormat = GL_RGBA;
    GLenum depthFormat = 0;
    int redBits = 8;
    int depthBits = 0;
};

// Combines step results: -1 (refused) wins, otherwise GL error codes are ORed.
inline int CombineResult(int a, int b) {
    return (a < 0 || b < 0) ? -1 : (a | b);
}

class GpuEffectBase {
public:
    GpuEffectBase();
    virtual ~GpuEffectBase();
    GpuEffectBase(const GpuEffectBase&) = delete;
    GpuEffectBase& operator=(const GpuEffectBase&) = delete;

    // --- overridable steps ---
    virtual int InitProgram() { return 0; }
    virtual void ReleaseGl();
    virtual int SetParams(const void* record);
    virtual int Render() { return 0; }
    virtual int AddOverlayLayer() { return 0; }
    virtual int RenderSecondPass() { return 0; }
    virtual int BeginTargetColor(unsigned rgba);
    virtual int BeginTarget();
    virtual int EndFrame() { return 0; }
    // True when every pixel of the effect's last result is opaque and drawn
    // (a reader may then take its texels as they are, without blending).
    virtual bool OutputOpaque() const { return false; }
    virtual void SetFrameUniforms();
    virtual void SetField1Uniforms();
    virtual void SetField2Uniforms();
    virtual int PrepareSource(GpuCpuBuffer* src, int input);
    virtual int PrepareTargets(GpuCpuBuffer* dst);
    int Prepare(GpuCpuBuffer* src, GpuCpuBuffer* dst);
    int Prepare2(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* dst);
    int Prepare3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c, GpuCpuBuffer* dst);

    // --- common steps ---
    int UploadSource(GpuCpuBuffer* src);
    // Virtual: an input that is not a picture (the colour table) has an upload of its own.
    virtual int UploadSources2(GpuCpuBuffer* a, GpuCpuBuffer* b);
    int UploadSources3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c);
    int UploadOverlay(GpuCpuBuffer* src);
    int UploadRaw(const uint8_t* bytes, GpuCpuBuffer* rec);
    int BindSource(GpuCpuBuffer* src);
    int BindSources2(GpuCpuBuffer* a, GpuCpuBuffer* b);
    int BindSources3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c);
    int BindOverlay(GpuCpuBuffer* src);
    int BindTargetTexture(GpuTarget* t);
    int ReadBack(GpuCpuBuffer* dst);
    int ReadBackRaw(uint8_t* bytes, GpuCpuBuffer* rec);
    int MarkGpuHeld(GpuCpuBuffer* dst);
    int UsesGpuCopy(const GpuCpuBuffer* buf) const;
    // True when UploadSource would send the buffer's CPU pixels to the GPU.
    bool NeedsUpload(const GpuCpuBuffer* src) const {
        return src && src->pCpuPixels && src->iSerial != src->iUploadSerial &&
            UsesGpuCopy(src) != 1;
    }
    void NextDrawTarget(GpuTarget* reading);
    void DrawPasses();
    void DrawPassesSplit();
    int RenderStandard();
    // Sets the YUV source flags for a format code: 1 packed 4:2:2 (YUY2,
    // YVYU, UYVY), 2 planar 4:2:0 (I420), else 0 (RGB).
    int SetPackedYuvSource(unsigned fourcc);

    // Builds a program from two shader resources (the loader may take them
    // from the process-wide cache). Answers 0, or -1 with the driver's log in
    // LastError() when a shader is missing or fails to compile or link.
    int BuildProgram(int fragId, int vertId, GLuint& program, GLuint& frag, GLuint& vert);
    // The effect's main program, built on the first call only: a build that
    // failed once answers -1 again without retrying (the log stays in
    // LastError()). After a build the program is current while setUp() looks
    // up and presets its uniforms. Every effect's InitProgram goes through it
    // so the once-only and failure rules live in one place.
    template <class SetUp>
    int BuildOnce(int fragId, int vertId, SetUp&& setUp) {
        if (iCompiled > 0) return 0;
        if (iCompiled < 0) return -1;
        if (BuildProgram(fragId, vertId, m_program, m_frag, m_vert) < 0) {
            iCompiled = -1;
            return -1;
        }
        glUseProgram(m_program);
        setUp();
        glUseProgram(0);
        iCompiled = 1;
        return 0;
    }
    void ReleaseProgram(GLuint& program, GLuint& frag, GLuint& vert);
    const std::string& LastError() const { return m_lastError; }
    // 1 once the effect's program built; -1 when building it failed.
    int ProgramState() const { return iCompiled; }

    static void FullQuad(float s0 = 0.f, float s1 = 1.f);
    // GL errors raised since the last call, ORed (at most 32 read, so a lost
    // context that keeps answering an error cannot hold the thread).
    static int GlErrors();
    // The opening of a one-program draw into t: bound and cleared to
    // transparent black, viewport viewW x viewH (the whole target when not
    // given), no blending or depth test, identity matrices, program in use.
    // clear false: the draw covers the whole target, which keeps its pixels.
    static void BeginPlainDraw(const GpuTarget& t, GLuint program, int viewW = 0, int viewH = 0,
                               bool clear = true);
    // The end of a draw: the active unit unbound, no program, the draw
    // finished; answers GlErrors().
    static int FinishDraw();
    // Projection and model-view set to identity, model-view left current.
    static void IdentityMatrices();
    static void CreateTarget(GpuTarget& t, int w, int h, const GpuTargetFormat& fmt);
    static void DeleteTarget(GpuTarget& t);
    static GLfloat MaxAnisotropy();
    // The driver's largest anisotropy on the bound texture when it is
    // sampled shrunk, else 1 (plain filtering).
    static void SetAnisotropy(bool shrunk);

    // --- state (public: the kernel, mixer and tests read it) ---
    GpuCpuBuffer recSource[3];
    GpuCpuBuffer recOverlay;
    GpuCpuBuffer recTarget;
    int iSourceField[3] = {0, 0, 0};
    int iExtraInputs = 0;
    GLuint texSource[3] = {0, 0, 0};
    GLuint texOverlay = 0;
    GLuint pboRgba = 0;
    GLuint pboYuy2 = 0;
    GpuTarget queueBankA[kQueueSlots];
    GpuTarget queueBankB[kQueueSlots];
    GLuint texBound[3] = {0, 0, 0};
    int iUseMipmaps = 1;
    int iUsePbo = 0;
    int iQueueBanks = 0, iQueueSize = 0;
    int iLumaTextures = 0;
    int iDepthTarget = 0;
    int iYuy2Source = 0, iPackedYuvSource = 0;
    int iPlanarYuvSource = 0;  // I420: Y, U and V planes one after the other
    GpuTarget targetA;
    GpuTarget targetB;
    int iWantTargetB = 1;
    int iYuy2Output = 0;
    GpuTarget targetC;
    GpuTargetFormat targetFormat;
    int iForcedField = -1;
    GpuTarget* pLastTarget = nullptr;
    GpuTarget* pDrawTarget = nullptr;
    const void* pParams = nullptr;
    int iCompiled = 0;

protected:
    // Size and field mode of a buffer under the current field handling.
    void FieldShape(const GpuCpuBuffer* b, int& w, int& h, int& field) const;
    void CreateInputTexture(GLuint& tex, int unit, int w, int h, bool luma, bool mipmaps);
    int UploadInto(GLuint tex, int unit, GpuCpuBuffer* src, bool luma, bool overlay);
    int ReadPixelsInto(uint8_t* dstBytes, size_t capacity, int w, int h, GLuint pbo);
    // Reads w x h texels of the bound framebuffer through the pack buffer
    // `pbo` (large enough), copies the first copyBytes of them to dst and
    // unbinds the buffer and the framebuffer. Shared by the effects' and
    // the mixer's read-backs.
    // Binds the last drawn target for reading and gives the texel size of
    // `rec` there (a field-packed picture is 2w x h/2). Shared by ReadBack
    // and ReadBackRaw.
    void BindLastDrawn(const GpuCpuBuffer* rec, int& w, int& h);
    static void ReadThroughPbo(GLuint pbo, int w, int h, uint8_t* dst, size_t copyBytes);
    // A new pixel pack buffer of `bytes` for read-backs, left unbound.
    static GLuint NewPackBuffer(size_t bytes);
    void SetError(std::string text);
    // Sets a uniform of the program in use; location -1 (a uniform the
    // program lacks or the driver dropped) is skipped, as GL would refuse it.
    static void SetUniform(GLint loc, float v) {
        if (loc != -1) glUniform1f(loc, v);
    }
    static void SetUniformInt(GLint loc, int v) {
        if (loc != -1) glUniform1i(loc, v);
    }
    // Sets a uniform of the main program (which must be in use) by name when
    // the program has it; answers its location (-1 when it has none).
    GLint SetNamedUniform(const char* name, float value);
    GLint SetNamedUniformInt(const char* name, int value);
    void BaseRelease();
    // The steps of Prepare/Prepare2/Prepare3 and UploadSources2/3 over n
    // inputs (input i on unit i).
    int PrepareList(GpuCpuBuffer* const* srcs, int n, GpuCpuBuffer* dst);
    int UploadSourceList(GpuCpuBuffer* const* srcs, int n);
    // Binds inputs n-1 .. 0 to units n-1 .. 0 (a GPU-held input through its
    // owner's last target) and leaves unit 0 active.
    int BindSourceList(GpuCpuBuffer* const* srcs, int n);

    std::string m_lastError;
    GLuint m_program = 0, m_frag = 0, m_vert = 0;  // the effect's main program
    int m_texSize[4][2] = {};  // inputs 0..2 and the overlay, as created
    bool m_texLuma[3] = {false, false, false};
    size_t m_pboRgbaBytes = 0, m_pboYuy2Bytes = 0;
};
