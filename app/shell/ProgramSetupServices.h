// The program's answers to the setup pages: the device manager's secondary
// outputs and preview audio device, and the Art-Net nodes the DMX output
// found. Installed at start (InstallProgramSetupServices), before any setup
// page opens.
#pragma once

#include "app/setup/SetupServices.h"

namespace hx::shell {

class ProgramSetupServices : public hx::setup::SetupServices {
public:
    bool HasDeviceManager() override;
    int GetSecondaryOutputDevices(std::vector<hx::setup::OutputDeviceInfo>* out) override;
    bool HasPreviewAudioDevice() override;
    int ShowPreviewAudioSettings(QWidget* parent) override;
    int GetArtnetNodeCount() override;
    bool GetArtnetNode(int index, hx::setup::ArtnetNodeInfo* out) override;
    // Through the program's screen-saver switch.
    void DisableScreenSaver() override;
    void EnableScreenSaver() override;
};

// Installs the program's services for the rest of the run. UI thread.
void InstallProgramSetupServices();

}  // namespace hx::shell
