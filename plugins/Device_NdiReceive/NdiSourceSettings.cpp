/*
 * Loads and saves the settings record of one NDI input device under a settings key made from the
 * device's index. Reading and writing walk the same table of integer members, so the two cannot
 * drift apart; the source text is handled separately because it is a fixed array.
 */
#include "plugins/Device_NdiReceive/NdiSourceSettings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/framework/PluginSettings.h"

namespace {

struct Field {
    const char* name;
    int32_t NdiSourceSettings::*member;
};

// A new integer setting needs a line here to be both read and saved. The names are the stored
// value names, so renaming one makes existing settings fall back to the default.
constexpr Field kFields[] = {
    {"iStreamNum", &NdiSourceSettings::iStreamNum},
    {"iPreviewVidDelay", &NdiSourceSettings::iPreviewVidDelay},
    {"iPreviewAudDelay", &NdiSourceSettings::iPreviewAudDelay},
    {"iDisableVidPreview", &NdiSourceSettings::iDisableVidPreview},
    {"iDisableAudPreview", &NdiSourceSettings::iDisableAudPreview},
};

}  // namespace

void DefaultNdiSource(char (&out)[256], int index) {
    // Index 0 gives "VideoSource4001" and index 3 "VideoSource4004".
    std::snprintf(out, sizeof out, "VideoSource%d", 4001 + index);
}

int ReadNdiSourceSettings(NdiSourceSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_NdiReceive", index);
    char fallback[256];
    DefaultNdiSource(fallback, index);
    std::string source;
    reg.ReadString(key, "sStreamPath", fallback, &source);
    // A stored text longer than the array is cut to 255 bytes and stays terminated.
    std::snprintf(settings->source, sizeof settings->source, "%s", source.c_str());
    const NdiSourceSettings defaults;
    // The casts carry negative values through the unsigned store: -1 is written as 4294967295 and
    // reads back as -1.
    for (const Field& f : kFields)
        settings->*f.member = static_cast<int32_t>(
            reg.ReadDword(key, f.name, static_cast<uint32_t>(defaults.*f.member)));
    return 0;
}

int WriteNdiSourceSettings(const NdiSourceSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_NdiReceive", index);
    const std::string source(settings->source, strnlen(settings->source, sizeof settings->source));
    reg.WriteString(key, "sStreamPath", source);
    for (const Field& f : kFields)
        reg.WriteDword(key, f.name, static_cast<uint32_t>(settings->*f.member));
    return 0;
}
