// The output device of the framework: a media graph of the system's own
// filters ending in null renderers. The graph only paces the streams; for
// every frame and audio block the grabbers call the host's pull callbacks,
// which fill the buffer in place before it goes downstream.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "plugins/framework/MixDevice.h"

class COutputPaceRenderer;

class MixDeviceAudioVideoOut : public MixDevice {
public:
    MixDeviceAudioVideoOut();
    ~MixDeviceAudioVideoOut() override;

    // How many periods of the clock a pull may at most go without being let
    // through to be drawn, however late: an output that cannot catch up (a
    // machine that makes a frame slower than its period) still changes its
    // picture a few times a second, and a parked show's picture still
    // reaches it.
    static constexpr int kMostPeriodsUndrawn = 4;

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 1; }
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    int GetGraphState() override;
    HRESULT GetVideoMediaType(AM_MEDIA_TYPE* out) override;
    HRESULT GetAudioMediaType(AM_MEDIA_TYPE* out) override;
    HRESULT GetPositions(int64_t* current, int64_t* duration) override;
    HRESULT SetVolumeBalance(int left, int right) override;
    // Asks the frame source (not the stored value).
    int GetFrameDuration(int64_t* out) override;
    int SetFrameDuration(int64_t duration) override;

    // The shared audio chain: PCM source (enough channels for sourceChannels)
    // -> audio grabber (callback) [-> resampler to *requestedChannels].
    // Slots receive owned references. 0 or a failure HRESULT.
    static HRESULT BuildAudioChain(MixDevice* device, int sourceChannels, int* requestedChannels,
                                   IGraphBuilder* builder, FrameGrabberCallback callback,
                                   IBaseFilter** audioSource, IBaseFilter** resampler,
                                   IBaseFilter** audioGrabber, bool forceResampler,
                                   int mediaTimeOffset);
    // Writes the graph as "<folder><name>.grf"; -1 for a null or empty name or builder.
    static HRESULT DumpGraph(MixDevice* device, IGraphBuilder* builder, const char* name,
                             const char* folder);

    // The grabber callbacks: forward to the device's installed pull (context = the device).
    static HRESULT VideoGrabberCallback(IMediaSample* sample, int mediaTypeChanged, void* device);
    static HRESULT AudioGrabberCallback(IMediaSample* sample, int mediaTypeChanged, void* device);

protected:
    // Builds the reference graph for the current mode; graphName names the
    // saved graph file.
    int BuildOutputGraph(void* hostValue, void* hostContext, const char* graphName);
    // Reads the graph state with a time-out; false when there is no graph.
    bool ReadState(DWORD timeoutMs, FILTER_STATE* state, HRESULT* hr);
    // Runs the graph unless it already runs; E_UNEXPECTED without a graph.
    HRESULT RunUnlessRunning();
    // Up to 10 rounds of stop, state read (100 ms) and a 10 ms pause, ending
    // once the graph is stopped; the last state read's result.
    HRESULT StopInRounds();
    // The frame source's output-pin settings, referenced; null without them.
    IFrameSourceSettings* FrameSourceSettings();
    // On the streaming thread, during a video pull: the frame pulled is
    // already more than its period late on the graph's clock. A device that
    // draws the frame itself leaves such a frame out. Never for longer than
    // kMostPeriodsUndrawn periods of the clock at a stretch (see there).
    bool PullIsLate() const { return m_pullLate.load(); }

    IGraphBuilder* m_graph = nullptr;
    IBaseFilter* m_furtherFilter = nullptr;
    IBaseFilter* m_audioSource = nullptr;
    IBaseFilter* m_audioResampler = nullptr;
    IBaseFilter* m_frameSource = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaSeeking* m_seeking = nullptr;
    IBaseFilter* m_nullVideoRenderer = nullptr;
    COutputPaceRenderer* m_paceRenderer = nullptr;  // m_nullVideoRenderer's object
    IBaseFilter* m_nullAudioRenderer = nullptr;
    IBaseFilter* m_videoGrabber = nullptr;
    IBaseFilter* m_audioGrabber = nullptr;
    IBaseFilter* m_optionalFilter1 = nullptr;
    IBaseFilter* m_optionalFilter2 = nullptr;
    IBasicAudio* m_basicAudio = nullptr;
    int m_lastLeft = -1;
    int m_lastRight = -1;
    std::atomic<bool> m_pullLate{false};
    // The clock's stream time at the last pull not called late (streaming
    // thread only; none before the first).
    std::optional<REFERENCE_TIME> m_lastPromptPull;
};
