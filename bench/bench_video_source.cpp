// Decode-and-deliver speed of the video clip source on a 10 s 1080p25 H.264
// clip: every frame pulled as the mixer pulls it (GetFrame, then
// ReleaseFrame), once into a 1920 x 1080 output (the picture is handed over
// as decoded, for the mixer to upload) and once into 1280 x 720 (uploaded
// and scaled on the converter's GPU engine, llvmpipe here). Beside it, in the same run, libavcodec decoding the same file
// directly (its own frame threads), alone and with libswscale turning each
// picture into BGRA as the source's pictures are. Frames per second in
// items_per_second; the file is made at run time with the ffmpeg program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/VidSubgraph.h"
#include "common/model/Component.h"
#include "image-converter/Pixmill.h"
#include "media_bench_util.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 10;
constexpr int kFrames = kSeconds * 25;

const fs::path& clipPath() {
    static const fs::path file = [] {
        const fs::path d = benchmedia::PrepareScratch("halvex-bench-video-", HALVEX_FILTERS_BIN);
        const fs::path f = d / "clip1080.mp4";
        std::string output;
        hx::runProcess({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                        "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=25:duration=" + std::to_string(kSeconds),
                        "-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p", f.string()},
                       600000, &output);
        InitConverterLib(1);
        return f;
    }();
    return file;
}

// args: output height (1080: the picture's own size; 720: scaled), and for
// 720 where the scaling runs (1: on the source's streaming thread, 0: in the
// converter's GPU pass).
void BM_VideoSourceFrames(benchmark::State& state) {
    const std::string path = clipPath().string();
    const int height = int(state.range(0));
    const bool cpuScale = state.range(1) != 0;
    VidSubgraph::SetScaleOnCpu(cpuScale);
    state.SetLabel(height == 1080 ? "source, 1080p out: hand-over as decoded"
                       : cpuScale ? "source, 720p out: scaled on the streaming thread"
                                  : "source, 720p out: scaled in the GPU pass");
    CComponent clip;
    clip.header.speed = 1.0f;
    CompPlayerBind bind;
    bind.outPoint = bind.end = kSeconds * 1000.0;
    int64_t delivered = 0;
    for (auto _ : state) {
        VidSubgraph s;
        s.SetFrameQuantum(400000);
        s.m_outWidth = height * 16 / 9;
        s.m_outHeight = height;
        s.SetExportMode(1);
        if (s.Open(path.c_str(), 0, 0) != 0 || !s.IsCreated() || s.Attach(&clip, &bind, 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        s.Run(1.0f);
        for (int i = 0; i < kFrames; ++i) {
            const double ms = 40.0 * i;
            const int64_t t0 = hx::hiresNowNs();
            while (s.DecodedUntilMs() < ms + 39.5 && hx::hiresNowNs() - t0 < 3000000000LL)
                hx::sleepUs(100);
            MixFrame* f = nullptr;
            if (s.GetFrame(&f, int64_t(ms * 10000), int64_t(ms * 10000) + 400000, 0) == 0 && f) {
                if (f->startTime == static_cast<int64_t>(ms)) ++delivered;
                s.ReleaseFrame(f);
            }
        }
        s.Close();
    }
    VidSubgraph::SetScaleOnCpu(true);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["delivered"] =
        benchmark::Counter(double(delivered) / double(state.iterations()));
}
BENCHMARK(BM_VideoSourceFrames)
    ->Args({1080, 1})
    ->Args({720, 1})
    ->Args({720, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// libavcodec on the same file: arg 0 decode only, arg 1 decode and BGRA.
void BM_LibavcodecDecode(benchmark::State& state) {
    const std::string path = clipPath().string();
    const bool bgra = state.range(0) != 0;
    state.SetLabel(bgra ? "libavcodec + libswscale BGRA" : "libavcodec decode");
    std::vector<uint8_t> picture(size_t(1920) * 1080 * 4);
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0) {
            state.SkipWithError("open failed");
            break;
        }
        const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
        ctx->thread_count = 0;
        avcodec_open2(ctx, codec, nullptr);
        SwsContext* sws = nullptr;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int frames = 0;
        auto take = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                if (bgra) {
                    sws = sws_getCachedContext(
                        sws, frame->width, frame->height, AVPixelFormat(frame->format), 1920, 1080,
                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    uint8_t* dst[4] = {picture.data()};
                    int stride[4] = {1920 * 4};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                }
                ++frames;
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == stream && avcodec_send_packet(ctx, pkt) >= 0) take();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        take();
        benchmark::DoNotOptimize(frames);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LibavcodecDecode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
