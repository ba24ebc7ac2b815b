// What the media benchmarks share: a scratch folder of their own (removed at
// exit) holding a private settings store into which the filter libraries of
// the build are registered.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/DynamicLibrary.h"
#include "platform/dshow/FilterServer.h"
#include "platform/registry/SettingsStore.h"

namespace benchmedia {

// Every filter library of the build, for benchmarks that build output graphs.
inline const std::vector<std::string> kAllFilterLibraries = {
    "PolyreelFilters",   "PcmFeed2Filters",  "PcmFeed4Filters",
    "PcmFeed8Filters",   "PcmFeed16Filters", "Resamplex",
    "FlatPaintRenderer", "PairMixFilters",   "PairSplitFilters"};

// Creates /tmp/<prefix><pid>, points the settings store there and registers
// the filter libraries (by default PolyreelFilters and Resamplex) from
// binDir. Call once.
inline std::filesystem::path PrepareScratch(const std::string& prefix, const char* binDir,
                                            const std::vector<std::string>& libraries = {
                                                "PolyreelFilters", "Resamplex"}) {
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
    for (const std::string& lib : libraries) {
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
