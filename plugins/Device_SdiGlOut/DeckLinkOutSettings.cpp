/*
 * Moves a board's settings between a DeckLinkOutSettings record and its settings key. One table
 * pairs each value name with a member pointer, so loading and saving share the same names and
 * order. Both functions build the key from the board index, so devices with the same index read
 * and write the same values.
 */
#include "plugins/Device_SdiGlOut/DeckLinkOutSettings.h"

#include <cstdio>
#include <string>

#include "plugins/framework/PluginSettings.h"

namespace {

// The name is the stored form: after a rename, values saved under the old name are no longer found
// and the default is used.
struct Field {
    const char* name;
    int32_t DeckLinkOutSettings::*member;
};

// The order the values are read and written in.
constexpr Field kFields[] = {
    {"iReferenceSource", &DeckLinkOutSettings::iReferenceSource},
    {"iReferenceSel", &DeckLinkOutSettings::iReferenceSel},
    {"iAnalogOutFormat", &DeckLinkOutSettings::iAnalogOutFormat},
    {"iAnalogBlackLev", &DeckLinkOutSettings::iAnalogBlackLev},
    {"iKeyOutMode", &DeckLinkOutSettings::iKeyOutMode},
    {"iTileMode", &DeckLinkOutSettings::iTileMode},
    {"iVertOff", &DeckLinkOutSettings::iVertOff},
    {"iHOff", &DeckLinkOutSettings::iHOff},
    {"iAnalogInputFormat", &DeckLinkOutSettings::iAnalogInputFormat},
    {"iKBox", &DeckLinkOutSettings::iKBox},
    {"iBoardType", &DeckLinkOutSettings::iBoardType},
    {"iPreviewVidDelay", &DeckLinkOutSettings::iPreviewVidDelay},
    {"iPreviewAudDelay", &DeckLinkOutSettings::iPreviewAudDelay},
    {"iDisableVidPreview", &DeckLinkOutSettings::iDisableVidPreview},
    {"iDisableAudPreview", &DeckLinkOutSettings::iDisableAudPreview},
};

}  // namespace

int LoadDeckLinkOutSettings(DeckLinkOutSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_SdiGlOut", index);
    // A fresh record supplies the fallbacks, so a missing iPreviewVidDelay loads as 8 and a
    // missing iDisableAudPreview as 1.
    const DeckLinkOutSettings defaults;
    for (const Field& f : kFields)
        settings->*f.member = static_cast<int32_t>(
            reg.ReadDword(key, f.name, static_cast<uint32_t>(defaults.*f.member)));
    return 0;
}

int SaveDeckLinkOutSettings(const DeckLinkOutSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_SdiGlOut", index);
    // The unsigned cast keeps negatives intact: -1 is written as 0xFFFFFFFF and the cast in the
    // load turns it back into -1.
    for (const Field& f : kFields)
        reg.WriteDword(key, f.name, static_cast<uint32_t>(settings->*f.member));
    return 0;
}
