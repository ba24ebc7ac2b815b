// The preview output plug-in: a video preview device (frames in an output
// window inside the host's window) and the audio preview device, with the
// dialog that assigns sound boards to the preview's channel pairs.
#pragma once

#include <QPointer>

#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"
#include "plugins/framework/BaseDeviceLib.h"

class AudioBoardsDialog;

class Device_AsioGlPreview : public BaseDeviceLib {
public:
    Device_AsioGlPreview() = default;
    ~Device_AsioGlPreview() override;

    // Creates the panel once (hidden), moves it to (x, y), shows it with the
    // settings read again. Without a widget application only the settings
    // are read. 1.
    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    // Appends both devices, whatever their secondary flag.
    int GetDevices(MixDeviceList* out) override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<AudioBoardsDialog> m_panel;
    AudioPreviewSettings m_settings;
};
