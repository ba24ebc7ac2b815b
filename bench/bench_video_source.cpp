// Decode-and-deliver speed of the video clip source on a 10 s 1080p25 H.264
// clip: every frame pulled as the mixer pulls it (GetFrame, then
// ReleaseFrame), into a 1920 x 1080 output in each pixel format the source
// can hand over (RGB32 finished on the CPU; planar 4:2:0 converted on the
// CPU, or up as planes where the GPU converts it; packed 4:2:2 up as planes
// and converted on the converter's GPU engine, llvmpipe here), and into
// 1280 x 720 (scaled on the streaming thread or in the GPU pass). Frames per
// second once the source plays; opening the graph up to the first frame is
// start_ms. Per frame: the decoder's time (decode_ms), the source's own
// conversion or copy into the frame (convert_ms) and GetFrame's
// (getframe_ms). Beside it, in the same run, libavcodec decoding the same
// file directly (its own frame threads, opening included), alone and with
// libswscale turning each picture into BGRA. The file is made at run time
// with the ffmpeg program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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
#include "platform/core/StageTimes.h"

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

struct SourceRun {
    int64_t delivered = 0;  // frames handed over with the requested time
    int64_t getFrameNs = 0;  // in GetFrame: choosing, and for YUV the GPU upload and convert
    int64_t startNs = 0;  // Open, Attach, Run and the first frame
    uint32_t format = 0;  // what the decoder handed over
};

// Plays the clip through one source as the mixer pulls it: every frame by
// GetFrame, then ReleaseFrame. The iteration's time is that of the frames
// after the first, once the source plays; starting it is counted apart.
void PlayClip(benchmark::State& state, const std::string& path, int height,
              const SourceOptions& options, SourceRun& run) {
    CComponent clip;
    clip.header.speed = 1.0f;
    CompPlayerBind bind;
    bind.outPoint = bind.end = kSeconds * 1000.0;
    const int64_t start = hx::hiresNowNs();
    VidSubgraph s(options);
    s.SetFrameQuantum(400000);
    s.m_outWidth = height * 16 / 9;
    s.m_outHeight = height;
    s.SetExportMode(1);
    if (s.Open(path.c_str(), 0, 0) != 0 || !s.IsCreated() || s.Attach(&clip, &bind, 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    run.format = s.MediaFormat();
    s.Run(1.0f);
    int64_t playing = 0;
    for (int i = 0; i < kFrames; ++i) {
        const double ms = 40.0 * i;
        const int64_t t0 = hx::hiresNowNs();
        while (s.DecodedUntilMs() < ms + 39.5 && hx::hiresNowNs() - t0 < 3000000000LL)
            hx::sleepUs(100);
        MixFrame* f = nullptr;
        const int64_t g0 = hx::hiresNowNs();
        const int r = s.GetFrame(&f, int64_t(ms * 10000), int64_t(ms * 10000) + 400000, 0);
        if (i > 0) run.getFrameNs += hx::hiresNowNs() - g0;
        if (r == 0 && f) {
            if (f->startTime == static_cast<int64_t>(ms)) ++run.delivered;
            s.ReleaseFrame(f);
        }
        if (i == 0) {
            playing = hx::hiresNowNs();
            run.startNs += playing - start;
        }
    }
    state.SetIterationTime(double(hx::hiresNowNs() - playing) / 1e9);
    s.Close();
}

const char* FormatName(uint32_t tag) {
    switch (tag) {
    case kTagRGB32: return "RGB32";
    case kTagYUY2: return "YUY2";
    case pixmill::kFmtI420: return "I420";
    default: return "?";
    }
}

// Sets the counters: frames on time; the mean time per frame of the decoder
// (Decode), of the source's own conversion or copy into the frame
// (Conversion) and of GetFrame; the time from Open to the first frame.
void ReportRun(benchmark::State& state, const SourceRun& run) {
    const hx::StageTotals t = hx::stageTimesTake();
    hx::stageTimesEnable(false);
    const double frames = double(state.iterations()) * (kFrames - 1);
    state.SetItemsProcessed(state.iterations() * (kFrames - 1));
    state.counters["delivered"] =
        benchmark::Counter(double(run.delivered) / double(state.iterations()));
    state.counters["decode_ms"] = t.msPer(hx::Stage::Decode);
    state.counters["convert_ms"] = t.msPer(hx::Stage::Conversion);
    state.counters["getframe_ms"] = double(run.getFrameNs) / frames / 1e6;
    state.counters["start_ms"] = double(run.startNs) / double(state.iterations()) / 1e6;
}

// 1080p out, the picture handed over in the format of arg 0 (a pixel format
// tag; 0 lets the source choose): RGB32 is finished on the CPU and uploaded
// as it is, YUV goes up as planes and is converted on the GPU (llvmpipe here)
// inside GetFrame.
void BM_VideoSource1080(benchmark::State& state) {
    const std::string path = clipPath().string();
    const auto wanted = static_cast<uint32_t>(state.range(0));
    SourceOptions options;
    options.deliveryFormat = wanted;
    hx::stageTimesTake();
    hx::stageTimesEnable(true);
    SourceRun run;
    for (auto _ : state) PlayClip(state, path, 1080, options, run);
    ReportRun(state, run);
    const bool gpu = CPixmill::IsConversionSupportedInGPU(run.format, 0, 0) != 0;
    state.SetLabel(std::string("source, 1080p out, ") + (wanted ? "asked " : "chosen ") +
                   FormatName(run.format) +
                   (gpu                           ? ": converted on the GPU"
                        : run.format == kTagRGB32 ? ": finished on the CPU"
                                                  : ": converted on the CPU (no GPU path)"));
}
BENCHMARK(BM_VideoSource1080)
    ->Arg(0)
    ->Arg(kTagRGB32)
    ->Arg(kTagYUY2)
    ->Arg(pixmill::kFmtI420)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// 720p out: arg 0 says where the scaling runs (1: on the source's streaming
// thread, 0: in the converter's GPU pass).
void BM_VideoSourceFrames(benchmark::State& state) {
    const std::string path = clipPath().string();
    const bool cpuScale = state.range(0) != 0;
    SourceOptions options;
    options.scaleOnCpu = cpuScale;
    hx::stageTimesTake();
    hx::stageTimesEnable(true);
    SourceRun run;
    for (auto _ : state) PlayClip(state, path, 720, options, run);
    ReportRun(state, run);
    state.SetLabel(std::string(cpuScale ? "source, 720p out: scaled on the streaming thread"
                                        : "source, 720p out: scaled in the GPU pass") +
                   ", " + FormatName(run.format));
}
BENCHMARK(BM_VideoSourceFrames)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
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
