#pragma once
// Public face of the PairMixFilters library: the stereo pair extractor
// ("AudioMix22") and the two-lane re-sync filter ("ReSync22").

#include "platform/dshow/Interfaces.h"

HX_GUID(CLSID_AudioMix22, 0xB9666B06, 0xCC1B, 0x4355, 0x86, 0x62, 0x87, 0xB2, 0x71, 0xD1, 0x62,
        0x22)
HX_GUID(CLSID_ReSync22, 0xB9666B06, 0xCC1B, 0x4355, 0x86, 0x62, 0x87, 0xB2, 0x73, 0xD3, 0x63, 0x23)

// Settings of the extractor; set before the filter is connected.
HX_IID(IAudioMixSampleSettings, 0x62F113DA, 0xD199, 0x3AE1, 0x84, 0x62, 0x93, 0x11, 0x83, 0x1F,
       0xF3, 0xD3)
struct IAudioMixSampleSettings : IUnknown {
    // Input channel copied to the left / right output channel; one outside
    // the input frame gives silence on that side.
    virtual HRESULT SetLeftChannel(int index) = 0;
    virtual HRESULT SetRightChannel(int index) = 0;
    // Above 0: the frame stride in samples, instead of the input type's channel count.
    virtual HRESULT SetInputChannels(int count) = 0;
    // Stored; nothing reads it.
    virtual HRESULT SetPairIndex(int index) = 0;
};

// Four values the re-sync filter stores and nothing reads.
HX_IID(IReSyncSampleSettings, 0x62F113DA, 0xD199, 0x3AE1, 0x84, 0x62, 0x93, 0x11, 0x83, 0x13, 0xF3,
       0xD3)
struct IReSyncSampleSettings : IUnknown {
    virtual HRESULT SetReservedValue1(int value) = 0;
    virtual HRESULT SetReservedValue2(int value) = 0;
    virtual HRESULT SetReservedValue3(int value) = 0;
    virtual HRESULT SetReservedValue4(int value) = 0;
};
