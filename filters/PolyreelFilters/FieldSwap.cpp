#include "filters/PolyreelFilters/FieldSwap.h"

#include <cstring>
#include <new>

#include "filters/PolyreelFilters/GrabberBase.h"

CFrameSwapFields::CFrameSwapFields(IUnknown* outer, HRESULT* phr)
    : CTransInPlaceFilter("PAL Field Swap", outer, CLSID_FrameSwapFields, phr, true) {}

CUnknown* CFrameSwapFields::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CFrameSwapFields(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

HRESULT CFrameSwapFields::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFrameSwapFieldsSettings)
        return GetInterface(static_cast<IFrameSwapFieldsSettings*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFrameSwapFields::SetSwapMode(int mode) {
    m_swapMode = mode;
    return S_OK;
}

HRESULT CFrameSwapFields::SetOutputType(int type) {
    m_outputType = type;
    return S_OK;
}

HRESULT CFrameSwapFields::GetSwapMode(int* mode) {
    if (mode) *mode = m_swapMode;
    return S_OK;
}

HRESULT CFrameSwapFields::CheckInputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Video) return S_FALSE;
    if (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2) return S_FALSE;
    bool known = mt->subtype == MEDIASUBTYPE_I420;
    for (const GUID* g : kEightVideoTypes) known = known || mt->subtype == *g;
    if (!known) return VFW_E_INVALID_MEDIA_TYPE;
    // Lines are found by dividing the buffer by the picture height: a picture
    // without a readable, positive height has no lines to move.
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(mt);
    if (!bih || bih->biHeight <= 0) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

HRESULT CFrameSwapFields::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // One proposal, the input's type (as ARGB32 when asked to re-type): an
    // answer for every position would never end an enumeration.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CTransformInputPin* in = InputPin();
    if (in && in->IsConnected()) *mt = in->CurrentMediaType();
    if (m_outputType != 0) {
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_ARGB32);
    }
    return S_OK;
}

HRESULT CFrameSwapFields::Transform(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (m_outputType == 3) {
        AM_MEDIA_TYPE* own = nullptr;
        if (sample->GetMediaType(&own) == S_OK && own) {
            own->subtype = MEDIASUBTYPE_ARGB32;
            sample->SetMediaType(own);
            DeleteMediaType(own);
        }
    }
    // The input's type as this streaming thread last set it (at connection or
    // by a type change on a sample); never through the filter lock, which a
    // Stop holds while it waits for this thread to leave Receive.
    CTransformInputPin* in = InputPin();
    if (!in || !in->IsConnected()) return S_OK;
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(&in->CurrentMediaType());
    // A type changed in mid-stream to one without a positive height passes untouched.
    if (!bih || bih->biHeight <= 0) return S_OK;
    const LONG height = bih->biHeight;

    // Without a swap the buffer is not asked for: a picture the sample
    // carries by reference stays so (SamplePicture.h).
    const int mode = m_swapMode;
    if (mode == 0) return S_OK;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr) || !data) return hr;
    LONG length = sample->GetActualDataLength();
    if (length <= 0) length = sample->GetSize();
    if (length <= 0) return S_OK;

    if (in->CurrentMediaType().subtype == MEDIASUBTYPE_I420) {
        // Planar 4:2:0: each plane's lines move on their own (the chroma
        // planes have half the width and half the lines).
        const int64_t w = bih->biWidth, cw = (w + 1) / 2, ch = (int64_t(height) + 1) / 2;
        const int64_t luma = w * height, chroma = cw * ch;
        if (w <= 0 || luma + 2 * chroma > length) return S_OK;
        SwapLines(data, w, height, mode);
        SwapLines(data + luma, cw, ch, mode);
        SwapLines(data + luma + chroma, cw, ch, mode);
        return hr;
    }
    const LONG line = length / height;
    if (line <= 0) return S_OK;
    SwapLines(data, line, height, mode);
    return hr;
}

void CFrameSwapFields::SwapLines(BYTE* data, int64_t line, int64_t lines, int mode) {
    if (line <= 0 || lines <= 0) return;
    if (mode == 3) {
        for (int64_t i = 0; i < lines / 2; ++i)
            std::memcpy(data + (2 * i + 1) * line, data + 2 * i * line, static_cast<size_t>(line));
    } else if (mode != 0) {
        std::memmove(data + line, data, static_cast<size_t>((lines - 1) * line));
    }
}
