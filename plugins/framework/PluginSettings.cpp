#include "plugins/framework/PluginSettings.h"

CRegistryAccess PluginSettingsAccess() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

std::string DeviceSettingsKey(const char* plugin, int index) {
    return std::string("HALVEX\\") + plugin + "_DEVICE" + std::to_string(index);
}
