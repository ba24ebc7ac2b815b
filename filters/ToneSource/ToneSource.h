#pragma once
// The live PCM source shared by the four tone sources of PolyreelFilters and
// the four PcmFeed libraries: 48 kHz 16-bit silence in buffers of one video
// frame, stamped from the samples delivered. The builds differ only in the
// channel count, class id, names and settings interface id (ToneSourceBuild).

#include "filters/ToneSource/ToneSourceSettings.h"
#include "platform/dshow/BaseClasses.h"

struct ToneSourceBuild {
    const CLSID* clsid;
    const IID* settingsIid;  // the id the pin answers its settings interface under
    int channels;
    const char* name;
};

class CToneSourceStream;

class CToneSourceBase : public CSource, public IAMFilterMiscFlags {
public:
    CToneSourceBase(const ToneSourceBuild& build, IUnknown* outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;

protected:
    CToneSourceStream* m_pin = nullptr;  // owned by CSource
};

class CToneSourceStream : public CSourceStream,
                          public CSourceSeeking,
                          public CBaseStreamControl,
                          public IAMBufferNegotiation,
                          public IToneSourceSettings {
public:
    CToneSourceStream(const ToneSourceBuild& build, HRESULT* phr, CSource* filter);

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IToneSourceSettings (and the PcmFeed ids): no lock, single doubles.
    HRESULT SetFrameDuration(double duration) override;
    HRESULT GetFrameDuration(double* duration) override;
    HRESULT SetMediaTimeOffset(double offset) override;

    // IAMBufferNegotiation
    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override;

    // CSourceStream
    HRESULT GetMediaType(CMediaType* mt) override;
    using CSourceStream::GetMediaType;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    int Channels() const { return m_channels; }
    int BufferSize() const { return m_bufferSize; }

protected:
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    void Restart();

    const IID m_settingsIid;
    const int m_channels;
    int m_bufferSize = 0;
    std::atomic<double> m_frameDuration{0.0};
    std::atomic<double> m_mediaTimeOffset{0.0};
    LONGLONG m_sampleCounter = 0;
    int64_t m_blockIndex = 0;  // blocks delivered since the stream (re)started
    ALLOCATOR_PROPERTIES m_granted{-1, -1, -1, -1};
    CCritSec m_cSharedState;  // the pin lock, shared with seeking
};

// Size in bytes of one buffer for a channel count and a frame duration (100 ns).
int ToneBufferSize(int channels, double duration);
// Sample frames (48 kHz) of block `index`, counted from 0, when each block
// covers `duration` (100 ns; not above 0: 40 ms). Blocks hold whole frames
// and carry the fraction over: blocks 0..n-1 together hold n x duration
// rounded to the nearest frame, so a 29.97 or 59.94 stream never drifts.
int ToneBlockFrames(int64_t index, double duration);
// The longest block of that cadence, in sample frames.
int ToneLongestBlockFrames(double duration);
