/*
 * Runs the stage renderer in two layers. Render3DKernel owns the GL context, with or without a
 * window, and the scene that lives in it; CRender3DEngine owns a kernel and passes calls on to
 * that scene. Parameters are set first, then Gpu_InitEngine builds the kernel, and the scene is
 * created the first time something asks for it. A frame runs through sizing, Prepare and Render in
 * the scene, after which the kernel copies it to the window.
 */
#include "Render3DEngine.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "StageScene.h"
#include "platform/core/Log.h"
#include "platform/gl/GlContext.h"

namespace {
// "3.30 Mesa ..." or "4.50" -> 330, 450; 0 when unreadable.
int GlslVersion() {
    const char* text = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    // GL gives null when no context is usable. The resulting 0 makes Init report the version as
    // too low.
    if (!text) return 0;
    int major = 0, minor = 0;
    if (std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
    return major * 100 + minor;
}
}  // namespace

Render3DKernel::Render3DKernel(int requiredGlsl) : m_requiredGlsl(requiredGlsl) {}

Render3DKernel::~Render3DKernel() {
    // The scene's GL objects are deleted in this context; when it cannot be
    // taken here, no other context may receive those deletes.
    const bool ours = m_ctx && (m_ctx->isCurrent() || m_ctx->makeCurrent());
    if (!ours) hx::gl::Context::releaseCurrent();
    {
        // The scene goes before the context below, because its GL objects can only be deleted
        // while that context exists.
        std::lock_guard lock(m_sceneLock);
        m_scene.reset();
    }
    ReleaseWindowAndContext();
}

bool Render3DKernel::HasWindow() const {
    return m_ctx && m_ctx->hasWindow();
}

// Expects the parameters to be set already, as they decide between a window and a hidden context.
// Once it has succeeded, a further call returns 0 without making another context.
int Render3DKernel::Init(void* hInstance) {
    m_hInstance = hInstance;
    if (m_initialised) return 0;
    if (m_params.iShowWindow) {
        hx::gl::WindowSpec spec;
        spec.x = m_params.iPosX;
        spec.y = m_params.iPosY;
        // A zero or negative size becomes one pixel, so the window is never asked for with an
        // empty area.
        spec.width = std::max(1, m_params.iWidth);
        spec.height = std::max(1, m_params.iHeight);
        spec.parent = m_params.hParent;
        spec.title = "Output Window";
        m_ctx = hx::gl::Context::createWindow(spec, nullptr);
    } else {
        m_ctx = hx::gl::Context::createHidden(nullptr);
    }
    // Shared way out for each failed step: keeps the reason for GetErrMsg, cut to the buffer's
    // size, logs it and drops the context. m_initialised stays 0, so GetScene hands out no scene.
    auto fail = [this](const std::string& why) {
        std::snprintf(m_errText, sizeof m_errText, "%s", why.c_str());
        hx::platformLog(hx::kLogError, std::string("Render3DKernel: ") + m_errText);
        if (m_ctx) {
            hx::gl::Context::releaseCurrent();
            m_ctx.reset();
        }
        return -1;
    };
    if (!m_ctx) return fail("no GL context: " + hx::gl::lastError());
    if (!m_ctx->makeCurrent()) return fail("GL context refused: " + hx::gl::lastError());
    // The entry points are looked up in the current context, so this has to follow makeCurrent.
    if (hx::gl::initGlew() != 0) return fail("GL entry points: " + hx::gl::lastError());
    const int glsl = GlslVersion();
    if (glsl < m_requiredGlsl)
        return fail("GLSL " + std::to_string(glsl) + " offered, " + std::to_string(m_requiredGlsl) +
                    " needed");
    if (m_ctx->hasWindow()) {
        // With an interval of 0 a buffer swap does not wait for the screen's vertical refresh.
        m_ctx->setSwapInterval(0);
        m_ctx->show();
    }
    glEnable(GL_MULTISAMPLE);
    m_initialised = 1;
    return 0;
}

// Creates the scene on first request; the lock keeps two callers from each making one. The kernel
// keeps ownership, so the pointer ends with it.
StageScene* Render3DKernel::GetScene() {
    if (!m_initialised) return nullptr;
    std::lock_guard lock(m_sceneLock);
    if (!m_scene) m_scene = std::make_unique<StageScene>();
    return m_scene.get();
}

// Does not wait: if another thread is just taking or releasing the context, it returns -1 and the
// caller may try again. The lock is held for this call only, not for as long as the context stays
// current.
int Render3DKernel::MakeCurrent() {
    if (!m_ctx) return -1;
    std::unique_lock lock(m_contextLock, std::try_to_lock);
    if (!lock.owns_lock()) return -1;
    return m_ctx->makeCurrent() ? 0 : -1;
}

int Render3DKernel::ReleaseCurrent() {
    std::lock_guard lock(m_contextLock);
    hx::gl::Context::releaseCurrent();
    return 0;
}

// Handles a single event per call, so the owner of the window has to keep calling it.
void Render3DKernel::DispatchOneMessage() {
    if (m_params.iShowWindow) hx::gl::Context::pumpOneEvent();
}

// Without a shown window the parameters stay as they are and the answer is still 0.
int Render3DKernel::ChangeWindowSize(int width, int height) {
    if (!m_params.iShowWindow) return 0;
    m_params.iWidth = width;
    m_params.iHeight = height;
    if (HasWindow()) m_ctx->moveResize(0, 0, width, height);
    return 0;
}

int Render3DKernel::ChangeWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice) {
    if (!m_params.iShowWindow) return 0;
    m_params.fAspectX = aspectX;
    m_params.fAspectY = aspectY;
    m_params.iFieldMode = fieldMode;
    m_params.iFieldChoice = fieldChoice;
    return 0;
}

// Nothing to present counts as success: a hidden context or a scene not yet created gives 0. Only
// a failed swap gives -1.
int Render3DKernel::PresentFrame() {
    if (!HasWindow() || !m_scene) return 0;
    const int w = m_scene->FrameWidth(), h = m_scene->FrameHeight();
    // A window size that is not positive falls back to the frame's own size, which makes the copy
    // 1:1.
    const int ww = m_params.iWidth > 0 ? m_params.iWidth : w;
    const int wh = m_params.iHeight > 0 ? m_params.iHeight : h;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_scene->ResolvedFramebuffer());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, ww, wh);
    // Stretches the frame over the whole window without keeping its proportions: 1920 x 1080 in a
    // 960 x 960 window shrinks to 1/2 across and 8/9 down.
    glBlitFramebuffer(0, 0, w, h, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // GL_FRAMEBUFFER sets the read and the draw binding together, so the scene's framebuffer does
    // not stay bound for reading.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return m_ctx->swapBuffers() ? 0 : -1;
}

void Render3DKernel::ReleaseWindowAndContext() {
    if (!m_ctx) return;
    // Released only if it is this kernel's own context, so that another one current on this thread
    // is left alone.
    if (m_ctx->isCurrent()) hx::gl::Context::releaseCurrent();
    m_ctx.reset();
    m_initialised = 0;
}

// Engine -----------------------------------------------------------------------

CRender3DEngine::CRender3DEngine(int requiredGlsl) : m_requiredGlsl(requiredGlsl) {}
CRender3DEngine::~CRender3DEngine() = default;

// Keeps a copy; the kernel sees it only at the next Gpu_InitEngine.
int CRender3DEngine::K3D_SetRenderParams(const RenderToWinParams* p) {
    if (!p) return -1;
    m_params = *p;
    return 0;
}

// The three numbers are unused: the size comes from K3D_SetRenderParams. The old kernel is
// destroyed before the new one is made, so their contexts do not exist side by side. After a
// failure the kernel stays for its error text, but Scene returns null and the scene calls give -1.
int CRender3DEngine::Gpu_InitEngine(int, int, int, void* hInstance) {
    m_kernel.reset();
    m_hInstance = hInstance;
    m_kernel = std::make_unique<Render3DKernel>(m_requiredGlsl);
    m_kernel->SetParams(m_params);
    if (m_kernel->Init(hInstance) != 0) {
        // Keep the reason readable through GetErrMsg until the next start.
        return -2;
    }
    return 0;
}

int CRender3DEngine::Gpu_ReleaseEngine() {
    m_kernel.reset();
    return 0;
}

void CRender3DEngine::Gpu_WinLoop() {
    if (m_kernel) m_kernel->DispatchOneMessage();
}

namespace {
// The length includes the closing zero: a buffer of 8 takes 7 characters and the rest is cut off.
// A missing or empty buffer is not an error.
int CopyText(const char* text, char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", text);
    return 0;
}
}  // namespace

int CRender3DEngine::GetTestMsg(char* buffer, int length) const {
    if (!m_kernel) return -1;
    return CopyText(m_kernel->TestText(), buffer, length);
}

int CRender3DEngine::GetErrMsg(char* buffer, int length) const {
    if (!m_kernel) return -1;
    return CopyText(m_kernel->ErrorText(), buffer, length);
}

// -1 covers a missing kernel as well as a context that is busy or refused.
int CRender3DEngine::SelectCurContext() {
    return m_kernel ? m_kernel->MakeCurrent() : -1;
}
int CRender3DEngine::ReleaseCurContext() {
    return m_kernel ? m_kernel->ReleaseCurrent() : -1;
}

int CRender3DEngine::GPU_ChangeWinSize(const RenderToWinParams* p) {
    if (!m_kernel || !p) return -1;
    return m_kernel->ChangeWindowSize(p->iWidth, p->iHeight);
}

int CRender3DEngine::GPU_ChangeWinMode(const RenderToWinParams* p) {
    if (!m_kernel || !p) return -1;
    return m_kernel->ChangeWindowMode(p->fAspectX, p->fAspectY, p->iFieldMode, p->iFieldChoice);
}

StageScene* CRender3DEngine::Scene() {
    return m_kernel ? m_kernel->GetScene() : nullptr;
}

// Declares the local variable scene and leaves the calling function with -1 if there is none. As
// it expands to several statements, it belongs at the top level of a function body and not behind
// an unbraced if.
#define HX_SCENE_OR_FAIL                                                                           \
    StageScene* scene = Scene();                                                                   \
    if (!scene) return -1

int CRender3DEngine::K3D_LoadScene(K3D_SceneData* data) {
    HX_SCENE_OR_FAIL;
    return scene->LoadScene(data);
}

int CRender3DEngine::K3D_UpdateObjects(K3D_SceneData* data) {
    HX_SCENE_OR_FAIL;
    return scene->UpdateObjects(data);
}

int CRender3DEngine::K3D_ReleaseScene(K3D_SceneData*) {
    HX_SCENE_OR_FAIL;
    return 0;
}

int CRender3DEngine::K3D_SetChangeSelCallback(K3D_Callback cb, void* user) {
    HX_SCENE_OR_FAIL;
    scene->SetChangeSelCallback(cb, user);
    return 0;
}

int CRender3DEngine::K3D_SetCursorSelCallback(K3D_Callback cb, void* user) {
    HX_SCENE_OR_FAIL;
    scene->SetCursorSelCallback(cb, user);
    return 0;
}

int CRender3DEngine::K3D_SetCursorPosCallback(K3D_Callback cb, void* user) {
    HX_SCENE_OR_FAIL;
    scene->SetCursorPosCallback(cb, user);
    return 0;
}

// Only queues the request; the outcome is not in the return value, so set the callbacks before
// calling.
int CRender3DEngine::K3D_PickObjectAtXY(int x, int y, int mode) {
    HX_SCENE_OR_FAIL;
    scene->QueuePick(x, y, mode);
    return 0;
}

int CRender3DEngine::K3D_UpdateDmxData(const void* data, int length, int universe) {
    HX_SCENE_OR_FAIL;
    return scene->CopyDmx(data, length, universe);
}

int CRender3DEngine::K3D_UpdateNdi() {
    HX_SCENE_OR_FAIL;
    return scene->RestartNdiSources();
}

// The size has to be set before Prepare so that the frame is prepared for it. If Prepare fails,
// nothing is drawn or presented. The answer is that of Render; a failed swap does not change it.
int CRender3DEngine::K3D_RenderSceneToWin(const RenderToWinParams* p) {
    HX_SCENE_OR_FAIL;
    if (!p) return -1;
    scene->SetRenderSize(p);
    if (scene->Prepare() != 0) return -1;
    const int result = scene->Render();
    m_kernel->PresentFrame();
    return result;
}

int CRender3DEngine::K3D_CopyWinToBuff(GpuCpuBuffer* buffer) {
    HX_SCENE_OR_FAIL;
    return scene->CopyWindowToBuffer(buffer);
}

// Like the setters below, it passes the record on unchecked; CRender3DClient turns null away
// before it gets here.
int CRender3DEngine::K3D_SetPointLight(const K3D_LightData* l) {
    HX_SCENE_OR_FAIL;
    return scene->SetMainLight(l);
}

int CRender3DEngine::K3D_SetFog(const K3D_FogData* f) {
    HX_SCENE_OR_FAIL;
    return scene->SetFog(f);
}

int CRender3DEngine::K3D_SetCamera(const K3D_CameraData* c) {
    HX_SCENE_OR_FAIL;
    return scene->SetCamera(c);
}

int CRender3DEngine::K3D_SetCursor(const K3D_CursorData* c) {
    HX_SCENE_OR_FAIL;
    return scene->SetCursor(c);
}
