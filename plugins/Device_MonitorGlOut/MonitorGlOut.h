// The monitor output plug-in: a main and a secondary output device, each
// showing the played timeline in a converter's output window that covers a
// chosen monitor. Timing comes from the framework's output graph (null
// renderers), whose clock runs only while the host has the output started;
// the picture arrives through ProcessFrame. No sound is played.
#pragma once

#include <atomic>
#include <cstdint>

#include <QPointer>

#include "image-converter/PixmillTypes.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

class CPixmill;

// Kept under HALVEX\Device_MonitorGlOut_DEVICE<index>.
struct MonitorOutSettings {
    int32_t width = 1024;  // the fields marked "stored" are kept, not used
    int32_t height = 768;  // stored
    int32_t aspectX = 16;  // stored
    int32_t aspectY = 9;  // stored
    int32_t framesPerSecond = 60;  // stored
    int32_t monitor = -1;  // 0-based monitor that carries the window; -1: the last one
    int32_t scaleMode = 0;  // 0 keep the frame's aspect, 1 stretch to the window
    int32_t previewVideoDelay = 0;  // stored
    int32_t previewAudioDelay = 0;  // stored
    int32_t previewVideoOff = 0;  // stored
    int32_t previewAudioOff = 0;  // stored
    int32_t topmost = 0;
};

// 0, or -1 for a null record. Missing values take the defaults above.
int LoadMonitorOutSettings(MonitorOutSettings* settings, int deviceIndex);
int SaveMonitorOutSettings(const MonitorOutSettings* settings, int deviceIndex);

struct MonitorEntry {
    int valid = 0;
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int index = 0;
};
inline constexpr int kMaxMonitors = 8;
struct MonitorTable {
    MonitorEntry entries[kMaxMonitors];
    int count = 0;
};

// The library's monitor table (filled by Init).
MonitorTable& Monitors();
// Refills the table from the system's monitors, first eight in order; 0.
int EnumerateMonitors();

struct WindowPlacement {
    int x = 0, y = 0, width = 0, height = 0;
    bool monitorPresent = false;
};
// Where a window for the given monitor number goes: over that monitor when
// the table has it, else over a quarter of the first monitor chosen by the
// number (1 top-right, 2 bottom-left, 3 bottom-right, others top-left; of
// the screen size given, at 0,0, when the table is empty).
WindowPlacement PlaceMonitorWindow(const MonitorTable& table, int monitor, int screenWidth,
                                   int screenHeight);

class MonitorOutDevice : public MixDeviceAudioVideoOut {
public:
    MonitorOutDevice();
    ~MonitorOutDevice() override;

    int HasDeviceSettings() override { return 1; }
    int ShowDeviceSettings(DeviceWindow parent) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    // The host stops the output while it cues a play and starts it once the
    // frames are ready. A graph left running meanwhile would owe every frame
    // that fell due during the cue, and its renderers would take them back to
    // back afterwards: the show would run fast until it had caught up. So
    // the graph really stops, and its clock starts afresh with the play.
    HRESULT Run() override;
    HRESULT Stop() override;
    int SetWindowSize(int width, int height) override;
    int ProcessFrame(MixFrame* frame, unsigned value, int waitMs) override;

    MonitorOutSettings m_settings;
    CPixmill* m_converterInstance = nullptr;
    ConvInstanceParams m_setup{};
    int m_windowWidth = 800;
    int m_windowHeight = 600;
    // Video frames handed to the window, and frames left out as too late.
    std::atomic<int> m_framesShown{0};
    std::atomic<int> m_lateFramesSkipped{0};
};

class MonitorSettingsDialog;

class Device_MonitorGlOut : public BaseDeviceLib {
public:
    Device_MonitorGlOut() = default;
    ~Device_MonitorGlOut() override;

    // The panel edits the settings stored for device 0: they are read before
    // it is shown, so opening it never replaces them with defaults.
    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<MonitorSettingsDialog> m_panel;
    MonitorOutSettings m_settings;
};
