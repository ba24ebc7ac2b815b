#pragma once
// Renderer scheduled by time stamp, with its input pin.

#include <atomic>
#include <memory>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BaseSeeking.h"

namespace hx {
class Event;
}  // namespace hx

class CBaseRenderer;
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CBaseRenderer* m_pRenderer;
};

// Renders samples at their presentation time by the graph clock (at once
// without a clock). Paused, it holds the first sample (cueing) and reports the
// intermediate state until one arrives. End of stream sends EC_COMPLETE once
// the last sample is due, when running.
class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseRenderer() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid,
                                        void** ppv) override;  // seeking via the pass-through

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Must override.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

    // Optional.
    virtual HRESULT SetMediaType(const CMediaType* mt) {
        (void)mt;
        return S_OK;
    }
    virtual HRESULT CompleteConnect(IPin* receivePin) {
        (void)receivePin;
        return S_OK;
    }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual void OnReceiveFirstSample(IMediaSample* sample) { (void)sample; }
    virtual void OnRenderStart(IMediaSample* sample) { (void)sample; }
    virtual void OnRenderEnd(IMediaSample* sample) { (void)sample; }
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start,
                                        REFERENCE_TIME* end);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start,
                                   REFERENCE_TIME* end);
    virtual CBasePin* CreateInputPin();  // "In"

    CRendererInputPin* InputPin() {
        GetPin(0);
        return m_pInputPin;
    }
    CCritSec* InterfaceLock() { return &m_InterfaceLock; }
    bool IsEndOfStream() const { return m_bEOS; }
    bool IsStreaming() const { return m_bStreaming; }
    long SamplesRendered() const { return m_rendered.load(); }
    // The time of the last sample rendered (stream time), for position reporting.
    CRendererPosPassThru* PosPassThru() { return m_pPosition; }
    void SendEndOfStream();

protected:
    HRESULT CompleteStateChange(FILTER_STATE oldState);
    HRESULT WaitForRenderTime();  // waits on the clock advise (or a cancellation)
    void ReadyToRender(bool hasSample);
    bool ScheduleSample(IMediaSample* sample);
    void CancelNotification();
    void ClearPendingSample();
    bool HaveCurrentSample();

    CRendererInputPin* m_pInputPin = nullptr;  // owned
    CRendererPosPassThru* m_pPosition = nullptr;  // owned, created with the pin
    std::atomic<bool> m_pinReady{false};
    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    std::unique_ptr<hx::Event> m_RenderEvent;  // clock advise target / wake-up
    std::unique_ptr<hx::Event> m_ThreadSignal;  // set to release a waiting Receive
    std::unique_ptr<hx::Event> m_evComplete;  // set when a state change is complete
    std::atomic<bool> m_bAbort{false};
    std::atomic<bool> m_bStreaming{false};
    std::atomic<bool> m_bEOS{false};
    std::atomic<bool> m_bEOSDelivered{false};
    std::atomic<bool> m_bRepaintStatus{true};
    std::atomic<bool> m_bInReceive{false};
    IMediaSample* m_pMediaSample = nullptr;  // sample waiting to be rendered (referenced)
    DWORD_PTR m_dwAdvise = 0;
    REFERENCE_TIME m_SignalTime = 0;
    std::atomic<long> m_rendered{0};
};
