#pragma once
// Audio media types as the audio filters read and make them: a checked view
// of a WAVEFORMATEX-typed audio type, the default speaker masks, and PCM
// output types (plain up to two channels, extensible above).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaTypes.h"

namespace hx::audio {

struct AudioFormat {
    WORD tag = 0;  // WAVE_FORMAT_PCM, _IEEE_FLOAT or _EXTENSIBLE
    int channels = 0;
    int rate = 0;
    int bits = 0;
    bool isFloat = false;  // IEEE float samples (tag 3 with the float subtype)
    DWORD channelMask = 0;  // of an extensible format, else 0
    int frameBytes() const { return channels * bits / 8; }
};

// The format of an audio type when its layout is one the filters take:
// major type audio, WaveFormatEx block of at least 18 bytes, and tag PCM,
// extensible (40 bytes or more, PCM sub-format) or IEEE float (with the
// float media subtype). Nothing else.
std::optional<AudioFormat> readAudioFormat(const AM_MEDIA_TYPE* mt);

// The mask for `channels` speakers: each channel adds the next speaker bit,
// skipping the low-frequency and top-front-centre bits; 16 and more share
// the 16-channel mask; 0 for one or two channels.
DWORD defaultChannelMask(int channels);

// An integer PCM type: an 18-byte WAVEFORMATEX up to two channels, else a
// 40-byte extensible one (mask 0 takes the default mask); fixed-size samples
// of one frame.
CMediaType makePcmType(int channels, int rate, int bits, DWORD mask = 0);

// The fixed stereo type of the pair filters: 2 channels, 48000 Hz, 16 bits.
inline CMediaType stereo48kType() {
    return makePcmType(2, 48000, 16);
}

}  // namespace hx::audio

namespace hx::audio {

// ---- the pair filters (channel pair splitter, stereo pair extractor) ----
// Both take 16-bit 48000 Hz PCM of 1 to 32 channels and give 16-bit 48000 Hz
// stereo.

// Input pin check: audio with a WaveFormatEx block is taken when PCM and
// refused with VFW_E_INVALID_MEDIA_TYPE otherwise; anything else S_FALSE.
HRESULT pairCheckInputType(const AM_MEDIA_TYPE* mt);
// The full check of both sides: E_POINTER, E_INVALIDARG or S_OK.
HRESULT pairCheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out);
// Channels of an input type, 0 without a usable format block.
int typeChannels(const AM_MEDIA_TYPE* mt);

// Copies channels `left` and `right` of interleaved 16-bit frames of
// `stride` samples into stereo frames, as many whole frames as both the
// input bytes and the output room allow. A channel index outside the frame
// gives silence: nothing is read past a frame or the input. Returns the
// bytes written.
size_t copyChannelPair(const uint8_t* in, size_t inBytes, int stride, int left, int right,
                       uint8_t* out, size_t outBytes);

}  // namespace hx::audio
