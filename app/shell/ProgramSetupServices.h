// The program's answers to the setup pages: the device manager's secondary
// outputs and preview audio device, and the Art-Net nodes the DMX output
// found. The application installs its own at start, before any setup page
// opens.
#pragma once

#include <functional>
#include <utility>

#include "app/setup/SetupServices.h"

class DeviceManager;
struct SourcePlaySettings;

namespace hx::shell {

class ProgramSetupServices : public hx::setup::SetupServices {
public:
    // devices: the program's device manager, asked at each use (null or
    // empty: there is none); play: the settings the program's clip sources
    // read (none: nowhere to pass a saved one on), which must outlive this.
    explicit ProgramSetupServices(std::function<DeviceManager*()> devices,
                                  SourcePlaySettings* play = nullptr)
        : devices_(std::move(devices)), play_(play) {}

    bool HasDeviceManager() override;
    int GetSecondaryOutputDevices(std::vector<hx::setup::OutputDeviceInfo>* out) override;
    bool HasPreviewAudioDevice() override;
    int ShowPreviewAudioSettings(QWidget* parent) override;
    int GetArtnetNodeCount() override;
    bool GetArtnetNode(int index, hx::setup::ArtnetNodeInfo* out) override;
    // Through the program's screen-saver switch.
    void DisableScreenSaver() override;
    void EnableScreenSaver() override;
    // Into the settings the clip sources read.
    void PlaySettingsSaved(int scrubSize, int pauseScrubMode) override;

private:
    DeviceManager* Devices() const { return devices_ ? devices_() : nullptr; }

    const std::function<DeviceManager*()> devices_;
    SourcePlaySettings* const play_;
};

}  // namespace hx::shell
