/*
 * Fills one device list from the plug-in libraries it loads and answers queries by filtering it:
 * by direction for GetExportDevices, then by media kind for TargetDevices. The lists handed out
 * carry raw pointers, to be dropped before the next Init or Release, which unload the libraries
 * behind them.
 */
#include "tools/recode/plugins/RecodePluginManager.h"

#include "common/core/TraceLog.h"
#include "platform/core/DynamicLibrary.h"

RecodePluginManager::RecodePluginManager(std::string pluginRoot)
    : m_pluginRoot(std::move(pluginRoot)) {}

RecodePluginManager::~RecodePluginManager() {
    Release();
}

int RecodePluginManager::Init() {
    if (g_pTrace.load()) AddTrace("DeviceManager initialized...\r\n", 1, 30);
    Release();
    // No device plug-ins: only the recode side of the export folder, by full
    // path, in sorted order.
    const std::string folder = hx::plugins::PluginFolder("ExpDevices", m_pluginRoot);
    for (const std::string& path : hx::findLibraries(folder, kPattern)) {
        // A null record means the file could not be loaded: it is skipped and Init still returns
        // 0.
        std::unique_ptr<LibraryLoader> record = hx::plugins::LoadLibrary(path, false, &m_devices);
        if (record) m_libraries.push_back(std::move(record));
    }
    return 0;
}

int RecodePluginManager::GetExportDevices(MixDeviceList* out) {
    if (!out) return -1;
    for (MixDevice* d : m_devices)
        if (d->m_direction & kDeviceDirectionOutput) out->push_back(d);
    return 0;
}

MixDeviceList RecodePluginManager::TargetDevices() {
    MixDeviceList all, targets;
    GetExportDevices(&all);
    for (MixDevice* d : all)
        if (d->m_mediaKind == kDeviceMediaVideo || d->m_mediaKind == kDeviceMediaAudioVideo)
            targets.push_back(d);
    return targets;
}

int RecodePluginManager::Release() {
    // The raw pointers go first, so none stays in the list once its library is unloaded.
    m_devices.clear();
    while (!m_libraries.empty()) {
        hx::plugins::UnloadLibrary(*m_libraries.front());
        m_libraries.pop_front();
    }
    return 0;
}

std::vector<std::string> RecodePluginManager::LoadedLibraries() {
    std::vector<std::string> paths;
    // A record without a module has no path to give and is left out.
    for (const auto& r : m_libraries)
        if (r->module) paths.push_back(r->module->path());
    return paths;
}
