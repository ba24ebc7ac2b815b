#pragma once
// EffectSubgraph: the source of a transition clip. It renders the transition
// between two layers of the video mixer from its first effect (dissolve,
// wipe through a pattern, perspective, page curl), timed by a clock of its
// own that advances one frame per composed frame while it runs. It hands no
// frame and has no per-source chain.

#include <atomic>
#include <cstdint>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/EffectChain.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class EffectSubgraph : public MixSource {
public:
    static constexpr uint32_t kStopWaitMs = 2000;
    static constexpr uint32_t kOpenWaitMs = 500;

    explicit EffectSubgraph(SourceOptions options = {});
    ~EffectSubgraph() override;

    int Open(const char* path, int option, int fieldOrder) override;
    void Close() override { StopEffectThread(); }
    int GetState() override;
    int Run(float rate) override;
    int Pause() override;
    int Rewind() override;
    int Attach(CComponent* clip, CompPlayerBind* bind, double position) override;
    int Seek(int64_t time, int, int, int flag) override;
    int GetPosition(int64_t* time, double* ms) override;
    int GetFrame(MixFrame** out, int64_t, int64_t, int64_t) override;
    int ReleaseFrame(MixFrame*) override { return -1; }
    int HasTransition() override;
    int ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) override;

    // Renders the first effect with a (the layers below), b (the incoming
    // layer) into out; the video mixer then adds out as a layer. 0, or -1
    // when the effect lacks a channel it needs.
    int RenderTransition(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* out) override;
    // A dissolve of the plain mode on whole frames.
    int PlainDissolve(float* progress) override;

    void StopEffectThread();
    SourceEffects& Effects() { return m_effects; }
    int CopyEffects(const CComponent* clip) override { return m_effects.CopyFrom(clip); }
    bool Running() const { return m_running.load() != 0; }
    int64_t MediaTime() const { return m_mediaTime.load(); }
    int Phase() const { return m_phase.load(); }

private:
    const SourceOptions m_options;
    void Thread(hx::Event& stop);
    int RenderDissolve(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* out);
    // The dissolve's weight of b now; false without its channel.
    bool DissolveProgress(CEffect* e, float* progress);
    int RenderPatternWipe(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* out);
    // Kinds 3 (perspective) and 23 (page curl).
    int RenderGeometricTransition(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* out);
    // The clock in ms (t) and the second-field time (t2).
    void Times(int64_t* t, int64_t* t2);
    EffectGpu* Gpu();

    SourceEffects m_effects;
    hx::Thread m_thread;
    std::atomic<int> m_running{0};
    std::atomic<int> m_phase{0};  // 0 stopped, 1 paused, 2 running
    std::atomic<int> m_paused{0};
    std::atomic<int64_t> m_mediaTime{0};
    std::atomic<int64_t> m_requested{0};
    std::atomic<int64_t> m_reported{0};
    std::atomic<int> m_seekFlag{0};
    int64_t m_lastFrameIndex = -1;
    int64_t m_mediaStart = 0, m_mediaEnd = 0;
    int m_fieldOrder = 0;
    hx::Event m_resetEvent, m_pauseEvent, m_runEvent, m_seekEvent, m_positionEvent;
    hx::Event m_startedEvent{true}, m_seekDone{true};
};
