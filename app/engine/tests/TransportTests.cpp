// Transport of the application kernel: scripted sequences driven through the
// play clock (the tests stand in for the output player's fillers), the
// control thread's loop restart and range end, and the reported failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/tests/KernelTestSupport.h"
#include "app/model/Project.h"
#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Clock.h"

namespace {

using namespace std::chrono_literals;

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        kernel = std::make_unique<AppPlayKernel>(traces.Parts());
        CTimeline timeline;
        timeline.header.length = 10000;
        kernel->SetTimeline(&timeline);
        set = MainModeSet(mode);
        ASSERT_EQ(kernel->SetDeviceModes(&set), -5);  // no output player in this build
    }
    void TearDown() override {
        kernel.reset();
        ResetKernelSettings();
    }
    PlayStateRecord Status() {
        PlayStateRecord s{};
        kernel->GetPlayState(&s);
        return s;
    }
    void Advance(int frames) {
        for (int i = 0; i < frames; ++i) {
            kernel->AdvanceVideoFrame();
            kernel->AdvanceAudioFrame();
        }
    }
    // Polls until pred holds (the control thread acts on its own time); the
    // limit only catches a hang.
    template <class Pred>
    bool Eventually(Pred pred) {
        return hx::testing::WaitFor(pred);
    }

    TraceLines traces;
    CDeviceMode mode;
    PlayKernelModeSet set;
    std::unique_ptr<AppPlayKernel> kernel;
};

TEST_F(Transport, ScriptedSequenceGivesTheStatusOfEachStep) {
    kernel->Seek(1000, 0);
    PlayStatus s = Status();
    EXPECT_EQ(s.videoPosition, 1000);
    EXPECT_EQ(s.state, kPlayPaused);  // opening the modes stopped the kernel

    ASSERT_EQ(kernel->Play(0), 0);
    s = Status();
    EXPECT_EQ(s.state, kPlayPlaying);
    EXPECT_EQ(s.rangeStart, 0);
    EXPECT_EQ(s.rangeEnd, 10000);
    EXPECT_EQ(s.playMode, 0);
    Advance(5);
    EXPECT_EQ(Status().videoPosition, 1200);
    EXPECT_EQ(Status().audioPosition, 1200);

    kernel->SetLoop(1);
    ASSERT_EQ(kernel->PlayRange(2000, 2400, 2), 0);
    s = Status();
    EXPECT_EQ(s.loopFlag, 1);
    EXPECT_EQ(s.state, kPlayPlaying);
    EXPECT_EQ(s.videoPosition, 2000);
    EXPECT_EQ(s.loopStart, 2000);
    EXPECT_EQ(s.loopEnd, 2400);
    EXPECT_EQ(s.rangeLength, 400);
    EXPECT_EQ(s.playMode, 2);

    Advance(9);
    EXPECT_EQ(Status().videoPosition, 2360);
    kernel->AdvanceVideoFrame();  // the frame that would reach the range end
    EXPECT_EQ(kernel->m_fVideoPos, 2000);
    EXPECT_TRUE(traces.Contains("-----------Timeline Play Loop------0001\r\n"));
    // The control thread plays the range again with the recorded mode.
    ASSERT_TRUE(Eventually([&] { return Status().state == kPlayPlaying; }));
    s = Status();
    EXPECT_EQ(s.playMode, 2);
    EXPECT_EQ(s.loopStart, 2000);
    EXPECT_EQ(s.loopEnd, 2400);

    kernel->Pause();
    s = Status();
    EXPECT_EQ(s.state, kPlayPaused);
    EXPECT_EQ(s.videoPosition, 2000);
    EXPECT_TRUE(traces.Contains("-----------Timeline Pause        At:"));

    kernel->StepForward(0);
    EXPECT_EQ(Status().videoPosition, 2040);
    kernel->StepForward(0);
    kernel->StepBackward(0);
    s = Status();
    EXPECT_EQ(s.videoPosition, 2040);
    EXPECT_EQ(s.state, kPlayPaused);
    EXPECT_EQ(kernel->m_nDirection.load(), -1);
}

TEST_F(Transport, RangeEndWithoutLoopPausesThroughTheControlThread) {
    // The flag the windows set under its other name is the one the clock reads.
    kernel->SetPreviewFlag(1);
    EXPECT_EQ(kernel->GetLoop(), 1);
    kernel->SetLoop(0);
    EXPECT_EQ(kernel->GetPreviewFlag(), 0);
    ASSERT_EQ(kernel->PlayRange(0, 200, 2), 0);
    kernel->ResetControlEvent();
    Advance(5);
    PlayStatus s = Status();
    EXPECT_EQ(s.state, kPlayPaused);
    EXPECT_EQ(s.playMode, 0);
    EXPECT_EQ(s.videoPosition, 160);  // the position stays on the last frame
    EXPECT_EQ(kernel->Transport().RestartRequest(), 2);
    kernel->SetControlEvent();
    ASSERT_TRUE(Eventually([&] { return kernel->Transport().RestartRequest() == 0; }));
    EXPECT_EQ(Status().state, kPlayPaused);
}

TEST_F(Transport, PlayOnceStopsAtTheRangeEndAndRestoresTheWholeTimeline) {
    ASSERT_EQ(kernel->PlayRange(1000, 1400, 3), 0);
    for (int i = 0; i < 10; ++i) kernel->AdvanceVideoFrame();
    EXPECT_EQ(Status().videoPosition, 1400);
    ASSERT_TRUE(Eventually([&] { return Status().rangeEnd == 10000; }));
    PlayStatus s = Status();
    EXPECT_EQ(s.state, kPlayPaused);
    EXPECT_EQ(s.rangeStart, 0);
    EXPECT_EQ(s.playMode, 0);
}

TEST_F(Transport, TimelineEndStopsAtItsLength) {
    kernel->Seek(9900, 0);
    ASSERT_EQ(kernel->Play(1), 0);
    Advance(5);
    EXPECT_EQ(Status().state, kPlayPaused);
    EXPECT_EQ(Status().videoPosition, 10000);
}

// The sound's filler may run far ahead of a slow picture. Where the picture's
// clock runs, the sound reaching an end does not end the play: the picture
// ends it (or loops) when it gets there, so every frame up to the end is
// shown. Without a picture clock the sound ends the play itself.
TEST_F(Transport, TheSoundReachingAnEndFirstLeavesTheEndToThePicture) {
    struct Case {
        const char* what;
        bool picture;  // the picture's clock ran once before the sound got there
        bool loop;  // a looped range of 2000..2400, else the timeline's end
    };
    const Case cases[] = {{"timeline end", true, false},
                          {"loop end", true, true},
                          {"timeline end without a picture", false, false},
                          {"loop end without a picture", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kernel->SetDeviceModes(&set), -5);  // a new player: no picture clock yet
        kernel->SetLoop(c.loop ? 1 : 0);
        kernel->ResetControlEvent();
        const double end = c.loop ? 2400 : 10000;
        // A loop leaves its trace line when its end is reached (the count
        // itself starts again when the control thread plays the range anew).
        const auto loopLines = [&] {
            std::lock_guard<std::mutex> g(traces.mutex);
            return std::count_if(traces.lines.begin(), traces.lines.end(),
                                 [](const std::string& l) {
                                     return l.find("Timeline Play Loop") != std::string::npos;
                                 });
        };
        const auto loopsBefore = loopLines();
        if (c.loop) {
            ASSERT_EQ(kernel->PlayRange(2000, 2400, 2), 0);
        } else {
            kernel->Seek(9800, 0);
            ASSERT_EQ(kernel->Play(1), 0);
        }
        if (c.picture) kernel->AdvanceVideoFrame();
        for (int i = 0; i < 10; ++i) kernel->AdvanceAudioFrame();  // 400 ms: past the end
        const auto ended = [&] {
            return c.loop ? loopLines() > loopsBefore : Status().state == kPlayPaused;
        };
        if (!c.picture) {
            EXPECT_TRUE(hx::testing::WaitFor(ended));
            continue;
        }
        EXPECT_EQ(Status().state, kPlayPlaying);
        EXPECT_EQ(loopLines(), loopsBefore);
        EXPECT_GE(kernel->m_fAudioPos, end);
        // Nine more frames bring the picture's clock (400 ms) to the end; one
        // past it only asks for the same restart again.
        for (int i = 0; i < 9; ++i) kernel->AdvanceVideoFrame();
        EXPECT_TRUE(hx::testing::WaitFor(ended));
        EXPECT_EQ(Status().videoPosition, c.loop ? 2000 : 10000);
        // The control thread plays a looped range anew, which also gives the
        // next case the whole timeline to seek in: the pause comes after it.
        if (c.loop) {
            EXPECT_TRUE(hx::testing::WaitFor([&] {
                return kernel->Transport().RestartRequest() == 0 && Status().state == kPlayPlaying;
            }));
        }
        kernel->Pause();
    }
}

TEST_F(Transport, PlayReportsThatTheSourcesDidNotConfirmInTime) {
    kernel->Scheduler().SetUpdateWaitMs(300);
    // The scheduler's update waits on the timeline while the test holds it.
    kernel->m_Timeline.lock.Lock(0);
    const int r = kernel->Play(1);
    kernel->m_Timeline.lock.Unlock();
    EXPECT_EQ(r, -2);
    EXPECT_EQ(Status().state, kPlayPlaying);  // play starts anyway
    EXPECT_TRUE(traces.Contains("update timed out"));
}

// Parts whose output player is a FakePlayer, the one made last in *player.
KernelParts FakePlayerParts(FakePlayer** player) {
    KernelParts parts;
    parts.playerFactory = [player] {
        auto p = std::make_unique<FakePlayer>();
        *player = p.get();
        return p;
    };
    return parts;
}

// What the player tests open a kernel on: a 10 s timeline, the main modes.
struct TenSecondShow {
    CDeviceMode mode;
    PlayKernelModeSet set = MainModeSet(mode);
    CTimeline timeline;
    TenSecondShow() { timeline.header.length = 10000; }
    int Open(AppPlayKernel& kernel) {
        kernel.SetTimeline(&timeline);
        return kernel.SetDeviceModes(&set);
    }
};

TEST(TransportMarkers, StopMarkerPausesAndSeeksBackOnce) {
    ResetKernelSettings();
    CProject project;
    // No threads: the test is the scheduler.
    AppPlayKernel kernel(KernelParts{.project = &project});
    auto* mark = new CMarkerPoint;
    mark->time = 2000;
    mark->pauseOnMark = 1;
    kernel.m_Timeline.marks.Add(mark);
    kernel.m_nPlayState = kPlayPlaying;
    kernel.m_fVideoPos = 2120;  // three frames behind the marker
    EXPECT_EQ(kernel.CheckStopMarkers(), 1);
    EXPECT_EQ(kernel.m_nPlayState.load(), kPlayPaused);
    EXPECT_EQ(kernel.m_fVideoPos, 2000);
    kernel.m_nPlayState = kPlayPlaying;
    kernel.m_fVideoPos = 2080;
    EXPECT_EQ(kernel.CheckStopMarkers(), 0);  // within 5 frames of the last one
}

TEST(TransportPlayer, FailingPlayerIsReportedAndLeavesNoPlayer) {
    ResetKernelSettings();
    std::vector<std::string> messages;
    KernelPlayerFactory factory;
    KernelParts parts;
    parts.report.messageSink = [&](const std::string& m) { messages.push_back(m); };
    parts.playerFactory = [&] { return factory(); };
    CDeviceMode mode;
    PlayKernelModeSet set = MainModeSet(mode);
    {
        AppPlayKernel kernel(parts);
        factory = [] {
            auto p = std::make_unique<FakePlayer>();
            p->createResult = -1;
            return p;
        };
        EXPECT_EQ(kernel.SetDeviceModes(&set), -5);
        EXPECT_EQ(kernel.Player(), nullptr);
        factory = [] { return std::unique_ptr<KernelPlayer>(); };
        EXPECT_EQ(kernel.SetDeviceModes(&set), -5);
        factory = [] { return std::make_unique<FakePlayer>(); };
        EXPECT_EQ(kernel.SetDeviceModes(&set), 0);
        ASSERT_NE(kernel.Player(), nullptr);
        EXPECT_EQ(kernel.VideoQueueLength(), 9);  // buffer count 8 + 1 on the first start
    }
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(
        messages[0],
        "Failed to create PolyreelOrvane object.\r\nMake sure you have registered Polyreel.dll");
    EXPECT_EQ(messages[1], "Memory allocation error");
    ResetKernelSettings();
}

TEST(TransportPlayer, LostFramePausesWhenAsked) {
    ResetKernelSettings();
    g_ConfigStore.mainConfig.iStopPlayerOnFrameLost = 1;
    std::vector<std::string> messages;
    std::mutex m;
    FakePlayer* player = nullptr;
    KernelParts parts = FakePlayerParts(&player);
    parts.report.messageSink = [&](const std::string& text) {
        std::lock_guard<std::mutex> g(m);
        messages.push_back(text);
    };
    TenSecondShow show;
    AppPlayKernel kernel(parts);
    ASSERT_EQ(show.Open(kernel), 0);
    ASSERT_EQ(kernel.Play(1), 0);
    player->lost = 1;
    kernel.SetControlEvent();
    hx::testing::WaitFor([&] { return kernel.m_nPlayState != kPlayPlaying; });
    EXPECT_EQ(kernel.m_nPlayState.load(), kPlayPaused);
    kernel.StopAll();
    std::lock_guard<std::mutex> g(m);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Play Stopped on Frame Lost.");
    ResetKernelSettings();
}

// The filler reaches an end the output queue's depth ahead of the outputs:
// until the pause that end asks for has parked the play, the displays follow
// the frames still being shown, never the end ahead of them. At the
// timeline's end, at a range's end without a loop, and at a loop's go-back.
TEST(TransportPlayer, AtAnEndTheShownPositionFollowsTheOutputsNotTheFiller) {
    struct Case {
        const char* what;
        int loop;
        double from, to;  // a range, or the whole timeline when to is 0
    };
    for (const Case& c : {Case{"timeline end", 0, 9600, 0}, Case{"range end", 0, 2000, 2400},
                          Case{"loop go-back", 1, 2000, 2400}}) {
        SCOPED_TRACE(c.what);
        ResetKernelSettings();
        FakePlayer* player = nullptr;
        TenSecondShow show;
        AppPlayKernel kernel(FakePlayerParts(&player));
        ASSERT_EQ(show.Open(kernel), 0);
        ASSERT_TRUE(player);
        player->buffering = 1;
        kernel.SetLoop(c.loop);
        if (c.to > 0) {
            ASSERT_EQ(kernel.PlayRange(c.from, c.to, 2), 0);
        } else {
            kernel.Seek(c.from, 0);
            ASSERT_EQ(kernel.Play(1), 0);
        }
        const double end = c.to > 0 ? c.to : 10000;
        // The outputs show the frame ten before the filler's, which runs
        // on to the end.
        double shown = 0;
        for (double pos = c.from; kernel.m_nPlayState == kPlayPlaying && pos < end + 400;
             pos += 40) {
            shown = std::max(c.from, pos - 400);
            kernel.SetVideoOutputTime(0, static_cast<int64_t>(shown * 10000), 0);
            kernel.AdvanceVideoFrame();
            EXPECT_LE(kernel.GetShownPositionMs(), shown) << "filler at " << pos;
        }
        EXPECT_LT(shown, end - 200);
        // The queue drains: each frame shown is the one the displays name,
        // until the control thread has parked the play (or played the loop
        // again).
        for (double s = shown + 40; s < end; s += 40) {
            kernel.SetVideoOutputTime(0, static_cast<int64_t>(s * 10000), 0);
            const double named = kernel.GetShownPositionMs();
            if (!kernel.m_bPlayEnding) break;
            EXPECT_LE(named, s);
        }
        kernel.StopAll();
    }
    ResetKernelSettings();
}

// Ctrl held as a play or cue starts turns the setting's wait for a full buffer
// round: the kernel asks the key state it was handed and tells the player.
TEST(TransportPlayer, TheKeyStateAtPlayStartReachesThePlayersBuffering) {
    ResetKernelSettings();
    FakePlayer* player = nullptr;
    const KernelParts parts = FakePlayerParts(&player);
    TenSecondShow show;
    bool ctrl = false;
    {
        KernelParts held = parts;
        held.controlHeld = [&] { return ctrl; };
        AppPlayKernel kernel(held);
        ASSERT_EQ(show.Open(kernel), 0);
        ASSERT_NE(player, nullptr);
        player->bufferingStarts.clear();
        ASSERT_EQ(kernel.Play(1), 0);
        kernel.Pause();
        ctrl = true;
        ASSERT_EQ(kernel.Play(1), 0);
        kernel.Pause();
        ASSERT_EQ(kernel.Cue(), 0);
        EXPECT_EQ(player->bufferingStarts, (std::vector<bool>{false, true, true}));
        kernel.StopAll();  // releases the player
    }
    {
        // Handed no key state: no key is held.
        AppPlayKernel kernel(parts);
        ASSERT_EQ(show.Open(kernel), 0);
        player->bufferingStarts.clear();
        ASSERT_EQ(kernel.Play(1), 0);
        EXPECT_EQ(player->bufferingStarts, std::vector<bool>{false});
        kernel.StopAll();
    }
    ResetKernelSettings();
}

// The show's first frames need the sources of the clips at the play position.
// Builds slower than the scheduler's tick (which an update outside a cue never
// waits beyond) are waited for by the play, within its own limit, instead of
// starting with clips that have no source yet and losing their first frames.
TEST(TransportPlayer, PlayStartsWithTheSourcesOfTheClipsAtItsPosition) {
    ResetKernelSettings();
    KernelParts parts;
    parts.playerFactory = [] {
        auto p = std::make_unique<FakePlayer>();
        // A build takes four ticks of the scheduler at 25 frames/s (at least: a loaded machine
        // only makes it slower).
        p->gate = [] { hx::sleepMs(100); };
        return p;
    };
    CDeviceMode mode;
    PlayKernelModeSet set = MainModeSet(mode);
    AppPlayKernel kernel(parts);
    CTimeline timeline;
    timeline.header.length = 10000;
    for (int i = 0; i < 3; ++i) {
        CTrack* track = AddTrack(timeline, kTrackVideo);
        auto* c = new CComponent;
        c->header.id = 100 + i;
        c->header.kind = kClipVideo;
        c->header.timelineEnd = 5000;
        c->header.speed = 1;
        c->header.videoStreams = 1;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/m/%d.mov", i);
        track->clips.Add(c);
    }
    kernel.SetTimeline(&timeline);
    ASSERT_EQ(kernel.SetDeviceModes(&set), 0);
    EXPECT_EQ(kernel.Play(1), 0);
    EXPECT_EQ(kernel.Scheduler().PendingSourceCount(), 0u);
    std::vector<SourceKey> keys;
    {
        CLockGuard g(kernel.m_BindLock, 0);
        for (const CompPlayerBind* b : kernel.m_Bindings) keys.push_back(b->sourceKey);
    }
    ASSERT_EQ(keys.size(), 3u);
    for (SourceKey k : keys) EXPECT_TRUE(k);
    kernel.StopAll();
    ResetKernelSettings();
}

}  // namespace
