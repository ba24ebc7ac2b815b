/*
 * Carries a demuxed stream's codec identity through DirectShow media types and back. On the way
 * out, FFmpeg parameters become a standard video or wave header; compressed types also get a
 * tagged trailer with the exact codec id and the codec's extradata. On the way in, the trailer is
 * checked and read first, and the subtype GUID serves when it is absent. Writer and reader must
 * agree on the trailer's layout and on its place directly after the header. Apart from the
 * mapping, it sizes decoder thread counts and applies process-wide FFmpeg settings once.
 */
#include "platform/dshow/FfCommon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hx::ff {

// Example: 1920 x 1080 on 8 cores with 2 open decoders gives 8 / 2 + 1 = 5, and the picture limit
// is also 5. On 4 cores the same pair gets 3 each. A core count of 0 gives a share of 1, which the
// clamp raises to 2.
int decoderThreads(int width, int height, unsigned cores, int openDecoders) {
    // Widened before multiplying so large sizes cannot overflow int; abs accepts the negative
    // heights of top-down pictures.
    const int64_t pixels = int64_t(std::abs(width)) * std::abs(height);
    // 1088 rather than 1080 because block-based codecs round the coded height up to a multiple of
    // 16.
    const int most = pixels > int64_t(1920) * 1088 ? 8 : pixels > int64_t(1280) * 720 ? 5 : 2;
    // One thread over the decoder's share of the cores: a frame thread spends
    // part of its time waiting on the rows of the pictures it refers to, and
    // the spare one decodes meanwhile.
    const int share = static_cast<int>(std::min(cores, 1024u)) / std::max(1, openDecoders) + 1;
    // The limit must stay at 2 or more: std::clamp is undefined when its upper bound is below its
    // lower one.
    return std::clamp(share, 2, most);
}

// Safe to call from several threads: call_once makes late callers wait until the first has
// finished, so none proceeds before the allocation cap is set.
void setUpLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_max_alloc(kMaxLibraryBlock);
        // FFmpeg's informational chatter (per frame, on stderr) is not for our
        // users; errors still show. Left alone when the program chose a level itself.
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

namespace {

// Private subtype for codecs that have no FOURCC or wave tag: Data1 holds the codec id.
constexpr GUID kCodecIdSubtypeBase = {
    0, 0x4878, 0x4646, {0x80, 0x00, 0x43, 0x4F, 0x44, 0x45, 0x43, 0x49}};

GUID codecIdSubtype(AVCodecID id) {
    GUID g = kCodecIdSubtypeBase;
    g.Data1 = static_cast<uint32_t>(id);
    return g;
}

// Clears the id in a copy, so the remaining fields alone decide and any codec id matches.
bool isCodecIdSubtype(const GUID& g) {
    GUID t = g;
    t.Data1 = 0;
    return t == kCodecIdSubtypeBase;
}

// Trailing block after the standard header: "HXCD" + codec id + extradata.
struct Trailer {
    // Marks the block as ours; other producers may put their own data after the same header.
    char magic[4];
    uint32_t codecId;
    // Bytes of extradata that follow this struct directly; 0 when there are none.
    uint32_t extraSize;
};

// The block may sit at any offset (WAVEFORMATEX is 18 bytes): copy, never cast.
void putTrailer(uint8_t* at, const AVCodecParameters* par, int extra) {
    Trailer tr{};
    std::memcpy(tr.magic, "HXCD", 4);
    tr.codecId = static_cast<uint32_t>(par->codec_id);
    tr.extraSize = static_cast<uint32_t>(extra);
    std::memcpy(at, &tr, sizeof tr);
    // Skipped when empty, since extradata may then be null and memcpy must not be given a null
    // pointer.
    if (extra) std::memcpy(at + sizeof tr, par->extradata, static_cast<size_t>(extra));
}

}  // namespace

bool isUncompressedVideo(const GUID& s) {
    return s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32 || s == MEDIASUBTYPE_RGB24 ||
        s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB555 || s == MEDIASUBTYPE_RGB8 ||
        s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY || s == MEDIASUBTYPE_YV12 ||
        s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV || s == MEDIASUBTYPE_NV12;
}

// Tries video, then audio; other stream kinds return false. After a false return mt may already be
// partly filled, so callers must not use it.
bool mediaTypeFromCodecPar(const AVCodecParameters* par, AVRational frameRate, CMediaType* mt) {
    mt->InitMediaType();
    // Extradata that is missing or 16 MB and larger counts as none: the type is still built, with
    // an empty trailer.
    int extra = par->extradata && par->extradata_size > 0 && par->extradata_size < (1 << 24)
        ? par->extradata_size
        : 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384)
            return false;
        mt->majortype = MEDIATYPE_Video;
        mt->formattype = FORMAT_VideoInfo;
        // The stream's own tag is kept only if the RIFF table maps it back to the same codec;
        // otherwise the table's tag for the codec replaces it. MJPEG and H.264 get one fixed tag
        // whatever the container wrote. A tag still 0 at the end means the codec has no FOURCC.
        unsigned tag = par->codec_tag;
        if (par->codec_id == AV_CODEC_ID_MJPEG)
            tag = MAKEFOURCC('M', 'J', 'P', 'G');
        else if (par->codec_id == AV_CODEC_ID_H264)
            tag = MAKEFOURCC('H', '2', '6', '4');
        else if (!tag ||
                 av_codec_get_id(
                     std::initializer_list<const AVCodecTag*>{avformat_get_riff_video_tags(),
                                                              nullptr}
                         .begin(),
                     tag) != par->codec_id)
            tag = av_codec_get_tag(
                std::initializer_list<const AVCodecTag*>{avformat_get_riff_video_tags(), nullptr}
                    .begin(),
                par->codec_id);
        ULONG size = sizeof(VIDEOINFOHEADER) + sizeof(Trailer) + static_cast<ULONG>(extra);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(size));
        if (!vih) return false;
        vih->rcSource = RECT{0, 0, par->width, par->height};
        vih->rcTarget = vih->rcSource;
        vih->dwBitRate = static_cast<DWORD>(std::min<int64_t>(par->bit_rate, 0xFFFFFFFF));
        // Time per frame in 100 ns units: 25/1 frames per second gives 10000000 * 1 / 25 = 400000.
        // The check also keeps a zero rate from becoming a divisor.
        if (frameRate.num > 0 && frameRate.den > 0)
            vih->AvgTimePerFrame = av_rescale(10000000, frameRate.den, frameRate.num);
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = par->width;
        vih->bmiHeader.biHeight = par->height;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount =
            static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
        vih->bmiHeader.biCompression = tag;
        // Three bytes a pixel, an estimate for compressed data. The size limit above keeps it
        // within a DWORD: 16384 * 16384 * 3 = 805306368.
        vih->bmiHeader.biSizeImage =
            static_cast<DWORD>(par->width) * static_cast<DWORD>(par->height) * 3;
        // Without a FOURCC the codec id itself goes into the subtype, so the type can still be
        // told apart and mapped back.
        mt->subtype = tag ? FourCCGuid(tag) : codecIdSubtype(par->codec_id);
        mt->SetTemporalCompression(TRUE);
        mt->SetVariableSize();
        putTrailer(mt->pbFormat + sizeof(VIDEOINFOHEADER), par, extra);
        return true;
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        int channels = par->ch_layout.nb_channels;
        if (channels <= 0 || channels > 64 || par->sample_rate <= 0 || par->sample_rate > 768000)
            return false;
        mt->majortype = MEDIATYPE_Audio;
        mt->formattype = FORMAT_WaveFormatEx;
        // These formats are fully described by a plain wave header, so they get no trailer, and
        // codecIdFromMediaType reports them as uncompressed.
        bool pcm = par->codec_id == AV_CODEC_ID_PCM_S16LE || par->codec_id == AV_CODEC_ID_PCM_U8 ||
            par->codec_id == AV_CODEC_ID_PCM_S24LE || par->codec_id == AV_CODEC_ID_PCM_S32LE ||
            par->codec_id == AV_CODEC_ID_PCM_F32LE;
        if (pcm) {
            int bits = par->codec_id == AV_CODEC_ID_PCM_U8 ? 8
                : par->codec_id == AV_CODEC_ID_PCM_S16LE   ? 16
                : par->codec_id == AV_CODEC_ID_PCM_S24LE   ? 24
                                                           : 32;
            bool isFloat = par->codec_id == AV_CODEC_ID_PCM_F32LE;
            auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
            if (!wf) return false;
            wf->wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
            wf->nChannels = static_cast<WORD>(channels);
            wf->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
            wf->wBitsPerSample = static_cast<WORD>(bits);
            // Bytes of one sample across all channels: 24-bit stereo gives 2 * 24 / 8 = 6. At most
            // 64 * 32 / 8 = 256, which fits the WORD.
            wf->nBlockAlign = static_cast<WORD>(channels * bits / 8);
            wf->nAvgBytesPerSec = wf->nSamplesPerSec * wf->nBlockAlign;
            wf->cbSize = 0;
            mt->subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
            mt->SetSampleSize(wf->nBlockAlign);
            return true;
        }
        unsigned tag = av_codec_get_tag(
            std::initializer_list<const AVCodecTag*>{avformat_get_riff_audio_tags(), nullptr}
                .begin(),
            par->codec_id);
        ULONG size = sizeof(WAVEFORMATEX) + sizeof(Trailer) + static_cast<ULONG>(extra);
        auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(size));
        if (!wf) return false;
        // 0xFFFF fills the field when the codec has no wave tag; the subtype and the trailer then
        // carry the id.
        wf->wFormatTag = static_cast<WORD>(tag ? tag : 0xFFFF);
        wf->nChannels = static_cast<WORD>(channels);
        wf->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
        // FFmpeg counts bits, the wave header bytes; the value is held within 0 and the DWORD's
        // range.
        wf->nAvgBytesPerSec = static_cast<DWORD>(
            std::max<int64_t>(0, std::min<int64_t>(par->bit_rate / 8, 0xFFFFFFFF)));
        wf->nBlockAlign = static_cast<WORD>(
            par->block_align > 0 && par->block_align < 65536 ? par->block_align : 1);
        wf->wBitsPerSample = static_cast<WORD>(par->bits_per_coded_sample);
        // Counts everything after the header, trailer included: 2 bytes of extradata give 12 + 2 =
        // 14. It saturates at 65535, so the reader relies on cbFormat and extraSize instead.
        wf->cbSize = static_cast<WORD>(std::min<ULONG>(size - sizeof(WAVEFORMATEX), 0xFFFF));
        putTrailer(mt->pbFormat + sizeof(WAVEFORMATEX), par, extra);
        mt->subtype = tag ? FourCCGuid(tag) : codecIdSubtype(par->codec_id);
        mt->SetVariableSize();
        return true;
    }
    return false;
}

namespace {
// Reads the trailer of a type we made; false when absent or inconsistent.
bool trailerOf(const AM_MEDIA_TYPE* mt, Trailer* out, const uint8_t** extra) {
    // A null extra is allowed for callers that want only the id. On success the pointer stored
    // there leads into mt's own format block and is valid only as long as that block.
    if (!mt || !mt->pbFormat) return false;
    size_t header = 0;
    if (mt->formattype == FORMAT_VideoInfo)
        header = sizeof(VIDEOINFOHEADER);
    else if (mt->formattype == FORMAT_WaveFormatEx)
        header = sizeof(WAVEFORMATEX);
    else
        return false;
    // Must come before the copy below, and it also keeps the subtraction in the extraSize check
    // from wrapping around.
    if (mt->cbFormat < header + sizeof(Trailer)) return false;
    std::memcpy(out, mt->pbFormat + header, sizeof(Trailer));
    if (std::memcmp(out->magic, "HXCD", 4) != 0) return false;
    if (out->extraSize > mt->cbFormat - header - sizeof(Trailer)) return false;
    if (extra) *extra = mt->pbFormat + header + sizeof(Trailer);
    return true;
}
}  // namespace

// Goes from the most exact source to the least: the trailer's id, the id in a private subtype,
// then the RIFF table for the FOURCC or wave tag.
AVCodecID codecIdFromMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return AV_CODEC_ID_NONE;
    Trailer tr{};
    if (trailerOf(mt, &tr, nullptr)) {
        // An id this libavcodec does not know is not returned; the subtype gets its chance
        // instead.
        if (avcodec_descriptor_get(static_cast<AVCodecID>(tr.codecId)))
            return static_cast<AVCodecID>(tr.codecId);
    }
    if (isCodecIdSubtype(mt->subtype)) {
        auto id = static_cast<AVCodecID>(mt->subtype.Data1);
        return avcodec_descriptor_get(id) ? id : AV_CODEC_ID_NONE;
    }
    if (!IsFourCCGuid(mt->subtype)) return AV_CODEC_ID_NONE;
    if (mt->majortype == MEDIATYPE_Video) {
        // Formats such as YUY2 have FOURCC subtypes too, so they pass the check above and must be
        // turned away before the table lookup.
        if (isUncompressedVideo(mt->subtype)) return AV_CODEC_ID_NONE;
        return av_codec_get_id(
            std::initializer_list<const AVCodecTag*>{avformat_get_riff_video_tags(), nullptr}
                .begin(),
            mt->subtype.Data1);
    }
    if (mt->majortype == MEDIATYPE_Audio) {
        if (mt->subtype == MEDIASUBTYPE_PCM || mt->subtype == MEDIASUBTYPE_IEEE_FLOAT)
            return AV_CODEC_ID_NONE;
        return av_codec_get_id(
            std::initializer_list<const AVCodecTag*>{avformat_get_riff_audio_tags(), nullptr}
                .begin(),
            mt->subtype.Data1);
    }
    return AV_CODEC_ID_NONE;
}

// Returns a pointer into mt's format block, not a copy: the caller must not free it, and must copy
// the bytes if they are to outlive mt. With no trailer or no extradata the result is null and the
// size 0.
const uint8_t* extradataOf(const AM_MEDIA_TYPE* mt, int* size) {
    *size = 0;
    Trailer tr{};
    const uint8_t* extra = nullptr;
    if (!trailerOf(mt, &tr, &extra) || tr.extraSize == 0) return nullptr;
    *size = static_cast<int>(tr.extraSize);
    return extra;
}

}  // namespace hx::ff
