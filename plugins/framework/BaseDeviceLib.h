// The plug-in object: one per loaded device library, created by the library's
// InitSystemDevices export. It owns the library's devices; the host only keeps
// pointer lists of them and releases the plug-in before unloading the library.
#pragma once

#include <cstdint>
#include <list>

#include "common/core/LockObj.h"
#include "plugins/framework/MixDevice.h"

using MixDeviceList = std::list<MixDevice*>;

class BaseDeviceLib {
public:
    BaseDeviceLib() = default;
    BaseDeviceLib(const BaseDeviceLib&) = delete;
    BaseDeviceLib& operator=(const BaseDeviceLib&) = delete;

    // Virtual operations, in the order every plug-in and the host share.
    virtual ~BaseDeviceLib();  // empties the list without deleting the devices
    // x and y place the panel where a plug-in shows it (the generic renderer).
    virtual int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) = 0;
    virtual int HideSettingsDialog() = 0;
    // Appends every device whose secondary flag is 0; 0.
    virtual int GetDevices(MixDeviceList* out);
    // Appends every device whose secondary flag is set; the selector is ignored; 0.
    virtual int GetSecondaryDevices(MixDeviceList* out, int selector);
    // Releases the old devices, then creates the plug-in's devices; 1.
    virtual int Init(unsigned hostValue) = 0;
    // Deletes every device (each releases its graph); 1.
    virtual int Release() = 0;
    virtual int HasTapeControl() { return 0; }
    virtual int RefreshDevices(unsigned) { return -1; }

protected:
    // The framework's Release: removes the devices from the head one by one,
    // releases each one's deck controllers and deletes it.
    int ReleaseDevices();
    // Under the list lock: gives the device its name, index and owner, sets
    // its secondary flag and appends it. key: the name in every language,
    // for a device whose shown name is translated (null: the name is the key).
    void AddDevice(MixDevice* device, const char* name, int index, int secondary,
                   const char* key = nullptr);

    CLockObj m_deviceLock;
    MixDeviceList m_devices;  // owned
};
