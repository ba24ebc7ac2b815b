// Per-device settings of the NDI input, one settings key per device index
// (HALVEX\Device_NdiReceive_DEVICE<n>).
#pragma once

#include <cstdint>

struct NdiSourceSettings {
    char source[256] = {};  // the NDI source the receiver looks for
    int32_t iStreamNum = 0;  // its number in the search dialog's list
    int32_t iPreviewVidDelay = 0;
    int32_t iPreviewAudDelay = 0;
    int32_t iDisableVidPreview = 1;
    int32_t iDisableAudPreview = 1;
};

// "VideoSource<4001 + index>": the source a device looks for until one is chosen.
void DefaultNdiSource(char (&out)[256], int index);
// Every value, or its default when missing. 0, or -1 for a null record.
int ReadNdiSourceSettings(NdiSourceSettings* settings, int index);
int WriteNdiSourceSettings(const NdiSourceSettings* settings, int index);
