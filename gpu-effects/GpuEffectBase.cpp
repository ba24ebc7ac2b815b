/*
 * Runs shader effects on pictures whose newest pixels may sit in CPU memory or in the render
 * target of another effect. A frame passes through prepare (targets, input textures, program),
 * upload, bind and draw, then either ReadBack copies the result to CPU pixels or MarkGpuHeld
 * leaves it on the GPU. Serial numbers in the GpuCpuBuffer records decide which copy is newer, and
 * upload and bind both ask UsesGpuCopy so that they agree. Pictures in field mode are held at
 * double width and half height, with the two fields side by side. The GL work needs a current
 * context on the calling thread.
 */
#include "gpu-effects/GpuEffectBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu-effects/ShaderCache.h"
#include "platform/core/Log.h"
#include "platform/core/StageTimes.h"

namespace {

// Zeroing the name makes a second call harmless. Callers unbind the pack buffer first.
void deletePbo(GLuint& pbo) {
    if (pbo) glDeleteBuffers(1, &pbo);
    pbo = 0;
}

}  // namespace

// GL can hold several error flags at once, so they are drained in a loop; the limit of 32 ends it
// if glGetError keeps reporting, as it can without a usable context. The codes are OR-ed, so
// nonzero means failure but need not name one error: 0x501 and 0x502 give 0x503. GL errors come
// out positive, which keeps them apart from the -1 used for failed checks.
int GpuEffectBase::GlErrors() {
    int result = 0;
    for (int i = 0; i < 32; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        result |= static_cast<int>(e);
    }
    return result;
}

// Leaves the framebuffer and program bound for the caller's own drawing, which FinishDraw then
// closes. A view size of zero or less falls back to the target's size, separately for width and
// height.
void GpuEffectBase::BeginPlainDraw(const GpuTarget& t, GLuint program, int viewW, int viewH,
                                   bool clear) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, viewW > 0 ? viewW : t.width, viewH > 0 ? viewH : t.height);
    if (clear) {
        glClearColor(0.f, 0.f, 0.f, 0.f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    IdentityMatrices();
    glUseProgram(program);
}

// Unbinds the texture on the active unit alone, and leaves the framebuffer bound so that a read
// can follow. glFinish blocks until the GPU is done, so the picture is complete on return.
int GpuEffectBase::FinishDraw() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glFinish();
    return GlErrors();
}

void GpuEffectBase::IdentityMatrices() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// A name the linked program does not use yields location -1, and the caller gets that value back.
GLint GpuEffectBase::SetNamedUniform(const char* name, float value) {
    const GLint loc = glGetUniformLocation(m_program, name);
    SetUniform(loc, value);
    return loc;
}

GLint GpuEffectBase::SetNamedUniformInt(const char* name, int value) {
    const GLint loc = glGetUniformLocation(m_program, name);
    SetUniformInt(loc, value);
    return loc;
}

GpuEffectBase::GpuEffectBase() = default;

GpuEffectBase::~GpuEffectBase() {
    BaseRelease();
}

void GpuEffectBase::ReleaseGl() {
    ReleaseProgram(m_program, m_frag, m_vert);
    recSource[0] = GpuCpuBuffer{};
    recTarget = GpuCpuBuffer{};
    iCompiled = 0;
}

// Keeps the pointer and copies nothing, so the record must stay alive for as long as pParams is
// used.
int GpuEffectBase::SetParams(const void* record) {
    pParams = record;
    return 0;
}

// The log line is built before the move, because the text is emptied into m_lastError afterwards.
void GpuEffectBase::SetError(std::string text) {
    hx::platformLog(hx::kLogError, "gpu effect: " + text);
    m_lastError = std::move(text);
}

// Returns 0 with three live names, or -1 after freeing what it had made so far. The program name
// is not written until both shaders have loaded, so an early failure leaves the caller's value
// there untouched.
int GpuEffectBase::BuildProgram(int fragId, int vertId, GLuint& program, GLuint& frag,
                                GLuint& vert) {
    std::string log;
    frag = LoadShader(GL_FRAGMENT_SHADER, fragId, 0, &log);
    if (!frag) {
        SetError(log);
        return -1;
    }
    vert = LoadShader(GL_VERTEX_SHADER, vertId, 0, &log);
    if (!vert) {
        SetError(log);
        ReleaseShader(frag);
        frag = 0;
        return -1;
    }
    program = glCreateProgram();
    glAttachShader(program, frag);
    glAttachShader(program, vert);
    if (!LinkProgramChecked(program, &log)) {
        SetError("program " + std::to_string(fragId) + "/" + std::to_string(vertId) + ": " + log);
        // Clears the three references as well, so a failed link leaves no stale names with the
        // caller.
        ReleaseProgram(program, frag, vert);
        return -1;
    }
    return 0;
}

void GpuEffectBase::ReleaseProgram(GLuint& program, GLuint& frag, GLuint& vert) {
    if (program) {
        // A shader that is still attached survives its own deletion in GL, so both are detached
        // before the program goes.
        if (frag) glDetachShader(program, frag);
        if (vert) glDetachShader(program, vert);
        glDeleteProgram(program);
    }
    ReleaseShader(frag);
    ReleaseShader(vert);
    program = frag = vert = 0;
}

GLfloat GpuEffectBase::MaxAnisotropy() {
    // Engines run on several threads; every context of the process is on
    // the same driver, so one answer serves all of them.
    static std::atomic<float> value{-1.f};
    // A negative value means not asked yet. Two threads may both get here first, but they store
    // the same answer, and relaxed order is enough because no other data depends on it.
    float v = value.load(std::memory_order_relaxed);
    if (v < 0.f) {
        GLfloat got = 0.f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &got);
        // Where the driver lacks the extension the query raises an error and leaves got at 0.
        // Reading the error here keeps it out of the next GlErrors result, and the cached 0 turns
        // SetAnisotropy into a no-op.
        glGetError();
        v = got;
        value.store(v, std::memory_order_relaxed);
    }
    return v;
}

// Acts on the texture bound to the active unit. The setting stays with the texture, so a draw that
// does not shrink must put it back to 1.
void GpuEffectBase::SetAnisotropy(bool shrunk) {
    const GLfloat maxAniso = MaxAnisotropy();
    if (maxAniso > 0.f)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, shrunk ? maxAniso : 1.f);
}

// Gives the texture shape for a picture. A positive iForcedField imposes that mode, a negative one
// follows the buffer's own mode, and zero treats the picture as a whole frame.
void GpuEffectBase::FieldShape(const GpuCpuBuffer* b, int& w, int& h, int& field) const {
    w = b->iWidth;
    h = b->iHeight;
    field = 0;
    const int f = iForcedField > 0 ? iForcedField : (iForcedField < 0 ? b->iFieldMode : 0);
    if (f != 0) {
        // One double-width row spans two consecutive frame lines, so even lines land in the left
        // half and odd lines in the right without moving a byte. 720x576 becomes 1440x288, the
        // same 414720 pixels. An odd height loses its last line: 575 gives 287 rows.
        w = 2 * b->iWidth;
        h = b->iHeight / 2;
        field = f;
    }
}

// Overwrites the names in t without freeing them, so a target in use must go through DeleteTarget
// first. The storage is allocated with undefined content and has to be cleared or fully drawn
// before it is read.
void GpuEffectBase::CreateTarget(GpuTarget& t, int w, int h, const GpuTargetFormat& fmt) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glActiveTexture(GL_TEXTURE0);
    glGenTextures(1, &t.colourTexture);
    glBindTexture(GL_TEXTURE_2D, t.colourTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt.internalFormat), w, h, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colourTexture, 0);
    // A depth texture is optional; the default minification filter expects mipmaps, which this
    // texture never gets, hence GL_NEAREST.
    if (fmt.depthFormat) {
        glGenTextures(1, &t.depthTexture);
        glBindTexture(GL_TEXTURE_2D, t.depthTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt.depthFormat), w, h, 0,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depthTexture,
                               0);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        hx::platformLog(hx::kLogWarning, "gpu effect: render target incomplete");
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // BaseRelease looks at this flag to decide which queue bank targets to free.
    t.isFramebuffer = 1;
    t.width = w;
    t.height = h;
}

void GpuEffectBase::DeleteTarget(GpuTarget& t) {
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    if (t.colourTexture) glDeleteTextures(1, &t.colourTexture);
    if (t.depthTexture) glDeleteTextures(1, &t.depthTexture);
    t = GpuTarget{};
}

// Rebuilds the targets when there are none yet or when the shape or field mode differs from
// recTarget; otherwise it just stamps dst. The option flags (depth, second target, YUY2, pixel
// buffers) are read during a rebuild, so they must be set before the first prepare.
int GpuEffectBase::PrepareTargets(GpuCpuBuffer* dst) {
    if (!dst || dst->iWidth <= 0 || dst->iHeight <= 0) return -1;
    int tw, th, field;
    FieldShape(dst, tw, th, field);
    // A one-line picture passes the first check but halves to zero rows in field mode.
    if (tw <= 0 || th <= 0) return -1;
    if (!targetA.framebuffer || tw != recTarget.iGpuWidth || th != recTarget.iGpuHeight ||
        field != recTarget.iGpuFieldMode) {
        DeleteTarget(targetA);
        DeleteTarget(targetB);
        DeleteTarget(targetC);
        targetFormat = GpuTargetFormat{};
        if (iDepthTarget) {
            targetFormat.depthFormat = GL_DEPTH_COMPONENT16;
            targetFormat.depthBits = 16;
        }
        CreateTarget(targetA, tw, th, targetFormat);
        if (iWantTargetB) CreateTarget(targetB, tw, th, targetFormat);
        if (iYuy2Output) CreateTarget(targetC, tw, th, targetFormat);
        // The old pictures are gone, so drawing restarts at targetA and no target counts as drawn.
        pDrawTarget = &targetA;
        pLastTarget = nullptr;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        deletePbo(pboRgba);
        deletePbo(pboYuy2);
        m_pboRgbaBytes = m_pboYuy2Bytes = 0;
        if (iUsePbo) {
            // Four bytes per RGBA pixel: 1440x288 needs 1658880 bytes. The YUY2 buffer below takes
            // two bytes per pixel, half of that.
            m_pboRgbaBytes = static_cast<size_t>(tw) * static_cast<size_t>(th) * 4;
            pboRgba = NewPackBuffer(m_pboRgbaBytes);
            if (iYuy2Output) {
                m_pboYuy2Bytes = static_cast<size_t>(tw) * static_cast<size_t>(th) * 2;
                pboYuy2 = NewPackBuffer(m_pboYuy2Bytes);
            }
        }
    }
    dst->pGpuOwner = this;
    dst->iGpuFieldMode = field;
    dst->iGpuWidth = tw;
    dst->iGpuHeight = th;
    // The copy must follow the stamping above, since the next call compares its shape with the GPU
    // fields stored here.
    recTarget = *dst;
    return 0;
}

// Replaces the texture in tex, freeing the old one, and allocates storage without filling it. Luma
// textures hold one byte per texel, the others four.
void GpuEffectBase::CreateInputTexture(GLuint& tex, int unit, int w, int h, bool luma,
                                       bool mipmaps) {
    if (tex) glDeleteTextures(1, &tex);
    tex = 0;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLenum fmt = luma ? GL_LUMINANCE : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt), w, h, 0, fmt, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (mipmaps) {
        // Nothing is uploaded yet; this allocates the smaller levels so that the texture is
        // complete under the mipmap filter.
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Anisotropy is chosen per draw (SetAnisotropy): only shrunk pictures get it.
    } else {
        // Without mipmaps the minification filter must not ask for them, or
        // the texture is incomplete and samples black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Inputs 0 to 2 are picture sources and 10 is the overlay; other numbers fail. Inputs 1 and 2
// succeed without doing anything unless iExtraInputs is set.
int GpuEffectBase::PrepareSource(GpuCpuBuffer* src, int input) {
    if (!src) return -1;
    if (src->iKind == kGpuBufOwnerSized && src->iWidth <= 0) return -1;
    if (src->iWidth <= 0 || src->iHeight <= 0) return -1;
    if (input == 10) {
        const int w = src->iWidth, h = src->iHeight;
        // The overlay keeps its size in slot 3 and skips FieldShape, because it is handled as a
        // whole frame whatever its field mode.
        if (!texOverlay || w != m_texSize[3][0] || h != m_texSize[3][1]) {
            CreateInputTexture(texOverlay, 0, w, h, false, iUseMipmaps != 0);
            m_texSize[3][0] = w;
            m_texSize[3][1] = h;
            src->iTexWidth = w;
            src->iTexHeight = h;
            src->iTexFieldMode = 0;
        }
        recOverlay = *src;
        return 0;
    }
    if (input < 0 || input > 2) return -1;
    if (input > 0 && !iExtraInputs) return 0;
    int tw, th, field;
    FieldShape(src, tw, th, field);
    if (tw <= 0 || th <= 0) return -1;
    // The texture follows the shape it is uploaded with: a new frame size or
    // a new field handling at the same frame size both rebuild it.
    if (!texSource[input] || tw != m_texSize[input][0] || th != m_texSize[input][1] ||
        (iLumaTextures != 0) != m_texLuma[input]) {
        CreateInputTexture(texSource[input], input, tw, th, iLumaTextures != 0, iUseMipmaps != 0);
        m_texSize[input][0] = tw;
        m_texSize[input][1] = th;
        m_texLuma[input] = iLumaTextures != 0;
        src->iTexWidth = tw;
        src->iTexHeight = th;
        src->iTexFieldMode = field;
    }
    // BindSource later takes the field mode from this copy, and UploadRaw compares against it to
    // detect a change of shape.
    recSource[input] = *src;
    return 0;
}

int GpuEffectBase::Prepare(GpuCpuBuffer* src, GpuCpuBuffer* dst) {
    GpuCpuBuffer* srcs[1] = {src};
    return PrepareList(srcs, 1, dst);
}

int GpuEffectBase::Prepare2(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* dst) {
    GpuCpuBuffer* srcs[2] = {a, b};
    return PrepareList(srcs, 2, dst);
}

int GpuEffectBase::Prepare3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c, GpuCpuBuffer* dst) {
    GpuCpuBuffer* srcs[3] = {a, b, c};
    return PrepareList(srcs, 3, dst);
}

// A failure does not stop the sequence: the remaining sources are still prepared and their results
// merged. A failed program build overrides them with -1.
int GpuEffectBase::PrepareList(GpuCpuBuffer* const* srcs, int n, GpuCpuBuffer* dst) {
    glDisable(GL_MULTISAMPLE);
    int r = PrepareTargets(dst);
    for (int i = 0; i < n; ++i) r = CombineResult(r, PrepareSource(srcs[i], i));
    if (InitProgram() < 0) r = -1;
    return r;
}

// Returns 1 when the owner's render target should be used instead of CPU pixels. With iSerial 7,
// iGpuSerial 7 and iCpuSerial 6 the GPU copy is newer, so 1. If the three are equal both copies
// are current and iKind decides. Once ReadBack has raised iSerial and iCpuSerial to 8, the last
// comparison gives 0.
int GpuEffectBase::UsesGpuCopy(const GpuCpuBuffer* buf) const {
    if (!buf) return 0;
    const GpuEffectBase* owner = buf->pGpuOwner;
    if (!owner || !owner->texSource[0]) return 0;
    if (!buf->pCpuPixels) return 1;
    if (buf->iSerial == buf->iGpuSerial) {
        if (buf->iSerial == buf->iCpuSerial)
            return (buf->iKind == kGpuBufGpuOnly || buf->iKind == kGpuBufPreferGpu) ? 1 : 0;
        return 1;
    }
    return buf->iCpuSerial < buf->iGpuSerial ? 1 : 0;
}

// Expects a texture already sized by PrepareSource. Smaller pictures are accepted and fill the
// corner at the origin. Returns -1 for a failed check, otherwise the GL error bits.
int GpuEffectBase::UploadInto(GLuint tex, int unit, GpuCpuBuffer* src, bool luma, bool overlay) {
    if (!src->pCpuPixels || !tex) return -1;
    int w = src->iWidth, h = src->iHeight, field = 0;
    if (!overlay) FieldShape(src, w, h, field);
    const int slot = overlay ? 3 : unit;
    // Never read past the owner's block or write past the texture.
    if (w > m_texSize[slot][0] || h > m_texSize[slot][1]) return -1;
    const GLenum type = src->iCpuFloat ? GL_FLOAT : GL_UNSIGNED_BYTE;
    // Bytes per texel: 1 for luma, 4 for RGBA, and four times that for float samples, so float
    // RGBA takes 16.
    const size_t bpp = (luma ? 1u : 4u) * (src->iCpuFloat ? 4u : 1u);
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * bpp;
    // A size of zero or less counts as unknown and skips this check; the caller must then
    // guarantee the block is large enough.
    if (src->iCpuBytes > 0 && static_cast<size_t>(src->iCpuBytes) < need) return -1;
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, tex);
    // YUV planes have rows of exactly their width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, luma ? 1 : 4);
    {
        // The inner braces end the timer right after the transfer, leaving the state changes out
        // of the measurement.
        hx::StageTimer gl(hx::Stage::GlUpload);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, luma ? GL_LUMINANCE : GL_RGBA, type,
                        src->pCpuPixels);
    }
    // Back to 4, the alignment used by the rest of the code; it is context state and would carry
    // over to later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    return GlErrors();
}

int GpuEffectBase::UploadSource(GpuCpuBuffer* src) {
    if (!src) return -1;
    // Drains errors left by earlier calls, so the result below speaks for this upload alone.
    GlErrors();
    if (src->iSerial == src->iUploadSerial) return 0;
    // The newest picture is already on the GPU; BindSource makes the same test and takes the
    // owner's target.
    if (UsesGpuCopy(src) == 1) return 0;
    if (!src->pCpuPixels || !texSource[0]) return -1;
    return UploadInto(texSource[0], 0, src, iLumaTextures != 0, false);
}

int GpuEffectBase::UploadSources2(GpuCpuBuffer* a, GpuCpuBuffer* b) {
    if (!a || !b) return -1;
    GpuCpuBuffer* srcs[2] = {a, b};
    return UploadSourceList(srcs, 2);
}

int GpuEffectBase::UploadSources3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c) {
    if (!a || !b || !c) return -1;
    GpuCpuBuffer* srcs[3] = {a, b, c};
    return UploadSourceList(srcs, 3);
}

int GpuEffectBase::UploadSourceList(GpuCpuBuffer* const* srcs, int n) {
    GlErrors();
    int r = 0;
    for (int i = 0; i < n; ++i) {
        // The skipped texture keeps its old content. BindSourceList repeats this test to avoid
        // sampling it, so the serials must not change between upload and bind.
        if (UsesGpuCopy(srcs[i]) == 1) continue;
        r = CombineResult(r, UploadInto(texSource[i], i, srcs[i], iLumaTextures != 0, false));
    }
    return r;
}

int GpuEffectBase::UploadOverlay(GpuCpuBuffer* src) {
    if (!src) return -1;
    GlErrors();
    if (src->iSerial == src->iUploadSerial) return 0;
    if (UsesGpuCopy(src) == 1) return 0;
    if (!src->pCpuPixels || !texOverlay) return -1;
    // Sent as a whole RGBA frame even when the sources use luma textures.
    return UploadInto(texOverlay, 0, src, false, true);
}

// Uploads from bytes, or from the record's own pixels when bytes is null, without looking at
// serials. The texture is prepared again if the record's size or field mode differs from the last
// prepared source.
int GpuEffectBase::UploadRaw(const uint8_t* bytes, GpuCpuBuffer* rec) {
    if (!rec) return -1;
    const uint8_t* pixels = bytes ? bytes : rec->pCpuPixels;
    if (!pixels || !texSource[0]) return -1;
    if (rec->iWidth != recSource[0].iWidth || rec->iHeight != recSource[0].iHeight ||
        rec->iFieldMode != recSource[0].iFieldMode) {
        if (PrepareSource(rec, 0) < 0) return -1;
    }
    // Works on a copy so that the caller's record keeps its pixel pointer and float flag. The
    // samples are taken as 8-bit, and a known iCpuBytes still limits the size.
    GpuCpuBuffer tmp = *rec;
    tmp.pCpuPixels = const_cast<uint8_t*>(pixels);
    tmp.iCpuFloat = 0;
    return UploadInto(texSource[0], 0, &tmp, iLumaTextures != 0, false);
}

// Picks the texture for the next draw and leaves it bound on unit 0, where RenderStandard expects
// it.
int GpuEffectBase::BindSource(GpuCpuBuffer* src) {
    if (!src) return -1;
    glActiveTexture(GL_TEXTURE0);
    GLuint tex;
    int field;
    if (UsesGpuCopy(src) == 1) {
        GpuEffectBase* owner = src->pGpuOwner;
        GpuTarget* t = owner->pLastTarget ? owner->pLastTarget : &owner->targetA;
        // The owner may be this same effect. Sampling the texture being drawn into is undefined in
        // GL, so the draw target has to move away first.
        NextDrawTarget(t);
        tex = t->colourTexture;
        field = src->iGpuFieldMode;
    } else {
        tex = texSource[0];
        field = recSource[0].iFieldMode;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    iSourceField[0] = field;
    texBound[0] = tex;
    // A positive forced mode wins over the mode of either copy.
    if (iForcedField > 0) iSourceField[0] = iForcedField;
    return GlErrors();
}

int GpuEffectBase::BindSources2(GpuCpuBuffer* a, GpuCpuBuffer* b) {
    if (!a || !b) return -1;
    GpuCpuBuffer* srcs[2] = {a, b};
    return BindSourceList(srcs, 2);
}

int GpuEffectBase::BindSources3(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* c) {
    if (!a || !b || !c) return -1;
    GpuCpuBuffer* srcs[3] = {a, b, c};
    return BindSourceList(srcs, 3);
}

// Input i goes to texture unit i. Counting down finishes on unit 0, which the single-texture code
// relies on being active.
int GpuEffectBase::BindSourceList(GpuCpuBuffer* const* srcs, int n) {
    for (int i = n - 1; i >= 0; --i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        GLuint tex;
        if (UsesGpuCopy(srcs[i]) == 1) {
            GpuEffectBase* owner = srcs[i]->pGpuOwner;
            GpuTarget* t = owner->pLastTarget ? owner->pLastTarget : &owner->targetA;
            NextDrawTarget(t);
            tex = t->colourTexture;
            iSourceField[i] = srcs[i]->iGpuFieldMode;
        } else {
            tex = texSource[i];
            iSourceField[i] = recSource[i].iFieldMode;
        }
        glBindTexture(GL_TEXTURE_2D, tex);
        texBound[i] = tex;
    }
    glActiveTexture(GL_TEXTURE0);
    return GlErrors();
}

int GpuEffectBase::BindOverlay(GpuCpuBuffer* src) {
    if (!src) return -1;
    glActiveTexture(GL_TEXTURE0);
    GLuint tex = texOverlay;
    if (UsesGpuCopy(src) == 1) {
        GpuEffectBase* owner = src->pGpuOwner;
        GpuTarget* t = owner->pLastTarget ? owner->pLastTarget : &owner->targetA;
        NextDrawTarget(t);
        tex = t->colourTexture;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    texBound[0] = tex;
    iSourceField[0] = 0;
    return GlErrors();
}

// Does not move the draw target, so the caller must make sure t is not the one about to be drawn
// into.
int GpuEffectBase::BindTargetTexture(GpuTarget* t) {
    if (!t) return -1;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t->colourTexture);
    texBound[0] = t->colourTexture;
    return GlErrors();
}

// Alternates between targetA and targetB when an effect reads its own result: reading A while A is
// next switches to B, and reading B then switches back. Reading a target of another effect changes
// nothing. The switch needs the other target to exist, and targetB is built just when iWantTargetB
// is set.
void GpuEffectBase::NextDrawTarget(GpuTarget* reading) {
    if (!pDrawTarget) pDrawTarget = &targetA;
    if (reading == pDrawTarget) {
        GpuTarget* other = (pDrawTarget == &targetA) ? &targetB : &targetA;
        if (other->framebuffer) pDrawTarget = other;
    }
}

// The corners are clip coordinates, which relies on IdentityMatrices having run. Texture row 0
// goes to the bottom row of the viewport, so rows keep their order. s0 and s1 select a horizontal
// slice of the source.
void GpuEffectBase::FullQuad(float s0, float s1) {
    glBegin(GL_QUADS);
    glTexCoord2f(s0, 0.f);
    glVertex2f(-1.f, -1.f);
    glTexCoord2f(s1, 0.f);
    glVertex2f(1.f, -1.f);
    glTexCoord2f(s1, 1.f);
    glVertex2f(1.f, 1.f);
    glTexCoord2f(s0, 1.f);
    glVertex2f(-1.f, 1.f);
    glEnd();
}

void GpuEffectBase::SetFrameUniforms() {
    glViewport(0, 0, recTarget.iWidth, recTarget.iHeight);
}
void GpuEffectBase::SetField1Uniforms() {
    glViewport(0, 0, recTarget.iWidth, recTarget.iHeight / 2);
}
void GpuEffectBase::SetField2Uniforms() {
    // Second field: the right half of the double-width target. For 720x576 the first field covers
    // 720x288 from x 0, this one the same size from x 720.
    glViewport(recTarget.iWidth, 0, recTarget.iWidth, recTarget.iHeight / 2);
}

// Draws the full source texture once per frame, or once into each half in field mode.
void GpuEffectBase::DrawPasses() {
    if (recTarget.iGpuFieldMode == 0) {
        SetFrameUniforms();
        FullQuad();
    } else {
        SetField1Uniforms();
        FullQuad();
        SetField2Uniforms();
        FullQuad();
    }
}

// Unlike DrawPasses, this matches source halves to target halves. When both sides are in field
// mode, texture range 0 to 0.5 feeds the first field and 0.5 to 1 the second; a whole-frame source
// is drawn in full into each half.
void GpuEffectBase::DrawPassesSplit() {
    const bool srcField = iSourceField[0] != 0;
    const bool dstField = recTarget.iGpuFieldMode != 0;
    if (!dstField) {
        SetFrameUniforms();
        FullQuad(0.f, 1.f);
    } else if (srcField) {
        SetField1Uniforms();
        FullQuad(0.f, 0.5f);
        SetField2Uniforms();
        FullQuad(0.5f, 1.f);
    } else {
        SetField1Uniforms();
        FullQuad(0.f, 1.f);
        SetField2Uniforms();
        FullQuad(0.f, 1.f);
    }
}

// Needs a bind call before it, because it draws with whatever is on unit 0. Fails without a built
// target or a linked program.
int GpuEffectBase::RenderStandard() {
    GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
    if (!t->framebuffer) return -1;
    if (iCompiled < 0 || !m_program) return -1;  // a failed build never draws undefined colours
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    // Read back and later effects find the picture through this pointer.
    pLastTarget = t;
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    IdentityMatrices();
    glUseProgram(m_program);
    // Restricted to this effect's own uploaded texture: mipmaps are built for whichever texture is
    // bound, and render targets are set up without them.
    if (iUseMipmaps && texBound[0] && texBound[0] == texSource[0]) {
        glGenerateMipmap(GL_TEXTURE_2D);
        // One shrinking direction is enough: a 1920x1080 source on a 1280x720 target gets full
        // anisotropy, while equal sizes get 1.
        SetAnisotropy(m_texSize[0][0] > recTarget.iGpuWidth ||
                      m_texSize[0][1] > recTarget.iGpuHeight);
    }
    glColor4f(1.f, 1.f, 1.f, 1.f);
    DrawPasses();
    return FinishDraw();
}

// The lowest byte is red and the highest is alpha: 0x80FF0000 clears to blue 1 with alpha 128/255,
// about 0.5. The target stays bound for drawing, and pLastTarget is left alone.
int GpuEffectBase::BeginTargetColor(unsigned rgba) {
    GpuTarget* t = pDrawTarget ? pDrawTarget : &targetA;
    if (!t->framebuffer) return -1;
    glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
    glViewport(0, 0, t->width, t->height);
    glClearColor((rgba & 0xFF) / 255.f, ((rgba >> 8) & 0xFF) / 255.f, ((rgba >> 16) & 0xFF) / 255.f,
                 ((rgba >> 24) & 0xFF) / 255.f);
    glClear(GL_COLOR_BUFFER_BIT | (t->depthTexture ? GL_DEPTH_BUFFER_BIT : 0));
    return GlErrors();
}

int GpuEffectBase::BeginTarget() {
    return BeginTargetColor(0);
}

GLuint GpuEffectBase::NewPackBuffer(size_t bytes) {
    GLuint pbo = 0;
    glGenBuffers(1, &pbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    // While a pack buffer is bound, glReadPixels takes its pointer as an offset into it, so direct
    // reads need it unbound.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return pbo;
}

// The null pointer in glReadPixels means offset 0 in the buffer. Mapping waits for the transfer;
// if it fails, dst keeps its old content. copyBytes must not exceed the size of the buffer.
void GpuEffectBase::ReadThroughPbo(GLuint pbo, int w, int h, uint8_t* dst, size_t copyBytes) {
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (const void* mapped = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        std::memcpy(dst, mapped, copyBytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reads from the framebuffer the caller has bound, normally through BindLastDrawn. If capacity is
// short, the leading rows are delivered: 1440x288 needs 1658880 bytes, so a block of 829440
// receives the first 144 rows.
int GpuEffectBase::ReadPixelsInto(uint8_t* dstBytes, size_t capacity, int w, int h, GLuint pbo) {
    hx::StageTimer gl(hx::Stage::GlRead);
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (capacity >= need) {
        // Straight into the caller's pixels: a pixel buffer mapped at once
        // overlaps nothing and only adds a second copy of the picture.
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, dstBytes);
        return GlErrors();
    }
    // Only part of the picture fits: the whole is read somewhere else first.
    const size_t pboBytes = pbo == pboYuy2 ? m_pboYuy2Bytes : m_pboRgbaBytes;
    if (pbo && need <= pboBytes) {
        ReadThroughPbo(pbo, w, h, dstBytes, capacity);
        return GlErrors();
    }
    // The pixel buffer is absent or too small for this picture, so ordinary memory takes the full
    // read.
    std::vector<uint8_t> tmp(need);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, tmp.data());
    std::memcpy(dstBytes, tmp.data(), capacity);
    return GlErrors();
}

// Takes the shape from the record's GPU field mode rather than from FieldShape, so it matches the
// target as stamped by PrepareTargets even if iForcedField has changed since.
void GpuEffectBase::BindLastDrawn(const GpuCpuBuffer* rec, int& w, int& h) {
    w = rec->iWidth;
    h = rec->iHeight;
    if (rec->iGpuFieldMode) {
        w = 2 * rec->iWidth;
        h = rec->iHeight / 2;
    }
    GpuTarget* t = pLastTarget ? pLastTarget : &targetA;
    if (t->framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
}

int GpuEffectBase::ReadBack(GpuCpuBuffer* dst) {
    if (!dst || !dst->pCpuPixels) return -1;
    if (dst->iWidth <= 0 || dst->iHeight <= 0) return -1;
    // The CPU pixels take over the field layout of the target, so a later upload of this record
    // must be told the same mode.
    dst->iFieldMode = dst->iGpuFieldMode;
    dst->iCpuFieldMode = dst->iGpuFieldMode;
    int w, h;
    BindLastDrawn(dst, w, h);
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    // An unknown size is taken to be large enough for the whole picture.
    const size_t capacity = dst->iCpuBytes > 0 ? static_cast<size_t>(dst->iCpuBytes) : need;
    const int r = ReadPixelsInto(dst->pCpuPixels, capacity, w, h, pboRgba);
    // Makes the CPU copy the newest: with iSerial and iGpuSerial at 5, iSerial and iCpuSerial
    // become 6 and UsesGpuCopy returns 0.
    dst->iSerial += 1;
    dst->iCpuSerial = dst->iSerial;
    dst->iState = 0;
    return r;
}

// Leaves the record's serials and state alone. The capacity passed is the full picture, so the
// block must hold width times height times 4 bytes; iCpuBytes is not consulted.
int GpuEffectBase::ReadBackRaw(uint8_t* bytes, GpuCpuBuffer* rec) {
    if (!rec) return -1;
    uint8_t* out = bytes ? bytes : rec->pCpuPixels;
    if (!out) return -1;
    int w, h;
    BindLastDrawn(rec, w, h);
    return ReadPixelsInto(out, static_cast<size_t>(w) * static_cast<size_t>(h) * 4, w, h, pboRgba);
}

// The counterpart of ReadBack: no pixels move, but the raised serial makes the GPU copy the
// newest, so other effects can bind it directly. The record keeps a plain pointer to this effect,
// which must outlive that use.
int GpuEffectBase::MarkGpuHeld(GpuCpuBuffer* dst) {
    if (!dst) return -1;
    dst->iGpuFormatTag = recTarget.iFormatTag;
    dst->iGpuWidth = recTarget.iGpuWidth;
    dst->iGpuHeight = recTarget.iGpuHeight;
    dst->iGpuFieldMode = recTarget.iGpuFieldMode;
    dst->pGpuOwner = this;
    dst->iSerial += 1;
    dst->iGpuSerial = dst->iSerial;
    dst->iState = 1;
    return 0;
}

// Returns 2 for planar, 1 for packed and 0 for other codes. The change reaches the textures at the
// next PrepareSource, which rebuilds them when the luma setting differs.
int GpuEffectBase::SetPackedYuvSource(unsigned fourcc) {
    constexpr auto fcc = [](char a, char b, char c, char d) {
        // The first character goes into the lowest byte, so I420 is 0x30323449. The cast to
        // uint8_t prevents sign extension where char is signed.
        return static_cast<unsigned>(static_cast<uint8_t>(a)) |
            static_cast<unsigned>(static_cast<uint8_t>(b)) << 8 |
            static_cast<unsigned>(static_cast<uint8_t>(c)) << 16 |
            static_cast<unsigned>(static_cast<uint8_t>(d)) << 24;
    };
    // Cleared first, so an unknown code falls back to RGBA textures instead of keeping the
    // previous format.
    iLumaTextures = iPackedYuvSource = iYuy2Source = iPlanarYuvSource = 0;
    if (fourcc == fcc('I', '4', '2', '0')) {
        iLumaTextures = 1;
        iPlanarYuvSource = 1;
        return 2;
    }
    if (fourcc == fcc('Y', 'U', 'Y', '2') || fourcc == fcc('Y', 'V', 'Y', 'U') ||
        fourcc == fcc('U', 'Y', 'V', 'Y')) {
        iLumaTextures = 1;
        iPackedYuvSource = 1;
        iYuy2Source = fourcc == fcc('Y', 'U', 'Y', '2') ? 1 : 0;
        return 1;
    }
    return 0;
}

void GpuEffectBase::BaseRelease() {
    // Unbinding first keeps the buffers and framebuffers deleted below from being in use.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    deletePbo(pboRgba);
    deletePbo(pboYuy2);
    for (auto& t : queueBankA)
        if (t.isFramebuffer) DeleteTarget(t);
    for (auto& t : queueBankB)
        if (t.isFramebuffer) DeleteTarget(t);
    for (auto& tex : texSource) {
        if (tex) glDeleteTextures(1, &tex);
        tex = 0;
    }
    if (texOverlay) glDeleteTextures(1, &texOverlay);
    texOverlay = 0;
    DeleteTarget(targetA);
    DeleteTarget(targetB);
    DeleteTarget(targetC);
    // Both pointed into the targets just deleted; the next PrepareTargets sets them again.
    pLastTarget = pDrawTarget = nullptr;
    recSource[0] = GpuCpuBuffer{};
    recTarget = GpuCpuBuffer{};
    iCompiled = 0;
}
