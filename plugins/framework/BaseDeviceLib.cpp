/*
 * Keeps the plug-in's device list, which owns its devices, and guards it with one lock. AddDevice
 * fills in a device before listing it, and the two getters split the list by the secondary flag. A
 * derived class must call ReleaseDevices before this destructor runs, or its devices are never
 * deleted.
 */
#include "plugins/framework/BaseDeviceLib.h"

BaseDeviceLib::~BaseDeviceLib() {
    m_deviceLock.Close();
    m_devices.clear();
}

int BaseDeviceLib::GetDevices(MixDeviceList* out) {
    if (!out) return 0;
    CLockGuard g(m_deviceLock, 0);
    for (MixDevice* d : m_devices)
        if (d->m_secondary == 0) out->push_back(d);
    return 0;
}

int BaseDeviceLib::GetSecondaryDevices(MixDeviceList* out, int) {
    if (!out) return 0;
    CLockGuard g(m_deviceLock, 0);
    for (MixDevice* d : m_devices)
        if (d->m_secondary != 0) out->push_back(d);
    return 0;
}

int BaseDeviceLib::ReleaseDevices() {
    for (;;) {
        MixDevice* d = nullptr;
        {
            // The lock covers only the removal from the list; the slower release and deletion run
            // without it.
            CLockGuard g(m_deviceLock, 0);
            if (m_devices.empty()) break;
            d = m_devices.front();
            m_devices.pop_front();
        }
        d->ReleaseTapeDevices();  // closes its deck controllers' ports first
        delete d;  // releases its graph
    }
    return 1;
}

void BaseDeviceLib::AddDevice(MixDevice* device, const char* name, int index, int secondary,
                              const char* key) {
    if (!device) return;
    if (name) device->SetName(name);
    if (key) device->SetKey(key);
    device->m_index = index;
    device->m_owner = this;
    device->m_secondary = secondary;
    CLockGuard g(m_deviceLock, 0);
    m_devices.push_back(device);
}
