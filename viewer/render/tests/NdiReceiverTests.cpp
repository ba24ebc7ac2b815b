// The viewer's NDI receiver: source matching, subscribers, the conversion to
// the surface picture, and finding, receiving and re-finding a loopback
// source.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/devices/ndi/NdiLib.h"
#include "viewer/render/NdiSourceReceiver.h"
#include "viewer/render/tests/NdiTestSender.h"
#include "common/testing/WaitFor.h"

namespace {

// Collects the frames a receiver delivers; tests wait on it.
struct FrameLog {
    std::mutex lock;
    std::condition_variable cv;
    int frames = 0;
    uint8_t first[4] = {};  // BGRA of the picture's first pixel

    static int Callback(NdiFrameInfo* f, void* user, NdiCallbackParams*) {
        auto* log = static_cast<FrameLog*>(user);
        {
            std::lock_guard<std::mutex> g(log->lock);
            ++log->frames;
            std::memcpy(log->first, f->frameBuffer, 4);
        }
        log->cv.notify_all();
        return 0;
    }
    NdiCallbackParams Params() {
        NdiCallbackParams p;
        p.user = this;
        p.callback = &FrameLog::Callback;
        return p;
    }
    int Frames() {
        std::lock_guard<std::mutex> g(lock);
        return frames;
    }
    // Calls send until more than `than` frames came (each call followed by a
    // short wait for the frame); false after a hang-sized limit.
    bool SendUntilMoreThan(int than, const std::function<void()>& send) {
        const auto limit = std::chrono::steady_clock::now() + hx::testing::kHangLimit;
        while (std::chrono::steady_clock::now() < limit) {
            send();
            std::unique_lock<std::mutex> g(lock);
            if (cv.wait_for(g, std::chrono::milliseconds(50), [&] { return frames > than; }))
                return true;
        }
        return false;
    }
};

NdiVideoFrame Frame(int w, int h, uint32_t fourCC, std::vector<uint8_t>& data, int stride) {
    NdiVideoFrame f;
    f.xres = w;
    f.yres = h;
    f.fourCC = fourCC;
    f.data = data.data();
    f.lineStrideBytes = stride;
    return f;
}

bool IsRed(const uint8_t* bgra) {
    return bgra[2] > 200 && bgra[1] < 60 && bgra[0] < 60;
}

}  // namespace

TEST(NdiReceiver, SourceMatchesWhenTheWantedNameContainsIt) {
    struct Case {
        const char* wanted;
        const char* source;
        bool match;
    } const cases[] = {
        {"STAGE (CAM)", "CAM", true},
        {"CAM", "STAGE (CAM)", false},
        {"STAGE (CAM)", "STAGE (CAM)", true},
        {"STAGE (CAM 2)", "STAGE (CAM)", false},
        {"", "CAM", false},
        {"CAM", "", false},
        {"CAM", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NdiSourceMatches(c.wanted, c.source), c.match)
            << c.wanted << " / " << (c.source ? c.source : "null");
}

TEST(NdiReceiver, SettingsDefaultPerInputAndRoundTrip) {
    NdiSourceSettings s;
    ASSERT_EQ(ReadNdiInputSettings(&s, 1), 0);
    EXPECT_STREQ(s.sStreamPath, "VideoSource4002");
    EXPECT_EQ(s.iStreamEnabled, 0);
    std::snprintf(s.sStreamPath, sizeof s.sStreamPath, "STAGE (CAM)");
    s.iStreamNum = 3;
    s.iStreamEnabled = 1;
    ASSERT_EQ(WriteNdiInputSettings(&s, 1), 0);
    NdiSourceSettings back;
    ReadNdiInputSettings(&back, 1);
    EXPECT_STREQ(back.sStreamPath, "STAGE (CAM)");
    EXPECT_EQ(back.iStreamNum, 3);
    EXPECT_EQ(back.iStreamEnabled, 1);
    ReadNdiInputSettings(&back, 0);
    EXPECT_STREQ(back.sStreamPath, "VideoSource4001");
    EXPECT_EQ(ReadNdiInputSettings(nullptr, 0), -1);
    EXPECT_EQ(WriteNdiInputSettings(nullptr, 0), -1);
}

TEST(NdiReceiver, OneSubscriberPerUserAndAQuietStop) {
    NdiSourceReceiver r;
    FrameLog log;
    const NdiCallbackParams p = log.Params();
    EXPECT_EQ(r.AddSubscriber(nullptr), -1);
    EXPECT_EQ(r.AddSubscriber(&p), 0);
    EXPECT_EQ(r.AddSubscriber(&p), 0);
    EXPECT_EQ(r.SubscriberCount(), 1);
    EXPECT_EQ(r.Stop(), 0);  // never started
    r.LoadSettings();
    EXPECT_EQ(r.State(), 2);
    r.Shutdown();
    EXPECT_EQ(r.State(), 0);
    EXPECT_EQ(r.SubscriberCount(), 0);
}

// A surface-sized BGRA picture is copied as it is, row by row: a padded
// stride neither shifts the rows nor lets the padding in.
TEST(NdiReceiver, SurfaceSizedPictureCopiedRowByRowWhateverTheStride) {
    for (const int pad : {0, 64}) {
        const int stride = kNdiSurfaceStride + pad;
        std::vector<uint8_t> data(static_cast<size_t>(stride) * kNdiSurfaceHeight, 0xEE);
        for (int y = 0; y < kNdiSurfaceHeight; ++y)
            std::memset(data.data() + static_cast<size_t>(stride) * y, y & 0x7F, kNdiSurfaceStride);
        NdiSourceReceiver r;
        FrameLog log;
        const NdiCallbackParams p = log.Params();
        r.AddSubscriber(&p);
        ASSERT_EQ(r.ProcessVideoFrame(
                      Frame(kNdiSurfaceWidth, kNdiSurfaceHeight, kNdiFourCCBGRA, data, stride)),
                  0);
        EXPECT_EQ(log.Frames(), 1);
        const NdiFrameInfo& f = r.Frame();
        EXPECT_EQ(f.width, kNdiSurfaceWidth);
        EXPECT_EQ(f.height, kNdiSurfaceHeight);
        EXPECT_EQ(f.format, kNdiArgb32Format);
        EXPECT_EQ(f.outputSize, kNdiSurfaceBytes);
        int wrong = 0;
        for (int y = 0; y < kNdiSurfaceHeight; ++y)
            for (int x = 0; x < kNdiSurfaceStride; ++x)
                wrong +=
                    f.frameBuffer[static_cast<size_t>(y) * kNdiSurfaceStride + x] != (y & 0x7F);
        EXPECT_EQ(wrong, 0) << "stride " << stride;
    }
}

// Pictures of other sizes and formats arrive as 1024 x 576 ARGB32; one
// larger than the first gets larger buffers instead of writing past them.
TEST(NdiReceiver, ConvertsAndScalesAndGrowsItsBuffers) {
    NdiSourceReceiver r;
    FrameLog log;
    const NdiCallbackParams p = log.Params();
    r.AddSubscriber(&p);
    std::vector<uint8_t> small = nditest::RedUyvy(640, 360);
    ASSERT_EQ(r.ProcessVideoFrame(Frame(640, 360, kNdiFourCCUYVY, small, 1280)), 0);
    EXPECT_EQ(r.Frame().bufferSize, kNdiSurfaceBytes);
    EXPECT_TRUE(IsRed(log.first));

    std::vector<uint8_t> big = nditest::GreenUyvy(1920, 1080);
    ASSERT_EQ(r.ProcessVideoFrame(Frame(1920, 1080, kNdiFourCCUYVY, big, 0)), 0);
    const NdiFrameInfo& f = r.Frame();
    EXPECT_GE(f.bufferSize, 1920 * 1080 * 4);
    EXPECT_EQ(r.Allocations(), 2);
    EXPECT_EQ(f.width, kNdiSurfaceWidth);
    EXPECT_EQ(f.height, kNdiSurfaceHeight);
    const uint8_t* last = f.frameBuffer + kNdiSurfaceBytes - 4;
    EXPECT_GT(last[1], 150);
    EXPECT_LT(last[2], 80);

    std::vector<uint8_t> bgra(1280 * 720 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) bgra[i] = 0, bgra[i + 1] = 0, bgra[i + 2] = 255;
    ASSERT_EQ(r.ProcessVideoFrame(Frame(1280, 720, kNdiFourCCBGRA, bgra, 0)), 0);
    EXPECT_TRUE(IsRed(log.first));
    EXPECT_EQ(log.Frames(), 3);

    // Pictures that cannot be read are not delivered.
    std::vector<uint8_t> tiny(64);
    EXPECT_EQ(r.ProcessVideoFrame(Frame(16, 2, kNdiFourCCBGRA, tiny, 8)), -1);  // short stride
    EXPECT_EQ(r.ProcessVideoFrame(Frame(0, 2, kNdiFourCCBGRA, tiny, 0)), -1);
    EXPECT_EQ(r.ProcessVideoFrame(Frame(4, 2, NdiFourCC('N', 'V', '1', '2'), tiny, 0)), -1);
    EXPECT_EQ(log.Frames(), 3);
}

// Over the loopback: the source is found by a wanted name that contains its
// NDI name, and never by one that is only part of the source's name.
TEST(NdiReceiver, FindsTheSourceWhoseNameTheWantedNameContains) {
    std::vector<uint8_t> red = nditest::RedUyvy(1920, 1080);
    std::vector<uint8_t> green = nditest::GreenUyvy(1920, 1080);
    auto receive = [](const char* wanted, const std::function<void()>& send, uint8_t* first) {
        NdiSourceReceiver r;
        FrameLog log;
        const NdiCallbackParams p = log.Params();
        r.AddSubscriber(&p);
        if (r.Start(wanted) != 0) return false;
        const bool got = log.SendUntilMoreThan(0, send);
        r.Stop();
        EXPECT_EQ(r.Frame().frameBuffer, nullptr);  // freed by the stop
        std::memcpy(first, log.first, 4);
        return got;
    };
    uint8_t first[4] = {};

    nditest::Sender cam("CAM");
    ASSERT_TRUE(cam.Ok());
    ASSERT_TRUE(cam.Rename("CAM"));
    auto sendCam = [&] { cam.Send(1920, 1080, kNdiFourCCUYVY, red); };
    ASSERT_TRUE(receive("STAGE (CAM)", sendCam, first));
    EXPECT_TRUE(IsRed(first));

    // With a source named "STAGE (CAM)" beside it, the wanted name "CAM"
    // still takes only the source named CAM.
    nditest::Sender stage("OTHER");
    ASSERT_TRUE(stage.Ok());
    ASSERT_TRUE(stage.Rename("STAGE (CAM)"));
    auto sendBoth = [&] {
        stage.Send(1920, 1080, kNdiFourCCUYVY, green);
        cam.Send(1920, 1080, kNdiFourCCUYVY, red);
    };
    ASSERT_TRUE(receive("CAM", sendBoth, first));
    EXPECT_TRUE(IsRed(first));
}

// A source that stops sending counts as lost after a number of empty
// captures; the receiver searches again, reconnects and delivers when the
// source sends again.
TEST(NdiReceiver, ResumesAfterTheSourcePauses) {
    NdiReceiverTiming quick;
    quick.captureMs = 20;
    quick.sourceWaitMs = 100;
    nditest::Sender cam("CAM");
    ASSERT_TRUE(cam.Ok());
    std::vector<uint8_t> red = nditest::RedUyvy(1920, 1080);
    auto send = [&] { cam.Send(1920, 1080, kNdiFourCCUYVY, red); };

    NdiSourceReceiver r(quick);
    FrameLog log;
    const NdiCallbackParams p = log.Params();
    r.AddSubscriber(&p);
    ASSERT_EQ(r.Start(("ANY " + cam.Name()).c_str()), 0);
    ASSERT_TRUE(log.SendUntilMoreThan(0, send));
    // A loaded machine may space the sends past the loss limit: a reconnect
    // then already happened, which is what the pause below waits for anyway.
    const int connected = r.Connections();
    EXPECT_GE(connected, 1);
    // The pause: nothing sent until the receiver has given up and found the
    // source again.
    ASSERT_TRUE(r.WaitForConnections(connected + 1, 30000));
    const int before = log.Frames();
    ASSERT_TRUE(log.SendUntilMoreThan(before, send));
    EXPECT_TRUE(IsRed(log.first));
    r.Shutdown();
}
