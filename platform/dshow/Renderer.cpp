// Renderer base: schedules each sample by the graph clock and cues on pause.
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/dshow/BaseClasses.h"

// ================= CRendererInputPin =================
CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name)
    : CBaseInputPin("renderer input", renderer, renderer->InterfaceLock(), phr, name),
      m_pRenderer(renderer) {}

// The renderer is asked first, and its failure leaves the pin's own disconnect undone, so the base
// class drops the connection only after the renderer has agreed.
HRESULT CRendererInputPin::BreakConnect() {
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BreakConnect();
}
HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}
// The base pin takes the type first here, the reverse of the two connect methods. If the renderer
// then refuses, the caller gets the failure although the base pin has already accepted the type.
HRESULT CRendererInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pRenderer->SetMediaType(mt);
}
HRESULT CRendererInputPin::CheckMediaType(const CMediaType* mt) {
    return m_pRenderer->CheckMediaType(mt);
}
HRESULT CRendererInputPin::Active() {
    return m_pRenderer->Active();
}
HRESULT CRendererInputPin::Inactive() {
    m_pRenderer->Inactive();
    return CBaseInputPin::Inactive();
}
// Only an exact S_OK passes the sample on. Success codes such as S_FALSE also mean "do not
// deliver" and go back upstream unchanged, so SUCCEEDED would be the wrong test.
HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return m_pRenderer->Receive(sample);
}
// A success code other than S_OK from CheckStreaming drops the end of stream quietly and reports
// S_OK; failures are passed back as they are.
HRESULT CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    return m_pRenderer->EndOfStream();
}
// The pin enters the flush before the renderer, so new samples are refused by the time the waiting
// Receive is released. EndFlush runs in the reverse order: the renderer is reset before the pin
// accepts data again.
HRESULT CRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}
HRESULT CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}
HRESULT CRendererInputPin::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}

// ================= CBaseRenderer =================
CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid, phr),
      m_RenderEvent(std::make_unique<hx::Event>(false, false)),
      m_ThreadSignal(std::make_unique<hx::Event>(false, false)),
      m_evComplete(std::make_unique<hx::Event>(true, true)) {}

CBaseRenderer::~CBaseRenderer() {
    // The clock advise goes first because it refers to m_RenderEvent, which is destroyed with this
    // object.
    CancelNotification();
    ClearPendingSample();
    if (m_pPosition) m_pPosition->NonDelegatingRelease();
    delete m_pInputPin;
}

CBasePin* CBaseRenderer::CreateInputPin() {
    HRESULT hr = S_OK;
    return new CRendererInputPin(this, &hr, L"In");
}

int CBaseRenderer::GetPinCount() {
    return 1;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    // Created once, on first use; afterwards read without the interface lock, so
    // the streaming thread may ask for the pin while a state change holds it.
    if (m_pinReady.load(std::memory_order_acquire)) return n == 0 ? m_pInputPin : nullptr;
    // Two first callers can both miss the flag above, so the pointer is tested again under the
    // lock and only one of them creates the pin.
    CAutoLock lock(&m_InterfaceLock);
    if (!m_pInputPin) {
        // The cast is unchecked: an override of CreateInputPin has to return a CRendererInputPin.
        m_pInputPin = static_cast<CRendererInputPin*>(CreateInputPin());
        HRESULT hr = S_OK;
        m_pPosition = new CRendererPosPassThru("renderer position", GetOwner(), &hr, m_pInputPin);
        // This reference belongs to the renderer and is dropped in the destructor. The
        // non-delegating call keeps it on the object's own count, not on the owner's.
        m_pPosition->NonDelegatingAddRef();
        // Stored last, after both the pin and the position object exist. A thread that reads true
        // through the acquire load above therefore sees both pointers.
        m_pinReady.store(true, std::memory_order_release);
    }
    return n == 0 ? m_pInputPin : nullptr;
}

HRESULT CBaseRenderer::FindPin(LPCWSTR id, IPin** pin) {
    return CBaseFilter::FindPin(id, pin);
}

HRESULT CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        // Called for its side effect: m_pPosition is created together with the pin and would still
        // be null before the first GetPin.
        GetPin(0);
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

bool CBaseRenderer::HaveCurrentSample() {
    CAutoLock lock(&m_RendererLock);
    return m_pMediaSample != nullptr;
}

void CBaseRenderer::ClearPendingSample() {
    CAutoLock lock(&m_RendererLock);
    if (m_pMediaSample) {
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
    }
}

// Leaves no advise outstanding (m_dwAdvise 0) and the event unsignalled, so a late clock signal is
// not taken for the next sample's.
void CBaseRenderer::CancelNotification() {
    CAutoLock lock(&m_RendererLock);
    if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
    m_dwAdvise = 0;
    m_RenderEvent->reset();
}

void CBaseRenderer::SendEndOfStream() {
    // The exchange lets one EC_COMPLETE through per stream; EndFlush, Stop and a Pause from
    // stopped arm it again. The position is moved to the end before the event goes out, so a
    // listener that asks on receipt reads the end.
    if (m_bEOSDelivered.exchange(true)) return;
    if (m_pPosition) m_pPosition->EOS();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* end) {
    HRESULT hr = sample->GetTime(start, end);
    return FAILED(hr) ? S_FALSE : S_OK;  // S_FALSE: untimed, render at once
}

// The default leaves timing to the clock. An override that returns S_OK makes Receive render the
// sample without waiting.
HRESULT CBaseRenderer::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) {
    return S_FALSE;
}

// Runs on the streaming thread and blocks it until the sample is due, then renders and releases
// it. While paused it holds the sample as the cue; Run, Pause, Stop and BeginFlush wake it through
// m_ThreadSignal.
HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    if (sample->IsPreroll() == S_OK) return S_OK;  // only there to reach a seek point: not shown
    {
        CAutoLock lock(&m_RendererLock);
        if (m_bAbort) return S_FALSE;
        if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
        // One sample is held at a time; a second Receive that overlaps the first is refused.
        if (m_pMediaSample) return E_UNEXPECTED;
        m_pMediaSample = sample;
        sample->AddRef();
        m_bInReceive = true;
        // Set by Pause from stopped and by EndFlush, so the hook runs for the first sample after a
        // start or a flush. It is called with the renderer lock held.
        if (m_bRepaintStatus) {
            m_bRepaintStatus = false;
            OnReceiveFirstSample(sample);
        }
        if (m_State == State_Paused) m_evComplete->set();  // cued
        m_dwAdvise = 0;
        m_RenderEvent->reset();
    }
    REFERENCE_TIME tStart = 0, tEnd = 0;
    bool timed = GetSampleTimes(sample, &tStart, &tEnd) == S_OK;
    // Asked once per sample, outside our locks (it is the subclass's code).
    bool drawNow = false;
    {
        // Copies are passed so that a subclass that changes them does not alter the schedule
        // below.
        REFERENCE_TIME s = tStart, e = tEnd;
        drawNow = ShouldDrawSampleNow(sample, &s, &e) == S_OK;
    }
    HRESULT hr = S_OK;
    // Each pass decides under the lock and then waits outside it, so state changes can take the
    // lock meanwhile. A wake through m_ThreadSignal just leads to a fresh decision.
    for (;;) {
        bool renderNow = false;
        bool adviseSet = false;
        {
            CAutoLock lock(&m_RendererLock);
            if (m_bAbort) break;
            if (m_State == State_Running) {
                if (!m_pClock || !timed || drawNow) {
                    renderNow = true;
                } else if (m_dwAdvise == 0) {
                    m_RenderEvent->reset();
                    // The sample is due at m_tStart plus its own time: a start of 50,000,000 and a
                    // sample time of 400,000 fire at 50,400,000 on the clock. Negative times count
                    // as 0. If the advise fails the sample is rendered at once, since nothing
                    // would end the wait.
                    if (FAILED(m_pClock->AdviseTime(m_tStart, tStart < 0 ? 0 : tStart,
                                                    m_RenderEvent.get(), &m_dwAdvise)))
                        renderNow = true;
                    else
                        adviseSet = true;
                } else {
                    adviseSet = true;
                }
            }
        }
        if (renderNow) break;
        int which = adviseSet
            ? hx::waitAny({m_RenderEvent.get(), m_ThreadSignal.get()}, hx::kInfinite)
            : (m_ThreadSignal->wait(hx::kInfinite) ? 1 : -1);
        if (which == 0) {
            CAutoLock lock(&m_RendererLock);
            m_dwAdvise = 0;  // one-shot advise has fired
            // If a pause came in just as the clock fired, the loop goes on; the next Run books a
            // new advise against its new start time.
            if (m_State == State_Running && !m_bAbort) break;
        }
    }
    bool render = false;
    {
        CAutoLock lock(&m_RendererLock);
        render = !m_bAbort;
        if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
        m_dwAdvise = 0;
    }
    if (render) {
        // Rendering happens outside the renderer lock, so a slow draw does not hold up Pause or
        // HaveCurrentSample.
        OnRenderStart(sample);
        hr = DoRenderSample(sample);
        OnRenderEnd(sample);
        if (m_pPosition && timed) {
            // Sample times count from the segment start, so the position needs both: a segment at
            // 300,000,000 and a sample at 400,000 give 300,400,000, or 30.04 s.
            REFERENCE_TIME seg = m_pInputPin->CurrentStartTime();
            m_pPosition->RegisterMediaTime(seg + tStart, seg + tEnd);
        }
        ++m_rendered;
    }
    // Released before m_bInReceive drops, because Stop and EndFlush poll that flag and then carry
    // on as if the sample were gone.
    ClearPendingSample();
    m_bInReceive = false;
    return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
    bool send = false;
    {
        CAutoLock lock(&m_RendererLock);
        if (m_State == State_Stopped || m_bAbort) return S_OK;
        m_bEOS = true;
        // No further sample will come to cue the pause, so the end of stream completes it. The
        // report itself waits for Run.
        if (m_State == State_Paused) m_evComplete->set();
        send = m_State == State_Running;
    }
    // Outside the renderer lock: reporting asks the pins, whose lock a state
    // change may hold while it waits for the renderer lock.
    if (send) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    // The flag is set before the signal so that the woken Receive finds it and drops its sample.
    m_bAbort = true;
    m_ThreadSignal->set();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    // Let a Receive released by the flush return before samples flow again.
    for (int i = 0; i < 5000 && m_bInReceive; ++i) hx::sleepMs(1);
    CancelNotification();
    CAutoLock lock(&m_RendererLock);
    m_bAbort = false;
    m_bEOS = false;
    m_bEOSDelivered = false;
    m_bRepaintStatus = true;
    if (m_pPosition) m_pPosition->ResetMediaTime();
    if (m_State == State_Paused && m_pInputPin && m_pInputPin->IsConnected())
        m_evComplete->reset();  // await a new cue
    return S_OK;
}

HRESULT CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    // Abort and signal come before the base class stops the pins, so a blocked Receive is already
    // on its way out. The flag stays set until the next Pause, which keeps late samples out.
    m_bAbort = true;
    m_ThreadSignal->set();
    HRESULT hr = CBaseFilter::Stop();
    for (int i = 0; i < 5000 && m_bInReceive; ++i) hx::sleepMs(1);
    CancelNotification();
    ClearPendingSample();
    m_bEOS = false;
    m_bEOSDelivered = false;
    // Pairs with OnStartStreaming, which Pause calls only for a connected pin.
    if (m_bStreaming.exchange(false)) OnStopStreaming();
    if (m_pPosition) m_pPosition->ResetMediaTime();
    m_evComplete->set();
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    if (old == State_Paused) return m_evComplete->isSet() ? S_OK : S_FALSE;
    bool connected = GetPin(0) && m_pInputPin->IsConnected();
    if (old == State_Stopped) {
        {
            // The flags and the cue event are prepared before CBaseFilter::Pause, because samples
            // may arrive as soon as the pin is active, and a reset after that could wipe out their
            // cue.
            CAutoLock rl(&m_RendererLock);
            m_bAbort = false;
            m_bEOS = false;
            m_bEOSDelivered = false;
            m_bRepaintStatus = true;
        }
        if (m_pPosition) m_pPosition->ResetMediaTime();
        if (connected)
            m_evComplete->reset();
        else
            m_evComplete->set();
        HRESULT hr = S_OK;
        if (connected) {
            hr = OnStartStreaming();
            m_bStreaming = true;
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
        if (FAILED(hr)) return hr;
    } else {
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr)) return hr;
        CAutoLock rl(&m_RendererLock);
        // A sample still held, or an end of stream already seen, counts as cued. Otherwise the
        // pause stays incomplete until the next sample.
        if (m_pMediaSample || m_bEOS || !connected)
            m_evComplete->set();
        else
            m_evComplete->reset();
        // The advise was booked against the old start time and is void after a pause. Receive is
        // woken to wait again without it.
        if (m_dwAdvise && m_pClock) m_pClock->Unadvise(m_dwAdvise);
        m_dwAdvise = 0;
        m_ThreadSignal->set();
    }
    return m_evComplete->isSet() ? S_OK : S_FALSE;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running) return S_OK;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    // A running filter has no cue to wait for. The signal then wakes a Receive that held its
    // sample through the pause, and it books its advise with the new start time.
    m_evComplete->set();
    m_ThreadSignal->set();
    CAutoLock rl(&m_RendererLock);
    if (m_bEOS && !m_pMediaSample) SendEndOfStream();
    return S_OK;
}

HRESULT CBaseRenderer::GetState(DWORD timeoutMs, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    // The state is filled in even when the wait runs out, and VFW_S_STATE_INTERMEDIATE is a
    // success code, so callers must look for it explicitly.
    if (m_State == State_Paused && !m_evComplete->wait(timeoutMs)) return VFW_S_STATE_INTERMEDIATE;
    return S_OK;
}

HRESULT CBaseRenderer::CompleteStateChange(FILTER_STATE) {
    return S_OK;
}
HRESULT CBaseRenderer::WaitForRenderTime() {
    return S_OK;
}
void CBaseRenderer::ReadyToRender(bool) {}
bool CBaseRenderer::ScheduleSample(IMediaSample*) {
    return false;
}
