// Audio renderers on ALSA. Without a sound card the "default" device does not
// exist; the renderer then plays into the ALSA "null" device, and when even
// that fails, into nothing, so graphs build and run the same everywhere.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/dshow/StockInternal.h"

namespace {

// ALSA reports a missing card on stderr at every open; the fallback below is
// the expected path on machines without one, so keep those messages out.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The device is open only between OnStartStreaming and OnStopStreaming. A null m_pcm stands for
// the silent sink, so the rest of the class needs no other state for it.
class CAlsaRenderer : public CBaseRenderer, public IBasicAudio {
public:
    CAlsaRenderer(IUnknown* outer, HRESULT* phr, const CLSID& clsid, const char* name)
        : CBaseRenderer(clsid, name, outer, phr) {}
    ~CAlsaRenderer() override { closeDevice(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        const WAVEFORMATEX* wf = GetWaveFormat(mt);
        if (mt->majortype != MEDIATYPE_Audio || !wf) return E_INVALIDARG;
        if (mt->subtype != MEDIASUBTYPE_PCM && mt->subtype != MEDIASUBTYPE_IEEE_FLOAT)
            return E_INVALIDARG;
        if (wf->nChannels == 0 || wf->nChannels > 32 || wf->nSamplesPerSec < 1000 ||
            wf->nSamplesPerSec > 384000)
            return E_INVALIDARG;
        // Turns down bit depths without an ALSA format, such as 12, so openDevice does not meet an
        // unknown format.
        if (formatOf(mt) == SND_PCM_FORMAT_UNKNOWN) return E_INVALIDARG;
        // Frames must be packed without padding, as DoRenderSample counts and steps by
        // nBlockAlign: 16-bit stereo needs 2 * 16 / 8 = 4.
        if (wf->nBlockAlign != wf->nChannels * wf->wBitsPerSample / 8) return E_INVALIDARG;
        return S_OK;
    }

    HRESULT OnStartStreaming() override {
        // The outcome is not checked: without any device the graph still starts, and samples are
        // dropped.
        openDevice();
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        closeDevice();
        return S_OK;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (!m_pcm) return S_OK;  // the null sink
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG len = sample->GetActualDataLength();
        const WAVEFORMATEX* wf = GetWaveFormat(&m_pInputPin->CurrentMediaType());
        // Guards the division below as well as empty samples; neither stops the stream.
        if (!data || len <= 0 || !wf || !wf->nBlockAlign) return S_OK;
        // Whole frames only: 4096 bytes at 4 bytes a frame are 1024 frames, and a trailing partial
        // frame is dropped.
        snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(len / wf->nBlockAlign);
        const BYTE* p = data;
        std::vector<int16_t> scaled;
        // Full volume plays straight from the sample's buffer. Formats other than 16-bit PCM are
        // played unscaled at any volume setting.
        if (m_volume != 0 && wf->wBitsPerSample == 16 &&
            m_pInputPin->CurrentMediaType().subtype == MEDIASUBTYPE_PCM) {
            // Volume in hundredths of a dB, applied to 16-bit PCM.
            double gain = std::pow(10.0, m_volume / 2000.0);
            // Scaled into a copy, leaving the sample's buffer as it was. A setting of -2000 is -20
            // dB, a gain of 0.1; since the volume is at most 0 the gain is at most 1 and the cast
            // cannot overflow.
            scaled.resize(static_cast<size_t>(len / 2));
            const auto* in = reinterpret_cast<const int16_t*>(data);
            for (size_t i = 0; i < scaled.size(); ++i)
                scaled[i] = static_cast<int16_t>(in[i] * gain);
            p = reinterpret_cast<const BYTE*>(scaled.data());
        }
        // The device is opened in blocking mode, so the write waits for room and paces this
        // thread. It may take fewer frames than offered; the loop then goes on with the rest.
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, p, frames);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // Recovers from an underrun or a suspend and offers the same frames again. If that
                // fails, the rest of the sample is dropped and the stream goes on.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) break;
                continue;
            }
            frames -= static_cast<snd_pcm_uframes_t>(n);
            p += n * wf->nBlockAlign;
        }
        return S_OK;
    }

    HRESULT put_Volume(LONG v) override {
        // Hundredths of a decibel, from silence at -10000 to unchanged at 0; there is no
        // amplification.
        if (v < -10000 || v > 0) return E_INVALIDARG;
        m_volume = v;
        return S_OK;
    }
    HRESULT get_Volume(LONG* v) override {
        if (!v) return E_POINTER;
        *v = m_volume;
        return S_OK;
    }
    HRESULT put_Balance(LONG b) override {
        if (b < -10000 || b > 10000) return E_INVALIDARG;
        m_balance = b;
        return S_OK;
    }
    HRESULT get_Balance(LONG* b) override {
        if (!b) return E_POINTER;
        *b = m_balance;
        return S_OK;
    }

    // Which device streaming uses ("default", "null", or "" for the silent sink).
    const std::string& deviceName() const { return m_device; }

private:
    // Maps wave formats to ALSA ones. Float exists only in 32 bits, and 24-bit PCM is the
    // three-byte packed form, which agrees with the block size CheckMediaType asks for.
    static snd_pcm_format_t formatOf(const AM_MEDIA_TYPE* mt) {
        const WAVEFORMATEX* wf = GetWaveFormat(mt);
        if (!wf) return SND_PCM_FORMAT_UNKNOWN;
        if (mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
            return wf->wBitsPerSample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
        switch (wf->wBitsPerSample) {
        case 8: return SND_PCM_FORMAT_U8;
        case 16: return SND_PCM_FORMAT_S16_LE;
        case 24: return SND_PCM_FORMAT_S24_3LE;
        case 32: return SND_PCM_FORMAT_S32_LE;
        default: return SND_PCM_FORMAT_UNKNOWN;
        }
    }

    void openDevice() {
        // A second start without a stop in between would otherwise leak the open device.
        closeDevice();
        const CMediaType& mt = m_pInputPin->CurrentMediaType();
        const WAVEFORMATEX* wf = GetWaveFormat(&mt);
        if (!wf) return;
        static std::once_flag once;
        // The handler is global to the process, so it is set once for all renderers.
        std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
        for (const char* name : {"default", "null"}) {
            snd_pcm_t* pcm = nullptr;
            if (snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, 0) < 0) continue;
            // Asks for software resampling where the rate is not native, and for 200000
            // microseconds of latency. A device that opens but refuses the format is closed, and
            // the next name is tried.
            if (snd_pcm_set_params(pcm, formatOf(&mt), SND_PCM_ACCESS_RW_INTERLEAVED, wf->nChannels,
                                   wf->nSamplesPerSec, 1, 200000) < 0) {
                snd_pcm_close(pcm);
                continue;
            }
            m_pcm = pcm;
            m_device = name;
            return;
        }
        // Neither device took the format; m_pcm is still null from closeDevice.
        m_device.clear();
    }
    void closeDevice() {
        if (m_pcm) {
            // Discards what is still queued; draining would hold up the stop until it had played.
            snd_pcm_drop(m_pcm);
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
    }

    snd_pcm_t* m_pcm = nullptr;
    std::string m_device;
    LONG m_volume = 0, m_balance = 0;
};

}  // namespace

namespace hx {
// Both factories make the same class; just the class id and the name differ.
CUnknown* createDSoundRenderer(IUnknown* o, HRESULT* phr) {
    return new CAlsaRenderer(o, phr, CLSID_DSoundRender, "Default DirectSound Device");
}
CUnknown* createWaveOutRenderer(IUnknown* o, HRESULT* phr) {
    return new CAlsaRenderer(o, phr, CLSID_AudioRender, "Default WaveOut Device");
}
}  // namespace hx
