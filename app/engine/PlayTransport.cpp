#include "app/engine/PlayTransport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/engine/ClipFields.h"
#include "app/engine/StartWaits.h"
#include "app/model/Project.h"
#include "common/settings/ConfigStore.h"

namespace {

const MainConfig& Cfg() {
    return g_ConfigStore.mainConfig;
}

// How long a play start waits for the buffering's first frames at most.
constexpr uint32_t kFirstFramesWaitMs = 3000;

void SleepMs(double ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000)));
}

// Play speed of a shuttle step (negative steps play backwards).
double ShuttleSpeed(int step) {
    static constexpr double kSpeeds[] = {0, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 24, 32};
    const int a = std::min(step < 0 ? -step : step, 10);
    return step < 0 ? -kSpeeds[a] : kSpeeds[a];
}

}  // namespace

PlayTransport::PlayTransport(PlayKernel& kernel, const std::unique_ptr<KernelPlayer>& player,
                             CLockObj& playerLock, SourceScheduler& scheduler,
                             const EngineReport& report, std::function<bool()> controlHeld)
    : m_Kernel(kernel),
      m_Player(player),
      m_PlayerLock(playerLock),
      m_Sched(scheduler),
      m_Report(report),
      m_ControlHeld(std::move(controlHeld)) {}

PlayTransport::~PlayTransport() {
    StopControlThread();
}

double PlayTransport::FrameMs() {
    return PlayKernel::ProgramFrameMs();
}

void PlayTransport::ForgetVideoClock() {
    CLockGuard g(m_Kernel.m_PlayLock, 0);
    m_bVideoClockRuns = false;
}

// A play command supersedes what the control thread still had to do for the
// play before it: a pause at its end or a loop's restart that a loaded
// control thread had not yet taken (or a stopped one never took, when a new
// player came) would otherwise pause or restart the new play.
void PlayTransport::ForgetRestartRequest() {
    m_nRestartRequest = 0;
}

// ---- transport ------------------------------------------------------------------

void PlayTransport::PauseMixers() {
    if (!Player()) return;
    Player()->SetPauseScrubMode(0);
    Player()->SetVideoPaused(0);
    Player()->SetAudioPaused(0);
}

int PlayTransport::Play(int mode) {
    ForgetRestartRequest();
    m_nSaturationCount = 0;
    m_nShuttleStep = 0;
    m_nLoopCounter = 0;
    if (!m_Kernel.m_nExportFlag) StopOutputs();
    m_Kernel.m_nDirection = 1;
    const int update = m_Sched.UpdateAndWait(m_Sched.UpdateWaitMs(), 1);
    if (mode == 0) SleepMs(FrameMs() + 150);
    StartBuffering();
    PauseMixers();
    m_Report.Trace("-----------Timeline Start Play  At:" +
                       PlayKernel::TimecodeText(m_Kernel.m_fVideoPos) + "----------\r\n",
                   30);
    m_Kernel.PlayKernel::Play(mode);
    if (!m_Kernel.m_nExportFlag) {
        if (Player()) Player()->RestartPreviewAudio();
        WaitFirstFrames();
        StartOutputs();
    }
    return update == -2 ? -2 : 0;
}

int PlayTransport::PlayRange(double from, double to, int mode) {
    ForgetRestartRequest();
    m_nSaturationCount = 0;
    m_nLoopCounter = 0;
    m_EndEvent.reset();
    m_RangeEndEvent.reset();
    m_Sched.ResetUpdateEvents();
    if (!m_Kernel.m_nExportFlag) StopOutputs();
    const int update = m_Sched.UpdateAndWait(m_Sched.UpdateWaitMs(), 0);
    SleepMs(FrameMs() + 150);
    StartBuffering();
    PauseMixers();
    m_Report.Trace("-----------Timeline Start Play----------\r\n", 30);
    {
        CLockGuard g(m_Kernel.m_PlayLock, 104);
        m_Kernel.m_nScrub = 0;
        m_Kernel.m_fEndLimit = -1;
    }
    m_Kernel.PlayKernel::PlayRange(from, to, mode);
    if (!m_Kernel.m_nExportFlag) {
        if (Player()) Player()->RestartPreviewAudio();
        WaitFirstFrames();
        StartOutputs();
    }
    return update == -2 ? -2 : 0;
}

int PlayTransport::PlayNow(int mode) {
    PauseMixers();
    return m_Kernel.PlayKernel::Play(mode);
}

int PlayTransport::Cue() {
    m_nSaturationCount = 0;
    m_nLoopCounter = 0;
    if (Player()) Player()->ResetFrameQueue();
    const int r = m_Sched.UpdateAndWait(m_Sched.UpdateWaitMs(), 0);
    StartBuffering();
    return r == -2 ? -2 : 0;
}

int PlayTransport::Pause() {
    const int was = m_Kernel.m_nPlayState;
    // A pause that takes the play's end (or a loop's go-back) parks at the
    // frame shown: until then the displays keep following the outputs, not
    // the end the filler reached ahead of them.
    m_Kernel.PauseKeepingEnd();
    m_nShuttleStep = 0;
    m_nLoopCounter = 0;
    if (Player()) {
        Player()->SetPauseScrubMode(Cfg().iPauseScrubMode);
        Player()->SetVideoPaused(1);
    }
    RepositionAfterPause();
    m_Kernel.m_bPlayEnding = false;
    if (Player()) Player()->SetAudioPaused(1);
    if (was != kPlayPaused) {
        m_Report.Trace("-----------Timeline Pause----------\r\n", 40);
        m_Report.Trace("-----------Timeline Pause        At:" +
                           PlayKernel::TimecodeText(m_Kernel.m_fVideoPos) + "----------\r\n",
                       30);
    }
    return 0;
}

int PlayTransport::Stop() {
    m_nLoopCounter = 0;
    m_Kernel.m_nDirection = 0;
    RepositionAfterPause();
    if (Player()) Player()->SetPauseScrubMode(Cfg().iPauseScrubMode);
    return Pause();
}

int PlayTransport::Seek(double ms, int reposition) {
    RepositionAfterPause();
    if (reposition) m_Kernel.m_nRestartFlag = 1;
    if (ms > m_fLastSeek)
        m_Kernel.m_nDirection = 1;
    else if (ms < m_fLastSeek)
        m_Kernel.m_nDirection = -1;
    m_fLastSeek = ms;
    if (m_Kernel.m_fEndLimit > 0 && ms > m_Kernel.m_fEndLimit) ms = m_Kernel.m_fEndLimit;
    return m_Kernel.PlayKernel::Seek(ms, reposition);
}

int PlayTransport::Step(int sign) {
    RepositionAfterPause();
    if (Player()) {
        Player()->SetVideoPaused(1);
        Player()->SetPauseScrubMode(Cfg().iPauseScrubMode);
        Player()->SetAudioPaused(1);
    }
    m_Report.Trace(sign > 0 ? "-----------Timeline FrameFwd----------\r\n"
                            : "-----------Timeline FrameRwd----------\r\n",
                   40);
    double target;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 102);
        m_Kernel.m_nPlayState = kPlayPaused;
        target = m_Kernel.m_fVideoPos + sign * m_Kernel.FrameDurationMs();
    }
    target = std::max(target, 0.0);
    if (m_Kernel.m_fEndLimit > 0) target = std::min(target, m_Kernel.m_fEndLimit);
    m_Kernel.m_fSeekTarget = target;
    return Seek(target, 0);
}

int PlayTransport::StartBuffering() {
    CLockGuard g(m_PlayerLock, 0);
    if (!Player()) return -1;
    if (m_Kernel.m_nExportFlag) return Player()->StopBuffering();
    if (!Player()->IsBuffering()) return Player()->StartBuffering(m_ControlHeld && m_ControlHeld());
    return 0;
}

void PlayTransport::WaitFirstFrames() {
    // An output stopped for the cue starts its clock when it starts: its
    // first pulls must find frames made, or they are lost while the first
    // frames (slower than the ones after) are still being composed. The wait
    // is bounded: a machine that cannot make them in time plays on and
    // counts what it loses.
    if (!Player()) return;
    if (!Player()->WaitFirstFrames(hx::engineStartWaitMs(kFirstFramesWaitMs)))
        m_Report.Trace("Output started before its first frames were ready\r\n", 20);
}

int PlayTransport::RepositionAfterPause() {
    CLockGuard g(m_PlayerLock, 0);
    if (!Player() || !Player()->IsBuffering()) return 0;
    double x;
    {
        CLockGuard p(m_Kernel.m_PlayLock, 0);
        x = 2 * FrameMs() + m_Kernel.m_fVideoOutPos;
        m_Kernel.m_fVideoPos = m_Kernel.m_fAudioPos = m_Kernel.m_fAudioOutPos = x;
        m_Kernel.m_nRestartFlag = 1;
    }
    m_Sched.SetRepositioned(1);
    m_Kernel.PlayKernel::Pause();
    m_Kernel.PlayKernel::Seek(x, 1);
    Player()->StopBuffering();
    Player()->ResetFrameQueue();
    return 0;
}

int PlayTransport::IsBuffering() {
    return Player() ? Player()->IsBuffering() : 0;
}
int PlayTransport::StopOutputs() {
    return Player() ? Player()->StopOutputs() : -1;
}
int PlayTransport::StartOutputs() {
    return Player() ? Player()->StartOutputs() : -1;
}
int PlayTransport::RunOutputs() {
    return Player() ? Player()->RunOutputs() : -1;
}

int PlayTransport::CloseOutputs() {
    Pause();
    SleepMs(200);
    return Player() ? Player()->CloseOutputs() : -1;
}

int PlayTransport::OpenOutputs() {
    SleepMs(200);
    return Player() ? Player()->OpenOutputs() : -1;
}

// ---- clocks ---------------------------------------------------------------------

int PlayTransport::AdvanceClock(bool video) {
    const double d = FrameMs();
    const bool exporting = m_Kernel.m_nExportFlag != 0;
    bool signalCommand = false, signalRange = false, signalEnd = false;
    int loops = 0;
    bool looped = false;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 302);
        double& pos = video ? m_Kernel.m_fVideoPos : m_Kernel.m_fAudioPos;
        int64_t& lastH = video ? m_nLastVideoH : m_nLastAudioH;
        if (m_Kernel.m_nPlayState < kPlayCueing) {
            if (video) m_Kernel.m_fVideoPos = m_Kernel.m_fVideoOutPos = 0;
            m_Kernel.m_fAudioPos = m_Kernel.m_fAudioOutPos = 0;
            m_Kernel.m_nRestartFlag = 1;
        }
        const double cur = m_Kernel.m_nScrub ? m_Kernel.m_fSeekTarget : m_Kernel.m_fVideoPos;
        const int64_t f = PlayKernel::FrameOf(cur + d);
        const double p = pos;
        const double next = p + d;
        const int64_t h = PlayKernel::FrameOf(next);
        if (video && m_Kernel.m_nPlayState == kPlayPlaying) m_bVideoClockRuns = true;
        // Where a picture clock runs, the picture ends the play: the sound's
        // filler may run seconds ahead of a slow picture, and were it to end
        // the play there, the frames still to come would never be shown. The
        // sound's clock goes on past a loop or range end (and stays at the
        // timeline's end) until the picture's clock gets there.
        const bool pictureEnds = !video && !exporting && m_bVideoClockRuns;
        if (m_Kernel.m_nPlayState == kPlayPlaying) {
            const CTimelineData& th = m_Kernel.m_Timeline.header;
            const double length = th.length;
            const double movieStart =
                TimelineField<double>(m_Kernel.m_Timeline, timelineoff::kMovieStart);
            const double movieLength =
                TimelineField<double>(m_Kernel.m_Timeline, timelineoff::kMovieLength);
            const int64_t m = PlayKernel::FrameOf(length);
            int64_t o;
            double t;
            if (!exporting && m_Kernel.m_nPlayMode == 2) {
                o = PlayKernel::FrameOf(static_cast<double>(m_Kernel.m_nLoopEnd));
                t = static_cast<double>(m_Kernel.m_nLoopStart);
            } else if (!Cfg().iPlayMovieRange && !exporting) {
                o = PlayKernel::FrameOf(movieStart + length);
                t = 0;
            } else {
                o = PlayKernel::FrameOf(movieStart + movieLength);
                t = movieStart + movieLength > 0 ? movieStart : 0;
            }
            // A range reaching past the timeline (an active area kept from a
            // longer timeline, or the movie start's offset added to the
            // whole length) ends where the timeline does: a loop goes back
            // from there, never running into the end's stop first, and never
            // to a start past the end.
            if (!exporting && o > m) o = m;
            if (!exporting && t >= length) t = 0;
            if (o < 1) {
                pos = next;
            } else if (!exporting) {
                if (h < o || o < lastH || pictureEnds) {
                    pos = next;
                } else if (!m_Kernel.m_nLoopFlag) {
                    m_nRestartRequest = 2;
                    m_Kernel.m_bPlayEnding = true;
                    m_Kernel.m_nPlayState = kPlayPaused;
                    m_Kernel.m_nPlayMode = 0;
                } else {
                    pos = t;
                    m_Kernel.m_nRestartFlag = 1;
                    m_nRestartRequest = 1;
                    m_Kernel.m_bPlayEnding = true;
                    m_Kernel.m_nPlayState = kPlayPaused;
                    signalCommand = true;
                    loops = ++m_nLoopCounter;
                    looped = true;
                }
            } else if (o + 1 < h && o + 1 >= lastH) {
                m_Kernel.m_nPlayState = kPlayPaused;
                signalEnd = true;
            } else {
                pos = next;
            }
            // A loop that went back to its start is not at the timeline's
            // end, though its range ends there: it plays on from the start.
            if (h >= m && !looped) {
                pos = length;
                if (!pictureEnds) {
                    m_Kernel.m_bPlayEnding = true;
                    m_Kernel.m_nPlayState = kPlayPaused;
                    signalCommand = true;
                }
            }
        }
        lastH = h;
        if (!exporting && m_Kernel.m_nPlayMode == 3 &&
            f >= PlayKernel::FrameOf(static_cast<double>(m_Kernel.m_nLoopEnd)) - 1) {
            m_Kernel.m_nPlayState = kPlayPaused;
            pos = static_cast<double>(m_Kernel.m_nLoopEnd);
            m_nRestartRequest = 0;
            m_Kernel.m_nPlayMode = 0;
            signalRange = true;
        }
    }
    if (loops) {
        char line[64];
        std::snprintf(line, sizeof line, "-----------Timeline Play Loop------%04d\r\n", loops);
        m_Report.Trace(line, 30);
    }
    if (signalCommand) m_Kernel.SetControlEvent();
    if (signalEnd) m_EndEvent.set();
    if (signalRange) m_RangeEndEvent.set();
    return 0;
}

int PlayTransport::GetVideoTime(double* current, double* next) {
    CLockGuard g(m_PositionLock, 0);
    if (current) *current = m_Kernel.m_fVideoPos * 10000;
    if (next) *next = (m_Kernel.m_fVideoPos + m_Kernel.FrameDurationMs()) * 10000;
    return 0;
}

int PlayTransport::GetAudioTime(double* current, double* next) {
    CLockGuard g(m_PositionLock, 0);
    if (current) *current = m_Kernel.m_fAudioPos * 10000;
    if (next) *next = (m_Kernel.m_fAudioPos + m_Kernel.FrameDurationMs()) * 10000;
    return 0;
}

int PlayTransport::SetVideoOutputTime(int64_t start) {
    CLockGuard g(m_Kernel.m_PlayLock, 4);
    m_Kernel.m_fVideoOutPos = static_cast<double>(start / 10000);
    return 0;
}

int PlayTransport::SetAudioOutputTime(int64_t start) {
    CLockGuard g(m_Kernel.m_PlayLock, 4);
    m_Kernel.m_fAudioOutPos = static_cast<double>(start / 10000);
    return 0;
}

int PlayTransport::GetBufferFill() {
    if (Player() && Player()->IsBuffering()) return Player()->QueueState();
    return 0;
}

// ---- periodic -------------------------------------------------------------------

int PlayTransport::ShuttleTick() {
    const int step = m_nShuttleStep;
    if (step == 0) return 0;
    const double speed = ShuttleSpeed(step);
    m_Kernel.m_nScrub = 1;
    const double cur = m_Kernel.m_nScrub ? m_Kernel.m_fSeekTarget : m_Kernel.m_fVideoPos;
    double x = cur + speed * m_Kernel.FrameDurationMs();
    int keep = step;
    if (x < 0) {
        keep = 0;
        x = 0;
    }
    if (m_Kernel.m_nPlayState != kPlayPaused) Pause();
    m_Kernel.BeginScrub(0);
    m_Kernel.SeekMs(x);
    m_nShuttleStep = keep;
    return 0;
}

int PlayTransport::CheckStopMarkers() {
    const int64_t a =
        PlayKernel::FrameOf(m_Kernel.m_nScrub ? m_Kernel.m_fSeekTarget : m_Kernel.m_fVideoPos);
    if (m_Kernel.m_nPlayState != kPlayPlaying) {
        m_Kernel.m_nLastStopMarkerFrame = a;
        return 0;
    }
    if (!m_Kernel.Project()) return 0;
    const int n = m_Kernel.m_Timeline.marks.GetSize();
    for (int i = 0; i < n; ++i) {
        const CMarkerPoint* mk = m_Kernel.m_Timeline.marks.GetAt(i);
        if (!mk || !mk->pauseOnMark) continue;
        const int64_t b = PlayKernel::FrameOf(static_cast<double>(mk->time));
        if (a >= b && a - b < 5 && m_Kernel.m_nLastStopMarkerFrame + 5 < b) {
            const double t = static_cast<double>(mk->time);
            Pause();
            Seek(t, 0);
            m_Kernel.m_nLastStopMarkerFrame = b;
            return 1;
        }
    }
    return 0;
}

extern std::atomic<int> AudioSaturationCount;
std::atomic<int> AudioSaturationCount{0};

int PlayTransport::TraceSaturation() {
    const int v = AudioSaturationCount;
    if (v - m_nLastSaturation <= 2) {
        m_nLastSaturation = v;
        return 0;
    }
    if (m_Kernel.m_nPlayState == kPlayPlaying) {
        ++m_nSaturationCount;
        char line[160];
        std::snprintf(
            line, sizeof line, "Audio Saturation during Play at Time:%s   ---Tot %d---\r\n",
            PlayKernel::TimecodeText(m_Kernel.m_fVideoPos).c_str(), m_nSaturationCount.load());
        m_Report.Trace(line, 20);
    }
    m_nLastSaturation = v;
    return 0;
}

// ---- control thread ---------------------------------------------------------------

void PlayTransport::StartControlThread() {
    if (m_Control.running()) return;
    m_Control.start([this](hx::Event& stop) { ControlLoop(stop); }, "KernelControl");
}

// The control thread uses the kernel, its player and its lists: a thread
// that ends late is waited for (and logged), never left running into what
// the kernel's StopAll releases next.
void PlayTransport::StopControlThread() {
    m_Control.finish(5000);
}

void PlayTransport::ControlLoop(hx::Event& stop) {
    for (;;) {
        const int r =
            hx::waitAny({&stop, &m_Kernel.m_ControlEvent, &m_EndEvent, &m_RangeEndEvent}, 100);
        if (r == 0) return;
        if (r == 2) {
            m_EndEvent.reset();
            return;
        }
        if (r == 1) {
            m_Kernel.m_ControlEvent.reset();
            const int request = m_nRestartRequest.exchange(0);
            if (request == 2) {
                m_Kernel.PrepareFrame();
                Pause();
            } else if (request == 1) {
                PlayStatus status;
                m_Kernel.GetStatus(&status);
                Play(status.playMode);
            }
        }
        if (r == 3) {
            m_RangeEndEvent.reset();
            Pause();
            m_Kernel.SetPlayRange(0, m_Kernel.m_Timeline.header.length);
        }
        if (Cfg().iStopPlayerOnFrameLost && m_Kernel.m_nPlayState == kPlayPlaying && Player() &&
            Player()->LostFrames() >= 1) {
            Pause();
            const std::string text = "Play Stopped on Frame Lost.";
            m_Report.Trace(text + "\r\n", 20);
            if (m_Report.messageSink) m_Report.messageSink(text);
        }
        SleepMs(1);
    }
}

void PlayTransport::Tick() {
    if (m_nShuttleStep != 0) ShuttleTick();
    if (!m_Kernel.m_nExportFlag) CheckStopMarkers();
    if (m_Kernel.m_nScrubCount > 0 && --m_Kernel.m_nScrubCount == 0) m_Kernel.EndScrub();
}
