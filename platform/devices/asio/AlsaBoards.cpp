/*
 * Finds the ALSA playback devices and plays sound on a chosen one through a renderer filter.
 * ListBoards collects pairs of name and PCM address, and CreateBoardRenderer builds a filter that
 * keeps its own copy of the address. The device is opened when streaming starts and closed when it
 * stops. If it cannot be opened or set up, m_pcm stays null and samples are accepted and dropped,
 * so the caller sees no error.
 */
#include "platform/devices/asio/AlsaBoards.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/dshow/BaseRenderer.h"

namespace hx::alsa {

namespace {

// {2C1A6E52-5B0D-4D0B-9C11-7A6F3E2D9B40}: instances are made here, never by class id.
HX_GUID(CLSID_AlsaBoardRenderer, 0x2C1A6E52, 0x5B0D, 0x4D0B, 0x9C, 0x11, 0x7A, 0x6F, 0x3E, 0x2D,
        0x9B, 0x40)

// Plays interleaved 16-bit PCM on one ALSA PCM, paced by the device.
class BoardRenderer final : public CBaseRenderer {
public:
    BoardRenderer(const Board& board, HRESULT* phr)
        : CBaseRenderer(CLSID_AlsaBoardRenderer, board.name.c_str(), nullptr, phr),
          m_pcmName(board.pcm) {}
    ~BoardRenderer() override { Close(); }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        const WAVEFORMATEX* wf = GetWaveFormat(mt);
        if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || !wf)
            return E_INVALIDARG;
        // Matches the S16 interleaved layout set up later: two bytes per channel without padding,
        // so 6 channels need a block align of 12.
        if (wf->wBitsPerSample != 16 || wf->nChannels == 0 || wf->nChannels > 32 ||
            wf->nBlockAlign != wf->nChannels * 2 || wf->nSamplesPerSec < 1000)
            return E_INVALIDARG;
        return S_OK;
    }
    HRESULT OnStartStreaming() override {
        Close();
        const WAVEFORMATEX* wf = GetWaveFormat(&m_pInputPin->CurrentMediaType());
        if (!wf) return S_OK;
        if (snd_pcm_open(&m_pcm, m_pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            m_pcm = nullptr;  // a board that went away plays nothing
            return S_OK;
        }
        m_blockAlign = wf->nBlockAlign;
        // The 1 permits ALSA to resample, and 200000 is the wanted latency in microseconds, 0.2 s.
        if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                               wf->nChannels, wf->nSamplesPerSec, 1, 200000) < 0)
            Close();
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        Close();
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        if (!m_pcm || m_blockAlign <= 0 || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
        // Whole frames of what the sample holds, never past its buffer.
        const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
        // The division drops a trailing partial frame: 1003 bytes at 4 bytes a frame give 250
        // frames.
        auto frames = static_cast<snd_pcm_uframes_t>(length / m_blockAlign);
        while (frames > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // Recovers from an underrun, a suspend or an interrupted call, then writes the
                // same frames again; on another error the rest of the sample is dropped.
                if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) break;
                continue;
            }
            frames -= static_cast<snd_pcm_uframes_t>(n);
            data += n * m_blockAlign;
        }
        return S_OK;
    }

private:
    void Close() {
        if (!m_pcm) return;
        // Drop discards what is still queued instead of waiting for it to play. The null set below
        // lets the destructor call Close again after a stop.
        snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

    std::string m_pcmName;
    snd_pcm_t* m_pcm = nullptr;
    int m_blockAlign = 0;
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void AddCardBoards(std::vector<Board>& out) {
    snd_lib_error_set_handler(QuietAlsa);
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char hw[32];
        std::snprintf(hw, sizeof hw, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, hw, 0) < 0) continue;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_malloc(&info);
        // The name belongs to info, so it is copied before info is freed; without card info the hw
        // address serves.
        const std::string cardName =
            snd_ctl_card_info(ctl, info) == 0 ? snd_ctl_card_info_get_name(info) : hw;
        snd_ctl_card_info_free(info);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
            snd_pcm_info_t* pcm = nullptr;
            snd_pcm_info_malloc(&pcm);
            snd_pcm_info_set_device(pcm, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcm, 0);
            snd_pcm_info_set_stream(pcm, SND_PCM_STREAM_PLAYBACK);
            // Fails for a device with no playback side, which keeps capture-only devices off the
            // list.
            if (snd_ctl_pcm_info(ctl, pcm) == 0) {
                char name[256], address[48];
                std::snprintf(name, sizeof name, "%s: %s (hw:%d,%d)", cardName.c_str(),
                              snd_pcm_info_get_name(pcm), card, device);
                // The plughw form lets ALSA convert format, rate and channels, which plain hw does
                // not.
                std::snprintf(address, sizeof address, "plughw:%d,%d", card, device);
                out.push_back({name, address});
            }
            snd_pcm_info_free(pcm);
        }
        snd_ctl_close(ctl);
    }
}

void AddConfiguredBoards(std::vector<Board>& out) {
    const char* text = std::getenv("HALVEX_ALSA_BOARDS");
    if (!text) return;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ';')) {
        const size_t eq = item.find('=');
        // The first '=' splits the item, so "Desk=hw:CARD=1" gives the PCM "hw:CARD=1"; an empty
        // name or PCM skips it.
        if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size()) continue;
        out.push_back({item.substr(0, eq), item.substr(eq + 1)});
    }
}

}  // namespace

std::vector<Board> ListBoards() {
    std::vector<Board> out;
    AddCardBoards(out);
    AddConfiguredBoards(out);
    return out;
}

IBaseFilter* CreateBoardRenderer(const Board& board) {
    HRESULT hr = S_OK;
    auto* renderer = new BoardRenderer(board, &hr);
    // This reference keeps the renderer alive during the query. Releasing it leaves the caller the
    // one held by filter, or destroys the renderer if the query failed.
    renderer->NonDelegatingAddRef();
    IBaseFilter* filter = nullptr;
    if (FAILED(hr) ||
        FAILED(renderer->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                     reinterpret_cast<void**>(&filter))))
        filter = nullptr;
    renderer->NonDelegatingRelease();
    return filter;
}

}  // namespace hx::alsa
