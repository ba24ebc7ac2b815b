#include "plugins/framework/PaceRenderer.h"

#include "platform/dshow/Uuids.h"

COutputPaceRenderer::COutputPaceRenderer(HRESULT* phr)
    : CBaseRenderer(CLSID_NullRenderer, "Null Video Renderer", nullptr, phr) {}

COutputPaceRenderer::~COutputPaceRenderer() {
    if (runClock_) runClock_->Release();
}

HRESULT COutputPaceRenderer::Run(REFERENCE_TIME start) {
    // The clock the samples wait for, kept by this filter: the graph may set
    // another while stopped, and the streaming thread must not see it go.
    IReferenceClock* clock = Clock();
    if (clock) clock->AddRef();
    IReferenceClock* old = nullptr;
    {
        std::lock_guard<std::mutex> g(clockLock_);
        runStart_ = start;
        old = runClock_;
        runClock_ = clock;
    }
    // Outside the lock: the last release runs the clock's destructor.
    if (old) old->Release();
    const HRESULT hr = CBaseRenderer::Run(start);
    running_ = SUCCEEDED(hr) && clock;
    return hr;
}

HRESULT COutputPaceRenderer::Pause() {
    running_ = false;
    return CBaseRenderer::Pause();
}

HRESULT COutputPaceRenderer::Stop() {
    running_ = false;
    return CBaseRenderer::Stop();
}

std::optional<REFERENCE_TIME> COutputPaceRenderer::LateBy(REFERENCE_TIME sampleStart) const {
    if (!running_) return std::nullopt;
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME start = 0;
    {
        std::lock_guard<std::mutex> g(clockLock_);
        clock = runClock_;
        start = runStart_;
        if (clock) clock->AddRef();
    }
    if (!clock) return std::nullopt;
    // The reference taken above keeps the clock while it is asked, whatever
    // clock a run meanwhile keeps instead.
    REFERENCE_TIME now = 0;
    const bool read = SUCCEEDED(clock->GetTime(&now));
    clock->Release();
    if (!read) return std::nullopt;
    return now - (start + sampleStart);
}
