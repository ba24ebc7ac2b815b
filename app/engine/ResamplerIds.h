#pragma once
// The audio resampler filter as the clip sources drive it: its class id and
// the two settings interfaces they set before connecting it.

#include "platform/dshow/Interfaces.h"

namespace engine_ids {

HX_GUID(CLSID_ResamplerFilter, 0x0C27BAA7, 0x9BFA, 0x4FEF, 0xBF, 0xD7, 0x92, 0xC2, 0xE4, 0xB5, 0x4F, 0x13)

}  // namespace engine_ids

HX_IID(IAudioSampleSize, 0x13C2A710, 0xB4A9, 0x484F, 0xBD, 0x21, 0x05, 0x8E, 0xF5, 0x67, 0x8D, 0xB5)
struct IAudioSampleSize : IUnknown {
    virtual HRESULT SetSampleSizeMs(int ms) = 0;
    virtual HRESULT GetSampleSizeMs(int* ms) = 0;
};

HX_IID(INumberAudioChannel, 0xF94BB954, 0x1649, 0x4D57, 0xBF, 0xDE, 0x51, 0x75, 0x65, 0x5F, 0x3D, 0x0D)
struct INumberAudioChannel : IUnknown {
    virtual HRESULT SetNumberOfChannels(int count) = 0;
    virtual HRESULT GetNumberOfChannels(int* count) = 0;
};
