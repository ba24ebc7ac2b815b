// Audio blocks of whole sample frames whose fractions carry over: an hour of
// 29.97 or 59.94 output holds exactly the audio of its video frames.
#include <atomic>

#include "filters/ToneSource/ToneSource.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "common/testing/WaitFor.h"

namespace {

struct Rate {
    int num, den;  // frames per second as num / den
};

// Video frames in an hour, and the 48 kHz frames they span, rounded.
int64_t FramesPerHour(Rate r) {
    return 3600LL * r.num / r.den;
}
int64_t AudioFor(int64_t videoFrames, Rate r) {
    const int64_t num = videoFrames * 48000LL * r.den;
    return (2 * num + r.num) / (2 * r.num);
}
double Duration(Rate r) {
    return 10000000.0 * r.den / r.num;
}  // as the mode table computes it

}  // namespace

TEST(AudioCadence, AnHourOfBlocksHoldsExactlyTheAudioOfItsFrames) {
    for (Rate r : {Rate{30000, 1001}, Rate{60000, 1001}, Rate{24000, 1001}, Rate{25, 1},
                   Rate{30, 1}, Rate{50, 1}}) {
        SCOPED_TRACE(testing::Message() << r.num << "/" << r.den);
        const int64_t frames = FramesPerHour(r);
        const double duration = Duration(r);
        const int shortest = static_cast<int>(48000LL * r.den / r.num);
        int64_t total = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const int block = ToneBlockFrames(i, duration);
            ASSERT_TRUE(block == shortest || block == shortest + 1) << i << ": " << block;
            total += block;
        }
        EXPECT_EQ(total, AudioFor(frames, r));
    }
    EXPECT_EQ(ToneBlockFrames(0, 0.0), 1920);  // no duration: 40 ms
}

TEST(AudioCadence, ThePcmSourceDeliversAnHourOf2997WithoutDrift) {
    ft::registerAll();
    const Rate ntsc{30000, 1001};
    const int64_t blocks = FramesPerHour(ntsc);  // 107892 video frames

    struct Count {
        int64_t wanted = 0;
        std::atomic<int64_t> seen{0};
        int64_t frames = 0;
        REFERENCE_TIME lastStop = 0;
        int oddBlocks = 0;  // blocks that are not whole sample frames
        static HRESULT callback(IMediaSample* s, int, void* ctx) {
            auto* self = static_cast<Count*>(ctx);
            if (!s || self->seen.load() >= self->wanted) return S_OK;
            const LONG bytes = s->GetActualDataLength();
            if (bytes % 4 != 0) ++self->oddBlocks;
            self->frames += bytes / 4;
            REFERENCE_TIME start = 0;
            s->GetTime(&start, &self->lastStop);
            self->seen.fetch_add(1);
            return S_OK;
        }
    } count;
    count.wanted = blocks;

    ft::Graph g;
    auto source = g.add(CLSID_PcmFeed2CH, L"Audio Source 2CH");
    auto grabber = g.add(CLSID_SampleFrameGrabber, L"Audio Sample Grabber");
    auto renderer = g.add(CLSID_NullRenderer, L"Null Audio Renderer");
    hx::ComPtr<IToneSourceSettings> settings;
    ft::pinOf(source.get(), PINDIR_OUTPUT)
        ->QueryInterface(IID_IPcmFeed2CHSettings, settings.putVoid());
    ASSERT_TRUE(settings);
    settings->SetFrameDuration(Duration(ntsc));
    hx::ComPtr<IFrameGrabberSample> grab;
    grabber->QueryInterface(IID_IFrameGrabberSample, grab.putVoid());
    grab->SetCallback(&Count::callback, &count);
    ASSERT_EQ(g.connect(source.get(), grabber.get()), S_OK);
    ASSERT_EQ(g.connect(grabber.get(), renderer.get()), S_OK);
    g.noClock();  // simulated: as fast as the graph runs
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    hx::testing::WaitFor([&] { return count.seen.load() >= blocks; });
    g.control->Stop();

    ASSERT_EQ(count.seen.load(), blocks);
    EXPECT_EQ(count.oddBlocks, 0);
    // 172,799,827 frames, where blocks of 1602 would have run 43,157 frames
    // (0.9 s) ahead of the pictures.
    EXPECT_EQ(count.frames, AudioFor(blocks, ntsc));
    EXPECT_EQ(count.lastStop, count.frames * 10000000LL / 48000);
    const double videoEnd = blocks * Duration(ntsc);
    EXPECT_LT(std::abs(double(count.lastStop) - videoEnd), 10000000.0 / 48000);
}
