#include "filters/ToneSource/ToneSource.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kSampleRate = 48000;
constexpr int kBitsPerSample = 16;
constexpr int kBytesPer40ms = 3840;  // per channel: 48000 * 2 * 0.04

}  // namespace

int ToneBufferSize(int channels, double duration) {
    if (channels < 1 || channels > 16) channels = 2;
    if (!(duration > 0.0)) return channels * kBytesPer40ms;
    // Bytes per second per channel is 96000; round to the nearest byte.
    double bytes = channels * 96000.0 * duration / 10000000.0 + 0.499;
    // A duration far beyond any video frame would overflow the buffer size:
    // such a request falls back to the default like a zero one.
    if (!(bytes < 0x7FFFFFF0)) return channels * kBytesPer40ms;
    int size = static_cast<int>(bytes);
    if (size <= 0) return channels * kBytesPer40ms;
    if (size % 4 != 0) size += 4 - size % 4;
    return size;
}

namespace {
// Frames in blocks 0..n-1, rounded to the nearest frame. Long double keeps an
// exact multiple (5 blocks of 29.97 = 8008 frames) from landing a hair below.
int64_t FramesBefore(int64_t n, double duration) {
    const long double frames = static_cast<long double>(n) * duration * kSampleRate / 10000000.0L;
    return static_cast<int64_t>(std::floor(frames + 0.5L));
}

double CadenceDuration(double duration) {
    // The same bound as the buffer size: beyond it a block falls back to 40 ms.
    if (!(duration > 0.0) || !(duration * kSampleRate / 10000000.0 < 0x7FFFFFF0 / 32.0))
        return 400000.0;
    return duration;
}
}  // namespace

int ToneBlockFrames(int64_t index, double duration) {
    duration = CadenceDuration(duration);
    if (index < 0) index = 0;
    return static_cast<int>(FramesBefore(index + 1, duration) - FramesBefore(index, duration));
}

int ToneLongestBlockFrames(double duration) {
    const long double frames =
        static_cast<long double>(CadenceDuration(duration)) * kSampleRate / 10000000.0L;
    return static_cast<int>(std::ceil(frames - 1e-6L));
}

// ================= filter =================
CToneSourceBase::CToneSourceBase(const ToneSourceBuild& build, IUnknown* outer, HRESULT* phr)
    : CSource(build.name, outer, *build.clsid, phr) {
    CAutoLock lock(&m_cStateLock);
    m_pin = new CToneSourceStream(build, phr, this);
}

HRESULT CToneSourceBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CToneSourceBase::GetState(DWORD timeoutMs, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    HRESULT hr = CSource::GetState(timeoutMs, state);
    if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;  // a live source
    return hr;
}

HRESULT CToneSourceBase::Stop() {
    HRESULT hr = CSource::Stop();
    if (m_pin) m_pin->NotifyFilterState(State_Stopped);
    return hr;
}

HRESULT CToneSourceBase::Pause() {
    HRESULT hr = CSource::Pause();
    if (m_pin) m_pin->NotifyFilterState(State_Paused);
    return hr;
}

HRESULT CToneSourceBase::Run(REFERENCE_TIME start) {
    HRESULT hr = CSource::Run(start);
    if (m_pin) m_pin->NotifyFilterState(State_Running, start);
    return hr;
}

HRESULT CToneSourceBase::SetSyncSource(IReferenceClock* clock) {
    if (m_pin) m_pin->CBaseStreamControl::SetSyncSource(clock);
    return CSource::SetSyncSource(clock);
}

// ================= pin =================
CToneSourceStream::CToneSourceStream(const ToneSourceBuild& build, HRESULT* phr, CSource* filter)
    : CSourceStream("tone source pin", phr, filter, L"Out"),
      CSourceSeeking("tone source seeking", nullptr, phr, &m_cSharedState),
      CBaseStreamControl(phr),
      m_settingsIid(*build.settingsIid),
      m_channels(build.channels) {}

HRESULT CToneSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == m_settingsIid) return GetInterface(static_cast<IToneSourceSettings*>(this), ppv);
    if (riid == IID_IAMBufferNegotiation)
        return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
    if (riid == IID_IAMStreamControl)
        return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CToneSourceStream::SetFrameDuration(double duration) {
    m_frameDuration = duration;
    return S_OK;
}

HRESULT CToneSourceStream::GetFrameDuration(double* duration) {
    if (duration) *duration = m_frameDuration;
    return S_OK;
}

HRESULT CToneSourceStream::SetMediaTimeOffset(double offset) {
    m_mediaTimeOffset = offset;
    return S_OK;
}

HRESULT CToneSourceStream::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_granted = *props;
    return S_OK;
}

HRESULT CToneSourceStream::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    *props = m_granted;
    return S_OK;
}

HRESULT CToneSourceStream::GetMediaType(CMediaType* mt) {
    if (!mt) return E_POINTER;
    const int channels = m_channels;
    const WORD blockAlign = static_cast<WORD>(channels * kBitsPerSample / 8);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetTemporalCompression(FALSE);
    mt->SetSampleSize(blockAlign);
    if (channels <= 2) {
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = WAVE_FORMAT_PCM;
        wfx.nChannels = static_cast<WORD>(channels);
        wfx.nSamplesPerSec = kSampleRate;
        wfx.wBitsPerSample = kBitsPerSample;
        wfx.nBlockAlign = blockAlign;
        wfx.nAvgBytesPerSec = kSampleRate * blockAlign;
        wfx.cbSize = 0;
        if (!mt->SetFormat(&wfx, sizeof wfx)) return E_OUTOFMEMORY;
    } else {
        WAVEFORMATEXTENSIBLE ext{};
        ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        ext.Format.nChannels = static_cast<WORD>(channels);
        ext.Format.nSamplesPerSec = kSampleRate;
        ext.Format.wBitsPerSample = kBitsPerSample;
        ext.Format.nBlockAlign = blockAlign;
        ext.Format.nAvgBytesPerSec = kSampleRate * blockAlign;
        ext.Format.cbSize = 22;
        ext.Samples.wValidBitsPerSample = kBitsPerSample;
        ext.dwChannelMask = 0;
        ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        if (!mt->SetFormat(&ext, sizeof ext)) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CToneSourceStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
    if (!allocator || !props) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (!m_mt.Format() || m_mt.FormatLength() == 0) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *props;
    request.cBuffers = 1;
    request.cbBuffer = ToneBufferSize(m_channels, m_frameDuration);
    // Room for the longest block of the cadence (the rounded size can fall a
    // frame short of it with many channels).
    const int longest = ToneLongestBlockFrames(m_frameDuration) * m_channels * (kBitsPerSample / 8);
    if (request.cbBuffer < longest) request.cbBuffer = longest;
    m_bufferSize = request.cbBuffer;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    {
        CAutoLock pinLock(&m_cSharedState);
        m_granted = actual;
    }
    return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CToneSourceStream::FillBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CAutoLock lock(&m_cSharedState);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const WAVEFORMATEX* wfx = GetWaveFormat(&m_mt);
    if (m_mt.formattype != FORMAT_WaveFormatEx || !wfx) return S_FALSE;  // ends the stream
    if (wfx->nChannels == 0 || wfx->wBitsPerSample == 0 || wfx->nSamplesPerSec == 0) return S_FALSE;

    // Whole sample frames of this block of the cadence, never more than the buffer holds.
    const LONG frameBytes = static_cast<LONG>(wfx->nChannels) * wfx->wBitsPerSample / 8;
    LONG length = static_cast<LONG>(ToneBlockFrames(m_blockIndex++, m_frameDuration)) * frameBytes;
    if (length > sample->GetSize()) length = sample->GetSize() / frameBytes * frameBytes;
    if (length < 0) length = 0;
    sample->SetActualDataLength(length);
    if (data && length > 0) std::memset(data, 0, static_cast<size_t>(length));

    const LONGLONG frames = (LONGLONG(length) * 8 / wfx->wBitsPerSample) / wfx->nChannels;
    // Stamped from the frames delivered, not by adding rounded block times,
    // so the stamps hold the exact audio time however long the stream runs.
    REFERENCE_TIME start = m_sampleCounter * UNITS / wfx->nSamplesPerSec;
    REFERENCE_TIME stop = (m_sampleCounter + frames) * UNITS / wfx->nSamplesPerSec;
    sample->SetTime(&start, &stop);

    LONGLONG mediaStart =
        m_sampleCounter + static_cast<LONGLONG>(std::trunc(m_mediaTimeOffset.load()));
    LONGLONG mediaStop = mediaStart + frames;
    m_sampleCounter += frames;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

// A graph run again from stopped counts its stream time from zero again: so
// do the stamps. Stamps that went on from the last run would lie ahead of the
// clock by all that run, and the renderer would hold the first block that long.
HRESULT CToneSourceStream::OnThreadCreate() {
    CAutoLock lock(&m_cSharedState);
    m_sampleCounter = 0;
    m_blockIndex = 0;
    return S_OK;
}

HRESULT CToneSourceStream::OnThreadStartPlay() {
    REFERENCE_TIME start, stop;
    double rate;
    {
        CAutoLock lock(&m_cSharedState);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    DeliverNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CToneSourceStream::BeginFlush() {
    Flushing(true);
    return CSourceStream::BeginFlush();
}

HRESULT CToneSourceStream::EndFlush() {
    Flushing(false);
    return CSourceStream::EndFlush();
}

void CToneSourceStream::Restart() {
    if (ThreadExists()) RestartAfterSeek(true);
}

HRESULT CToneSourceStream::ChangeStart() {
    {
        // A seek restarts the stamps at zero, wherever it asked to go: the
        // stream is live and its times count what was delivered.
        CAutoLock lock(&m_cSharedState);
        m_sampleCounter = 0;
        m_blockIndex = 0;
    }
    Restart();
    return S_OK;
}

HRESULT CToneSourceStream::ChangeStop() {
    Restart();
    return S_OK;
}

HRESULT CToneSourceStream::ChangeRate() {
    {
        CAutoLock lock(&m_cSharedState);
        if (m_dRateSeeking <= 0.0) {
            m_dRateSeeking = 1.0;
            return E_FAIL;
        }
    }
    Restart();
    return S_OK;
}
