// Transform and in-place transform filters with their pins.
#include <cstring>

#include "platform/dshow/BaseClasses.h"

// ================= CTransformInputPin =================
CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name),
      m_pTransformFilter(filter) {}

// The filter gets the first veto over a peer pin, and its failure code ends the attempt before the
// base pin runs its own checks. BreakConnect and CompleteConnect keep the same filter-first order
// on both pins.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

// The filter's result is ignored, so a failure there can't keep the base pin from disconnecting.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

// Anything but S_OK counts as a refusal, so a filter answering S_FALSE also rejects the type.
// While the output is connected, a new input type must in addition transform into the type already
// agreed downstream. With the output free, CheckInputType alone decides.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mt);
    if (hr != S_OK) return hr;
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected())
        return m_pTransformFilter->CheckTransform(mt, &out->CurrentMediaType());
    return S_OK;
}

// The base pin stores the type first, so the filter's SetMediaType can already read it back
// through CurrentMediaType.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
    // Held for the whole sample, through transform and delivery. Stop takes the same lock to wait
    // until no sample is in progress.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // The base call checks the streaming state and records the sample's properties, which the
    // filter later reads through SampleProps(). It must therefore run first, and any result but
    // S_OK, such as S_FALSE during a flush, keeps the sample from the filter.
    if (hr != S_OK) return hr;
    return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    // A success code other than S_OK means the stream isn't accepting data now. The end-of-stream
    // is then swallowed and reported as S_OK, while real failures go back to the caller.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    return m_pTransformFilter->EndOfStream();
}

HRESULT CTransformInputPin::BeginFlush() {
    // Flushing takes the filter lock and not m_csReceive: a streaming thread may be blocked
    // downstream while holding m_csReceive, and this call has to get through to free it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // The pin starts refusing samples before the flush goes downstream, so no new data can follow
    // the flush.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    // Reverse order of BeginFlush: downstream leaves the flush first, and only then does this pin
    // accept samples again. Otherwise a new sample could reach a peer that is still flushing.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}

// ================= CTransformOutputPin =================
CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name),
      m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() {
    // The seeking helper is aggregated, and an ordinary Release on an aggregated object goes to
    // its outer unknown. The non-delegating call drops the reference on the helper itself.
    if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

// Seeking requests arrive at the output pin and are passed upstream by a helper tied to the input
// pin. The helper is created on the first request for either interface and kept until the pin is
// destroyed, so later queries reach the same object.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        if (!m_pPosition) {
            HRESULT hr = CPosPassThru::Create("transform pass-through", NonDelegatingUnknown(),
                                              m_pTransformFilter->InputPin(), &m_pPosition);
            if (FAILED(hr)) return hr;
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    // The input has to be connected first, because the output's types are checked against the
    // input's current type.
    if (!m_pTransformFilter->InputPin()->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    // The filter is told before the base class goes on to settle the allocator, so a failure here
    // ends the connection before any buffers are arranged.
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
    return m_pTransformFilter->DecideBufferSize(allocator, props);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* in = m_pTransformFilter->InputPin();
    // Without an input type there is nothing to transform from, so no output type can be judged.
    if (!in->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), mt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* mt) {
    // This is a success code that ends a type enumeration, so an unconnected input shows up as an
    // empty list and not as an error.
    if (!m_pTransformFilter->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, mt);
}

// Quality messages travel upstream, against the data. S_FALSE from AlterQuality means the filter
// didn't deal with the message, and it then goes on through the input pin. Any other result,
// success or failure, ends it here.
HRESULT CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    if (hr != S_FALSE) return hr;
    return m_pTransformFilter->InputPin()->PassNotify(q);
}

HRESULT CTransformOutputPin::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}

// ================= CTransformFilter =================
CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

// The filter owns both pins. If GetPin was never called the pointers are null, and deleting null
// does nothing.
CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransformFilter::CreateInputPin() {
    HRESULT hr = S_OK;
    return new CTransformInputPin("transform input", this, &hr, L"XForm In");
}
CBasePin* CTransformFilter::CreateOutputPin() {
    HRESULT hr = S_OK;
    return new CTransformOutputPin("transform output", this, &hr, L"XForm Out");
}

// Both pins are made together on the first call for any index, so one test of m_pInput covers the
// pair. They are created here and not in the constructor, where the CreateInputPin of a derived
// class could not yet be reached. Index 0 is the input, 1 the output, and any other gives null.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        m_pInput = static_cast<CTransformInputPin*>(CreateInputPin());
        m_pOutput = static_cast<CTransformOutputPin*>(CreateOutputPin());
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    return CBaseFilter::FindPin(id, pin);
}

HRESULT CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    GetPin(0);
    if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Decommit both sides first so a streaming thread blocked for a buffer
    // (upstream's or our output's) lets go; then wait for Receive to leave.
    m_pInput->Inactive();
    m_pOutput->Inactive();
    // Taking this lock before the two Inactive calls could deadlock: a streaming thread holds it
    // while waiting for an output buffer, and only the decommit wakes that thread. The order is
    // m_csFilter, then m_csReceive, as in Pause.
    CAutoLock rlock(&m_csReceive);
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state stays as it was and the error is returned, so a later Stop
    // tries again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Makes sure the pins exist before they are dereferenced below.
    GetPin(0);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (!m_pInput->IsConnected()) {
        // Nothing will arrive: tell downstream at once.
        if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
    } else if (m_State == State_Stopped) {
        // StartStreaming runs only on the way up from stopped. Going from running back to paused
        // skips it, so a derived class isn't started twice.
        CAutoLock rlock(&m_csReceive);
        hr = StartStreaming();
    }
    // The base class changes the state and activates the pins, so it has to come after
    // StartStreaming has prepared the filter for samples.
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    // Clears the drop history, so the first sample isn't marked as following a gap and a new
    // quality event can be sent.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

// Gets an empty output buffer and copies the input's timing and flags onto it, leaving the data to
// Transform. On success the caller owns one reference and must release it; on failure *out stays
// null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->SampleProps();
    // The flags tell the allocator what the buffer is for. An input that isn't a sync point and
    // follows a dropped one gives AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT; a sync point
    // with nothing dropped gives 0.
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    IMediaSample* o = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(
        &o,
        (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? const_cast<REFERENCE_TIME*>(&props.tStart)
                                                    : nullptr,
        (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? const_cast<REFERENCE_TIME*>(&props.tStop)
                                                    : nullptr,
        flags);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME s = props.tStart, e = props.tStop;
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        o->SetTime(&s, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &e : nullptr);
    o->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    // A dropped sample leaves a gap that upstream knows nothing about, so the next one is marked
    // discontinuous even if its own flag is clear.
    o->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ||
                        m_bSampleSkipped);
    o->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    LONGLONG ms, me;
    // Media times are optional, and they are copied only when the source really has them.
    if (sample->GetMediaTime(&ms, &me) == S_OK) o->SetMediaTime(&ms, &me);
    *out = o;
    return S_OK;
}

// Placeholder for filters that don't supply this two-sample form. The in-place filter calls its
// own one-sample Transform from its own Receive and never gets here.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->SampleProps();
    // Samples of another stream id aren't media data, so they go downstream untransformed.
    if (props.dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out);
    if (FAILED(hr)) {
        out->Release();
        return hr;
    }
    // S_OK delivers the output, while any other success code drops it. A drop is turned into S_OK
    // for upstream, which would otherwise take S_FALSE as a request to stop sending.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = false;
    } else {
        // S_FALSE: dropped for quality reasons.
        m_bSampleSkipped = true;
        // One event is enough for a run of drops: the flag stays set until Pause clears it.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        hr = S_OK;
    }
    // Balances the reference from InitializeOutputSample; a downstream filter that keeps the
    // sample holds its own.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput) return VFW_E_NOT_CONNECTED;
    // Remembered so that Pause doesn't send a second end-of-stream. Stop clears it.
    m_bEOSDelivered = true;
    return m_pOutput->DeliverEndOfStream();
}
HRESULT CTransformFilter::BeginFlush() {
    // With no connected output there is nobody to flush, which counts as success so the input side
    // can finish its own work. EndFlush and NewSegment do the same.
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverBeginFlush();
}
HRESULT CTransformFilter::EndFlush() {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverEndFlush();
}
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}

// ================= in-place transform =================
CTransInPlaceInputPin::CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter,
                                             HRESULT* phr, LPCWSTR name)
    : CTransformInputPin(objectName, filter, phr, name), m_pTIPFilter(filter) {}

// One buffer passes through both sides, so both need the same type. A connected output therefore
// offers its peer's types here, and only a free output falls back to the base enumeration. The
// output pin mirrors this with the input's peer.
HRESULT CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    CTransInPlaceOutputPin* out = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (out->IsConnected()) return out->GetConnected()->EnumMediaTypes(e);
    return CBasePin::EnumMediaTypes(e);
}

// No CheckTransform here: the type has to suit the filter and, unchanged, the pin downstream.
// QueryAccept may say S_FALSE, which is turned into a real failure code.
HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = m_pTIPFilter->CheckInputType(mt);
    if (hr != S_OK) return hr;
    CTransInPlaceOutputPin* out = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (out->IsConnected())
        return out->GetConnected()->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Offers upstream the allocator of the downstream pin, so that samples can be written straight
// into the buffers the next filter wants and pass through without a copy.
HRESULT CTransInPlaceInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (out->IsConnected() && out->ConnectedIMemInputPin())
        return out->ConnectedIMemInputPin()->GetAllocator(allocator);
    return CTransformInputPin::GetAllocator(allocator);
}

// Upstream announces the allocator it chose. Normally the same one is passed downstream and both
// sides share it. If the samples are read-only and this filter writes into them, the output keeps
// a separate allocator, and Receive later sees the difference and copies.
HRESULT CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    m_bReadOnly = readOnly != 0;
    CTransInPlaceOutputPin* out = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (!out->IsConnected()) return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    HRESULT hr = S_OK;
    if (readOnly && m_pTIPFilter->m_bModifiesData) {
        // We must write: samples get copied into the output's own allocator.
        IMemAllocator* outAlloc = out->PeekAllocator();
        bool release = false;
        if (!outAlloc && out->ConnectedIMemInputPin()) {
            // GetAllocator hands over a reference that must be released below, while PeekAllocator
            // gives a borrowed pointer. The release flag tells the two apart.
            hr = out->ConnectedIMemInputPin()->GetAllocator(&outAlloc);
            release = SUCCEEDED(hr);
        }
        // Copying needs two separate allocators. If the output's is the read-only one itself, the
        // filter would write into shared samples, so the connection is refused.
        if (SUCCEEDED(hr) && outAlloc == allocator) hr = E_FAIL;
        if (SUCCEEDED(hr) && outAlloc) {
            ALLOCATOR_PROPERTIES props, actual;
            hr = allocator->GetProperties(&props);
            // The output's buffers are asked to match the upstream count and size, so that a
            // copied sample fits.
            if (SUCCEEDED(hr)) hr = outAlloc->SetProperties(&props, &actual);
        }
        if (release && outAlloc) outAlloc->Release();
    } else if (out->ConnectedIMemInputPin()) {
        hr = out->ConnectedIMemInputPin()->NotifyAllocator(allocator, readOnly);
        // The output pin records the allocator only after downstream has accepted it.
        if (SUCCEEDED(hr)) out->SetAllocator(allocator);
    }
    if (SUCCEEDED(hr)) {
        // AddRef comes before Release because the new allocator may be the one already held, and
        // releasing first could destroy it.
        allocator->AddRef();
        if (m_pAllocator) m_pAllocator->Release();
        m_pAllocator = allocator;
    }
    return hr;
}

// Passes on the needs of the downstream pin, since its requirements apply to buffers that travel
// through unchanged. E_NOTIMPL tells upstream there are none to respect.
HRESULT CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CTransInPlaceOutputPin* out = static_cast<CTransInPlaceOutputPin*>(m_pTIPFilter->OutputPin());
    if (out->IsConnected() && out->ConnectedIMemInputPin())
        return out->ConnectedIMemInputPin()->GetAllocatorRequirements(props);
    return E_NOTIMPL;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter,
                                               HRESULT* phr, LPCWSTR name)
    : CTransformOutputPin(objectName, filter, phr, name), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    CTransformInputPin* in = m_pTIPFilter->InputPin();
    if (in->IsConnected()) return in->GetConnected()->EnumMediaTypes(e);
    return CBasePin::EnumMediaTypes(e);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* mt) {
    CTransformInputPin* in = m_pTIPFilter->InputPin();
    if (!in->IsConnected()) return E_INVALIDARG;
    // The filter must handle the type, and the pin upstream must be able to deliver it as well,
    // because CompleteConnect may reconnect the input with the type agreed here.
    if (m_pTIPFilter->CheckInputType(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    return in->GetConnected()->QueryAccept(mt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    // Prefer passing the input side's allocator on, so samples need no copy.
    // A filter that writes into samples it was given read-only (a tee's,
    // shared by every branch) takes an allocator of its own and copies.
    auto* in = static_cast<CTransInPlaceInputPin*>(m_pTIPFilter->InputPin());
    IMemAllocator* inAlloc = in->PeekAllocator();
    const bool readOnly = in->IsReadOnly();
    if (inAlloc && !(readOnly && m_pTIPFilter->m_bModifiesData)) {
        if (*allocator == inAlloc) return S_OK;
        // If downstream refuses the input's allocator, control falls to the base negotiation
        // below. The two sides then differ and every media sample is copied.
        if (SUCCEEDED(pin->NotifyAllocator(inAlloc, readOnly))) {
            inAlloc->AddRef();
            if (*allocator) (*allocator)->Release();
            *allocator = inAlloc;
            return S_OK;
        }
    }
    return CBaseOutputPin::DecideAllocator(pin, allocator);
}

void CTransInPlaceOutputPin::SetAllocator(IMemAllocator* allocator) {
    allocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = allocator;
}

// With modifiesData true, read-only samples are copied before Transform writes to them. With
// false, even a read-only allocator is shared by both sides.
CTransInPlaceFilter::CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid,
                                         HRESULT* phr, bool modifiesData)
    : CTransformFilter(name, outer, clsid), m_bModifiesData(modifiesData) {
    (void)phr;
}

// GetPin and the pins cast these objects to the in-place pin classes without a check, so an
// override has to return a class derived from them.
CBasePin* CTransInPlaceFilter::CreateInputPin() {
    HRESULT hr = S_OK;
    return new CTransInPlaceInputPin("in-place input", this, &hr, L"Input");
}
CBasePin* CTransInPlaceFilter::CreateOutputPin() {
    HRESULT hr = S_OK;
    return new CTransInPlaceOutputPin("in-place output", this, &hr, L"Output");
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
    return CTransformFilter::GetPin(n);
}

// In-place pins list the types of the peer on the other side, so the filter has no list of its
// own.
HRESULT CTransInPlaceFilter::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

// Starts from the properties of the input's allocator, or from one buffer of unknown size, and
// raises them to what props asks for. With 3 buffers of 4096 bytes upstream and 5 of 1024 in
// props, the request becomes 5 of 4096.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
    ALLOCATOR_PROPERTIES request{}, actual{};
    CTransInPlaceInputPin* in = static_cast<CTransInPlaceInputPin*>(InputPin());
    if (in->IsConnected() && in->PeekAllocator()) {
        if (FAILED(in->PeekAllocator()->GetProperties(&request)))
            request = ALLOCATOR_PROPERTIES{1, 0, 1, 0};
    } else {
        request = ALLOCATOR_PROPERTIES{1, 0, 1, 0};
    }
    if (props) {
        request.cBuffers = std::max(request.cBuffers, props->cBuffers);
        request.cbBuffer = std::max(request.cbBuffer, props->cbBuffer);
        if (props->cbAlign > request.cbAlign) request.cbAlign = props->cbAlign;
        if (props->cbPrefix > request.cbPrefix) request.cbPrefix = props->cbPrefix;
    }
    if (request.cBuffers < 1) request.cBuffers = 1;
    if (request.cbAlign < 1) request.cbAlign = 1;
    if (request.cbBuffer < 1) {
        // Nothing upstream yet: size from the connection's fixed sample size.
        request.cbBuffer =
            static_cast<LONG>(std::max<ULONG>(OutputPin()->CurrentMediaType().GetSampleSize(), 1));
    }
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than was asked, so the actual values are
    // checked too.
    if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
    return S_OK;
}

// Once the output is connected both sides must carry one type, as the same bytes pass through.
// Equal types, or an input that isn't connected, need no work.
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) {
    (void)receivePin;
    // An output type that differs from the input's means the upstream side has
    // to reconnect with the type now agreed downstream.
    if (dir == PINDIR_OUTPUT && m_pInput && m_pInput->IsConnected() && m_pGraph &&
        !(m_pInput->CurrentMediaType() == m_pOutput->CurrentMediaType())) {
        return m_pGraph->Reconnect(m_pInput);
    }
    return S_OK;
}

// Compares pointers only, and decides for each sample in Receive whether to copy. Two null
// allocators count as the same.
bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    if (!m_pInput || !m_pOutput) return false;
    return static_cast<CTransInPlaceInputPin*>(m_pInput)->PeekAllocator() !=
        static_cast<CTransInPlaceOutputPin*>(m_pOutput)->PeekAllocator();
}

bool CTransInPlaceFilter::TypesMatch() {
    return m_pInput && m_pOutput && m_pInput->CurrentMediaType() == m_pOutput->CurrentMediaType();
}

// Duplicates a sample into a buffer of the output's allocator, with its times, flags and data. The
// caller owns the returned reference; null means no buffer was available.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* source) {
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->SampleProps();
    IMediaSample* dest = nullptr;
    REFERENCE_TIME s = props.tStart, e = props.tStop;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(
        &dest, (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &s : nullptr,
        (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &e : nullptr,
        m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr) || !dest) return nullptr;
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID)
        dest->SetTime(&s, (props.dwSampleFlags & AM_SAMPLE_STOPVALID) ? &e : nullptr);
    dest->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    dest->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ||
                           m_bSampleSkipped);
    dest->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    // A format change travels attached to a sample, so it has to be carried over to the copy.
    if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType)
        dest->SetMediaType(props.pMediaType);
    LONGLONG ms, me;
    if (source->GetMediaTime(&ms, &me) == S_OK) dest->SetMediaTime(&ms, &me);
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    source->GetPointer(&src);
    dest->GetPointer(&dst);
    LONG len = source->GetActualDataLength();
    // The length is held between 0 and the size of the destination: 5000 bytes going into a
    // 4096-byte buffer copy 4096, and the actual length is set to match.
    if (len > dest->GetSize()) len = dest->GetSize();
    if (len < 0) len = 0;
    if (src && dst && len > 0) std::memcpy(dst, src, static_cast<size_t>(len));
    dest->SetActualDataLength(len);
    return dest;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->SampleProps();
    if (props.dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
    if (UsingDifferentAllocators()) {
        sample = Copy(sample);
        if (!sample) return E_UNEXPECTED;
    } else {
        // Copy returns a sample with a reference of its own, so this path takes one too. Either
        // way the single Release at the end is right, and the caller's reference isn't touched.
        sample->AddRef();
    }
    HRESULT hr = Transform(sample);
    if (SUCCEEDED(hr)) {
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(sample);
        } else {
            // As in the base class, a drop is reported upstream as S_OK and leaves a mark for the
            // next buffer.
            hr = S_OK;
            m_bSampleSkipped = true;
            if (!m_bQualityChanged) {
                m_bQualityChanged = true;
                NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            }
        }
    }
    sample->Release();
    return hr;
}
