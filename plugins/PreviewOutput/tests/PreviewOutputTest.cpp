// What the preview outputs share: the window mode from the host's settings,
// the audio block hand-over between the host's mixer and a streaming thread,
// and the bounded copy of a block into a sample.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"
#include "platform/dshow/BaseSample.h"
#include "plugins/PreviewOutput/AudioHandOver.h"
#include "plugins/PreviewOutput/PreviewWindow.h"

namespace {

// A sample over a buffer of its own.
struct TestSample {
    explicit TestSample(int bytes) : buffer(static_cast<size_t>(bytes), 0xEE) {
        HRESULT hr = S_OK;
        sample = std::make_unique<CMediaSample>("test", nullptr, &hr, buffer.data(), bytes);
        sample->SetActualDataLength(bytes);
    }
    int16_t at(int i) const {
        int16_t v;
        std::memcpy(&v, buffer.data() + 2 * i, 2);
        return v;
    }
    std::vector<BYTE> buffer;
    std::unique_ptr<CMediaSample> sample;
};

// A 16-bit block whose sample i holds value base + i.
struct TestBlock {
    TestBlock(int channels, int frames, int base) {
        data.resize(static_cast<size_t>(channels * frames));
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int16_t>(base + i);
        frame.data = reinterpret_cast<uint8_t*>(data.data());
        frame.audioBytes = static_cast<int32_t>(data.size() * 2);
        frame.audioCapacity = frame.audioBytes;
        frame.audioFormat.channels = static_cast<uint16_t>(channels);
        frame.audioFormat.bitsPerSample = 16;
        frame.audioFormat.samplesPerSec = 48000;
        frame.isAudio = 1;
    }
    std::vector<int16_t> data;
    MixFrame frame;
};

struct HandOverFixture {
    hx::Event request{true, false}, ready{true, false}, consumed{true, false};
    AudioHandOver handOver{&request, &ready, &consumed, true};
};

}  // namespace

TEST(PreviewWindowMode, FollowsTheHostsAspectFieldAndSafeAreaSettings) {
    CDeviceModeData mode{};
    mode.width = 1920;
    mode.height = 1080;
    mode.aspectX = 16;
    mode.aspectY = 9;
    struct Case {
        int ar;
        float x, y;
    } cases[] = {{1, 16, 9},     {2, 4, 3},  {3, 1920, 1080}, {4, 18.5f, 10},
                 {5, 23.5f, 10}, {6, 24, 3}, {7, 16, 9},      {0, 16, 9}};
    MainConfig host;
    std::memset(&host, 0, sizeof host);
    mode.aspectX = 16;
    for (const Case& c : cases) {
        host.iPreviewAR = static_cast<int8_t>(c.ar);
        const PreviewWindowMode m = PreviewModeFromHost(&host, mode);
        EXPECT_EQ(m.aspectX, c.x) << c.ar;
        EXPECT_EQ(m.aspectY, c.y) << c.ar;
    }
    for (auto [preview, field] : {std::pair{0, 2}, {1, 1}, {2, 0}, {5, 0}}) {
        host.iPreviewMode = static_cast<int8_t>(preview);
        EXPECT_EQ(PreviewModeFromHost(&host, mode).fieldChoice, field) << preview;
    }
    host.iShowSafeArea = 1;
    host.iShowSafeTitleArea = 1;
    EXPECT_EQ(PreviewModeFromHost(&host, mode).safeAreas, 3);
    // Without the host's settings: the mode's aspect, field choice 0, no safe areas.
    mode.aspectX = 4;
    mode.aspectY = 3;
    const PreviewWindowMode bare = PreviewModeFromHost(nullptr, mode);
    EXPECT_EQ(bare.aspectX, 4);
    EXPECT_EQ(bare.aspectY, 3);
    EXPECT_EQ(bare.fieldChoice, 0);
    EXPECT_EQ(bare.safeAreas, 0);

    MixFrame frame;
    int a = 0, b = 0;
    frame.queueFrameA = &a;
    frame.queueFrameB = &b;
    EXPECT_EQ(QueuedPicture(&frame), nullptr);  // no picture
    frame.queueMode = 1;
    EXPECT_EQ(QueuedPicture(&frame), &a);
    frame.queueBank = 1;
    EXPECT_EQ(QueuedPicture(&frame), &b);
}

TEST(AudioBlockCopy, NeverReadsOrWritesPastEitherBuffer) {
    {
        // The block says more bytes than it holds: only its allocation is read.
        TestBlock block(2, 100, 1);
        block.frame.audioBytes = 100000;
        TestSample sample(8000);
        EXPECT_EQ(CopyBlockFrames(&block.frame, sample.sample.get(), 2), 400);
        EXPECT_EQ(sample.at(199), 200);
        EXPECT_EQ(sample.at(200), 0);
        EXPECT_EQ(sample.sample->GetActualDataLength(), 8000);  // left as the source set it
    }
    {
        // A block larger than the sample fills it; the rest is dropped.
        TestBlock block(2, 1000, 1);
        TestSample sample(1002);  // 250.5 frames: whole frames only
        EXPECT_EQ(CopyBlockFrames(&block.frame, sample.sample.get(), 2), 1000);
        EXPECT_EQ(sample.at(499), 500);
        EXPECT_EQ(sample.at(500), 0);
    }
    {
        // Six channels into samples of eight: each frame keeps its place.
        TestBlock block(6, 10, 1);
        TestSample sample(8 * 2 * 10);
        EXPECT_EQ(CopyBlockFrames(&block.frame, sample.sample.get(), 8), 160);
        EXPECT_EQ(sample.at(8), 7);  // frame 1, channel 0
        EXPECT_EQ(sample.at(13), 12);  // frame 1, channel 5
        EXPECT_EQ(sample.at(14), 0);  // frame 1, channel 6: silent
    }
    {
        // Odd byte counts, missing formats and null blocks copy nothing past a frame.
        TestBlock block(2, 4, 1);
        block.frame.audioBytes = 7;
        TestSample sample(64);
        EXPECT_EQ(CopyBlockFrames(&block.frame, sample.sample.get(), 2), 4);
        block.frame.audioFormat.channels = 0;
        EXPECT_EQ(CopyBlockFrames(&block.frame, sample.sample.get(), 2), 0);
        EXPECT_EQ(CopyBlockFrames(nullptr, sample.sample.get(), 2), 0);
        EXPECT_EQ(sample.at(0), 0);  // cleared
    }
}

TEST(AudioHandOver, ABlockIsNeverReadAfterDeliverReturns) {
    HandOverFixture f;
    TestSample sample(4 * 48);
    // The device asked, but its fill is not there when the host offers a block.
    auto first = std::make_unique<TestBlock>(2, 48, 100);
    f.request.set();
    EXPECT_EQ(f.handOver.Deliver(&first->frame, 10), 0);
    first.reset();  // the host reuses or frees the block at once

    // The next fill must see the next block, never the first one. Neither side gives up on
    // the other before a hang: a loaded machine may be slow to run the host.
    f.handOver.SetFillWaitMs(hx::testing::kHangLimitMs);
    TestBlock second(2, 48, 5000);
    std::thread host([&] {
        f.request.wait(hx::testing::kHangLimitMs);
        f.handOver.Deliver(&second.frame, hx::testing::kHangLimitMs);
    });
    int16_t seen = 0;
    EXPECT_EQ(f.handOver.Pull(sample.sample.get(),
                              [&](const MixFrame* block, IMediaSample* s) {
                                  CopyBlockFrames(block, s, 2);
                                  seen = sample.at(0);
                              }),
              0);
    host.join();
    EXPECT_EQ(seen, 5000);
}

TEST(AudioHandOver, ALeftOverConsumedSignalNeverLetsTheHostGoEarly) {
    HandOverFixture f;
    TestSample sample(4 * 48);
    // A fill that found no block (the device's 1 s) leaves the consumed signal set.
    EXPECT_EQ(f.handOver.Pull(sample.sample.get(), [](const MixFrame*, IMediaSample*) {}), 0);
    EXPECT_EQ(sample.sample->GetActualDataLength(), 0);  // an empty sample went on
    EXPECT_TRUE(f.consumed.isSet());

    // A fill still copying the next block holds the host: Deliver returns only after the
    // copy, and the fill saw the block whole. The fill copies until the test lets it end.
    f.handOver.SetFillWaitMs(hx::testing::kHangLimitMs);
    TestBlock block(2, 48, 1);
    std::atomic<bool> copying{false}, finish{false}, copied{false}, delivered{false};
    std::thread device([&] {
        f.handOver.Pull(sample.sample.get(), [&](const MixFrame* b, IMediaSample* s) {
            copying = true;
            hx::testing::WaitFor([&] { return finish.load(); });
            CopyBlockFrames(b, s, 2);
            copied = true;
        });
    });
    std::thread host([&] {
        f.request.wait(hx::testing::kHangLimitMs);
        f.handOver.Deliver(&block.frame, hx::testing::kHangLimitMs);
        delivered = true;
        block.data.assign(block.data.size(), 0);  // the host moves on
    });
    EXPECT_TRUE(hx::testing::WaitFor([&] { return copying.load(); }));
    // However long the copy takes, the host stays (a window in which it must not return).
    EXPECT_FALSE(
        hx::testing::WaitFor([&] { return delivered.load(); }, std::chrono::milliseconds(300)));
    finish = true;
    host.join();
    device.join();
    EXPECT_TRUE(copied.load());
    EXPECT_EQ(sample.at(95), 96);
}

// A stop ends a fill that waits for a block: the fill returns -1 and leaves
// the consumed signal set, and the stop's wait sees the fill idle. The tries
// (1 ms each) only bound a hang: a loaded machine may be slow to run the fill.
TEST(AudioHandOver, AStopEndsAWaitingFillAtOnce) {
    HandOverFixture f;
    TestSample sample(64);
    std::atomic<int> result{1};
    f.handOver.SetFillWaitMs(hx::testing::kHangLimitMs);  // only the stop ends this fill
    std::thread device([&] {
        result = f.handOver.Pull(sample.sample.get(), [](const MixFrame*, IMediaSample*) {});
    });
    EXPECT_TRUE(f.request.wait(hx::testing::kHangLimitMs));
    EXPECT_EQ(f.handOver.WaitFillIdle(hx::testing::kHangLimitMs), 0);
    device.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(f.consumed.isSet());
    // Stopped: the host's blocks are not waited for.
    f.handOver.SetStop(0);
    EXPECT_FALSE(f.handOver.Filling());
}
