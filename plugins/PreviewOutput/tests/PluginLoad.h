// Loads a device plug-in from bin/MixDevices by its two exports, as the
// host's device manager does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "plugins/framework/PluginExports.h"

class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& name) {
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        const std::string path = std::string(bin ? bin : ".") + "/MixDevices/" + name + ".so";
        EXPECT_TRUE(lib_.open(path)) << lib_.error();
        auto init = lib_.function<InitSystemDevicesFn>(kInitSystemDevices);
        release_ = lib_.function<ReleaseSystemDevicesFn>(kReleaseSystemDevices);
        if (init && release_) init(&plugin, 0);
    }
    ~LoadedPlugin() {
        if (release_) release_(&plugin);
        // Stays mapped: the library's process-lifetime singletons must
        // outlive the leak checker's last look.
        lib_.release();
    }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Main devices first, then the secondary ones.
    MixDeviceList Devices() const {
        MixDeviceList all;
        if (!plugin) return all;
        plugin->GetDevices(&all);
        plugin->GetSecondaryDevices(&all, 0);
        return all;
    }

    BaseDeviceLib* plugin = nullptr;

private:
    hx::DynamicLibrary lib_;
    ReleaseSystemDevicesFn release_ = nullptr;
};
