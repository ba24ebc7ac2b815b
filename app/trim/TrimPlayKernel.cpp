#include "app/trim/TrimPlayKernel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "plugins/framework/MixDevice.h"
#include "common/core/Timecode.h"

TrimPlayKernel::TrimPlayKernel(OutputPlayerSeams output) : m_Output(std::move(output)) {
    m_Bind.Init();
}

TrimPlayKernel::~TrimPlayKernel() {
    ReleasePlayer();
}

int64_t TrimPlayKernel::FrameLength() const {
    const double fps = DefaultFrameRate > 0 ? DefaultFrameRate : 25.0;
    return static_cast<int64_t>(1e7 / fps);
}

// ---- clocks --------------------------------------------------------------------------

int TrimPlayKernel::AdvanceClock(bool video) {
    std::lock_guard g(m_ClockLock);
    if (m_nPlayState <= kPlayInitial) {
        m_fVideoClock = m_fPrevVideo = m_fAudioClock = m_fPrevAudio = 0;
        m_bReset = 1;
    }
    double& clock = video ? m_fVideoClock : m_fAudioClock;
    (video ? m_fPrevVideo : m_fPrevAudio) = clock;
    if (m_nPlayState == kPlayPlaying) clock += static_cast<double>(FrameLength());
    return 0;
}

int TrimPlayKernel::AdvanceVideoFrame() {
    return AdvanceClock(true);
}

int TrimPlayKernel::AdvanceAudioFrame() {
    return AdvanceClock(false);
}

int TrimPlayKernel::GetVideoTime(double* now, double* next) {
    std::lock_guard g(m_ClockLock);
    if (now) *now = m_fVideoClock;
    if (next) *next = m_fVideoClock + 1e7 / DefaultFrameRate;
    return 0;
}

int TrimPlayKernel::GetAudioTime(double* now, double* next) {
    std::lock_guard g(m_ClockLock);
    if (now) *now = m_fAudioClock;
    if (next) *next = m_fAudioClock + 1e7 / DefaultFrameRate;
    return 0;
}

int64_t TrimPlayKernel::Position() {
    if (!m_pPlayer || m_nState == kStopped) return 0;
    return ClockPosition();
}

int64_t TrimPlayKernel::ClockPosition() {
    std::lock_guard g(m_ClockLock);
    return static_cast<int64_t>(m_fVideoClock);
}

void TrimPlayKernel::SeekClocks(int64_t t) {
    std::lock_guard g(m_ClockLock);
    m_fVideoClock = m_fPrevVideo = m_fAudioClock = m_fPrevAudio = static_cast<double>(t);
    m_fVideoPos = m_fVideoOutPos = m_fAudioPos = m_fAudioOutPos = static_cast<double>(t) / 10000.0;
}

int TrimPlayKernel::Stop() {
    {
        CLockGuard g(m_PlayLock, 107);
        m_nPlayState = kPlayInitial;
    }
    SetControlEvent();
    return 0;
}

int TrimPlayKernel::StopOutputs() {
    if (!m_pPlayer) return -1;
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer()) v->StopOutput();
    if (MultiGraphMixer* a = m_pPlayer->AudioMixer()) a->StopOutput();
    return 0;
}

// ---- player ------------------------------------------------------------------------------

int TrimPlayKernel::CreatePlayer(int64_t previewWindow, const CDeviceMode& mode) {
    ReleasePlayer();
    auto player = std::make_unique<CTrimOutPlayer>(m_Output);
    player->SetDeviceMode(&mode);
    if (player->Create(previewWindow, 1, 16) < 0) {
        player->Release();
        return -1;
    }
    m_pPlayer = std::move(player);
    // The program's sources (made with its source options) where the seams
    // carry them.
    m_pSources = m_Output.makeSources ? m_Output.makeSources() : MakeManagerSources();
    m_pSources->SetOutputMode(mode);
    // The sources follow this kernel's transport (never the program's, which
    // may be playing while the trim window is paused).
    m_pSources->SetTransportState([this] { return GetState(); });
    SetSourceMixers(m_pSources.get(), m_pPlayer->VideoMixer(), m_pPlayer->AudioMixer());
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer()) v->SetBackColor(0xFF000000u);
    // The device pulls already, waiting for a kernel: the hand-over wakes it
    // (the trim window shows and sounds its clip from the first frame on).
    m_pPlayer->HandMixersKernel(this);
    m_nState = kStopped;
    return 0;
}

void TrimPlayKernel::SeekSources(int64_t t) {
    for (SourceKey k : {m_Video, m_Audio})
        if (k) m_pSources->SeekSource(k, t, 0, 0, 202);
    m_nSourcesAt = t;
}

void TrimPlayKernel::ReleaseSources() {
    m_nSourcesAt = -1;
    if (!m_pSources) return;
    if (m_Video) m_pSources->ReleaseSource(m_Video);
    if (m_Audio) m_pSources->ReleaseSource(m_Audio);
    m_Video = m_Audio = SourceKey{};
}

void TrimPlayKernel::ReleasePlayer() {
    std::lock_guard transport(m_TransportLock);
    ReleaseSources();
    if (m_pSources) m_pSources->ReleaseAll();
    if (m_pPlayer) {
        m_pPlayer->HandMixersKernel(nullptr);
        m_pPlayer->Release();
    }
    m_pSources.reset();
    m_pPlayer.reset();
    m_nState = kStopped;
}

bool TrimPlayKernel::SharesDevice(const std::string& mainDevice, const std::string& trimDevice) {
    return !mainDevice.empty() && mainDevice == trimDevice &&
        mainDevice.find("Generic Renderer Device") == std::string::npos;
}

bool TrimPlayKernel::ChooseTrimDevice(CDeviceMode& mode, int position) const {
    mode.data.deviceIndex = 0;
    PlayerDeviceHost* host = m_Output.deviceHost ? m_Output.deviceHost() : nullptr;
    if (!host || position < 0) return false;
    const std::vector<MixDevice*> devices = host->SecondaryOutputDevices();
    if (static_cast<size_t>(position) >= devices.size()) return false;
    MixDevice* d = devices[static_cast<size_t>(position)];
    int index = 0;
    d->GetIndex(&index);
    if (const CDeviceMode* offered = d->FindMode(&mode, 0)) mode = *offered;
    mode.data.deviceIndex = index;
    char name[kDeviceNameSize + 1] = {};
    d->GetKey(name);
    // A longer name is cut to the mode's field (the comparison then uses it).
    const size_t n = std::min(std::strlen(name), sizeof mode.data.deviceName - 1);
    std::memset(mode.data.deviceName, 0, sizeof mode.data.deviceName);
    std::memcpy(mode.data.deviceName, name, n);
    return true;
}

int TrimPlayKernel::ActivateOutputs(PlayKernel* appKernel) {
    if (!m_pPlayer) return -1;
    if (appKernel && appKernel != this) {
        const std::string main = appKernel->m_MainMode.data.deviceName;
        // The device the trim output plays to; the mode names it unless the
        // player had to fall back to another one.
        char chosen[kDeviceNameSize + 1] = {};
        if (MixDevice* d = m_pPlayer->VideoDevice()) d->GetKey(chosen);
        const std::string trim = chosen[0] ? chosen : m_pPlayer->MainMode().data.deviceName;
        if (SharesDevice(main, trim)) appKernel->Pause();
    }
    return 0;
}

void TrimPlayKernel::RestartOutputs() {
    if (!m_pPlayer) return;
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer()) {
        v->SetFieldStepMode(0);
        v->StartOutput();
    }
    if (MultiGraphMixer* a = m_pPlayer->AudioMixer()) a->StartOutput();
}

void TrimPlayKernel::ResizePreview(int width, int height) {
    if (m_pPlayer) m_pPlayer->SetOutputWindowSize(0, 0, width, height);
}

// ---- transport -----------------------------------------------------------------------------

int TrimPlayKernel::OpenMedia(const CComponent* clip, int scaleMode, int arCorrMode) {
    std::lock_guard transport(m_TransportLock);
    if (!clip || !m_pPlayer || !m_pSources) return -1;
    try {
        ReleaseSources();
        // The sources play the whole media on the clip's own time: kernel time
        // is media time.
        m_SourceClip.CopyFrom(*clip);
        CComponentData& h = m_SourceClip.header;
        const double whole = h.fileDuration > 0 ? h.fileDuration : h.mediaIn + h.mediaLength;
        h.mediaIn = 0;
        h.mediaLength = whole;
        h.timelineStart = 0;
        h.timelineEnd = whole;
        h.speed = 1;
        // The sources and the binding read the clip's own scale and aspect
        // correction fields (the option byte stays the media's).
        hx::lv::AutoScale(m_SourceClip) = static_cast<uint8_t>(scaleMode);
        hx::lv::ArCorrection(m_SourceClip) = static_cast<uint8_t>(arCorrMode);
        CompPlayerBind::FillFromClip(&m_Bind, &m_SourceClip, 0);
        m_Bind.start = 0;
        const int kind = h.kind;
        int result = 0;
        if (h.videoStreams > 0 && kind != kClipAudio) {
            h.kind = kClipVideo;
            SourceKey key{};
            const int r = m_pSources->CreateSource(h.mediaPath, &key, &m_SourceClip, 1, 0, 0);
            if (r == 0 && key) {
                m_Video = key;
                m_pSources->SetSourceTimes(key, 0, static_cast<int64_t>(whole * 10000), 0);
                m_pSources->AttachVideo(key, 0);
                m_pSources->CueSource(key, &m_SourceClip, &m_Bind, 0);
                m_pSources->SetSourceIdle(key, 1);
            } else {
                result = -1;
            }
        }
        if (h.audioChannels > 0) {
            h.kind = kClipAudio;
            SourceKey key{};
            const int r = m_pSources->CreateSource(h.mediaPath, &key, &m_SourceClip, 0, 1, 0);
            if (r == 0 && key) {
                m_Audio = key;
                m_pSources->SetSourceTimes(key, 0, static_cast<int64_t>(whole * 10000), 0);
                m_pSources->AttachAudio(key);
                m_pSources->CueSource(key, &m_SourceClip, &m_Bind, 0);
                m_pSources->SetSourceIdle(key, 1);
            } else if (!m_Video) {
                result = -1;
            }
        }
        h.kind = kind;
        if (result != 0) {
            ReleaseSources();
            return -1;
        }
        // Cued at 0: the clocks start there too, whatever the last clip left
        // in them (a stop does not reset them until the output pulls again).
        // The output pulls all along and may have composed from the sources
        // before the pause, taking them past the cued picture: they are sought
        // to 0 again once paused, so the parked picture is the first frame.
        SeekClocks(0);
        m_nState = kPaused;
        Pause();
        SeekSources(0);
        return 0;
    } catch (...) {
        return -1;
    }
}

int TrimPlayKernel::StartPlay() {
    std::lock_guard transport(m_TransportLock);
    if (!m_pPlayer) return -1;
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer()) v->SetFieldStepMode(0);
    // A source that is not where the clock is would play its own stretch
    // of the media while the position shows another.
    const int64_t at = ClockPosition();
    if (m_nSourcesAt != at) SeekSources(at);
    m_nSourcesAt = -1;
    for (SourceKey k : {m_Video, m_Audio}) {
        if (!k) continue;
        m_pSources->SetSourceScrubbing(k, 0);
        m_pSources->SetSourcePaused(k, 0);
        m_pSources->SetSourceIdle(k, 0);
        m_pSources->RunSource(k, 1.0f);
    }
    m_nState = kPlaying;
    Play(0);
    return 0;
}

int TrimPlayKernel::PauseScrub(bool scrub, int pauseScrubMode) {
    std::lock_guard transport(m_TransportLock);
    if (!m_pPlayer) return -1;
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer())
        v->SetFieldStepMode(pauseScrubMode == 1 || pauseScrubMode == 2 ? pauseScrubMode : 0);
    // The sources play the whole media, so the position is always inside
    // them: paused they stay active, or the mixer skips them and the window
    // shows only its back colour where the paused frame belongs. Only the
    // sound scrubs: a scrubbing picture seeks without flushing, and a paused
    // graph then never shows the frame it was sent to.
    for (SourceKey k : {m_Video, m_Audio}) {
        if (!k) continue;
        m_pSources->StopSource(k);
        m_pSources->SetSourcePaused(k, 1);
        m_pSources->SetSourceScrubbing(k, k == m_Audio && scrub && !m_bAudioMuted ? 1 : 0);
        m_pSources->SetSourceIdle(k, 0);
    }
    m_nState = kPaused;
    Pause();
    // Playing moved the sources on, and the stop above left them where
    // they were last sought: the paused picture would be that frame. The
    // clock is read once it stands still.
    const int64_t at = ClockPosition();
    if (m_nSourcesAt != at) SeekSources(at);
    return 0;
}

int TrimPlayKernel::StopPlayer(int pauseScrubMode) {
    std::lock_guard transport(m_TransportLock);
    if (!m_pPlayer) return -1;
    if (MultiGraphMixer* v = m_pPlayer->VideoMixer()) v->SetFieldStepMode(pauseScrubMode);
    for (SourceKey k : {m_Video, m_Audio})
        if (k) m_pSources->StopSource(k);
    m_nSourcesAt = -1;
    m_nState = kStopped;
    Stop();
    return 0;
}

int TrimPlayKernel::SeekPlayer(int64_t t) {
    std::lock_guard transport(m_TransportLock);
    if (!m_pPlayer) return -1;
    t = std::max<int64_t>(0, t);
    SeekSources(t);
    // Playing, the sources move on from there.
    if (m_nState == kPlaying) m_nSourcesAt = -1;
    SeekClocks(t);
    return 0;
}

int64_t TrimPlayKernel::MediaLength() {
    std::lock_guard transport(m_TransportLock);
    if (!m_pSources) return 0;
    // A source still opening may report a stop short of the media's end: the
    // clip's own media length is the floor.
    const double ms = m_SourceClip.header.mediaLength;
    int64_t length = ms > 0 ? static_cast<int64_t>(ms * 10000) : 0;
    for (SourceKey k : {m_Video, m_Audio}) {
        int64_t cur = 0, stop = 0;
        if (k && m_pSources->SourcePositions(k, &cur, &stop) && stop > 0) {
            length = std::max(length, stop);
            break;
        }
    }
    return length;
}

void TrimPlayKernel::SetAudioMute(bool mute) {
    std::lock_guard transport(m_TransportLock);
    const CComponentData& h = m_SourceClip.header;
    m_bAudioMuted = mute || h.audioChannels <= 0 || (h.kind == kClipVideo && h.splitChannel != 0);
    if (m_pSources && m_Audio) m_pSources->SetSourceMutes(m_Audio, 0, 0, 0, m_bAudioMuted ? 1 : 0);
}
