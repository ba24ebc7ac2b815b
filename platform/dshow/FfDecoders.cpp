// Decoders on libavcodec (video to RGB32, YUY2 or I420, audio to 16-bit PCM) and the colour
// space converter on libswscale. Damaged packets are skipped; nothing a file
// holds can make these write outside the buffers they were given.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/core/Cores.h"
#include "platform/core/StageTimes.h"
#include "platform/dshow/FfCommon.h"
#include "platform/dshow/SamplePicture.h"
#include "platform/dshow/StockInternal.h"

namespace {

// Video decoders with an open codec, which share the cores between them.
std::atomic<int> s_openVideoDecoders{0};
// Video decoders whose input is connected: graphs built to decode soon.
std::atomic<int> s_linkedVideoDecoders{0};
// The fewest decoders a video decoder counts as sharing the cores with. The
// clips of a dissolve or of layers open their decoders one after the other,
// and the first found itself alone: it took all the cores and one thread
// more for the whole play (five on four cores, against three for the one
// opening a moment later; which of the two came first was a race). Sized as
// one of two, both get the same count, which still decodes one clip several
// times faster than real time; it caps the count on small machines only.
constexpr int kLeastSharingDecoders = 2;

// ---- pixel formats of uncompressed media types ----
AVPixelFormat pixFmtOf(const GUID& s) {
    if (s == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGR0;
    if (s == MEDIASUBTYPE_ARGB32) return AV_PIX_FMT_BGRA;
    if (s == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
    if (s == MEDIASUBTYPE_RGB565) return AV_PIX_FMT_RGB565LE;
    if (s == MEDIASUBTYPE_RGB555) return AV_PIX_FMT_RGB555LE;
    if (s == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
    if (s == MEDIASUBTYPE_UYVY) return AV_PIX_FMT_UYVY422;
    if (s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV || s == MEDIASUBTYPE_YV12)
        return AV_PIX_FMT_YUV420P;
    if (s == MEDIASUBTYPE_NV12) return AV_PIX_FMT_NV12;
    return AV_PIX_FMT_NONE;
}

bool isRgb(const GUID& s) {
    return s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32 || s == MEDIASUBTYPE_RGB24 ||
        s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB555;
}

// Plane pointers and strides of a picture held in a sample buffer; false when
// the buffer is too small for the header's size. RGB is bottom-up for a
// positive height (DIB convention).
bool planesOf(const GUID& subtype, const BITMAPINFOHEADER& h, uint8_t* buf, LONG len,
              uint8_t* data[4], int stride[4]) {
    AVPixelFormat fmt = pixFmtOf(subtype);
    if (fmt == AV_PIX_FMT_NONE || h.biWidth <= 0 || h.biHeight == 0) return false;
    int w = h.biWidth, hh = std::abs(h.biHeight);
    std::memset(data, 0, sizeof(uint8_t*) * 4);
    std::memset(stride, 0, sizeof(int) * 4);
    if (isRgb(subtype) || fmt == AV_PIX_FMT_YUYV422 || fmt == AV_PIX_FMT_UYVY422) {
        // Padded: RGB32 (BGR0) carries 24 bits in 32 per pixel.
        int bpp = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(fmt));
        int64_t s = ((int64_t(w) * bpp + 31) / 32) * 4;
        if (s * hh > len) return false;
        if (isRgb(subtype) && h.biHeight > 0) {
            data[0] = buf + s * (hh - 1);
            stride[0] = static_cast<int>(-s);
        } else {
            data[0] = buf;
            stride[0] = static_cast<int>(s);
        }
        return true;
    }
    int64_t ySize = int64_t(w) * hh, cw = (w + 1) / 2, ch = (hh + 1) / 2;
    if (fmt == AV_PIX_FMT_NV12) {
        if (ySize + cw * 2 * ch > len) return false;
        data[0] = buf;
        stride[0] = w;
        data[1] = buf + ySize;
        stride[1] = static_cast<int>(cw * 2);
        return true;
    }
    if (ySize + 2 * cw * ch > len) return false;
    data[0] = buf;
    stride[0] = w;
    uint8_t* u = buf + ySize;
    uint8_t* v = u + cw * ch;
    if (subtype == MEDIASUBTYPE_YV12) std::swap(u, v);
    data[1] = u;
    data[2] = v;
    stride[1] = stride[2] = static_cast<int>(cw);
    return true;
}

// Bytes of a planar 4:2:0 picture: the luma plane, then the two chroma planes
// of half the width and half the height, rows unpadded.
int64_t i420Bytes(int width, int height) {
    return int64_t(width) * height + 2 * int64_t((width + 1) / 2) * ((height + 1) / 2);
}

void makeRgbType(CMediaType* mt, const GUID& subtype, int width, int height, REFERENCE_TIME avg) {
    mt->InitMediaType();
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = subtype;
    mt->formattype = FORMAT_VideoInfo;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return;
    vih->rcSource = vih->rcTarget = RECT{0, 0, width, height};
    vih->AvgTimePerFrame = avg;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    const bool planar = subtype == MEDIASUBTYPE_I420;
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB24 ? 24
        : subtype == MEDIASUBTYPE_YUY2                        ? 16
        : planar                                              ? 12
                                                              : 32;
    vih->bmiHeader.biCompression = subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2')
        : planar                                                ? MAKEFOURCC('I', '4', '2', '0')
                                                                : BI_RGB;
    vih->bmiHeader.biSizeImage =
        planar ? static_cast<DWORD>(i420Bytes(width, height)) : GetBitmapSize(&vih->bmiHeader);
    vih->dwBitRate = 0;
    mt->SetSampleSize(vih->bmiHeader.biSizeImage);
    mt->SetTemporalCompression(FALSE);
}

// ================= decoder base =================
// What the video and audio decoders do alike: open the codec with the stream's
// private data, feed each media sample as a packet, take every frame the codec
// has ready and hand it to deliverFrame, and empty the codec at the end and
// on a flush. Only the frame conversion (and its state) differs.
class CFfDecoder : public CTransformFilter {
public:
    ~CFfDecoder() override { freeCodec(); }

    HRESULT Receive(IMediaSample* sample) override {
        const AM_SAMPLE2_PROPERTIES& props = InputPin()->SampleProps();
        if (props.dwStreamId != AM_STREAM_MEDIA) return OutputPin()->Deliver(sample);
        if (!m_ctx) return E_UNEXPECTED;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG len = sample->GetActualDataLength();
        if (!data || len <= 0) return S_OK;
        AVPacket* pkt = av_packet_alloc();
        if (!pkt || !fillPacket(pkt, data, len)) {
            av_packet_free(&pkt);
            return E_OUTOFMEMORY;
        }
        REFERENCE_TIME s = 0, e = 0;
        pkt->pts = SUCCEEDED(sample->GetTime(&s, &e)) ? s : AV_NOPTS_VALUE;
        if (m_markKeyFrames && sample->IsSyncPoint() == S_OK) pkt->flags |= AV_PKT_FLAG_KEY;
        // One packet in, its pictures out: a decode pass, less the time the
        // pictures spend downstream.
        const int64_t start = m_timeDecode && hx::stageTimesEnabled() ? hx::hiresNowNs() : 0;
        m_downstreamNs = 0;
        HRESULT hr = S_OK;
        if (avcodec_send_packet(m_ctx, pkt) == AVERROR(EAGAIN)) {
            hr = drain();
            avcodec_send_packet(m_ctx, pkt);
        }
        av_packet_free(&pkt);
        // A packet the decoder cannot take is damaged data: skip it.
        if (SUCCEEDED(hr)) hr = drain();
        if (start) hx::stageAdd(hx::Stage::Decode, hx::hiresNowNs() - start - m_downstreamNs);
        return hr;
    }
    HRESULT EndOfStream() override {
        if (m_ctx) {
            avcodec_send_packet(m_ctx, nullptr);
            drain();
            avcodec_flush_buffers(m_ctx);
        }
        return CTransformFilter::EndOfStream();
    }
    HRESULT EndFlush() override {
        {
            CAutoLock lock(&m_csReceive);
            if (m_ctx) avcodec_flush_buffers(m_ctx);
            afterFlush();
        }
        return CTransformFilter::EndFlush();
    }
    HRESULT StopStreaming() override {
        closeCodec();
        return S_OK;
    }

protected:
    // markKeyFrames: tell the codec which packets the source marked as sync points.
    CFfDecoder(const char* name, IUnknown* outer, const CLSID& clsid, bool markKeyFrames)
        : CTransformFilter(name, outer, clsid), m_markKeyFrames(markKeyFrames) {
        hx::ff::setUpLibraries();
    }

    virtual HRESULT deliverFrame(AVFrame* f) = 0;
    // Frees the codec (freeCodec) and whatever conversion state the decoder keeps.
    virtual void closeCodec() = 0;
    // Under the receive lock, after the codec dropped what it held.
    virtual void afterFlush() {}

    // Gives m_ctx (allocated and set up by the caller) a padded copy of the
    // stream's codec private data, opens it and allocates the frame it decodes
    // into. A codec that will not open is closed again.
    HRESULT openCodec(const AVCodec* codec, const CMediaType& in) {
        int extra = 0;
        if (const uint8_t* e = hx::ff::extradataOf(&in, &extra)) {
            m_ctx->extradata = static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(extra) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (m_ctx->extradata) {
                std::memcpy(m_ctx->extradata, e, static_cast<size_t>(extra));
                m_ctx->extradata_size = extra;
            }
        }
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            closeCodec();
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        m_frame = av_frame_alloc();
        return m_frame ? S_OK : E_OUTOFMEMORY;
    }
    void freeCodec() {
        if (m_ctx) avcodec_free_context(&m_ctx);
        if (m_frame) av_frame_free(&m_frame);
        // Buffers a packet still holds go when it lets them go.
        av_buffer_pool_uninit(&m_packetPool);
        m_packetBytes = 0;
    }

    // Hands a picture downstream; the time it takes there is not the decoder's.
    HRESULT deliverDownstream(IMediaSample* out) {
        if (!m_timeDecode || !hx::stageTimesEnabled()) return OutputPin()->Deliver(out);
        const int64_t start = hx::hiresNowNs();
        const HRESULT hr = OutputPin()->Deliver(out);
        m_downstreamNs += hx::hiresNowNs() - start;
        return hr;
    }

    AVCodecContext* m_ctx = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_timeDecode = false;  // counted as the Decode stage of a frame's road
    int64_t m_downstreamNs = 0;

private:
    // Packets up to this size take their bytes from a pool of reused
    // buffers; a larger one (a rare key picture) is allocated for itself.
    static constexpr size_t kPooledPacketBytes = size_t(1) << 20;

    // The packet's bytes, copied from the sample, with the zeroed padding the
    // codec reads past the end. A packet's buffer lives until the codec lets
    // go of the packet (a frame thread holds it while it decodes), so each
    // one was a fresh allocation and its release a free on whichever thread
    // came last: for the compressed pictures of a 1080p stream (tens of KB,
    // past the allocator's consolidation threshold) a good part of the
    // feeding thread's time. Pooled buffers are reused as they come back.
    bool fillPacket(AVPacket* pkt, const BYTE* data, LONG len) {
        const size_t need = static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE;
        if (need > kPooledPacketBytes) {
            if (av_new_packet(pkt, len) < 0) return false;
        } else {
            if (!m_packetPool || need > m_packetBytes) {
                // One size for all (the largest asked so far, rounded up to
                // a power of two): a pool whose buffers are too small goes,
                // its buffers freed as the packets holding them end.
                av_buffer_pool_uninit(&m_packetPool);
                size_t bytes = size_t(64) << 10;
                while (bytes < need) bytes *= 2;
                m_packetPool = av_buffer_pool_init(bytes, nullptr);
                m_packetBytes = m_packetPool ? bytes : 0;
            }
            AVBufferRef* buf = m_packetPool ? av_buffer_pool_get(m_packetPool) : nullptr;
            if (!buf) return false;
            pkt->buf = buf;
            pkt->data = buf->data;
            pkt->size = static_cast<int>(len);
            std::memset(pkt->data + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        }
        std::memcpy(pkt->data, data, static_cast<size_t>(len));
        return true;
    }

    HRESULT drain() {
        for (;;) {
            int r = avcodec_receive_frame(m_ctx, m_frame);
            if (r < 0)
                return S_OK;  // EAGAIN, end, or a damaged frame: carry on with the next packet
            HRESULT hr = deliverFrame(m_frame);
            av_frame_unref(m_frame);
            if (hr != S_OK) return hr;
        }
    }

    bool m_markKeyFrames;
    AVBufferPool* m_packetPool = nullptr;
    size_t m_packetBytes = 0;  // the size of the pool's buffers
};

// ================= video decoder =================
class CFfVideoDecoder : public CFfDecoder {
public:
    CFfVideoDecoder(IUnknown* outer, HRESULT* phr, const CLSID& clsid, const char* name,
                    bool mjpegOnly)
        : CFfDecoder(name, outer, clsid, true), m_mjpegOnly(mjpegOnly) {
        (void)phr;
        m_timeDecode = true;
    }
    ~CFfVideoDecoder() override {
        closeCodec();
        unlink();
    }

    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override {
        if (dir == PINDIR_INPUT && !m_linked) {
            m_linked = true;
            s_linkedVideoDecoders.fetch_add(1);
        }
        return CFfDecoder::CompleteConnect(dir, receivePin);
    }
    HRESULT BreakConnect(PIN_DIRECTION dir) override {
        if (dir == PINDIR_INPUT) unlink();
        return CFfDecoder::BreakConnect(dir);
    }

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
        if (!h || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > 16384 ||
            std::abs(h->biHeight) > 16384)
            return VFW_E_TYPE_NOT_ACCEPTED;
        AVCodecID id = hx::ff::codecIdFromMediaType(mt);
        if (id == AV_CODEC_ID_NONE && IsFourCCGuid(mt->subtype))
            id = av_codec_get_id(
                std::initializer_list<const AVCodecTag*>{avformat_get_riff_video_tags(), nullptr}
                    .begin(),
                h->biCompression);
        if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return VFW_E_TYPE_NOT_ACCEPTED;
        if (m_mjpegOnly && id != AV_CODEC_ID_MJPEG) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // RGB32 for whoever takes the first offer; packed 4:2:2 and planar
        // 4:2:0 for a consumer that picks them: half the bytes or less to
        // convert, copy and hand on, turned into RGB by the consumer's
        // converter or GPU. Planar 4:2:0 of most streams is the decoder's own
        // picture, copied without any conversion; it needs even sizes.
        const GUID* const offers[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_I420};
        if (position < 0) return E_INVALIDARG;
        const CMediaType& in = InputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&in);
        if (!h) return E_UNEXPECTED;
        const bool even = h->biWidth % 2 == 0 && std::abs(h->biHeight) % 2 == 0;
        const int count = m_mjpegOnly ? 1 : even ? int(std::size(offers)) : 2;
        if (position >= count) return VFW_S_NO_MORE_ITEMS;
        makeRgbType(mt, *offers[position], h->biWidth, std::abs(h->biHeight),
                    GetAvgTimePerFrame(&in));
        return mt->pbFormat ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (out->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
        const bool planar = out->subtype == MEDIASUBTYPE_I420;
        if (out->subtype != MEDIASUBTYPE_RGB32 && out->subtype != MEDIASUBTYPE_ARGB32 &&
            out->subtype != MEDIASUBTYPE_YUY2 && !(planar && !m_mjpegOnly))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER* hi = GetBitmapInfoHeader(in);
        const BITMAPINFOHEADER* ho = GetBitmapInfoHeader(out);
        // A header without a size (a type that only names the subtype) takes ours.
        if (!hi) return VFW_E_TYPE_NOT_ACCEPTED;
        if (planar && (hi->biWidth % 2 != 0 || std::abs(hi->biHeight) % 2 != 0))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (!ho)
            return out->formattype == GUID_NULL || out->formattype == FORMAT_VideoInfo
                ? S_OK
                : VFW_E_TYPE_NOT_ACCEPTED;
        if (ho->biWidth == 0 && ho->biHeight == 0) return S_OK;
        if (ho->biWidth != hi->biWidth || std::abs(ho->biHeight) != std::abs(hi->biHeight))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        const CMediaType& in = InputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&in);
        if (!h) return E_UNEXPECTED;
        // Buffers of the picture the connection carries: planar 4:2:0 and
        // packed 4:2:2 take less than 32 bits a pixel, and every filter after
        // this one sizes its buffers from ours.
        int64_t bytes = int64_t(h->biWidth) * std::abs(h->biHeight) * 4;
        const CMediaType& out = OutputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* oh = GetBitmapInfoHeader(&out);
        if (oh && oh->biWidth == h->biWidth && std::abs(oh->biHeight) == std::abs(h->biHeight)) {
            if (out.subtype == MEDIASUBTYPE_I420)
                bytes = i420Bytes(oh->biWidth, std::abs(oh->biHeight));
            else if (out.subtype == MEDIASUBTYPE_YUY2)
                bytes = (int64_t(oh->biWidth) * 16 + 31) / 32 * 4 * std::abs(oh->biHeight);
        }
        return hx::requestBuffers(a, *props, 3, static_cast<LONG>(bytes));
    }
    HRESULT StartStreaming() override {
        closeCodec();
        const CMediaType& in = InputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&in);
        AVCodecID id = hx::ff::codecIdFromMediaType(&in);
        if (id == AV_CODEC_ID_NONE && h)
            id = av_codec_get_id(
                std::initializer_list<const AVCodecTag*>{avformat_get_riff_video_tags(), nullptr}
                    .begin(),
                h->biCompression);
        const AVCodec* codec = avcodec_find_decoder(id);
        if (!codec || !h) return VFW_E_TYPE_NOT_ACCEPTED;
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx) return E_OUTOFMEMORY;
        m_ctx->width = h->biWidth;
        m_ctx->height = std::abs(h->biHeight);
        m_ctx->pkt_timebase = AVRational{1, 10000000};
        // libavcodec's own threads on frames and slices: the cores the
        // process may use (its affinity, not the machine's count) shared
        // among the video decoders open now or connected to decode soon (a
        // dissolve decodes two clips at once), within what the picture size
        // keeps busy, as each frame thread holds pictures of its own.
        m_counted = true;
        const int open = std::max({s_openVideoDecoders.fetch_add(1) + 1,
                                   s_linkedVideoDecoders.load(), kLeastSharingDecoders});
        m_ctx->thread_count =
            hx::ff::decoderThreads(m_ctx->width, m_ctx->height, hx::usableCores(), open);
        m_ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        m_avg = GetAvgTimePerFrame(&in) > 0 ? GetAvgTimePerFrame(&in) : 400000;
        return openCodec(codec, in);
    }

private:
    void closeCodec() override {
        freeCodec();
        if (m_sws) {
            sws_freeContext(m_sws);
            m_sws = nullptr;
        }
        if (m_counted) s_openVideoDecoders.fetch_sub(1);
        m_counted = false;
    }

    HRESULT deliverFrame(AVFrame* f) override {
        int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (t != AV_NOPTS_VALUE && t < 0) return S_OK;  // before the seek point
        if (f->width <= 0 || f->height <= 0) return S_OK;
        IMediaSample* out = nullptr;
        REFERENCE_TIME ts = t == AV_NOPTS_VALUE ? m_last + m_avg : t, te = ts + m_avg;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, &ts, &te, 0);
        if (FAILED(hr)) return hr;
        const CMediaType& omt = OutputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* oh = GetBitmapInfoHeader(&omt);
        BITMAPINFOHEADER h = oh ? *oh : BITMAPINFOHEADER{};
        if (!oh || h.biWidth == 0) {
            const BITMAPINFOHEADER* ih = GetBitmapInfoHeader(&InputPin()->CurrentMediaType());
            h = *ih;
            h.biHeight = std::abs(ih->biHeight);
        }
        const GUID& subtype = omt.subtype == MEDIASUBTYPE_YUY2 || omt.subtype == MEDIASUBTYPE_I420
            ? omt.subtype
            : MEDIASUBTYPE_RGB32;
        const AVPixelFormat dstFmt = subtype == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422
            : subtype == MEDIASUBTYPE_I420                        ? AV_PIX_FMT_YUV420P
                                                                  : AV_PIX_FMT_BGRA;
        const int width = h.biWidth, height = std::abs(h.biHeight);
        const bool own = dstFmt == AV_PIX_FMT_YUV420P && f->format == AV_PIX_FMT_YUV420P &&
            f->width == width && f->height == height;
        // The decoder's own picture rides on the sample by reference: a
        // consumer that reads planes keeps it without a copy, anyone else
        // has it copied into the buffer when asking for the buffer.
        const bool attached = own && attachPicture(out, f);
        if (!attached) {
            BYTE* buf = nullptr;
            out->GetPointer(&buf);
            uint8_t* dst[4];
            int dstStride[4];
            if (!planesOf(subtype, h, buf, out->GetSize(), dst, dstStride)) {
                out->Release();
                return E_UNEXPECTED;
            }
            if (own) {
                // Copied plane by plane, no conversion.
                av_image_copy(dst, dstStride, const_cast<const uint8_t**>(f->data), f->linesize,
                              AV_PIX_FMT_YUV420P, width, height);
            } else {
                if (!scalerFor(f, width, height, dstFmt)) {
                    out->Release();
                    return S_OK;
                }
                sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
            }
        }
        const LONG bytes = static_cast<LONG>(subtype == MEDIASUBTYPE_I420 ? i420Bytes(width, height)
                                                                          : GetBitmapSize(&h));
        out->SetActualDataLength(bytes);
        out->SetTime(&ts, &te);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(m_discontinuity);
        m_discontinuity = false;
        m_last = ts;
        hr = deliverDownstream(out);
        out->Release();
        return hr;
    }

    // A decoded picture held by a reference on the codec's frame buffers.
    struct FramePicture : hx::HeldPlanes {
        AVFrame* frame = nullptr;
        ~FramePicture() { av_frame_free(&frame); }
    };

    // Hands the sample a reference on the frame's buffers (the frame itself
    // is unreferenced after delivery, and the codec keeps its own references
    // for prediction): false when the sample cannot carry it.
    static bool attachPicture(IMediaSample* out, const AVFrame* f) {
        std::shared_ptr<FramePicture> picture;
        try {
            picture = std::make_shared<FramePicture>();
        } catch (const std::bad_alloc&) {
            return false;
        }
        picture->frame = av_frame_alloc();
        if (!picture->frame || av_frame_ref(picture->frame, f) < 0) return false;
        for (int i = 0; i < 3; ++i) {
            picture->data[i] = picture->frame->data[i];
            picture->stride[i] = picture->frame->linesize[i];
        }
        picture->width = picture->frame->width;
        picture->height = picture->frame->height;
        return AttachSamplePicture(out, std::move(picture));
    }

    // One scaler per picture geometry; full-range (JPEG) YUV is named by its
    // plain format plus a range setting, as the scaler wants.
    // YUV out is always video range, as its consumers read it.
    bool scalerFor(const AVFrame* f, int w, int h, AVPixelFormat dstFmt) {
        auto fmt = static_cast<AVPixelFormat>(f->format);
        if (m_sws && f->width == m_sw && f->height == m_sh && fmt == m_sf && w == m_dw &&
            h == m_dh && dstFmt == m_df)
            return true;
        if (m_sws) sws_freeContext(m_sws);
        bool full = f->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat src = fmt;
        switch (fmt) {
        case AV_PIX_FMT_YUVJ420P:
            src = AV_PIX_FMT_YUV420P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ422P:
            src = AV_PIX_FMT_YUV422P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ444P:
            src = AV_PIX_FMT_YUV444P;
            full = true;
            break;
        case AV_PIX_FMT_YUVJ440P:
            src = AV_PIX_FMT_YUV440P;
            full = true;
            break;
        default: break;
        }
        m_sws = sws_getContext(f->width, f->height, src, w, h, dstFmt, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
        if (!m_sws) return false;
        if (full) {
            int* inv = nullptr;
            int* tbl = nullptr;
            int srcRange = 0, dstRange = 0, b = 0, c = 0, sat = 0;
            if (sws_getColorspaceDetails(m_sws, &inv, &srcRange, &tbl, &dstRange, &b, &c, &sat) >=
                0)
                sws_setColorspaceDetails(
                    m_sws, inv, 1, tbl,
                    dstFmt == AV_PIX_FMT_YUYV422 || dstFmt == AV_PIX_FMT_YUV420P ? 0 : dstRange, b,
                    c, sat);
        }
        m_sw = f->width;
        m_sh = f->height;
        m_sf = fmt;
        m_dw = w;
        m_dh = h;
        m_df = dstFmt;
        return true;
    }

    bool m_mjpegOnly;
    int m_sw = 0, m_sh = 0, m_dw = 0, m_dh = 0;
    AVPixelFormat m_sf = AV_PIX_FMT_NONE, m_df = AV_PIX_FMT_NONE;
    SwsContext* m_sws = nullptr;
    REFERENCE_TIME m_avg = 400000, m_last = 0;
    bool m_discontinuity = true;
    bool m_counted = false;  // in s_openVideoDecoders
    bool m_linked = false;  // in s_linkedVideoDecoders

    void unlink() {
        if (m_linked) s_linkedVideoDecoders.fetch_sub(1);
        m_linked = false;
    }
};

// ================= audio decoder =================
class CFfAudioDecoder : public CFfDecoder {
public:
    CFfAudioDecoder(IUnknown* outer, HRESULT*)
        : CFfDecoder("Audio Decoder", outer, CLSID_HxAudioDecoder, false) {}
    ~CFfAudioDecoder() override { closeCodec(); }

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Audio || !GetWaveFormat(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        AVCodecID id = hx::ff::codecIdFromMediaType(mt);
        if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return VFW_E_TYPE_NOT_ACCEPTED;
        const WAVEFORMATEX* wf = GetWaveFormat(mt);
        if (wf->nChannels == 0 || wf->nChannels > 64 || wf->nSamplesPerSec == 0 ||
            wf->nSamplesPerSec > 768000)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    int outChannels() {
        const WAVEFORMATEX* wf = GetWaveFormat(&InputPin()->CurrentMediaType());
        return wf && wf->nChannels <= 8 ? wf->nChannels : 2;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        const WAVEFORMATEX* wf = GetWaveFormat(&InputPin()->CurrentMediaType());
        if (!wf) return E_UNEXPECTED;
        int ch = outChannels();
        mt->InitMediaType();
        mt->majortype = MEDIATYPE_Audio;
        mt->subtype = MEDIASUBTYPE_PCM;
        mt->formattype = FORMAT_WaveFormatEx;
        if (ch <= 2) {
            auto* o = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
            if (!o) return E_OUTOFMEMORY;
            o->wFormatTag = WAVE_FORMAT_PCM;
            o->nChannels = static_cast<WORD>(ch);
            o->nSamplesPerSec = wf->nSamplesPerSec;
            o->wBitsPerSample = 16;
            o->nBlockAlign = static_cast<WORD>(ch * 2);
            o->nAvgBytesPerSec = o->nSamplesPerSec * o->nBlockAlign;
        } else {
            auto* o = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(
                mt->AllocFormatBuffer(sizeof(WAVEFORMATEXTENSIBLE)));
            if (!o) return E_OUTOFMEMORY;
            o->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            o->Format.nChannels = static_cast<WORD>(ch);
            o->Format.nSamplesPerSec = wf->nSamplesPerSec;
            o->Format.wBitsPerSample = 16;
            o->Format.nBlockAlign = static_cast<WORD>(ch * 2);
            o->Format.nAvgBytesPerSec = o->Format.nSamplesPerSec * o->Format.nBlockAlign;
            o->Format.cbSize = 22;
            o->Samples.wValidBitsPerSample = 16;
            o->dwChannelMask = 0;
            o->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        }
        mt->SetSampleSize(static_cast<ULONG>(ch * 2));
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        const WAVEFORMATEX* o = GetWaveFormat(out);
        if (out->majortype != MEDIATYPE_Audio || out->subtype != MEDIASUBTYPE_PCM || !o)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const WAVEFORMATEX* i = GetWaveFormat(&InputPin()->CurrentMediaType());
        if (!i || o->nSamplesPerSec != i->nSamplesPerSec || o->wBitsPerSample != 16 ||
            o->nChannels != outChannels())
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        const WAVEFORMATEX* i = GetWaveFormat(&InputPin()->CurrentMediaType());
        if (!i) return E_UNEXPECTED;
        LONG want = static_cast<LONG>(
            std::max<int64_t>(65536, int64_t(i->nSamplesPerSec) * outChannels() * 2 / 4));
        return hx::requestBuffers(a, *props, 8, want);
    }
    HRESULT StartStreaming() override {
        closeCodec();
        const CMediaType& in = InputPin()->CurrentMediaType();
        const WAVEFORMATEX* wf = GetWaveFormat(&in);
        const AVCodec* codec = avcodec_find_decoder(hx::ff::codecIdFromMediaType(&in));
        if (!codec || !wf) return VFW_E_TYPE_NOT_ACCEPTED;
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx) return E_OUTOFMEMORY;
        m_ctx->sample_rate = static_cast<int>(wf->nSamplesPerSec);
        av_channel_layout_default(&m_ctx->ch_layout, wf->nChannels);
        m_ctx->block_align = wf->nBlockAlign;
        m_ctx->bit_rate = int64_t(wf->nAvgBytesPerSec) * 8;
        m_ctx->bits_per_coded_sample = wf->wBitsPerSample;
        m_ctx->pkt_timebase = AVRational{1, 10000000};
        m_rate = static_cast<int>(wf->nSamplesPerSec);
        return openCodec(codec, in);
    }

private:
    void closeCodec() override {
        freeCodec();
        if (m_swr) swr_free(&m_swr);
        m_next = AV_NOPTS_VALUE;
    }
    // A flush starts the timeline again from the next packet's time, with a
    // codec as fresh as at the start of streaming: avcodec_flush_buffers
    // leaves some of an audio codec's state behind (AAC keeps the window
    // shape of the last frame it decoded, which shapes the next frame's
    // overlap), so the first frames after a seek would depend on what was
    // decoded before it, and a seek to the start would not sound like a
    // start. Reopening is cheap for audio.
    void afterFlush() override {
        if (m_ctx) StartStreaming();
        m_next = AV_NOPTS_VALUE;
    }

    HRESULT deliverFrame(AVFrame* f) override {
        if (f->nb_samples <= 0 || f->sample_rate <= 0) return S_OK;
        int ch = outChannels();
        if (!m_swr) {
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, ch);
            if (swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, m_rate, &f->ch_layout,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_swr) < 0) {
                if (m_swr) swr_free(&m_swr);
                return S_OK;
            }
        }
        int64_t t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : m_next;
        if (t == AV_NOPTS_VALUE) t = 0;
        int maxOut = swr_get_out_samples(m_swr, f->nb_samples);
        const uint8_t** in = const_cast<const uint8_t**>(f->extended_data);
        int inCount = f->nb_samples;
        REFERENCE_TIME cursor = t;
        while (maxOut > 0) {
            IMediaSample* out = nullptr;
            HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr;
            BYTE* buf = nullptr;
            out->GetPointer(&buf);
            int cap = out->GetSize() / (ch * 2);
            int n = swr_convert(m_swr, &buf, cap, in, inCount);
            in = nullptr;
            inCount = 0;
            if (n <= 0) {
                out->Release();
                break;
            }
            REFERENCE_TIME dur = int64_t(n) * UNITS / m_rate;
            REFERENCE_TIME s = cursor, e = cursor + dur;
            cursor = e;
            maxOut -= n;
            if (e <= 0) {  // entirely before the seek point
                out->Release();
                continue;
            }
            out->SetActualDataLength(n * ch * 2);
            out->SetTime(&s, &e);
            out->SetSyncPoint(TRUE);
            hr = OutputPin()->Deliver(out);
            out->Release();
            if (hr != S_OK) return hr;
            if (n < cap) break;
        }
        m_next = cursor;
        return S_OK;
    }

    SwrContext* m_swr = nullptr;
    int m_rate = 48000;
    int64_t m_next = AV_NOPTS_VALUE;
};

// ================= colour space converter =================
class CColourConverter : public CTransformFilter {
public:
    CColourConverter(IUnknown* outer, HRESULT*)
        : CTransformFilter("Color Space Converter", outer, CLSID_Colour) {}
    ~CColourConverter() override {
        if (m_sws) sws_freeContext(m_sws);
    }
    HRESULT CheckInputType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Video || pixFmtOf(mt->subtype) == AV_PIX_FMT_NONE)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(mt);
        if (!h || h->biWidth <= 0 || h->biHeight == 0 || h->biWidth > 16384 ||
            std::abs(h->biHeight) > 16384)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        static const GUID* outs[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB24,
                                     &MEDIASUBTYPE_YUY2};
        if (position < 0) return E_INVALIDARG;
        if (position >= 4) return VFW_S_NO_MORE_ITEMS;
        const CMediaType& in = InputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&in);
        if (!h) return E_UNEXPECTED;
        makeRgbType(mt, *outs[position], h->biWidth, std::abs(h->biHeight),
                    GetAvgTimePerFrame(&in));
        return mt->pbFormat ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (out->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
        if (out->subtype != MEDIASUBTYPE_RGB32 && out->subtype != MEDIASUBTYPE_ARGB32 &&
            out->subtype != MEDIASUBTYPE_RGB24 && out->subtype != MEDIASUBTYPE_YUY2)
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER* hi = GetBitmapInfoHeader(in);
        const BITMAPINFOHEADER* ho = GetBitmapInfoHeader(out);
        if (!hi || !ho) return VFW_E_TYPE_NOT_ACCEPTED;
        if (ho->biWidth != hi->biWidth || std::abs(ho->biHeight) != std::abs(hi->biHeight))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        const BITMAPINFOHEADER* h = GetBitmapInfoHeader(&OutputPin()->CurrentMediaType());
        if (!h) return E_UNEXPECTED;
        return hx::requestBuffers(a, *props, 2, static_cast<LONG>(GetBitmapSize(h)));
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        const CMediaType& imt = InputPin()->CurrentMediaType();
        const CMediaType& omt = OutputPin()->CurrentMediaType();
        const BITMAPINFOHEADER* hi = GetBitmapInfoHeader(&imt);
        const BITMAPINFOHEADER* ho = GetBitmapInfoHeader(&omt);
        if (!hi || !ho) return E_UNEXPECTED;
        BYTE *ib = nullptr, *ob = nullptr;
        in->GetPointer(&ib);
        out->GetPointer(&ob);
        uint8_t* src[4];
        uint8_t* dst[4];
        int ss[4], ds[4];
        if (!planesOf(imt.subtype, *hi, ib, in->GetActualDataLength(), src, ss))
            return S_FALSE;  // short sample: skip
        if (!planesOf(omt.subtype, *ho, ob, out->GetSize(), dst, ds)) return E_UNEXPECTED;
        AVPixelFormat of =
            omt.subtype == MEDIASUBTYPE_RGB32 ? AV_PIX_FMT_BGRA : pixFmtOf(omt.subtype);
        m_sws = sws_getCachedContext(m_sws, hi->biWidth, std::abs(hi->biHeight),
                                     pixFmtOf(imt.subtype), ho->biWidth, std::abs(ho->biHeight), of,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_sws) return E_FAIL;
        sws_scale(m_sws, src, ss, 0, std::abs(hi->biHeight), dst, ds);
        out->SetActualDataLength(static_cast<LONG>(GetBitmapSize(ho)));
        return S_OK;
    }

private:
    SwsContext* m_sws = nullptr;
};

}  // namespace

namespace hx {
namespace ff {
int openVideoDecoders() {
    return s_openVideoDecoders.load();
}
int linkedVideoDecoders() {
    return s_linkedVideoDecoders.load();
}
}  // namespace ff
CUnknown* createMjpegDecoder(IUnknown* o, HRESULT* phr) {
    return new CFfVideoDecoder(o, phr, CLSID_MjpegDec, "MJPEG Decompressor", true);
}
CUnknown* createLavVideoDecoder(IUnknown* o, HRESULT* phr) {
    return new CFfVideoDecoder(o, phr, CLSID_LAVVideoDecoder, "LAV Video Decoder", false);
}
CUnknown* createMlMp4Decoder(IUnknown* o, HRESULT* phr) {
    return new CFfVideoDecoder(o, phr, CLSID_MLMP4Decoder, "ML MP4 Decoder", false);
}
CUnknown* createAudioDecoder(IUnknown* o, HRESULT* phr) {
    return new CFfAudioDecoder(o, phr);
}
CUnknown* createColourConverter(IUnknown* o, HRESULT* phr) {
    return new CColourConverter(o, phr);
}
}  // namespace hx
