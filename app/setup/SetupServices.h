// What the setup pages ask of other subsystems: the device manager (preview
// audio device, secondary outputs), the DMX output's Art-Net node list, the
// screen saver, the machine's local addresses and the keyring that keeps the
// mail password. The program makes its implementation at start
// (app/shell/ProgramSetupServices.h) and hands it to the main frame, which
// makes the settings window with it; the window hands it to its pages. A
// window made without (the pages alone, in tests) uses this base class: no
// device manager and no node, the machine's own screen saver switch and
// addresses, and the desktop keyring. Qt-free.
#pragma once

#include <string>
#include <vector>

class QWidget;
struct LocalIpTable;

namespace hx {
class SecretBackend;
}

namespace hx::setup {

// The parts of an Art-Net node entry the DMX page shows, copied out of the
// node list under its lock (the list is refilled by the DMX output's
// threads, so no pointer into it outlives the lock).
struct ArtnetNodeInfo {
    char shortName[18] = {};  // NUL-terminated
    char longName[64] = {};  // NUL-terminated
    int numPorts = 0;
};

struct OutputDeviceInfo {
    std::string name;
    int mediaKind = 0;  // 1 audio, 2 video, 3 video with audio
};

class SetupServices {
public:
    virtual ~SetupServices() = default;

    // Whether the device manager exists (it is null until the start-up makes
    // it).
    virtual bool HasDeviceManager() { return false; }
    // Appends the secondary output devices, in the manager's order; -1 when
    // there is no device manager or out is null, else 0.
    virtual int GetSecondaryOutputDevices(std::vector<OutputDeviceInfo>*) { return -1; }
    virtual bool HasPreviewAudioDevice() { return false; }
    // Opens the preview audio device's settings dialog with parent; 0 when it
    // was shown, -1 when there is no such device or dialog.
    virtual int ShowPreviewAudioSettings(QWidget*) { return -1; }

    // Art-Net nodes found by the DMX output's last scan.
    virtual int GetArtnetNodeCount() { return 0; }
    // Copies node index into out; false when the index is not below the
    // count (the list may have changed since the count was read).
    virtual bool GetArtnetNode(int, ArtnetNodeInfo*) { return false; }

    virtual void DisableScreenSaver();
    virtual void EnableScreenSaver();

    // The machine's IPv4 addresses without loopback, at most the table's
    // capacity; 0, or -1 when they cannot be read (table unchanged).
    virtual int GetLocalAddresses(LocalIpTable* table);

    // Where the settings record's mail password is kept (the desktop
    // keyring).
    virtual hx::SecretBackend& Keyring();

    // The program page saved the settings the playing clip sources read as
    // they go (the scrub burst length and the pause-scrub mode): the program
    // passes them on, so a changed preference takes effect without a restart.
    virtual void PlaySettingsSaved(int /*scrubSize*/, int /*pauseScrubMode*/) {}
};

}  // namespace hx::setup
