#pragma once
// Public face of the Resamplex library: the audio resampler's class ids and
// the settings interfaces hosts drive it through. Created by class id only;
// settings are set while the filter is stopped and unconnected.

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaTypes.h"

HX_GUID(CLSID_AudioResampler, 0x0C27BAA7, 0x9BFA, 0x4FEF, 0xBF, 0xD7, 0x92, 0xC2, 0xE4, 0xB5, 0x4F,
        0x13)
HX_GUID(CLSID_AudioResamplerAbout, 0x0C27BAA7, 0x9BFA, 0x4FEF, 0xBF, 0xD7, 0x92, 0xC2, 0x44, 0xB6,
        0x41, 0x43)

// Duration of one output block in block mode.
HX_IID(IAudioSampleSize, 0x13C2A710, 0xB4A9, 0x484F, 0xBD, 0x21, 0x05, 0x8E, 0xF5, 0x67, 0x8D, 0xB5)
struct IAudioSampleSize : IUnknown {
    // Stopped and unconnected only; clamped to 5..250 ms.
    virtual HRESULT SetSampleSizeMs(int ms) = 0;
    virtual HRESULT GetSampleSizeMs(int* ms) = 0;
};

HX_IID(INumberAudioChannel, 0xF94BB954, 0x1649, 0x4D57, 0xBF, 0xDE, 0x51, 0x75, 0x65, 0x5F, 0x3D,
       0x0D)
struct INumberAudioChannel : IUnknown {
    // 1..16 fixes the output channel count (stopped and unconnected only);
    // anything else makes the output follow the input's count (S_FALSE, any state).
    virtual HRESULT SetNumberOfChannels(int count) = 0;
    virtual HRESULT GetNumberOfChannels(int* count) = 0;
};

HX_IID(IAudioResamp, 0x93CE3612, 0xCC8E, 0x4B8F, 0x96, 0x3E, 0x79, 0xDC, 0x9B, 0xBB, 0x28, 0x91)
struct IAudioResamp : IUnknown {
    // PCM 8/16/24/32 bits, 6000..384000 Hz, 1..64 channels; null drops the format.
    virtual HRESULT SetInputFormat(const WAVEFORMATEX* format) = 0;
    // The stored format (null when none); owned by the filter.
    virtual HRESULT GetInputFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT SetOutputFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT GetOutputFormat(WAVEFORMATEX** format) = 0;
};

// Settings read when a filter is made (key below the user's software root).
inline constexpr const char* kResamplexKey = "Resamplex";
inline constexpr const char* kResamplexSampleSize = "sampleSizeMs";
inline constexpr const char* kResamplexDirectMode = "iOffRes";
