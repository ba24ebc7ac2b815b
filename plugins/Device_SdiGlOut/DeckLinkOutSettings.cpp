#include "plugins/Device_SdiGlOut/DeckLinkOutSettings.h"

#include <cstdio>
#include <string>

#include "common/core/RegistryAccess.h"

namespace {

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

std::string SubKey(int index) {
    char key[64];
    std::snprintf(key, sizeof key, "%s_DEVICE%d", "HALVEX\\Device_SdiGlOut", index);
    return key;
}

CRegistryAccess Access() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

}  // namespace

int LoadDeckLinkOutSettings(DeckLinkOutSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = Access();
    const std::string key = SubKey(index);
    const DeckLinkOutSettings defaults;
    for (const Field& f : kFields)
        settings->*f.member = static_cast<int32_t>(
            reg.ReadDword(key, f.name, static_cast<uint32_t>(defaults.*f.member)));
    return 0;
}

int SaveDeckLinkOutSettings(const DeckLinkOutSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = Access();
    const std::string key = SubKey(index);
    for (const Field& f : kFields)
        reg.WriteDword(key, f.name, static_cast<uint32_t>(settings->*f.member));
    return 0;
}
