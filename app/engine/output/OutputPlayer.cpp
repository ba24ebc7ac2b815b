#include "app/engine/output/OutputPlayer.h"

#include <cstring>
#include <mutex>

#include "app/engine/PlayKernel.h"
#include "common/core/ProgramFolders.h"
#include "common/settings/ConfigStore.h"
#include "plugins/framework/MixDevice.h"

namespace {

std::mutex g_SeamsMutex;
OutputPlayerSeams g_Seams;

OutputPlayerSeams Seams() {
    std::lock_guard<std::mutex> g(g_SeamsMutex);
    return g_Seams;
}

PlayerDeviceHost* Host() {
    const OutputPlayerSeams s = Seams();
    return s.deviceHost ? s.deviceHost() : nullptr;
}

constexpr int kVirtualKeyControl = 0x11;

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

std::vector<MixDevice*> Concat(std::vector<MixDevice*> a, const std::vector<MixDevice*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

OutputPlayerSeams GetOutputPlayerSeams() {
    return Seams();
}

void SetOutputPlayerSeams(OutputPlayerSeams seams) {
    std::lock_guard<std::mutex> g(g_SeamsMutex);
    g_Seams = std::move(seams);
}

// ---- common --------------------------------------------------------------------------

OutputPlayerBase::OutputPlayerBase() = default;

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
    if (index >= 0 && index < 4) m_Modes[2 + index].data = mode->data;
    for (int i = 0; i < 4; ++i) MergeDeviceModeDefaults(&m_Modes[2 + i], &m_Modes[0]);
    return 0;
}

void OutputPlayerBase::ReopenOutputs() {
    if (!Host()) return;
    if (m_pVideoDevice) m_pVideoDevice->TakeOverDevice();
    if (m_pAudioDevice && m_pAudioDevice != m_pVideoDevice) m_pAudioDevice->TakeOverDevice();
}

int OutputPlayerBase::ChooseOutputs(const std::vector<MixDevice*>& videoCandidates,
                                    const std::vector<MixDevice*>& audioCandidates, int videoLayers,
                                    int audioLayers, bool trim) {
    m_pChosenVideo = m_pChosenAudio = nullptr;
    const CDeviceModeData& mode = m_Modes[0].data;
    MixDevice* found = nullptr;
    for (int pass = 0; pass < 3 && !found; ++pass) {
        for (MixDevice* d : videoCandidates) {
            if (!IsMainVideoOutput(d)) continue;
            if (pass == 0) {
                char name[kDeviceNameSize] = {};
                int index = -1;
                d->GetName(name);
                d->GetIndex(&index);
                if (std::strncmp(name, mode.deviceName, sizeof mode.deviceName) != 0 ||
                    index != mode.deviceIndex)
                    continue;
            } else if (pass == 1) {
                CDeviceMode* offered = d->FindMode(&m_Modes[0], 0);
                if (!offered) continue;
                m_Modes[0].data = offered->data;
            }
            found = d;
            break;
        }
    }
    if (!found) return 0;
    const OutputPlayerSeams seams = Seams();
    if (!seams.makeMixer) return 0;
    // Makes a mixer for the device, with its layers, opened on the queues.
    auto make = [&](OutputPlayerSeams::MixerKind kind, int layers, MixDevice* device,
                    std::unique_ptr<PlayerMixer>& out) {
        out = seams.makeMixer(kind);
        if (!out) return 0;
        if (kind == OutputPlayerSeams::MixerKind::MainVideo ||
            kind == OutputPlayerSeams::MixerKind::TrimVideo) {
            const bool yuv = m_Modes[0].data.yuv422 != 0;
            out->SetBackColor((trim ? !yuv : yuv) ? 0xff000000u : 0u);
            if (trim) out->SetNoAuxiliary(1);
        }
        if (trim) out->SetTrim(1);
        out->SetMode(m_Modes[0]);
        out->Init();
        out->ClearLayers();
        for (int i = 0; i < layers; ++i) out->AddLayer();
        return out->Open(device, m_pQueues.get());
    };
    int result = make(trim ? OutputPlayerSeams::MixerKind::TrimVideo
                           : OutputPlayerSeams::MixerKind::MainVideo,
                      videoLayers, found, m_pVideoMixer);
    if (m_pVideoMixer) m_pVideoMixer->SetHandOverEvents(&m_EventB, &m_EventA);
    m_pChosenVideo = found;
    int foundIndex = -1;
    found->GetIndex(&foundIndex);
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

void OutputPlayerBase::ReleaseMixers() {
    // The fillers compose through the mixers: they end, and the queues let
    // go of the mixers, before the mixers are closed and deleted.
    if (m_pQueues) m_pQueues->DetachMixers();
    for (auto* m : {&m_pVideoMixer, &m_pAudioMixer})
        if (*m) {
            (*m)->Close();
            m->reset();
        }
}

void OutputPlayerBase::ReleaseQueues() {
    if (m_pQueues) {
        m_pQueues->StopAll();
        m_pQueues.reset();
    }
}

// ---- main player ---------------------------------------------------------------------

CSingleOutPlayer::~CSingleOutPlayer() {
    Release();
}

int CSingleOutPlayer::Create(int64_t owner, int videoLayers, int audioLayers, int64_t aux,
                             int64_t second) {
    PlayerDeviceHost* host = Host();
    m_nVideoLayers = videoLayers;
    m_nAudioLayers = audioLayers;
    if (!m_pQueues) {
        m_pQueues = std::make_unique<FrameQueueControl>();
        m_pQueues->Init(g_ConfigStore.mainConfig.iPrebufferMode, &m_Modes[0].data);
    }
    if (!host) return 0;
    host->SetMainOutput(owner, second, aux, m_Modes[0]);
    for (int i = 0; i < 4; ++i)
        if (m_Modes[2 + i].data.liveInputEnable) host->SetupLiveInput(i, m_Modes[2 + i]);
    const int r = ChooseOutputs(Concat(host->OutputDevices(), host->ExportDevices()),
                                Concat(host->OutputDevices(), host->ExportDevices()), videoLayers,
                                audioLayers, false);
    if (m_pAudioMixer) host->SetAudioMixer(m_pAudioMixer.get());
    if (r != 0) return r;
    ApplyChosen(host);
    return 0;
}

int CSingleOutPlayer::Release() {
    PlayerDeviceHost* host = Host();
    if (host) host->SetAudioMixer(nullptr);
    ReleaseMixers();
    if (host) {
        for (int i = 0; i < 4; ++i) host->ReleaseLiveInput(i);
        if (m_pVideoDevice) host->StopDevice(m_pVideoDevice);
        if (m_pAudioDevice) host->StopDevice(m_pAudioDevice);
    }
    m_pVideoDevice = m_pAudioDevice = nullptr;
    ReleaseQueues();
    return 0;
}

int CSingleOutPlayer::RestartPreview(int ms) {
    PlayerDeviceHost* host = Host();
    return host ? host->RestartPreviewOutputs(ms) : -1;
}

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

int CSingleOutPlayer::StartBuffering() {
    if (!m_pQueues) return 0;
    const MainConfig& c = g_ConfigStore.mainConfig;
    if (c.iPrebufferMode != 0) {
        const bool wait = c.iWaitForFullBuffering != 0;
        const bool ctrl = IsKeyDown(kVirtualKeyControl);
        m_pQueues->StartBuffering(wait != ctrl ? 1 : 0);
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

// ---- trim player ---------------------------------------------------------------------

CTrimOutPlayer::~CTrimOutPlayer() {
    Release();
}

int CTrimOutPlayer::Create(int64_t owner, int videoLayers, int audioLayers) {
    PlayerDeviceHost* host = Host();
    if (!m_pQueues) {
        m_pQueues = std::make_unique<FrameQueueControl>();
        m_pQueues->Init(0, &m_Modes[0].data);  // the trim output renders on demand
    }
    if (host) host->SetTrimOutput(owner, m_Modes[0]);
    m_nVideoLayers = videoLayers;
    m_nAudioLayers = audioLayers;
    if (!host) return 0;
    const std::vector<MixDevice*> candidates = host->SecondaryOutputDevices();
    const int r = ChooseOutputs(candidates, candidates, videoLayers, audioLayers, true);
    if (r != 0) return r;
    ApplyChosen(host);
    return 0;
}

int CTrimOutPlayer::Release() {
    PlayerDeviceHost* host = Host();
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

int CTrimOutPlayer::SetOutputWindowSize(int, int, int width, int height) {
    m_nWindowW = width;
    m_nWindowH = height;
    if (PlayerDeviceHost* host = Host())
        if (MixDevice* d = host->TrimPreviewVideoOutput()) return d->SetWindowSize(width, height);
    return 0;
}
