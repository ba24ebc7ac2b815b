/*
 * Loads and saves the settings record by walking one table that ties each stored name to a struct
 * member. Reading and writing share the table, so a field comes back under the name it was saved
 * with. The device index selects the settings key, which keeps the cards' values apart.
 */
#include "plugins/Device_SdiCapture/CaptureInputSettings.h"

#include <string>

#include "plugins/framework/PluginSettings.h"

namespace {

struct Field {
    const char* name;
    int32_t CaptureInputSettings::*member;
};

// A new struct member needs a row here as well. The size check in the header notices a changed
// struct, but not a row missing from this table.
constexpr Field kFields[] = {
    {"iReferenceSource", &CaptureInputSettings::iReferenceSource},
    {"iReferenceSel", &CaptureInputSettings::iReferenceSel},
    {"iAnalogOutFormat", &CaptureInputSettings::iAnalogOutFormat},
    {"iVertOff", &CaptureInputSettings::iVertOff},
    {"iHOff", &CaptureInputSettings::iHOff},
    {"iAnalogInputFormat", &CaptureInputSettings::iAnalogInputFormat},
    {"iKBox", &CaptureInputSettings::iKBox},
    {"iBoardType", &CaptureInputSettings::iBoardType},
    {"iAnalogBlackLev", &CaptureInputSettings::iAnalogBlackLev},
    {"iKeyOutMode", &CaptureInputSettings::iKeyOutMode},
    {"iPreviewVidDelay", &CaptureInputSettings::iPreviewVidDelay},
    {"iPreviewAudDelay", &CaptureInputSettings::iPreviewAudDelay},
    {"iDisableVidPreview", &CaptureInputSettings::iDisableVidPreview},
    {"iDisableAudPreview", &CaptureInputSettings::iDisableAudPreview},
    {"iAudioInputFormat", &CaptureInputSettings::iAudioInputFormat},
};

}  // namespace

int ReadCaptureInputSettings(CaptureInputSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_SdiCapture", index);
    // A fresh record supplies the fallbacks, so a missing iDisableVidPreview reads as 1 and not 0.
    const CaptureInputSettings defaults;
    for (const Field& f : kFields)
        settings->*f.member = static_cast<int32_t>(
            reg.ReadDword(key, f.name, static_cast<uint32_t>(defaults.*f.member)));
    return 0;
}

int WriteCaptureInputSettings(const CaptureInputSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_SdiCapture", index);
    // The cast keeps negative numbers intact: -1 is written as 0xFFFFFFFF and the cast in the
    // reader turns it back into -1.
    for (const Field& f : kFields)
        reg.WriteDword(key, f.name, static_cast<uint32_t>(settings->*f.member));
    return 0;
}
