/*
 * Negotiates types and allocators around a derived class's Transform, and decides whether that
 * works on the upstream sample or on a copy. CheckInputType holds proposals against the host's
 * accepted type or, without one, a built-in list. The input pin can offer an allocator laid over a
 * host buffer, while the output pin brings one of its own. Receive joins the two sides: it copies
 * where needed, calls Transform and delivers the sample if the result is S_OK. CompleteConnect
 * notes a null renderer downstream, which PassesUncopied consults to spare the copy.
 */
#include "filters/PolyreelFilters/GrabberBase.h"

#include <cstring>
#include <cwchar>
#include <new>

// The order is the order of proposal: the input pin's GetMediaType indexes this table by position,
// so its limit of 8 must match the length here.
const GUID* const kEightVideoTypes[8] = {
    &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY,
    &MEDIASUBTYPE_RGB24,  &MEDIASUBTYPE_HDYC,  &MEDIASUBTYPE_v210, &MEDIASUBTYPE_r210};

namespace {

// The string goes back in COM task memory, which the caller frees with CoTaskMemFree. The length
// includes the terminator: "In" takes three characters.
HRESULT idCopy(const wchar_t* text, LPWSTR* id) {
    if (!id) return E_POINTER;
    size_t n = std::wcslen(text) + 1;
    *id = static_cast<wchar_t*>(CoTaskMemAlloc(n * sizeof(wchar_t)));
    if (!*id) return E_OUTOFMEMORY;
    std::wmemcpy(*id, text, n);
    return S_OK;
}

// Zero and one both mean no alignment, so they must compare as equal in SetProperties.
int alignOf(LONG a) {
    return a < 1 ? 1 : static_cast<int>(a);
}

// Allocator whose one sample lies in a buffer of the host's own. The host's
// buffer holds prefix + size bytes; the sample never reaches past it, whatever
// alignment was asked for, and upstream is granted exactly the host's size.
class CSampleFrameGrabberAllocator final : public CBaseAllocator {
public:
    CSampleFrameGrabberAllocator(const ALLOCATOR_PROPERTIES& props, BYTE* buffer, HRESULT* phr)
        : CBaseAllocator("SampleFrameGrabberAllocator", nullptr, phr),
          m_props(props),
          m_buffer(buffer) {}

    // Grants the host's layout whole or refuses. For a host buffer of 1000 bytes, a request for
    // 800 is granted 1000 and one for 1200 fails. The prefix must match exactly, because it fixes
    // where the sample starts in the host's memory.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual) return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
            if (m_outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
        }
        if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 ||
            request->cbAlign < 0)
            return E_INVALIDARG;
        if (alignOf(request->cbAlign) != alignOf(m_props.cbAlign)) return VFW_E_BADALIGN;
        if (request->cbPrefix != m_props.cbPrefix || request->cbBuffer > m_props.cbBuffer ||
            request->cBuffers > m_props.cBuffers)
            return E_FAIL;
        ALLOCATOR_PROPERTIES granted = m_props;
        return CBaseAllocator::SetProperties(&granted, actual);
    }

protected:
    HRESULT Alloc() override {
        // A new commit with unchanged properties reuses the existing sample, which Free left in
        // place.
        if (!m_bChanged && !m_all.empty()) return S_OK;
        if (!m_buffer) return E_OUTOFMEMORY;
        if (m_lCount != 1 || m_lSize <= 0) return VFW_E_SIZENOTSET;
        DeleteAllSamples();
        HRESULT hr = S_OK;
        // The sample starts behind the prefix: with a prefix of 16 and a size of 1000 it covers
        // bytes 16 to 1015 of the host's buffer.
        auto* s = new (std::nothrow)
            CMediaSample("delivery sample", this, &hr, m_buffer + m_lPrefix, m_lSize);
        if (!s) return E_OUTOFMEMORY;
        AddNewSample(s);
        m_bChanged = false;
        return S_OK;
    }
    void Free() override {}  // the memory is the host's; samples stay until a change

private:
    ALLOCATOR_PROPERTIES m_props;
    BYTE* m_buffer;
};

}  // namespace

// ================= input pin =================
CGrabberInputPin::CGrabberInputPin(CGrabberFilterBase* filter, HRESULT* phr)
    : CTransInPlaceInputPin("grabber input", filter, phr, L"Input"), m_grabber(filter) {}

CGrabberInputPin::~CGrabberInputPin() {
    if (m_private) m_private->Release();
}

// The flag stays up until a Transform reads it: CSampleFrameGrabber hands it to the callback with
// the next sample and then clears it, so a change is reported once.
HRESULT CGrabberInputPin::SetMediaType(const CMediaType* mt) {
    m_mediaTypeChanged = 1;
    return CTransInPlaceInputPin::SetMediaType(mt);
}

// A type accepted by the host is the only proposal. Otherwise the eight video subtypes are offered
// without a format block, so the other side has to supply size and layout.
HRESULT CGrabberInputPin::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    CMediaType accepted;
    if (m_grabber->AcceptedType(&accepted)) {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = accepted;
        return S_OK;
    }
    if (position >= 8) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(kEightVideoTypes[position]);
    return S_OK;
}

HRESULT CGrabberInputPin::QueryId(LPWSTR* id) {
    return idCopy(L"In", id);
}

// Once a delivery buffer is set, upstream is handed its allocator, with a reference the caller
// must release, so that it writes straight into the host's memory.
HRESULT CGrabberInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    {
        CAutoLock lock(m_pLock);
        if (m_private) {
            *allocator = m_private;
            m_private->AddRef();
            return S_OK;
        }
    }
    return CTransInPlaceInputPin::GetAllocator(allocator);
}

HRESULT CGrabberInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    {
        CAutoLock lock(m_pLock);
        // Samples from another allocator would lie outside the host's buffer, so the connection is
        // refused rather than letting the host wait for data that lands elsewhere.
        if (m_private && allocator != m_private) return E_FAIL;
    }
    return CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT CGrabberInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    {
        CAutoLock lock(m_pLock);
        if (m_private) {
            *props = m_deliveryProps;
            return S_OK;
        }
    }
    return CTransInPlaceInputPin::GetAllocatorRequirements(props);
}

bool CGrabberInputPin::UsesDeliveryBuffer() const {
    return m_hasDeliveryBuffer.load();
}

// Replaces an earlier delivery allocator. GetAllocator, NotifyAllocator and
// GetAllocatorRequirements all go by m_private, so a new buffer only takes part in connections
// made afterwards; CSampleFrameGrabber refuses the call while connected.
HRESULT CGrabberInputPin::SetDeliveryBuffer(const ALLOCATOR_PROPERTIES& props, BYTE* buffer) {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CSampleFrameGrabberAllocator(props, buffer, &hr);
    if (m_private) {
        m_private->Release();
        m_private = nullptr;
    }
    if (!a) return E_OUTOFMEMORY;
    m_deliveryProps = props;
    m_hasDeliveryBuffer = true;
    // A new base-class object starts with a reference count of zero; this query takes the one
    // reference that m_private owns and the destructor gives back.
    return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_private));
}

// ================= output pin =================
CGrabberOutputPin::CGrabberOutputPin(CGrabberFilterBase* filter, HRESULT* phr,
                                     const char* allocatorName)
    : CTransInPlaceOutputPin("grabber output", filter, phr, L"Output"),
      m_allocatorName(allocatorName) {}

HRESULT CGrabberOutputPin::QueryId(LPWSTR* id) {
    return idCopy(L"Out", id);
}

HRESULT CGrabberOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (!pin || !allocator) return E_POINTER;
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // Never the downstream pin's allocator: samples downstream come from
    // buffers of our own, so the host's buffer (or upstream's) is never held
    // by a renderer waiting for its time, unless nothing here touches them
    // (see PassesUncopied).
    ALLOCATOR_PROPERTIES props{};
    // The result is not checked, since a pin may have no requirements to state. The zeroed
    // structure then stands, with alignment raised to 1.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CMemAllocator(m_allocatorName, nullptr, &hr);
    if (!a) return E_OUTOFMEMORY;
    IMemAllocator* alloc = nullptr;
    a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc));
    hr = m_pTIPFilter->DecideBufferSize(alloc, &props);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(alloc, FALSE);
    // On failure the only reference is dropped and the caller's pointer stays null; on success
    // that reference passes to the caller.
    if (FAILED(hr)) {
        alloc->Release();
        return hr;
    }
    *allocator = alloc;
    return S_OK;
}

// ================= filter =================
CGrabberFilterBase::CGrabberFilterBase(const char* name, IUnknown* outer, REFCLSID clsid,
                                       HRESULT* phr, const char* outputAllocatorName)
    : CTransInPlaceFilter(name, outer, clsid, phr, false),
      m_outputAllocatorName(outputAllocatorName) {}

CBasePin* CGrabberFilterBase::CreateInputPin() {
    HRESULT hr = S_OK;
    return new CGrabberInputPin(this, &hr);
}

CBasePin* CGrabberFilterBase::CreateOutputPin() {
    HRESULT hr = S_OK;
    return new CGrabberOutputPin(this, &hr, m_outputAllocatorName);
}

bool CGrabberFilterBase::AcceptedType(CMediaType* out) {
    CAutoLock lock(&m_grabberLock);
    // A null major type stands for "no type set", which is why SetAccepted stores exactly that
    // when given null.
    if (m_accepted.majortype == GUID_NULL) return false;
    *out = m_accepted;
    return true;
}

HRESULT CGrabberFilterBase::SetAccepted(const AM_MEDIA_TYPE* type) {
    CAutoLock lock(&m_grabberLock);
    if (!type) {
        m_accepted = CMediaType();
        m_accepted.majortype = GUID_NULL;
        return S_OK;
    }
    CMediaType copy(*type);
    if (type->cbFormat && type->pbFormat && !copy.Format()) return E_OUTOFMEMORY;
    m_accepted = copy;
    return S_OK;
}

HRESULT CGrabberFilterBase::ConnectedType(AM_MEDIA_TYPE* type) {
    CBasePin* in = InputPin();
    if (!in || !in->IsConnected()) return VFW_E_NOT_CONNECTED;
    return in->ConnectionMediaType(type);
}

// With an accepted type, its major type must match, while a null subtype or format type in it acts
// as a wildcard. Without one, anything but video passes, and video must be on the list below.
HRESULT CGrabberFilterBase::CheckInputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_grabberLock);
    if (m_accepted.majortype != GUID_NULL) {
        if (mt->majortype != m_accepted.majortype) return VFW_E_INVALID_MEDIA_TYPE;
        if (m_accepted.subtype != GUID_NULL && mt->subtype != m_accepted.subtype)
            return VFW_E_INVALID_MEDIA_TYPE;
        if (m_accepted.formattype != GUID_NULL && mt->formattype != m_accepted.formattype)
            return VFW_E_INVALID_MEDIA_TYPE;
        if (m_accepted.subtype == MEDIASUBTYPE_PCM &&
            m_accepted.formattype == FORMAT_WaveFormatEx) {
            // Tells the derived class that it will carry audio; CSampleFrameShift then limits its
            // copies to the filled part of each sample.
            OnAudioInput();
            // The rate is compared when the host gave one; a proposal without
            // a readable wave format cannot show it has that rate.
            const WAVEFORMATEX* want = GetWaveFormat(&m_accepted);
            if (want) {
                const WAVEFORMATEX* got = GetWaveFormat(mt);
                if (!got || got->nSamplesPerSec != want->nSamplesPerSec)
                    return VFW_E_INVALID_MEDIA_TYPE;
            }
        }
        return S_OK;
    }
    if (mt->majortype != MEDIATYPE_Video) {
        if (mt->majortype == MEDIATYPE_Audio) OnAudioInput();
        return S_OK;
    }
    // The eight video types, then planar 4:2:0 (taken when offered, never
    // proposed).
    static const GUID* const kTryOrder[9] = {
        &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY,
        &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_HDYC,
        &MEDIASUBTYPE_v210,  &MEDIASUBTYPE_r210,   &MEDIASUBTYPE_I420};
    for (const GUID* g : kTryOrder) {
        // The first video subtype to pass is latched by the check itself. After YUY2 has passed,
        // RGB32 is refused here.
        if (mt->subtype == *g && (m_latchedSubtype == GUID_NULL || m_latchedSubtype == *g)) {
            m_latchedSubtype = *g;
            return S_OK;
        }
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}

HRESULT CGrabberFilterBase::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->SampleProps();
    // Data of other streams bypasses Transform and goes downstream unchanged, or is dropped when
    // nothing is connected.
    if (props.dwStreamId != AM_STREAM_MEDIA) {
        if (m_pOutput->IsConnected()) return m_pOutput->Deliver(sample);
        return S_OK;
    }
    // A copy is needed only if the two sides use different allocators; with a shared one, the
    // upstream sample already lies in a buffer that downstream knows.
    if (UsingDifferentAllocators() && m_pOutput->IsConnected() && !PassesUncopied()) {
        sample = Copy(sample);
        if (!sample) return E_UNEXPECTED;
    } else {
        // Copy returns a sample that this method must release. The extra reference here puts the
        // upstream sample on the same footing, so one Release fits both branches.
        sample->AddRef();
    }
    HRESULT hr = Transform(sample);
    // A failure goes back upstream and the sample is not delivered. A success code other than
    // S_OK, such as S_FALSE, also drops the sample, but upstream sees S_OK and keeps sending.
    if (FAILED(hr)) {
        sample->Release();
        return hr;
    }
    // Only exactly S_OK passes the sample on; what downstream makes of it is
    // downstream's business.
    if (hr == S_OK && m_pOutput->IsConnected()) m_pOutput->Deliver(sample);
    sample->Release();
    return S_OK;
}

// The class id of the filter behind the receiving pin is looked up once per connection, so Receive
// needs only a flag for each sample. If the lookup fails, the flag is false and the copy is made.
HRESULT CGrabberFilterBase::CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) {
    if (dir == PINDIR_OUTPUT && receivePin) {
        bool nullRenderer = false;
        PIN_INFO info{};
        if (SUCCEEDED(receivePin->QueryPinInfo(&info)) && info.pFilter) {
            CLSID clsid{};
            nullRenderer =
                SUCCEEDED(info.pFilter->GetClassID(&clsid)) && clsid == CLSID_NullRenderer;
            // QueryPinInfo hands out the filter with a reference added, which has to be given back
            // here.
            info.pFilter->Release();
        }
        m_nullRendererDownstream = nullRenderer;
    }
    return CTransInPlaceFilter::CompleteConnect(dir, receivePin);
}

HRESULT CGrabberFilterBase::BreakConnect(PIN_DIRECTION dir) {
    if (dir == PINDIR_OUTPUT) m_nullRendererDownstream = false;
    return CTransInPlaceFilter::BreakConnect(dir);
}

// The copy only gives downstream a buffer of the grabber's own. A null
// renderer reads nothing of it, and where nothing here touches the sample a
// copy is a whole picture copied for nothing: the upstream sample goes on as
// it is. Unless it lies in the host's delivery buffer (the host reuses it) or
// upstream lent it read-only (the callback, or a filter downstream told it
// may write, could write into it).
bool CGrabberFilterBase::PassesUncopied() const {
    const auto* in = static_cast<const CGrabberInputPin*>(m_pInput);
    if (in->LentReadOnly() || in->UsesDeliveryBuffer()) return false;
    // For CSampleFrameGrabber this means that without a callback the upstream sample goes on to
    // whatever is connected, and with one only to a null renderer. The two vetoes above come first
    // and hold in both cases.
    if (!TouchesSamples()) return true;
    return m_passUncopiedToNullRenderer && m_nullRendererDownstream.load();
}
