/*
 * Splits one interleaved 16-bit stream into up to eight stereo streams, sample by sample. Receive
 * asks InitOutputSample for a buffer per connected output, copies that output's channel pair into
 * it, and delivers once the copying loop is over. Frames are stepped by Stride, which prefers the
 * channel setting over the input type's count; Pause copies that count before streaming starts and
 * Receive replaces it on a type change. Buffers are sized by one shared rule, DecideOutputBuffer,
 * while end of stream, flushes and segments go out through ForEachConnected.
 */
#include "filters/PairSplitFilters/PairSplitter.h"

#include <algorithm>

#include "filters/AudioCommon/AudioFormat.h"

// ---------------- CPairOutputPin ----------------

CPairOutputPin::CPairOutputPin(CAudioMixN2Sample* filter, HRESULT* phr, LPCWSTR name, int index)
    : CTransformOutputPin("pair output", filter, phr, name), m_splitter(filter), m_index(index) {}

// Outputs 2 to 8 are unknown to the base transform, so each pin goes to the splitter itself and is
// sized by the same rule as output 1.
HRESULT CPairOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    return m_splitter->DecideOutputBuffer(m_index, allocator, props);
}

// ---------------- CAudioMixN2Sample ----------------

CUnknown* CAudioMixN2Sample::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CAudioMixN2Sample(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

CAudioMixN2Sample::CAudioMixN2Sample(IUnknown* outer, HRESULT* phr)
    : CTransformFilter("AudioMixN2", outer, CLSID_AudioMixN2) {
    (void)phr;
}

CAudioMixN2Sample::~CAudioMixN2Sample() {
    // Starts at 1 because index 0 is the base's own pin and is left to the base. If the pins were
    // never made the entries are still null, and deleting null does nothing.
    for (int k = 1; k < kOutputs; ++k) delete m_outputs[static_cast<size_t>(k)];
}

HRESULT CAudioMixN2Sample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAudioMixN2SampleSettings)
        return GetInterface(static_cast<IAudioMixN2SampleSettings*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioMixN2Sample::SetInputChannels(int count) {
    m_inputChannels = count;
    return S_OK;
}

HRESULT CAudioMixN2Sample::SetReservedValue(int value) {
    m_reserved = value;
    return S_OK;
}

CBasePin* CAudioMixN2Sample::CreateOutputPin() {
    HRESULT hr = S_OK;
    // Has to be a CPairOutputPin: GetPin casts the base's output pointer to that type without a
    // check.
    return new CPairOutputPin(this, &hr, L"XForm Out1", 0);
}

CBasePin* CAudioMixN2Sample::GetPin(int n) {
    if (!m_pinsMade) {
        // Set before the base is called, so that a GetPin made while the pins are being built does
        // not start a second set.
        m_pinsMade = true;
        CTransformFilter::GetPin(0);
        m_outputs[0] = static_cast<CPairOutputPin*>(m_pOutput);
        // Names count from 1 and indexes from 0: k = 1 makes "XForm Out2" and k = 7 makes "XForm
        // Out8".
        for (int k = 1; k < kOutputs; ++k) {
            HRESULT hr = S_OK;
            std::wstring name = L"XForm Out" + std::to_wstring(k + 1);
            m_outputs[static_cast<size_t>(k)] = new CPairOutputPin(this, &hr, name.c_str(), k);
        }
    }
    if (n == 0) return m_pInput;
    if (n >= 1 && n <= kOutputs) return m_outputs[static_cast<size_t>(n - 1)];
    return nullptr;
}

CPairOutputPin* CAudioMixN2Sample::Output(int index) {
    // Called for its side effect: until the pins are made the array holds only nulls.
    GetPin(0);
    return index >= 0 && index < kOutputs ? m_outputs[static_cast<size_t>(index)] : nullptr;
}

HRESULT CAudioMixN2Sample::Pause() {
    {
        CAutoLock lock(&m_csFilter);
        // Copied only when leaving the stopped state, ahead of the base's Pause. On a pause from
        // running, the streaming thread may be using the count or may have replaced it from a
        // sample's attached type.
        if (IsStopped()) m_typeChannels = hx::audio::typeChannels(&InputPin()->CurrentMediaType());
    }
    return CTransformFilter::Pause();
}

HRESULT CAudioMixN2Sample::Stop() {
    HRESULT hr = CTransformFilter::Stop();
    // The base stops output 1 only; the others let go of their buffers here.
    CAutoLock lock(&m_csFilter);
    for (int k = 1; k < kOutputs; ++k)
        if (CPairOutputPin* p = Output(k); p && p->IsConnected()) p->Inactive();
    return hr;
}

int CAudioMixN2Sample::Stride() const {
    // Read once, so that a setting changed on another thread between the test and the return
    // cannot slip through. The initial -1 and 0 both fall back to the type; with a setting of 8
    // and a six-channel type, frames are 8 samples apart.
    const int override = m_inputChannels;
    return override > 0 ? override : m_typeChannels;
}

HRESULT CAudioMixN2Sample::CheckInputType(const CMediaType* mtIn) {
    return hx::audio::pairCheckInputType(mtIn);
}

HRESULT CAudioMixN2Sample::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    CAutoLock lock(&m_csFilter);
    return hx::audio::pairCheckTransform(mtIn, mtOut);
}

HRESULT CAudioMixN2Sample::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(&m_csFilter);
    // No type is offered until the input is connected; after that position 0 has the one answer
    // and position 1 ends the enumeration.
    if (!InputPin()->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!mt) return E_POINTER;
    *mt = hx::audio::stereo48kType();
    return S_OK;
}

HRESULT CAudioMixN2Sample::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    return DecideOutputBuffer(0, allocator, props);
}

HRESULT CAudioMixN2Sample::DecideOutputBuffer(int index, IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    CPairOutputPin* out1 = Output(0);
    // Output 1 must be connected before another output can be sized, since its type is checked
    // below whichever pin asked.
    if (!InputPin()->IsConnected() || !out1->IsConnected()) return E_UNEXPECTED;
    (void)index;
    const int override = m_inputChannels;
    const int in =
        override > 0 ? override : hx::audio::typeChannels(&InputPin()->CurrentMediaType());
    if (in <= 0 || hx::audio::typeChannels(&out1->CurrentMediaType()) <= 0) return E_UNEXPECTED;
    IMemAllocator* inAlloc = InputPin()->Allocator();
    ALLOCATOR_PROPERTIES inProps{};
    if (!inAlloc || FAILED(inAlloc->GetProperties(&inProps))) return E_FAIL;
    // A stereo sample of a mono input is twice its size: room for all of it.
    const LONG frames = inProps.cbBuffer / (2 * in) + 1;
    ALLOCATOR_PROPERTIES req = inProps, got{};
    req.cBuffers = 1;
    // Four bytes per stereo frame, with one frame spare for the rounded division. A 1920-byte mono
    // input gives 961 frames and 3844 bytes; with six channels the 161 frames need only 644, so
    // the input's 1920 stays.
    req.cbBuffer = std::max(inProps.cbBuffer, frames * 4);
    if (req.cbAlign < 1) req.cbAlign = 1;
    HRESULT hr = allocator->SetProperties(&req, &got);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, which would leave too little
    // room for the copy.
    return got.cBuffers < req.cBuffers || got.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
}

// The base's output-sample preparation, for any of the outputs.
HRESULT CAudioMixN2Sample::InitOutputSample(CPairOutputPin* pin, IMediaSample* in,
                                            IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME s = props.tStart, e = props.tStop;
    const bool hasStart = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const bool hasStop = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    IMediaSample* o = nullptr;
    // On success the reference passes to the caller, which must release it; on failure the
    // caller's pointer stays null. Times the input does not have are passed as null.
    HRESULT hr = pin->GetDeliveryBuffer(&o, hasStart ? &s : nullptr, hasStop ? &e : nullptr, flags);
    if (FAILED(hr)) return hr;
    if (hasStart) o->SetTime(&s, hasStop ? &e : nullptr);
    o->SetSyncPoint((props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
    o->SetDiscontinuity((props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ||
                        m_bSampleSkipped);
    o->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
    LONGLONG ms, me;
    if (in->GetMediaTime(&ms, &me) == S_OK) o->SetMediaTime(&ms, &me);
    *out = o;
    return S_OK;
}

HRESULT CAudioMixN2Sample::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
    CPairOutputPin* out1 = Output(0);
    // Anything but media data has no channel pairs to split, so it goes on unchanged, and through
    // output 1 alone.
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return out1->IsConnected() ? out1->Deliver(sample) : S_OK;

    // An in-band type change: the input pin has taken it already.
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        // Kept for the samples that follow, which carry no type of their own. The attached type is
        // a copy that has to be freed here.
        m_typeChannels = hx::audio::typeChannels(attached);
        DeleteMediaType(attached);
    }

    // Holds one reference per buffer obtained; releaseAll drops them at the end, whether or not
    // they were delivered.
    std::array<IMediaSample*, kOutputs> outs{};
    auto releaseAll = [&] {
        for (auto*& o : outs)
            if (o) {
                o->Release();
                o = nullptr;
            }
    };
    HRESULT hr = S_OK;
    BYTE* src = nullptr;
    const bool haveInput = SUCCEEDED(sample->GetPointer(&src)) && src;
    // Never more than the buffer holds, whatever the sample claims.
    const size_t inBytes =
        static_cast<size_t>(std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize()));
    // Taken once for the whole sample, so that a setting changed meanwhile cannot give the outputs
    // different strides.
    const int stride = Stride();
    for (int k = 0; k < kOutputs; ++k) {
        CPairOutputPin* pin = Output(k);
        if (!pin->IsConnected()) continue;
        IMediaSample* o = nullptr;
        hr = InitOutputSample(pin, sample, &o);
        if (FAILED(hr)) continue;
        outs[static_cast<size_t>(k)] = o;
        BYTE* dst = nullptr;
        if (!haveInput || FAILED(o->GetPointer(&dst)) || !dst) {
            hr = E_FAIL;
            continue;
        }
        REFERENCE_TIME s = 0, e = 0;
        // Replaces the stamp from InitOutputSample only when the sample has both times. With a
        // start alone GetTime answers VFW_S_NO_STOP_TIME, and the earlier stamp stays.
        if (sample->GetTime(&s, &e) == S_OK) o->SetTime(&s, &e);
        // Channels count from 0 here: k = 2, the third output, takes channels 4 and 5. The byte
        // count returned becomes the output's data length.
        const size_t n =
            hx::audio::copyChannelPair(src, inBytes, stride, 2 * k, 2 * k + 1, dst,
                                       static_cast<size_t>(std::max<LONG>(o->GetSize(), 0)));
        o->SetActualDataLength(static_cast<LONG>(n));
        hr = S_OK;
    }
    if (hr == S_OK) {
        for (int k = 0; k < kOutputs; ++k)
            if (IMediaSample* o = outs[static_cast<size_t>(k)]) hr = Output(k)->Deliver(o);
        m_bSampleSkipped = false;
    } else if (SUCCEEDED(hr)) {
        m_bSampleSkipped = true;
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        hr = S_OK;
    }
    releaseAll();
    return hr;
}

template <class F>
HRESULT CAudioMixN2Sample::ForEachConnected(F&& f) {
    // A failure does not end the loop, so the remaining outputs still get the call. The first
    // failure is the one returned: if outputs 2 and 5 fail, the caller sees that of output 2.
    HRESULT result = S_OK;
    for (int k = 0; k < kOutputs; ++k)
        if (CPairOutputPin* p = Output(k); p->IsConnected()) {
            HRESULT hr = f(p);
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    return result;
}

HRESULT CAudioMixN2Sample::EndOfStream() {
    m_bEOSDelivered = true;
    return ForEachConnected([](CPairOutputPin* p) { return p->DeliverEndOfStream(); });
}
HRESULT CAudioMixN2Sample::BeginFlush() {
    return ForEachConnected([](CPairOutputPin* p) { return p->DeliverBeginFlush(); });
}
HRESULT CAudioMixN2Sample::EndFlush() {
    return ForEachConnected([](CPairOutputPin* p) { return p->DeliverEndFlush(); });
}
HRESULT CAudioMixN2Sample::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The segment goes on unaltered because output samples carry the input's own time stamps.
    return ForEachConnected(
        [&](CPairOutputPin* p) { return p->DeliverNewSegment(start, stop, rate); });
}
