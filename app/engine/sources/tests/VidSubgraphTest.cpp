// The video and still-image clip source on files generated with the ffmpeg
// program: pictures and their timeline times against the file decoded by
// ffmpeg itself, seeks, stills held for the clip's length, missing media,
// the builder chosen by the file's own extension, and samples shorter than
// their picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/engine/StartWaits.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/SourcePicture.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/VidSubgraph.h"
#include "app/engine/sources/tests/SourceTestSupport.h"
#include "common/media/tests/TestMedia.h"
#include "common/model/Component.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/dshow/BaseSample.h"
#include "platform/dshow/SamplePicture.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;
using media_test::dir;

namespace {

constexpr int kW = 160, kH = 120;

// Polls until done() holds (or the hang limit).
bool waitForVideo(const std::function<bool()>& done) {
    return hx::testing::WaitFor(done);
}

// Mean absolute difference of the source's bottom-up BGRA picture against
// ffmpeg's top-down one (colour bytes only).
double difference(const uint8_t* bottomUp, const std::vector<uint8_t>& topDown, int w, int h) {
    if (topDown.size() < size_t(w) * h * 4) return 1e9;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = bottomUp + size_t(h - 1 - y) * w * 4;
        const uint8_t* b = topDown.data() + size_t(y) * w * 4;
        for (int x = 0; x < w * 4; ++x)
            if (x % 4 != 3) sum += std::abs(int(a[x]) - int(b[x]));
    }
    return sum / (double(w) * h * 3);
}

// The CPU copy of the picture a frame carries: its current picture when the
// source wrote it there (media and output of one size), else its input.
const uint8_t* cpuPicture(const MixFrame* f) {
    if (f->gpuBuffer && f->gpuBuffer->iState == 0 && f->gpuBuffer->pCpuPixels)
        return f->gpuBuffer->pCpuPixels;
    return f->gpuBuffer3 ? f->gpuBuffer3->pCpuPixels : nullptr;
}

// A builder's notice is a failure of the test that caused it. deliveryFormat
// and scaleOnCpu: how the source delivers its pictures.
SourceOptions FailOnNotice(uint32_t deliveryFormat = 0, bool scaleOnCpu = true) {
    SourceOptions options;
    options.deliveryFormat = deliveryFormat;
    options.scaleOnCpu = scaleOnCpu;
    options.notices = [](const char* text, const char* caption) {
        ADD_FAILURE() << caption << ": " << text;
    };
    return options;
}

class VideoSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_test::registerFilters();
        ASSERT_EQ(InitConverterLib(1), 0);
        const std::string src = "testsrc2=size=160x120:rate=25:duration=3";
        media_test::ffmpeg({"-f", "lavfi", "-i", src, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-g", "25", (dir() / "clip.mp4").string()});
        fs::create_directories(dir() / "CLIPS.AVI");
        media_test::ffmpeg({"-f", "lavfi", "-i", src, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            (dir() / "CLIPS.AVI" / "SHOT.MOV").string()});
        // 66 pixels of 24 bits: 198 bytes of picture in rows of 200.
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=66x50:rate=1", "-frames:v", "1",
                            "-pix_fmt", "bgr24", (dir() / "still.bmp").string()});
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
                            (dir() / "still.jpg").string()});
        // A 1080p picture of 24 bits: a file three times its pixel count
        // (bars: scaled down, the places looked at stay in one colour).
        media_test::ffmpeg({"-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=1", "-frames:v",
                            "1", "-pix_fmt", "bgr24", (dir() / "still-hd.bmp").string()});
    }
    static void TearDownTestSuite() {
        ConverterPoolReleaseUnused();
        ReleaseConverterLib();
    }

    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        clip.header.speed = 1.0f;
        bind.start = 1000;  // the clip starts 1 s into the timeline
        bind.inPoint = 0;
        bind.outPoint = 3000;
        bind.end = 4000;
    }

    void open(VidSubgraph& s, const fs::path& file) {
        s.SetFrameQuantum(400000);
        s.m_outWidth = kW;
        s.m_outHeight = kH;
        ASSERT_EQ(s.Open(file.string().c_str(), 0, 0), 0);
        ASSERT_EQ(s.IsCreated(), 1);
    }

    // The picture for the output frame at timeline ms, once decoded.
    static MixFrame* frameAt(VidSubgraph& s, double ms) {
        const int64_t t = static_cast<int64_t>(ms * 10000), e = t + 400000;
        EXPECT_TRUE(waitForVideo([&] { return s.DecodedUntilMs() >= ms + 40 - 0.5; })) << ms;
        MixFrame* f = nullptr;
        EXPECT_EQ(s.GetFrame(&f, t, e, 0), 0);
        return f;
    }

    void RefusesShortSamples(uint32_t format);

    CComponent clip;
    CompPlayerBind bind;
};

}  // namespace

TEST_F(VideoSource, PlaysSeeksAndDeliversEachPictureAtItsTime) {
    // ffmpeg's own pictures, decoded before playing: a mixer that stalls for
    // two seconds loses pictures (the streaming thread gives up on them).
    const auto file = dir() / "clip.mp4";
    std::map<int, std::vector<uint8_t>> reference;
    for (int i : {0, 1, 2, 13, 14, 24, 25, 50})
        reference[i] = media_test::decodeFrame(file, 40.0 * i);
    // RGB32, finished on the CPU, so that every picture can be compared
    // here (YUV at the output's size would go up to the GPU as planes).
    VidSubgraph s(FailOnNotice(kTagRGB32));
    open(s, dir() / "clip.mp4");
    EXPECT_EQ(s.VideoStreams(), 1);
    EXPECT_EQ(s.UsesSplitterSource(), 1);
    EXPECT_NEAR(s.FrameMs(), 40, 0.01);
    EXPECT_NEAR(s.MediaDuration(), 30000000, 400000);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    EXPECT_EQ(s.GetState(), 2);

    // The first second, pulled frame by frame as the mixer does: timeline
    // 1000 ms onwards is media 0 onwards.
    for (int i = 0; i < 25; ++i) {
        const double ms = 1000 + 40.0 * i;
        MixFrame* f = frameAt(s, ms);
        ASSERT_NE(f, nullptr);
        // A picture the streaming thread gave up on (the mixer stalled for
        // two seconds) shows as its neighbour here: the count tells which.
        EXPECT_EQ(f->startTime, static_cast<int64_t>(ms))
            << i << ", pictures given up: " << s.DroppedSamples();
        EXPECT_EQ(f->stopTime, static_cast<int64_t>(ms + 40)) << i;
        ASSERT_NE(f->gpuBuffer3, nullptr);
        EXPECT_EQ(f->sourceWidth, kW);
        if (i == 0 || i == 1 || i == 13 || i == 24) {
            const double right = difference(cpuPicture(f), reference[i], kW, kH);
            const double next = difference(cpuPicture(f), reference[i + 1], kW, kH);
            EXPECT_LT(right, 3.0) << i;
            EXPECT_LT(right, next) << i;
        }
        s.ReleaseFrame(f);
    }

    // A seek to media 2 s: the next pictures are of media 2 s, on the timeline at 3 s.
    // The graph runs on meanwhile, so its position is 2 s plus the time the
    // two commands took (more than a frame on a loaded machine); after a
    // stall its decoder catches up by the frames it queues, so it may stand
    // up to that queue ahead of the wall clock. Far from 2 s it did not seek.
    const int64_t seekNs = hx::hiresNowNs();
    EXPECT_EQ(s.Seek(2000 * 10000, 1000, 0, 0), 0);
    int64_t current = 0;
    double stop = 0;
    EXPECT_EQ(s.GetPosition(&current, &stop), 0);
    const int64_t took = (hx::hiresNowNs() - seekNs) / 100;  // in 100 ns
    EXPECT_GE(current, 20000000 - 400000);
    EXPECT_LE(current, 20000000 + took + 10000000);
    MixFrame* f = frameAt(s, 3000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->startTime, 3000);
    EXPECT_LT(difference(cpuPicture(f), reference[50], kW, kH), 3.0);
    s.ReleaseFrame(f);

    s.Stop();
    EXPECT_EQ(s.GetState(), 0);
    s.Close();
    EXPECT_EQ(s.IsCreated(), 0);
}

TEST_F(VideoSource, FirstPictureAfterASeekEmptiesTheOtherSlots) {
    VidSubgraph s(FailOnNotice());
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    // Paused: the graph cues its first picture.
    ASSERT_TRUE(waitForVideo([&] { return s.FilledSlots() >= 1; }));
    s.Seek(1000 * 10000, 1000, 0, 0);
    ASSERT_TRUE(waitForVideo([&] { return s.DecodedUntilMs() >= 2000; }));
    MixFrame* f = nullptr;
    ASSERT_EQ(s.GetFrame(&f, 0, 0, 0), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(f->startTime, 2000);
    s.ReleaseFrame(f);
}

// BT.601 video-range luma and chroma of a BGRA pixel.
int lumaOf(const uint8_t* p) {
    return int(std::lround(16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255));
}
int chromaOf(const uint8_t* p, bool v) {
    return v ? int(std::lround(128 + (112 * p[2] - 93.786 * p[1] - 18.214 * p[0]) / 255))
             : int(std::lround(128 + (-37.797 * p[2] - 74.203 * p[1] + 112 * p[0]) / 255));
}

// Mean difference of a top-down plane of w x h against the reference picture
// (top-down BGRA of step x step times the plane's size) turned into one
// component by pick, sampling the top-left pixel of each step x step block.
double planeDifference(const uint8_t* plane, int w, int h, int step,
                       const std::vector<uint8_t>& reference, int (*pick)(const uint8_t*)) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum += std::abs(int(plane[size_t(y) * w + x]) -
                            pick(&reference[(size_t(y) * step * w * step + size_t(x) * step) * 4]));
    return sum / (double(w) * h);
}

// Every pixel format the decoder hands over shows the clip's picture: RGB32
// and formats the GPU cannot convert are finished on the CPU; YUV the GPU
// converts goes up as planes, top-down, the luma plane first at its full
// width (planar 4:2:0: then U and V planes of half the width and height).
// Without a GPU everything is finished on the CPU.
TEST_F(VideoSource, EachDeliveredFormatCarriesTheClipsPicture) {
    const auto reference = media_test::decodeFrame(dir() / "clip.mp4", 0);
    ASSERT_GE(reference.size(), size_t(kW) * kH * 4);
    for (uint32_t format : {kTagRGB32, kTagYUY2, pixmill::kFmtI420}) {
        SCOPED_TRACE(format);
        VidSubgraph s(FailOnNotice(format));
        open(s, dir() / "clip.mp4");
        EXPECT_EQ(s.MediaFormat(), format);
        ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
        s.Run(1.0f);
        MixFrame* f = frameAt(s, 1000);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->startTime, 1000);
        // Planes went up when the GPU converts the format and the source has
        // a converter instance (the pool gives none without a GPU).
        const bool planes = f->gpuBuffer->iState != 0;
        EXPECT_EQ(planes,
                  IsConverterGpuEnabled() && CPixmill::IsConversionSupportedInGPU(format, 0, 0));
        if (!planes) {
            EXPECT_LT(difference(cpuPicture(f), reference, kW, kH), 3.0);
            // A picture converted from YUV is marked opaque for the mixer;
            // 32-bit pictures keep their alpha as the decoder gave it.
            EXPECT_EQ(CpuPixelsOpaque(*f->gpuBuffer), format != kTagRGB32);
        } else {
            const uint8_t* y = f->gpuBuffer3->pCpuPixels;
            EXPECT_LT(planeDifference(y, kW, kH, 1, reference, lumaOf), 3.0);
            if (format == pixmill::kFmtI420) {
                const uint8_t* u = y + kW * kH;
                const uint8_t* v = u + (kW / 2) * (kH / 2);
                EXPECT_LT(planeDifference(u, kW / 2, kH / 2, 2, reference,
                                          [](const uint8_t* p) { return chromaOf(p, false); }),
                          8.0);
                EXPECT_LT(planeDifference(v, kW / 2, kH / 2, 2, reference,
                                          [](const uint8_t* p) { return chromaOf(p, true); }),
                          8.0);
            }
        }
        s.ReleaseFrame(f);
    }
}

// Planar 4:2:0 pictures of interlaced media pass the field swap plane by
// plane: with the lines of the first field doubled (mode 3), every odd row
// of the picture repeats the even row above it, and those rows are the
// clip's own.
TEST_F(VideoSource, PlanarPicturesPassTheFieldSwapPlaneByPlane) {
    const auto reference = media_test::decodeFrame(dir() / "clip.mp4", 0);
    ASSERT_GE(reference.size(), size_t(kW) * kH * 4);
    VidSubgraph s(FailOnNotice(pixmill::kFmtI420));
    s.SetFrameQuantum(400000);
    s.m_outWidth = kW;
    s.m_outHeight = kH;
    s.SetFieldSwap(1);  // the clip's field order, as the source manager sets it
    ASSERT_EQ(s.Open((dir() / "clip.mp4").string().c_str(), 0, 1), 0);
    EXPECT_EQ(s.SwapMode(), 3);
    EXPECT_EQ(s.MediaFormat(), pixmill::kFmtI420);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    MixFrame* f = frameAt(s, 1000);
    ASSERT_NE(f, nullptr);
    if (f->gpuBuffer->iState == 0 || !CPixmill::IsConversionSupportedInGPU(f->sourceTag, 1, 0)) {
        const uint8_t* bgra = cpuPicture(f);  // bottom-up
        auto row = [&](int y) { return bgra + size_t(kH - 1 - y) * kW * 4; };
        double repeat = 0, own = 0;
        for (int y = 0; y < kH; y += 2)
            for (int x = 0; x < kW * 4; ++x) {
                if (x % 4 == 3) continue;
                repeat += std::abs(int(row(y)[x]) - int(row(y + 1)[x]));
                own += std::abs(int(row(y)[x]) - int(reference[size_t(y) * kW * 4 + x]));
            }
        const double n = double(kW / 2) * kH * 3;
        EXPECT_LT(repeat / n, 1.0);
        EXPECT_LT(own / n, 6.0);
    }
    s.ReleaseFrame(f);
}

// With the clip at the very start of the timeline, the frame at time 0 is
// the clip's first picture, not an empty slot (whose times, 0 and 0, are
// nearer to time 0 than the picture's 0 and 40).
TEST_F(VideoSource, TheFrameAtTimeZeroIsTheFirstPicture) {
    const auto reference = media_test::decodeFrame(dir() / "clip.mp4", 0);
    VidSubgraph s(FailOnNotice(kTagRGB32));
    open(s, dir() / "clip.mp4");
    bind.start = 0;
    bind.end = 3000;
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    MixFrame* f = frameAt(s, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->startTime, 0);
    EXPECT_EQ(f->stopTime, 40);
    EXPECT_LT(difference(cpuPicture(f), reference, kW, kH), 3.0);
    s.ReleaseFrame(f);
}

// Where the picture goes decides what the decoder is asked for: planar 4:2:0
// at the output's own size, YUV the GPU converts when it scales there, RGB32
// when it is scaled on the streaming thread or has fields to work on.
TEST_F(VideoSource, TheDecoderIsAskedForTheFormWherePictureGoes) {
    const uint32_t gpuYuv = CPixmill::IsConversionSupportedInGPU(pixmill::kFmtI420, 0, 0)
        ? pixmill::kFmtI420
        : kTagYUY2;
    struct Case {
        const char* what;
        int outW, outH, fieldOrder;
        bool cpuScale;
        uint32_t format;
    } cases[] = {
        {"own size", kW, kH, 0, true, pixmill::kFmtI420},
        {"scaled on the CPU", kW / 2, kH / 2, 0, true, kTagRGB32},
        {"scaled on the GPU", kW / 2, kH / 2, 0, false, gpuYuv},
        {"interlaced", kW, kH, 1, true, kTagRGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VidSubgraph s(FailOnNotice(0, c.cpuScale));
        s.SetFrameQuantum(400000);
        s.m_outWidth = c.outW;
        s.m_outHeight = c.outH;
        ASSERT_EQ(s.Open((dir() / "clip.mp4").string().c_str(), 0, c.fieldOrder), 0);
        EXPECT_EQ(s.MediaFormat(), c.format);
    }
}

// A video picture scaled to half its size on the streaming thread: upright,
// and close to ffmpeg's own picture averaged over 2 x 2 pixels.
TEST_F(VideoSource, VideoScaledOnTheStreamingThreadStaysUpright) {
    const auto reference = media_test::decodeFrame(dir() / "clip.mp4", 0);
    ASSERT_GE(reference.size(), size_t(kW) * kH * 4);
    constexpr int w = kW / 2, h = kH / 2;
    std::vector<uint8_t> half(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += reference[(size_t(2 * y + dy) * kW + 2 * x + dx) * 4 + ch];
                half[(size_t(y) * w + x) * 4 + ch] = uint8_t((sum + 2) / 4);
            }
    std::vector<uint8_t> upsideDown(half.size());
    for (int y = 0; y < h; ++y)
        std::memcpy(&upsideDown[size_t(y) * w * 4], &half[size_t(h - 1 - y) * w * 4],
                    size_t(w) * 4);

    VidSubgraph s(FailOnNotice());
    s.SetFrameQuantum(400000);
    s.m_outWidth = w;
    s.m_outHeight = h;
    ASSERT_EQ(s.Open((dir() / "clip.mp4").string().c_str(), 0, 0), 0);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    MixFrame* f = frameAt(s, 1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->gpuBuffer->iState, 0);  // finished here, for the mixer to upload
    const double right = difference(f->gpuBuffer->pCpuPixels, half, w, h);
    EXPECT_LT(right, 6.0);
    EXPECT_LT(right * 3, difference(f->gpuBuffer->pCpuPixels, upsideDown, w, h));
    EXPECT_EQ(f->gpuBuffer->pCpuPixels[3], 255);
    s.ReleaseFrame(f);
}

// Pixels of a bottom-up output picture against ffmpeg's top-down picture of
// the media size at the same relative places (after scaling).
void expectScaledLike(const uint8_t* out, const std::vector<uint8_t>& media, int mw, int mh) {
    ASSERT_GE(media.size(), size_t(mw) * mh * 4);
    for (auto [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.25, 0.3}, std::pair{0.7, 0.8}}) {
        const int ox = int(fx * kW), oy = int(fy * kH), x = int(fx * mw), y = int(fy * mh);
        const uint8_t* o = out + (size_t(kH - 1 - oy) * kW + ox) * 4;
        const uint8_t* m = media.data() + (size_t(y) * mw + x) * 4;
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(o[ch], m[ch], 48) << fx << "," << fy;
    }
}

// A still holds its picture for the clip's length. Scaled into the output on
// the streaming thread (the default), or on the GPU engine from its picture
// at its own size.
TEST_F(VideoSource, StillImagesHoldTheirPictureForTheClipLength) {
    struct Case {
        const char* file;
        int w, h;
    } cases[] = {{"still.bmp", 66, 50}, {"still-hd.bmp", 1920, 1080}, {"still.jpg", 64, 48}};
    for (const Case& c : cases)
        for (bool cpuScale : {true, false}) {
            SCOPED_TRACE(std::string(c.file) + (cpuScale ? " scaled on the CPU" : " on the GPU"));
            VidSubgraph s(FailOnNotice(0, cpuScale));
            s.SetFrameQuantum(400000);
            s.m_outWidth = kW;
            s.m_outHeight = kH;
            ASSERT_EQ(s.Open((dir() / c.file).string().c_str(), 0, 0), 0);
            ASSERT_EQ(s.IsCreated(), 1);
            EXPECT_EQ(s.IsStill(), 1);
            ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
            s.Run(1.0f);
            const auto expected = media_test::decodeFrame(dir() / c.file, 0);
            ASSERT_TRUE(waitForVideo([&] { return s.FilledSlots() >= 1; }));
            for (double ms : {1000.0, 1040.0, 2500.0, 3960.0}) {
                MixFrame* f = nullptr;
                ASSERT_EQ(s.GetFrame(&f, int64_t(ms * 10000), int64_t(ms * 10000) + 400000, 0), 0);
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->sourceWidth, c.w);
                if (cpuScale) {
                    EXPECT_EQ(f->gpuBuffer->iState, 0);  // for the mixer to upload
                    expectScaledLike(f->gpuBuffer->pCpuPixels, expected, c.w, c.h);
                } else {
                    EXPECT_LT(difference(f->gpuBuffer3->pCpuPixels, expected, c.w, c.h), 3.0) << ms;
                }
                EXPECT_EQ(cpuPicture(f)[3], 255);  // opaque
                s.ReleaseFrame(f);
            }
            if (!cpuScale && IsConverterGpuEnabled()) {
                // Read back from the GPU engine. A conversion the GPU thread
                // has not taken within its poster's wait is withdrawn and the
                // frame goes out as it is (a starved machine): ask again until
                // one is read back.
                MixFrame* f = nullptr;
                ASSERT_TRUE(waitForVideo([&] {
                    if (s.GetFrame(&f, 20000000, 20400000, 0) != 0) return false;
                    f->gpuBuffer->iReadBack = 1;
                    s.ReleaseFrame(f);
                    if (s.GetFrame(&f, 20400000, 20800000, 0) != 0) return false;
                    const uint8_t* centre =
                        f->gpuBuffer->pCpuPixels + (size_t(kH / 2) * kW + kW / 2) * 4;
                    if (centre[0] || centre[1] || centre[2]) return true;
                    s.ReleaseFrame(f);
                    return false;
                }));
                expectScaledLike(f->gpuBuffer->pCpuPixels, expected, c.w, c.h);
                s.ReleaseFrame(f);
            }
        }
}

TEST_F(VideoSource, MissingMediaOpensAndShowsTheDefaultPicture) {
    SourceOptions options = FailOnNotice();
    options.defaultPictures = [](int type, DefaultClipPicture* p) {
        if (type != 8) return false;
        p->width = 4;
        p->height = 4;
        p->pixels.assign(4 * 4 * 4, 0);
        for (size_t i = 0; i < p->pixels.size(); i += 4) {
            p->pixels[i + 2] = 200;  // red
            p->pixels[i + 3] = 255;
        }
        return true;
    };
    VidSubgraph s(options);
    open(s, dir() / "nowhere.mp4");
    EXPECT_EQ(s.MediaMissing(), 1);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    EXPECT_EQ(s.GetState(), 1);
    s.Run(1.0f);
    EXPECT_EQ(s.GetState(), 2);
    MixFrame* f = nullptr;
    ASSERT_EQ(s.GetFrame(&f, 20000000, 20400000, 0), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->gpuBuffer3, nullptr);
    EXPECT_EQ(f->sourceWidth, 720);
    // Scaled into the output on the streaming thread.
    ASSERT_EQ(cpuPicture(f), f->gpuBuffer->pCpuPixels);
    const uint8_t* px = cpuPicture(f) + (size_t(kH / 2) * kW + kW / 2) * 4;
    EXPECT_EQ(px[2], 200);
    EXPECT_EQ(px[1], 0);
    s.ReleaseFrame(f);
}

// A slot asked for before any picture reached it is opaque black on the
// CPU, ready for the mixer's CPU road: no GPU pass makes it (on a software
// renderer that one pass built the converter's textures for nothing).
TEST_F(VideoSource, APictureNeverWrittenIsOpaqueBlackOnTheCpu) {
    VidSubgraph s(FailOnNotice());
    open(s, dir() / "clip.mp4");
    MixFrame* f = nullptr;
    ASSERT_EQ(s.GetFrame(&f, 0, 0, 0), 0);
    ASSERT_NE(f, nullptr);
    const GpuCpuBuffer* b = f->gpuBuffer;
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->pCpuPixels, nullptr);
    EXPECT_EQ(b->iState, 0);
    EXPECT_EQ(b->iCpuSerial, b->iSerial);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, b->pCpuPixels + i * 4, 4);
        wrong += v != 0xFF000000u;
    }
    EXPECT_EQ(wrong, 0u);
    s.ReleaseFrame(f);
}

// The clip's effects run over each picture handed to the mixer, reading its
// current picture.
// A mixer composing on the CPU is handed the decoded 4:2:0 planes (black
// ones for a slot never written) and the 32-bit picture is made only when
// it asks; a caller that takes no planes gets the picture as before.
TEST_F(VideoSource, AMixerTakingPlanesGetsThemUntilItAsksForThePicture) {
    const auto file = dir() / "clip.mp4";
    const std::vector<uint8_t> reference = media_test::decodeFrame(file, 400);
    VidSubgraph s(FailOnNotice());
    open(s, file);
    std::vector<uint8_t> converted(size_t(kW) * kH * 4);
    auto convert = [&](const tagPlanes420* planes) {
        return ConvertPlanesToArgb(nullptr, *planes, kW, kH, converted.data());
    };

    MixFrame* f = nullptr;
    const tagPlanes420* planes = nullptr;
    ASSERT_EQ(s.GetFrameOrPlanes(&f, 0, 0, &planes), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(planes, nullptr);
    ASSERT_EQ(convert(planes), 0);
    for (size_t i = 0; i < converted.size(); i += 4)
        ASSERT_EQ(0xFF000000u,
                  uint32_t(converted[i]) | uint32_t(converted[i + 1]) << 8 |
                      uint32_t(converted[i + 2]) << 16 | uint32_t(converted[i + 3]) << 24)
            << i / 4;
    s.ReleaseFrame(f);

    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    // Pulled frame by frame from the clip's start (timeline 1000 ms is media
    // 0), as the mixer does: the ring holds only a few pictures ahead.
    auto pull = [&](double ms, const tagPlanes420** p) {
        EXPECT_TRUE(waitForVideo([&] { return s.DecodedUntilMs() >= ms + 40 - 0.5; })) << ms;
        MixFrame* got = nullptr;
        const int64_t t = static_cast<int64_t>(ms * 10000);
        EXPECT_EQ(s.GetFrameOrPlanes(&got, t, t + 400000, p), 0);
        return got;
    };
    for (int i = 0; i < 10; ++i) s.ReleaseFrame(pull(1000 + 40.0 * i, &planes));
    f = pull(1400, &planes);  // media 400 ms
    ASSERT_NE(f, nullptr);
    ASSERT_NE(planes, nullptr);
    // The decoder's own picture, taken from its sample by reference: no
    // copy into any buffer of the slot, its rows padded as the codec laid
    // them out.
    EXPECT_NE(planes->plane[0], f->gpuBuffer3->pCpuPixels);
    EXPECT_GT(planes->stride[0], kW);
    ASSERT_EQ(convert(planes), 0);
    EXPECT_LT(difference(converted.data(), reference, kW, kH), 3.0);
    // Asked for, the picture is the planes' conversion, current and opaque.
    ASSERT_EQ(s.MakeArgbPicture(f), 0);
    const GpuCpuBuffer* b = f->gpuBuffer;
    EXPECT_EQ(0, std::memcmp(b->pCpuPixels, converted.data(), converted.size()));
    EXPECT_EQ(b->iCpuSerial, b->iSerial);
    EXPECT_EQ(b->iCpuOpaqueSerial, b->iCpuSerial);
    s.ReleaseFrame(f);

    // Without planes the next picture comes as 32 bits.
    f = pull(1440, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(difference(cpuPicture(f), media_test::decodeFrame(file, 440), kW, kH), 3.0);
    s.ReleaseFrame(f);
}

// A decoded picture a slot shows is held by reference: it stays valid after
// the sample that brought it and the allocator (the decoder) behind that are
// gone, reads as the picture it is despite its padded rows, and is let go
// with the ring.
TEST_F(VideoSource, ASlotHoldsTheDecodedPictureItShowsAfterItsDecoderIsGone) {
    // Never played: the picture below is the only one the ring is given.
    VidSubgraph s(FailOnNotice());
    open(s, dir() / "clip.mp4");
    MixFrame* f = nullptr;
    const tagPlanes420* planes = nullptr;
    ASSERT_EQ(s.GetFrameOrPlanes(&f, 0, 0, &planes), 0);  // the mixer takes planes
    s.ReleaseFrame(f);

    // A picture as a codec lays it out: each plane a block of its own, rows
    // padded, rows below the picture, the padding not part of it.
    constexpr int kCw = kW / 2, kCh = kH / 2;
    const int strides[3] = {kW + 64, kCw + 32, kCw + 32};
    std::vector<uint8_t> flat(size_t(PictureBytes(pixmill::kFmtI420, kW, kH)));
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = uint8_t(16 + (i * 7 + i / 160) % 220);
    struct Owner {
        std::vector<uint8_t> plane[3];
        std::atomic<bool>* freed;
        ~Owner() { freed->store(true); }
    };
    std::atomic<bool> freed{false};
    auto* owner = new Owner;
    owner->freed = &freed;
    auto* held = new hx::HeldPlanes;
    const uint8_t* from = flat.data();
    for (int i = 0; i < 3; ++i) {
        const int pw = i ? kCw : kW, ph = i ? kCh : kH;
        owner->plane[i].assign(size_t(strides[i]) * (ph + 8), uint8_t(0xE1));
        for (int y = 0; y < ph; ++y, from += pw)
            std::memcpy(&owner->plane[i][size_t(y) * strides[i]], from, size_t(pw));
        held->data[i] = owner->plane[i].data();
        held->stride[i] = strides[i];
    }
    held->width = kW;
    held->height = kH;
    {
        HRESULT hr = S_OK;
        auto* a = new CMemAllocator("decoder", nullptr, &hr);
        hx::ComPtr<IMemAllocator> alloc;
        a->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.putVoid());
        ALLOCATOR_PROPERTIES req{1, LONG(flat.size()), 1, 0}, got{};
        ASSERT_EQ(alloc->SetProperties(&req, &got), S_OK);
        ASSERT_EQ(alloc->Commit(), S_OK);
        IMediaSample* sample = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        ASSERT_TRUE(
            AttachSamplePicture(sample, hx::HeldPicture(held, [owner](const hx::HeldPlanes* p) {
                                    delete owner;
                                    delete p;
                                })));
        sample->SetActualDataLength(LONG(flat.size()));
        REFERENCE_TIME t0 = 0, t1 = 400000;
        sample->SetTime(&t0, &t1);
        EXPECT_EQ(s.OnVideoSample(sample, 0), 0);
        sample->Release();
        alloc->Decommit();
    }
    EXPECT_FALSE(freed);

    ASSERT_EQ(s.GetFrameOrPlanes(&f, 0, 400000, &planes), 0);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(planes, nullptr);
    EXPECT_EQ(planes->plane[0], held->data[0]);
    std::vector<uint8_t> want(size_t(kW) * kH * 4), got(want.size());
    ASSERT_EQ(ConvertPictureToArgb(nullptr, flat.data(), int64_t(flat.size()), pixmill::kFmtI420,
                                   kW, kH, want.data(), kW, kH),
              0);
    ASSERT_EQ(ConvertPlanesToArgb(nullptr, *planes, kW, kH, got.data()), 0);
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size()));
    s.ReleaseFrame(f);
    EXPECT_FALSE(freed);
    s.Close();
    EXPECT_TRUE(freed);
}

TEST_F(VideoSource, RunsTheClipsEffectsOnEachFrame) {
    fxtest::RecordingGpu gpu;
    clip.effects.Add(fxtest::MakeEffect(16, {{80, 80}}).release());  // invert
    VidSubgraph s(FailOnNotice());
    s.Effects().SetGpu(&gpu);
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    for (int i = 0; i < 3; ++i) {
        GpuCpuBuffer* current = nullptr;
        MixFrame* f = frameAt(s, 1000 + 40.0 * i);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(gpu.calls.size(), size_t(i + 1));
        EXPECT_EQ(gpu.calls[size_t(i)].call.op, EffectOp::Invert);
        current = gpu.calls[size_t(i)].call.src;
        EXPECT_TRUE(current == f->gpuBuffer || current == f->gpuBuffer2);
        s.ReleaseFrame(f);
    }
}

// Inverts on the CPU what an invert call names, as the converter's pass
// does on the GPU, so that what the effects leave in a frame can be read.
class InvertingGpu : public EffectGpu {
public:
    int Call(const EffectCall& call) override {
        if (call.op != EffectOp::Invert || !call.src || !call.dst || !call.src->pCpuPixels ||
            !call.dst->pCpuPixels)
            return 0;
        const size_t n = size_t(std::min(call.src->iCpuBytes, call.dst->iCpuBytes));
        for (size_t i = 0; i < n; ++i)
            call.dst->pCpuPixels[i] =
                i % 4 == 3 ? call.src->pCpuPixels[i] : uint8_t(255 - call.src->pCpuPixels[i]);
        MarkCpuChanged(call.dst);
        return 0;
    }
};

// A cued clip shows one picture frame after frame, with the effects of the
// moment: an invert does not undo itself every other frame, and an effect
// taken away leaves the picture as decoded.
TEST_F(VideoSource, EffectsOnAPictureShownAgainStartFromThePictureAsDecoded) {
    const auto file = dir() / "clip.mp4";
    const std::vector<uint8_t> decoded = media_test::decodeFrame(file, 0);
    std::vector<uint8_t> inverted = decoded;
    for (size_t i = 0; i < inverted.size(); ++i)
        if (i % 4 != 3) inverted[i] = uint8_t(255 - inverted[i]);
    InvertingGpu gpu;
    clip.effects.Add(fxtest::MakeEffect(16, {{80, 80}}).release());  // invert
    VidSubgraph s(FailOnNotice());
    s.Effects().SetGpu(&gpu);
    open(s, file);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);  // cued at the clip's first picture
    for (int i = 0; i < 3; ++i) {
        MixFrame* f = frameAt(s, 1000);
        ASSERT_NE(f, nullptr);
        EXPECT_LT(difference(cpuPicture(f), inverted, kW, kH), 3.0) << i;
        s.ReleaseFrame(f);
    }
    CComponent plain;
    plain.CopyFrom(clip);
    plain.effects.RemoveAll();
    ASSERT_EQ(s.CopyEffects(&plain), 0);
    MixFrame* f = frameAt(s, 1000);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(difference(cpuPicture(f), decoded, kW, kH), 3.0);
    s.ReleaseFrame(f);
}

TEST_F(VideoSource, TheFileExtensionNotTheFolderPicksTheBuilder) {
    VidSubgraph s(FailOnNotice());
    open(s, dir() / "CLIPS.AVI" / "SHOT.MOV");
    EXPECT_EQ(s.UsesSplitterSource(), 1);
    EXPECT_EQ(s.VideoStreams(), 1);
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Run(1.0f);
    MixFrame* f = frameAt(s, 1000);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->startTime, 1000);
    s.ReleaseFrame(f);
}

// A sample whose data ends before its picture does is refused whole: the
// buffer handed in is exactly as long as the data, so a read past it would
// be caught by the address sanitizer.
TEST_F(VideoSource, ASampleShorterThanItsPictureIsRefused) {
    for (uint32_t format : {kTagRGB32, kTagYUY2, pixmill::kFmtI420}) {
        SCOPED_TRACE(format);
        RefusesShortSamples(format);
    }
}

void VideoSource::RefusesShortSamples(uint32_t format) {
    VidSubgraph s(FailOnNotice(format));
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    ASSERT_TRUE(waitForVideo([&] { return s.FilledSlots() >= 1; }));
    s.Stop();
    const int filled = s.FilledSlots();
    const LONG picture = LONG(PictureBytes(s.MediaFormat(), kW, kH));
    ASSERT_GT(picture, 64);
    for (LONG length : {picture - 1, picture / 2, LONG(4)}) {
        SCOPED_TRACE(length);
        auto data = std::make_unique<BYTE[]>(size_t(length));
        HRESULT hr = S_OK;
        CMediaSample sample("short", nullptr, &hr, data.get(), length);
        sample.SetActualDataLength(length);
        REFERENCE_TIME t0 = 0, t1 = 400000;
        sample.SetTime(&t0, &t1);
        const int refused = s.RefusedSamples();
        EXPECT_EQ(s.OnVideoSample(&sample, 0), 0);
        EXPECT_EQ(s.RefusedSamples(), refused + 1);
    }
    // A buffer larger than its data is bounded by the data length too.
    auto big = std::make_unique<BYTE[]>(size_t(picture));
    HRESULT hr = S_OK;
    CMediaSample sample("short", nullptr, &hr, big.get(), picture);
    sample.SetActualDataLength(picture - 64);
    REFERENCE_TIME t0 = 0, t1 = 400000;
    sample.SetTime(&t0, &t1);
    const int refused = s.RefusedSamples();
    s.OnVideoSample(&sample, 0);
    EXPECT_EQ(s.RefusedSamples(), refused + 1);
    EXPECT_LE(s.FilledSlots(), filled);
}

// Rows of packed pictures are rounded to four bytes as bitmaps store them.
TEST(SourcePicture, PackedRowsAreRoundedToFourBytes) {
    struct Case {
        uint32_t format;
        int w, h;
        int64_t bytes;
    } cases[] = {
        {pixmill::kFmtRGB24, 66, 50, 200 * 50}, {pixmill::kFmtRGB24, 3, 2, 12 * 2},
        {pixmill::kFmtRGB32, 3, 2, 12 * 2},     {pixmill::kFmtYUY2, 6, 2, 12 * 2},
        {pixmill::kFmtRGB565, 3, 2, 8 * 2},     {pixmill::kFmtI420, 4, 2, 8 + 2 * 2},
        {pixmill::kFmtRGB24, 0, 2, 0},          {0x12345678, 4, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureBytes(c.format, c.w, c.h), c.bytes) << c.format << " " << c.w;

    // The media line bytes of a prepared frame follow the same rule.
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.bmiHeader.biWidth = 66;
    v.bmiHeader.biHeight = 50;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biPlanes = 1;
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
    MixAllocator a;
    MixFrame f;
    ASSERT_EQ(a.PrepareFrame(&mt, &f, 0), 0);
    EXPECT_EQ(f.pitch2, 200);

    // A 3 x 2 bottom-up 24-bit picture with padded rows converts pixel by pixel.
    const uint8_t dib[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xEE, 0xEE, 0xEE,
                             11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
    uint8_t out[3 * 2 * 4] = {};
    ASSERT_EQ(ConvertPictureToArgb(nullptr, dib, 24, pixmill::kFmtRGB24, 3, 2, out, 3, 2), 0);
    const uint8_t expected[24] = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                                  11, 12, 13, 255, 14, 15, 16, 255, 17, 18, 19, 255};
    EXPECT_EQ(std::memcmp(out, expected, 24), 0);
    EXPECT_EQ(ConvertPictureToArgb(nullptr, dib, 23, pixmill::kFmtRGB24, 3, 2, out, 3, 2), -1);
}

// DV flag, reverse flag and the clip's field order choose the swap mode.
TEST(VideoSourceFieldSwap, ModeFollowsDvReverseAndFieldOrder) {
    struct Case {
        int dv, reverse, order, mode;
    } cases[] = {
        {0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 1, 3}, {1, 0, 1, 0}, {1, 0, 2, 1}, {1, 1, 1, 1},
        {1, 1, 0, 0}, {2, 0, 1, 1}, {2, 0, 0, 0}, {2, 1, 1, 0}, {2, 1, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VidSubgraph::FieldSwapMode(c.dv, c.reverse, c.order), c.mode)
            << c.dv << c.reverse << c.order;
}

namespace {

// What a held source shares with the test; it outlives the source, which may be freed on
// its own worker.
struct Gate {
    hx::Event entered{true, false};
    hx::Event release{true, false};
    hx::Event freed{true, false};
    std::atomic<int> heldAtPosition{-1};
    std::atomic<int> probed{-1};  // the idle flag as a probe command found it
};

// A video source whose worker can be kept inside a command, and that notes how many ring
// locks the mixer's GetFrame held when the worker was asked the position.
class HeldSource : public VidSubgraph {
public:
    static constexpr int kHold = 990, kDrain = 991, kProbe = 992;
    explicit HeldSource(std::shared_ptr<Gate> gate)
        : VidSubgraph(FailOnNotice()), gate_(std::move(gate)) {}
    ~HeldSource() override { gate_->freed.set(); }
    int OnCommand(CCmdProc& c) override {
        if (c.code == kDrain) return 1;
        if (c.code == kProbe) {
            gate_->probed.store(IsInactive());
            return 1;
        }
        if (c.code == kHold) {
            gate_->entered.set();
            gate_->release.wait(60000);  // a hang limit only
            return 1;
        }
        if (c.code == kCmdPosition)
            gate_->heldAtPosition.store(
                std::max(gate_->heldAtPosition.load(), RingLocksHeldByMixer()));
        return VidSubgraph::OnCommand(c);
    }
    void Hold() {
        PostWait(kHold, 0);
        ASSERT_TRUE(gate_->entered.wait(30000));
    }
    // Waits (a hang limit only) until every command posted before has run.
    bool Drain() { return PostWait(kDrain, 60000) == 1; }
    int Queued() { return m_commands.Pending(); }

private:
    std::shared_ptr<Gate> gate_;
};

}  // namespace

// Run and Stop say when their command failed or was not answered in time.
TEST_F(VideoSource, RunAndStopReportAWorkerThatDidNotAnswer) {
    auto gate = std::make_shared<Gate>();
    HeldSource s(gate);
    EXPECT_EQ(s.Run(1.0f), -1);  // no worker yet
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.Hold();
    EXPECT_EQ(s.Run(1.0f), -2);
    EXPECT_EQ(s.Stop(), -2);
    gate->release.set();
    // The commands it did not answer in time still ran, in order: run, pause, rewind.
    ASSERT_TRUE(s.Drain());
    EXPECT_EQ(s.GetState(), 0);
}

// A transport command still queued behind a slow graph change reads as the state it leaves the
// source in, and a position asked meanwhile is the one read last. The kernel's paused pass
// stops and cues every source that does not read cued, and seeks one whose position is far
// from its own: a pause queued behind a slow stop read as stopped and a position not answered
// read as 0, so each pass stopped or sought the source again, each flushing the picture on its
// way, and a loaded machine never showed one.
TEST_F(VideoSource, QueuedTransportReadsAsTheStateItLeavesAndThePositionAsReadLast) {
    auto gate = std::make_shared<Gate>();
    HeldSource s(gate);
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 1000), 0);
    ASSERT_EQ(s.Pause(), 0);
    ASSERT_EQ(s.GetState(), 1);
    int64_t known = 0, cur = 0;
    double stop = 0;
    ASSERT_EQ(s.GetPosition(&known, &stop), 0);
    ASSERT_GT(known, 0);
    ASSERT_EQ(s.Stop(), 0);
    ASSERT_EQ(s.GetState(), 0);

    s.Hold();
    s.Pause();  // not answered: queued behind the held command
    EXPECT_EQ(s.GetState(), 1);
    EXPECT_EQ(s.GetPosition(&cur, &stop), -2);
    EXPECT_EQ(cur, known);
    EXPECT_EQ(s.Stop(), -2);
    EXPECT_EQ(s.GetState(), 0);
    gate->release.set();
    ASSERT_TRUE(s.Drain());
    EXPECT_EQ(s.GetState(), 0);
    ASSERT_EQ(s.Pause(), 0);
    EXPECT_EQ(s.GetState(), 1);
}

// Made idle as the kernel prepares the first frame past a clip's end, the source is idle for
// that frame's mix even while its worker is busy with graph work: the mix showed the media
// beyond the clip's out point for as long as the worker took. Woken, it waits its turn behind
// the work before (the seek that readies its picture), and both words end as last given.
TEST_F(VideoSource, IdleCountsAtOnceWhileTheWorkerIsBusyWakingInItsTurn) {
    auto gate = std::make_shared<Gate>();
    HeldSource s(gate);
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.SetInactive(0);
    ASSERT_TRUE(s.Drain());
    ASSERT_EQ(s.IsInactive(), 0);

    s.Hold();
    // A wake queued behind the worker's work, then idle: the wake, run late,
    // does not wake the source again.
    s.SetInactive(0);
    s.PostWait(HeldSource::kProbe, 0);
    s.SetInactive(1);
    EXPECT_EQ(s.IsInactive(), 1) << "idle waited for the busy worker";
    s.SetInactive(0);
    EXPECT_EQ(s.IsInactive(), 1) << "woken ahead of the work queued before";
    gate->release.set();
    ASSERT_TRUE(s.Drain());
    EXPECT_EQ(gate->probed.load(), 1) << "a stale wake woke the source after idle";
    EXPECT_EQ(s.IsInactive(), 0);
}

// The scheduler asks every playing clip's source to be awake and to keep its layer mode on
// every frame. An ask for what the source already is queues nothing for its worker; one that
// matches the flag while a word of its kind is still queued is queued all the same, or the
// word before it would be the last to run.
TEST_F(VideoSource, AsksThatChangeNothingQueueNothingAndTheLastAskStillWins) {
    auto gate = std::make_shared<Gate>();
    HeldSource s(gate);
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    s.SetInactive(0);
    s.SetLayerMode(1);
    ASSERT_TRUE(s.Drain());

    s.Hold();
    s.SetInactive(0);
    s.SetLayerMode(1);
    s.SetLayerMode(7);  // passed over by the worker in any case
    EXPECT_EQ(s.Queued(), 0) << "an ask that changes nothing was queued";
    s.SetLayerMode(0);
    s.SetLayerMode(1);  // the mode still reads 1, but a 0 is queued
    s.SetInactive(1);
    s.SetInactive(0);
    s.SetInactive(1);  // the flag already reads 1, but a wake is queued
    EXPECT_EQ(s.Queued(), 5);
    gate->release.set();
    ASSERT_TRUE(s.Drain());
    int mode = -1;
    s.GetLayerMode(&mode);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(s.IsInactive(), 1);
}

// Fast motion asks the worker for the position and seeks on every frame: the mixer holds no
// lock of the ring meanwhile, or the streaming thread would stall on the slot it writes.
TEST_F(VideoSource, FastMotionAsksThePositionHoldingNoRingLock) {
    auto gate = std::make_shared<Gate>();
    HeldSource s(gate);
    open(s, dir() / "clip.mp4");
    ASSERT_EQ(s.Attach(&clip, &bind, 0), 0);
    ASSERT_TRUE(waitForVideo([&] { return s.FilledSlots() >= 1; }));
    ASSERT_EQ(s.Run(2.0f), 0);
    for (int i = 0; i < 4; ++i) {
        MixFrame* f = nullptr;
        const int64_t t = (1000 + 40 * i) * 10000;
        ASSERT_EQ(s.GetFrame(&f, t, t + 400000, 0), 0);
        s.ReleaseFrame(f);
    }
    EXPECT_EQ(gate->heldAtPosition.load(), 0);
    s.Stop();
}

// Freeing a source whose worker is stuck in a command waits no longer than a stop does; the
// worker frees the source once the command returns.
TEST_F(VideoSource, ASourceWithAStuckWorkerIsFreedWithoutWaitingForIt) {
    auto gate = std::make_shared<Gate>();
    auto* s = new HeldSource(gate);
    open(*s, dir() / "clip.mp4");
    s->Hold();
    // A hang limit: only a delete that waits the command out would see it fire.
    std::atomic<bool> watchdogFired{false};
    hx::Thread watchdog;
    watchdog.start(
        [&](hx::Event& stop) {
            if (!stop.wait(40000)) {
                watchdogFired.store(true);
                gate->release.set();
            }
        },
        "watchdog");
    MixSource::CloseAndDelete(s);  // s belongs to its worker or is gone from here on
    EXPECT_FALSE(watchdogFired.load()) << "the delete waited for the stuck command";
    EXPECT_FALSE(gate->freed.wait(0));  // the worker still uses it
    gate->release.set();
    EXPECT_TRUE(gate->freed.wait(30000));
    watchdog.stop();
}
