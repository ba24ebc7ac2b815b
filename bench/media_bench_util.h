// What the media benchmarks share: a scratch folder of their own (removed at
// exit) holding a private settings store into which the filter libraries of
// the build are registered.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "platform/dshow/FilterServer.h"
#include "platform/registry/SettingsStore.h"

namespace benchmedia {

// Creates /tmp/<prefix><pid>, points the settings store there and registers
// PolyreelFilters and Resamplex from binDir. Call once.
inline std::filesystem::path PrepareScratch(const std::string& prefix, const char* binDir) {
    namespace fs = std::filesystem;
    static std::string folder;
    folder = "/tmp/" + prefix + std::to_string(getpid());
    const fs::path d = folder;
    fs::create_directories(d);
    setenv("HALVEX_BIN_DIR", binDir, 0);
    setenv("HALVEX_REGISTRY", (d / "registry.sqlite").c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
    for (const char* lib : {"PolyreelFilters", "Resamplex"}) {
        hx::DynamicLibrary l;
        if (!l.open(std::string(binDir) + "/" + lib + ".so")) continue;
        if (auto hand = l.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
            hand(&hx::SettingsStore::instance());
        if (auto reg = l.function<PFN_DllRegisterServer>("DllRegisterServer")) reg();
        l.release();
    }
    return d;
}

}  // namespace benchmedia
