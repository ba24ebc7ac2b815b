#pragma once
// The audio resampler filter: any PCM or float audio in, integer PCM at the
// configured rate, width and channel count out. In block mode (the default)
// the stream is re-cut into output samples of a fixed duration stamped back
// to back from the first input time; in direct mode each input sample gives
// one output sample.
//
// Threads: the settings, negotiation and state changes run under the filter
// lock on the application's thread. The streaming thread never takes it: it
// works on the formats and settings copied when the filter last paused, and
// guards the pending output with a stream lock of its own that flushes, new
// segments and end of stream share, released around every downstream call.

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "filters/AudioCommon/AudioFormat.h"
#include "filters/Resamplex/ResampleCore.h"
#include "filters/Resamplex/Resamplex.h"
#include "platform/dshow/BaseClasses.h"

class CResamplerFilter final : public CTransformFilter,
                               public ISpecifyPropertyPages,
                               public IAudioResamp,
                               public IAudioSampleSize,
                               public INumberAudioChannel {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CResamplerFilter(IUnknown* outer, HRESULT* phr);
    ~CResamplerFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IAudioSampleSize
    HRESULT SetSampleSizeMs(int ms) override;
    HRESULT GetSampleSizeMs(int* ms) override;
    // INumberAudioChannel
    HRESULT SetNumberOfChannels(int count) override;
    HRESULT GetNumberOfChannels(int* count) override;
    // IAudioResamp
    HRESULT SetInputFormat(const WAVEFORMATEX* format) override;
    HRESULT GetInputFormat(WAVEFORMATEX** format) override;
    HRESULT SetOutputFormat(const WAVEFORMATEX* format) override;
    HRESULT GetOutputFormat(WAVEFORMATEX** format) override;

    // CTransformFilter
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT BreakConnect(PIN_DIRECTION dir) override;
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // For tests: the bytes converted but not delivered yet, and the block size.
    uint64_t PendingBytes();
    uint64_t BlockBytes();
    bool DirectMode() const { return m_direct; }

private:
    // What the streaming thread works with, copied at pause and replaced by
    // an in-band type change (both with no other thread streaming).
    struct StreamFormats {
        std::optional<hx::audio::AudioFormat> in, out;
        CMediaType outType;
        bool passThrough = false;
    };

    int OutputChannelsFor(const CMediaType& inType) const;
    HRESULT InitResampler(uint64_t requested);  // stream lock held; the core locks itself
    HRESULT TakeInbandType(IMediaSample* sample);
    HRESULT ConvertInput(IMediaSample* in, size_t* frames);
    HRESULT DeliverBlocks(IMediaSample* in, std::unique_lock<std::mutex>& lock, bool* delivered);
    HRESULT DeliverPending(std::unique_lock<std::mutex>& lock);
    HRESULT AppendOutput(size_t frames);
    void ReleaseCore();
    bool Stopped() const { return m_State == State_Stopped; }
    bool EitherConnected();

    // Settings (filter lock).
    bool m_direct = false;
    int m_sampleSizeMs = 10;
    std::atomic<bool> m_followInput{false};  // also switched while streaming
    int m_rates[13];
    int16_t m_widths[4];
    std::optional<WAVEFORMATEX> m_outFormat;
    std::optional<WAVEFORMATEX> m_inFormat;
    bool m_passThrough = false;  // decided at output connection

    // Streaming state (stream lock).
    std::mutex m_stream;
    StreamFormats m_fmt;
    hx::audio::CResampleCore m_core;
    bool m_coreReady = false;
    bool m_resync = true;
    bool m_markDiscontinuity = true;
    int m_streamSampleSizeMs = 10;
    uint64_t m_capacity = 0;
    uint64_t m_pending = 0;  // undelivered bytes, from m_readOffset on
    uint64_t m_readOffset = 0;
    uint64_t m_blockBytes = 0;
    std::vector<uint8_t> m_accum;
    REFERENCE_TIME m_nextBlockStart = 0;
    std::atomic<bool> m_stopDelivery{false};
};

// The About page's class: no settings; exists so the page id resolves.
class CAResamplerPropAbout final : public CUnknown {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CAResamplerPropAbout(IUnknown* outer, HRESULT* phr) : CUnknown("Resampler About", outer, phr) {}
};

// Writes "sampleSizeMs" = 10 under the Resamplex key unless a DWORD is there.
void WriteDefaultSampleSize();
