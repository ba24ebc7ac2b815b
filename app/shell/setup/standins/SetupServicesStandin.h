// STAND-IN for the services of the device manager, the DMX output's Art-Net
// node list and the screen-saver control, until those subsystems exist: no
// device manager, no Art-Net node, a screen-saver switch that only remembers
// its state. Local addresses are the machine's real ones. Tests derive from
// it to script answers.
#pragma once

#include "app/shell/setup/SetupServices.h"

namespace hx::setup {

class SetupServicesStandin : public SetupServices {
public:
    bool HasDeviceManager() override { return false; }
    int GetSecondaryOutputDevices(std::vector<OutputDeviceInfo>*) override { return -1; }
    bool HasPreviewAudioDevice() override { return false; }
    int ShowPreviewAudioSettings(QWidget*) override { return -1; }
    int GetArtnetNodeCount() override { return 0; }
    bool GetArtnetNode(int, ArtnetNodeInfo*) override { return false; }
    void DisableScreenSaver() override { m_bScreenSaverDisabled = true; }
    void EnableScreenSaver() override { m_bScreenSaverDisabled = false; }
    int GetLocalAddresses(LocalIpTable* table) override;

    bool m_bScreenSaverDisabled = false;
};

}  // namespace hx::setup
