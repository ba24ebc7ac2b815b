#include "app/engine/AppPlayKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

#include "app/engine/ClipFields.h"
#include "app/engine/MixSource.h"
#include "app/engine/KernelSeams.h"
#include "app/engine/StartWaits.h"
#include "app/model/Project.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/model/Fixture.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"

AppPlayKernel* g_pPlayKernel = nullptr;

namespace {

class NoSources : public SourceHost {
public:
    void SetOutputMode(const CDeviceMode&) override {}
    void ReleaseAll() override {}
    int SourceCount() override { return 0; }
    bool HasSource(SourceKey) override { return false; }
    int CreateSource(const char*, SourceKey*, CComponent*, int, int, int) override { return -1; }
    void AttachVideo(SourceKey, int) override {}
    void AttachAudio(SourceKey) override {}
    void DetachSource(SourceKey) override {}
    void ReleaseSource(SourceKey) override {}
    void ResetSource(SourceKey) override {}
    bool IsMarkedForRelease(SourceKey) override { return false; }
    void MarkSourceForExport(SourceKey) override {}
    int CueSource(SourceKey, CComponent*, CompPlayerBind*, int64_t) override { return -1; }
    int RunSource(SourceKey, float) override { return -1; }
    void StopSource(SourceKey) override {}
    int SeekSource(SourceKey, int64_t, int, int, int) override { return -1; }
    int SourceState(SourceKey) override { return 0; }
    bool SourcePositions(SourceKey, int64_t*, int64_t*) override { return false; }
    void SetSourceIdle(SourceKey, int) override {}
    void SetSourceScrubbing(SourceKey, int) override {}
    void SetSourcePaused(SourceKey, int) override {}
    bool SourceHasNewFrame(SourceKey) override { return false; }
    void SetSourceClipTimes(SourceKey, const CComponent*) override {}
    void SetSourceTimes(SourceKey, int64_t, int64_t, int64_t) override {}
    void SetSourceFieldMode(SourceKey, int) override {}
    void SetSourceMutes(SourceKey, int, int, int, int) override {}
    void ClearSourceHold(SourceKey) override {}
    void MarkSourceReloaded(SourceKey) override {}
    void UpdateSourceEffects(SourceKey, const CComponent*) override {}
    void UpdateSourceParams(SourceKey, const CComponent*) override {}
    void ReloadSource(SourceKey) override {}
    void SetSourceChannelGain(SourceKey, int, int) override {}
    void SetSourceChannelOutput(SourceKey, int, int) override {}
    void SetSourceChannelRoute(SourceKey, int, int, int) override {}
    int SourceLevels(SourceKey, int, int* a, int* b) override {
        if (a) *a = 0;
        if (b) *b = 0;
        return -1;
    }
};

// The kernel whose player the clip sources play in (the last one built).
std::atomic<AppPlayKernel*> g_SourceKernel{nullptr};
int SourceKernelState() {
    AppPlayKernel* k = g_SourceKernel.load();
    return k ? k->GetState() : 1;
}
}  // namespace

SourceHost& NoSourceHost() {
    static NoSources none;
    return none;
}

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

bool IsAudio(const CompPlayerBind& b) {
    return b.kind == kClipAudio;
}

}  // namespace

AppPlayKernel::AppPlayKernel(KernelParts parts, std::atomic<int>* timelineEditState)
    : m_pTimelineEditState(timelineEditState),
      m_Parts(std::move(parts)),
      m_pThreads(std::make_unique<Threads>()) {
    m_nAppFlag = 0;
    m_nPreviewAR = Cfg().iPreviewAR;
}

AppPlayKernel::~AppPlayKernel() {
    m_pThreads->dmxRestart.shutdown(10000);  // a restart uses the kernel
    StopAll();
    if (g_pPlayKernel == this) g_pPlayKernel = nullptr;
}

void AppPlayKernel::Trace(const std::string& text, int level) {
    m_Parts.report.Trace(text, level);
}

std::string AppPlayKernel::TimecodeText(double ms) const {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.ToString();
}

double AppPlayKernel::FrameMs() const {
    if (DefaultFrameRate != 0) return 1000.0 / DefaultFrameRate;
    CTimecode tc;
    tc.SetFrame(1);
    return tc.GetMs();
}

// ---- start and stop -----------------------------------------------------------

int AppPlayKernel::SetDeviceModes(const PlayKernelModeSet* modes) {
    const int vq = m_nVideoQueue, aq = m_nAudioQueue;
    StopAll();
    {
        // A new player: whether it has a picture clock shows when it runs.
        CLockGuard g(m_PlayLock, 0);
        m_bVideoClockRuns = false;
    }
    SetVideoQueueLength(vq);
    SetAudioQueueLength(aq);
    std::memset(&m_OutputBlock, 0, sizeof m_OutputBlock);
    std::memset(&m_ComputedBlock, 0, sizeof m_ComputedBlock);
    std::memset(&m_OwnershipBlock, 0, sizeof m_OwnershipBlock);
    PlayKernel::SetDeviceModes(modes);
    RestartDmxOutput();
    for (CDeviceMode& live : m_LiveModes) live.data.audioChannels = m_MainMode.data.audioChannels;
    const int player = CreateMainPlayer();
    StartControlThread();
    StartScheduler();
    StartStatusThread();
    return player < 0 ? -5 : 0;
}

int AppPlayKernel::SetVideoQueueLength(int length) {
    m_nVideoQueue = length;
    if (m_pPlayer) m_pPlayer->SetVideoQueueLength(length);
    return 0;
}

int AppPlayKernel::SetAudioQueueLength(int length) {
    m_nAudioQueue = length;
    if (m_pPlayer) m_pPlayer->SetAudioQueueLength(length);
    return 0;
}

int AppPlayKernel::StopAll() {
    {
        CLockGuard g(m_DmxLock, 0);
        std::memset(&m_OutputBlock, 0, sizeof m_OutputBlock);
        std::memset(&m_ComputedBlock, 0, sizeof m_ComputedBlock);
        std::memset(&m_OwnershipBlock, 0, sizeof m_OwnershipBlock);
    }
    Stop();
    StopStatusThread();
    if (m_Parts.dmxHooks.stopRelays) m_Parts.dmxHooks.stopRelays();
    ReleaseDmxOutput();
    DeleteBoundList();
    StopScheduler();
    DropPendingSources();
    StopControlThread();
    ReleaseMainPlayer();
    return 0;
}

int AppPlayKernel::CreateMainPlayer() {
    const KernelPlayerFactory& factory = m_Parts.playerFactory;
    if (!factory) {
        Trace("Main output player not available: playing without outputs\r\n", 20);
        return -1;
    }
    std::unique_ptr<KernelPlayer> player = factory();
    if (!player) {
        if (m_Parts.report.messageSink) m_Parts.report.messageSink("Memory allocation error");
        Trace("Memory allocation error\r\n", 10);
        return -1;
    }
    player->SetDeviceModes(m_MainMode, m_SecondMode, m_LiveModes);
    g_ConfigStore.mainConfig.iPreviewUseLowRes = m_nExportFlag ? 1 : 0;
    static int s_videoBuffers = 8;
    if (m_MainMode.data.width > 2000) s_videoBuffers = 6;
    if (m_nVideoQueue == 0) m_nVideoQueue = s_videoBuffers + 1;
    if (m_nAudioQueue == 0) m_nAudioQueue = 32;
    // The player takes owner A, the queue lengths, then owner C and owner B.
    if (player->Create(m_nOwnerA, m_nVideoQueue, 32, m_nOwnerC, m_nOwnerB) < 0) {
        player->Release();
        const std::string text =
            "Failed to create PolyreelOrvane object.\r\nMake sure you have registered Polyreel.dll";
        if (m_Parts.report.messageSink) m_Parts.report.messageSink(text);
        Trace(text + "\r\n", 10);
        return -1;
    }
    if (m_nPreviewW > 0 && m_nPreviewH > 0) player->SetWindowSize(0, m_nPreviewW, m_nPreviewH - 1);
    if (m_nMainW > 0 && m_nMainH > 0) player->SetWindowSize(1, m_nMainW, m_nMainH);
    player->SetTimelineValue(m_nTimelineValue);
    player->AttachKernel(this);
    player->SetVideoQueueLength(m_nVideoQueue);
    player->SetAudioQueueLength(m_nAudioQueue);
    g_SourceKernel.store(this);
    MixSource::SetTransportState(&SourceKernelState);
    CLockGuard g(m_PlayerLock, 0);
    m_pPlayer = std::move(player);
    return 0;
}

void AppPlayKernel::ReleaseMainPlayer() {
    std::unique_ptr<KernelPlayer> player;
    {
        CLockGuard g(m_PlayerLock, 0);
        player = std::move(m_pPlayer);
    }
    if (player) {
        player->StopOutputs();
        player->AttachKernel(nullptr);
        player->Release();
        m_nVideoQueue = m_nAudioQueue = 0;
    }
    AppPlayKernel* self = this;
    g_SourceKernel.compare_exchange_strong(self, nullptr);
    std::vector<CompPlayerBind*> gone;
    {
        CLockGuard g(m_BindLock, 101);
        gone.swap(m_Bindings);
    }
    for (CompPlayerBind* b : gone) delete b;
}

void AppPlayKernel::ReopenOutputs(int value) {
    if (m_pPlayer) m_pPlayer->ReopenOutputs(value);
}

void AppPlayKernel::RestartPreview(int ms) {
    if (!m_pPlayer) return;
    m_pPlayer->RestartPreview(ms);
    if (m_nPreviewW > 0 && m_nPreviewH > 0)
        m_pPlayer->SetWindowSize(0, m_nPreviewW, m_nPreviewH - 1);
}

// ---- transport ------------------------------------------------------------------

void AppPlayKernel::PauseMixers() {
    if (!m_pPlayer) return;
    m_pPlayer->SetPauseScrubMode(0);
    m_pPlayer->SetVideoPaused(0);
    m_pPlayer->SetAudioPaused(0);
}

int AppPlayKernel::Play(int mode) {
    m_nSaturationCount = 0;
    m_nShuttleStep = 0;
    m_nLoopCounter = 0;
    if (!m_nExportFlag) StopOutputs();
    m_nDirection = 1;
    const int update = UpdateAndWait(m_nUpdateWaitMs, 1);
    if (mode == 0) SleepMs(FrameMs() + 150);
    StartBuffering();
    PauseMixers();
    Trace("-----------Timeline Start Play  At:" + TimecodeText(m_fVideoPos) + "----------\r\n", 30);
    PlayKernel::Play(mode);
    if (!m_nExportFlag) {
        if (m_pPlayer) m_pPlayer->RestartPreviewAudio();
        WaitFirstFrames();
        StartOutputs();
    }
    return update == -2 ? -2 : 0;
}

int AppPlayKernel::PlayRange(double from, double to, int mode) {
    m_nSaturationCount = 0;
    m_nLoopCounter = 0;
    m_pThreads->endEvent.reset();
    m_pThreads->rangeEndEvent.reset();
    m_pThreads->updateDone.reset();
    m_pThreads->playlistUpdated.reset();
    if (!m_nExportFlag) StopOutputs();
    const int update = UpdateAndWait(m_nUpdateWaitMs, 0);
    SleepMs(FrameMs() + 150);
    StartBuffering();
    PauseMixers();
    Trace("-----------Timeline Start Play----------\r\n", 30);
    {
        CLockGuard g(m_PlayLock, 104);
        m_nScrub = 0;
        m_fEndLimit = -1;
    }
    PlayKernel::PlayRange(from, to, mode);
    if (!m_nExportFlag) {
        if (m_pPlayer) m_pPlayer->RestartPreviewAudio();
        WaitFirstFrames();
        StartOutputs();
    }
    return update == -2 ? -2 : 0;
}

int AppPlayKernel::PlayNow(int mode) {
    PauseMixers();
    return PlayKernel::Play(mode);
}

int AppPlayKernel::Cue() {
    m_nSaturationCount = 0;
    m_nLoopCounter = 0;
    if (m_pPlayer) m_pPlayer->ResetFrameQueue();
    const int r = UpdateAndWait(m_nUpdateWaitMs, 0);
    StartBuffering();
    return r == -2 ? -2 : 0;
}

int AppPlayKernel::Pause() {
    const int was = m_nPlayState;
    PlayKernel::Pause();
    m_nShuttleStep = 0;
    m_nLoopCounter = 0;
    if (m_pPlayer) {
        m_pPlayer->SetPauseScrubMode(Cfg().iPauseScrubMode);
        m_pPlayer->SetVideoPaused(1);
    }
    RepositionAfterPause();
    if (m_pPlayer) m_pPlayer->SetAudioPaused(1);
    if (was != kPlayPaused) {
        Trace("-----------Timeline Pause----------\r\n", 40);
        Trace("-----------Timeline Pause        At:" + TimecodeText(m_fVideoPos) + "----------\r\n",
              30);
    }
    return 0;
}

int AppPlayKernel::Stop() {
    m_nLoopCounter = 0;
    m_nDirection = 0;
    RepositionAfterPause();
    if (m_pPlayer) m_pPlayer->SetPauseScrubMode(Cfg().iPauseScrubMode);
    return Pause();
}

int AppPlayKernel::Seek(double ms, int reposition) {
    RepositionAfterPause();
    if (reposition) m_nRestartFlag = 1;
    if (ms > m_fLastSeek)
        m_nDirection = 1;
    else if (ms < m_fLastSeek)
        m_nDirection = -1;
    m_fLastSeek = ms;
    if (m_fEndLimit > 0 && ms > m_fEndLimit) ms = m_fEndLimit;
    return PlayKernel::Seek(ms, reposition);
}

int AppPlayKernel::Step(int sign) {
    RepositionAfterPause();
    if (m_pPlayer) {
        m_pPlayer->SetVideoPaused(1);
        m_pPlayer->SetPauseScrubMode(Cfg().iPauseScrubMode);
        m_pPlayer->SetAudioPaused(1);
    }
    Trace(sign > 0 ? "-----------Timeline FrameFwd----------\r\n"
                   : "-----------Timeline FrameRwd----------\r\n",
          40);
    double target;
    {
        CLockGuard g(m_PlayLock, 102);
        m_nPlayState = kPlayPaused;
        target = m_fVideoPos + sign * FrameDurationMs();
    }
    target = std::max(target, 0.0);
    if (m_fEndLimit > 0) target = std::min(target, m_fEndLimit);
    m_fSeekTarget = target;
    return Seek(target, 0);
}

int AppPlayKernel::StepForward(int) {
    return Step(1);
}
int AppPlayKernel::StepBackward(int) {
    return Step(-1);
}

int AppPlayKernel::SetPlayRange(double from, double to) {
    return PlayKernel::SetPlayRange(from, to);
}

int AppPlayKernel::StartBuffering() {
    CLockGuard g(m_PlayerLock, 0);
    if (!m_pPlayer) return -1;
    if (m_nExportFlag) return m_pPlayer->StopBuffering();
    if (!m_pPlayer->IsBuffering()) return m_pPlayer->StartBuffering();
    return 0;
}

void AppPlayKernel::WaitFirstFrames() {
    // An output stopped for the cue starts its clock when it starts: its
    // first pulls must find frames made, or they are lost while the first
    // frames (slower than the ones after) are still being composed. The wait
    // is bounded: a machine that cannot make them in time plays on and
    // counts what it loses.
    if (!m_pPlayer) return;
    if (!m_pPlayer->WaitFirstFrames(hx::engineStartWaitMs(kFirstFramesWaitMs)))
        Trace("Output started before its first frames were ready\r\n", 20);
}

int AppPlayKernel::RepositionAfterPause() {
    CLockGuard g(m_PlayerLock, 0);
    if (!m_pPlayer || !m_pPlayer->IsBuffering()) return 0;
    double x;
    {
        CLockGuard p(m_PlayLock, 0);
        x = 2 * FrameMs() + m_fVideoOutPos;
        m_fVideoPos = m_fAudioPos = m_fAudioOutPos = x;
        m_nRestartFlag = 1;
    }
    m_nSourcesRepositioned = 1;
    PlayKernel::Pause();
    PlayKernel::Seek(x, 1);
    m_pPlayer->StopBuffering();
    m_pPlayer->ResetFrameQueue();
    return 0;
}

int AppPlayKernel::IsBuffering() {
    return m_pPlayer ? m_pPlayer->IsBuffering() : 0;
}
int AppPlayKernel::StopOutputs() {
    return m_pPlayer ? m_pPlayer->StopOutputs() : -1;
}
int AppPlayKernel::StartOutputs() {
    return m_pPlayer ? m_pPlayer->StartOutputs() : -1;
}
int AppPlayKernel::RunOutputs() {
    return m_pPlayer ? m_pPlayer->RunOutputs() : -1;
}

int AppPlayKernel::CloseOutputs() {
    Pause();
    SleepMs(200);
    return m_pPlayer ? m_pPlayer->CloseOutputs() : -1;
}

int AppPlayKernel::OpenOutputs() {
    SleepMs(200);
    return m_pPlayer ? m_pPlayer->OpenOutputs() : -1;
}

int AppPlayKernel::CaptureFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                                int value, int keepAlpha) {
    if (!m_pPlayer) return -1;
    m_nBoundReload = 1;
    RequestUpdateAndWait(400);
    const int r = m_pPlayer->GrabFrame(pixels, bytes, stride, width, height, value, keepAlpha);
    m_nBoundReload = 0;
    return r;
}

int AppPlayKernel::GetOutputSize(int* w, int* h) {
    if (w) *w = m_MainMode.data.width;
    if (h) *h = m_MainMode.data.height;
    return 0;
}

// ---- clocks ---------------------------------------------------------------------

int AppPlayKernel::AdvanceClock(bool video) {
    const double d = FrameMs();
    const bool exporting = m_nExportFlag != 0;
    bool signalCommand = false, signalRange = false, signalEnd = false;
    int loops = 0;
    {
        CLockGuard g(m_PlayLock, 302);
        double& pos = video ? m_fVideoPos : m_fAudioPos;
        int64_t& lastH = video ? m_nLastVideoH : m_nLastAudioH;
        if (m_nPlayState < kPlayCueing) {
            if (video) m_fVideoPos = m_fVideoOutPos = 0;
            m_fAudioPos = m_fAudioOutPos = 0;
            m_nRestartFlag = 1;
        }
        const double cur = m_nScrub ? m_fSeekTarget : m_fVideoPos;
        const int64_t f = FrameOf(cur + d);
        const double p = pos;
        const double next = p + d;
        const int64_t h = FrameOf(next);
        if (video && m_nPlayState == kPlayPlaying) m_bVideoClockRuns = true;
        // Where a picture clock runs, the picture ends the play: the sound's
        // filler may run seconds ahead of a slow picture, and were it to end
        // the play there, the frames still to come would never be shown. The
        // sound's clock goes on past a loop or range end (and stays at the
        // timeline's end) until the picture's clock gets there.
        const bool pictureEnds = !video && !exporting && m_bVideoClockRuns;
        if (m_nPlayState == kPlayPlaying) {
            const CTimelineData& th = m_Timeline.header;
            const double length = th.length;
            const double movieStart = TimelineField<double>(m_Timeline, timelineoff::kMovieStart);
            const double movieLength = TimelineField<double>(m_Timeline, timelineoff::kMovieLength);
            const int64_t m = FrameOf(length);
            int64_t o;
            double t;
            if (!exporting && m_nPlayMode == 2) {
                o = FrameOf(static_cast<double>(m_nLoopEnd));
                t = static_cast<double>(m_nLoopStart);
            } else if (!Cfg().iPlayMovieRange && !exporting) {
                o = FrameOf(movieStart + length);
                t = 0;
            } else {
                o = FrameOf(movieStart + movieLength);
                t = movieStart + movieLength > 0 ? movieStart : 0;
            }
            if (o < 1) {
                pos = next;
            } else if (!exporting) {
                if (h < o || o < lastH || pictureEnds) {
                    pos = next;
                } else if (!m_nLoopFlag) {
                    m_nRestartRequest = 2;
                    m_nPlayState = kPlayPaused;
                    m_nPlayMode = 0;
                } else {
                    pos = t;
                    m_nRestartFlag = 1;
                    m_nRestartRequest = 1;
                    m_nPlayState = kPlayPaused;
                    signalCommand = true;
                    loops = ++m_nLoopCounter;
                }
            } else if (o + 1 < h && o + 1 >= lastH) {
                m_nPlayState = kPlayPaused;
                signalEnd = true;
            } else {
                pos = next;
            }
            if (h >= m) {
                pos = length;
                if (!pictureEnds) {
                    m_nPlayState = kPlayPaused;
                    signalCommand = true;
                }
            }
        }
        lastH = h;
        if (!exporting && m_nPlayMode == 3 && f >= FrameOf(static_cast<double>(m_nLoopEnd)) - 1) {
            m_nPlayState = kPlayPaused;
            pos = static_cast<double>(m_nLoopEnd);
            m_nRestartRequest = 0;
            m_nPlayMode = 0;
            signalRange = true;
        }
    }
    if (loops) {
        char line[64];
        std::snprintf(line, sizeof line, "-----------Timeline Play Loop------%04d\r\n", loops);
        Trace(line, 30);
    }
    if (signalCommand) SetControlEvent();
    if (signalEnd) m_pThreads->endEvent.set();
    if (signalRange) m_pThreads->rangeEndEvent.set();
    return 0;
}

int AppPlayKernel::AdvanceVideoFrame() {
    return AdvanceClock(true);
}
int AppPlayKernel::AdvanceAudioFrame() {
    return AdvanceClock(false);
}

int AppPlayKernel::GetVideoTime(double* current, double* next) {
    CLockGuard g(m_PositionLock, 0);
    if (current) *current = m_fVideoPos * 10000;
    if (next) *next = (m_fVideoPos + FrameDurationMs()) * 10000;
    return 0;
}

int AppPlayKernel::GetAudioTime(double* current, double* next) {
    CLockGuard g(m_PositionLock, 0);
    if (current) *current = m_fAudioPos * 10000;
    if (next) *next = (m_fAudioPos + FrameDurationMs()) * 10000;
    return 0;
}

int AppPlayKernel::SetVideoOutputTime(int, int64_t start, int64_t) {
    CLockGuard g(m_PlayLock, 4);
    m_fVideoOutPos = static_cast<double>(start / 10000);
    return 0;
}

int AppPlayKernel::SetAudioOutputTime(int, int64_t start, int64_t) {
    CLockGuard g(m_PlayLock, 4);
    m_fAudioOutPos = static_cast<double>(start / 10000);
    return 0;
}

int AppPlayKernel::GetBufferFill() {
    if (m_pPlayer && m_pPlayer->IsBuffering()) return m_pPlayer->QueueState();
    return 0;
}

// ---- periodic -------------------------------------------------------------------

int AppPlayKernel::ShuttleTick() {
    const int step = m_nShuttleStep;
    if (step == 0) return 0;
    const double speed = ShuttleSpeed(step);
    m_nScrub = 1;
    const double cur = m_nScrub ? m_fSeekTarget : m_fVideoPos;
    double x = cur + speed * FrameDurationMs();
    int keep = step;
    if (x < 0) {
        keep = 0;
        x = 0;
    }
    if (m_nPlayState != kPlayPaused) Pause();
    BeginScrub(0);
    SeekMs(x);
    m_nShuttleStep = keep;
    return 0;
}

int AppPlayKernel::CheckStopMarkers() {
    const int64_t a = FrameOf(m_nScrub ? m_fSeekTarget : m_fVideoPos);
    if (m_nPlayState != kPlayPlaying) {
        m_nLastStopMarkerFrame = a;
        return 0;
    }
    if (!g_pProject) return 0;
    const int n = m_Timeline.marks.GetSize();
    for (int i = 0; i < n; ++i) {
        const CMarkerPoint* mk = m_Timeline.marks.GetAt(i);
        if (!mk || !mk->pauseOnMark) continue;
        const int64_t b = FrameOf(static_cast<double>(mk->time));
        if (a >= b && a - b < 5 && m_nLastStopMarkerFrame + 5 < b) {
            const double t = static_cast<double>(mk->time);
            Pause();
            Seek(t, 0);
            m_nLastStopMarkerFrame = b;
            return 1;
        }
    }
    return 0;
}

extern std::atomic<int> AudioSaturationCount;
std::atomic<int> AudioSaturationCount{0};

int AppPlayKernel::TraceSaturation() {
    const int v = AudioSaturationCount;
    if (v - m_nLastSaturation <= 2) {
        m_nLastSaturation = v;
        return 0;
    }
    if (m_nPlayState == kPlayPlaying) {
        ++m_nSaturationCount;
        char line[160];
        std::snprintf(line, sizeof line,
                      "Audio Saturation during Play at Time:%s   ---Tot %d---\r\n",
                      TimecodeText(m_fVideoPos).c_str(), m_nSaturationCount.load());
        Trace(line, 20);
    }
    m_nLastSaturation = v;
    return 0;
}

// ---- control thread ---------------------------------------------------------------

void AppPlayKernel::StartControlThread() {
    if (m_pThreads->control.running()) return;
    m_pThreads->control.start([this](hx::Event& stop) { ControlLoop(stop); }, "KernelControl");
}

// The kernel's threads use the kernel, its player and its lists: a thread
// that ends late is waited for (and logged), never left running into what
// StopAll releases next.
void AppPlayKernel::StopControlThread() {
    m_pThreads->control.finish(5000);
}

void AppPlayKernel::ControlLoop(hx::Event& stop) {
    Threads& th = *m_pThreads;
    for (;;) {
        const int r = hx::waitAny({&stop, &m_ControlEvent, &th.endEvent, &th.rangeEndEvent}, 100);
        ++m_nHeartbeat;
        if (r == 0) return;
        if (r == 2) {
            th.endEvent.reset();
            return;
        }
        if (r == 1) {
            m_ControlEvent.reset();
            const int request = m_nRestartRequest.exchange(0);
            if (request == 2) {
                PrepareFrame();
                Pause();
            } else if (request == 1) {
                PlayStatus status;
                GetStatus(&status);
                Play(status.playMode);
            }
        }
        if (r == 3) {
            th.rangeEndEvent.reset();
            Pause();
            SetPlayRange(0, m_Timeline.header.length);
        }
        if (Cfg().iStopPlayerOnFrameLost && m_nPlayState == kPlayPlaying && m_pPlayer &&
            m_pPlayer->LostFrames() >= 1) {
            Pause();
            const std::string text = "Play Stopped on Frame Lost.";
            Trace(text + "\r\n", 20);
            if (m_Parts.report.messageSink) m_Parts.report.messageSink(text);
        }
        SleepMs(1);
    }
}

// ---- scheduler --------------------------------------------------------------------

void AppPlayKernel::StartScheduler() {
    if (m_pThreads->scheduler.running()) return;
    m_pThreads->scheduler.start([this](hx::Event& stop) { SchedulerLoop(stop); }, "KernelSched");
}

void AppPlayKernel::StopScheduler() {
    m_pThreads->scheduler.finish(3000);
}

void AppPlayKernel::SchedulerLoop(hx::Event& stop) {
    Threads& th = *m_pThreads;
    const uint32_t period = static_cast<uint32_t>(FrameMs() * 0.5) + 5;
    for (int64_t cycle = 0;; ++cycle) {
        const int r = hx::waitAny({&stop, &th.request}, period);
        ++m_nHeartbeat;
        if (r == 0) return;
        const bool request = r == 1;
        if (request) th.request.reset();
        if (request || cycle % 4 == 0) {
            ++m_nUpdatesBegun;
            ++m_nUpdateCycle;
            UpdatePlayList();
            ReleaseMarkedSources();
            ReadSourceMeters();
            ++m_nUpdatesEnded;
            if (request) th.updateDone.set();
        }
        if (request || (cycle > 0 && cycle % 3 == 0)) {
            ReadSourceMeters();
            ComputeAudioGains();
            ConverterPoolReleaseUnused();
        }
        if (m_nShuttleStep != 0) ShuttleTick();
        if (!m_nExportFlag) CheckStopMarkers();
        if (m_nScrubCount > 0 && --m_nScrubCount == 0) EndScrub();
    }
}

void AppPlayKernel::NotifyClipsChanged() {
    PlayKernel::NotifyClipsChanged();
    ++m_nRefreshCount;
    RequestUpdate();
}

void AppPlayKernel::RequestUpdate() {
    m_pThreads->request.set();
}

int AppPlayKernel::RequestUpdateAndWait(int ms) {
    if (!m_pThreads->scheduler.running()) return -1;
    m_pThreads->updateDone.reset();
    m_nSourcesRepositioned = 1;
    RequestUpdate();
    const bool done = m_pThreads->updateDone.wait(static_cast<uint32_t>(std::max(ms, 0)));
    SleepMs(100);
    return done ? 0 : -2;
}

int AppPlayKernel::UpdateAndWait(int ms, int force) {
    if (m_pTimelineEditState) m_pTimelineEditState->store(0);
    if (m_nPlayState == kPlayPlaying && !force) return -3;
    if (!m_pThreads->scheduler.running()) return -1;
    Threads& th = *m_pThreads;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    m_nCueDeadlineNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    th.updateDone.reset();
    m_nSourcesRepositioned = 1;
    m_nUpdateInProgress = 1;
    {
        CLockGuard g(m_PlayLock, 0);
        m_nPlayState = kPlayCueing;
    }
    th.playlistUpdated.reset();
    RequestUpdate();
    th.playlistUpdated.wait(600);
    th.playlistUpdated.reset();
    auto left = [&] {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        return static_cast<uint32_t>(std::max<int64_t>(0, d.count()));
    };
    // An update that sees the cued position and state. The show must not start without the
    // sources of the clips at its position, so the cue's updates wait for the sources they ask
    // for within the cue's own time (outside a cue, never beyond the scheduler's tick).
    bool done = UpdateOnceBefore(end);
    // Sources still being made from earlier updates join at the update after they are made.
    while (done && PendingSourceCount() > 0)
        done = th.sourceMaker.waitIdle(left()) && UpdateOnceBefore(end);
    m_nCueDeadlineNs = 0;
    m_nSourcesRepositioned = 1;
    PrepareFrame();
    m_nUpdateInProgress = 0;
    if (!done) Trace("Sources not ready: update timed out\r\n", 20);
    return done ? 0 : -2;
}

bool AppPlayKernel::UpdateOnceBefore(std::chrono::steady_clock::time_point deadline) {
    Threads& th = *m_pThreads;
    const int64_t wanted = m_nUpdatesBegun.load() + 1;
    RequestUpdate();
    while (m_nUpdatesEnded.load() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        // Others reset the event too: the count decides, the event only wakes.
        th.updateDone.reset();
        if (m_nUpdatesEnded.load() >= wanted) break;
        th.updateDone.wait(static_cast<uint32_t>(std::min<int64_t>(left, 20)));
    }
    return true;
}

int AppPlayKernel::UpdatePlayList() {
    try {
        if (m_nTimelineId != m_nLastTimelineId) {
            m_nLastTimelineId = m_nTimelineId;
            UpdateBindings();
        }
        if (m_nClipChangeCount != m_nLastClipChange) {
            if (g_pProject) g_pProject->FetchTrackLayout(&m_Timeline);
            m_nLastClipChange = m_nClipChangeCount;
        }
        if (m_nRefreshCount != m_nLastRefresh) {
            if (g_pProject) g_pProject->FetchTimeline(&m_Timeline);
            m_nLastRefresh = m_nRefreshCount;
            UpdateBindings();
        } else if (m_nUpdateCycle != m_nLastUpdateCycle) {
            UpdateBindings();
            m_nLastUpdateCycle = m_nUpdateCycle;
        }
    } catch (...) {
        Trace("-----------PlayUpdate Exception----------\r\n", 40);
    }
    ComputeAudioGains();
    return 0;
}

int AppPlayKernel::BuildCandidates(double p, std::vector<std::unique_ptr<CComponent>>* out) {
    if (!out) return -1;
    const bool paused = m_nPlayState == kPlayPaused && !m_nUpdateInProgress;
    const double w = paused ? 15000.0 : 10000.0;
    const int mode = m_nBindFlag;
    struct Entry {
        std::unique_ptr<CComponent> clip;
        double distance;
        bool audio;
    };
    std::vector<Entry> work;
    auto add = [&](const CComponent* c, int track) {
        auto copy = std::make_unique<CComponent>();
        copy->CopyFrom(*c);
        copy->trackIndex = track;
        const double s = c->header.timelineStart, e = c->header.timelineEnd;
        const double dist = (s <= p && p < e) ? 0.0 : (s > p ? s - p : p - e + w);
        work.push_back({std::move(copy), dist, c->header.kind == kClipAudio});
    };
    int changed = 0;
    {
        CLockGuard tl(m_Timeline.lock, 0);
        CLockGuard tr(m_Timeline.tracks.m_LockA, 0);
        const int nt = m_Timeline.tracks.GetSize();
        for (int ti = 0; ti < nt; ++ti) {
            CTrack* track = m_Timeline.tracks.GetAt(ti);
            if (!track || track->header.kind == kTrackDmx) continue;
            CLockGuard cl(track->clips.m_LockA, 0);
            const CComponent* current = nullptr;
            const CComponent* next = nullptr;
            const CComponent* previous = nullptr;
            const int nc = track->clips.GetSize();
            for (int ci = 0; ci < nc; ++ci) {
                const CComponent* c = track->clips.GetAt(ci);
                if (!c) continue;
                const double s = c->header.timelineStart, e = c->header.timelineEnd;
                if (mode == 0) {
                    if (!current && s <= p && p < e) current = c;
                    if (p < s && s < p + w && (!next || s < next->header.timelineStart)) next = c;
                    if (paused && e <= p && p < e + w &&
                        (!previous || e > previous->header.timelineEnd))
                        previous = c;
                } else if (!current) {
                    CLockGuard bl(m_BindLock, 0);
                    for (const CompPlayerBind* b : m_BoundList)
                        if (b->clipId == c->header.id &&
                            strcasecmp(b->path, c->header.mediaPath) == 0) {
                            current = c;
                            break;
                        }
                }
            }
            const int64_t curId = current ? current->header.id : -1;
            const int64_t nextId = next ? next->header.id : -1;
            if (TrackField<int64_t>(*track, trackoff::kCurrentClip) != curId ||
                TrackField<int64_t>(*track, trackoff::kNextClip) != nextId)
                ++changed;
            SetTrackField<int64_t>(*track, trackoff::kCurrentClip, curId);
            SetTrackField<int64_t>(*track, trackoff::kNextClip, nextId);
            if (current) add(current, ti);
            if (next) add(next, ti);
            if (previous) add(previous, ti);
            if (!paused && mode == 0)
                for (int ci = 0; ci < nc; ++ci) {
                    const CComponent* c = track->clips.GetAt(ci);
                    if (!c || c == next) continue;
                    const double s = c->header.timelineStart;
                    if (p < s && s < p + w) add(c, ti);
                }
        }
    }
    // Nearest first; of equal distances the later one in the working list.
    std::vector<size_t> order(work.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return work[a].distance != work[b].distance ? work[a].distance < work[b].distance : a > b;
    });
    int taken = 0;
    for (size_t i : order) {
        if (taken > 300) break;  // the release threshold counts non-audio clips only
        Entry& e = work[i];
        e.clip->selection = taken;  // rank: non-audio clips taken before it
        if (!e.audio) ++taken;
        out->push_back(std::move(e.clip));
    }
    return changed;
}

int AppPlayKernel::EnvelopeGain(int trackGain, double level) {
    const double x = (level * 2.5 - 100) / 100;
    double g;
    if (x > 1)
        g = x - std::pow(1.38, x + 1) + 1.38 * 1.38;
    else
        g = x <= -0.99 ? 0.0 : x - std::pow(1.56, x + 1) + 1.56 * 1.56;
    return static_cast<int>(trackGain * g + 0.0001);
}

int AppPlayKernel::ComputeAudioGains() {
    CLockGuard tl(m_Timeline.lock, 0);
    CLockGuard bl(m_BindLock, 0);
    const int nt = m_Timeline.tracks.GetSize();
    for (CompPlayerBind* b : m_Bindings) {
        if (!IsAudio(*b) || b->candidateIndex < 0 || b->trackIndex < 0 || b->trackIndex >= nt)
            continue;
        CTrack* track = m_Timeline.tracks.GetAt(b->trackIndex);
        if (!track) continue;
        if (track->header.kind != kTrackAudio || TrackField<uint8_t>(*track, trackoff::kMuted)) {
            b->gain = 0;
            continue;
        }
        const int trackGain = static_cast<int>(100 - TrackField<float>(*track, trackoff::kVolume));
        CLockGuard cl(track->clips.m_LockA, 0);
        CComponent* clip = track->clips.FindById(b->clipId);
        if (!clip) {
            b->gain = trackGain;
            continue;
        }
        const double at = (m_fAudioPos - b->start + b->inPoint) * b->speed;
        const double level = clip->levels.LevelAtWithAnchors(
            static_cast<int64_t>(at), 0, static_cast<int64_t>(b->inPoint + b->outPoint));
        b->gain = EnvelopeGain(trackGain, level);
    }
    return 0;
}
