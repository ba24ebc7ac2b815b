/*
 * Runs a title's transport on one worker thread. Callers set an event; the worker picks it up
 * through NextSourceRequest and alone changes the state, flags and times that callers read back as
 * atomics. Two requests of one kind made before the worker wakes count as one, with the latest
 * value. Open starts the worker, and Run, Pause, Seek and GetPosition return -1 until it has set
 * m_ready.
 */
#include "app/engine/sources/TitleSubgraph.h"
#include "app/engine/StartWaits.h"

#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/engine/sources/SourceThread.h"
#include "platform/core/Clock.h"

TitleSubgraph::TitleSubgraph(SourceOptions options) : m_options(std::move(options)) {
    m_sourceKind = 0;
    for (hx::Event& e : m_bank2) e.reset();
}

TitleSubgraph::~TitleSubgraph() {
    m_rewindEvent.set();
    hx::sleepMs(5);
    m_bank2[6].wait(kRewindWaitMs);
    // The worker's exit runs ResetTitle, which frees the frames and takes m_frameLock, so it is
    // stopped before either goes.
    StopTitleWorker();
    m_effects.Chain().ReleaseEffectImage(*this);
    FreeTitleFrames();
    for (MixFrame& f : m_frames) f.CloseLock();
    m_frameLock.Close();
}

void TitleSubgraph::SetInactive(int v) {
    if (m_inactive.load() != v) m_inactive.store(v);
}

int TitleSubgraph::Open(const char* path, int fieldMode, int fieldOrder) {
    m_frameMs = ProgramFrameMs();
    m_fieldMode = fieldMode;
    m_fieldOrder = fieldOrder;
    CreateConverterInstance(24);
    // A longer path is cut to 259 characters, not refused; null becomes empty, which
    // OpenTitleMedia takes as missing media.
    m_path = path ? std::string(path).substr(0, 259) : std::string();
    // r tells only whether the thread started: a missing file still gives 0.
    const int r = StartTitleWorker();
    m_positionAnswered.reset();
    m_seekDone.reset();
    m_positionAnswered.wait(hx::engineStartWaitMs(kOpenWaitMs));
    return r;
}

int TitleSubgraph::StartTitleWorker() {
    if (m_thread.running()) return 0;
    return m_thread.start([this](hx::Event& stop) { Worker(stop); }, "title source") ? 0 : -1;
}

void TitleSubgraph::StopTitleWorker() {
    // m_ready is cleared before the wait, so new requests are refused while the worker winds down.
    StopSourceThread(m_thread, m_ready, kStopWaitMs);
}

double TitleSubgraph::EffectiveRate() const {
    const float r = m_rate.load();
    // A rate of zero or below counts as 1, which keeps the division in ReportPosition away from
    // zero.
    return r <= 0 ? 1.0 : r;
}

void TitleSubgraph::Worker(hx::Event& stop) {
    m_reportedPosition = 0;
    m_reportedSecond = 0;
    m_requestedSeek = 0;
    m_state = 0;
    m_playState = 0;
    m_position = 0;
    m_mediaTime = 0;
    m_positionMs = 0;
    m_nextFrameTime = -1;
    OpenTitleMedia();
    // Must follow OpenTitleMedia, whose ResetTitle releases the effect image.
    m_effects.Chain().LoadEffectImage(*this, m_outWidth > 0 ? m_outWidth : 720,
                                      m_outHeight > 0 ? m_outHeight : 576, m_options.lut);
    m_ready.store(1);
    m_positionAnswered.set();

    // The order here gives the case numbers below; stop has to stay at index 0, which ends the
    // loop.
    hx::Event* events[] = {&stop,       &m_rewindEvent, &m_pauseEvent,
                           &m_runEvent, &m_seekEvent,   &m_positionEvent};
    for (int which; (which = NextSourceRequest(events)) != 0;) {
        switch (which) {
        case 1:  // rewind
            m_position = 0;
            m_mediaTime = 0;
            m_nextFrameTime = -1;
            m_lastSeek = -1;
            m_bank2[4].set();
            // Rewind and the destructor wait on this one.
            m_bank2[6].set();
            m_stopFlag = 1;
            m_mode = 0;
            m_state = 0;
            m_playState = 0;
            break;
        case 2:  // pause
            m_lastSeek = -1;
            m_bank2[4].reset();
            // Lowered again so that a later Rewind waits for its own answer instead of finding the
            // old one.
            m_bank2[6].reset();
            m_stopFlag = 1;
            m_bank2[5].set();
            m_bank2[7].set();
            m_mode = 1;
            m_state = 1;
            m_playState = 1;
            break;
        case 3:  // run
            m_bank2[4].reset();
            m_bank2[6].reset();
            m_lastSeek = -1;
            m_frameCounter[0] = m_frameCounter[1] = 0;
            // Without media the state still becomes 2, but the mode stays 1 and the running events
            // are not set.
            if (m_mediaMissing) {
                m_mode = 1;
            } else {
                m_mode = 2;
                m_bank2[0].set();
                m_bank2[2].set();
            }
            m_stopFlag = 0;
            m_state = 2;
            m_playState = 2;
            break;
        case 4: {  // seek
            const double r = EffectiveRate();
            const int64_t t = m_requestedSeek.load();
            m_mediaTime = t;
            // The requested time is scaled by the rate: at rate 2, a request of 10000000 puts
            // m_position at 20000000, while m_mediaTime keeps the request as it came.
            m_position = static_cast<int64_t>(std::trunc(double(t) * r));
            // Whole milliseconds only: a frame of 33.37 ms adds 33 x 10000 = 330000 to the
            // request.
            m_nextFrameTime = static_cast<int64_t>(std::trunc(m_frameMs) * 10000 + double(t));
            m_bank2[5].set();
            m_bank2[7].set();
            m_lastSeek = t;
            m_seekDone.set();
            break;
        }
        case 5:  // position
            ReportPosition();
            m_positionAnswered.set();
            break;
        default: break;
        }
    }
    ResetTitle();
}

int TitleSubgraph::OpenTitleMedia() {
    m_nextFrameTime = -1;
    m_position = 0;
    m_mediaTime = 0;
    m_positionMs = 0;
    ResetTitle();
    std::error_code ec;
    // With ec passed, a file system error does not throw but reads as a missing file.
    if (m_path.empty() || !std::filesystem::exists(m_path, ec)) {
        MarkMediaMissing(6);
        m_mediaMissing = 1;
    } else {
        m_mediaMissing = 0;
        m_upperPath = m_path;
        // The cast matters for bytes above 127: toupper is undefined for negative values other
        // than EOF.
        for (char& c : m_upperPath) c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return 0;
}

void TitleSubgraph::ResetTitle() {
    m_nextFrameTime = -1;
    m_position = 0;
    m_mediaTime = 0;
    m_positionMs = 0;
    m_bank2[4].set();
    m_bank2[6].set();
    m_stopFlag = 1;
    m_effects.Chain().ReleaseEffectImage(*this);
    FreeTitleFrames();
}

// Runs as the media is opened, as the worker ends and again in the destructor, so it must stand
// being repeated.
void TitleSubgraph::FreeTitleFrames() {
    {
        CLockGuard g(m_frameLock, 16);
        MixFrame& third = m_frames[2];
        FreeBuffer(&third.gpuBuffer);
        FreeBuffer(&third.gpuBuffer2);
        FreeBuffer(&third.gpuBuffer3);
        FreeFrameBuffers(&third);
        third.Reset();
    }
    for (int i = 0; i < 2; ++i) {
        if (m_frames[i].data) {
            FreeFrameBuffers(&m_frames[i]);
            m_frames[i].Reset();
        }
    }
}

void TitleSubgraph::ReportPosition() {
    // Without a frame length the values reported last stay in place.
    if (m_frameMs == 0) return;
    m_reportedPosition = m_mediaTime.load();
    m_reportedSecond = static_cast<int64_t>(double(m_positionMs.load()) / EffectiveRate());
}

int TitleSubgraph::GetState() {
    if (!m_ready.load()) return 0;
    if (m_mediaMissing && m_state.load() == 1 && m_stopFlag.load() == 0) return 2;
    return m_state.load();
}

int TitleSubgraph::Run(float rate) {
    if (!m_ready.load()) return -1;
    m_rate = rate;
    m_runEvent.set();
    return 0;
}

int TitleSubgraph::Pause() {
    if (!m_ready.load()) return -1;
    m_pauseEvent.set();
    return 0;
}

int TitleSubgraph::Rewind() {
    m_rewindEvent.set();
    hx::sleepMs(5);
    // Waits at most kRewindWaitMs for the worker to set this; the result is 0 even when the time
    // runs out.
    m_bank2[6].wait(kRewindWaitMs);
    return 0;
}

int TitleSubgraph::Seek(int64_t time, int, int, int flag) {
    if (!m_ready.load()) return -1;
    // The target is stored and m_seekDone lowered before the event is set: the worker may answer
    // at once, and a later reset would wipe that answer out.
    m_requestedSeek = time;
    m_seekFlag = flag;
    m_seekDone.reset();
    m_seekEvent.set();
    return 0;
}

int TitleSubgraph::GetPosition(int64_t* position, double* second) {
    if (!m_ready.load()) return -1;
    // These earlier values are returned when the worker does not answer within kPositionWaitMs, so
    // a busy worker costs the caller 8 ms at most in this wait.
    int64_t p = m_reportedPosition.load(), s = m_reportedSecond.load();
    m_positionEvent.set();
    if (m_positionAnswered.wait(kPositionWaitMs)) {
        p = m_reportedPosition.load();
        s = m_reportedSecond.load();
    }
    m_positionAnswered.reset();
    if (position) *position = p;
    if (second) *second = double(s);
    return 0;
}

int TitleSubgraph::ReleaseFrame(MixFrame*) {
    m_frameLock.Unlock();
    return 0;
}

int TitleSubgraph::ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) {
    EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
    ctx.titleSource = true;
    return m_effects.Chain().ApplyEffect(ctx, time, effect, frame);
}
