// Per-card settings of the DeckLink input, one settings key per device index
// (HALVEX\Device_SdiCapture_DEVICE<n>).
#pragma once

#include <cstdint>

struct CaptureInputSettings {
    int32_t iReferenceSource = 0;
    int32_t iReferenceSel = 0;
    int32_t iAnalogOutFormat = 0;
    int32_t iVertOff = 0;
    int32_t iHOff = 0;
    // Video connector: 0 Composite, 1 Component SMPTE, 2 Component Betacam,
    // 3 SVideo SMPTE, 4 SDI, 5 HDMI.
    int32_t iAnalogInputFormat = 0;
    int32_t iKBox = 0;
    int32_t iBoardType = 0;
    int32_t iAnalogBlackLev = 0;  // 0 "7.5 IRE", 1 "0 IRE"
    int32_t iKeyOutMode = 0;
    int32_t iPreviewVidDelay = 0;
    int32_t iPreviewAudDelay = 0;
    int32_t iDisableVidPreview = 1;
    int32_t iDisableAudPreview = 1;
    int32_t iAudioInputFormat = 0;  // 0 Analog, 1 SDI, 2 AES-EBU, 3 HDMI
};
static_assert(sizeof(CaptureInputSettings) == 15 * 4);

// Every field from its value, or its default when the value is missing.
// 0, or -1 for a null record.
int ReadCaptureInputSettings(CaptureInputSettings* settings, int index);
// All fifteen values. 0, or -1 for a null record.
int WriteCaptureInputSettings(const CaptureInputSettings* settings, int index);
