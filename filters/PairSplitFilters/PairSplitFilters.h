#pragma once
// Public face of the PairSplitFilters library: the channel pair splitter
// ("AudioMixN2"), one 16-bit 48 kHz input of 1 to 32 channels and eight
// stereo outputs, output k carrying input channels 2k-2 and 2k-1.

#include "platform/dshow/Interfaces.h"

HX_GUID(CLSID_AudioMixN2, 0xB9666B06, 0xCC1B, 0x4355, 0x86, 0x62, 0x87, 0xB2, 0x72, 0xD2, 0x62,
        0x22)

HX_IID(IAudioMixN2SampleSettings, 0x62F113DA, 0xD199, 0x3AE1, 0x84, 0x62, 0x93, 0x22, 0x83, 0x12,
       0xF3, 0xD3)
struct IAudioMixN2SampleSettings : IUnknown {
    // Above 0: the frame stride in samples, instead of the input type's channel count.
    virtual HRESULT SetInputChannels(int count) = 0;
    // Stored; nothing reads it.
    virtual HRESULT SetReservedValue(int value) = 0;
};
