// The generic renderer output plug-in: two output devices whose graphs end in
// null renderers. They pull frames and audio blocks from the host at the pace
// of the current mode and show them nowhere.
#pragma once

#include <cstdint>

#include <QPointer>

#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

// Kept in the settings store under HALVEX\Device_GpuWindowOut_1; stored and
// shown, but nothing in the plug-in reads it.
struct GpuWindowOutSettings {
    int32_t videoSource = 0;
    int32_t serialPort = 0;
    int32_t serialRate = 9600;
    int32_t previewVideoDelay = 0;
    int32_t previewAudioDelay = 0;
    int32_t videoPreviewOff = 0;
    int32_t audioPreviewOff = 0;
};

int LoadGpuWindowOutSettings(GpuWindowOutSettings* settings);
int SaveGpuWindowOutSettings(const GpuWindowOutSettings& settings);

// A value of the same key, not shown in the panel: when not 0 the devices'
// graphs run without a clock, so frames are pulled as fast as the host
// composes them (measuring the whole output road). Read when a graph is built.
inline constexpr const char* kGpuWindowOutUnclocked = "iRunUnclocked";
bool GpuWindowOutRunsUnclocked();

inline constexpr const char* kGpuWindowOutDeviceName = "Generic Renderer Device v1.3.402 (A/V)";

class GpuWindowOutDevice : public MixDeviceAudioVideoOut {
public:
    GpuWindowOutDevice();
    ~GpuWindowOutDevice() override;

    int GetAudioOutputCount() override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    HRESULT Run() override;
    HRESULT Stop() override;
};

class GpuWindowOutPanel;

class Device_GpuWindowOut : public BaseDeviceLib {
public:
    Device_GpuWindowOut() = default;
    ~Device_GpuWindowOut() override;

    // Creates the panel once (hidden, owned by parent), moves it to (x, y),
    // shows it with the record reloaded from the settings store. Without a
    // widget application only the record is reloaded.
    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<GpuWindowOutPanel> m_panel;  // owned; its parent window may take it first
    GpuWindowOutSettings m_settings;
};
