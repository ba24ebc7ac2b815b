// The trim window's output plug-in: a video device that shows the trim
// player's frames in an output window inside the trim window, and a stereo
// audio device on one system renderer.
#pragma once

#include <cstdint>

#include <QPointer>

#include "plugins/PreviewOutput/PreviewAudioDevice.h"
#include "plugins/framework/BaseDeviceLib.h"

inline constexpr const char* kTrimPreviewName = "TrimPreview Out Device v1.4.402 (OpenGl)";

// Kept under HALVEX\Device_TrimGlPreview_1; shown and stored, read by nothing else.
struct TrimPreviewSettings {
    int32_t videoSource = 0;  // index in the source list; -1 when none chosen
    int32_t serialPort = 0;  // index in the list of openable ports
    int32_t serialRate = 9600;
};

int ReadTrimPreviewSettings(TrimPreviewSettings* settings);  // 0, or -1 for null
int WriteTrimPreviewSettings(const TrimPreviewSettings* settings);

class TrimAudioPreview : public PreviewAudioDevice {
public:
    TrimAudioPreview();
    ~TrimAudioPreview() override;

    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    // Copies the block's audio, at most the sample's size, and gives the
    // sample that length.
    int FillAudioSample(IMediaSample* sample) override;
};

class TrimPreviewPanel;

class Device_TrimGlPreview : public BaseDeviceLib {
public:
    Device_TrimGlPreview() = default;
    ~Device_TrimGlPreview() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int GetDevices(MixDeviceList* out) override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<TrimPreviewPanel> m_panel;
    TrimPreviewSettings m_settings;
};
