// Where the device plug-ins keep their settings: keys under the current
// user's "Software", one per device ("HALVEX\<plug-in>_DEVICE<n>").
#pragma once

#include <string>

#include "common/core/RegistryAccess.h"

// The settings store, rooted at the current user's "Software".
CRegistryAccess PluginSettingsAccess();
// "HALVEX\<plugin>_DEVICE<index>": the key of one device's settings.
std::string DeviceSettingsKey(const char* plugin, int index);
