// PluginLibraries: loading and unloading the device and export plug-in
// libraries of the program's own folder, for every program that hosts them
// (the main program's device manager, the recode tool). A library is opened
// by full path, its plug-in started with InitSystemDevices and asked for its
// devices; one that throws while it starts is released and forgotten, so
// nothing of it stays listed. Unloading releases the plug-in object before
// the library goes, and the library's code stays mapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugins/framework/BaseDeviceLib.h"

namespace hx {
class DynamicLibrary;
}

// One loaded library: its module and the plug-in object its
// InitSystemDevices gave (null when it lacks the export or gave none).
struct LibraryLoader {
    LibraryLoader();
    ~LibraryLoader();
    std::unique_ptr<hx::DynamicLibrary> module;
    BaseDeviceLib* plugin = nullptr;
};

namespace hx::plugins {

// The value handed to every plug-in's InitSystemDevices.
inline constexpr uint32_t kHostCode = 0x484C5658;

// subFolder (MixDevices or ExpDevices) of root, the folder its host was
// handed (tests hand one of their own); of the program's own folder when
// root is empty.
std::string PluginFolder(const char* subFolder, const std::string& root = {});

// Opens the library at path and starts its plug-in; its devices (and its
// secondary devices when asked) are appended to devices, each traced as it
// is loaded. Null when it could not be opened or failed to start: then
// nothing was appended and the library is forgotten.
std::unique_ptr<LibraryLoader> LoadLibrary(const std::string& path, bool withSecondary,
                                           MixDeviceList* devices);

// Releases the plug-in object (a throw is traced, not passed on), then
// forgets the library: its code stays mapped, as with RTLD_NODELETE, so a
// plug-in thread left behind after a bounded stop, or a static object of the
// library, never runs into unmapped code; loading it again reuses the mapping.
void UnloadLibrary(LibraryLoader& record);

}  // namespace hx::plugins
