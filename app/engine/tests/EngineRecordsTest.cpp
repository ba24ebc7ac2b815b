// The frame record, the command protocol, the block buffer and the base of
// the clip sources.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/testing/WaitFor.h"
#include "app/engine/AudioBlockBuffer.h"
#include "app/frames/MixAllocator.h"
#include "app/engine/CmdProc.h"
#include "common/media/MixFrame.h"
#include "app/engine/MixSource.h"
#include "common/model/Component.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"

TEST(MixFrame, ResetKeepsLockBankAndTheTwoWords) {
    MixFrame f;
    uint8_t byte = 0;
    f.data = &byte;
    f.audioBytes = 7680;
    f.width = 1920;
    f.queueMode = 1;
    f.queueBank = 1;
    f.keep[0] = 11;
    f.keep[1] = 12;
    f.audioFormat.channels = 2;
    f.lock.Lock(5);
    f.Reset();
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.audioBytes, 0);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.queueMode, 0);
    EXPECT_EQ(f.audioFormat.channels, 0);
    EXPECT_EQ(f.queueBank, 1);
    EXPECT_EQ(f.keep[0], 11);
    EXPECT_EQ(f.keep[1], 12);
    EXPECT_TRUE(f.lock.IsHeld());
    f.lock.Unlock();
    EXPECT_EQ(f.CloseLock(), 0);
}

TEST(MixFrame, QueueCopyTakesTheFieldsOfTheFrameKind) {
    MixFrame video, audio, entry;
    uint8_t buffer[4];
    video.data = buffer;
    video.width = 720;
    video.height = 576;
    video.pixelTag = kTagARGB32;
    video.videoBytes = video.capacityBytes = 720 * 576 * 4;
    video.startTime = 40;
    video.audioCapacity = 99;
    GpuCpuBuffer layer;
    layer.iQueueMode = 1;
    layer.iQueueSlot = 3;
    layer.iQueueBank = 1;
    video.gpuBuffer = &layer;
    CopyFrameToQueue(video, &entry);
    EXPECT_EQ(entry.queueMode, 1);
    EXPECT_EQ(entry.queueBank, 1);
    EXPECT_EQ(entry.gpuBuffer, nullptr);
    EXPECT_EQ(entry.width, 720);
    EXPECT_EQ(entry.videoBytes, 720 * 576 * 4);  // what a frame device sends
    EXPECT_EQ(entry.pixelTag, kTagARGB32);
    EXPECT_EQ(entry.startTime, 40);
    EXPECT_EQ(entry.queueSlot, 3);
    EXPECT_EQ(entry.audioCapacity, 0);  // audio only
    EXPECT_EQ(entry.data, nullptr);  // buffers never travel

    MixFrame entry2;
    audio.isAudio = 1;
    audio.audioBytes = 7680;
    audio.audioFill = 100;
    audio.width = 5;
    audio.audioFormat = MixPcmFormat{1, 2, 48000, 192000, 4, 16};
    CopyFrameToQueue(audio, &entry2);
    EXPECT_EQ(entry2.audioBytes, 7680);
    EXPECT_EQ(entry2.audioFill, 100);
    EXPECT_EQ(entry2.audioFormat.samplesPerSec, 48000u);
    EXPECT_EQ(entry2.width, 0);  // video only

    EXPECT_DOUBLE_EQ(QuantizeTime(10190000, 400000), 10000000);
    EXPECT_DOUBLE_EQ(QuantizeTime(10200000, 400000), 10000000);  // half a frame rounds down
    EXPECT_DOUBLE_EQ(QuantizeTime(10210000, 400000), 10400000);
    EXPECT_DOUBLE_EQ(QuantizeTime(123, 0), 123);
}

TEST(CmdQueue, PostingWaitingAndOrder) {
    CmdQueue q;
    CCmdProc c;
    c.code = 1;
    EXPECT_EQ(q.Post(&c), -1);  // no worker takes commands yet
    EXPECT_EQ(q.Pending(), 0);
    EXPECT_EQ(q.Post(nullptr), -1);

    q.Open();
    std::vector<int> ran;
    auto handler = [&](CCmdProc& cmd) {
        ran.push_back(cmd.code);
        cmd.result = cmd.code * 10;
        return cmd.code == 3 ? 0 : 1;
    };
    c.code = 1;
    EXPECT_EQ(q.Post(&c), -1);  // nobody waits
    c.code = 2;
    EXPECT_EQ(q.Post(&c), -1);
    q.RunPending(handler);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // A waiting poster on a worker thread of the test.
    hx::Thread worker;
    worker.start([&](hx::Event& stop) {
        while (!stop.wait(0)) {
            q.CommandEvent().wait(20);
            q.RunPending(handler);
        }
    });
    CCmdProc ok;
    ok.code = 4;
    ok.waitMs = 2000;
    EXPECT_EQ(q.Post(&ok), 1);
    EXPECT_EQ(ok.result, 40);
    EXPECT_EQ(ok.status, 1);
    CCmdProc bad;
    bad.code = 3;
    bad.waitMs = 2000;
    EXPECT_EQ(q.Post(&bad), -1);  // failure event, reply copied back
    EXPECT_EQ(bad.result, 30);
    worker.stop();

    // A time-out leaves the command with the worker; it runs later and is freed.
    CCmdProc late;
    late.code = 5;
    late.waitMs = 5;
    EXPECT_EQ(q.Post(&late), -2);
    q.RunPending(handler);
    EXPECT_EQ(ran.back(), 5);

    // One that borrows the poster's clip is withdrawn instead: the poster may
    // free the clip as soon as it returns.
    CComponent clip;
    CCmdProc attach;
    attach.code = 6;
    attach.waitMs = 5;
    attach.clip = &clip;
    EXPECT_EQ(q.Post(&attach), -2);
    q.RunPending(handler);
    EXPECT_EQ(ran.back(), 5);
    EXPECT_EQ(q.Pending(), 0);
    q.CloseAndDiscard();
    EXPECT_EQ(q.Post(&c), -1);
}

TEST(AudioBlockBuffer, ExtractionNeverCopiesPastTheFilledPart) {
    AudioBlockBuffer b;
    b.SetHeldFormat(2, 48000, 16);
    std::vector<uint8_t> block(7680, 0x11);
    ASSERT_EQ(b.Replace(block.data(), 7680, 0, 40), 0);
    // The buffer holds one frame; the request is for the next one, partly held.
    std::vector<uint8_t> more(3840, 0x22);
    EXPECT_EQ(b.Append(more.data(), 3840, 40, 80), 0);
    std::vector<uint8_t> out(7680, 0xEE);
    EXPECT_EQ(b.Extract(out.data(), 7680, 0, 40, true), 1);  // preview: from the start
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[7679], 0x11);
    // Consume the first frame, then ask for the second: 3840 bytes are held,
    // the rest is silence, never bytes beyond what was decoded.
    EXPECT_EQ(b.Extract(out.data(), 7680, 0, 40, false), 1);
    EXPECT_EQ(b.Used(), 3840);
    EXPECT_DOUBLE_EQ(b.StartMs(), 40);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(b.Extract(out.data(), 7680, 40, 80, true), 1);
    EXPECT_EQ(out[0], 0x22);
    EXPECT_EQ(out[3839], 0x22);
    EXPECT_EQ(out[3840], 0);
    EXPECT_EQ(out[7679], 0);
    // A request beyond what is decoded copies nothing while playing.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(b.Extract(out.data(), 7680, 80, 120, false), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(b.Extract(nullptr, 10, 0, 40, false), -1);
}

// A reader that runs ahead of a source just started (the output's prefill)
// leaves nothing behind it: what it passed is dropped at once, so the source,
// paced by what the buffer holds, keeps filling fast until it reaches the
// reader, and the samples of the asked time are then read.
TEST(AudioBlockBuffer, ReaderAheadOfTheSamplesDropsWhatItPassed) {
    AudioBlockBuffer b;
    b.SetHeldFormat(2, 48000, 16);
    std::vector<uint8_t> early(7680, 0x11);
    ASSERT_EQ(b.Replace(early.data(), 7680, 0, 40), 0);
    std::vector<uint8_t> out(7680, 0xEE);
    EXPECT_EQ(b.Extract(out.data(), 7680, 2000, 2040, false), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(b.Used(), 0);
    EXPECT_DOUBLE_EQ(b.StartMs(), 40);
    // Part of the way there: only what still lies ahead is kept.
    std::vector<uint8_t> block(7680, 0x22);
    for (int ms = 40; ms < 1000; ms += 40) b.Append(block.data(), 7680, ms, ms + 40);
    EXPECT_EQ(b.Extract(out.data(), 7680, 2040, 2080, false), 1);
    EXPECT_EQ(b.Used(), 0);
    // Caught up: the asked frame is read and consumed.
    for (int ms = 1000; ms < 2200; ms += 40) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(ms / 40));
        b.Append(block.data(), 7680, ms, ms + 40);
    }
    EXPECT_EQ(b.Extract(out.data(), 7680, 2080, 2120, false), 1);
    EXPECT_EQ(out[0], 2080 / 40);
    EXPECT_EQ(out[7679], 2080 / 40);
    EXPECT_EQ(b.Used(), 2 * 7680);
    // A preview read never drops anything.
    EXPECT_EQ(b.Extract(out.data(), 7680, 3000, 3040, true), 1);
    EXPECT_EQ(b.Used(), 2 * 7680);
}

TEST(AudioBlockBuffer, SpanZeroGapsAndLimits) {
    AudioBlockBuffer b;
    std::vector<uint8_t> block(7680);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i / 4);
    b.Replace(block.data(), 7680, 100, 140);
    std::vector<uint8_t> out(7680);
    EXPECT_EQ(b.Extract(out.data(), 7680, 500, 500, false), 1);  // span 0: one frame from the start
    EXPECT_EQ(out, block);
    // Frame times that are not whole milliseconds always read from the start.
    AudioBlockBuffer ntsc;
    ntsc.SetFrameMs(1000.0 / 29.97);
    ntsc.Replace(block.data(), 7680, 0, 40);
    std::vector<uint8_t> out2(400);
    EXPECT_EQ(ntsc.Extract(out2.data(), 400, 20, 40, false), 1);
    EXPECT_EQ(out2[0], block[0]);

    std::vector<uint8_t> one(1000);
    b.Replace(one.data(), 1000, 0, 10);
    EXPECT_EQ(b.Append(one.data(), 1000, 10, 20), 0);
    EXPECT_EQ(b.Append(one.data(), 1000, 30, 40), 254);  // starts 10 ms after the last end
    std::vector<uint8_t> big(4000000);
    EXPECT_EQ(b.Append(big.data(), 4000000, 40, 60), 0);
    EXPECT_EQ(b.Capacity() % AudioBlockBuffer::kGrowStep, 0);
    EXPECT_EQ(b.Append(big.data(), 4000000, 60, 80), 0);
    EXPECT_EQ(b.Append(big.data(), 4000000, 80, 100), -1);  // beyond 10 MB: dropped
    EXPECT_EQ(b.Used(), 3000 + 8000000);
    EXPECT_EQ(b.Replace(big.data(), AudioBlockBuffer::kMaxCapacity + 1, 0, 1), -1);
}

namespace {
// A source without a worker: the base as the non-graph sources have it.
class PlainSource : public MixSource {
public:
    int Open(const char*, int, int) override { return 0; }
    void Close() override {}
};
}  // namespace

TEST(MixSource, BaseChannelsAndCommandsWithoutWorker) {
    PlainSource s;
    EXPECT_EQ(s.IsInactive(), 1);
    CCmdProc c;
    c.code = 12;
    c.waitMs = 100;
    EXPECT_EQ(s.ExecuteInCommandList(&c), -1);
    EXPECT_EQ(s.SetChannelRoute(0, 17, 5), 0);
    int route = -1, value = 0;
    s.GetChannelRoute(0, &route, &value);
    EXPECT_EQ(route, 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(s.SetChannelRoute(16, 1, 1), -1);
    EXPECT_EQ(s.SetChannelRoute(3, -4, 9), 0);
    s.GetChannelRoute(3, &route, &value);
    EXPECT_EQ(route, 0);
    EXPECT_EQ(value, 9);
    int mode = -1;
    s.SetLayerMode(2);
    s.GetLayerMode(&mode);
    EXPECT_EQ(mode, 0);
    s.SetLayerMode(-3);
    s.GetLayerMode(&mode);
    EXPECT_EQ(mode, 0);
    s.SetLayerMode(1);
    s.GetLayerMode(&mode);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(s.SetChannelGain(2, -5), 0);
    int gain = 1;
    s.GetChannelGain(2, &gain);
    EXPECT_EQ(gain, 0);
    EXPECT_EQ(s.SetChannelMix(1, 1, 0, 250), 0);
    char mute = 0, flag = 0;
    float pan = 0;
    s.GetChannelMix(1, &mute, &flag, &pan);
    EXPECT_EQ(mute, 1);
    EXPECT_FLOAT_EQ(pan, 2.5f);

    s.Channel(0).overloads = 3;
    int l, r, ol, orr;
    s.GetStereoPeak(&l, &r, &ol, &orr);
    EXPECT_EQ(ol, 3);
    s.GetStereoPeak(&l, &r, &ol, &orr);
    EXPECT_EQ(ol, 0);
}

// What the kernel's passes give a source: the clip's window, its fixtures,
// a reload seen once as a new frame, a channel's output.
TEST(MixSource, TakesWhatTheKernelGivesIt) {
    class Window : public PlainSource {
    public:
        double In() const { return m_timelineIn; }
        double MediaIn() const { return m_mediaIn; }
        double MediaOut() const { return m_mediaOut; }
    } s;
    CComponent clip;
    clip.header.timelineStart = 1000;
    clip.header.timelineEnd = 3000;
    clip.header.mediaIn = 250;
    clip.header.mediaLength = 2000;
    EXPECT_EQ(s.SetClipTimes(&clip), 0);
    EXPECT_EQ(s.In(), 1000);
    EXPECT_EQ(s.MediaIn(), 250);
    EXPECT_EQ(s.SetClipTimes(nullptr), -1);
    clip.fixtures.Add(new CFixture);
    EXPECT_EQ(s.CopyFixtures(&clip), 0);
    EXPECT_EQ(s.Fixtures().GetSize(), 1);
    EXPECT_EQ(s.CopyEffects(nullptr), -1);
    EXPECT_EQ(s.HasNewFrame(), 0);
    EXPECT_EQ(s.Reload(), 0);
    EXPECT_EQ(s.HasNewFrame(), 1);
    EXPECT_EQ(s.HasNewFrame(), 0);
    EXPECT_EQ(s.SetChannelOutput(3, 5), 0);
    EXPECT_EQ(s.GetChannelOutput(3), 5);
    EXPECT_EQ(s.SetChannelOutput(16, 1), -1);
    s.SetPaused(1);
    EXPECT_EQ(s.IsPaused(), 1);
    s.SetScrubbing(1);
    EXPECT_EQ(s.GetShuttle(), 1);
    s.SetFieldMode(1);
    int mode = 0;
    s.GetLayerMode(&mode);
    EXPECT_EQ(mode, 1);
}

// Slow motion moves the picture on only once the picture decoded last
// reaches the next output frame: played + F - F x r >= trunc(r x media time),
// F one frame (40 ms at 25 fps) in 100 ns.
TEST(MixSource, DueForTheNextFrameInSlowMotion) {
    class Slow : public PlainSource {
    public:
        int64_t played = 0;
        double media = 0;
        void SetRate(float r) { Run(r); }

    protected:
        int64_t PlayedPosition() override { return played; }
        double CurrentMediaTime() override { return media; }
    } s;
    struct Case {
        float rate;
        int64_t played;
        double media;
        int due;
    } cases[] = {
        {0.5f, 0, 0, 1},  // nothing played, nothing shown
        {0.5f, 800000, 2000000, 1},  // 800000 + 200000 >= 1000000
        {0.5f, 799999, 2000000, 0},
        {0.25f, 0, 1200000, 1},  // 300000 >= 300000
        {0.25f, 0, 1200004, 0},
        {0.0f, 400000, 400000, 1},  // no rate counts as 1
    };
    for (const Case& c : cases) {
        s.SetRate(c.rate);
        s.played = c.played;
        s.media = c.media;
        EXPECT_EQ(s.IsDueForNextFrame(), c.due) << c.rate << " " << c.played << " " << c.media;
    }
    // Without a kernel the transport reads initial.
    EXPECT_EQ(s.KernelTransportState(), 1);
    s.SetTransportState([] { return 4; });
    EXPECT_EQ(s.KernelTransportState(), 4);
}

TEST(MixSource, WorkerRunsCommandsInOrderAndDiscardsTheRestAtStop) {
    class Recorder : public PlainSource {
    public:
        int OnWorkerStart() override { return 0; }
        int OnCommand(CCmdProc& c) override {
            codes.push_back(c.code);
            if (c.code == 99) hx::sleepMs(200);
            return 1;
        }
        std::vector<int> codes;
    } s;
    ASSERT_EQ(s.StartWorker(), 0);
    ASSERT_TRUE(s.WaitWorkerStarted(hx::testing::kHangLimitMs));
    CCmdProc c;
    for (int code : {1, 2, 3}) {
        c.code = code;
        c.waitMs = 0;
        EXPECT_EQ(s.ExecuteInCommandList(&c), -1);
    }
    c.code = 4;
    c.waitMs = 2000;
    EXPECT_EQ(s.ExecuteInCommandList(&c), 1);
    EXPECT_EQ(s.codes, (std::vector<int>{1, 2, 3, 4}));
    s.StopWorker();
    EXPECT_FALSE(s.WorkerRunning());
    EXPECT_EQ(s.ExecuteInCommandList(&c), -1);
}

// A worker still busy when the stop time-out runs out is waited out before the
// source it works on is freed.
TEST(MixSource, AWorkerSlowerThanTheStopTimeOutIsWaitedOutNeverLeftRunning) {
    class Slow : public PlainSource {
    public:
        int OnWorkerStart() override { return 0; }
        int OnWorkerStop() override {
            hx::sleepMs(kWorkerStopMs + 500);
            finished.store(true);
            return 0;
        }
        std::atomic<bool> finished{false};
    };
    auto s = std::make_unique<Slow>();
    ASSERT_EQ(s->StartWorker(), 0);
    ASSERT_TRUE(s->WaitWorkerStarted(hx::testing::kHangLimitMs));
    EXPECT_FALSE(s->StopWorker());  // the stop itself is bounded
    s->StopWorkerBeforeFree();
    EXPECT_TRUE(s->finished.load());
    EXPECT_FALSE(s->WorkerRunning());
    s.reset();  // under ASan a worker still running here is a use after free
}

TEST(MixSource, FailedStartRunsNoCommand) {
    class Failing : public PlainSource {
    public:
        int OnWorkerStart() override { return -1; }
        int OnCommand(CCmdProc&) override {
            ++ran;
            return 1;
        }
        int ran = 0;
    } s;
    ASSERT_EQ(s.StartWorker(), 0);
    ASSERT_TRUE(s.WaitWorkerStarted(hx::testing::kHangLimitMs));
    CCmdProc c;
    c.code = 1;
    c.waitMs = 100;
    EXPECT_LT(s.ExecuteInCommandList(&c), 1);
    s.StopWorker();
    EXPECT_EQ(s.ran, 0);
}

namespace {
CMediaType videoType2(int width, int height) {
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biPlanes = 1;
    v.AvgTimePerFrame = 400000;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_YUY2);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(&v, sizeof v);
    return mt;
}
}  // namespace

TEST(MixAllocator, FitAspectCropsOrFitsWithEvenMargins) {
    MixAllocator a;
    MixFrame f;
    f.width = 1920;
    f.height = 1080;
    f.sourceWidth = 1440;
    f.sourceHeight = 1080;
    RECT src, dst;
    ASSERT_EQ(a.FitAspect(4.0f / 3, kAspectFit, &src, &dst, &f), 0);
    EXPECT_NEAR(dst.left, 240, 2);  // truncated, then even
    EXPECT_EQ(dst.left % 2, 0);
    EXPECT_EQ(dst.right, 1920 - dst.left);
    EXPECT_EQ(dst.top, 0);
    EXPECT_EQ(src.right, 1440);
    ASSERT_EQ(a.FitAspect(4.0f / 3, kAspectCrop, &src, &dst, &f), 0);
    EXPECT_EQ(src.top, 134);  // 135 rounded down to even
    EXPECT_EQ(src.bottom, 1080 - 134);
    EXPECT_EQ(dst.right, 1920);
    // Equal aspects, or no mode: both rectangles whole.
    f.sourceWidth = 1280;
    f.sourceHeight = 720;
    ASSERT_EQ(a.FitAspect(16.0f / 9, kAspectFit, &src, &dst, &f), 0);
    EXPECT_EQ(src.right, 1280);
    EXPECT_EQ(dst.left, 0);
    EXPECT_EQ(dst.right, 1920);
    EXPECT_EQ(a.FitAspect(1.0f, kAspectNone, &src, &dst, &f), 0);
    EXPECT_EQ(dst.left, 0);
    EXPECT_EQ(a.FitAspect(1.0f, kAspectFit, nullptr, &dst, &f), -1);
}

TEST(MixAllocator, PrepareFrameSizesAndBuffers) {
    MixAllocator a;
    MixFrame f;
    CMediaType mt = videoType2(1920, -1080);  // top-down: the same sizes
    a.m_outWidth = 1280;
    a.m_outHeight = 720;
    ASSERT_EQ(a.PrepareFrame(&mt, &f, 1), 0);
    EXPECT_EQ(f.sourceWidth, 1920);
    EXPECT_EQ(f.sourceHeight, -1080);
    EXPECT_EQ(f.width, 1280);
    EXPECT_EQ(f.height, 720);
    EXPECT_EQ(f.pitch2, 1920 * 2);
    EXPECT_EQ(f.pitch, 1280 * 4);
    EXPECT_EQ(f.videoBytes, 1920 * 1080 * 4);
    EXPECT_EQ(f.sourceTag, kTagYUY2);
    EXPECT_EQ(f.pixelTag, kTagARGB32);
    EXPECT_EQ(f.fieldMode, 1);
    EXPECT_EQ(f.frameDuration, 400000);
    // Without a converter instance there are no image buffers.
    EXPECT_EQ(f.gpuBuffer, nullptr);
    GpuCpuBuffer* slot = nullptr;
    EXPECT_EQ(a.AllocBuffer(&f, &slot, kBufferCurrent), -2);
    EXPECT_EQ(a.AllocBuffer(nullptr, &slot, kBufferCurrent), -1);
    EXPECT_EQ(a.FreeBuffer(nullptr), -1);
    EXPECT_EQ(a.FreeBuffer(&slot), 0);

    // With one, a media picture larger than the output gets current buffers
    // of the output size on the GPU holding the media size on the CPU.
    ASSERT_EQ(InitConverterLib(1), 0);
    {
        MixAllocator owner;
        owner.m_outWidth = 1280;
        owner.m_outHeight = 720;
        EXPECT_EQ(owner.CreateConverterInstance(24), 0);
        ASSERT_NE(owner.Converter(), nullptr);
        MixFrame g;
        ASSERT_EQ(owner.PrepareFrame(&mt, &g, 0), 0);
        ASSERT_NE(g.gpuBuffer, nullptr);
        EXPECT_EQ(g.gpuBuffer->iWidth, 1280);
        EXPECT_EQ(g.gpuBuffer->iHeight, 720);
        EXPECT_EQ(g.gpuBuffer->iCpuBytes, 1920 * 1080 * 4);
        ASSERT_NE(g.gpuBuffer3, nullptr);
        EXPECT_EQ(g.gpuBuffer3->iWidth, 1920);
        EXPECT_EQ(MixAllocator::FramePixels(&g), g.gpuBuffer->pCpuPixels);
        EXPECT_EQ(owner.FreeFrameBuffers(&g), 0);
        EXPECT_EQ(g.gpuBuffer, nullptr);
        owner.ReleaseConverterInstance();
    }
    ReleaseConverterLib();
}
