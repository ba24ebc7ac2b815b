// The live input source against a fake input device bound to live slot 0:
// subscription, pictures handed to the mixer as they are captured (paced by
// the mixer), audio cut into frame blocks, the default picture and silence
// without an input, short samples, and the end of the device's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/engine/StartWaits.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/LiveSubgraph.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/LiveInputHost.h"
#include "common/model/Component.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/dshow/BaseSample.h"
#include "plugins/framework/MixDevice.h"
#include "common/testing/WaitFor.h"

namespace {

constexpr int kLiveW = 64, kLiveH = 48;

// Polls until done() holds (or the hang limit).
bool waitForLive(const std::function<bool()>& done) {
    return hx::testing::WaitFor(done);
}

CMediaType videoType(int w, int h) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = 400000;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 32;
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
    mt.SetSampleSize(ULONG(w * h * 4));
    return mt;
}

CMediaType audioType() {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = 2;
    w.nSamplesPerSec = 48000;
    w.nAvgBytesPerSec = 192000;
    w.nBlockAlign = 4;
    w.wBitsPerSample = 16;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(reinterpret_cast<BYTE*>(&w), sizeof w);
    return mt;
}

// A capture device on live slot 0 as the device manager reaches it: keeps a
// copy of each subscriber record (one per key) and calls them in order.
class FakeLiveInput : public LiveInputHost {
public:
    explicit FakeLiveInput(int w = kLiveW, int h = kLiveH)
        : m_video(videoType(w, h)), m_audio(audioType()) {}

    bool bound = true;

    int HasLiveInput(int index) override { return bound && index == 0 ? 1 : 0; }
    int AddLiveVideoCallback(LiveCallbackParams* p) override {
        return add(p, m_videoSubs, m_video);
    }
    int AddLiveAudioCallback(LiveCallbackParams* p) override {
        return add(p, m_audioSubs, m_audio);
    }
    int RemoveLiveVideoCallback(LiveCallbackParams* p) override { return remove(p, m_videoSubs); }
    int RemoveLiveAudioCallback(LiveCallbackParams* p) override { return remove(p, m_audioSubs); }

    size_t videoSubscribers() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_videoSubs.size();
    }
    size_t audioSubscribers() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_audioSubs.size();
    }
    void deliverVideo(IMediaSample* s) { deliver(s, m_videoSubs); }
    void deliverAudio(IMediaSample* s) { deliver(s, m_audioSubs); }

private:
    int add(LiveCallbackParams* p, std::vector<LiveCallbackParams>& list, const CMediaType& type) {
        if (!p || !bound || p->liveSlot != 0) return -1;
        std::lock_guard<std::mutex> l(m_lock);
        for (const auto& r : list)
            if (r.userData == p->userData) return 0;
        if (p->mediaType) {
            FreeMediaType(*p->mediaType);
            CopyMediaType(p->mediaType, &type);
        }
        list.push_back(*p);
        return 0;
    }
    int remove(LiveCallbackParams* p, std::vector<LiveCallbackParams>& list) {
        if (!p || !bound) return -1;
        std::lock_guard<std::mutex> l(m_lock);
        auto it = std::find_if(list.begin(), list.end(), [&](const LiveCallbackParams& r) {
            return r.userData == p->userData;
        });
        if (it != list.end()) list.erase(it);
        return 0;
    }
    void deliver(IMediaSample* s, std::vector<LiveCallbackParams>& list) {
        std::vector<LiveCallbackParams> copy;
        {
            std::lock_guard<std::mutex> l(m_lock);
            copy = list;
        }
        for (auto& r : copy) r.callback(s, 0, r.userData, &r);
    }

    std::mutex m_lock;
    CMediaType m_video, m_audio;
    std::vector<LiveCallbackParams> m_videoSubs, m_audioSubs;
};

// A sample over its own buffer, exactly as long as the data.
struct TestSample {
    explicit TestSample(size_t bytes, int64_t start = 0)
        : data(std::make_unique<BYTE[]>(bytes)),
          sample("live", nullptr, &hr, data.get(), LONG(bytes)) {
        sample.SetActualDataLength(LONG(bytes));
        REFERENCE_TIME s = start, e = start + 400000;
        sample.SetTime(&s, &e);
    }
    HRESULT hr = S_OK;
    std::unique_ptr<BYTE[]> data;
    CMediaSample sample;
};

// A bottom-up RGB32 picture: its top half (the last rows) of blue value
// `mark`, its bottom half green.
void paint(BYTE* p, int w, int h, uint8_t mark) {
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            BYTE* px = p + (size_t(row) * w + x) * 4;
            const bool top = row >= h / 2;
            px[0] = top ? mark : 0;
            px[1] = top ? 0 : 200;
            px[2] = 0;
            px[3] = 255;
        }
}

class LiveSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(InitConverterLib(1), 0); }
    static void TearDownTestSuite() {
        ConverterPoolReleaseUnused();
        ReleaseConverterLib();
    }
    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        clip.header.speed = 1.0f;
        bind.start = 0;
        bind.inPoint = 0;
        bind.outPoint = 10000;
        bind.end = 10000;
    }
    // Sources read the fake input.
    SourceOptions inputOptions() {
        SourceOptions o;
        o.liveInputs = input;
        return o;
    }
    void open(LiveSubgraph& s) {
        s.SetFrameQuantum(400000);
        s.m_outWidth = kLiveW;
        s.m_outHeight = kLiveH;
        ASSERT_EQ(s.Open("Live Clip 1", 0, 0), 0);
        ASSERT_EQ(s.IsCreated(), 1);
    }
    void start(LiveSubgraph& s) {
        open(s);
        ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
        s.SetInactive(0);
        ASSERT_EQ(s.Run(1.0f), 0);
        ASSERT_TRUE(waitForLive([&] { return s.TransportState() == 2; }));
    }

    std::shared_ptr<FakeLiveInput> input = std::make_shared<FakeLiveInput>();
    CComponent clip;
    CompPlayerBind bind;
};

}  // namespace

TEST_F(LiveSource, SubscribesOnceAndHandsEachCapturedPictureToTheMixer) {
    LiveSubgraph s(inputOptions());
    start(s);
    EXPECT_EQ(s.NoInput(), 0);
    EXPECT_EQ(s.GetState(), 2);
    // Activation and Run both subscribe; the device keeps one record per key.
    EXPECT_EQ(input->videoSubscribers(), 1u);
    EXPECT_EQ(input->audioSubscribers(), 1u);

    constexpr int kFrames = 12;
    std::thread device([&] {
        for (int i = 0; i < kFrames; ++i) {
            TestSample t(size_t(kLiveW) * kLiveH * 4, int64_t(i) * 400000);
            paint(t.data.get(), kLiveW, kLiveH, uint8_t(10 + i));
            input->deliverVideo(&t.sample);  // waits for the mixer (at most 30 ms)
        }
    });
    std::vector<int> seen;
    for (int n = 0; n < 2000 && (seen.empty() || seen.back() != 10 + kFrames - 1); ++n) {
        MixFrame* f = nullptr;
        if (s.GetFrame(&f, int64_t(n) * 400000, int64_t(n + 1) * 400000, 0) == 0 && f) {
            const uint8_t* px = f->gpuBuffer->pCpuPixels;
            // Rows bottom-up: the first row is the picture's bottom (green),
            // the last its top (the mark).
            EXPECT_EQ(px[1], 200);
            const int mark = px[size_t(kLiveH - 1) * kLiveW * 4];
            if (mark != 0 && (seen.empty() || seen.back() != mark)) seen.push_back(mark);
            s.ReleaseFrame(f);
        }
        hx::sleepMs(2);
    }
    device.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 10 + kFrames - 1);
    // Capture waits for the mixer (at most 30 ms a picture), so on an idle
    // machine none is passed over; a loaded one may pass over a few.
    EXPECT_GE(seen.size(), size_t(kFrames / 2));

    s.Close();
    EXPECT_EQ(input->videoSubscribers(), 0u);
    EXPECT_EQ(input->audioSubscribers(), 0u);
}

// Capture is paced by the mixer's release of the picture just captured: the
// release of a picture handed out again does not let the next capture run on.
TEST_F(LiveSource, OnlyTheReleaseOfTheNewPictureLetsCaptureGoOn) {
    LiveSubgraph s(inputOptions());
    start(s);
    TestSample a(size_t(kLiveW) * kLiveH * 4), b(size_t(kLiveW) * kLiveH * 4, 400000);
    paint(a.data.get(), kLiveW, kLiveH, 1);
    paint(b.data.get(), kLiveW, kLiveH, 2);
    std::thread first([&] { input->deliverVideo(&a.sample); });
    MixFrame* f = nullptr;
    ASSERT_TRUE(waitForLive([&] { return s.GetFrame(&f, 0, 400000, 0) == 0 && f; }));
    s.ReleaseFrame(f);
    first.join();
    // No new picture: the previous one again, and its release.
    ASSERT_EQ(s.GetFrame(&f, 400000, 800000, 0), 0);
    s.ReleaseFrame(f);
    const int64_t t0 = hx::hiresNowNs();
    input->deliverVideo(&b.sample);  // nobody takes it: waits three quarters of a frame
    EXPECT_GE((hx::hiresNowNs() - t0) / 1000000, 25);
    s.Close();
}

TEST_F(LiveSource, ScalesALargerInputToTheOutput) {
    auto big = std::make_shared<FakeLiveInput>(kLiveW * 2, kLiveH * 2);
    SourceOptions options;
    options.liveInputs = big;
    LiveSubgraph s(options);
    open(s);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.SetInactive(0);
    s.Run(1.0f);
    ASSERT_TRUE(waitForLive([&] { return s.TransportState() == 2; }));
    TestSample t(size_t(kLiveW) * 2 * kLiveH * 2 * 4);
    paint(t.data.get(), kLiveW * 2, kLiveH * 2, 77);
    std::thread device([&] { big->deliverVideo(&t.sample); });
    MixFrame* f = nullptr;
    ASSERT_TRUE(waitForLive([&] {
        return s.GetFrame(&f, 0, 400000, 0) == 0 && f && f->gpuBuffer &&
            f->gpuBuffer->pCpuPixels[size_t(kLiveH - 1) * kLiveW * 4] == 77;
    }));
    EXPECT_EQ(f->width, kLiveW);
    EXPECT_EQ(f->gpuBuffer->pCpuPixels[1], 200);
    s.ReleaseFrame(f);
    device.join();
    s.Close();
}

TEST_F(LiveSource, CutsCapturedAudioIntoBlocksOfOneOutputFrame) {
    LiveSubgraph s(inputOptions());
    start(s);
    // Two capture blocks of 20 ms make one 40 ms block of 7680 bytes.
    std::vector<int16_t> expected;
    for (int b = 0; b < 2; ++b) {
        TestSample t(3840, int64_t(b) * 200000);
        auto* pcm = reinterpret_cast<int16_t*>(t.data.get());
        for (int i = 0; i < 1920; ++i) pcm[i] = int16_t(b * 1920 + i);
        expected.insert(expected.end(), pcm, pcm + 1920);
        input->deliverAudio(&t.sample);
    }
    MixFrame* a = nullptr;
    ASSERT_EQ(s.GetAudioBlock(&a, 0, 400000), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->audioBytes, 7680);
    EXPECT_EQ(a->audioFormat.channels, 2);
    EXPECT_EQ(std::memcmp(a->data, expected.data(), 7680), 0);
    s.Close();
}

TEST_F(LiveSource, WithoutAnInputShowsTheDefaultPictureAndIsSilent) {
    input->bound = false;
    SourceOptions options = inputOptions();
    options.defaultPictures = [](int type, DefaultClipPicture* p) {
        if (type != 9) return false;
        p->width = 8;
        p->height = 8;
        p->pixels.assign(8 * 8 * 4, 0);
        for (size_t i = 0; i < p->pixels.size(); i += 4) {
            p->pixels[i + 1] = 150;
            p->pixels[i + 3] = 255;
        }
        return true;
    };
    LiveSubgraph s(options);
    open(s);
    EXPECT_EQ(s.NoInput(), 1);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.SetInactive(0);
    s.Run(1.0f);
    EXPECT_EQ(input->videoSubscribers(), 0u);
    MixFrame* f = nullptr;
    ASSERT_TRUE(waitForLive([&] { return s.GetState() == 2; }));
    ASSERT_EQ(s.GetFrame(&f, 0, 400000, 0), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->gpuBuffer->pCpuPixels[(size_t(kLiveH / 2) * kLiveW + kLiveW / 2) * 4 + 1], 150);
    s.ReleaseFrame(f);
    MixFrame* a = nullptr;
    ASSERT_EQ(s.GetAudioBlock(&a, 0, 400000), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->audioBytes, 0);
    s.Close();
}

TEST_F(LiveSource, ASampleShorterThanItsPictureIsRefusedAndTheFrameStaysUsable) {
    LiveSubgraph s(inputOptions());
    start(s);
    for (size_t bytes : {size_t(kLiveW) * kLiveH * 4 - 1, size_t(16)}) {
        TestSample t(bytes);
        EXPECT_EQ(s.OnVideoSample(&t.sample, 0), -1);
    }
    EXPECT_EQ(s.RefusedSamples(), 2);
    // The frame lock was released on the way out: a whole picture goes through.
    TestSample good(size_t(kLiveW) * kLiveH * 4);
    paint(good.data.get(), kLiveW, kLiveH, 99);
    std::thread device([&] { input->deliverVideo(&good.sample); });
    MixFrame* f = nullptr;
    ASSERT_TRUE(waitForLive([&] { return s.GetFrame(&f, 0, 400000, 0) == 0 && f; }));
    s.ReleaseFrame(f);
    device.join();
    s.Close();
}

TEST_F(LiveSource, TheEndOfBothStreamsDeactivatesAndRewinds) {
    LiveSubgraph s(inputOptions());
    start(s);
    input->deliverAudio(nullptr);
    input->deliverVideo(nullptr);  // no picture ever came
    EXPECT_EQ(s.IsInactive(), 1);
    ASSERT_TRUE(waitForLive([&] { return s.GetState() == 0; }));
    EXPECT_EQ(s.TransportState(), 0);
    s.Close();
}
