#pragma once
// TitleSubgraph: the clip source of a title clip. It has no graph and hands
// no picture to the mixers (its frame request is the base's), so a title
// takes its turn in its layer without drawing. It checks that the title's
// file exists and runs a small transport thread that answers run, pause,
// seek, rewind and position requests and keeps the position fields.

#include <atomic>
#include <cstdint>
#include <string>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/EffectChain.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class TitleSubgraph : public MixSource {
public:
    static constexpr uint32_t kStopWaitMs = 2000;
    static constexpr uint32_t kOpenWaitMs = 500;
    static constexpr uint32_t kRewindWaitMs = 100;
    static constexpr uint32_t kPositionWaitMs = 8;

    explicit TitleSubgraph(SourceOptions options = {});
    ~TitleSubgraph() override;

    void SetInactive(int v) override;
    void SetFieldSwap(int v) override { m_fieldSwap = v; }
    int Open(const char* path, int fieldMode, int fieldOrder) override;
    void Close() override { StopTitleWorker(); }
    int GetVideoMediaType(AM_MEDIA_TYPE*) override { return -1; }
    int GetState() override;
    int Run(float rate) override;
    int Pause() override;
    int Rewind() override;
    int Seek(int64_t time, int, int, int flag) override;
    int GetPosition(int64_t* position, double* second) override;
    int ReleaseFrame(MixFrame*) override;
    int OnVideoSample(IMediaSample*, int) override { return 0; }
    int OnAudioSample(IMediaSample*, int) override { return 0; }
    int ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) override;

    int StartTitleWorker();
    void StopTitleWorker();
    SourceEffects& Effects() { return m_effects; }
    int CopyEffects(const CComponent* clip) override { return m_effects.CopyFrom(clip); }
    bool Ready() const { return m_ready.load() != 0; }
    int64_t MediaTime() const { return m_mediaTime.load(); }
    int64_t NextFrameTime() const { return m_nextFrameTime.load(); }

private:
    const SourceOptions m_options;
    void Worker(hx::Event& stop);
    int OpenTitleMedia();
    void ResetTitle();
    void FreeTitleFrames();
    void ReportPosition();
    double EffectiveRate() const;

    hx::Thread m_thread;
    std::atomic<int> m_ready{0};
    CLockObj m_frameLock;
    int m_fieldOrder = 0;
    std::string m_upperPath;
    SourceEffects m_effects;

    // Requests to the worker.
    hx::Event m_rewindEvent, m_pauseEvent, m_runEvent, m_seekEvent, m_positionEvent;
    hx::Event m_positionAnswered{true}, m_seekDone{true};
    hx::Event m_bank2[8];  // second bank: 4/6 rewound, 5/7 paused or sought, 0/2 running

    // Transport, written by the worker.
    std::atomic<int> m_stopFlag{1};
    std::atomic<int> m_mode{0};
    std::atomic<int64_t> m_lastSeek{-1};
    std::atomic<int64_t> m_mediaTime{0};
    std::atomic<int64_t> m_nextFrameTime{-1};
    std::atomic<int64_t> m_positionMs{0};
    std::atomic<int64_t> m_reportedPosition{0};
    std::atomic<int64_t> m_reportedSecond{0};
    std::atomic<int64_t> m_requestedSeek{0};
    std::atomic<int> m_seekFlag{0};
    std::atomic<int> m_state{0};
};
