/*
 * Turns incoming audio samples into integer PCM samples through a resampling core inside a
 * DirectShow transform filter. The setters and pin connection fix the formats, DecideBufferSize
 * sizes the output buffers from them, and Pause copies them for streaming and builds the core
 * before the first sample arrives. In block mode Receive runs ConvertInput, AppendOutput and
 * DeliverBlocks, with converted bytes waiting in m_accum; in direct mode the base class calls
 * Transform, which shares ConvertInput but writes straight to the output sample. NewSegment
 * discards what waits and EndOfStream sends it. Code that needs both locks takes the filter lock
 * before the stream lock.
 */
#include "filters/Resamplex/ResamplerFilter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "filters/AudioCommon/AudioFormat.h"
#include "platform/com/Server.h"

using hx::audio::AudioFormat;
using hx::audio::readAudioFormat;

namespace {

// The order here is the order GetMediaType offers rates in. The filter works on its own copy,
// m_rates, because CompleteConnect moves the input's rate to the front.
constexpr int kRateTable[13] = {384000, 192000, 96000, 88200, 64000, 48000, 44100,
                                32000,  22050,  16000, 11025, 8000,  6000};
// 16 bits leads, so it is offered first whatever the input's width is.
constexpr int16_t kWidthTable[4] = {16, 8, 24, 32};
constexpr int kMinSampleMs = 5, kMaxSampleMs = 250;

// The 64-bit parameter holds an unsigned 32-bit setting without turning it negative. 0 becomes 5,
// 10 stays 10 and 1000 becomes 250.
int clampSampleSize(int64_t ms) {
    return static_cast<int>(std::clamp<int64_t>(ms, kMinSampleMs, kMaxSampleMs));
}

bool widthOk(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The media type check every side of the filter passes.
std::optional<AudioFormat> checkedFormat(const AM_MEDIA_TYPE* mt) {
    auto f = readAudioFormat(mt);
    // Widths are limited to whole bytes, which lets the rest of the code divide bits by 8 without
    // a remainder. The rate limits are the two ends of kRateTable, and the lower bounds keep later
    // divisions by rate, channels or frame size away from zero.
    if (!f || !widthOk(f->bits) || f->rate < 6000 || f->rate > 384000 || f->channels < 1 ||
        f->channels > 64)
        return std::nullopt;
    return f;
}

// A WAVEFORMATEX as IAudioResamp stores it.
std::optional<WAVEFORMATEX> storedCopy(const WAVEFORMATEX* w) {
    // Only the plain PCM tag is taken, so a float or extensible format is rejected here even
    // though readAudioFormat may accept one on a pin.
    if (w->wFormatTag != WAVE_FORMAT_PCM || !widthOk(w->wBitsPerSample) ||
        w->nSamplesPerSec < 6000 || w->nSamplesPerSec > 384000 || w->nChannels < 1 ||
        w->nChannels > 64)
        return std::nullopt;
    WAVEFORMATEX c{};
    c.wFormatTag = WAVE_FORMAT_PCM;
    c.nChannels = w->nChannels;
    c.nSamplesPerSec = w->nSamplesPerSec;
    c.wBitsPerSample = w->wBitsPerSample;
    // Derived from channels and width and not copied from the caller: 6 channels of 24 bits give
    // 18 bytes.
    c.nBlockAlign = static_cast<WORD>(w->nChannels * w->wBitsPerSample / 8);
    c.nAvgBytesPerSec = static_cast<DWORD>(w->nBlockAlign) * w->nSamplesPerSec;
    // Only the fixed structure is stored, so no extra bytes may be announced behind it.
    c.cbSize = 0;
    return c;
}

}  // namespace

void WriteDefaultSampleSize() {
    // The loading program's settings (a filter library has no store of its own).
    hx::Settings* store = hx::serverSettings();
    // A value of another type counts as absent and is replaced, matching the constructor, which
    // also accepts a DWORD only. An existing DWORD is kept even when it is outside the clamp
    // range, since clamping happens on reading.
    if (store && store->valueType(kResamplexKey, kResamplexSampleSize) != hx::ValueType::Dword)
        store->setDword(kResamplexKey, kResamplexSampleSize, 10);
}

CUnknown* CAResamplerPropAbout::CreateInstance(IUnknown* outer, HRESULT* phr) {
    // The non-throwing new keeps a C++ exception from crossing the COM boundary; failure is
    // reported as a null object plus the result code.
    auto* p = new (std::nothrow) CAResamplerPropAbout(outer, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CResamplerFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CResamplerFilter(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

CResamplerFilter::CResamplerFilter(IUnknown* outer, HRESULT* phr)
    : CTransformFilter("Audio Resampler", outer, CLSID_AudioResampler) {
    (void)phr;
    // Without a store, or with a value that is missing or of the wrong type, the member defaults
    // stay: 10 ms blocks and block mode.
    if (hx::Settings* store = hx::serverSettings()) {
        if (auto ms = store->getDword(kResamplexKey, kResamplexSampleSize);
            ms && store->valueType(kResamplexKey, kResamplexSampleSize) == hx::ValueType::Dword)
            m_sampleSizeMs = clampSampleSize(*ms);
        if (auto off = store->getDword(kResamplexKey, kResamplexDirectMode);
            off && store->valueType(kResamplexKey, kResamplexDirectMode) == hx::ValueType::Dword)
            m_direct = *off != 0;
    }
    std::copy(std::begin(kRateTable), std::end(kRateTable), m_rates);
    std::copy(std::begin(kWidthTable), std::end(kWidthTable), m_widths);
    // The starting output format is 16-bit stereo at 48 kHz: 4 bytes a frame, 192000 bytes a
    // second. While it is set, GetMediaType offers this one type; SetOutputFormat with null opens
    // the full list.
    WAVEFORMATEX def{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    m_outFormat = def;
}

CResamplerFilter::~CResamplerFilter() {
    std::lock_guard<std::mutex> lock(m_stream);
    m_core.release();
}

HRESULT CResamplerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Each cast selects the base whose method table the caller expects. The same object has a
    // different address for each interface, so passing plain this would hand out the wrong table.
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IAudioResamp) return GetInterface(static_cast<IAudioResamp*>(this), ppv);
    if (riid == IID_IAudioSampleSize)
        return GetInterface(static_cast<IAudioSampleSize*>(this), ppv);
    if (riid == IID_INumberAudioChannel)
        return GetInterface(static_cast<INumberAudioChannel*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CResamplerFilter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 1;
    // The array must come from the COM task allocator because the caller frees it with
    // CoTaskMemFree.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        // The count is reset so that a caller who reads the structure after a failure sees an
        // empty list and not one entry behind a null pointer.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_AudioResamplerAbout;
    return S_OK;
}

// ---------------- settings ----------------

bool CResamplerFilter::EitherConnected() {
    return InputPin()->IsConnected() || OutputPin()->IsConnected();
}

// The block length is fixed once either pin is connected, because DecideBufferSize has sized the
// output buffers from it. This keeps it in step with m_streamSampleSizeMs, which Pause copies
// later.
HRESULT CResamplerFilter::SetSampleSizeMs(int ms) {
    CAutoLock lock(&m_csFilter);
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (EitherConnected()) return VFW_E_ALREADY_CONNECTED;
    m_sampleSizeMs = clampSampleSize(ms);
    return S_OK;
}

HRESULT CResamplerFilter::GetSampleSizeMs(int* ms) {
    if (!ms) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    *ms = m_sampleSizeMs;
    return S_OK;
}

HRESULT CResamplerFilter::SetNumberOfChannels(int count) {
    CAutoLock lock(&m_csFilter);
    // A count outside 1 to 16 selects following the input's channel count, and S_FALSE tells the
    // caller so. This comes before the state checks, so it also works while streaming, where the
    // next in-band type change picks it up.
    if (count < 1 || count > 16) {
        m_followInput = true;
        return S_FALSE;
    }
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (EitherConnected()) return VFW_E_ALREADY_CONNECTED;
    m_followInput = false;
    // The format may have been cleared by SetOutputFormat, and the count needs a rate and width to
    // go with it.
    if (!m_outFormat) {
        WAVEFORMATEX def{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
        m_outFormat = def;
    }
    m_outFormat->nChannels = static_cast<WORD>(count);
    // The derived fields must follow the count. With 6 channels of 16 bits at 48000 Hz the frame
    // is 12 bytes and the byte rate 576000.
    m_outFormat->nBlockAlign = static_cast<WORD>(count * m_outFormat->wBitsPerSample / 8);
    m_outFormat->nAvgBytesPerSec = m_outFormat->nBlockAlign * m_outFormat->nSamplesPerSec;
    return S_OK;
}

HRESULT CResamplerFilter::GetNumberOfChannels(int* count) {
    if (!count) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    *count = m_outFormat ? m_outFormat->nChannels : 2;
    return S_OK;
}

namespace {

// Drops the stored format, then keeps a checked copy of the new one (none for null).
HRESULT replaceFormat(std::optional<WAVEFORMATEX>& stored, const WAVEFORMATEX* format) {
    // The old format is dropped before the new one is checked, so a rejected format leaves none
    // stored and the getter then returns null.
    stored.reset();
    if (!format) return S_OK;
    stored = storedCopy(format);
    return stored ? S_OK : E_INVALIDARG;
}

// The caller receives a pointer to the filter's own stored structure, not an allocated copy, and
// must not free it. The contents change with the next successful setter call. No stored format
// gives S_OK with a null pointer.
HRESULT exposeFormat(std::optional<WAVEFORMATEX>& stored, WAVEFORMATEX** format) {
    if (!format) return E_POINTER;
    *format = stored ? &*stored : nullptr;
    return S_OK;
}

}  // namespace

HRESULT CResamplerFilter::SetInputFormat(const WAVEFORMATEX* format) {
    CAutoLock lock(&m_csFilter);
    // Only the input pin matters here, so the input format can still change while the output pin
    // alone is connected.
    if (InputPin()->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    return replaceFormat(m_inFormat, format);
}

HRESULT CResamplerFilter::GetInputFormat(WAVEFORMATEX** format) {
    CAutoLock lock(&m_csFilter);
    return exposeFormat(m_inFormat, format);
}

HRESULT CResamplerFilter::SetOutputFormat(const WAVEFORMATEX* format) {
    CAutoLock lock(&m_csFilter);
    // Configuring an output format, even a null one, ends following the input's channel count.
    m_followInput = false;
    if (OutputPin()->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    return replaceFormat(m_outFormat, format);
}

HRESULT CResamplerFilter::GetOutputFormat(WAVEFORMATEX** format) {
    CAutoLock lock(&m_csFilter);
    return exposeFormat(m_outFormat, format);
}

// ---------------- negotiation ----------------

int CResamplerFilter::OutputChannelsFor(const CMediaType& inType) const {
    auto in = readAudioFormat(&inType);
    if (!in || in->channels == 0) return 2;
    // Without a configured output format the input's count is the only one there is.
    if (m_followInput || !m_outFormat) return in->channels;
    return m_outFormat->nChannels;
}

HRESULT CResamplerFilter::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    auto f = checkedFormat(mtIn);
    if (!f) return E_INVALIDARG;
    // A configured input format restricts rate and width only; a different channel count is still
    // accepted.
    if (m_inFormat &&
        (static_cast<DWORD>(f->rate) != m_inFormat->nSamplesPerSec ||
         f->bits != m_inFormat->wBitsPerSample))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CResamplerFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (!mtIn || !mtOut) return E_POINTER;
    // The two sides are checked separately and not against each other, since the core converts
    // between rates, widths and channel counts.
    if (!checkedFormat(mtIn) || !checkedFormat(mtOut)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CResamplerFilter::GetMediaType(int position, CMediaType* mt) {
    CAutoLock lock(&m_csFilter);
    // The offered types depend on the input's channel count and rate, so the input pin has to be
    // connected first.
    if (!InputPin()->IsConnected()) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (!mt) return E_POINTER;
    const CMediaType& inType = InputPin()->CurrentMediaType();
    const int channels = OutputChannelsFor(inType);
    if (channels == 0) return E_FAIL;
    // A configured format is the whole list: position 0 returns it and a later position ends the
    // enumeration.
    if (m_outFormat) {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = hx::audio::makePcmType(channels, static_cast<int>(m_outFormat->nSamplesPerSec),
                                     m_outFormat->wBitsPerSample);
        return S_OK;
    }
    // The list runs through the 13 rates for one width before moving to the next. Position 14, for
    // example, is 14 % 13 = 1 and 14 / 13 = 1, the second rate at the second width.
    if (position > 13 * 4) return VFW_S_NO_MORE_ITEMS;
    auto in = readAudioFormat(&inType);
    const DWORD mask = in ? in->channelMask : 0;
    *mt = hx::audio::makePcmType(channels, m_rates[position % 13], m_widths[(position / 13) % 4],
                                 mask);
    return S_OK;
}

HRESULT CResamplerFilter::CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) {
    if (!receivePin) return E_POINTER;
    if (dir == PINDIR_INPUT) {
        auto in = checkedFormat(&InputPin()->CurrentMediaType());
        if (!in) return E_INVALIDARG;
        // The table is reset before the swap, so a reconnection starts from the original order and
        // not from one already rearranged. With a 44100 input, 44100 moves to position 0 and
        // 384000 takes its old place. A rate not in the table leaves the order alone.
        std::copy(std::begin(kRateTable), std::end(kRateTable), m_rates);
        if (auto it = std::find(std::begin(m_rates), std::end(m_rates), in->rate);
            it != std::end(m_rates))
            std::swap(*it, m_rates[0]);
        std::copy(std::begin(kWidthTable), std::end(kWidthTable), m_widths);
        // 16 bits stays first and the input's own width becomes second: a 24-bit input gives 16,
        // 24, 8, 32.
        if (in->bits != m_widths[0])
            if (auto it = std::find(std::begin(m_widths), std::end(m_widths), in->bits);
                it != std::end(m_widths))
                std::swap(*it, m_widths[1]);
        return S_OK;
    }
    auto out = checkedFormat(&OutputPin()->CurrentMediaType());
    if (!out) return E_INVALIDARG;
    // The input side is the configured input format when there is one; the
    // output side is always what the output pin connected with.
    int inRate = 0, inChannels = 0;
    if (m_inFormat) {
        inRate = static_cast<int>(m_inFormat->nSamplesPerSec);
        inChannels = m_inFormat->nChannels;
    } else if (auto in = readAudioFormat(&InputPin()->CurrentMediaType())) {
        inRate = in->rate;
        inChannels = in->channels;
    }
    // Width is left out of the comparison, so a 24-bit to 16-bit connection at equal rate and
    // channels still counts as pass-through: no resampling or mixing, though samples may still
    // change width.
    m_passThrough = inRate == out->rate && inChannels == out->channels;
    return S_OK;
}

HRESULT CResamplerFilter::BreakConnect(PIN_DIRECTION dir) {
    if (dir == PINDIR_INPUT) {
        // The reordering belongs to the input that has gone, so the next one must find the default
        // order.
        std::copy(std::begin(kRateTable), std::end(kRateTable), m_rates);
        std::copy(std::begin(kWidthTable), std::end(kWidthTable), m_widths);
    }
    return S_OK;
}

HRESULT CResamplerFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    if (!InputPin()->IsConnected() || !OutputPin()->IsConnected()) return E_UNEXPECTED;
    auto in = readAudioFormat(&InputPin()->CurrentMediaType());
    auto out = readAudioFormat(&OutputPin()->CurrentMediaType());
    if (!in || !out || in->channels == 0 || out->channels == 0 || in->bits / 8 == 0 ||
        out->bits / 8 == 0)
        return E_UNEXPECTED;
    // Direct mode makes one output sample from one input sample, so its size depends on how large
    // the input allocator's buffers are.
    IMemAllocator* inAlloc = InputPin()->Allocator();
    ALLOCATOR_PROPERTIES inProps{};
    if (!inAlloc || FAILED(inAlloc->GetProperties(&inProps))) return E_FAIL;

    // In 64 bits: 384 kHz x 64 channels x 32 bits x 250 ms passes 2^32.
    const uint64_t outBytes = static_cast<uint64_t>(out->bits / 8);
    const uint64_t outCh = static_cast<uint64_t>(out->channels);
    uint64_t size = 0;
    // Block mode allows half a block more than it needs. At 48000 Hz, 16-bit stereo and 10 ms, a
    // block is 1920 bytes and the buffer 2880. DeliverBlocks later refuses a buffer smaller than a
    // block.
    if (!m_direct) {
        uint64_t block = static_cast<uint64_t>(out->rate) * static_cast<uint64_t>(m_sampleSizeMs) *
            outCh * outBytes / 1000;
        size = block * 150 / 100 / outCh * outCh;
    } else if (m_passThrough) {
        size = static_cast<uint64_t>(std::max<LONG>(inProps.cbBuffer, 0));
    } else {
        // Downsampling counts as ratio 1, so the buffer never shrinks below what the input size
        // asks for. From 44100 to 88200 Hz with 4096-byte inputs, both 16-bit stereo, x is 1.25 *
        // 2 * 4096 * 2 / 4 = 5120, frames become 5124 and the size is 3 * 2 * 2 * 5124 = 61488
        // bytes.
        const double ratio = std::max(1.0, static_cast<double>(out->rate) / in->rate);
        const double x = 1.25 * ratio * std::max<LONG>(inProps.cbBuffer, 0) *
            static_cast<double>(outBytes) / (static_cast<double>(in->channels) * (in->bits / 8));
        // Clears the low two bits after adding 4, giving a multiple of four that is above x.
        const uint64_t frames = (4 + static_cast<uint64_t>(x)) & ~static_cast<uint64_t>(3);
        size = 3 * outCh * outBytes * frames;
    }
    // The allocator takes a LONG, so a larger size has to fail here and not wrap in the cast
    // below.
    if (size == 0 || size > static_cast<uint64_t>(std::numeric_limits<LONG>::max())) return E_FAIL;

    ALLOCATOR_PROPERTIES req = inProps, got{};
    req.cBuffers = 1;
    req.cbBuffer = static_cast<LONG>(size);
    // An allocator may report no alignment, but a request must name at least 1.
    if (req.cbAlign < 1) req.cbAlign = 1;
    HRESULT hr = allocator->SetProperties(&req, &got);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than requested, so the granted values decide.
    return got.cBuffers < req.cBuffers || got.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
}

// ---------------- core set-up ----------------

HRESULT CResamplerFilter::InitResampler(uint64_t requested) {
    // Everything converted under the old formats is dropped here, because its bytes may not match
    // the new frame size. m_capacity survives, so a rebuild keeps the size an earlier large sample
    // forced.
    ReleaseCore();
    const auto& in = m_fmt.in;
    const auto& out = m_fmt.out;
    if (!in || !out || in->channels == 0 || in->rate == 0 || in->bits < 8 || out->channels == 0 ||
        out->rate == 0 || out->bits < 8)
        return E_FAIL;
    const double ratio = static_cast<double>(out->rate) / in->rate;
    uint64_t capacity = std::max(requested, m_capacity);
    // The capacity counts output frames. A 4096-byte input buffer of 4-byte frames holds 1024; at
    // ratio 2 with a quarter spare that makes 2560, already a multiple of four. If the allocator
    // tells nothing, one second at the higher rate is used.
    if (capacity == 0) {
        ALLOCATOR_PROPERTIES props{};
        IMemAllocator* a = InputPin()->Allocator();
        if (a && SUCCEEDED(a->GetProperties(&props)) && props.cbBuffer > 0) {
            const uint64_t frames =
                static_cast<uint64_t>(props.cbBuffer) / static_cast<uint64_t>(in->frameBytes());
            capacity = (static_cast<uint64_t>(frames * std::max(1.0, ratio) * 1.25) + 3) &
                ~static_cast<uint64_t>(3);
        }
        if (capacity == 0) capacity = static_cast<uint64_t>(std::max(in->rate, out->rate));
    }
    hx::audio::CoreFormat cf;
    cf.inChannels = in->channels;
    cf.inBits = in->bits;
    cf.floatIn = in->bits == 32 && in->isFloat;
    cf.outChannels = out->channels;
    cf.outBits = out->bits;
    cf.ratio = ratio;
    cf.passThrough = m_fmt.passThrough;
    HRESULT hr = m_core.setup(cf, capacity);
    if (FAILED(hr)) return hr;
    m_capacity = m_core.capacity();
    if (!m_direct) {
        const uint64_t outBytes = static_cast<uint64_t>(out->bits / 8);
        const uint64_t frame = static_cast<uint64_t>(out->frameBytes());
        // Whole frames, never less than one: a block is always a playable unit.
        uint64_t block = outBytes * static_cast<uint64_t>(out->rate) *
            static_cast<uint64_t>(out->channels) * static_cast<uint64_t>(m_streamSampleSizeMs) /
            1000;
        // At 11025 Hz, 16-bit stereo and 10 ms the exact size is 441 bytes, which is cut to 440,
        // or 110 frames of 4 bytes. A cut inside a frame would shift the channels of the samples
        // after it.
        m_blockBytes = std::max(frame, block / frame * frame);
        // Room for one full conversion or one second of output, whichever is larger, so
        // AppendOutput seldom has to grow the buffer. An existing larger buffer is kept.
        const uint64_t want =
            std::max(m_capacity * frame, static_cast<uint64_t>(out->rate) * frame);
        try {
            if (m_accum.size() < want) m_accum.assign(want, 0);
        } catch (const std::bad_alloc&) {
            // The core was already set up, so it is released again to avoid a ready core without a
            // buffer behind it.
            ReleaseCore();
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// The stream lock must be held. m_accum keeps its memory and m_capacity its value; with both
// counts at zero the old bytes are unreachable.
void CResamplerFilter::ReleaseCore() {
    m_core.release();
    m_pending = 0;
    m_readOffset = 0;
    m_blockBytes = 0;
}

// ---------------- state ----------------

HRESULT CResamplerFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // Pausing from the running state skips this block, so the core's history and the pending bytes
    // survive a pause and resume.
    if (Stopped() && InputPin()->IsConnected() && OutputPin()->IsConnected()) {
        // Nothing streams yet: the streaming thread's copies are made here.
        std::lock_guard<std::mutex> stream(m_stream);
        m_fmt.in = readAudioFormat(&InputPin()->CurrentMediaType());
        m_fmt.out = readAudioFormat(&OutputPin()->CurrentMediaType());
        m_fmt.outType = OutputPin()->CurrentMediaType();
        m_fmt.passThrough = m_passThrough;
        m_streamSampleSizeMs = m_sampleSizeMs;
        // The core has to exist before the base class starts streaming, since samples may arrive
        // as soon as its Pause runs. On failure the filter stays stopped.
        HRESULT hr = InitResampler(0);
        m_coreReady = SUCCEEDED(hr);
        if (FAILED(hr)) return hr;
        // The first sample then sets the block clock and restarts the core's history.
        m_resync = true;
    }
    return CTransformFilter::Pause();
}

HRESULT CResamplerFilter::Stop() {
    // The base class ends streaming first, without either lock held here; only then is the core
    // released. Its result is returned after the cleanup, so the core goes even if it failed.
    HRESULT hr = CTransformFilter::Stop();
    CAutoLock lock(&m_csFilter);
    std::lock_guard<std::mutex> stream(m_stream);
    ReleaseCore();
    m_coreReady = false;
    m_resync = true;
    return hr;
}

HRESULT CResamplerFilter::StartStreaming() {
    m_stopDelivery = false;
    return S_OK;
}

HRESULT CResamplerFilter::StopStreaming() {
    m_stopDelivery = true;
    return S_OK;
}

uint64_t CResamplerFilter::PendingBytes() {
    // The streaming thread changes the count under this lock.
    std::lock_guard<std::mutex> stream(m_stream);
    return m_pending;
}

uint64_t CResamplerFilter::BlockBytes() {
    std::lock_guard<std::mutex> stream(m_stream);
    return m_blockBytes;
}

// ---------------- streaming ----------------

HRESULT CResamplerFilter::TakeInbandType(IMediaSample* sample) {
    AM_MEDIA_TYPE* attached = nullptr;
    // Samples usually carry no type, and GetMediaType then returns something other than S_OK. An
    // attached type is the caller's to free, so it is copied into nt and deleted at once.
    if (sample->GetMediaType(&attached) != S_OK || !attached) return S_OK;
    CMediaType nt(*attached);
    DeleteMediaType(attached);
    auto in = checkedFormat(&nt);
    if (!in) return E_INVALIDARG;
    // An attached type equal to the current one must not cause a rebuild, which would lose the
    // filter history and the pending bytes.
    if (m_fmt.in && in->channels == m_fmt.in->channels && in->rate == m_fmt.in->rate &&
        in->bits == m_fmt.in->bits && in->isFloat == m_fmt.in->isFloat &&
        in->channelMask == m_fmt.in->channelMask)
        return S_OK;
    // The input pin took the type before Receive; the output follows it.
    const int channels = OutputChannelsFor(nt);
    const int oldRate = m_fmt.in ? m_fmt.in->rate : 0;
    // A change of width alone leaves the output type as it is; only the core's input side is
    // rebuilt.
    if (m_fmt.out && (channels != m_fmt.out->channels || in->rate != oldRate)) {
        // If the output runs at 48000 and the input changes to 96000, the output rises to 96000,
        // unless 48000 is the configured rate, which then stays. The rate is never lowered here.
        int rate = std::max(in->rate, m_fmt.out->rate);
        if (m_outFormat && static_cast<int>(m_outFormat->nSamplesPerSec) == m_fmt.out->rate)
            rate = m_fmt.out->rate;
        CMediaType outType =
            hx::audio::makePcmType(channels, rate, m_fmt.out->bits, in->channelMask);
        HRESULT hr = OutputPin()->SetMediaType(&outType);
        if (FAILED(hr)) return hr;
        m_fmt.outType = outType;
        m_fmt.out = readAudioFormat(&outType);
    }
    m_fmt.in = in;
    m_fmt.passThrough =
        m_fmt.out && in->rate == m_fmt.out->rate && in->channels == m_fmt.out->channels;
    HRESULT hr = InitResampler(0);
    m_coreReady = SUCCEEDED(hr);
    // The next output sample then carries the new type downstream along with the discontinuity.
    m_markDiscontinuity = true;
    return hr;
}

HRESULT CResamplerFilter::ConvertInput(IMediaSample* in, size_t* frames) {
    *frames = 0;
    // The type is handled first because it may replace the core and the formats, and the frame
    // size below must be that of the new format.
    HRESULT hr = TakeInbandType(in);
    if (FAILED(hr)) return hr;
    if (m_resync) {
        m_resync = false;
        m_markDiscontinuity = true;
        // The new segment is another place in the file (a seek): the
        // filter's history of the old one would blend into its first
        // samples, a click.
        m_core.restart();
        REFERENCE_TIME s = 0, e = 0;
        // Blocks are stamped from this time on by counting durations, not from later samples.
        // Without a usable time the clock starts at 0.
        m_nextBlockStart = in->GetTime(&s, &e) == S_OK ? s : 0;
    }
    if (!m_coreReady) return E_FAIL;
    const auto& fin = m_fmt.in;
    const auto& fout = m_fmt.out;
    // Less than one input frame yields S_FALSE, which Receive treats as success and Transform
    // passes on so that no output is made.
    const LONG actual = in->GetActualDataLength();
    if (!fin || !fout || fin->frameBytes() == 0 || fout->frameBytes() == 0 ||
        actual < fin->frameBytes())
        return S_FALSE;
    BYTE* data = nullptr;
    if (FAILED(in->GetPointer(&data)) || !data) return E_FAIL;
    // Never past the buffer, whatever the sample claims.
    const size_t bytes = static_cast<size_t>(std::min(actual, in->GetSize()));
    // A nonzero result is the capacity this sample needs, so the core must be rebuilt before
    // running or its buffers would be too small.
    if (uint64_t more = m_core.capacityFor(bytes)) {
        hr = InitResampler(more);  // history and pending output are lost
        m_coreReady = SUCCEEDED(hr);
        if (FAILED(hr)) return hr;
    }
    return m_core.run(data, bytes, frames);
}

HRESULT CResamplerFilter::AppendOutput(size_t frames) {
    const uint64_t bytes = static_cast<uint64_t>(frames) * m_core.outFrameBytes();
    // The free space at the end is tried first, then the space in front of the unread bytes, and
    // only then is the buffer enlarged. With 1000 bytes pending and 1000 new ones in a smaller
    // buffer, it grows to 2500.
    if (m_readOffset + m_pending + bytes > m_accum.size()) {
        if (m_readOffset) {
            // The two ranges may overlap, which memmove allows and memcpy does not.
            std::memmove(m_accum.data(), m_accum.data() + m_readOffset, m_pending);
            m_readOffset = 0;
        }
        if (m_pending + bytes > m_accum.size()) {
            try {
                m_accum.resize(static_cast<size_t>((m_pending + bytes) * 5 / 4));
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
        }
    }
    HRESULT hr = m_core.convertOut(m_accum.data() + m_readOffset + m_pending, frames);
    if (FAILED(hr)) return hr;
    // Counted only after a successful conversion, so a failure leaves the earlier pending bytes
    // intact.
    m_pending += bytes;
    return S_OK;
}

HRESULT CResamplerFilter::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
    // Data of another stream is not audio to convert and goes downstream unchanged.
    if (props.dwStreamId != AM_STREAM_MEDIA) return OutputPin()->Deliver(sample);
    if (m_direct) return CTransformFilter::Receive(sample);
    // A flush or new segment leaves this flag set; the next sample clears it and delivery resumes.
    m_stopDelivery = false;
    std::unique_lock<std::mutex> lock(m_stream);
    size_t frames = 0;
    HRESULT hr = ConvertInput(sample, &frames);
    if (hr == S_FALSE) return S_OK;  // too short to hold a frame: nothing to make
    if (FAILED(hr)) return hr;
    hr = AppendOutput(frames);
    if (FAILED(hr)) return hr;
    bool delivered = false;
    hr = DeliverBlocks(sample, lock, &delivered);
    // The mark stays until a block carried it downstream.
    if (delivered) m_markDiscontinuity = false;
    return hr;
}

// Takes whole blocks off the front of the pending bytes. The stream lock is
// let go while waiting for a buffer and while delivering, so a flush or a new
// segment from another thread never waits for downstream; the counts are
// settled before it is let go and checked again after.
HRESULT CResamplerFilter::DeliverBlocks(IMediaSample* in, std::unique_lock<std::mutex>& lock,
                                        bool* delivered) {
    const AM_SAMPLE2_PROPERTIES props = InputPin()->SampleProps();
    LONGLONG mediaStart = 0, mediaStop = 0;
    const bool hasMediaTime = in->GetMediaTime(&mediaStart, &mediaStop) == S_OK;
    // A remainder shorter than a block waits for the next sample. With 1764-byte blocks and 4000
    // bytes pending, two blocks leave and 472 bytes stay.
    while (m_blockBytes && m_pending >= m_blockBytes) {
        if (m_stopDelivery) break;
        lock.unlock();
        IMediaSample* out = nullptr;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        lock.lock();
        if (FAILED(hr)) return hr;
        // While the lock was free, NewSegment may have emptied the buffer or a flush may have
        // asked to stop, so the buffer just obtained is given back unused.
        if (m_stopDelivery || !m_blockBytes || m_pending < m_blockBytes) {
            out->Release();
            break;
        }
        // An in-band change to a higher rate can make a block outgrow the buffers agreed at
        // connection.
        if (static_cast<uint64_t>(out->GetSize()) < m_blockBytes) {
            out->Release();
            return E_UNEXPECTED;
        }
        BYTE* dst = nullptr;
        if (FAILED(out->GetPointer(&dst)) || !dst) {
            out->Release();
            return E_FAIL;
        }
        REFERENCE_TIME start = m_nextBlockStart, stop = start + m_streamSampleSizeMs * MILLISECONDS;
        std::memcpy(dst, m_accum.data() + m_readOffset, m_blockBytes);
        out->SetActualDataLength(static_cast<LONG>(m_blockBytes));
        out->SetTime(&start, &stop);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(m_markDiscontinuity);
        out->SetPreroll((props.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
        if (hasMediaTime) out->SetMediaTime(&mediaStart, &mediaStop);
        if (m_markDiscontinuity) out->SetMediaType(&m_fmt.outType);
        // Settled before the lock is released. If this waited until after Deliver, a NewSegment
        // that zeroed m_pending meanwhile would make the unsigned subtraction wrap.
        m_readOffset += m_blockBytes;
        m_pending -= m_blockBytes;
        m_nextBlockStart = stop;
        if (m_pending == 0) m_readOffset = 0;
        lock.unlock();
        hr = OutputPin()->Deliver(out);
        out->Release();
        lock.lock();
        *delivered = true;
        // S_FALSE from downstream, meaning it wants no more data, also ends the loop and reaches
        // the upstream caller.
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CResamplerFilter::Transform(IMediaSample* in, IMediaSample* out) {
    if (!in || !out) return E_POINTER;
    m_stopDelivery = false;
    std::lock_guard<std::mutex> lock(m_stream);
    size_t frames = 0;
    HRESULT hr = ConvertInput(in, &frames);
    if (hr != S_OK) return hr;
    BYTE* dst = nullptr;
    if (FAILED(out->GetPointer(&dst)) || !dst) return E_FAIL;
    // Whole frames of what fits.
    const size_t frameBytes = m_core.outFrameBytes();
    // The core may have made more frames than the output sample can hold, and the actual length
    // below must match what was written.
    frames = std::min(frames, static_cast<size_t>(std::max<LONG>(out->GetSize(), 0)) / frameBytes);
    hr = m_core.convertOut(dst, frames);
    if (FAILED(hr)) return hr;
    out->SetActualDataLength(static_cast<LONG>(frames * frameBytes));
    REFERENCE_TIME s = 0, e = 0;
    if (in->GetTime(&s, &e) >= 0) out->SetTime(&s, &e);
    LONGLONG ms = 0, me = 0;
    if (in->GetMediaTime(&ms, &me) == S_OK) out->SetMediaTime(&ms, &me);
    const HRESULT sync = in->IsSyncPoint();
    // A sample that answers with an error counts as a sync point, because only S_FALSE means no.
    out->SetSyncPoint(sync != S_FALSE);
    if (m_markDiscontinuity) out->SetMediaType(&m_fmt.outType);
    out->SetPreroll(in->IsPreroll() == S_OK);
    const HRESULT disc = in->IsDiscontinuity();
    out->SetDiscontinuity(disc == S_OK ? TRUE : disc == S_FALSE ? FALSE : m_markDiscontinuity);
    // Cleared once the output sample has carried the mark, so later samples do not repeat the
    // type.
    m_markDiscontinuity = false;
    return S_OK;
}

// Every pending byte goes out, in as many buffers as it takes.
HRESULT CResamplerFilter::DeliverPending(std::unique_lock<std::mutex>& lock) {
    while (m_pending > 0 && m_fmt.out) {
        lock.unlock();
        IMediaSample* out = nullptr;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        lock.lock();
        if (FAILED(hr)) return hr;
        const uint64_t frame = static_cast<uint64_t>(m_fmt.out->frameBytes());
        uint64_t n =
            std::min<uint64_t>(static_cast<uint64_t>(std::max<LONG>(out->GetSize(), 0)), m_pending);
        // A buffer that does not end on a frame boundary is filled only up to the last whole
        // frame. One too small for any frame is an error, as the loop would otherwise never end.
        n = n / frame * frame;
        BYTE* dst = nullptr;
        if (n == 0 || FAILED(out->GetPointer(&dst)) || !dst) {
            out->Release();
            return n == 0 ? E_UNEXPECTED : E_FAIL;
        }
        const REFERENCE_TIME start = m_nextBlockStart;
        // The last pieces have no fixed length, so the duration comes from the frame count in 100
        // ns units: 472 bytes of 4-byte frames at 44100 Hz are 118 frames, or 26757 units.
        REFERENCE_TIME stop = start +
            static_cast<REFERENCE_TIME>(n * UNITS /
                                        (frame * static_cast<uint64_t>(m_fmt.out->rate)));
        std::memcpy(dst, m_accum.data() + m_readOffset, n);
        out->SetActualDataLength(static_cast<LONG>(n));
        out->SetTime(const_cast<REFERENCE_TIME*>(&start), &stop);
        out->SetSyncPoint(FALSE);
        out->SetDiscontinuity(m_markDiscontinuity);
        out->SetPreroll(FALSE);
        m_readOffset += n;
        m_pending -= n;
        if (m_pending == 0) m_readOffset = 0;
        m_nextBlockStart = stop;
        lock.unlock();
        hr = OutputPin()->Deliver(out);
        out->Release();
        lock.lock();
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CResamplerFilter::EndOfStream() {
    {
        std::unique_lock<std::mutex> lock(m_stream);
        // The remainder must go out before the end-of-stream notice, after which downstream
        // expects no data. A failed delivery does not hold that notice back. In direct mode
        // nothing is pending and this does nothing.
        DeliverPending(lock);
        m_pending = 0;
        m_readOffset = 0;
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CResamplerFilter::BeginFlush() {
    // Set without the stream lock, so a running DeliverBlocks sees it at its next check and the
    // flush need not wait for it.
    m_stopDelivery = true;
    return CTransformFilter::BeginFlush();
}

HRESULT CResamplerFilter::EndFlush() {
    m_stopDelivery = true;
    return CTransformFilter::EndFlush();
}

HRESULT CResamplerFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The flag comes before the lock so that the delivery loop stops soon and the wait below is
    // short.
    m_stopDelivery = true;
    {
        std::lock_guard<std::mutex> lock(m_stream);
        m_pending = 0;
        m_readOffset = 0;
        // The restart is left to the next sample, because only that sample supplies the new start
        // time.
        m_resync = true;
    }
    // Called after the lock is released, since the base class passes the segment on downstream.
    return CTransformFilter::NewSegment(start, stop, rate);
}
