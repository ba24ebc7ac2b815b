// A program folder for the manager's tests: MixDevices and ExpDevices hold
// links to the chosen fake plug-ins, and the manager loads from there.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/devicemanager/DeviceManager.h"

namespace devtest {

namespace fs = std::filesystem;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "device_manager_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

inline std::string DeviceName(MixDevice* d) {
    char name[256] = {};
    d->GetName(name);
    return name;
}

// Builds <tmp>/<name>/{MixDevices,ExpDevices} with links to the named fakes.
inline fs::path MakeProgramFolder(const std::string& name,
                                  std::initializer_list<const char*> devicePlugins,
                                  std::initializer_list<const char*> exportPlugins = {}) {
    const fs::path root = fs::path(std::getenv("HALVEX_TEST_TMP")) / name;
    fs::remove_all(root);
    fs::create_directories(root / "MixDevices");
    fs::create_directories(root / "ExpDevices");
    for (const char* p : devicePlugins)
        fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / (std::string(p) + ".so"),
                           root / "MixDevices" / (std::string(p) + ".so"));
    for (const char* p : exportPlugins)
        fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / (std::string(p) + ".so"),
                           root / "ExpDevices" / (std::string(p) + ".so"));
    return root;
}

// A manager of the test's own over a program folder made above; what the
// test makes over it is handed get().
struct ManagerScope {
    explicit ManagerScope(const fs::path& root, bool init = true) : manager(root.string()) {
        if (init) manager.Init();
    }
    ~ManagerScope() { manager.ReleaseAll(); }
    DeviceManager* get() { return &manager; }
    DeviceManager* operator->() { return &manager; }

    DeviceManager manager;
};

inline MixDevice* FindByName(const MixDeviceList& list, const std::string& name) {
    for (MixDevice* d : list)
        if (DeviceName(d) == name) return d;
    return nullptr;
}

}  // namespace devtest
