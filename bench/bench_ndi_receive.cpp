// The NDI input's receiver thread: what taking one picture costs (conversion
// to UYVY at the size of a 1080p25 mode) for a 1080p25 UYVY source and a
// 1280x720 BGRA source, beside libswscale converting the same pictures to
// the same result in one run; and a live run from a loopback sender at 25
// pictures a second through the device's own graph, counting the pictures
// repeated and dropped and the receiver's CPU time per picture.
//
//   HALVEX_BENCH_NDI_SECONDS  length of each live run (default 60)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "common/core/Timecode.h"
#include "media_bench_util.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/devices/ndi/NdiLib.h"
#include "plugins/Device_NdiReceive/NdiReceive.h"

namespace {

// One source format in both vocabularies: fourCC tells the NDI receiver and sws tells libswscale
// how to read the same bytes, so the two must name the same layout. bytesPerPixel sizes the buffer
// and the line stride.
struct Source {
    const char* name;
    int width, height;
    uint32_t fourCC;
    AVPixelFormat sws;
    int bytesPerPixel;
};

// Picked by state.range(0) in the three benchmarks here, so a new row is only run once their
// DenseRange(0, 1) is widened.
const Source kSources[] = {
    {"1080p25 UYVY", 1920, 1080, kNdiFourCCUYVY, AV_PIX_FMT_UYVY422, 2},
    {"1280x720 BGRA", 1280, 720, kNdiFourCCBGRA, AV_PIX_FMT_BGRA, 4},
};

constexpr int kModeW = 1920, kModeH = 1080;

std::vector<uint8_t> Picture(const Source& s, int seed = 0) {
    std::vector<uint8_t> p(size_t(s.width) * s.height * s.bytesPerPixel);
    // A seed of 1 instead of 0 changes one byte in eight, by one: byte 1 goes from 31 >> 3 = 3 to
    // 32 >> 3 = 4, while byte 2 stays at 62 >> 3 = 63 >> 3 = 7.
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 31 + seed) >> 3);
    return p;
}

CDeviceMode Mode1080p25() {
    CDeviceMode m;
    m.data.width = kModeW;
    m.data.height = kModeH;
    // Frame time in units of 100 ns: 400000 of them are 40 ms, which is 25 frames a second.
    m.data.frameDurationA = m.data.frameDurationB = m.data.frameDurationC = 400000.0;
    m.data.audioChannels = 2;
    return m;
}

// The frame only points into data, so the vector must outlive it and must not be resized while the
// frame is in use. Lines are packed without padding: 1920 x 2 = 3840 bytes for UYVY, 1280 x 4 =
// 5120 for BGRA.
NdiVideoFrame FrameOf(const Source& s, std::vector<uint8_t>& data) {
    NdiVideoFrame f;
    f.xres = s.width;
    f.yres = s.height;
    f.fourCC = s.fourCC;
    f.frameRateN = 25;
    f.frameRateD = 1;
    f.frameFormatType = kNdiFrameProgressive;
    f.data = data.data();
    f.lineStrideBytes = s.width * s.bytesPerPixel;
    return f;
}

void BM_ReceiverPicture(benchmark::State& state) {
    const Source& s = kSources[state.range(0)];
    NdiInputDevice device;
    // The mode is set by hand and the frame goes straight to the callback on this thread, so
    // neither a graph nor a sender has a part in the timing.
    device.m_mode = Mode1080p25();
    std::vector<uint8_t> data = Picture(s);
    const NdiVideoFrame frame = FrameOf(s, data);
    for (auto _ : state)
        if (device.OnNdiVideoFrame(&frame) != 0) state.SkipWithError("conversion failed");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(s.name);
}
BENCHMARK(BM_ReceiverPicture)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_SwscalePicture(benchmark::State& state) {
    const Source& s = kSources[state.range(0)];
    std::vector<uint8_t> data = Picture(s);
    std::vector<uint8_t> out(size_t(kModeW) * kModeH * 2);
    // Made once outside the loop, so the scaler's set-up stays out of the time per picture.
    SwsContext* ctx = sws_getContext(s.width, s.height, s.sws, kModeW, kModeH, AV_PIX_FMT_UYVY422,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const uint8_t* src[4] = {data.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {s.width * s.bytesPerPixel, 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {kModeW * 2, 0, 0, 0};
    // sws_scale returns the number of output lines written, so a whole picture must give 1080.
    for (auto _ : state)
        if (sws_scale(ctx, src, srcStride, 0, s.height, dst, dstStride) != kModeH)
            state.SkipWithError("sws_scale failed");
    sws_freeContext(ctx);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(s.name);
}
BENCHMARK(BM_SwscalePicture)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// A loopback sender: pictures at 25 a second, each a little different,
// with 2 channels of sound.
class Sender {
public:
    // The thread starts last because Loop uses m_sender and m_source. The name is read back from
    // the library, since the name a source is announced under is not just the one passed in.
    explicit Sender(const Source& s) : m_source(s) {
        NdiSendCreate create;
        const std::string name = std::string("bench ") + s.name;
        create.name = name.c_str();
        m_sender = NDIlib_send_create(&create);
        m_name = m_sender ? NDIlib_send_get_source_name(m_sender) : "";
        m_thread.start([this](hx::Event& stop) { Loop(stop); }, "bench-sender");
    }
    ~Sender() {
        // Loop sends through m_sender, so the thread is finished before the sender is destroyed.
        m_thread.finish(5000);
        if (m_sender) NDIlib_send_destroy(m_sender);
    }
    const std::string& Name() const { return m_name; }
    int64_t Sent() const { return m_sent.load(); }

private:
    void Loop(hx::Event& stop) {
        // Both pictures are made before the first send, so the loop spends no time filling
        // buffers; n & 1 alternates them.
        std::vector<uint8_t> pictures[2] = {Picture(m_source, 0), Picture(m_source, 1)};
        // One picture's worth of sound: 48000 / 25 = 1920 samples for each of 2 channels, stored
        // one channel after the other, hence the stride of 1920 x 4 = 7680 bytes below.
        std::vector<float> audio(1920 * 2, 0.25f);
        const int64_t start = hx::hiresNowNs();
        for (int64_t n = 0; !stop.isSet(); ++n) {
            // Each deadline is counted from the start, not from the last send, so a late picture
            // does not delay those after it: picture 25 is due at exactly 1 s.
            hx::sleepUntilNs(start + n * 40000000);
            NdiVideoFrame v = FrameOf(m_source, pictures[n & 1]);
            NDIlib_send_send_video_v2(m_sender, &v);
            NdiAudioFrame a;
            a.sampleRate = 48000;
            a.channels = 2;
            a.samplesPerChannel = 1920;
            a.data = audio.data();
            a.channelStrideBytes = 1920 * 4;
            NDIlib_send_send_audio_v2(m_sender, &a);
            m_sent.fetch_add(1);
        }
    }

    Source m_source;
    NdiSender* m_sender = nullptr;
    std::string m_name;
    std::atomic<int64_t> m_sent{0};
    hx::Thread m_thread;
};

// Does nothing with the sample: it only gives the device a subscriber. The figures come from
// device.Stats().
int64_t CountSample(IMediaSample*, int, void*, LiveCallbackParams*) {
    return 0;
}

void BM_LiveRun(benchmark::State& state) {
    // Static, so the scratch set-up is done once and shared by the runs of both sources.
    static const auto scratch = benchmedia::PrepareScratch("halvex-bench-ndi-", HALVEX_FILTERS_BIN,
                                                           benchmedia::kAllFilterLibraries);
    (void)scratch;
    const char* env = std::getenv("HALVEX_BENCH_NDI_SECONDS");
    // atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative value
    // falls back to 60.
    const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
    const Source& s = kSources[state.range(0)];
    for (auto _ : state) {
        Sender sender(s);
        NdiInputDevice device;
        device.RefreshModes();
        // The source name must be in place before the settings are written on the next statement;
        // snprintf cuts a name too long for the array.
        std::snprintf(device.m_settings.source, sizeof device.m_settings.source, "%s",
                      sender.Name().c_str());
        WriteNdiSourceSettings(&device.m_settings, 0);
        device.m_secondMode = Mode1080p25();
        if (device.BuildGraph(nullptr, nullptr) != 0) {
            state.SkipWithError("BuildGraph failed");
            return;
        }
        LiveCallbackParams subscriber;
        subscriber.userData = &subscriber;
        subscriber.callback = &CountSample;
        device.AddVideoLiveCallback(&subscriber);
        device.Run();
        // Counted from the first picture on: the search takes a moment.
        while (device.Stats().converted == 0) hx::sleepMs(10);
        // The counters run from the start, so the results are differences between this reading and
        // the one after the sleep.
        const NdiReceiveStats first = device.Stats();
        const int64_t sentFirst = sender.Sent();
        hx::sleepMs(static_cast<uint32_t>(seconds) * 1000);
        const NdiReceiveStats last = device.Stats();
        const int64_t sent = sender.Sent() - sentFirst;
        device.Stop();
        device.ReleaseGraph();
        const int64_t converted = last.converted - first.converted;
        const int64_t fresh = last.samplesNew - first.samplesNew;
        state.counters["sent"] = double(sent);
        state.counters["samples"] = double(fresh + last.samplesRepeated - first.samplesRepeated);
        state.counters["repeated"] = double(last.samplesRepeated - first.samplesRepeated);
        // The sender's and the device's counts are read at slightly different moments, so fresh
        // can exceed sent by a picture in flight; 1500 sent and 1501 fresh gives 0, not -1.
        state.counters["dropped"] = double(std::max<int64_t>(sent - fresh, 0));
        // Nanoseconds to milliseconds per picture: 3e9 ns over 1500 pictures is 2 ms. Zero
        // pictures gives 0 instead of a division by zero.
        state.counters["cpu_ms_per_picture"] =
            converted ? double(last.convertCpuNs - first.convertCpuNs) / converted / 1e6 : 0.0;
    }
    state.SetLabel(s.name);
}
// One iteration is already a whole live run, so the library must not repeat it to steady its
// timing.
BENCHMARK(BM_LiveRun)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
