#include "app/engine/AppPlayKernel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <utility>

#include "app/engine/ClipFields.h"
#include "app/engine/MixSource.h"
#include "app/engine/StartWaits.h"
#include "app/engine/NoSources.h"
#include "app/model/Project.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/model/Fixture.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"

namespace {
// How long setting the device modes waits for the DMX output to be chosen and
// opened (an Art-Net discovery window is two seconds at most).
constexpr uint32_t kDmxRestartWaitMs = 5000;
}  // namespace

SourceHost& NoSourceHost() {
    static NoSources none;
    return none;
}

AppPlayKernel::AppPlayKernel(KernelParts parts, hx::ModeState* timelineEditState)
    : PlayKernel(parts.project),
      m_Parts(std::move(parts)),
      m_pTimelineEditState(timelineEditState) {
    m_nAppFlag = 0;
    m_nPreviewAR = g_ConfigStore.mainConfig.iPreviewAR;
}

AppPlayKernel::~AppPlayKernel() {
    m_Dmx.ShutdownRestarts();  // a restart uses the kernel
    StopAll();
}

void AppPlayKernel::Trace(const std::string& text, int level) {
    m_Parts.report.Trace(text, level);
}

// ---- start and stop -----------------------------------------------------------

int AppPlayKernel::SetDeviceModes(const PlayKernelModeSet* modes) {
    const int vq = m_nVideoQueue, aq = m_nAudioQueue;
    StopAll();
    m_Transport.ForgetVideoClock();
    SetVideoQueueLength(vq);
    SetAudioQueueLength(aq);
    m_Dmx.ClearBlocks();
    PlayKernel::SetDeviceModes(modes);
    // On the restart worker: an interface whose device does not answer holds
    // the caller (a project opening) a bounded time, then joins when it does.
    m_Dmx.RestartOutputWithin(kDmxRestartWaitMs);
    for (CDeviceMode& live : m_LiveModes) live.data.audioChannels = m_MainMode.data.audioChannels;
    const int player = CreateMainPlayer();
    // A new set of modes makes new outputs, and a board output shows nothing
    // until its device is opened: whatever set the modes (a project opened,
    // the devices changed, an export ended) the outputs open here.
    if (player == 0 && m_pPlayer) m_pPlayer->OpenOutputs();
    m_Transport.StartControlThread();
    m_Sched.Start();
    m_Dmx.StartTick();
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
    m_Dmx.ClearBlocks();
    Stop();
    m_Dmx.StopTick();
    if (m_Parts.dmxHooks.stopRelays) m_Parts.dmxHooks.stopRelays();
    m_Dmx.ReleaseOutput();
    m_Sched.DeleteBoundList();
    m_Sched.Stop();
    m_Sched.DropPendingSources();
    m_Transport.StopControlThread();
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
        // An export says itself that its device did not start.
        if (m_Parts.report.messageSink && !m_nExportFlag) m_Parts.report.messageSink(text);
        Trace(text + "\r\n", 10);
        return -1;
    }
    if (m_nPreviewW > 0 && m_nPreviewH > 0) player->SetWindowSize(0, m_nPreviewW, m_nPreviewH - 1);
    if (m_nMainW > 0 && m_nMainH > 0) player->SetWindowSize(1, m_nMainW, m_nMainH);
    player->SetTimelineValue(m_nTimelineValue);
    player->AttachKernel(this);
    player->SetVideoQueueLength(m_nVideoQueue);
    player->SetAudioQueueLength(m_nAudioQueue);
    // Its sources go with the player, before this kernel.
    if (SourceHost* sources = player->Sources())
        sources->SetTransportState([this] { return GetState(); });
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

int AppPlayKernel::CaptureFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                                int value, int keepAlpha) {
    if (!m_pPlayer) return -1;
    m_Sched.SetBoundReload(1);
    m_Sched.RequestUpdateAndWait(400);
    const int r = m_pPlayer->GrabFrame(pixels, bytes, stride, width, height, value, keepAlpha);
    m_Sched.SetBoundReload(0);
    return r;
}

int AppPlayKernel::GetOutputSize(int* w, int* h) {
    if (w) *w = m_MainMode.data.width;
    if (h) *h = m_MainMode.data.height;
    return 0;
}

// ---- the scheduler's and the timeline copy's ------------------------------------------------------------------

void AppPlayKernel::NotifyClipsChanged() {
    PlayKernel::NotifyClipsChanged();
    m_Sched.Refresh();
}

int AppPlayKernel::PrepareFrame() {
    m_Sched.RunAudioSources();
    m_Sched.RunVideoSources();
    return 0;
}

int AppPlayKernel::UpdateTimelineClip(const CComponent* clip) {
    if (!clip) return -1;
    CLockGuard tl(m_Timeline.lock, 71);
    CLockGuard tr(m_Timeline.tracks.m_LockA, 72);
    for (CTrack* track : m_Timeline.tracks.RawArray()) {
        if (!track) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        for (CComponent* c : track->clips.RawArray())
            if (c && c->header.id == clip->header.id) {
                if (c != clip) c->CopyFrom(*clip);
                m_Dmx.Show().Invalidate();  // its channels may have changed
                break;
            }
    }
    return 0;
}

int AppPlayKernel::RebindClip(CComponent* clip) {
    if (!m_pPlayer || !clip) return 0;
    // A source made for the clip keeps its own copy of the effects: an
    // effect an edit put on the clip shows only once the copy is renewed.
    m_Sched.UpdateClipEffects(clip, nullptr);
    UpdateTimelineClip(clip);
    return 0;
}
