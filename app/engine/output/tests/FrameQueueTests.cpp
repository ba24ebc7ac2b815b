// The output frame queues: ring sizes and the refused setting, ring rules,
// commands, on-demand pulls and the frames lost when a filler stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/StartWaits.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "app/engine/output/FrameQueue.h"
#include "common/core/Timecode.h"
#include "platform/core/Thread.h"
#include "common/testing/WaitFor.h"

namespace {

struct CountingKernel : PlayKernel {
    std::atomic<int> videoAdvances{0}, audioAdvances{0};
    std::atomic<int64_t> shown{-1};
    int AdvanceVideoFrame() override { return ++videoAdvances, 0; }
    int AdvanceAudioFrame() override { return ++audioAdvances, 0; }
    int SetVideoOutputTime(int, int64_t start, int64_t) override { return shown = start, 0; }
};

// A mixer that renders instantly unless told to stall once (for a time) or to
// hold one render until the test releases it.
struct FakeQueueMixer : QueueMixer {
    PlayKernel* kernel = nullptr;
    std::atomic<int> rendered{0}, delivered{0};
    std::atomic<int> stallAt{-1};
    int stallMs = 0;
    std::atomic<int> holdAt{-1};
    std::atomic<int> rendering{0}, mostAtOnce{0};  // renders under way
    // The ring entries rendered into.
    std::set<const FrameSlot*> entries;
    // Waits (up to a limit that only catches a hang) for the renders to reach
    // a state; every change of the counters wakes it.
    template <class Pred>
    bool WaitFor(Pred reached, std::chrono::milliseconds limit = hx::testing::kHangLimit) {
        std::unique_lock<std::mutex> l(m_changeLock);
        return m_changed.wait_for(l, limit, reached);
    }
    PlayKernel* QueueKernel() override { return kernel; }
    int RenderFrame(FrameSlot* slot, int, int64_t start, int64_t) override {
        const int now = ++rendering;
        Changed();
        for (int most = mostAtOnce.load();
             now > most && !mostAtOnce.compare_exchange_weak(most, now);) {}
        if (rendered.load() == stallAt.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        if (rendered.load() == holdAt.load()) {
            std::unique_lock<std::mutex> l(m_changeLock);
            m_changed.wait_for(l, hx::testing::kHangLimit, [this] { return m_released; });
        }
        slot->start = start;
        {
            std::lock_guard<std::mutex> g(m_changeLock);
            entries.insert(slot);
        }
        ++rendered;
        --rendering;
        Changed();
        return 0;
    }
    int DeliverFrame(MixFrame*, IMediaSample*, unsigned) override { return ++delivered, 0; }
    int PushPreview(MixFrame*, IMediaSample*, unsigned) override { return 0; }
    size_t EntryCount() {
        std::lock_guard<std::mutex> g(m_changeLock);
        return entries.size();
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_changeLock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void Changed() {
        std::lock_guard<std::mutex> g(m_changeLock);
        m_changed.notify_all();
    }
    std::mutex m_changeLock;
    std::condition_variable m_changed;
    bool m_released = false;
};

CDeviceModeData Mode25p() {
    CDeviceMode mode;
    mode.data.width = 1280;
    mode.data.height = 720;
    mode.data.frameDurationA = mode.data.frameDurationB = mode.data.frameDurationC = 400000;
    return mode.data;
}

class Queues : public ::testing::Test {
protected:
    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        DefaultFrameRate = 25;
        video.kernel = audio.kernel = &kernel;
    }
    void TearDown() override {
        video.Release();  // a held render never outlasts its test
        control.StopAll();
    }
    // Starts buffering with a full ring and waits until it runs.
    void StartBuffered(int setting) {
        const CDeviceModeData mode = Mode25p();
        ASSERT_EQ(control.Init(setting, &mode), 0);
        control.SetVideoOutput(nullptr, &video);
        control.SetAudioOutput(nullptr, &audio);
        control.StartBuffering(1);
        ASSERT_TRUE(control.WaitCommandsDone(60000));  // a hang limit only
        ASSERT_TRUE(control.BufferingApplied());
        ASSERT_FALSE(control.Video()->m_nHold);
    }
    bool Traced(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        for (const std::string& t : traces)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }

    // Where the queues' messages and trace lines are collected.
    EngineReport Report() {
        EngineReport report;
        report.messageSink = [this](const std::string& m) {
            std::lock_guard<std::mutex> g(mutex);
            messages.push_back(m);
        };
        report.traceTap = [this](const std::string& t, int) {
            std::lock_guard<std::mutex> g(mutex);
            traces.push_back(t);
        };
        return report;
    }

    std::mutex mutex;
    std::vector<std::string> messages, traces;
    CountingKernel kernel;
    FakeQueueMixer video, audio;
    FrameQueueControl control{Report()};
};

TEST_F(Queues, RingSizeBySettingAndAnOutOfRangeSettingIsRefused) {
    for (auto [setting, size] : {std::pair{0, 2}, {1, 8}, {2, 16}, {3, 32}, {4, 48}})
        EXPECT_EQ(RingSizeForSetting(setting), size);
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(7, &mode), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Prebuffer setting 7"), std::string::npos);
    EXPECT_EQ(control.Setting(), 2);  // the default stands in: never a ring of 0
    EXPECT_EQ(control.Video()->m_nRingSize.load(), 16);
    EXPECT_EQ(control.Audio()->m_nRingSize.load(), 16);
    EXPECT_EQ(control.Video()->m_nRingSize.load(), PrebufferRingSize(7));  // the mixer's depth
    EXPECT_EQ(control.GetFillPercent(), 0);
    control.StopAll();
    ASSERT_EQ(control.Init(-1, &mode), 0);
    EXPECT_EQ(messages.size(), 2u);
    control.StopAll();
    ASSERT_EQ(control.Init(0, &mode), 0);  // a ring of 2 has no fill percentage
    EXPECT_EQ(control.Video()->m_nRingSize.load(), 2);
    EXPECT_EQ(control.GetFillPercent(), 0);
}

// Every video entry holds a whole picture: large pictures get fewer entries, bounded below by
// what keeps 200 ms composed ahead and above by the setting; audio keeps the setting's ring.
TEST(VideoRing, DepthFollowsTheSettingThePictureSizeAndTheRate) {
    struct Case {
        int setting, width, height;
        double duration;  // 100 ns
        int depth;
    };
    for (const Case& c : {
             Case{2, 720, 576, 400000, 16},  // small pictures: the setting's ring
             Case{2, 1280, 720, 400000, 16},
             Case{2, 1920, 1080, 400000, 7},  // 60 MiB of 8.3 MB pictures
             Case{2, 1920, -1080, 400000, 7},  // bottom-up: the same bytes
             Case{4, 1920, 1080, 400000, 7},
             Case{2, 1920, 1080, 166833, 14},  // 60 fps: 200 ms ahead need 12 + 2
             Case{2, 3840, 2160, 400000, 7},  // 5 frames ahead + 2
             Case{0, 3840, 2160, 400000, 2},  // never more than the setting's
             Case{1, 1920, 1080, 400000, 7},
             Case{7, 1920, 1080, 400000, 7},  // out of range: the default setting's
             Case{2, 0, 0, 400000, 16},  // no size known: the setting's
             Case{2, 3840, 2160, 0, 7},  // no rate known: 25 frames per second
         }) {
        SCOPED_TRACE(testing::Message()
                     << c.setting << " " << c.width << "x" << c.height << " " << c.duration);
        EXPECT_EQ(VideoRingSize(c.setting, c.width, c.height, c.duration), c.depth);
    }
}

TEST_F(Queues, ALargePictureOutputHasAShorterVideoRingThanItsAudioRing) {
    CDeviceModeData mode = Mode25p();
    mode.width = 1920;
    mode.height = 1080;
    ASSERT_EQ(control.Init(2, &mode), 0);
    EXPECT_EQ(control.RingSize(), 16);
    EXPECT_EQ(control.Audio()->m_nRingSize.load(), 16);
    VideoFrameQueue& q = *control.Video();
    EXPECT_EQ(q.m_nRingSize.load(), 7);
    int written = 0;
    while (q.GetWriteSlot(0) && q.AdvanceWrite() >= 0) ++written;
    EXPECT_EQ(written, 6);
    EXPECT_EQ(control.GetFillPercent(), 100);
}

TEST_F(Queues, RingHoldsOneLessThanItsSizeAndKeepNextLeavesOneReady) {
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(1, &mode), 0);
    VideoFrameQueue& q = *control.Video();
    int written = 0;
    while (q.GetWriteSlot(0) && q.AdvanceWrite() >= 0) ++written;
    EXPECT_EQ(written, 7);
    EXPECT_EQ(q.ReadyCount(), 7);
    EXPECT_EQ(control.GetFillPercent(), 100);
    EXPECT_EQ(q.AdvanceWrite(), -1);
    // Code 5 leaves exactly one entry ready in each ring.
    CCmdProc keep;
    keep.code = FrameQueueControl::kCmdKeepNext;
    keep.waitMs = 1000;
    EXPECT_EQ(control.PostCommand(&keep), 1);
    EXPECT_EQ(q.ReadyCount(), 1);
    EXPECT_EQ(control.Audio()->ReadyCount(), 1);
    q.DropQueued();
    EXPECT_EQ(q.ReadyCount(), 0);
    EXPECT_EQ(q.GetReadSlot(0), nullptr);
    EXPECT_EQ(q.AdvanceRead(), -1);
}

TEST_F(Queues, UnknownCommandFailsAndAStoppedControlTakesNone) {
    CCmdProc c;
    c.code = 77;
    c.waitMs = 1000;
    EXPECT_EQ(control.PostCommand(&c), -1);  // no control thread yet
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(2, &mode), 0);
    EXPECT_EQ(control.PostCommand(&c), -1);  // ran, as failed
    CCmdProc lost;
    lost.code = FrameQueueControl::kCmdLostFrames;
    lost.waitMs = 1000;
    EXPECT_EQ(control.PostCommand(&lost), 1);
    EXPECT_EQ(lost.result, 0);
}

TEST_F(Queues, OnDemandPullRendersAndDeliversInsideTheCallback) {
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(2, &mode), 0);
    control.SetVideoOutput(nullptr, &video);
    ASSERT_TRUE(control.WaitCommandsDone(60000));  // the output commands ran
    ASSERT_NE(control.Video()->mixer(), nullptr);
    const int ring = control.Video()->m_nRingSize.load();
    ASSERT_GT(ring, FrameQueueBase::kPullSlots);
    const int pulls = 3 * ring;
    for (int i = 0; i < pulls; ++i) VideoFrameQueue::Pull(nullptr, 0, control.Video());
    EXPECT_EQ(video.rendered.load(), pulls);
    EXPECT_EQ(video.delivered.load(), pulls);
    EXPECT_EQ(kernel.videoAdvances.load(), pulls);
    EXPECT_EQ(control.Video()->m_nRenderedByPull.load(), pulls);
    EXPECT_EQ(kernel.shown.load(), 0);
    EXPECT_EQ(control.Video()->ReadyCount(), 0);
    // An output standing still renders into two entries in turn, not into
    // every entry of the ring: each would keep a picture (and the layer
    // mixer a target) of its own for nothing.
    EXPECT_EQ(video.EntryCount(), size_t(FrameQueueBase::kPullSlots));
    // Buffering fills the whole ring.
    control.SetAudioOutput(nullptr, &audio);
    control.StartBuffering(0);
    ASSERT_TRUE(control.WaitFirstFrames(hx::testing::kHangLimitMs));
    control.StopBuffering();
    ASSERT_TRUE(control.WaitCommandsDone(60000));
    EXPECT_GE(video.EntryCount(), size_t(ring - 1));
}

// A cue keeps one entry ready (code 5); with buffering off (a ring of 2)
// nothing ever reads it, and the pulls that followed found the ring full and
// rendered nothing again: the output stood still after every cue.
TEST_F(Queues, OnDemandPullsStillRenderAfterACueKeptAnEntry) {
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(0, &mode), 0);
    control.SetVideoOutput(nullptr, &video);
    control.SetAudioOutput(nullptr, &audio);
    ASSERT_TRUE(control.WaitCommandsDone(60000));  // the output commands ran
    ASSERT_NE(control.Audio()->mixer(), nullptr);
    CCmdProc keep;
    keep.code = FrameQueueControl::kCmdKeepNext;
    keep.waitMs = 1000;
    ASSERT_EQ(control.PostCommand(&keep), 1);
    for (int i = 0; i < 3; ++i) {
        VideoFrameQueue::Pull(nullptr, 0, control.Video());
        AudioFrameQueue::Pull(nullptr, 0, control.Audio());
    }
    EXPECT_EQ(video.delivered.load(), 3);
    EXPECT_EQ(audio.delivered.load(), 3);
    EXPECT_EQ(kernel.videoAdvances.load(), 3);
    EXPECT_EQ(kernel.audioAdvances.load(), 3);
}

// Buffering switched on while a pull renders its entry by itself: the filler
// started at once and rendered into the same entry, whose picture the pull
// was still delivering.
TEST_F(Queues, AFillerStartingWhileAPullRendersByItselfWaitsForIt) {
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(1, &mode), 0);
    control.SetVideoOutput(nullptr, &video);
    control.SetAudioOutput(nullptr, &audio);
    ASSERT_TRUE(control.WaitCommandsDone(60000));  // the output commands ran
    ASSERT_NE(control.Audio()->mixer(), nullptr);
    video.stallMs = 300;
    video.stallAt = 0;
    hx::Thread device;
    device.start([&](hx::Event&) { VideoFrameQueue::Pull(nullptr, 0, control.Video()); },
                 "device pull");
    ASSERT_TRUE(video.WaitFor([&] { return video.rendering.load() != 0; }));
    ASSERT_EQ(video.rendering.load(), 1);
    control.StartBuffering(0);
    video.WaitFor([&] { return video.rendered.load() >= 4; });
    EXPECT_TRUE(device.join(hx::testing::kHangLimitMs));
    EXPECT_GE(video.rendered.load(), 4);
    EXPECT_EQ(video.mostAtOnce.load(), 1);
}

// The device pulls once the filler has an entry ready: on a starved machine
// a filler that falls behind loses frames by design, and that is the next
// test's case, not this one's.
TEST_F(Queues, BufferedPlayLosesNoFrameWhileTheFillerKeepsUp) {
    StartBuffered(1);
    for (int i = 0; i < 25; ++i) {
        // Woken by the rings' changes; the limit only catches a hang.
        ASSERT_NE(control.Video()->GetReadSlot(hx::testing::kHangLimitMs), nullptr) << i;
        ASSERT_NE(control.Audio()->GetReadSlot(hx::testing::kHangLimitMs), nullptr) << i;
        VideoFrameQueue::Pull(nullptr, 0, control.Video());
        AudioFrameQueue::Pull(nullptr, 0, control.Audio());
    }
    EXPECT_EQ(control.GetLostFrames(), 0);
    EXPECT_FALSE(Traced("VFrame lost during Play"));
    EXPECT_GE(video.delivered.load(), 25);
}

// A play's first frames may take far longer than a frame period (here the
// first composition is held, as a source's first picture or an engine's first
// use of its buffers holds it): the output is started once the filler has
// made a ring of them, and its first pulls, one per frame, each find one.
TEST_F(Queues, APlayStartWaitsForARingOfFirstFramesSoTheFirstPullsLoseNone) {
    const CDeviceModeData mode = Mode25p();
    ASSERT_EQ(control.Init(1, &mode), 0);  // a ring of 8
    control.SetVideoOutput(nullptr, &video);
    control.SetAudioOutput(nullptr, &audio);
    video.holdAt = 0;
    control.StartBuffering(0);  // no prefill, as a play starts by default
    EXPECT_FALSE(control.WaitFirstFrames(50)) << "the wait ended with no frame made";
    video.Release();
    ASSERT_TRUE(control.WaitFirstFrames(hx::testing::kHangLimitMs));
    const int ring = control.Video()->m_nRingSize.load();
    EXPECT_GE(control.Video()->ReadyCount(), ring - 1);
    for (int i = 0; i < ring - 1; ++i) VideoFrameQueue::Pull(nullptr, 0, control.Video());
    EXPECT_EQ(control.GetLostFrames(), 0);
    // Nothing buffered: nothing to wait for.
    control.StopBuffering();
    EXPECT_TRUE(control.WaitFirstFrames(0));
}

TEST_F(Queues, AStalledFillerLosesFramesAndSaysSo) {
    StartBuffered(1);  // a ring of 8: seven frames ahead of the device
    video.holdAt = video.rendered.load() + 1;
    // The device pulls each stream once per frame, on and on while the filler is held, until
    // the ring has run dry: however slowly a loaded machine pulls, the filler stays behind.
    EXPECT_TRUE(hx::testing::WaitFor([&] {
        VideoFrameQueue::Pull(nullptr, 0, control.Video());
        AudioFrameQueue::Pull(nullptr, 0, control.Audio());
        return control.Video()->m_nLost.load() > 0;
    }));
    video.Release();
    const int lost = control.GetLostFrames();
    EXPECT_GT(lost, 0);
    EXPECT_TRUE(Traced("VFrame lost during Play at Time:"));
    EXPECT_TRUE(Traced("  Cause:Empty Buffer ---Tot Lost 1---\r\n"));
    // Stopping the buffering (code 3) starts the count again.
    CCmdProc stop;
    stop.code = FrameQueueControl::kCmdStopBuffering;
    stop.waitMs = hx::testing::kHangLimitMs;
    EXPECT_EQ(control.PostCommand(&stop), 1);
    EXPECT_EQ(control.GetLostFrames(), 0);
    EXPECT_FALSE(control.BufferingApplied());
}

}  // namespace
