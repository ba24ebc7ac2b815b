#include "plugins/framework/PluginSettings.h"

#include <atomic>

#include "platform/com/Server.h"

namespace {
// One per plug-in library (the framework is linked into each, its names
// hidden): what the program that loaded it handed over.
std::atomic<hx::Settings*> g_pluginHostSettings{nullptr};
}  // namespace

namespace hx::plugin {
void SetHostSettings(hx::Settings* settings) {
    g_pluginHostSettings.store(settings);
    // The media graph's class and category look-ups of this library too.
    hx::setServerSettings(settings);
}
hx::Settings* HostSettings() {
    return g_pluginHostSettings.load();
}
}  // namespace hx::plugin

CRegistryAccess PluginSettingsAccess() {
    CRegistryAccess reg(hx::plugin::HostSettings());
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

std::string DeviceSettingsKey(const char* plugin, int index) {
    return std::string("HALVEX\\") + plugin + "_DEVICE" + std::to_string(index);
}
