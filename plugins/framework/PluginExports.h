// The C entry points every device plug-in exports, and their types as the
// host resolves them. A plug-in defines them with HALVEX_DEVICE_PLUGIN(Class).
#pragma once

#include <cstdint>

#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/PluginSettings.h"

inline constexpr const char* kInitSystemDevices = "InitSystemDevices";
inline constexpr const char* kReleaseSystemDevices = "ReleaseSystemDevices";
inline constexpr const char* kSetHostSettings = "SetHostSettings";

// Creates the plug-in object, calls its Init with the host value and stores it
// through plugin; the pointer stays null when it could not be made. Always 0.
using InitSystemDevicesFn = int64_t (*)(BaseDeviceLib** plugin, uint32_t hostValue);
// Releases and deletes the plug-in object and clears the pointer; a null
// pointer (or a null address) does nothing. Always 0.
using ReleaseSystemDevicesFn = int64_t (*)(BaseDeviceLib** plugin);
// Optional, called by the host before InitSystemDevices: the settings store
// the plug-in keeps its settings in (the host's own), for as long as the
// library stays loaded.
using SetHostSettingsFn = void (*)(hx::Settings* settings);

namespace hx::plugin {
// The bodies shared by every plug-in's exports; create makes the plug-in object.
int64_t InitSystemDevices(BaseDeviceLib** plugin, uint32_t hostValue, BaseDeviceLib* (*create)());
int64_t ReleaseSystemDevices(BaseDeviceLib** plugin);
}  // namespace hx::plugin

#define HALVEX_DEVICE_PLUGIN(PluginClass)                                                          \
    extern "C" __attribute__((visibility("default"))) int64_t InitSystemDevices(                   \
        BaseDeviceLib** plugin, uint32_t hostValue) {                                              \
        return hx::plugin::InitSystemDevices(                                                      \
            plugin, hostValue, []() -> BaseDeviceLib* { return new PluginClass(); });              \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) int64_t ReleaseSystemDevices(                \
        BaseDeviceLib** plugin) {                                                                  \
        return hx::plugin::ReleaseSystemDevices(plugin);                                           \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) void SetHostSettings(                        \
        hx::Settings* settings) {                                                                  \
        hx::plugin::SetHostSettings(settings);                                                     \
    }
