/*
 * Finds the times at which a video's picture changes sharply and saves them as numbered marks.
 * DetectSceneChanges decodes one video stream, shrinks its frames to a fixed RGB size and compares
 * each with the one before, so only two small pictures are held at a time. WriteSceneMarkerFile
 * turns the resulting times into marks. It does not check its target path, so a caller has to ask
 * IsAllowedMarkerPath first.
 */
#include "tools/scene-markers/SceneDetect.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/model/MarkerPoints.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace hx::scene {

namespace {

// One small picture takes 64 * 36 * 3 = 6912 bytes, rows packed without padding, so two pictures
// compare byte by byte whatever the size of the video.
constexpr int kW = 64, kH = 36, kBytes = kW * kH * 3;

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

int DetectSceneChanges(const std::string& mediaPath, const DetectOptions& options,
                       const std::atomic<bool>& stop, std::vector<int64_t>* changes) {
    if (!changes) return -1;
    changes->clear();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, mediaPath.c_str(), nullptr, nullptr) < 0) return -1;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) return -1;
    AVStream* stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<SwsContext, ScaleCloser> scale;
    std::vector<uint8_t> previous, current(static_cast<size_t>(kBytes));
    bool havePrevious = false;
    int64_t last = 0;
    // Times count from the stream's own start: with a time base of 1/90000 and a start of 90000, a
    // frame stamped 180000 lies at 1000 ms.
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    int decoded = 0;

    auto take = [&](const AVFrame* f) {
        if (f->width <= 0 || f->height <= 0) return;
        // sws_getCachedContext returns the same context, or frees it and makes a new one when the
        // frame's size or format changed. Ownership is therefore released to it and taken back
        // from its result.
        scale.reset(sws_getCachedContext(scale.release(), f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), kW, kH,
                                         AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scale) return;
        uint8_t* dst[1] = {current.data()};
        const int dstStride[1] = {kW * 3};
        if (sws_scale(scale.get(), f->data, f->linesize, 0, f->height, dst, dstStride) != kH)
            return;
        ++decoded;
        const int64_t pts =
            f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        const int64_t ms =
            pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts - start, stream->time_base, {1, 1000});
        if (havePrevious) {
            int64_t sum = 0;
            for (size_t i = 0; i < current.size(); ++i)
                sum += std::abs(static_cast<int>(current[i]) - static_cast<int>(previous[i]));
            const double change = static_cast<double>(sum) / (255.0 * kBytes);
            // With the defaults, the sum must reach 0.3 * 255 * 6912 = 528768. After a scene at
            // 1000 ms, a change at 1200 is dropped and does not move last, so one at 1400 still
            // counts.
            if (change >= options.threshold && ms - last >= options.minSpacingMs) {
                changes->push_back(ms);
                last = ms;
            }
        }
        // The swap keeps this picture for the next comparison without a copy. After the first
        // frame it leaves current empty, so the resize must restore its size before sws_scale
        // writes there again.
        previous.swap(current);
        current.resize(static_cast<size_t>(kBytes));
        havePrevious = true;
    };
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            take(frame.get());
            av_frame_unref(frame.get());
        }
    };
    while (!stop.load()) {
        const int r = av_read_frame(format.get(), packet.get());
        if (r < 0) break;
        if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    if (stop.load()) return -1;
    // A null packet tells the decoder that the input has ended, so it hands out the frames it
    // still holds back for reordering.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return decoded > 0 ? 0 : -1;
}

bool IsAllowedMarkerPath(const std::string& mediaPath, const std::string& markerPath) {
    if (mediaPath.empty() || markerPath.empty()) return false;
    std::error_code ec;
    const fs::path media = fs::absolute(mediaPath, ec).lexically_normal();
    const fs::path marker = fs::absolute(markerPath, ec).lexically_normal();
    if (ec || marker.filename().empty() || marker == media) return false;
    if (marker.parent_path() != media.parent_path()) return false;
    if (fs::exists(marker, ec) && !fs::is_regular_file(marker, ec)) return false;
    // A link could lead elsewhere, the media file included.
    if (fs::is_symlink(marker, ec)) return false;
    // Catches a hard link, a second name for the media file that the path comparison cannot see. A
    // marker that does not exist yet is not equivalent and passes.
    return !fs::equivalent(marker, media, ec);
}

int WriteSceneMarkerFile(const std::string& markerPath, const std::vector<int64_t>& changes) {
    CMarkerPointList marks;
    int n = 0;
    for (int64_t ms : changes) {
        auto* m = new CMarkerPoint();
        m->time = ms;
        m->number = ++n;
        std::snprintf(m->description, sizeof m->description, "Scene %03d", n);
        marks.Add(m);
    }
    const std::string tmp = markerPath + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return -1;
    bool ok = marks.WriteMrkFile(f) == 0;
    // fclose stands first so that the file is closed even after a failed write, and its own result
    // counts because buffered data may reach the disk only here.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(tmp, markerPath, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return -1;
    }
    return 0;
}

}  // namespace hx::scene
