#include "plugins/framework/PluginExports.h"

#include <exception>

#include "platform/core/Log.h"

namespace hx::plugin {

int64_t InitSystemDevices(BaseDeviceLib** plugin, uint32_t hostValue, BaseDeviceLib* (*create)()) {
    if (!plugin || !create) return 0;
    // Nothing may leave the library: a plug-in that cannot be made leaves the
    // host's pointer null and the host files nothing from it.
    BaseDeviceLib* object = nullptr;
    try {
        object = create();
        object->Init(hostValue);
    } catch (const std::exception& e) {
        hx::platformLog(hx::kLogError, std::string("Device plug-in could not start: ") + e.what());
        delete object;
        object = nullptr;
    } catch (...) {
        hx::platformLog(hx::kLogError, "Device plug-in could not start");
        delete object;
        object = nullptr;
    }
    *plugin = object;
    return 0;
}

int64_t ReleaseSystemDevices(BaseDeviceLib** plugin) {
    if (!plugin || !*plugin) return 0;
    BaseDeviceLib* object = *plugin;
    try {
        object->Release();
    } catch (...) {
        hx::platformLog(hx::kLogError, "Device plug-in failed to release its devices");
    }
    delete object;
    *plugin = nullptr;
    return 0;
}

}  // namespace hx::plugin
