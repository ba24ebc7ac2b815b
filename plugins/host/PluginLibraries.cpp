/*
 * Opens a plug-in library, starts its plug-in object and collects its devices, and later undoes
 * this in reverse. LoadLibrary gathers devices in a list of its own and passes them on only once
 * the whole start has succeeded, so a throw halfway leaves the caller's list as it was. The record
 * it returns holds the module and the plug-in pointer, and UnloadLibrary needs both: the object is
 * released through the library's own export before the module is let go.
 */
#include "plugins/host/PluginLibraries.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/registry/SettingsStore.h"
#include "plugins/framework/PluginExports.h"

// Defined here because the header only declares DynamicLibrary, and the unique_ptr needs the full
// type to delete it. The destructor does not release the plug-in object; that takes UnloadLibrary.
LibraryLoader::LibraryLoader() = default;
LibraryLoader::~LibraryLoader() = default;

namespace hx::plugins {

namespace {

void TraceDevice(MixDevice* d, bool secondary) {
    // With tracing off the device isn't asked for anything.
    if (!g_pTrace.load()) return;
    // One byte more than GetName is given to work with, and zeroed, so the text always ends.
    char name[kDeviceNameSize + 1] = {};
    d->GetName(name);
    char line[512];
    std::snprintf(line, sizeof line,
                  secondary ? "Device Loaded:  %sTR \t VIn:%d  VOut:%d  AIn:%d  AOut:%d\r\n"
                            : "Device Loaded:  %s \t VIn:%d  VOut:%d  AIn:%d  AOut:%d\r\n",
                  name, d->GetVideoInputCount(), d->GetVideoOutputCount(), d->GetAudioInputCount(),
                  d->GetAudioOutputCount());
    AddTrace(line, 1, 30);
}

void TraceError(const std::string& text) {
    AddTrace(text + "\r\n", 1, 10);
}

}  // namespace

std::string PluginFolder(const char* subFolder, const std::string& root) {
    std::string base = root;
    if (base.empty()) base = GetProgramFolders().program;
    if (base.empty()) {
        // Not initialised yet: the folder of the running program.
        std::error_code ec;
        // The error_code form reports a failed read through ec instead of throwing.
        base = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    return base + "/" + subFolder;
}

std::unique_ptr<LibraryLoader> LoadLibrary(const std::string& path, bool withSecondary,
                                           MixDeviceList* devices) {
    auto record = std::make_unique<LibraryLoader>();
    record->module = std::make_unique<hx::DynamicLibrary>();
    if (!record->module->open(path)) {
        TraceError("Device plug-in not loaded: " + path + ": " + record->module->error());
        return nullptr;
    }
    // What this library added, so a failure takes all of it back.
    MixDeviceList added;
    bool failed = false;
    try {
        // The plug-in keeps its settings in the program's store: one
        // database connection for every plug-in, not one each.
        if (auto hand = record->module->function<SetHostSettingsFn>(kSetHostSettings))
            hand(&hx::SettingsStore::forwarding());
        auto init = record->module->function<InitSystemDevicesFn>(kInitSystemDevices);
        BaseDeviceLib* object = nullptr;
        if (init) init(&object, kHostCode);
        if (object) {
            // Stored before the devices are asked for: if GetDevices throws, the handler below
            // finds the object and releases it. If init itself throws, this stays null and nothing
            // is released.
            record->plugin = object;
            MixDeviceList scratch;
            object->GetDevices(&scratch);
            if (withSecondary) object->GetSecondaryDevices(&scratch, -1);
            for (MixDevice* d : scratch) {
                // Null entries are skipped, so callers get only real devices.
                if (!d) continue;
                TraceDevice(d, withSecondary && d->m_secondary);
                added.push_back(d);
            }
        }
    } catch (const std::exception& e) {
        TraceError("Device plug-in failed to start: " + path + ": " + e.what());
        failed = true;
    } catch (...) {
        TraceError("Device plug-in failed to start: " + path);
        failed = true;
    }
    if (failed) {
        // Nothing of it stays listed. Its object may be half made: only a
        // plug-in that started may be released.
        if (record->plugin) {
            auto release = record->module->function<ReleaseSystemDevicesFn>(kReleaseSystemDevices);
            try {
                if (release) release(&record->plugin);
            } catch (...) {}
        }
        record->module->release();
        return nullptr;
    }
    // The pointers are copied, not the devices. A caller that passes null still gets the library
    // loaded.
    if (devices) devices->insert(devices->end(), added.begin(), added.end());
    return record;
}

void UnloadLibrary(LibraryLoader& record) {
    if (record.module && record.module->isOpen()) {
        auto release = record.module->function<ReleaseSystemDevicesFn>(kReleaseSystemDevices);
        if (release && record.plugin) {
            try {
                // Takes the address of the record's pointer, so the export can clear it along with
                // deleting the object.
                release(&record.plugin);
            } catch (...) {
                TraceError("Device plug-in failed to release: " + record.module->path());
            }
        }
    }
    if (record.module) record.module->release();
}

}  // namespace hx::plugins
