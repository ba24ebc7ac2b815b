// Per-board settings of the DeckLink output, one settings key per board index
// (HALVEX\Device_SdiGlOut_DEVICE<n>); the main and the secondary device of a
// board share it.
#pragma once

#include <cstdint>

struct DeckLinkOutSettings {
    int32_t iReferenceSource = 0;
    int32_t iReferenceSel = 0;
    int32_t iAnalogOutFormat = 0;  // 0 SDI, 1 HDMI, 2 Composite, 3/4 Component, 5 SVideo
    int32_t iVertOff = 0;
    int32_t iHOff = 0;
    int32_t iAnalogInputFormat = 0;
    int32_t iKBox = 0;
    int32_t iBoardType = 0;
    int32_t iAnalogBlackLev = 0;  // 0 "7.5 IRE", 1 "0 IRE"
    int32_t iKeyOutMode = 0;  // 0 disabled, 1 internal key, 2 external key
    int32_t iTileMode = 0;
    int32_t iPreviewVidDelay = 8;
    int32_t iPreviewAudDelay = 8;
    int32_t iDisableVidPreview = 0;
    int32_t iDisableAudPreview = 1;
};
static_assert(sizeof(DeckLinkOutSettings) == 15 * 4);

inline constexpr int kKeyDisabled = 0;
inline constexpr int kKeyInternal = 1;
inline constexpr int kKeyExternal = 2;

// 0, or -1 for a null record. Missing values take the defaults above.
int LoadDeckLinkOutSettings(DeckLinkOutSettings* settings, int index);
int SaveDeckLinkOutSettings(const DeckLinkOutSettings* settings, int index);
