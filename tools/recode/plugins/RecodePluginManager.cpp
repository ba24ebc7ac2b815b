#include "tools/recode/plugins/RecodePluginManager.h"

#include "common/core/TraceLog.h"

RecodePluginManager::RecodePluginManager() : m_manager(std::make_unique<DeviceManager>()) {}

RecodePluginManager::~RecodePluginManager() {
    Release();
}

int RecodePluginManager::Init() {
    if (g_pTrace.load()) AddTrace("DeviceManager initialized...\r\n", 1, 30);
    // No device plug-ins: only the recode side of the export folder.
    m_manager->LoadExportPlugins(kPattern);
    return 0;
}

int RecodePluginManager::GetExportDevices(MixDeviceList* out) {
    return m_manager->GetAllExportDevices(out);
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
    if (m_manager) m_manager->UnloadExportPlugins();
    return 0;
}

std::vector<std::string> RecodePluginManager::LoadedLibraries() {
    return m_manager->LoadedLibraries();
}
