#include "plugins/Device_MonitorGlOut/MonitorGlOut.h"

#include <QApplication>
#include <QMainWindow>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "platform/gl/GlContext.h"
#include "plugins/Device_MonitorGlOut/MonitorSettingsDialog.h"
#include "plugins/PreviewOutput/PreviewWindow.h"
#include "plugins/PreviewOutput/VideoPreviewDevice.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/PluginSettings.h"

namespace {

// The values in the store's order, with their names.
template <class Settings, class F>
void ForEachValue(Settings* s, F&& f) {
    f("VgaOutXResolution", s->width);
    f("VgaOutYResolution", s->height);
    f("VgaOutAspectRatioX", s->aspectX);
    f("VgaOutAspectRatioY", s->aspectY);
    f("VgaOutFPS", s->framesPerSecond);
    f("VgaOutMonitorNum", s->monitor);
    f("VgaOutMonitorMode", s->scaleMode);
    f("UseTopMost", s->topmost);
    f("iPreviewVidDelay", s->previewVideoDelay);
    f("iPreviewAudDelay", s->previewAudioDelay);
    f("iDisableVidPreview", s->previewVideoOff);
    f("iDisableAudPreview", s->previewAudioOff);
}

std::string NameText(unsigned id, const char* fallback) {
    std::string text = DeviceString(id);
    if (text.empty()) text = fallback;
    char name[kDevicePathSize];
    std::snprintf(name, sizeof name, "%s", text.c_str());
    return name;
}

}  // namespace

int LoadMonitorOutSettings(MonitorOutSettings* settings, int deviceIndex) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_MonitorGlOut", deviceIndex);
    // Each value's default, in the same order.
    const MonitorOutSettings defaults;
    std::vector<int32_t> fallback;
    ForEachValue(&defaults, [&](const char*, const int32_t& v) { fallback.push_back(v); });
    size_t i = 0;
    ForEachValue(settings, [&](const char* name, int32_t& value) {
        value =
            static_cast<int32_t>(reg.ReadDword(key, name, static_cast<uint32_t>(fallback[i++])));
    });
    return 0;
}

int SaveMonitorOutSettings(const MonitorOutSettings* settings, int deviceIndex) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_MonitorGlOut", deviceIndex);
    bool ok = true;
    ForEachValue(settings, [&](const char* name, const int32_t& value) {
        ok = reg.WriteDword(key, name, static_cast<uint32_t>(value)) && ok;
    });
    return ok ? 0 : -1;
}

MonitorTable& Monitors() {
    static MonitorTable table;
    return table;
}

int EnumerateMonitors() {
    MonitorTable& table = Monitors();
    table = MonitorTable{};
    const std::vector<hx::gl::Monitor> list = hx::gl::monitors();
    for (size_t i = 0; i < list.size() && table.count < kMaxMonitors; ++i) {
        MonitorEntry& e = table.entries[table.count++];
        e.valid = 1;
        e.width = list[i].rect.width;
        e.height = list[i].rect.height;
        e.left = list[i].rect.x;
        e.top = list[i].rect.y;
        e.index = static_cast<int>(i);
    }
    return 0;
}

WindowPlacement PlaceMonitorWindow(const MonitorTable& table, int monitor, int screenWidth,
                                   int screenHeight) {
    WindowPlacement p;
    p.width = screenWidth;
    p.height = screenHeight;
    // The chosen monitor when it exists; otherwise (a monitor that is gone,
    // or the second one on a machine with one screen) a quarter of the first
    // monitor that stands for it: monitor 1 the top-right quarter, 2 the
    // bottom-left, 3 the bottom-right, any other the top-left. The program's
    // windows stay in reach beside it.
    const bool present = monitor >= 0 && monitor <= table.count - 1;
    const MonitorEntry* e = table.count > 0 ? &table.entries[present ? monitor : 0] : nullptr;
    if (e && e->valid) {
        p.width = e->width;
        p.height = e->height;
        p.x = e->left;
        p.y = e->top;
    }
    if (!present) {
        const int w = p.width, h = p.height;
        p.width = w / 2;
        p.height = h / 2;
        if (monitor == 1 || monitor == 3) p.x += w / 2;
        if (monitor == 2 || monitor == 3) p.y += h / 2;
    }
    p.monitorPresent = present;
    return p;
}

// ---- device ----

MonitorOutDevice::MonitorOutDevice() {
    // The index is given after construction: device 0's settings until the first build.
    LoadMonitorOutSettings(&m_settings, 0);
    StandardVideoModeTable(&m_videoModes, 2);
}

namespace {

// The X window of the program's main window, which an output window on the
// program's own screen stays above. Widgets belong to the program's GUI
// thread: from another thread there is no owner, and the output is then an
// ordinary window the window manager stacks.
uintptr_t MainWindowX11Id() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread() ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return static_cast<uintptr_t>(w->internalWinId());
    return 0;
}

}  // namespace

MonitorOutDevice::~MonitorOutDevice() {
    MonitorOutDevice::ReleaseGraph();
}

int MonitorOutDevice::ShowDeviceSettings(DeviceWindow parent) {
    // The record edited is the one stored for this device, never another
    // device's values that a save would then write over it.
    LoadMonitorOutSettings(&m_settings, m_index);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    MonitorSettingsDialog dialog(static_cast<QWidget*>(parent), &m_settings, m_index);
    dialog.ShowSettings();
    dialog.exec();
    return 0;
}

int MonitorOutDevice::BuildGraph(void* hostValue, void* hostContext) {
    const int result = BuildOutputGraph(hostValue, hostContext, "Device_MonitorGlOut");
    if (result != 0) return result;

    LoadMonitorOutSettings(&m_settings, m_index);
    const std::vector<hx::gl::Monitor> screens = hx::gl::monitors();
    int screenWidth = m_settings.width, screenHeight = m_settings.height;
    for (const hx::gl::Monitor& m : screens) {
        if (m.primary || &m == &screens.front()) {
            screenWidth = m.rect.width;
            screenHeight = m.rect.height;
        }
        if (m.primary) break;
    }
    WindowPlacement place =
        PlaceMonitorWindow(Monitors(), m_settings.monitor, screenWidth, screenHeight);
    // Never over the whole screen when the output shares its screen or the
    // chosen monitor is gone (for this graph only): then it is a window of
    // the main window's, which the window manager stacks, kept above the main
    // window but under the program's dialogs and tool windows, and Esc in it
    // sends it behind, so that the program and its dialogs stay in reach.
    const bool sharesScreen = !place.monitorPresent || Monitors().count <= 1;
    if (sharesScreen) m_settings.topmost = 0;
    m_windowWidth = place.width;
    m_windowHeight = place.height;

    const CDeviceModeData& mode = m_mode.data;
    m_setup = ConvInstanceParams{};
    m_setup.iMode = -2;
    m_setup.iHostValue = 4;
    m_setup.hInstance = PluginModuleHandle();
    m_setup.iWidth = place.width;
    m_setup.iHeight = place.height;
    m_setup.iPosX = place.x;
    m_setup.iPosY = place.y;
    m_setup.iFieldMode = mode.fieldOrder;
    m_setup.dwFlags = 0x18 | (sharesScreen ? pixmill::kConvFlagManagedWindow : 0);
    m_setup.iBackground = 1;
    // A free window at screen coordinates: the host window only owns it.
    m_setup.hParent = nullptr;
    m_setup.iShowWindow = 1;
    m_setup.iTopmost = m_settings.topmost;
    if (sharesScreen) m_setup.hOwner = reinterpret_cast<void*>(MainWindowX11Id());
    m_setup.iAspectX = m_settings.scaleMode == 1 ? place.width : mode.aspectX;
    m_setup.iAspectY = m_settings.scaleMode == 1 ? place.height : mode.aspectY;
    m_converterInstance = GetConvInstance(&m_setup);
    return 0;
}

int MonitorOutDevice::ReleaseGraph() {
    if (m_converterInstance) ReleaseConvInstance(m_converterInstance);
    m_converterInstance = nullptr;
    return MixDeviceAudioVideoOut::ReleaseGraph();
}

HRESULT MonitorOutDevice::Run() {
    return RunUnlessRunning();
}

HRESULT MonitorOutDevice::Stop() {
    return StopInRounds();
}

int MonitorOutDevice::SetWindowSize(int width, int height) {
    if (m_converterInstance) m_converterInstance->Win_ChangeWindowSize(width, height);
    return 0;
}

int MonitorOutDevice::ProcessFrame(MixFrame* frame, unsigned, int) {
    if (!m_converterInstance || !frame) return -1;
    if (IsAudioBlock(frame)) return 0;
    // A frame more than a period late is not drawn: the window keeps the
    // picture before it while the pulls catch up with the clock (for a few
    // periods at most: see kMostPeriodsUndrawn).
    if (PullIsLate()) {
        ++m_lateFramesSkipped;
        return 0;
    }
    const auto* host = static_cast<const MainConfig*>(m_hostSettings);
    PreviewWindowMode mode = PreviewModeFromHost(host, m_mode.data);
    int topmost = 0;
    if (host) {
        topmost = m_settings.topmost;
        if (m_settings.scaleMode == 1) {
            mode.aspectX = static_cast<float>(m_windowWidth);
            mode.aspectY = static_cast<float>(m_windowHeight);
        }
    }
    ShowQueuedFrame(m_converterInstance, frame, mode, m_mode.data, topmost, false);
    ++m_framesShown;
    return 0;
}

// ---- plug-in object ----

Device_MonitorGlOut::~Device_MonitorGlOut() {
    delete m_panel.data();  // saves the record
    Device_MonitorGlOut::Release();
}

int Device_MonitorGlOut::OpenSettingsDialog(DeviceWindow parent, int, int) {
    LoadMonitorOutSettings(&m_settings, 0);
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new MonitorSettingsDialog(static_cast<QWidget*>(parent), &m_settings, 0);
        m_panel->hide();
    }
    if (m_panel) {
        m_panel->ShowSettings();
        m_panel->show();
    }
    return 1;
}

int Device_MonitorGlOut::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

int Device_MonitorGlOut::Init(unsigned) {
    Release();
    m_deviceLock.Lock(0);
    EnumerateMonitors();
    m_deviceLock.Unlock();
    // Shown in the program's language, found again by the English name.
    AddDevice(new MonitorOutDevice(), NameText(59027, "VGA Main Out Device").c_str(), 0, 0,
              "VGA Main Out Device");
    AddDevice(new MonitorOutDevice(), NameText(59028, "VGA Secondary Out Device").c_str(), 1, 1,
              "VGA Secondary Out Device");
    return 1;
}

int Device_MonitorGlOut::Release() {
    return ReleaseDevices();
}
