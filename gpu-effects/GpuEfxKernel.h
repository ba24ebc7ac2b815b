// GpuEfxKernel: one engine's GL context (hidden, or on a visible output
// window) sharing objects with the process's master context, and the
// factory that owns one object of each effect.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gpu-effects/GpuTypes.h"
#include "platform/gl/GlContext.h"

class GpuEffectBase;

class GpuEfxKernel {
public:
    GpuEfxKernel();
    virtual ~GpuEfxKernel();
    GpuEfxKernel(const GpuEfxKernel&) = delete;
    GpuEfxKernel& operator=(const GpuEfxKernel&) = delete;

    // Window (when shown), context, GLEW and the extension check. 0 or -1;
    // on success the context is current on the calling thread.
    virtual int Init(void* hInstance);
    GpuEffectBase* GetEffect(int id);

    int MakeCurrent();  // -1 at once while another thread holds the context lock
    int ReleaseCurrent();
    int SetWindowSize(int width, int height);
    int SetWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice);
    void PumpMessages();
    int SwapBuffers();
    void ShowWindow(bool show);

    void SetPboFlag(int on);
    void SetParams(const RenderToWinParams& p) { m_params = p; }
    const RenderToWinParams& Params() const { return m_params; }
    void SetMaster(GpuEfxKernel* master) { m_master = master; }
    bool HasOutputWindow() const { return m_ctx && m_ctx->hasWindow(); }
    bool Initialised() const { return m_initialised != 0; }
    hx::gl::Context* Context() const { return m_ctx.get(); }

    void SetErrorText(const std::string& text);
    const char* ErrorText() const { return m_errText; }
    const char* TestText() const { return m_testText; }
    // The driver's GL_RENDERER string once Init succeeded, else empty.
    const char* Renderer() const { return m_renderer; }

    static int InitialisedKernels() { return s_initialisedKernels.load(); }

private:
    void DestroyEffects();

    void* m_hInstance = nullptr;
    RenderToWinParams m_params;
    std::mutex m_contextLock;
    static constexpr int kMaxId = 103;
    GpuEffectBase* m_effects[kMaxId] = {};
    int m_pboFlag = 0;
    char m_title[32] = "GpuEfxKernel";
    char m_testText[260] = {};
    char m_errText[260] = {};
    char m_renderer[128] = {};
    std::mutex m_factoryLock;
    GpuEfxKernel* m_master = nullptr;
    std::unique_ptr<hx::gl::Context> m_ctx;
    int m_initialised = 0;

    static std::atomic<int> s_initialisedKernels;
};
