/*
 * Provides the trim preview's settings and its two devices, one for video and one for audio, and
 * builds the audio device's graph. In that graph a source paces blocks of one frame each, and a
 * grabber's callback fills them with the host's audio on their way to the renderer. BuildGraph
 * releases the old graph before making a new one, and the destructor releases it too. The plug-in
 * object creates both devices in Init, lists them under a lock and shows a panel that works on its
 * own settings record.
 */
#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/framework/PluginSettings.h"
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

}  // namespace

// Values that were never stored come back as 0, 0 and a rate of 9600. Only a null pointer gives
// -1.
int ReadTrimPreviewSettings(TrimPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    s->videoSource = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "VideoSource", 0));
    s->serialPort = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "SerialCom", 0));
    s->serialRate = static_cast<int32_t>(reg.ReadDword(kSettingsKey, "SerialRate", 9600));
    return 0;
}

int WriteTrimPreviewSettings(const TrimPreviewSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    bool ok = reg.WriteDword(kSettingsKey, "VideoSource", static_cast<uint32_t>(s->videoSource));
    // The write stands before "&& ok" so that it still runs after an earlier one has failed. One
    // failed write makes the result -1, though the other values may have been stored.
    ok = reg.WriteDword(kSettingsKey, "SerialCom", static_cast<uint32_t>(s->serialPort)) && ok;
    ok = reg.WriteDword(kSettingsKey, "SerialRate", static_cast<uint32_t>(s->serialRate)) && ok;
    return ok ? 0 : -1;
}

// ---- audio device ----

TrimAudioPreview::TrimAudioPreview()
    : PreviewAudioDevice((std::string(kTrimPreviewName) + " (Audio)").c_str(), kDeviceRoleTrim,
                         false, 100) {}

TrimAudioPreview::~TrimAudioPreview() {
    // Called by its full name because virtual calls in a destructor no longer reach a derived
    // class; this class's part has to be undone here.
    TrimAudioPreview::ReleaseGraph();
}

int TrimAudioPreview::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    // A second build starts from an empty graph. The early returns below do not clean up what was
    // already made; that is left to ReleaseGraph.
    ReleaseGraph();
    if (const int r = CreateGraph(); r != 0) return r;
    const CDeviceModeData& mode = m_mode.data;
    HRESULT hr = S_OK;
    hr = CreateFilter(m_graph, CLSID_ToneSource, "Audio Sample Source", &m_audioSource);
    if (!m_audioSource) {
        ShowErrorBox(nullptr, 59003, kCaptionId,
                     "Cannot create FrameSource filter: PolyreelFilters.dll is not registered?",
                     "Error", 0);
        // The filter can be missing although hr reports success, so a success code is turned into
        // E_FAIL and the caller still sees an error.
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (IPin* out = FirstPin(m_audioSource, PINDIR_OUTPUT)) {
        // The settings are on the source's output pin, not on the filter. If the pin does not
        // offer them, the source keeps its own block length.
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

    if (AddFrameShift() != 0) return -4;

    // Silent (blocks still consumed) when the host switched the preview's audio off.
    const auto* host = static_cast<const MainConfig*>(m_hostSettings);
    // Being switched off, by the device or by the host, wins over the choice of sound output.
    // Without host settings the wave renderer is used.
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
    // The grabber gets a plain pointer to this object, so the graph has to be released before the
    // object goes.
    grab->SetCallback(&GrabberCallback, this);
    grab->Release();

    ConnectFree(m_graph, m_audioSource, m_audioGrabber);
    // The optional filter, when there is one, sits after the grabber, so it works on audio the
    // host has already filled in.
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

    return FinishGraph();
}

int TrimAudioPreview::ReleaseGraph() {
    // The flag is cleared first, so the device no longer counts as built while its graph is being
    // stopped and taken apart.
    m_graphBuilt = 0;
    StopGraphForRelease();
    MixDeviceAudioVideoOut::ReleaseGraph();
    return 0;
}

int TrimAudioPreview::FillAudioSample(IMediaSample* sample) {
    if (!sample) return E_INVALIDARG;
    return m_handOver.Pull(sample, [](const MixFrame* block, IMediaSample* s) {
        const int64_t copied = CopyBlockFrames(block, s, 2);
        // The length is changed only when something was copied; otherwise the sample keeps the
        // length it came with.
        if (copied > 0) s->SetActualDataLength(static_cast<LONG>(copied));
    });
}

// ---- plug-in object ----

Device_TrimGlPreview::~Device_TrimGlPreview() {
    // The panel was given a pointer to m_settings, so it is deleted while that member still
    // exists. Deleting null does nothing if no panel was made.
    delete m_panel.data();
    Device_TrimGlPreview::Release();
}

int Device_TrimGlPreview::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    // A widget needs a QApplication. In a host without one no panel is made, but the settings are
    // still read and the call returns 1.
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new TrimPreviewPanel(static_cast<QWidget*>(parent), &m_settings);
        m_panel->hide();
    }
    if (m_panel) {
        m_panel->move(x, y);
        m_panel->show();
    }
    // Read again at each opening, so the panel shows the stored values and not edits left over
    // from last time.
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
    // Appends to the caller's list without clearing it. The pointers stay valid only until
    // Release, which Init also calls.
    for (MixDevice* d : m_devices) out->push_back(d);
    return 0;
}

int Device_TrimGlPreview::Init(unsigned) {
    // Drops the devices of an earlier Init, which would otherwise be listed twice.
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
