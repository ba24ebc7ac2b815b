/*
 * Acts as a source that draws a transition between two inputs: GetFrame hands out no picture and
 * only moves a media clock, which the render methods read to work out key-framed parameters for
 * one GPU call. Open starts a thread that serves reset, pause, run, seek and position events, and
 * Attach, which needs that thread running to succeed, copies the clip's effects, sets the media
 * window and loads the effect image. RenderTransition draws the first effect of the chain under
 * the owner lock. Playback state is shared: the caller's methods change some of it directly, the
 * thread the rest.
 */
#include "app/engine/sources/EffectSubgraph.h"
#include "app/engine/StartWaits.h"

#include <cmath>

#include "app/engine/ClipFields.h"
#include "app/engine/CompPlayerBind.h"
#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"
#include "app/engine/sources/SourceThread.h"
#include "platform/core/Clock.h"

namespace {
// What a transition answers when it has no GPU engine to draw with.
constexpr int kNoGpu = -2;
}  // namespace

EffectSubgraph::EffectSubgraph(SourceOptions options) : m_options(std::move(options)) {
    m_sourceKind = 1;
}

EffectSubgraph::~EffectSubgraph() {
    m_resetEvent.set();
    // The thread has to end before the image is released and the members go, because it works on
    // both up to its last line.
    StopEffectThread();
    m_effects.Chain().ReleaseEffectImage(*this);
}

int EffectSubgraph::Open(const char* path, int option, int fieldOrder) {
    m_fieldMode = option;
    m_fieldOrder = fieldOrder;
    CreateConverterInstance(24);
    m_path = path ? path : "";
    // Reset before the start, so that the wait below cannot be satisfied by an earlier signal.
    m_startedEvent.reset();
    if (!m_thread.running())
        m_thread.start([this](hx::Event& stop) { Thread(stop); }, "transition");
    // The wait is bounded and its outcome is not passed on: Open answers 0 either way. Whether the
    // thread runs shows in m_running, which Attach, Run, Pause and Seek check.
    m_startedEvent.wait(hx::engineStartWaitMs(kOpenWaitMs));
    return 0;
}

void EffectSubgraph::StopEffectThread() {
    StopSourceThread(m_thread, m_running, kStopWaitMs);
}

void EffectSubgraph::Thread(hx::Event& stop) {
    m_requested = 0;
    m_reported = 0;
    m_position = 0;
    m_mediaTime = 0;
    m_lastFrameIndex = -1;
    m_phase = 0;
    m_effects.Chain().ReleaseEffectImage(*this);
    // Stored before the event is set, so a caller released from Open's wait already finds the
    // source running.
    m_running.store(1);
    m_startedEvent.set();
    // The order of this array fixes the case numbers below, with stop at index 0 ending the loop.
    // A new event needs its place here and its case to agree.
    hx::Event* events[] = {&stop,       &m_resetEvent, &m_pauseEvent,
                           &m_runEvent, &m_seekEvent,  &m_positionEvent};
    for (int which; (which = NextSourceRequest(events)) != 0;) {
        switch (which) {
        case 1:  // reset
            m_position = 0;
            m_mediaTime = 0;
            m_phase = 0;
            m_paused = 0;
            m_playState = 0;
            break;
        case 2:  // pause
            m_phase = 1;
            m_paused = 1;
            m_playState = 1;
            break;
        case 3:  // run
            m_rate = 1.0f;
            m_phase = 2;
            m_paused = 0;
            m_frameCounter[0] = 0;
            m_playState = 2;
            break;
        case 4:  // seek
            // Seek stores the time before it sets the event. If several seeks arrive before the
            // thread wakes, the latest time is the one used.
            m_position = m_requested.load();
            m_mediaTime = m_requested.load();
            m_reported = m_requested.load();
            m_seekDone.set();
            break;
        case 5:  // position
            m_reported = m_mediaTime.load();
            m_startedEvent.set();
            break;
        default: break;
        }
    }
    m_position = 0;
    m_mediaTime = 0;
    m_effects.Chain().ReleaseEffectImage(*this);
}

int EffectSubgraph::GetState() {
    // The play state is 0 stopped, 1 paused, 2 running. It can outlast the thread, so a source
    // whose thread is not running reports 0.
    return m_running.load() ? m_playState : 0;
}

// Takes effect at once on the caller's thread and keeps the caller's rate, whereas the run event
// sets the rate to 1.
int EffectSubgraph::Run(float rate) {
    if (!m_running.load()) return -1;
    m_rate = rate;
    m_phase = 2;
    m_paused = 0;
    m_frameCounter[0] = 0;
    m_playState = 2;
    return 0;
}

int EffectSubgraph::Pause() {
    if (!m_running.load()) return -1;
    // The thread makes the change, so GetState may still answer 2 just after this returns.
    m_pauseEvent.set();
    return 0;
}

int EffectSubgraph::Rewind() {
    m_resetEvent.set();
    return 0;
}

int EffectSubgraph::Attach(CComponent* clip, CompPlayerBind* bind, double) {
    m_lastFrameIndex = -1;
    m_frameCounter[0] = m_frameCounter[1] = 0;
    float rate = clip ? ClipField<float>(*clip, clipoff::kSpeed) : 1.0f;
    m_rate = rate;
    if (clip) m_effects.Chain().CopyFrom(clip->effects);
    if (bind) {
        CopyClipWindow(bind);
        // Times in ms become units of 100 ns. With inPoint 2000, start 10000 and end 15000, the
        // window runs from 20,000,000 to 70,000,000 before snapping.
        m_mediaStart = static_cast<int64_t>(SnapToFrame(bind->inPoint * 10000));
        m_mediaEnd =
            static_cast<int64_t>(SnapToFrame((bind->end - bind->start + bind->inPoint) * 10000));
    }
    // Only the position below uses this replacement; m_rate keeps the clip's own speed. A media
    // start of 20,000,000 at speed 0.5 gives position 10,000,000, and at speed 0 it stays
    // 20,000,000.
    if (rate <= 0) rate = 1;
    m_mediaTime = m_mediaStart;
    m_position = static_cast<int64_t>(std::trunc(double(m_mediaStart) * rate));
    if (!m_running.load()) return -1;
    // Must follow CopyFrom, since the loader walks the copied list. An output size not yet set
    // falls back to 720 x 576. The loader's answer is not passed on, so Attach succeeds without a
    // picture.
    m_effects.Chain().LoadEffectImage(*this, m_outWidth > 0 ? m_outWidth : 720,
                                      m_outHeight > 0 ? m_outHeight : 576, m_options.lut);
    m_phase = 1;
    m_paused = 1;
    m_requested = 0;
    m_reported = 0;
    return 0;
}

int EffectSubgraph::Seek(int64_t time, int, int, int flag) {
    if (!m_running.load()) return -1;
    m_requested = time;
    // Written here as well as by the thread, so GetPosition and the render methods see the new
    // time without waiting for the event to be handled.
    m_mediaTime = time;
    m_seekFlag = flag;
    m_seekEvent.set();
    return 0;
}

int EffectSubgraph::GetPosition(int64_t* time, double* ms) {
    if (time) *time = m_mediaTime.load();
    if (ms) *ms = 0;
    return 0;
}

int EffectSubgraph::GetFrame(MixFrame** out, int64_t, int64_t, int64_t) {
    if (out) *out = nullptr;
    m_frameMs = ProgramFrameMs();
    // Each call while running moves the clock by one program frame, 400,000 units for 40 ms. While
    // paused or stopped the clock stands still.
    if (m_playState == 2) m_mediaTime += static_cast<int64_t>(m_frameMs * 10000);
    return 0;
}

int EffectSubgraph::HasTransition() {
    CLockGuard g(m_effects.Chain().OwnerLock(), 40);
    const CEffect* e = m_effects.Chain().List().GetAt(0);
    if (!e) return 0;
    const int k = e->kind;
    // These are the kinds RenderTransition draws: dissolve, pattern wipe, perspective and page
    // curl. The two lists have to be kept in step.
    return (k == 1 || k == 2 || k == 3 || k == 23) ? 1 : 0;
}

int EffectSubgraph::ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) {
    EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
    ctx.transition = true;  // kind marker 1: no per-source chain
    return m_effects.Chain().ApplyEffect(ctx, time, effect, frame);
}

EffectGpu* EffectSubgraph::Gpu() {
    return m_effects.Context(*this, m_fieldOrder, m_frameMs).gpu;
}

// Gives the frame's time in ms and the time half a frame later, for the second set of parameters.
// A clock of 20,000,000 with 40 ms frames gives 2000 and 2020; fractions of a millisecond are cut
// off.
void EffectSubgraph::Times(int64_t* t, int64_t* t2) {
    int64_t media = 0;
    GetPosition(&media, nullptr);
    *t = media / 10000;
    *t2 = *t + static_cast<int64_t>(m_frameMs / 2);
}

int EffectSubgraph::RenderTransition(GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* out) {
    // Held until the GPU call returns, because e points into the list and CopyFrom could otherwise
    // replace it. An empty list or another kind answers 0 without drawing.
    CLockGuard g(m_effects.Chain().OwnerLock(), 41);
    CEffect* e = m_effects.Chain().List().GetAt(0);
    if (!e) return 0;
    // The GPU call's answer is the transition's: the mixer cuts instead when it failed.
    switch (e->kind) {
    case 1: return RenderDissolve(e, a, b, out);
    case 2: return RenderPatternWipe(e, a, b, out);
    case 3:
    case 23: return RenderGeometricTransition(e, a, b, out);
    default: return 0;
    }
}

bool EffectSubgraph::DissolveProgress(CEffect* e, float* progress) {
    int64_t t, t2;
    Times(&t, &t2);
    float c0 = 0;
    if (!EffectChannel(e, 0, t, &c0)) return false;
    // The channel runs in percent. A level of 50 gives about 0.505 with the reverse byte at 1 and
    // about 0.495 otherwise. The added 0.4999 also lets the ends pass slightly beyond 0 and 1:
    // level 100 gives about 1.005 or -0.005.
    const float x = (c0 + 0.4999f) / 100;
    *progress = EffectField<uint8_t>(*e, effoff::kReverse) == 1 ? x : 1 - x;
    return true;
}

int EffectSubgraph::RenderDissolve(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b,
                                   GpuCpuBuffer* out) {
    float progress = 0;
    if (!DissolveProgress(e, &progress)) return -1;
    EffectCall call;
    call.op = EffectOp::ConstMix;
    call.src = a;
    call.src2 = b;
    call.dst = out;
    call.ints[0] = m_fieldMode;
    call.ints[1] = static_cast<int>(EffectField<float>(*e, effoff::kOption2));
    call.numbers.value = progress;
    EffectGpu* gpu = Gpu();
    return gpu ? gpu->Call(call) : kNoGpu;
}

// Answers 1 with progress filled in when the first effect is a plain dissolve in field mode 0, 0
// when it is anything else, and -1 when the channel cannot be read. Modes 1 to 16 are not plain;
// 0, negative values and 17 upwards are.
int EffectSubgraph::PlainDissolve(float* progress) {
    CLockGuard g(m_effects.Chain().OwnerLock(), 41);
    CEffect* e = m_effects.Chain().List().GetAt(0);
    if (!e || e->kind != 1 || m_fieldMode != 0 || !progress) return 0;
    // The shader plays a mode outside its table as the plain one.
    const int mode = static_cast<int>(EffectField<float>(*e, effoff::kOption2));
    if (mode > 0 && mode <= 16) return 0;
    return DissolveProgress(e, progress) ? 1 : -1;
}

int EffectSubgraph::RenderPatternWipe(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b,
                                      GpuCpuBuffer* out) {
    if (!m_running.load()) return 0;
    int64_t t, t2;
    Times(&t, &t2);
    float c[3], d[3];
    // All six levels, three at each time, must be readable, or the wipe ends with -1 before any
    // GPU call.
    for (int i = 0; i < 3; ++i)
        if (!EffectChannel(e, i, t, &c[i]) || !EffectChannel(e, i, t2, &d[i])) return -1;
    const auto swapped =
        static_cast<int8_t>(static_cast<int>(EffectField<float>(*e, effoff::kOption2)));
    // Scales the levels to the ranges of the record: 100 becomes about 255, 20 and 64 for the
    // three channels.
    AlphaWipeParams p{c[0] * 2.55f, c[1] * 0.2f,  c[2] * 0.64f, d[0] * 2.55f,
                      d[1] * 0.2f,  d[2] * 0.64f, swapped};
    bool direction = EffectField<uint8_t>(*e, effoff::kReverse) != 0;
    // The two settings cancel out: the inputs change places when just one of reverse and swapped
    // is set, and keep their order when both or neither are.
    if (swapped != 0) direction = !direction;
    if (direction) std::swap(a, b);
    // Keeps the pattern buffer from being freed during the call. The owner lock is already held by
    // RenderTransition, which gives the same lock order as LoadEffectImage.
    CLockGuard g(m_effects.Chain().ImageLock(), 42);
    EffectCall call;
    call.op = EffectOp::AlphaWipe;
    call.src = a;
    call.src2 = b;
    call.src3 = m_effects.Chain().Image().gpuBuffer;
    call.dst = out;
    call.ints[0] = m_fieldMode;
    call.ints[1] = 0;  // this source's field-swap mode
    call.params = &p;
    call.paramBytes = sizeof p;
    EffectGpu* gpu = Gpu();
    return gpu ? gpu->Call(call) : kNoGpu;
}

int EffectSubgraph::RenderGeometricTransition(CEffect* e, GpuCpuBuffer* a, GpuCpuBuffer* b,
                                              GpuCpuBuffer* out) {
    // The perspective and the page curl: the records of the per-source
    // kinds with a 16/9 aspect and input a's field flag and size; the
    // direction picks which input is transformed over the other.
    const bool curl = e->kind == 23;
    int64_t t, t2;
    Times(&t, &t2);
    // The key groups are counted before a record is built from them, seven for the curl and nine
    // for the perspective. Input a must exist because its size and field flag go into the record.
    if (e->keyGroups.GetCount() < (curl ? 7 : 9) || !a) return -1;
    // Both records are declared outside the branches because call.params points at one of them
    // until the GPU call has returned.
    PerspectiveParams perspective;
    PageCurlParams pageCurl;
    EffectCall call;
    if (curl) {
        PageCurlRecord(e, t, t2, 16.0f / 9.0f, a->iFieldMode, a->iWidth, a->iHeight, &pageCurl);
        call.op = EffectOp::PageCurl2;
        call.ints[1] = 3;
        call.params = &pageCurl;
        call.paramBytes = sizeof pageCurl;
    } else {
        PerspectiveRecord(e, t, t2, 16.0f / 9.0f, a->iFieldMode, a->iWidth, a->iHeight,
                          &perspective);
        call.op = EffectOp::Perspective2;
        call.ints[1] = 1;
        call.ints[2] = 3;
        call.params = &perspective;
        call.paramBytes = sizeof perspective;
    }
    const bool reverse = EffectField<uint8_t>(*e, effoff::kReverse) != 0;
    // Option 4 equal to 1 turns the reverse flag round. With that option and no reverse, direction
    // is true and a goes in first; with both set, b does.
    const bool direction =
        static_cast<int>(EffectField<float>(*e, effoff::kOption4)) == 1 ? !reverse : reverse;
    call.src = direction ? a : b;
    call.src2 = direction ? b : a;
    call.dst = out;
    call.ints[0] = m_fieldMode;
    EffectGpu* gpu = Gpu();
    return gpu ? gpu->Call(call) : kNoGpu;
}
