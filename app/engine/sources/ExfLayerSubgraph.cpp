/*
 * Serves the transport calls of an effect layer through one worker thread and applies the layer's
 * effect chain to a frame the caller passes in. Open starts the worker and waits for its first
 * answer. After that Run, Pause, Stop, Seek and GetPosition refuse with -1 unless m_running is
 * set, store what they ask for and raise an event that the worker takes up. The worker runs no
 * clock: its media time changes on a reset or a seek. RenderOnto does not pass through the worker;
 * it takes its time from the caller and counts it from the origin set by Attach.
 */
#include "app/engine/sources/ExfLayerSubgraph.h"
#include "app/engine/StartWaits.h"

#include <cmath>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/engine/ClipFields.h"
#include "app/engine/CompPlayerBind.h"
#include "common/core/TraceLog.h"
#include "gpu-effects/GpuTypes.h"
#include "app/engine/sources/SourceThread.h"
#include "platform/core/Clock.h"

namespace {
std::atomic<int> g_threadStarts{0};
}

ExfLayerSubgraph::ExfLayerSubgraph(SourceOptions options) : m_options(std::move(options)) {
    m_sourceKind = 3;
    m_silence.Reset();
    m_own.Reset();
}

// The worker has to end before anything is freed, because it calls ResetLayer on its way out and
// that releases the effect image and the buffers of m_own itself.
ExfLayerSubgraph::~ExfLayerSubgraph() {
    m_resetEvent.set();
    StopLayerThread();
    m_effects.Chain().ReleaseEffectImage(*this);
    FreeFrameBuffers(&m_own);
    m_own.Reset();
    FreeFrameBuffers(&m_silence);
    m_own.CloseLock();
    m_silence.CloseLock();
}

void ExfLayerSubgraph::SetInactive(int v) {
    if (m_inactive.load() != v) m_inactive.store(v);
}

int ExfLayerSubgraph::SetMediaRange(int64_t start, int64_t end, int64_t) {
    m_rangeStart = start;
    m_rangeEnd = end;
    return 0;
}

int ExfLayerSubgraph::Open(const char* path, int option, int fieldOrder) {
    m_openOption = option;
    m_fieldMode = option;
    m_fieldOrder = fieldOrder;
    CreateConverterInstance(24);
    m_path = path ? path : "";
    // Both answers are cleared before the thread starts. Cleared afterwards, they could wipe an
    // answer already given, and the wait below would run into its timeout.
    m_startedEvent.reset();
    m_seekDone.reset();
    if (!m_thread.running()) {
        if (!m_thread.start([this](hx::Event& stop) { Thread(stop); }, "effect layer")) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "####ERROR: CANNOT START NEW THREAD Code=%d  TotStart=%d \r\n", errno,
                          g_threadStarts.load());
            AddTrace(line, 1, 10);
            return -1;
        }
        g_threadStarts.fetch_add(1);
    }
    const uint32_t waitMs = hx::engineStartWaitMs(kOpenWaitMs);
    if (m_startedEvent.wait(waitMs)) {
        m_startedEvent.reset();
        return 0;
    }
    char line[600];
    std::snprintf(line, sizeof line, "CreateFilterGraph TIMEOUT ERROR %dms  File%s\r\n",
                  int(waitMs), m_path.c_str());
    AddTrace(line, 1, 10);
    // The thread is not stopped on a timeout, so it may still come up after this return;
    // StopLayerThread ends it.
    return -2;
}

void ExfLayerSubgraph::StopLayerThread() {
    StopSourceThread(m_thread, m_running, kStopWaitMs);
}

void ExfLayerSubgraph::ResetLayer() {
    std::lock_guard<std::mutex> g(m_resetLock);
    m_position = 0;
    m_mediaTime = 0;
    m_effects.Chain().ReleaseEffectImage(*this);
    FreeFrameBuffers(&m_own);
    m_own.Reset();
    m_mediaMissing = 0;
}

void ExfLayerSubgraph::Thread(hx::Event& stop) {
    if (m_startHook) m_startHook();
    m_requested = -1;
    m_reported = 0;
    m_reportedMs = 0;
    m_playState = 0;
    ResetLayer();
    // m_running is set after the reset and before the answer, so once Open returns 0 the transport
    // calls are accepted and find cleared positions.
    m_running.store(1);
    m_startedEvent.set();
    // The order here is the numbering of the cases below: index 0 is the stop event and ends the
    // loop, 1 is reset, 5 is position. A new event needs its case at the same index.
    hx::Event* events[] = {&stop,       &m_resetEvent, &m_pauseEvent,
                           &m_runEvent, &m_seekEvent,  &m_positionEvent};
    for (int which; (which = NextSourceRequest(events)) != 0;) {
        switch (which) {
        case 1:  // reset
            m_position = 0;
            m_mediaTime = 0;
            m_requested = -1;
            m_playState = 0;
            break;
        case 2:  // pause
            m_pauseDone.set();
            m_playState = 1;
            break;
        case 3:  // run
            // Taking up a run sets the rate to 1, whatever rate Run has stored.
            m_rate = 1.0f;
            m_frameCounter[0] = m_frameCounter[1] = 0;
            m_runDone.set();
            m_playState = 2;
            break;
        case 4:  // seek
            m_position = m_requested.load();
            m_mediaTime = m_requested.load();
            m_seekDone.set();
            break;
        case 5: {  // position
            const float r = m_rate.load();
            m_reported = m_mediaTime.load();
            // Divides out the speed but keeps the unit of the media time: 400000 at speed 2 is
            // reported as 200000. A rate of zero or less counts as 1.
            m_reportedMs = static_cast<int64_t>(double(m_mediaTime.load()) / (r > 0 ? r : 1));
            // After Open this event doubles as the answer to a position request.
            m_startedEvent.set();
            break;
        }
        default: break;
        }
        hx::sleepMs(2);
    }
    ResetLayer();
}

int ExfLayerSubgraph::GetState() {
    return m_running.load() ? m_playState : 0;
}

int ExfLayerSubgraph::Run(float rate) {
    m_rate = rate;
    if (!m_running.load()) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "#######ERR ---------ExfLayerSubgraph Run Call Before Creation -- Source "
                      "%s\r\r\n",
                      m_name.c_str());
        AddTrace(line, 1, 10);
        return -1;
    }
    m_runDone.reset();
    m_runEvent.set();
    return 0;
}

// Waits up to kPauseWaitMs for the worker to take the request and returns 0 even when that time
// runs out. Stop raises the same event without waiting.
int ExfLayerSubgraph::Pause() {
    if (!m_running.load()) return -1;
    m_pauseDone.reset();
    m_pauseEvent.set();
    m_pauseDone.wait(kPauseWaitMs);
    return 0;
}

int ExfLayerSubgraph::Rewind() {
    m_resetEvent.set();
    return 0;
}

int ExfLayerSubgraph::Stop() {
    if (!m_running.load()) return -1;
    m_pauseEvent.set();
    return 0;
}

// Stores the clip's window even when the worker is not running, but then returns -1 before the
// effects are copied and their image is loaded.
int ExfLayerSubgraph::Attach(CComponent* clip, CompPlayerBind* bind, double) {
    m_requested = -1;
    m_frameCounter[0] = m_frameCounter[1] = 0;
    m_reported = 0;
    m_reportedMs = 0;
    float rate = clip ? ClipField<float>(*clip, clipoff::kSpeed) : 1.0f;
    if (bind) {
        CopyClipWindow(bind);
        // Milliseconds become units of 100 ns. A bind with start 2000, end 5000 and inPoint 1000
        // gives an origin of 20000000 and, before snapping, a media range of 10000000 to 40000000.
        m_origin = static_cast<int64_t>(bind->start * 10000);
        m_mediaStart = static_cast<int64_t>(SnapToFrame(bind->inPoint * 10000));
        m_mediaEnd =
            static_cast<int64_t>(SnapToFrame((bind->end - bind->start + bind->inPoint) * 10000));
    }
    m_rate = rate;
    m_position = static_cast<int64_t>(std::trunc(double(m_mediaStart) * (rate > 0 ? rate : 1)));
    m_attached = 1;
    if (!m_running.load()) return -1;
    if (clip) m_effects.Chain().CopyFrom(clip->effects);
    m_effects.Chain().LoadEffectImage(*this, m_outWidth > 0 ? m_outWidth : 720,
                                      m_outHeight > 0 ? m_outHeight : 576, m_options.lut);
    if (clip) SetReverseFlag(ClipField<uint8_t>(*clip, clipoff::k921));
    m_rate = rate;
    return 0;
}

// The target is stored before the event is raised, as the worker reads it when it wakes. A waitMs
// of 0 returns at once; otherwise 0 is returned whether or not the seek was taken in time.
int ExfLayerSubgraph::Seek(int64_t time, int waitMs, int, int flag) {
    if (!m_running.load()) return -1;
    m_requested = time;
    m_seekFlag = flag;
    m_seekDone.reset();
    m_seekEvent.set();
    if (waitMs != 0) m_seekDone.wait(uint32_t(waitMs));
    return 0;
}

int ExfLayerSubgraph::GetPosition(int64_t* time, double* ms) {
    if (!m_running.load()) return -1;
    // The last reported values are read first and stand as the answer when the worker does not
    // reply within kPositionWaitMs.
    int64_t t = m_reported.load(), m = m_reportedMs.load();
    m_startedEvent.reset();
    m_positionEvent.set();
    if (m_startedEvent.wait(kPositionWaitMs)) {
        t = m_reported.load();
        m = m_reportedMs.load();
    }
    if (time) *time = t;
    if (ms) *ms = double(m);
    return 0;
}

int ExfLayerSubgraph::RenderOnto(MixFrame* target, int64_t time) {
    if (!target) return -1;
    // Effects run on time counted from the layer's start: with an origin of 20000000, a time of
    // 25000000 becomes 5000000. Times before the start count as 0.
    const int64_t media = std::max<int64_t>(time - m_origin, 0);
    EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
    const int n = m_effects.Chain().ApplyAll(ctx, media, target, true);
    if (n > 0 && target->gpuBuffer) {
        GpuCpuBuffer* b = target->gpuBuffer;
        ++b->iSerial;
        b->iState = 2;
        b->iUploadSerial = b->iSerial;
    }
    return 0;
}

// Hands out the source's own record with a byte count of 0. The data is zeroed again on each call
// because the caller gets a pointer to it and may have written there.
int ExfLayerSubgraph::GetAudioBlock(MixFrame** out, int64_t, int64_t) {
    m_audioReady.reset();
    if (m_silence.data && m_silence.audioCapacity > 0)
        std::memset(m_silence.data, 0, size_t(m_silence.audioCapacity));
    m_silence.audioBytes = 0;
    if (out) *out = &m_silence;
    return 0;
}

int ExfLayerSubgraph::ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) {
    EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
    return m_effects.Chain().ApplyEffect(ctx, time, effect, frame);
}
