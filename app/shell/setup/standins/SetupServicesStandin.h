// STAND-IN for the services of the device manager and the DMX output's
// Art-Net node list, until those subsystems exist: no device manager, no
// Art-Net node. The screen-saver switch is the program's own (FileEntryList.h)
// and local addresses are the machine's real ones. Tests derive from
// it to script answers.
#pragma once

#include "app/shell/setup/SetupServices.h"
#include "common/core/FileEntryList.h"

namespace hx::setup {

class SetupServicesStandin : public SetupServices {
public:
    bool HasDeviceManager() override { return false; }
    int GetSecondaryOutputDevices(std::vector<OutputDeviceInfo>*) override { return -1; }
    bool HasPreviewAudioDevice() override { return false; }
    int ShowPreviewAudioSettings(QWidget*) override { return -1; }
    int GetArtnetNodeCount() override { return 0; }
    bool GetArtnetNode(int, ArtnetNodeInfo*) override { return false; }
    void DisableScreenSaver() override { ::DisableScreenSaver(); }
    void EnableScreenSaver() override { ::EnableScreenSaver(); }
    int GetLocalAddresses(LocalIpTable* table) override;
};

}  // namespace hx::setup
