/*
 * Passes samples through two lanes, each joining an input pin to the output pin of the same
 * number, without copying them. A sample goes from the input's Receive to the output's Deliver and
 * into a COutputQueue that feeds the downstream pin. Types are agreed by asking the pin on the
 * lane's other side, and the upstream allocator is offered downstream. The queue exists from
 * Active to Inactive, and the lane's receive lock keeps it from being swapped during a delivery.
 * Active and Inactive take the filter lock before the receive lock.
 */
#include "filters/PairMixFilters/ReSync.h"

#include <string>

namespace {

// Sets a flag for the life of a scope: a type check that reaches back into
// the same pin through a neighbour answers S_OK instead of recursing.
struct ReentryGuard {
    bool& flag;
    bool entered;
    // entered is set from the old flag value before the body raises it, so a nested guard does not
    // clear the flag of the outer one.
    explicit ReentryGuard(bool& f) : flag(f), entered(!f) { flag = true; }
    ~ReentryGuard() {
        if (entered) flag = false;
    }
};

// Base "Input" and lane 1 give "Input1".
std::wstring laneName(const wchar_t* base, int lane) {
    return base + std::to_wstring(lane);
}

}  // namespace

// ---------------- input pin ----------------

CReSyncInputPin::CReSyncInputPin(CReSyncSample* filter, HRESULT* phr, int lane)
    : CBaseInputPin("re-sync input", filter, filter->FilterLock(), phr,
                    laneName(L"Input", lane).c_str()),
      m_resync(filter),
      m_lane(lane) {}

CReSyncOutputPin* CReSyncInputPin::Out() {
    return m_resync->Output(m_lane);
}

HRESULT CReSyncInputPin::CheckMediaType(const CMediaType* mt) {
    if (m_inCheck) return S_OK;
    ReentryGuard guard(m_inCheck);
    CAutoLock lock(m_pLock);
    // While the output is unconnected any type passes; afterwards the downstream pin decides,
    // since it gets the samples unconverted.
    IPin* down = Out()->GetConnected();
    if (down && down->QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CReSyncInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CReSyncInputPin::BreakConnect() {
    // Drops the departing peer's allocator, so an output connecting afterwards gets
    // VFW_E_NO_ALLOCATOR until a new one is announced.
    m_resync->SetLaneAllocator(m_lane, nullptr);
    CBaseInputPin::BreakConnect();
    return S_OK;
}

HRESULT CReSyncInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    CReSyncOutputPin* out = Out();
    // An output connected earlier with another type is reconnected with the new one. The result is
    // ignored, so the input connection stands either way.
    if (out->IsConnected() && out->CurrentMediaType() != m_mt) m_resync->ReconnectPin(out, &m_mt);
    return S_OK;
}

HRESULT CReSyncInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_FAIL;
    CAutoLock lock(m_pLock);
    // Remembered for the output's DecideAllocator, which offers this same allocator downstream.
    m_resync->SetLaneAllocator(m_lane, allocator);
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT CReSyncInputPin::Receive(IMediaSample* sample) {
    CAutoLock lock(m_resync->ReceiveLock(m_lane));
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK, such as S_FALSE during a flush, goes back to the caller and the sample is
    // not passed on.
    if (hr != S_OK) return hr;
    return Out()->Deliver(sample);
}

HRESULT CReSyncInputPin::EndOfStream() {
    CAutoLock lock(m_resync->ReceiveLock(m_lane));
    // Goes through the queue, so it arrives after the samples already waiting there.
    HRESULT hr = Out()->DeliverEndOfStream();
    return FAILED(hr) ? hr : S_OK;
}

// Does not take the receive lock: a Receive stuck downstream would be holding it, and the flush is
// what releases that call.
HRESULT CReSyncInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    Out()->DeliverBeginFlush();
    return CBaseInputPin::BeginFlush();
}

HRESULT CReSyncInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    // Downstream ends its flush first; only then does the base class let new samples in.
    Out()->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT CReSyncInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Shares the receive lock with Receive, so a new segment cannot slip into the middle of a
    // delivery.
    CAutoLock lock(m_resync->ReceiveLock(m_lane));
    Out()->DeliverNewSegment(start, stop, rate);
    return CBaseInputPin::NewSegment(start, stop, rate);
}

// DirectShow reads E_NOTIMPL here as every input pin being connected to every output pin.
HRESULT CReSyncInputPin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

// ---------------- output pin ----------------

CReSyncOutputPin::CReSyncOutputPin(CReSyncSample* filter, HRESULT* phr, int lane)
    : CBaseOutputPin("re-sync output", filter, filter->FilterLock(), phr,
                     laneName(L"Output", lane).c_str()),
      m_resync(filter),
      m_lane(lane) {}

CReSyncOutputPin::~CReSyncOutputPin() {
    m_queue.reset();
    // The pass-through is aggregated into this pin, so the pin's own reference is dropped with the
    // non-delegating release.
    if (m_position) m_position->NonDelegatingRelease();
}

CReSyncInputPin* CReSyncOutputPin::In() {
    return m_resync->Input(m_lane);
}

HRESULT CReSyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        if (m_position) return m_position->NonDelegatingQueryInterface(riid, ppv);
        CAutoLock lock(m_pLock);
        // The pass-through is made on the first request and kept for the life of the pin. The lane
        // must first get the filter's seek token; without it the pin reports no seeking, and a
        // failed creation hands the token back.
        if (!m_resync->TakeSeekToken(m_lane)) return E_NOINTERFACE;
        HRESULT hr =
            CPosPassThru::Create("re-sync pass-through", NonDelegatingUnknown(), In(), &m_position);
        if (FAILED(hr)) {
            m_resync->ReturnSeekToken(m_lane);
            return hr;
        }
        return m_position->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CReSyncOutputPin::CheckMediaType(const CMediaType* mt) {
    if (m_inCheck) return S_OK;
    ReentryGuard guard(m_inCheck);
    CAutoLock lock(m_pLock);
    IPin* up = In()->GetConnected();
    // The input has to be connected before the output, because only the upstream pin can judge the
    // type.
    if (!up) return VFW_E_NOT_CONNECTED;
    return up->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CReSyncOutputPin::SetMediaType(const CMediaType* mt) {
    if (!In()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::SetMediaType(mt);
}

HRESULT CReSyncOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    CReSyncInputPin* in = In();
    // The pin to reconnect is the upstream output behind this lane's input. Unlike in the input
    // pin, a failure here also fails this connection.
    if (in->IsConnected() && in->CurrentMediaType() != m_mt)
        return m_resync->ReconnectPin(in->GetConnected(), &m_mt);
    return S_OK;
}

HRESULT CReSyncOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    IMemAllocator* lane = m_resync->LaneAllocator(m_lane);
    if (!lane) return VFW_E_NO_ALLOCATOR;
    // TRUE marks the buffers read-only, since they are the upstream filter's own and are passed on
    // uncopied.
    HRESULT hr = pin->NotifyAllocator(lane, TRUE);
    if (FAILED(hr)) return hr;
    // The new reference is taken before the old one is released, so the same allocator passed in
    // again survives.
    lane->AddRef();
    if (*allocator) (*allocator)->Release();
    *allocator = lane;
    return S_OK;
}

// Nothing to request: the buffers are sized on the upstream connection.
HRESULT CReSyncOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) {
    return S_OK;
}

HRESULT CReSyncOutputPin::Active() {
    CAutoLock lock(m_pLock);
    if (IsConnected() && !m_queue) {
        HRESULT hr = S_OK;
        // In this automatic mode the queue uses its own thread only if the downstream pin may
        // block; batches of one pass each sample on at once.
        auto queue =
            std::make_unique<COutputQueue>(GetConnected(), &hr, true, false, 1, false, 10, 0);
        if (FAILED(hr)) return hr;
        // The queue is built before this lock is taken, so the lock covers only the swap.
        CAutoLock receive(m_resync->ReceiveLock(m_lane));
        m_queue = std::move(queue);
    }
    return CBaseOutputPin::Active();
}

HRESULT CReSyncOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    {
        // Waits for a delivery in progress, so the queue is not destroyed while it is in use.
        CAutoLock receive(m_resync->ReceiveLock(m_lane));
        m_queue.reset();
    }
    return CBaseOutputPin::Inactive();
}

HRESULT CReSyncOutputPin::Deliver(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // A sample with nowhere to go is reported, not silently lost.
    if (!m_queue) return IsConnected() ? VFW_E_WRONG_STATE : VFW_E_NOT_CONNECTED;
    // The queue releases each sample it is given, so it needs a reference apart from the caller's.
    sample->AddRef();
    return m_queue->Receive(sample);
}

// Without a queue, this and the three notifications below do nothing and return S_OK, while
// Deliver reports an error.
HRESULT CReSyncOutputPin::DeliverEndOfStream() {
    if (m_queue) m_queue->EOS();
    return S_OK;
}
HRESULT CReSyncOutputPin::DeliverBeginFlush() {
    if (m_queue) m_queue->BeginFlush();
    return S_OK;
}
HRESULT CReSyncOutputPin::DeliverEndFlush() {
    if (m_queue) m_queue->EndFlush();
    return S_OK;
}
HRESULT CReSyncOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
    if (m_queue) m_queue->NewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CReSyncOutputPin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    IPin* up = In()->GetConnected();
    if (!up) return VFW_E_NOT_CONNECTED;
    // Offers the upstream pin's own list, so every type on it comes from the real source.
    return up->EnumMediaTypes(e);
}

HRESULT CReSyncOutputPin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT CReSyncOutputPin::Notify(IBaseFilter*, Quality q) {
    // Nothing here can adjust the pace, so quality messages are passed on upstream.
    return In()->PassNotify(q);
}

// ---------------- filter ----------------

CUnknown* CReSyncSample::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CReSyncSample(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

CReSyncSample::CReSyncSample(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("ReSync22", outer, &m_lock, CLSID_ReSync22, phr) {
    HRESULT hr = S_OK;
    // Lanes are numbered from 1 and the arrays from 0. All four pins share hr, which is copied to
    // phr only on failure.
    for (int lane = 1; lane <= 2; ++lane)
        m_inputs[lane - 1] = std::make_unique<CReSyncInputPin>(this, &hr, lane);
    for (int lane = 1; lane <= 2; ++lane)
        m_outputs[lane - 1] = std::make_unique<CReSyncOutputPin>(this, &hr, lane);
    if (phr && FAILED(hr)) *phr = hr;
}

CReSyncSample::~CReSyncSample() {
    // Outputs go first, because their queues and pass-through objects work with the inputs.
    for (auto& o : m_outputs) o.reset();
    for (auto& i : m_inputs) i.reset();
    for (IMemAllocator*& a : m_allocators)
        if (a) {
            a->Release();
            a = nullptr;
        }
}

HRESULT CReSyncSample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReSyncSampleSettings)
        return GetInterface(static_cast<IReSyncSampleSettings*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CReSyncSample::SetReservedValue1(int value) {
    m_reserved[0] = value;
    return S_OK;
}
HRESULT CReSyncSample::SetReservedValue2(int value) {
    m_reserved[1] = value;
    return S_OK;
}
HRESULT CReSyncSample::SetReservedValue3(int value) {
    m_reserved[2] = value;
    return S_OK;
}
HRESULT CReSyncSample::SetReservedValue4(int value) {
    m_reserved[3] = value;
    return S_OK;
}

// An index outside 0 to 3 gives null, and no reference is added to a returned pin.
CBasePin* CReSyncSample::GetPin(int n) {
    switch (n) {
    case 0: return m_inputs[0].get();
    case 1: return m_inputs[1].get();
    case 2: return m_outputs[0].get();
    case 3: return m_outputs[1].get();
    default: return nullptr;
    }
}

void CReSyncSample::SetLaneAllocator(int lane, IMemAllocator* allocator) {
    IMemAllocator*& slot = m_allocators[lane - 1];
    // AddRef comes before Release so that storing the allocator already held cannot destroy it.
    // Null just empties the slot.
    if (allocator) allocator->AddRef();
    if (slot) slot->Release();
    slot = allocator;
}

HRESULT CReSyncSample::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt) {
    IFilterGraph* graph = GetFilterGraph();
    if (!graph || !pin) return S_OK;
    IFilterGraph2* graph2 = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) &&
        graph2) {
        // ReconnectEx can propose the type; the plain Reconnect below cannot, so it is only the
        // fallback.
        HRESULT hr = graph2->ReconnectEx(pin, mt);
        graph2->Release();
        return hr;
    }
    return graph->Reconnect(pin);
}
