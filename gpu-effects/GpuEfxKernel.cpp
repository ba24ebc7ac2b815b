#include "gpu-effects/GpuEfxKernel.h"

#include <cstdio>
#include <cstring>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/ShaderCache.h"
#include "platform/core/Log.h"

std::atomic<int> GpuEfxKernel::s_initialisedKernels{0};

GpuEfxKernel::GpuEfxKernel() = default;

GpuEfxKernel::~GpuEfxKernel() {
    // GL objects are deleted in this kernel's context: take it on this
    // thread if it is not current here (it cannot be current elsewhere while
    // the owner thread is destroying the engine).
    bool madeCurrent = false;
    if (m_ctx && !m_ctx->isCurrent()) madeCurrent = m_ctx->makeCurrent();
    DestroyEffects();
    if (m_ctx) {
        if (m_ctx->isCurrent() || madeCurrent) hx::gl::Context::releaseCurrent();
        m_ctx.reset();
    }
    m_initialised = 0;
}

void GpuEfxKernel::DestroyEffects() {
    std::lock_guard lock(m_factoryLock);
    bool any = false;
    for (int id : kFactoryIds) any = any || m_effects[id] != nullptr;
    if (!any) return;
    const bool haveGl = m_ctx && m_ctx->isCurrent();
    // Without our own context, GL deletes must not reach another context
    // current on this thread (framebuffer names are per context).
    if (!haveGl) hx::gl::Context::releaseCurrent();
    for (int id : kFactoryIds) {
        GpuEffectBase*& e = m_effects[id];
        if (!e) continue;
        if (haveGl) e->ReleaseGl();
        delete e;
        e = nullptr;
    }
}

void GpuEfxKernel::SetPboFlag(int on) {
    m_pboFlag = on;
}

void GpuEfxKernel::SetErrorText(const std::string& text) {
    std::snprintf(m_errText, sizeof m_errText, "%s", text.c_str());
}

int GpuEfxKernel::Init(void* hInstance) {
    m_hInstance = hInstance;
    if (!m_initialised) {
        const hx::gl::Context* share = m_master ? m_master->m_ctx.get() : nullptr;
        if (m_params.iShowWindow) {
            hx::gl::WindowSpec spec;
            spec.x = m_params.iPosX;
            spec.y = m_params.iPosY;
            // A child output window starts 1 by 1 and takes its size at the
            // first size change; a free one has its full size at once.
            spec.width = m_params.hParent ? 1 : m_params.iWidth;
            spec.height = m_params.hParent ? 1 : m_params.iHeight;
            spec.parent = m_params.hParent;
            spec.topmost = m_params.iTopmost != 0 && !m_params.hParent;
            spec.managed = m_params.iManagedWindow != 0 && !m_params.hParent;
            spec.owner = spec.managed ? m_params.hOwner : 0;
            spec.title = "Output Window";
            m_ctx = hx::gl::Context::createWindow(spec, share);
        } else {
            m_ctx = hx::gl::Context::createHidden(share);
        }
        if (!m_ctx) {
            SetErrorText("GL context: " + hx::gl::lastError());
            return -1;
        }
        if (!m_ctx->makeCurrent()) {
            SetErrorText("GL context: " + hx::gl::lastError());
            m_ctx.reset();
            return -1;
        }
        if (m_ctx->hasWindow()) {
            m_ctx->setSwapInterval(0);  // frames are paced by the player, never by the display
            m_ctx->show();
        }
        m_initialised = 1;
    }
    if (hx::gl::initGlew() != 0) {
        SetErrorText("GLEW: " + hx::gl::lastError());
        return -1;
    }
    for (const char* ext : {"GL_EXT_framebuffer_object", "GL_ARB_fragment_program",
                            "GL_EXT_texture_filter_anisotropic"}) {
        if (!hx::gl::hasExtension(ext)) {
            SetErrorText(std::string("missing GL extension ") + ext);
            hx::platformLog(hx::kLogError, m_errText);
            return -1;
        }
    }
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::snprintf(m_renderer, sizeof m_renderer, "%s", renderer ? renderer : "");
    s_initialisedKernels.fetch_add(1);
    return 0;
}

GpuEffectBase* GpuEfxKernel::GetEffect(int id) {
    if (!m_ctx) return nullptr;
    if (id <= 0 || id >= kMaxId) return nullptr;
    std::lock_guard lock(m_factoryLock);
    if (!m_effects[id]) {
        m_effects[id] = CreateEffect(id);
        // Effects whose read-backs need pixel buffers have them on already.
        if (m_effects[id] && m_pboFlag) m_effects[id]->iUsePbo = 1;
    }
    return m_effects[id];
}

int GpuEfxKernel::MakeCurrent() {
    if (!m_ctx) return -1;
    std::unique_lock lock(m_contextLock, std::try_to_lock);
    if (!lock.owns_lock()) return -1;
    if (!m_ctx->makeCurrent()) return -1;
    return 0;
}

int GpuEfxKernel::ReleaseCurrent() {
    std::lock_guard lock(m_contextLock);
    hx::gl::Context::releaseCurrent();
    return 0;
}

int GpuEfxKernel::SetWindowSize(int width, int height) {
    if (!HasOutputWindow()) return 0;
    m_params.iWidth = width;
    m_params.iHeight = height;
    m_ctx->moveResize(0, 0, width, height);
    m_ctx->show();
    return 0;
}

int GpuEfxKernel::SetWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice) {
    if (!HasOutputWindow()) return 0;
    m_params.fAspectX = aspectX;
    m_params.fAspectY = aspectY;
    m_params.iFieldMode = fieldMode;
    m_params.iFieldChoice = fieldChoice;
    return 0;
}

namespace {
constexpr int kEventsPerPump = 16;
}  // namespace

void GpuEfxKernel::PumpMessages() {
    // What has come since the last pass, within a bound: a flood of events
    // never holds the picture up.
    if (!HasOutputWindow()) return;
    for (int i = 0; i < kEventsPerPump && hx::gl::Context::pumpOneEvent(); ++i) {}
}

int GpuEfxKernel::SwapBuffers() {
    if (!HasOutputWindow()) return 0;
    return m_ctx->swapBuffers() ? 0 : -1;
}

void GpuEfxKernel::ShowWindow(bool show) {
    if (!HasOutputWindow()) return;
    if (show)
        m_ctx->show();
    else
        m_ctx->hide();
}
