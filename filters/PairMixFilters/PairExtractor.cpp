/*
 * Picks two channels out of each interleaved 16-bit input sample and writes them as stereo. Shared
 * audio helpers check the types and copy the data; the code here settles the output type, the
 * buffer size, the channel count and the times. Pause reads the channel count from the connected
 * type, and Transform replaces it when a sample brings a type of its own. A positive
 * SetInputChannels value overrides the count for both buffer sizing and copying.
 */
#include "filters/PairMixFilters/PairExtractor.h"

#include <algorithm>

#include "filters/AudioCommon/AudioFormat.h"

CUnknown* CAudioMixSample::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CAudioMixSample(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

CAudioMixSample::CAudioMixSample(IUnknown* outer, HRESULT* phr)
    : CTransformFilter("AudioMix22", outer, CLSID_AudioMix22) {
    (void)phr;
}

HRESULT CAudioMixSample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAudioMixSampleSettings)
        return GetInterface(static_cast<IAudioMixSampleSettings*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The index is stored unchecked and is read afresh by each Transform call, so a change applies
// from the next sample.
HRESULT CAudioMixSample::SetLeftChannel(int index) {
    m_left = index;
    return S_OK;
}
HRESULT CAudioMixSample::SetRightChannel(int index) {
    m_right = index;
    return S_OK;
}
HRESULT CAudioMixSample::SetInputChannels(int count) {
    m_inputChannels = count;
    return S_OK;
}
HRESULT CAudioMixSample::SetPairIndex(int index) {
    m_pairIndex = index;
    return S_OK;
}

int CAudioMixSample::InputChannels(const AM_MEDIA_TYPE& type) const {
    const int override = m_inputChannels;
    return override > 0 ? override : hx::audio::typeChannels(&type);
}

HRESULT CAudioMixSample::CheckInputType(const CMediaType* mtIn) {
    return hx::audio::pairCheckInputType(mtIn);
}

HRESULT CAudioMixSample::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    CAutoLock lock(&m_csFilter);
    return hx::audio::pairCheckTransform(mtIn, mtOut);
}

// Offers a single type, at position 0, and only once the input is connected.
HRESULT CAudioMixSample::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(&m_csFilter);
    if (!InputPin()->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!mt) return E_POINTER;
    *mt = hx::audio::stereo48kType();
    return S_OK;
}

HRESULT CAudioMixSample::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    if (!InputPin()->IsConnected() || !OutputPin()->IsConnected()) return E_UNEXPECTED;
    const int in = InputChannels(InputPin()->CurrentMediaType());
    if (in <= 0 || hx::audio::typeChannels(&OutputPin()->CurrentMediaType()) <= 0)
        return E_UNEXPECTED;
    IMemAllocator* inAlloc = InputPin()->Allocator();
    ALLOCATOR_PROPERTIES inProps{};
    if (!inAlloc || FAILED(inAlloc->GetProperties(&inProps))) return E_FAIL;
    // For 8192-byte input buffers of 8 channels, x is 4 + 1280 = 1284, already a multiple of 4,
    // and the request is 12 * 1284 = 15408 bytes. The 512 frames of such a buffer need only 2048
    // bytes as stereo.
    const int64_t x =
        (4 + static_cast<int64_t>(2.0 * inProps.cbBuffer * 1.25 / (in * 2.0))) & ~int64_t{3};
    ALLOCATOR_PROPERTIES req{}, got{};
    req.cBuffers = 1;
    req.cbBuffer = static_cast<LONG>(std::min<int64_t>(12 * x, 0x7FFFFFFF));
    req.cbAlign = std::max<LONG>(inProps.cbAlign, 1);
    req.cbPrefix = inProps.cbPrefix;
    HRESULT hr = allocator->SetProperties(&req, &got);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the result is compared.
    return got.cBuffers < req.cBuffers || got.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CAudioMixSample::Pause() {
    {
        CAutoLock lock(&m_csFilter);
        // Read only when leaving the stopped state; while streaming, the count belongs to
        // Transform and may come from a sample's own type.
        if (IsStopped()) m_typeChannels = hx::audio::typeChannels(&InputPin()->CurrentMediaType());
    }
    return CTransformFilter::Pause();
}

HRESULT CAudioMixSample::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    AM_MEDIA_TYPE* attached = nullptr;
    // S_OK means the sample carries a type change, handed over as a copy that must be deleted
    // here.
    if (in->GetMediaType(&attached) == S_OK && attached) {
        m_typeChannels = hx::audio::typeChannels(attached);
        DeleteMediaType(attached);
    }
    const int override = m_inputChannels;
    const int stride = override > 0 ? override : m_typeChannels;
    REFERENCE_TIME s = 0, e = 0;
    if (in->GetTime(&s, &e) == S_OK) out->SetTime(&s, &e);
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(in->GetPointer(&src)) || !src || FAILED(out->GetPointer(&dst)) || !dst)
        return E_FAIL;
    // Keeps a negative or oversized reported length within the input buffer.
    const size_t inBytes =
        static_cast<size_t>(std::clamp<LONG>(in->GetActualDataLength(), 0, in->GetSize()));
    const size_t n =
        hx::audio::copyChannelPair(src, inBytes, stride, m_left, m_right, dst,
                                   static_cast<size_t>(std::max<LONG>(out->GetSize(), 0)));
    out->SetActualDataLength(static_cast<LONG>(n));
    // A stereo 16-bit frame is four bytes, so 4096 bytes count as 1024 frames.
    const LONGLONG count = static_cast<LONGLONG>(n / 4);
    LONGLONG ms = 0, me = 0;
    if (in->GetMediaTime(&ms, &me) == S_OK) {
        // Media times are counted in output frames, not copied. With 1024 frames per sample, an
        // input starting at 0 gives 0 to 1024 and the next gives 1024 to 2048, whatever its own
        // start above 0. Samples without a media time do not advance the counter.
        if (ms <= 0) m_mediaCounter = 0;
        LONGLONG a = m_mediaCounter, b = m_mediaCounter + count;
        out->SetMediaTime(&a, &b);
        m_mediaCounter = b;
    }
    return S_OK;
}
