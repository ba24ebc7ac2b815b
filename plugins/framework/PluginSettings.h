// Where the device plug-ins keep their settings: keys under the current
// user's "Software", one per device ("HALVEX\<plug-in>_DEVICE<n>"), in the
// store of the program that loaded the plug-in. The program hands its store
// over (SetHostSettings, before InitSystemDevices), so every plug-in of a
// process shares the program's one database connection instead of opening
// its own; a plug-in made without a host (tests) uses a store of its own.
#pragma once

#include <string>

#include "common/core/RegistryAccess.h"

namespace hx {
class Settings;
}

// The settings store, rooted at the current user's "Software".
CRegistryAccess PluginSettingsAccess();

namespace hx::plugin {
// The store the loading program handed this library (null: none yet).
void SetHostSettings(hx::Settings* settings);
hx::Settings* HostSettings();
}  // namespace hx::plugin
// "HALVEX\<plugin>_DEVICE<index>": the key of one device's settings.
std::string DeviceSettingsKey(const char* plugin, int index);
