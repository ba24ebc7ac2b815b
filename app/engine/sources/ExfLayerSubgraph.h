#pragma once
// ExfLayerSubgraph: the source of an effect-layer clip. It applies its
// effect list to the picture the video mixer has composed below it
// (RenderOnto) and delivers silence as its audio. Its thread keeps only
// transport and time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/EffectChain.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class ExfLayerSubgraph : public MixSource {
public:
    static constexpr uint32_t kStopWaitMs = 6000;
    static constexpr uint32_t kOpenWaitMs = 500;
    static constexpr uint32_t kPauseWaitMs = 80;
    static constexpr uint32_t kPositionWaitMs = 8;

    explicit ExfLayerSubgraph(SourceOptions options = {});
    ~ExfLayerSubgraph() override;

    void SetInactive(int v) override;
    void SetReverseFlag(int) override { m_reverse = 0; }
    int SetMediaRange(int64_t start, int64_t end, int64_t) override;
    int Open(const char* path, int option, int fieldOrder) override;
    void Close() override { StopLayerThread(); }
    int GetState() override;
    int Run(float rate) override;
    int Pause() override;
    int Rewind() override;
    int Stop() override;
    int Attach(CComponent* clip, CompPlayerBind* bind, double position) override;
    int Seek(int64_t time, int waitMs, int, int flag) override;
    int GetPosition(int64_t* time, double* ms) override;
    int RenderOnto(MixFrame* target, int64_t time) override;
    int GetAudioBlock(MixFrame** out, int64_t time, int64_t end) override;
    int ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) override;

    void StopLayerThread();
    SourceEffects& Effects() { return m_effects; }
    int CopyEffects(const CComponent* clip) override { return m_effects.CopyFrom(clip); }
    bool Running() const { return m_running.load() != 0; }
    int64_t MediaTime() const { return m_mediaTime.load(); }
    // Called on the thread's start (tests delay it to show a late start).
    void SetStartHook(std::function<void()> hook) { m_startHook = std::move(hook); }

private:
    const SourceOptions m_options;
    void Thread(hx::Event& stop);
    void ResetLayer();

    SourceEffects m_effects;
    hx::Thread m_thread;
    std::mutex m_resetLock;
    std::atomic<int> m_running{0};
    int m_openOption = 0;
    int m_fieldOrder = 0;
    std::atomic<int64_t> m_mediaTime{0};
    std::atomic<int64_t> m_requested{-1};
    std::atomic<int64_t> m_reported{0};
    std::atomic<int64_t> m_reportedMs{0};
    std::atomic<int> m_seekFlag{0};
    int64_t m_origin = 0;  // timeline in, 100 ns
    int64_t m_mediaStart = 0, m_mediaEnd = 0;
    int m_attached = 0;
    MixFrame m_silence;  // the audio block handed out
    MixFrame m_own;  // the layer's own frame record
    std::function<void()> m_startHook;
    hx::Event m_resetEvent, m_pauseEvent, m_runEvent, m_seekEvent, m_positionEvent;
    hx::Event m_startedEvent{true}, m_seekDone{true}, m_pauseDone{true}, m_runDone{true};
    hx::Event m_audioReady{true};
};
