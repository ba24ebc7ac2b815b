/*
 * Ties a plug-in object, its two output devices and one settings record to the settings store.
 * Init loads the record and creates the devices, whose graphs are then built, run and stopped
 * largely by the base class. The panel edits the plug-in's record through a pointer, so the record
 * has to outlive the panel.
 */
#include "plugins/Device_GpuWindowOut/GpuWindowOut.h"

#include <QApplication>

#include "plugins/framework/PluginSettings.h"
#include "platform/core/Clock.h"
#include "plugins/Device_GpuWindowOut/GpuWindowOutPanel.h"

namespace {
const char* const kSettingsKey = "HALVEX\\Device_GpuWindowOut_1";
}  // namespace

// A value missing from the store takes the default of a freshly constructed record, such as 9600
// for the rate. The store holds unsigned words; the casts on both sides bring a stored -1 back as
// -1.
int LoadGpuWindowOutSettings(GpuWindowOutSettings* s) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const GpuWindowOutSettings d;
    auto read = [&](const char* name, int32_t def) {
        return static_cast<int32_t>(reg.ReadDword(kSettingsKey, name, static_cast<uint32_t>(def)));
    };
    s->videoSource = read("VideoSource", d.videoSource);
    s->serialPort = read("SerialCom", d.serialPort);
    s->serialRate = read("SerialRate", d.serialRate);
    s->previewVideoDelay = read("iPreviewVidDelay", d.previewVideoDelay);
    s->previewAudioDelay = read("iPreviewAudDelay", d.previewAudioDelay);
    s->videoPreviewOff = read("iDisableVidPreview", d.videoPreviewOff);
    s->audioPreviewOff = read("iDisableAudPreview", d.audioPreviewOff);
    return 0;
}

int SaveGpuWindowOutSettings(const GpuWindowOutSettings& s) {
    const CRegistryAccess reg = PluginSettingsAccess();
    auto write = [&](const char* name, int32_t v) {
        return reg.WriteDword(kSettingsKey, name, static_cast<uint32_t>(v));
    };
    bool ok = write("VideoSource", s.videoSource);
    // The write stands before && so that it still runs after an earlier one has failed; the other
    // order would skip the remaining values.
    ok = write("SerialCom", s.serialPort) && ok;
    ok = write("SerialRate", s.serialRate) && ok;
    ok = write("iPreviewVidDelay", s.previewVideoDelay) && ok;
    ok = write("iPreviewAudDelay", s.previewAudioDelay) && ok;
    ok = write("iDisableVidPreview", s.videoPreviewOff) && ok;
    ok = write("iDisableAudPreview", s.audioPreviewOff) && ok;
    return ok ? 0 : -1;
}

bool GpuWindowOutRunsUnclocked() {
    return PluginSettingsAccess().ReadDword(kSettingsKey, kGpuWindowOutUnclocked, 0) != 0;
}

// ---- device ----

GpuWindowOutDevice::GpuWindowOutDevice() {
    SetName(kGpuWindowOutDeviceName);
    StandardVideoModeTable(&m_videoModes, 1);
}

GpuWindowOutDevice::~GpuWindowOutDevice() {
    ReleaseGraph();
}

// Counts from 1 to 16 pass through, so 6 stays 6, while 0 or 17 gives 2.
int GpuWindowOutDevice::GetAudioOutputCount() {
    const int channels = m_mode.data.audioChannels;
    return channels >= 1 && channels <= 16 ? channels : 2;
}

int GpuWindowOutDevice::BuildGraph(void* hostValue, void* hostContext) {
    const int r = BuildOutputGraph(hostValue, hostContext, "Device_GpuWinRender");
    if (r == 0 && m_graph && GpuWindowOutRunsUnclocked()) {
        // Without a clock the null renderers take each sample as it comes:
        // the host's pulls run back to back, as fast as it composes.
        IMediaFilter* filter = nullptr;
        // A successful query adds a reference, hence the Release below. If it fails, the graph
        // stays as built and the result is still 0.
        if (SUCCEEDED(
                m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))) &&
            filter) {
            filter->SetSyncSource(nullptr);
            filter->Release();
        }
    }
    return r;
}

HRESULT GpuWindowOutDevice::Run() {
    return RunUnlessRunning();
}

HRESULT GpuWindowOutDevice::Stop() {
    return StopInRounds();
}

// ---- plug-in object ----

Device_GpuWindowOut::~Device_GpuWindowOut() {
    // Has to happen while m_settings is alive, because the panel's destructor saves from it. If
    // the parent window already destroyed the panel, the pointer is null and this does nothing.
    delete m_panel.data();  // saves the record
    Device_GpuWindowOut::Release();
}

int Device_GpuWindowOut::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new GpuWindowOutPanel(static_cast<QWidget*>(parent), &m_settings);
        m_panel->hide();
    }
    if (m_panel) {
        m_panel->move(x, y);
        m_panel->show();
    }
    // Must precede ShowSettings, which copies this record into the controls.
    LoadGpuWindowOutSettings(&m_settings);
    if (m_panel) m_panel->ShowSettings();
    return 1;
}

int Device_GpuWindowOut::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

int Device_GpuWindowOut::Init(unsigned) {
    // Makes a repeated Init replace the devices instead of adding two more.
    Release();
    LoadGpuWindowOutSettings(&m_settings);
    // Both devices carry index 0; the second is the plug-in's second output.
    AddDevice(new GpuWindowOutDevice(), kGpuWindowOutDeviceName, 0, 0);
    AddDevice(new GpuWindowOutDevice(), kGpuWindowOutDeviceName, 0, 1);
    return 1;
}

int Device_GpuWindowOut::Release() {
    return ReleaseDevices();
}
