/*
 * Checks and builds DirectShow audio types, and copies one channel pair out of interleaved 16-bit
 * PCM. readAudioFormat is the gate to a format block: pairSideCheck and typeChannels judge a type
 * only by what it returns. The pair check has two stages, a quick one on the type's GUIDs and a
 * full one once input and output are both known. The functions keep no state between calls.
 */
#include "filters/AudioCommon/AudioFormat.h"
#include <algorithm>
#include <cstring>

namespace hx::audio {

std::optional<AudioFormat> readAudioFormat(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx ||
        !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX))
        return std::nullopt;
    // Only a view into the caller's block; the fields are copied into f, so the result does not
    // depend on mt afterwards.
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    AudioFormat f;
    f.tag = w->wFormatTag;
    f.channels = w->nChannels;
    f.rate = static_cast<int>(w->nSamplesPerSec);
    f.bits = w->wBitsPerSample;
    switch (w->wFormatTag) {
    case WAVE_FORMAT_PCM: break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // The first size test covers just the 18-byte header, so the longer structure needs its
        // own before it is read.
        if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return std::nullopt;
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt->pbFormat);
        if (x->SubFormat != KSDATAFORMAT_SUBTYPE_PCM) return std::nullopt;
        f.channelMask = x->dwChannelMask;
        break;
    }
    case WAVE_FORMAT_IEEE_FLOAT:
        // The float subtype is looked up in the media type itself, not in the format block.
        if (mt->subtype != MEDIASUBTYPE_IEEE_FLOAT) return std::nullopt;
        f.isFloat = true;
        break;
    default: return std::nullopt;
    }
    return f;
}

DWORD defaultChannelMask(int channels) {
    if (channels <= 2) return 0;
    DWORD mask = 0;
    int given = 0;
    // Six channels take bits 0, 1, 2, 4, 5 and 6, giving 0x77, as bit 3 is the low-frequency
    // speaker. The cap of 16 ends the search at bit 17.
    for (int bit = 0; bit < 32 && given < std::min(channels, 16); ++bit) {
        DWORD b = 1u << bit;
        if (b == SPEAKER_LOW_FREQUENCY || b == SPEAKER_TOP_FRONT_CENTER) continue;
        mask |= b;
        ++given;
    }
    return mask;
}

CMediaType makePcmType(int channels, int rate, int bits, DWORD mask) {
    WAVEFORMATEXTENSIBLE x{};
    WAVEFORMATEX& w = x.Format;
    w.nChannels = static_cast<WORD>(channels);
    w.nSamplesPerSec = static_cast<DWORD>(rate);
    w.wBitsPerSample = static_cast<WORD>(bits);
    // Bytes per frame: 6 channels of 16 bits make 12, and at 48000 Hz 576000 bytes a second.
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    ULONG size = sizeof(WAVEFORMATEX);
    if (channels <= 2) {
        w.wFormatTag = WAVE_FORMAT_PCM;
    } else {
        w.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        w.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        x.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
        x.dwChannelMask = mask ? mask : defaultChannelMask(channels);
        x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        size = sizeof(WAVEFORMATEXTENSIBLE);
    }
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetTemporalCompression(FALSE);
    // At least 1, because a sample size of 0 marks variable-size samples in DirectShow.
    mt.SetSampleSize(w.nBlockAlign ? w.nBlockAlign : 1);
    // The plain header is the first member of x, so one pointer serves both layouts and size
    // decides how much is taken.
    mt.SetFormat(&x, size);
    return mt;
}

}  // namespace hx::audio

namespace hx::audio {

// The format block is not opened here, so a type accepted now can still fail pairCheckTransform on
// its rate, bits or channel count.
HRESULT pairCheckInputType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx) return S_FALSE;
    return mt->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_INVALID_MEDIA_TYPE;
}

namespace {
HRESULT pairSideCheck(const AM_MEDIA_TYPE* mt, bool output) {
    auto f = readAudioFormat(mt);
    if (!f || f->bits != 16 || f->rate != 48000) return E_INVALIDARG;
    if (output ? f->channels != 2 : (f->channels < 1 || f->channels > 32)) return E_INVALIDARG;
    return S_OK;
}
}  // namespace

HRESULT pairCheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
    if (!in || !out) return E_POINTER;
    HRESULT hr = pairSideCheck(in, false);
    if (FAILED(hr)) return hr;
    hr = pairSideCheck(out, true);
    if (FAILED(hr)) return hr;
    return out->pbFormat ? S_OK : E_INVALIDARG;
}

int typeChannels(const AM_MEDIA_TYPE* mt) {
    auto f = readAudioFormat(mt);
    return f ? f->channels : 0;
}

size_t copyChannelPair(const uint8_t* in, size_t inBytes, int stride, int left, int right,
                       uint8_t* out, size_t outBytes) {
    if (stride <= 0 || !in || !out) return 0;
    // Whole frames only: with a stride of 6, 1024 input bytes hold 85 frames, and 400 output bytes
    // have room for 100, so 85 are copied and 340 is returned.
    const size_t frames = std::min(inBytes / (static_cast<size_t>(stride) * 2), outBytes / 4);
    const bool hasLeft = left >= 0 && left < stride, hasRight = right >= 0 && right < stride;
    for (size_t i = 0; i < frames; ++i) {
        const uint8_t* frame = in + i * static_cast<size_t>(stride) * 2;
        uint8_t* o = out + i * 4;
        if (hasLeft)
            std::memcpy(o, frame + 2 * left, 2);
        else
            std::memset(o, 0, 2);
        if (hasRight)
            std::memcpy(o + 2, frame + 2 * right, 2);
        else
            std::memset(o + 2, 0, 2);
    }
    return frames * 4;
}

}  // namespace hx::audio
