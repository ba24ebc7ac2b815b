// The recode tool's target devices: the recode plug-ins ("Recode_*.so" in
// the ExpDevices folder beside the tool), loaded the way the program's device
// manager loads its export plug-ins (the shared plug-in host), without the
// rest of that manager. Loaded when the tool's dialog starts; released and
// unloaded, each plug-in once, when it ends. All of it runs on the dialog's
// thread.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "plugins/host/PluginLibraries.h"

class RecodePluginManager {
public:
    static constexpr const char* kPattern = "Recode_*.so";

    // pluginRoot: the folder holding ExpDevices; the tool's own when empty.
    explicit RecodePluginManager(std::string pluginRoot = {});
    ~RecodePluginManager();  // Release
    RecodePluginManager(const RecodePluginManager&) = delete;
    RecodePluginManager& operator=(const RecodePluginManager&) = delete;

    // Traces "DeviceManager initialized..." while the log exists, then loads
    // the recode plug-ins (an earlier set is released first). 0.
    int Init();
    // Appends every output device of the plug-ins, in load order; -1 for null.
    int GetExportDevices(MixDeviceList* out);
    // The devices the target list offers: video (2) or audio and video (3).
    MixDeviceList TargetDevices();
    // Releases every plug-in and forgets its library. 0.
    int Release();
    // Libraries loaded now, in load order.
    std::vector<std::string> LoadedLibraries();

private:
    const std::string m_pluginRoot;
    std::list<std::unique_ptr<LibraryLoader>> m_libraries;
    MixDeviceList m_devices;
};
