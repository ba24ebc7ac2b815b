#pragma once
// AudSubgraph: the clip source of an audio clip. It decodes the clip's file
// with a graph that always ends the same way (audio pin, decoder when the
// stream is compressed, the resampler to 48 kHz stereo 16-bit, the sample
// grabber, a null renderer), on its own worker thread, without a reference
// clock: the sample callback paces decoding by holding the streaming thread a
// few milliseconds per sample, longer the more audio is waiting. The audio
// mixer asks it for the samples of each output frame (GetAudioBlock).
//
// Public operations only post commands; every graph operation runs on the
// worker. The streaming thread and the mixer's thread meet in the block
// buffer under its lock.

#include <atomic>
#include <memory>
#include <string>

#include "app/engine/AudioBlockBuffer.h"
#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "platform/com/Com.h"
#include "platform/dshow/MediaTypes.h"

class AudSubgraph : public MixSource {
public:
    // The worker's own command: one step of a scrub burst.
    static constexpr int kCmdScrubStep = 40;

    explicit AudSubgraph(SourceOptions options = {});
    ~AudSubgraph() override;

    // Creation values set by the player before Open.
    void SetDeliveryDisabled(int v) { m_deliveryDisabled.store(v); }
    void SetSlowSource(int v) { m_slowSource = v; }
    void SetScrubOnly(int v) { m_scrubOnly.store(v); }

    // Starts the worker, which builds the graph; 0 when built (or the file is
    // missing: the source then plays silence), -1 when the worker cannot
    // start, -2 when the build did not finish within 4000 ms.
    int Open(const char* path, int dvFlag, int fieldOrder) override;
    void Close() override { StopWorker(); }

    int GetState() override;
    int Run(float speed) override;
    int Pause() override;
    int Rewind() override;
    int Stop() override;
    int Attach(CComponent* clip, CompPlayerBind* bind, double positionMs) override;
    int Seek(int64_t position, int waitMs, int, int flag) override;
    int GetPosition(int64_t* position, double* ms) override;
    void SetInactive(int v) override;
    int SetMediaRange(int64_t start, int64_t end, int64_t) override;
    int SetStereoGain(int left, int right) override;
    int SetChannelMix(int ch, int mute, int flag, int pan) override;
    int SetChannelGain(int ch, int gain) override;
    int SetChannelRoute(int ch, int route, int value) override;
    // 0 live (the settings are posted), an export's wait for them otherwise.
    int SettingWaitMs();
    int GetAudioMediaType(AM_MEDIA_TYPE* mt) override;
    int GetAudioBlock(MixFrame** out, int64_t start, int64_t stop) override;
    int OnAudioSample(IMediaSample* sample, int typeChanged) override;

    // How long a block of an export waits at most for its samples; a source
    // that lets a wait run out is not waited for again until it delivers.
    static constexpr uint32_t kExportSampleWaitMs = 2000;
    // How long an export's pass waits for a channel setting or the idle flag to take hold.
    static constexpr uint32_t kExportSettingWaitMs = 3000;

    // Worker hooks.
    int OnWorkerStart() override { return CreateFilterGraph(); }
    int OnCommand(CCmdProc& cmd) override { return ExecuteCommand(cmd); }
    int OnWorkerWake() override { return 0; }
    int OnWorkerStop() override {
        ReleaseFilterGraph();
        return 0;
    }

    // Export: waits until the buffer holds the samples up to untilMs (mixer
    // thread).
    void WaitForExportSamples(AudioBlockBuffer& buffer, double untilMs);

    // Diagnostics: the audio chains built (0 or 1), the missing-file flag,
    // how far the decoded audio reaches (timeline ms), the end of the stream.
    int AudioChains() const { return m_audioChains.load(); }
    int MissingFile() const { return m_missingFile; }
    double DecodedUntilMs();
    double DecodedFromMs();
    bool EndOfStream() const { return m_endOfStream.load(); }
    bool UsesResampler() const { return m_usesResampler; }

private:
    const SourceOptions m_options;
    int CreateFilterGraph();
    void ReleaseFilterGraph();
    HRESULT ExReleaseFilterGraph();
    int BuildGraph();
    // The file source under name, loaded with the path: S_OK, S_FALSE when
    // the file did not load, a failure (with its notice) without a source.
    HRESULT AddFileSource(const wchar_t* name, hx::ComPtr<IBaseFilter>* out);
    int BuildWave();
    int BuildAvi();
    int BuildSplitterSource(const CLSID& clsid, const wchar_t* name);
    int BuildRender();
    // Audio pin -> [decoder] -> resampler -> grabber -> null renderer. Counts
    // the chain only when every connection was made.
    int ConnectChain(IPin* audio, int channels);
    hx::ComPtr<IBaseFilter> AddFilter(const CLSID& clsid, const wchar_t* name);
    void SaveGraph();
    int ExecuteCommand(CCmdProc& cmd);

    int DoAttach(CComponent* clip, CompPlayerBind* bind, double positionMs);
    int DoRun(float speed);
    int DoPause();
    int DoStop();
    HRESULT DoSeek(int64_t position);
    HRESULT ScrubStep();
    int DoGetPositions(CCmdProc& cmd);
    int EnsureFrameCapacity(MixFrame* frame, int bytes);
    void ReleaseFrames();
    MixFrame* Silence();
    int BytesPerFrame(int rate, int bits, int channels) const;

    // Graph (worker only).
    hx::ComPtr<IGraphBuilder> m_graph;
    hx::ComPtr<IMediaControl> m_control;
    hx::ComPtr<IMediaSeeking> m_seeking;
    hx::ComPtr<IMediaEventEx> m_events;
    std::vector<hx::ComPtr<IBaseFilter>> m_filters;
    bool m_splitterGraph = false;
    bool m_usesResampler = false;

    // Set on the worker, read everywhere.
    std::atomic<int> m_created{0};
    std::atomic<int> m_audioChains{0};
    int m_missingFile = 0;
    std::atomic<std::shared_ptr<AudioBlockBuffer>> m_buffer;
    // The grabber's connection, copied when the graph was built: the mixer's
    // thread never asks a pin.
    std::atomic<bool> m_haveFormat{false};
    WAVEFORMATEX m_connected{};
    CMediaType m_connectedType;

    std::atomic<int> m_runState{0};  // 0 stopped, 1 paused, 2 running
    int m_commandState = 0;
    std::atomic<int> m_pausedReady{0};
    std::atomic<float> m_speed{1.0f};
    std::atomic<int> m_reverseClip{0};
    std::atomic<double> m_clipStartMs{0}, m_inPointMs{0};
    double m_clipLengthMs = 0, m_timeline2Ms = 0;
    std::atomic<double> m_seekBase{0};
    std::atomic<double> m_current{0};
    int64_t m_currentPlusFrame = -1;
    int64_t m_lastSeek = -1;
    int64_t m_duration = 0;
    int64_t m_cachedPosition = 0, m_cachedDuration = 0;
    int m_seekDone = 0;
    int m_endCount = 0;
    int m_runFlag = 0;
    double m_audioFrameMs = 40;
    std::atomic<int> m_deliveryDisabled{0};
    int m_slowSource = 0;
    std::atomic<int> m_scrub{0};
    std::atomic<int> m_scrubOnly{0};
    int m_scrubSteps = 0;
    std::atomic<int> m_scrubDone{0};
    int64_t m_scrubTarget = -1;
    int64_t m_scrubPosition = 0;
    std::atomic<bool> m_endOfStream{false};
    // Export: set by every block that comes in; the mixer's pull of an
    // export (read by the streaming thread); a wait that ran out.
    hx::Event m_samplesCame{false};
    std::atomic<int> m_exportPull{0};
    std::atomic<bool> m_exportStalled{false};
    std::atomic<bool> m_awaitSegmentStart{false};  // after a seek, until its first block
    int m_dvFlag = 0, m_fieldOrder = 0;
};
