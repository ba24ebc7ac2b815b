#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <string>

#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "plugins/Device_TrimGlPreview/TrimPreviewPanel.h"
#include "plugins/PreviewOutput/GraphSupport.h"
#include "plugins/PreviewOutput/VideoPreviewDevice.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/GraphPins.h"

namespace {

const char* const kSettingsKey = "HALVEX\\Device_TrimGlPreview_1";
constexpr unsigned kCaptionId = 59000;

CRegistryAccess SettingsAccess() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

}  // namespace

int ReadTrimPreviewSettings(TrimPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = SettingsAccess();
    s->videoSource = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "VideoSource", 0));
    s->serialPort = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "SerialCom", 0));
    s->serialRate = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "SerialRate", 9600));
    return 0;
}

int WriteTrimPreviewSettings(const TrimPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = SettingsAccess();
    bool ok = reg.WriteDword(kSettingsKey, "VideoSource", static_cast<uint32_t>(s->videoSource));
    ok = reg.WriteDword(kSettingsKey, "SerialCom", static_cast<uint32_t>(s->serialPort)) && ok;
    ok = reg.WriteDword(kSettingsKey, "SerialRate", static_cast<uint32_t>(s->serialRate)) && ok;
    return ok ? 0 : -1;
}

// ---- audio device ----

TrimAudioPreview::TrimAudioPreview() : m_handOver(m_events[0], m_events[1], m_events[2], false) {
    m_direction = kDeviceDirectionOutput;
    m_mediaKind = kDeviceMediaAudio;
    m_role = kDeviceRoleTrim;
    SetName((std::string(kTrimPreviewName) + " (Audio)").c_str());
}

TrimAudioPreview::~TrimAudioPreview() {
    TrimAudioPreview::ReleaseGraph();
}

int TrimAudioPreview::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    ReleaseGraph();
    m_handOver.SetStop(0);
    const CDeviceModeData& mode = m_mode.data;
    if (mode.frameDurationB > 0.0) DefaultFrameRate = 10000000.0 / mode.frameDurationB;

    IUnknown* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) {
        ShowErrorBox(nullptr, 59001, kCaptionId, "Failed to create the filter graph.", "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    graph->Release();
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        ShowErrorBox(nullptr, 59002, kCaptionId, "Cannot get IGraphBuilder from the filter graph.",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }

    hr = CreateFilter(m_graph, CLSID_ToneSource, "Audio Sample Source", &m_audioSource);
    if (!m_audioSource) {
        ShowErrorBox(nullptr, 59003, kCaptionId,
                     "Cannot create FrameSource filter: PolyreelFilters.dll is not registered?",
                     "Error", 0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (IPin* out = FirstPin(m_audioSource, PINDIR_OUTPUT)) {
        IToneSourceSettings* settings = nullptr;
        if (SUCCEEDED(out->QueryInterface(IID_IToneSourceSettings,
                                          reinterpret_cast<void**>(&settings))) &&
            settings) {
            // One frame of audio per sample.
            settings->SetFrameDuration(mode.frameDurationC > 0 ? mode.frameDurationC
                                                               : kDefaultFrameDuration);
            settings->Release();
        }
        out->Release();
    }

    if (m_frameShiftDelay > 0) {
        CreateFilter(m_graph, CLSID_SampleFrameShift, "FrameShiftSample PostBuff",
                     &m_optionalFilter1);
        if (!m_optionalFilter1) return -4;
        IFrameShiftSample* shift = nullptr;
        if (SUCCEEDED(m_optionalFilter1->QueryInterface(IID_IFrameShiftSample,
                                                        reinterpret_cast<void**>(&shift))) &&
            shift) {
            shift->SetDelay(m_frameShiftDelay);
            shift->Release();
        }
    }

    // Silent (blocks still consumed) when the host switched the preview's audio off.
    const auto* host = static_cast<const MainConfig*>(m_hostSettings);
    const CLSID& renderer = (m_audioOff || m_hostAudioPreviewOff) ? CLSID_NullRenderer
        : (host && host->iUseDefaultDirectSoundDevice)            ? CLSID_DSoundRender
                                                                  : CLSID_AudioRender;
    CreateFilter(m_graph, renderer, "Audio Renderer Prev", &m_nullAudioRenderer);
    if (!m_nullAudioRenderer) return -5;

    CreateFilter(m_graph, CLSID_SampleFrameGrabber, "Audio Sample Grabber", &m_audioGrabber);
    IFrameGrabberSample* grab = nullptr;
    if (!m_audioGrabber ||
        FAILED(m_audioGrabber->QueryInterface(IID_IFrameGrabberSample,
                                              reinterpret_cast<void**>(&grab))) ||
        !grab)
        return -5;
    grab->SetCallback(&GrabberCallback, this);
    grab->Release();

    ConnectFree(m_graph, m_audioSource, m_audioGrabber);
    if (m_optionalFilter1) {
        ConnectFree(m_graph, m_audioGrabber, m_optionalFilter1);
        hr = ConnectFree(m_graph, m_optionalFilter1, m_nullAudioRenderer);
    } else {
        hr = ConnectFree(m_graph, m_audioGrabber, m_nullAudioRenderer);
    }
    if (FAILED(hr)) {
        ShowErrorBox(nullptr, 59005, kCaptionId, "Cannot create Audio Renderer.", "Error", 0);
        return hr;
    }

    RemoveGraphClock(m_graph);
    hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        ShowErrorBox(nullptr, 59006, kCaptionId, "Cannot find IMediaControl interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        ShowErrorBox(nullptr, 59007, kCaptionId, "Cannot find IMediaSeeking interface.", "Error",
                     0);
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_graphBuilt = kGraphBuilt;
    return hr;
}

int TrimAudioPreview::ReleaseGraph() {
    m_graphBuilt = 0;
    if (m_graph) {
        m_handOver.WaitFillIdle(100);
        StopUntilStopped(m_control, 0);
    }
    MixDeviceAudioVideoOut::ReleaseGraph();
    return 0;
}

HRESULT TrimAudioPreview::Run() {
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    return m_control->Run();
}

HRESULT TrimAudioPreview::Pause() {
    m_handOver.SetStop(0);
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT TrimAudioPreview::Stop() {
    if (!m_graph || !m_control) return E_UNEXPECTED;
    m_handOver.WaitFillIdle(200);
    HRESULT hr = m_control->Stop();
    for (int round = 0; round < 100; ++round) {
        OAFilterState state = State_Running;
        hr = m_control->GetState(100, &state);
        if (FAILED(hr) || state == State_Stopped) break;
        hx::sleepMs(100);
    }
    return hr;
}

HRESULT TrimAudioPreview::SetVolumeBalance(int, int) {
    return E_UNEXPECTED;
}

int TrimAudioPreview::ProcessFrame(MixFrame* block, unsigned, int waitMs) {
    if (m_graphBuilt != kGraphBuilt || m_handOver.Stopping()) return 0;
    return m_handOver.Deliver(block, waitMs);
}

HRESULT TrimAudioPreview::GrabberCallback(IMediaSample* sample, int, void* device) {
    if (device) static_cast<TrimAudioPreview*>(device)->FillAudioSample(sample);
    return S_OK;
}

int TrimAudioPreview::FillAudioSample(IMediaSample* sample) {
    if (!sample) return E_INVALIDARG;
    return m_handOver.Pull(sample, [](const MixFrame* block, IMediaSample* s) {
        const int64_t copied = CopyBlockFrames(block, s, 2);
        if (copied > 0) s->SetActualDataLength(static_cast<LONG>(copied));
    });
}

// ---- plug-in object ----

Device_TrimGlPreview::~Device_TrimGlPreview() {
    delete m_panel.data();
    Device_TrimGlPreview::Release();
}

int Device_TrimGlPreview::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new TrimPreviewPanel(static_cast<QWidget*>(parent), &m_settings);
        m_panel->hide();
    }
    if (m_panel) {
        m_panel->move(x, y);
        m_panel->show();
    }
    ReadTrimPreviewSettings(&m_settings);
    if (m_panel) m_panel->ShowSettings();
    return 1;
}

int Device_TrimGlPreview::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

int Device_TrimGlPreview::GetDevices(MixDeviceList* out) {
    if (!out) return 0;
    CLockGuard g(m_deviceLock, 0);
    for (MixDevice* d : m_devices) out->push_back(d);
    return 0;
}

int Device_TrimGlPreview::Init(unsigned) {
    Release();
    ReadTrimPreviewSettings(&m_settings);
    const std::string video = std::string(kTrimPreviewName) + " (Video)";
    AddDevice(new MixDeviceVideoPreview(video.c_str(), MixDeviceVideoPreview::Variant::Trim),
              nullptr, 0, 0);
    AddDevice(new TrimAudioPreview(), nullptr, 0, 0);
    return 1;
}

int Device_TrimGlPreview::Release() {
    return ReleaseDevices();
}
