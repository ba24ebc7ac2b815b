/*
 * Each question about devices asks Devices() again and keeps no pointer between calls, so a
 * manager made or dropped meanwhile is noticed at the next one. Device and node details are copied
 * into the caller's structures. Screen-saver calls and saved play settings are passed on at once;
 * nothing is stored here.
 */
#include "app/shell/ProgramSetupServices.h"

#include <cstring>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/shell/ScreenSaverSwitch.h"
#include "common/core/FileEntryList.h"

namespace hx::shell {

namespace {

// A NUL-terminated copy of a fixed field that may lack its terminator.
template <size_t N, size_t M>
void CopyField(char (&out)[N], const char (&in)[M]) {
    // Stops at M when the source is the smaller array, otherwise at N - 1, so the terminator
    // always fits: from char[64] into char[18] at most 17 characters are copied.
    const size_t n = strnlen(in, M < N ? M : N - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

}  // namespace

bool ProgramSetupServices::HasDeviceManager() {
    return Devices() != nullptr;
}

// Appends to out without clearing it. -1 means no manager or no out; 0 with nothing added means
// there are no such devices.
int ProgramSetupServices::GetSecondaryOutputDevices(std::vector<hx::setup::OutputDeviceInfo>* out) {
    DeviceManager* manager = Devices();
    if (manager == nullptr || out == nullptr) return -1;
    MixDeviceList devices;
    manager->GetSecondaryOutputDevices(&devices);
    for (MixDevice* d : devices) {
        if (d == nullptr) continue;
        char name[kDeviceNameSize] = {};
        d->GetName(name);
        out->push_back({name, d->m_mediaKind});
    }
    return 0;
}

bool ProgramSetupServices::HasPreviewAudioDevice() {
    DeviceManager* manager = Devices();
    return manager != nullptr && manager->PreviewAudio() != nullptr;
}

int ProgramSetupServices::ShowPreviewAudioSettings(QWidget* parent) {
    DeviceManager* manager = Devices();
    MixDevice* device = manager != nullptr ? manager->PreviewAudio() : nullptr;
    if (device == nullptr || !device->HasDeviceSettings()) return -1;
    return device->ShowDeviceSettings(parent) < 0 ? -1 : 0;
}

int ProgramSetupServices::GetArtnetNodeCount() {
    // The leading :: picks the free function; without it the method would call itself.
    return ::GetArtnetNodeCount();
}

// out is written only once the node was found; on false it keeps what it held.
bool ProgramSetupServices::GetArtnetNode(int index, hx::setup::ArtnetNodeInfo* out) {
    hx::artnet::NodeEntry entry{};
    if (out == nullptr || !::GetArtnetNode(index, &entry)) return false;
    CopyField(out->shortName, entry.shortname);
    CopyField(out->longName, entry.longname);
    out->numPorts = entry.numbports;
    return true;
}

void ProgramSetupServices::DisableScreenSaver() {
    ::DisableScreenSaver(ProgramScreenSaverSwitch());
}

void ProgramSetupServices::EnableScreenSaver() {
    ::EnableScreenSaver(ProgramScreenSaverSwitch());
}

void ProgramSetupServices::PlaySettingsSaved(int scrubSize, int pauseScrubMode) {
    if (!play_) return;
    play_->scrubSize = scrubSize;
    play_->pauseScrubMode = pauseScrubMode;
}

}  // namespace hx::shell
