#pragma once
// LiveSubgraph: the clip source of a live clip. It builds no graph: it
// subscribes to the video and audio of one live input slot (0 to 3) of the
// device manager, and the input device calls it on its own streaming threads
// with every captured sample. A picture is converted at once into the one
// live frame; the capture thread then waits (at most three quarters of a
// frame) until the mixer has used it, so capture is paced by the output.
// Audio is gathered and cut into blocks of one output frame.
//
// Transport requests are events answered by the source's control thread.

#include <atomic>
#include <mutex>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/EffectChain.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/dshow/MediaTypes.h"

struct LiveCallbackParams;

class LiveSubgraph : public MixSource {
public:
    static constexpr uint32_t kStartWaitMs = 500;

    explicit LiveSubgraph(SourceOptions options = {});
    ~LiveSubgraph() override;

    // Creation values set by the source manager before Open.
    void SetAudioOff(int v) { m_audioOff = v; }
    // The clip's scaling flag (0: the picture is copied at its own size) and
    // aspect mode (0 none, 1 crop, 2 fit).
    void SetScaling(int scaling, int aspectMode) {
        m_scaling = scaling;
        m_aspectMode = aspectMode;
    }

    void SetInactive(int v) override;
    void SetReverseFlag(int v) override;
    int SetMediaRange(int64_t start, int64_t end, int64_t) override;
    void SetFieldSwap(int v) override { m_fieldSwap = v; }
    // Starts the control thread; 0 when it prepared the source, -1 when it
    // cannot start, -2 after 500 ms.
    int Open(const char* path, int inputIndex, int fieldOrder) override;
    void Close() override;
    int GetState() override;
    int Run(float rate) override;
    int Pause() override;
    int Rewind() override;
    int Stop() override;
    int AttachPlaceholder() override;
    int Attach(CComponent* clip, CompPlayerBind* bind, double positionMs) override;
    int Seek(int64_t position, int waitMs, int, int flag) override;
    int GetPosition(int64_t* current, double* stop) override;

    int GetFrame(MixFrame** out, int64_t time, int64_t end, int64_t flag) override;
    int ReleaseFrame(MixFrame* frame) override;
    int GetAudioBlock(MixFrame** out, int64_t time, int64_t end) override;
    int OnVideoSample(IMediaSample* sample, int value) override;
    int OnAudioSample(IMediaSample* sample, int value) override;
    int ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) override;
    SourceEffects& Effects() { return m_effects; }
    int CopyEffects(const CComponent* clip) override { return m_effects.CopyFrom(clip); }

    // The callbacks given to the input device (user data: the source).
    static int64_t LiveVideoCallback(IMediaSample* sample, int value, void* source,
                                     LiveCallbackParams*);
    static int64_t LiveAudioCallback(IMediaSample* sample, int value, void* source,
                                     LiveCallbackParams*);

    // ---- diagnostics ----
    int IsCreated() const { return m_created.load(); }
    int NoInput() const { return m_noInput.load(); }
    int SubscribedIndex() const { return m_subscribed.load(); }
    int TransportState() const { return m_transport.load(); }
    int RefusedSamples() const { return m_refused.load(); }
    int DroppedAudio() const { return m_droppedAudio.load(); }
    static int StartedLiveThreads() { return s_liveStarted.load(); }

private:
    const SourceOptions m_options;
    void ControlLoop(hx::Event& stop);
    void Prepare();
    void Subscribe();
    void Unsubscribe();
    void Resetting();
    void FreeBuffers();
    int ConvertPicture(const uint8_t* data, int64_t length, bool perspective);
    int SizeAudioBlock(MixFrame* block, int bytes);
    int AudioBytesPerFrame() const;
    void EmptyAudio(MixFrame* block);
    void TraceRunLine(const char* format);
    void LoadEffectImage();
    // Whether an enabled perspective effect is in the list (it wants the
    // picture at its own size).
    bool HasPerspective();

    std::mutex m_prepare;
    SourceEffects m_effects;
    CLockObj m_frameLock;
    MixFrame m_video;
    std::atomic<int> m_hasPicture{0};
    AM_MEDIA_TYPE m_videoType{};
    AM_MEDIA_TYPE m_audioType{};
    // Audio blocks: gathered, handed out, silence (each with its own lock).
    MixFrame& m_gather = m_frames[0];
    MixFrame& m_output = m_frames[1];
    MixFrame& m_silence = m_frames[2];

    int m_inputIndex = -1;
    std::atomic<int> m_subscribed{-1};
    std::atomic<int> m_noInput{0};
    std::atomic<int> m_cued{0};
    std::atomic<int> m_transport{0};
    std::atomic<int> m_state{0};
    std::atomic<int> m_created{0};
    std::atomic<int> m_videoNoSignal{0};
    std::atomic<int> m_audioNoSignal{0};
    std::atomic<double> m_presentation{0};
    std::atomic<int64_t> m_samplePosition{0};
    std::atomic<int64_t> m_seekPosition{0};
    std::atomic<int64_t> m_answerCurrent{0}, m_answerStop{0};
    int64_t m_stopPosition = -1;
    int64_t m_mediaDuration = 0;
    int m_audioOff = 0;
    int m_scaling = 2;
    int m_aspectMode = 0;
    float m_mediaAspect = 0;
    std::atomic<int> m_audioFrameBytesLive{7680};
    bool m_gatherLeftover = false;  // under the gather block's lock
    std::atomic<int> m_refused{0};
    std::atomic<int> m_droppedAudio{0};

    hx::Thread m_control;
    hx::Event m_rewindRequest{true, false};
    hx::Event m_pauseRequest{true, false}, m_pauseDone{true, false};
    hx::Event m_runRequest{true, false}, m_runDone{true, false};
    hx::Event m_seekRequest{true, false}, m_seekDone{true, false};
    hx::Event m_positionRequest{true, false}, m_answer{true, false};
    hx::Event m_frameReady{true, false}, m_frameConsumed{true, false};
    hx::Event m_audioReady{true, false}, m_audioConsumed{true, false};
    hx::Event m_audioSeek{true, false}, m_videoSeek{true, false};
    hx::Event m_audioStop{true, false}, m_videoStop{true, false};

    static std::atomic<int> s_liveStarted;
};
