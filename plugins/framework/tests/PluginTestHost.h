// A small host for plug-in tests: loads bin/MixDevices/<name>.so by its two
// exports, as the device manager does, and creates the plug-in object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "plugins/framework/PluginExports.h"

class PluginTestHost {
public:
    explicit PluginTestHost(const std::string& name) {
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        const std::string path = std::string(bin ? bin : ".") + "/MixDevices/" + name + ".so";
        EXPECT_TRUE(lib_.open(path)) << lib_.error();
        init_ = lib_.function<InitSystemDevicesFn>(kInitSystemDevices);
        release_ = lib_.function<ReleaseSystemDevicesFn>(kReleaseSystemDevices);
        if (init_) init_(&plugin, 0);
    }
    ~PluginTestHost() {
        if (release_) release_(&plugin);
        // Stays mapped: the library's process-lifetime singletons (settings
        // store, class tables) must outlive the leak checker's last look.
        lib_.release();
    }
    PluginTestHost(const PluginTestHost&) = delete;
    PluginTestHost& operator=(const PluginTestHost&) = delete;

    // The main devices, then the secondary ones.
    MixDeviceList AllDevices() const {
        MixDeviceList all;
        plugin->GetDevices(&all);
        plugin->GetSecondaryDevices(&all, 0);
        return all;
    }

    BaseDeviceLib* plugin = nullptr;

private:
    hx::DynamicLibrary lib_;
    InitSystemDevicesFn init_ = nullptr;
    ReleaseSystemDevicesFn release_ = nullptr;
};
