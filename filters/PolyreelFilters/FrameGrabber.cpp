#include "filters/PolyreelFilters/FrameGrabber.h"

#include <new>

CSampleFrameGrabber::CSampleFrameGrabber(IUnknown* outer, HRESULT* phr)
    : CGrabberFilterBase("SampleFrameGrabber", outer, CLSID_SampleFrameGrabber, phr,
                         "SampleFrameGrabberOutAllocator") {
    m_passUncopiedToNullRenderer = true;
}

CUnknown* CSampleFrameGrabber::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CSampleFrameGrabber(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CSampleFrameGrabber::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFrameGrabberSample)
        return GetInterface(static_cast<IFrameGrabberSample*>(this), ppv);
    return CGrabberFilterBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSampleFrameGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
    return SetAccepted(type);
}

HRESULT CSampleFrameGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
    return ConnectedType(type);
}

HRESULT CSampleFrameGrabber::SetCallback(FrameGrabberCallback callback, void* context) {
    CAutoLock lock(&m_grabberLock);
    // Context first: a streaming thread that sees the new callback sees its context.
    m_context = context;
    m_callback = callback;
    return S_OK;
}

HRESULT CSampleFrameGrabber::SetReservedFlag(BOOL flag) {
    m_reservedFlag = flag ? 1 : 0;
    return S_OK;
}

HRESULT CSampleFrameGrabber::SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) {
    CBasePin* in = GetPin(0);
    CBasePin* out = GetPin(1);
    if (!in || !out) return E_POINTER;
    // Refused while connected before the filter lock is taken: a host calling
    // this from its callback (the streaming thread) must not wait for a Stop.
    if (in->IsConnected() || out->IsConnected()) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (in->IsConnected() || out->IsConnected()) return E_INVALIDARG;
    if (properties.cBuffers != 1) return E_INVALIDARG;
    if (!buffer) return E_POINTER;
    // The buffer's length is what the properties say (prefix + size): both
    // must be sensible before anything is laid out in it.
    if (properties.cbBuffer <= 0 || properties.cbPrefix < 0 || properties.cbAlign < 0)
        return E_INVALIDARG;
    return GrabberInput()->SetDeliveryBuffer(properties, buffer);
}

HRESULT CSampleFrameGrabber::Transform(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CGrabberInputPin* in = GrabberInput();
    FrameGrabberCallback cb = m_callback;
    if (!cb) {
        in->m_mediaTypeChanged = 0;
        return S_OK;
    }
    HRESULT hr = cb(sample, in->m_mediaTypeChanged, m_context);
    in->m_mediaTypeChanged = 0;
    return hr;
}

HRESULT CSampleFrameGrabber::EndOfStream() {
    // The host learns of the end through its callback; nothing goes downstream.
    FrameGrabberCallback cb = m_callback;
    if (cb) cb(nullptr, 0, m_context);
    return S_OK;
}
