/*
 * Builds a playback path from a device mode and takes it apart again. Create makes the frame
 * queues first, since a mixer opens with the player as its queue link and BindOutput refuses
 * without queues. ChooseOutputs then finds a video device and its matching audio device and opens
 * a mixer on each, and ApplyChosen records them as the devices in use only when that returned 0.
 * Both players share the mode table, in which slot 0 is the main mode, 1 the second and 2 to 5 the
 * live inputs, so modes have to be set before Create. Much of the main player forwards kernel
 * calls to the mixers, queues or device host and gives a fixed answer when the one it needs is
 * absent.
 */
#include "app/engine/output/OutputPlayer.h"

#include <cstring>
#include <mutex>

#include "app/engine/PlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "common/core/ProgramFolders.h"
#include "common/settings/ConfigStore.h"
#include "plugins/framework/MixDevice.h"

namespace {

// A null device fails the test. An audio-video device passes both this test and the audio one, so
// one device can end up as both the video and the audio output.
bool IsMainVideoOutput(MixDevice* d) {
    return d && d->m_direction == kDeviceDirectionOutput &&
        (d->m_mediaKind == kDeviceMediaVideo || d->m_mediaKind == kDeviceMediaAudioVideo) &&
        d->m_role == kDeviceRoleMain;
}

bool IsMainAudioOutput(MixDevice* d) {
    return d && d->m_direction == kDeviceDirectionOutput &&
        (d->m_mediaKind == kDeviceMediaAudio || d->m_mediaKind == kDeviceMediaAudioVideo) &&
        d->m_role == kDeviceRoleMain;
}

// The first list stays in front, so within a pass of ChooseOutputs its devices win over those of
// the second.
std::vector<MixDevice*> Concat(std::vector<MixDevice*> a, const std::vector<MixDevice*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// ---- common --------------------------------------------------------------------------

OutputPlayerBase::OutputPlayerBase(OutputPlayerSeams seams) : m_Seams(std::move(seams)) {}

// The host is asked for anew on each call and never kept, so each caller has to test the answer
// for null.
PlayerDeviceHost* OutputPlayerBase::Host() const {
    return m_Seams.deviceHost ? m_Seams.deviceHost() : nullptr;
}

// Release is pure virtual here and the derived part is already gone, so the derived destructors
// call their own Release first. After that both steps find nothing left to do.
OutputPlayerBase::~OutputPlayerBase() {
    ReleaseMixers();
    ReleaseQueues();
}

int OutputPlayerBase::SetDeviceMode(const CDeviceMode* mode) {
    if (!mode) return -1;
    m_Modes[0].data = mode->data;
    return 0;
}

int OutputPlayerBase::SetSecondMode(const CDeviceMode* mode) {
    if (!mode) return -1;
    m_Modes[1].data = mode->data;
    return 0;
}

int OutputPlayerBase::SetLiveMode(int index, const CDeviceMode* mode) {
    if (!mode) return -1;
    // Live index 3 lands in slot 5. An index outside 0..3 copies nothing, yet the merge below
    // still runs and the answer is 0.
    if (index >= 0 && index < 4) m_Modes[2 + index].data = mode->data;
    for (int i = 0; i < 4; ++i) MergeDeviceModeDefaults(&m_Modes[2 + i], &m_Modes[0]);
    return 0;
}

void OutputPlayerBase::TakeOverOutputs() {
    if (!Host()) return;
    if (m_pVideoDevice) m_pVideoDevice->TakeOverDevice();
    // One device may serve both picture and sound; it must be taken over only once.
    if (m_pAudioDevice && m_pAudioDevice != m_pVideoDevice) m_pAudioDevice->TakeOverDevice();
}

int OutputPlayerBase::ChooseOutputs(const std::vector<MixDevice*>& videoCandidates,
                                    const std::vector<MixDevice*>& audioCandidates, int videoLayers,
                                    int audioLayers, bool trim) {
    // Cleared first, so that a search without a match leaves ApplyChosen nothing to apply.
    m_pChosenVideo = m_pChosenAudio = nullptr;
    // This is a reference, so when the second pass replaces the mode, everything after it sees the
    // new values.
    const CDeviceModeData& mode = m_Modes[0].data;
    MixDevice* found = nullptr;
    // Each pass walks the whole list before the next, looser one starts. A device matching by name
    // and index at the end of the list therefore beats an earlier one that merely offers the mode.
    for (int pass = 0; pass < 3 && !found; ++pass) {
        for (MixDevice* d : videoCandidates) {
            if (!IsMainVideoOutput(d)) continue;
            if (pass == 0) {
                // By the name the mode stored, in whatever language.
                int index = -1;
                d->GetIndex(&index);
                if (!d->IsNamed(mode.deviceName, sizeof mode.deviceName) ||
                    index != mode.deviceIndex)
                    continue;
            } else if (pass == 1) {
                CDeviceMode* offered = d->FindMode(&m_Modes[0], 0);
                if (!offered) continue;
                // The device's own version of the mode becomes the main mode; the mixers and
                // ApplyDeviceMode get this one, not the mode the caller set.
                m_Modes[0].data = offered->data;
            }
            found = d;
            break;
        }
    }
    // No match counts as 0, just like a successful open: the player then has queues but no mixers
    // or devices.
    if (!found) return 0;
    const OutputPlayerSeams& seams = m_Seams;
    if (!seams.makeMixer) return 0;
    // Makes a mixer for the device, with its layers, opened on the queues.
    auto make = [&](OutputPlayerSeams::MixerKind kind, int layers, MixDevice* device,
                    std::unique_ptr<MultiGraphMixer>& out) {
        out = seams.makeMixer(kind);
        if (!out) return 0;
        if (kind == OutputPlayerSeams::MixerKind::MainVideo ||
            kind == OutputPlayerSeams::MixerKind::TrimVideo) {
            const bool yuv = m_Modes[0].data.yuv422 != 0;
            // The choice is reversed for the trim player: with yuv422 set, the main mixer gets
            // 0xff000000 and the trim mixer 0; without it, the main mixer gets 0 and the trim
            // mixer 0xff000000.
            out->SetBackColor((trim ? !yuv : yuv) ? 0xff000000u : 0u);
            if (trim) out->SetNoAux(1);
        }
        if (trim) out->SetTrim(1);
        out->Mode() = m_Modes[0];
        out->Init();
        out->ClearLayers();
        for (int i = 0; i < layers; ++i) out->AddLayer();
        out->SetActiveLayers(out->LayerCount());
        // Opening comes last because the mixer binds itself to the queues through the link passed
        // here, which leads back into BindOutput; mode and layers are in place by then.
        return out->Open(device, this);
    };
    int result = make(trim ? OutputPlayerSeams::MixerKind::TrimVideo
                           : OutputPlayerSeams::MixerKind::MainVideo,
                      videoLayers, found, m_pVideoMixer);
    // The two events are passed crosswise: the audio mixer below gets the same pair in the
    // opposite order, so each one's first event is the other's second.
    if (m_pVideoMixer) m_pVideoMixer->SetHandOverEvents(&m_EventB, &m_EventA);
    m_pChosenVideo = found;
    int foundIndex = -1;
    found->GetIndex(&foundIndex);
    // The audio output must have the same index and the same owner as the video device; the first
    // such candidate is taken, which may be the video device itself. The different start values,
    // -1 and -2, keep two indexes that were never filled in from looking equal.
    for (MixDevice* b : audioCandidates) {
        int index = -2;
        if (!IsMainAudioOutput(b) || b->GetIndex(&index) != 0 || index != foundIndex ||
            b->m_owner != found->m_owner)
            continue;
        result = make(OutputPlayerSeams::MixerKind::Audio, audioLayers, b, m_pAudioMixer);
        if (m_pAudioMixer) m_pAudioMixer->SetHandOverEvents(&m_EventA, &m_EventB);
        m_pChosenAudio = b;
        break;
    }
    return result;
}

// A device not chosen leaves the previous pointer as it is. The mode is passed after
// ChooseOutputs, so it includes any change the search made.
void OutputPlayerBase::ApplyChosen(PlayerDeviceHost* host) {
    if (m_pChosenVideo) {
        m_pVideoDevice = m_pChosenVideo;
        if (host) host->ApplyDeviceMode(m_pVideoDevice, m_Modes[0]);
    }
    if (m_pChosenAudio) {
        m_pAudioDevice = m_pChosenAudio;
        if (host) host->ApplyDeviceMode(m_pAudioDevice, m_Modes[0]);
    }
}

int OutputPlayerBase::BindOutput(int command, MixDevice* device, MultiGraphMixer* mixer) {
    // A mixer can be bound only if its class is also a QueueMixer; otherwise the cast gives null
    // and the answer is -1.
    auto* queueSide = dynamic_cast<QueueMixer*>(mixer);
    if (!m_pQueues || !queueSide) return -1;
    CCmdProc c;
    c.code = command;
    c.device = device;
    c.mixer = queueSide;
    c.waitMs = 2000;
    // PostCommand answers 1 for success, which is turned here into the 0 or -1 that the link's
    // callers get.
    return m_pQueues->PostCommand(&c) == 1 ? 0 : -1;
}

void OutputPlayerBase::ReleaseMixers() {
    // The fillers compose through the mixers: they end, and the queues let
    // go of the mixers, before the mixers are closed and deleted.
    if (m_pQueues) m_pQueues->DetachMixers();
    // The loop goes over the addresses of the owning pointers so that it can reset them. Each
    // mixer is closed before it is deleted, and a second call finds both empty.
    for (auto* m : {&m_pVideoMixer, &m_pAudioMixer})
        if (*m) {
            (*m)->Close();
            m->reset();
        }
}

void OutputPlayerBase::ReleaseQueues() {
    if (m_pQueues) {
        // CSingleOutPlayer::Release has already called StopAll by the time it gets here, so the
        // queues see it twice on that path.
        m_pQueues->StopAll();
        m_pQueues.reset();
    }
}

// ---- main player ---------------------------------------------------------------------

CSingleOutPlayer::CSingleOutPlayer(OutputPlayerSeams seams)
    : OutputPlayerBase(std::move(seams)),
      m_sources(m_Seams.makeSources ? m_Seams.makeSources() : nullptr) {}

// The sources are still alive in this body; they are destroyed before the base destructor runs, so
// the ordered shutdown has to happen here.
CSingleOutPlayer::~CSingleOutPlayer() {
    Release();
}

int CSingleOutPlayer::Create(int64_t owner, int videoLayers, int audioLayers, int64_t aux,
                             int64_t second) {
    PlayerDeviceHost* host = Host();
    m_nVideoLayers = videoLayers;
    m_nAudioLayers = audioLayers;
    // Existing queues are kept, so a second Create without a Release goes on with the prebuffer
    // mode they were initialised with.
    if (!m_pQueues) {
        m_pQueues = std::make_unique<FrameQueueControl>(m_Seams.report, m_Seams.queueWatch);
        m_pQueues->Init(g_ConfigStore.mainConfig.iPrebufferMode, &m_Modes[0].data);
    }
    if (!host) return 0;
    // Mind the order: Create takes aux before second, while the host takes second before aux.
    host->SetMainOutput(owner, second, aux, m_Modes[0]);
    for (int i = 0; i < 4; ++i)
        if (m_Modes[2 + i].data.liveInputEnable) host->SetupLiveInput(i, m_Modes[2 + i]);
    // Export devices come after the normal outputs, and the same combined list serves the video
    // and the audio search.
    const int r = ChooseOutputs(Concat(host->OutputDevices(), host->ExportDevices()),
                                Concat(host->OutputDevices(), host->ExportDevices()), videoLayers,
                                audioLayers, false);
    if (m_pAudioMixer) host->SetAudioMixer(m_pAudioMixer.get());
    // This also runs when no device matched, in which case the sources are given null mixers. Only
    // a negative result skips it.
    if (m_sources && r >= 0)
        SetSourceMixers(m_sources.get(), m_pVideoMixer.get(), m_pAudioMixer.get());
    // After a failed open the devices are not applied, but the mixers and queues already made stay
    // until Release.
    if (r != 0) return r;
    ApplyChosen(host);
    return 0;
}

// The destructor calls this again after an explicit Release. That second run repeats the host and
// source calls but finds no queues, mixers or devices.
int CSingleOutPlayer::Release() {
    PlayerDeviceHost* host = Host();
    // The host was given a plain pointer to the audio mixer, so it has to drop it before the mixer
    // is deleted below.
    if (host) host->SetAudioMixer(nullptr);
    // Nothing composes or delivers from here on: the fillers end (a device
    // pull lets each go) and the queues let go of the mixers, the devices
    // stop, and the ring's pictures go. So no frame is composed from a source
    // while the sources close, and the frames composed ahead are given back
    // before the sources' decoders shut down, which finish the pictures they
    // still have in flight: the two never add up.
    if (m_pQueues) m_pQueues->DetachMixers();
    if (host) {
        if (m_pVideoDevice) host->StopDevice(m_pVideoDevice);
        if (m_pAudioDevice) host->StopDevice(m_pAudioDevice);
    }
    if (m_pQueues) m_pQueues->StopAll();
    // No source may still be attached to a mixer that goes.
    if (m_sources) {
        m_sources->ReleaseAll();
        SetSourceMixers(m_sources.get(), nullptr, nullptr);
    }
    ReleaseMixers();
    if (host)
        for (int i = 0; i < 4; ++i) host->ReleaseLiveInput(i);
    m_pVideoDevice = m_pAudioDevice = nullptr;
    ReleaseQueues();
    return 0;
}

int CSingleOutPlayer::RestartPreview(int ms) {
    PlayerDeviceHost* host = Host();
    return host ? host->RestartPreviewOutputs(ms) : -1;
}

// An index of -1 sets up all four inputs and returns the last one's answer; 0..3 sets up one, and
// other values do nothing and return 0. Unlike Create, this doesn't look at liveInputEnable.
int CSingleOutPlayer::RestartLiveInputs(int index) {
    PlayerDeviceHost* host = Host();
    if (!host) return 0;
    if (index == -1) {
        int r = 0;
        for (int i = 0; i < 4; ++i) r = host->SetupLiveInput(i, m_Modes[2 + i]);
        return r;
    }
    if (index >= 0 && index < 4) return host->SetupLiveInput(index, m_Modes[2 + index]);
    return 0;
}

int CSingleOutPlayer::StartBuffering(bool invertWait) {
    if (!m_pQueues) return 0;
    const MainConfig& c = g_ConfigStore.mainConfig;
    if (c.iPrebufferMode != 0) {
        const bool wait = c.iWaitForFullBuffering != 0;
        // The comparison acts as an exclusive or: with the wait setting on, invertWait gives 0;
        // with it off, invertWait gives 1; without invertWait the setting passes through.
        m_pQueues->StartBuffering(wait != invertWait ? 1 : 0);
    } else {
        m_pQueues->StopBuffering();
    }
    return 0;
}

int CSingleOutPlayer::StopBuffering() {
    if (m_pQueues) m_pQueues->StopBuffering();
    return 0;
}

int CSingleOutPlayer::GetBufferFill() {
    return m_pQueues ? m_pQueues->GetFillPercent() : 0;
}

void CSingleOutPlayer::SetDeviceModes(const CDeviceMode& main, const CDeviceMode& second,
                                      const CDeviceMode live[4]) {
    // The main mode goes in first because each SetLiveMode merges the live modes with it. The last
    // of the four calls merges the complete set.
    SetDeviceMode(&main);
    SetSecondMode(&second);
    for (int i = 0; i < 4; ++i) SetLiveMode(i, &live[i]);
    if (m_sources) m_sources->SetOutputMode(main);
}

SourceHost* CSingleOutPlayer::Sources() {
    // The answer is never null: without sources the caller gets the shared NoSourceHost object and
    // needs no test.
    return m_sources ? m_sources.get() : &NoSourceHost();
}

int CSingleOutPlayer::IsBuffering() {
    return m_pQueues ? m_pQueues->IsBuffering() : 0;
}

void CSingleOutPlayer::ResetFrameQueue() {
    if (m_pQueues) m_pQueues->KeepNextFrame();
}

int CSingleOutPlayer::LostFrames() {
    return m_pQueues ? m_pQueues->GetLostFrames() : 0;
}

bool CSingleOutPlayer::WaitFirstFrames(uint32_t ms) {
    // Without queues there is nothing to wait for, so this answers true at once.
    return !m_pQueues || m_pQueues->WaitFirstFrames(ms);
}

void OutputPlayerBase::HandMixersKernel(PlayKernel* kernel) {
    for (MultiGraphMixer* m : {m_pVideoMixer.get(), m_pAudioMixer.get()}) {
        if (!m) continue;
        m->SetPlayKernel(kernel);
        // The preview shows and sounds what the kernel plays.
        m->SetPreviewEnabled(kernel ? 1 : 0);
    }
    // Called after both mixers have the new kernel, so a device pull woken by it finds the kernel
    // already set. It runs even when there are no mixers.
    QueueKernelsChanged();
}

void CSingleOutPlayer::AttachKernel(PlayKernel* kernel) {
    HandMixersKernel(kernel);
}

// The rings take their depth from the prebuffer setting when the queues are
// made; the kernel's lengths change nothing of them.
void CSingleOutPlayer::SetVideoQueueLength(int) {}

void CSingleOutPlayer::SetAudioQueueLength(int) {}

void CSingleOutPlayer::SetTimelineValue(int64_t value) {
    if (m_pVideoMixer) m_pVideoMixer->SetTimelineOrigin(value);
}

void CSingleOutPlayer::SetPauseScrubMode(int mode) {
    if (m_pVideoMixer) m_pVideoMixer->SetFieldStepMode(mode);
}

void CSingleOutPlayer::SetVideoPaused(int paused) {
    if (m_pVideoMixer) m_pVideoMixer->SetStepFlag(paused);
}

void CSingleOutPlayer::SetAudioPaused(int paused) {
    if (m_pAudioMixer) m_pAudioMixer->SetStepFlag(paused);
}

// The video mixer goes first, and its answer does not keep the audio mixer from running. With both
// present, the audio mixer's answer is the one returned.
int CSingleOutPlayer::BothMixers(int (MultiGraphMixer::*op)()) {
    if (!m_pVideoMixer && !m_pAudioMixer) return -1;
    int r = 0;
    for (MultiGraphMixer* m : {m_pVideoMixer.get(), m_pAudioMixer.get()})
        if (m) r = (m->*op)();
    return r;
}

int CSingleOutPlayer::StopOutputs() {
    return BothMixers(&MultiGraphMixer::StopOutput);
}

int CSingleOutPlayer::StartOutputs() {
    return BothMixers(&MultiGraphMixer::StartOutput);
}

int CSingleOutPlayer::CloseOutputs() {
    return BothMixers(&MultiGraphMixer::CloseDevice);
}

int CSingleOutPlayer::OpenOutputs() {
    return BothMixers(&MultiGraphMixer::OpenDevice);
}

int CSingleOutPlayer::RunOutputs() {
    return BothMixers(&MultiGraphMixer::Run);
}

void CSingleOutPlayer::RestartPreviewAudio() {
    if (PlayerDeviceHost* host = Host()) host->RestartPreviewAudio();
}

int CSingleOutPlayer::SetWindowSize(int which, int width, int height) {
    PlayerDeviceHost* host = Host();
    return host ? host->SetWindowSize(which, width, height) : -1;
}

// The pixel pointer and the size go through locals because the mixer's types differ; they are
// copied out only on 0, and each may be null. bytes and stride are passed straight on without a
// test. Without a video mixer the answer is also 0 with the outputs untouched, so 0 alone doesn't
// promise a picture.
int CSingleOutPlayer::GrabFrame(void** pixels, int* bytes, int* stride, int* width, int* height,
                                int value, int keepAlpha) {
    if (!m_pVideoMixer) return 0;
    int* p = nullptr;
    unsigned w = 0, h = 0;
    const int r = m_pVideoMixer->GrabFrame(&p, bytes, stride, &w, &h, value, keepAlpha);
    if (r == 0) {
        if (pixels) *pixels = p;
        if (width) *width = static_cast<int>(w);
        if (height) *height = static_cast<int>(h);
    }
    return r;
}

int CSingleOutPlayer::VideoLayerCount() {
    return m_pVideoMixer ? m_pVideoMixer->LayerCount() : 0;
}

void CSingleOutPlayer::EnableVideoLayer(int layer, bool on) {
    if (m_pVideoMixer) on ? m_pVideoMixer->ShowLayer(layer) : m_pVideoMixer->HideLayer(layer);
}

int CSingleOutPlayer::AudioLayerCount() {
    return m_pAudioMixer ? m_pAudioMixer->LayerCount() : 0;
}

void CSingleOutPlayer::EnableAudioLayer(int layer, bool on) {
    if (m_pAudioMixer) on ? m_pAudioMixer->ShowLayer(layer) : m_pAudioMixer->HideLayer(layer);
}

int CSingleOutPlayer::SetStereoGains(int left, int right, int) {
    return m_pAudioMixer ? m_pAudioMixer->SetStereoGains(left, right) : -1;
}

int CSingleOutPlayer::GetStereoLevels(int* left, int* right) {
    int over = 0;
    // The mixer also reports a third value, which this interface has no place for, so it is
    // dropped.
    return m_pAudioMixer ? m_pAudioMixer->GetMasterLevels(left, right, &over) : -1;
}

int CSingleOutPlayer::SetChannelGain(int channel, int gain) {
    // Negative channels are turned away before the cast, which would otherwise make a huge
    // unsigned number of -1.
    if (!m_pAudioMixer || channel < 0) return -1;
    return m_pAudioMixer->SetChannelGain(static_cast<unsigned>(channel), gain);
}

int CSingleOutPlayer::GetChannelLevel(int channel, int* level) {
    if (!m_pAudioMixer || channel < 0) return -1;
    int over = 0;
    return m_pAudioMixer->GetChannelLevels(static_cast<unsigned>(channel), level, &over);
}

// No output device takes these values: the mixers never passed them on.
int CSingleOutPlayer::PassToVideoDevice(int, int, int, int, int) {
    return -1;
}

KernelPlayerFactory MainPlayerFactory(OutputPlayerSeams seams) {
    return [seams = std::move(seams)]() -> std::unique_ptr<KernelPlayer> {
        // The captured seams are copied, not moved, into each player, so the factory can be called
        // again and every player has its own set.
        return std::make_unique<CSingleOutPlayer>(seams);
    };
}

// ---- trim player ---------------------------------------------------------------------

CTrimOutPlayer::~CTrimOutPlayer() {
    Release();
}

int CTrimOutPlayer::Create(int64_t owner, int videoLayers, int audioLayers) {
    PlayerDeviceHost* host = Host();
    if (!m_pQueues) {
        m_pQueues = std::make_unique<FrameQueueControl>(m_Seams.report, m_Seams.queueWatch);
        m_pQueues->Init(0, &m_Modes[0].data);  // the trim output renders on demand
    }
    if (host) host->SetTrimOutput(owner, m_Modes[0]);
    m_nVideoLayers = videoLayers;
    m_nAudioLayers = audioLayers;
    if (!host) return 0;
    // One list serves both searches. It is read after SetTrimOutput has told the host the owner
    // and the mode.
    const std::vector<MixDevice*> candidates = host->SecondaryOutputDevices();
    const int r = ChooseOutputs(candidates, candidates, videoLayers, audioLayers, true);
    if (r != 0) return r;
    ApplyChosen(host);
    return 0;
}

int CTrimOutPlayer::Release() {
    PlayerDeviceHost* host = Host();
    // There are no sources to close here, so the mixers can go first; ReleaseMixers detaches them
    // from the queues before the devices are stopped.
    ReleaseMixers();
    if (host) {
        host->ReleaseTrimOutputs();
        if (m_pVideoDevice) host->StopDevice(m_pVideoDevice);
        if (m_pAudioDevice) host->StopDevice(m_pAudioDevice);
    }
    m_pVideoDevice = m_pAudioDevice = nullptr;
    ReleaseQueues();
    return 0;
}

// The size is remembered even when there is no host or trim preview device; the answer is then 0,
// otherwise the device's own.
int CTrimOutPlayer::SetOutputWindowSize(int, int, int width, int height) {
    m_nWindowW = width;
    m_nWindowH = height;
    if (PlayerDeviceHost* host = Host())
        if (MixDevice* d = host->TrimPreviewVideoOutput()) return d->SetWindowSize(width, height);
    return 0;
}
