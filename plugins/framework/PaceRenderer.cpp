#include "plugins/framework/PaceRenderer.h"

#include "platform/dshow/Uuids.h"

COutputPaceRenderer::COutputPaceRenderer(HRESULT* phr)
    : CBaseRenderer(CLSID_NullRenderer, "Null Video Renderer", nullptr, phr) {}

COutputPaceRenderer::~COutputPaceRenderer() {
    if (IReferenceClock* clock = runClock_.exchange(nullptr)) clock->Release();
}

HRESULT COutputPaceRenderer::Run(REFERENCE_TIME start) {
    // The clock the samples wait for, kept by this filter: the graph may set
    // another while stopped, and the streaming thread must not see it go.
    IReferenceClock* clock = Clock();
    if (clock) clock->AddRef();
    runStart_ = start;
    if (IReferenceClock* old = runClock_.exchange(clock)) old->Release();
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
    IReferenceClock* clock = runClock_.load();
    REFERENCE_TIME now = 0;
    if (!clock || FAILED(clock->GetTime(&now))) return std::nullopt;
    return now - (runStart_.load() + sampleStart);
}
