// The DMX render: render time, clear modes, clamping, the output switch, the
// subscribers, the status thread's cadence and the choice of the DMX player.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/tests/KernelTestSupport.h"
#include "app/model/Project.h"
#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Event.h"

namespace {

using namespace std::chrono_literals;

class DmxRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        kernel = std::make_unique<AppPlayKernel>(KernelParts{.project = &project});
        kernel->m_MainMode.data.frameDurationA = 400000;
        kernel->Dmx().RestartOutput();  // the plain player: no interface configured
    }
    void TearDown() override {
        kernel.reset();
        ResetKernelSettings();
    }
    uint8_t Computed(int channel, int universe = 0) {
        uint8_t u[512];
        kernel->Dmx().CopyComputedUniverse(u, 512, universe);
        return u[channel];
    }
    uint8_t Sent(int channel, int universe = 0) {
        uint8_t u[512];
        kernel->Dmx().Player()->GetUniverse(u, universe);
        return u[channel];
    }
    void At(double ms, int state) {
        kernel->m_fVideoPos = ms;
        kernel->m_nPlayState = state;
        kernel->Dmx().Tick();
    }

    CProject project;
    std::unique_ptr<AppPlayKernel> kernel;
};

TEST_F(DmxRenderTest, RenderTimeIsThePositionLessHalfAFrameAndTheDelayWhilePlaying) {
    AddRampClip(kernel->m_Timeline, 0, 10000, 1000);  // value = t / 10
    struct Case {
        int state, delayShift;
        double position;
        int expect;
    } cases[] = {
        {kPlayPlaying, 0, 1000, 98},  // 980 ms
        {kPlayPaused, 0, 1000, 100},
        {kPlayPlaying, 5, 1000, 94},  // 950 ms snaps to frame 24: 960 - 20
        {kPlayPaused, 5, 1000, 100},  // no delay while paused
        {kPlayPlaying, 0, 10, 0},  // never before 0
    };
    for (const Case& c : cases) {
        g_ConfigStore.mainConfig.iDmxDelayShift = c.delayShift;
        At(c.position, c.state);
        EXPECT_NEAR(Computed(0), c.expect, 1) << c.state << " " << c.delayShift;
    }
}

struct Frames {
    std::vector<int> values;
    static void Take(unsigned char* u, int, void* self) {
        static_cast<Frames*>(self)->values.push_back(u[0]);
    }
};

TEST_F(DmxRenderTest, TwoSecondsOfPlayGiveAFrameEveryTickAtThePositionLessHalfAFrame) {
    AddRampClip(kernel->m_Timeline, 0, 10000, 1000);
    for (int delay : {0, 5}) {
        g_ConfigStore.mainConfig.iDmxDelayShift = delay;
        Frames frames;
        kernel->AddLiveDmxCallback(&Frames::Take, &frames);
        // The injected clock: 40 ms of play between two ticks.
        for (int i = 0; i <= 50; ++i) At(i * 40.0, kPlayPlaying);
        kernel->RemoveLiveDmxCallback(&frames);
        ASSERT_EQ(frames.values.size(), 51u);
        for (int i = 0; i <= 50; ++i) {
            const int frame = delay == 0 ? i : i - 1;  // 50 ms back snaps to the previous frame
            const int expect = std::max(0, frame * 40 - 20) / 10;
            EXPECT_NEAR(frames.values[static_cast<size_t>(i)], expect, 1)
                << "tick " << i << " delay " << delay;
        }
    }
}

TEST_F(DmxRenderTest, ClipBoundariesUniverseIndexAndClamping) {
    AddRampClip(kernel->m_Timeline, 1000, 2000, 0, 3);  // level 0 on channel 3
    AddRampClip(kernel->m_Timeline, 0, 1000, 100000, 4);  // far above a byte
    CComponent* five = AddRampClip(kernel->m_Timeline, 0, 5000, 500, 7, 0);
    five->header.dmxUniverse = 5;  // renders into universe 0
    CFixture* f = AddFixtureClip(kernel->m_Timeline, 0, 5000, 20);
    AddChannel(*f, "DIMMER", 1, 100, 50);  // twice its percent span
    At(1000, kPlayPaused);  // the ramp clip ends here: not rendered
    EXPECT_EQ(Computed(4), 0);
    At(960, kPlayPaused);  // frame 24
    EXPECT_EQ(Computed(4), 255);  // clamped, not wrapped
    EXPECT_EQ(Computed(20), 255);
    EXPECT_GT(Computed(7), 0);
}

TEST_F(DmxRenderTest, ClearModeZeroKeepsPositionChannelsAndDropsLevels) {
    g_ConfigStore.mainConfig.iClearUnusedChannel = 0;
    CFixture* f = AddFixtureClip(kernel->m_Timeline, 0, 1000, 10);
    AddChannel(*f, "PAN", 1, 50);
    AddChannel(*f, "DIMMER", 2, 100);
    At(500, kPlayPaused);
    EXPECT_EQ(Computed(10), 127);
    EXPECT_EQ(Computed(11), 255);
    uint8_t owned[512];
    kernel->Dmx().CopyOwnershipUniverse(owned, 512, 0);
    EXPECT_EQ(owned[10], 0);
    EXPECT_EQ(owned[11], 1);
    At(2000, kPlayPaused);  // the clip has ended
    EXPECT_EQ(Computed(10), 127);
    EXPECT_EQ(Computed(11), 0);

    g_ConfigStore.mainConfig.iClearUnusedChannel = 1;
    At(2000, kPlayPaused);
    EXPECT_EQ(Computed(10), 0);
}

// The channels the show owns are worked out once per show, not per tick,
// and again after each change of the kernel's timeline copy: a clip added or
// removed, a clip edited in place, a new copy fetched.
TEST_F(DmxRenderTest, OwnershipFollowsTheShowAndIsNotRecomputedEveryTick) {
    g_ConfigStore.mainConfig.iClearUnusedChannel = 0;
    auto owned = [&](int channel) {
        uint8_t u[512];
        kernel->Dmx().CopyOwnershipUniverse(u, 512, 0);
        return u[channel];
    };
    CFixture* f = AddFixtureClip(kernel->m_Timeline, 0, 1000, 10);
    AddChannel(*f, "DIMMER", 1, 100);
    At(500, kPlayPaused);
    At(540, kPlayPaused);
    At(580, kPlayPlaying);
    EXPECT_EQ(owned(10), 1);
    EXPECT_EQ(kernel->Dmx().Show().Rebuilds(), 1);

    // A clip added: its channel is owned from the next tick on.
    CFixture* g = AddFixtureClip(kernel->m_Timeline, 5000, 6000, 30);
    AddChannel(*g, "COLOR R", 1, 100);
    At(600, kPlayPaused);
    EXPECT_EQ(owned(30), 1);
    EXPECT_EQ(Computed(30), 0);  // owned but not playing: cleared

    // An edited clip given to the kernel in place (a window's reload): the
    // renamed channel is a position channel now, no longer owned.
    CComponent edited;
    edited.CopyFrom(*kernel->m_Timeline.tracks.GetAt(1)->clips.GetAt(0));
    CKeyGroup* renamed = edited.fixtures.GetAt(0)->keyGroups.GetAt(0);
    std::snprintf(renamed->name, sizeof renamed->name, "%s", "PAN");
    kernel->ReloadClip(&edited);
    At(600, kPlayPaused);
    EXPECT_EQ(owned(30), 0);

    // A clip removed from its track.
    CTrack* first = kernel->m_Timeline.tracks.GetAt(0);
    first->clips.RemoveAt(0);
    At(600, kPlayPaused);
    EXPECT_EQ(owned(10), 0);

    // A copy fetched anew, with a clip on another channel.
    CTimeline other;
    CFixture* h = AddFixtureClip(other, 0, 1000, 40);
    AddChannel(*h, "DIMMER", 1, 100);
    kernel->m_Timeline.CopyFrom(other);
    At(600, kPlayPaused);
    EXPECT_EQ(owned(40), 1);
    EXPECT_EQ(owned(30), 0);
    const int rebuilds = kernel->Dmx().Show().Rebuilds();
    At(640, kPlayPaused);
    EXPECT_EQ(kernel->Dmx().Show().Rebuilds(), rebuilds);
}

// An edit made in a dialog during play (UpdateClip) takes only that clip
// into the plan again: the show is not worked out anew, and what renders
// and the channels owned are what a whole new plan gives.
TEST_F(DmxRenderTest, AnEditDuringPlayTakesOnlyThatClipAgain) {
    g_ConfigStore.mainConfig.iClearUnusedChannel = 0;
    auto owned = [&](int channel) {
        uint8_t u[512];
        kernel->Dmx().CopyOwnershipUniverse(u, 512, 0);
        return u[channel];
    };
    AddChannel(*AddFixtureClip(kernel->m_Timeline, 0, 1000, 10), "DIMMER", 1, 50);
    AddChannel(*AddFixtureClip(kernel->m_Timeline, 0, 1000, 30), "DIMMER", 1, 100);
    CComponent* a = kernel->m_Timeline.tracks.GetAt(0)->clips.GetAt(0);
    a->header.id = 1;
    kernel->m_Timeline.tracks.GetAt(1)->clips.GetAt(0)->header.id = 2;
    At(500, kPlayPlaying);
    EXPECT_EQ(owned(10), 1);
    const uint8_t other = Computed(30);
    EXPECT_GT(other, 0);
    const int rebuilds = kernel->Dmx().Show().Rebuilds();

    // Moved to channel 20, and a second channel added.
    CComponent edited;
    edited.CopyFrom(*a);
    edited.header.dmxBaseChannel = 20;
    AddChannel(*edited.fixtures.GetAt(0), "COLOR R", 2, 100);
    ASSERT_EQ(kernel->UpdateClip(&edited), 0);
    At(540, kPlayPlaying);
    EXPECT_EQ(kernel->Dmx().Show().Rebuilds(), rebuilds);
    EXPECT_EQ(kernel->Dmx().Show().ClipUpdates(), 1);
    EXPECT_EQ(owned(10), 0);
    EXPECT_EQ(owned(20), 1);
    EXPECT_EQ(owned(21), 1);
    EXPECT_EQ(owned(30), 1);
    const uint8_t moved = Computed(20), added = Computed(21);
    EXPECT_GT(moved, 0);
    EXPECT_EQ(added, 255);
    EXPECT_EQ(Computed(30), other);

    // The same as a whole new plan.
    kernel->Dmx().Show().Invalidate();
    At(540, kPlayPlaying);
    EXPECT_EQ(kernel->Dmx().Show().Rebuilds(), rebuilds + 1);
    EXPECT_EQ(Computed(20), moved);
    EXPECT_EQ(Computed(21), added);
    EXPECT_EQ(Computed(30), other);
    EXPECT_EQ(owned(10), 0);
    EXPECT_EQ(owned(21), 1);
}

// A show planned aside (as a large one is): a change of the show is rendered
// from the first tick after its plan is made, and until then every tick
// renders the plan it had, without waiting for the worker, which holds the
// timeline while it reads it (here held back by a gate). An edit that comes
// after the worker read the show is taken in on top of the new plan.
TEST_F(DmxRenderTest, AShowPlannedAsideRendersTheOldPlanUntilTheNewOneIsIn) {
    g_ConfigStore.mainConfig.iClearUnusedChannel = 1;  // unrendered channels read 0
    DmxShowCache& show = kernel->Dmx().Show();
    show.SetInlineLimit(0);
    AddRampClip(kernel->m_Timeline, 0, 10000, 1000, 3);  // value = t / 10
    At(1000, kPlayPaused);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return show.PlanWaiting(); }));
    At(1000, kPlayPaused);
    EXPECT_EQ(Computed(3), 100);

    std::atomic<bool> inGate{false}, leftGate{false};
    hx::Event release(true, false);
    show.SetBuildGate([&] {
        inGate = true;
        release.wait(60000);
        leftGate = true;
    });
    // A copy fetched anew: the clip moved to channel 5 at twice the level.
    CTimeline edited;
    AddRampClip(edited, 0, 10000, 2000, 5)->header.id = 9;
    kernel->m_Timeline.CopyFrom(edited);
    At(1000, kPlayPaused);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return inGate.load(); }));
    for (int i = 1; i <= 5; ++i) {
        At(1000 + 200 * i, kPlayPaused);
        EXPECT_EQ(Computed(3), 100 + 20 * i);
        EXPECT_EQ(Computed(5), 0);
    }
    EXPECT_FALSE(leftGate);  // no tick waited for the worker
    const int rebuilds = show.Rebuilds();
    release.set();
    ASSERT_TRUE(hx::testing::WaitFor([&] { return show.PlanWaiting(); }));

    // Edited in a dialog after the worker read the show.
    CComponent dialog;
    dialog.CopyFrom(*kernel->m_Timeline.tracks.GetAt(0)->clips.GetAt(0));
    dialog.header.dmxBaseChannel = 7;
    ASSERT_EQ(kernel->UpdateClip(&dialog), 0);
    At(1000, kPlayPaused);
    EXPECT_EQ(show.Rebuilds(), rebuilds + 1);
    EXPECT_EQ(show.ClipUpdates(), 1);
    EXPECT_EQ(Computed(3), 0);
    EXPECT_EQ(Computed(5), 0);
    EXPECT_EQ(Computed(7), 200);
    EXPECT_FALSE(show.Building());
}

TEST_F(DmxRenderTest, OutputSwitchOffSendsZerosButSubscribersGetTheUniverses) {
    AddRampClip(kernel->m_Timeline, 0, 10000, 1000);
    Frames frames;
    kernel->AddLiveDmxCallback(&Frames::Take, &frames);
    kernel->Dmx().SetOutputSwitch(0);
    At(5000, kPlayPaused);
    EXPECT_EQ(Sent(0), 0);
    ASSERT_EQ(frames.values.size(), 1u);
    EXPECT_NEAR(frames.values[0], 500 > 255 ? 255 : 500, 0);
    kernel->Dmx().SetOutputSwitch(1);
    At(1000, kPlayPaused);
    EXPECT_EQ(Sent(0), 100);
    kernel->RemoveLiveDmxCallback(&frames);
}

struct Reentrant {
    AppPlayKernel* kernel;
    int calls = 0;
    uint8_t seen = 0;
    int other = 0;
    static void Call(unsigned char*, int, void* self) {
        auto* r = static_cast<Reentrant*>(self);
        ++r->calls;
        r->kernel->Dmx().CopyComputedUniverse(&r->seen, 1, 0);  // takes the DMX lock
        r->kernel->AddLiveDmxCallback(&Other, &r->other);
        r->kernel->RemoveLiveDmxCallback(self);
    }
    static void Other(unsigned char*, int, void* self) { ++*static_cast<int*>(self); }
};

TEST_F(DmxRenderTest, SubscribersMayCallTheKernelFromTheirCallback) {
    AddRampClip(kernel->m_Timeline, 0, 10000, 1000);
    Reentrant r{kernel.get()};
    kernel->AddLiveDmxCallback(&Reentrant::Call, &r);
    At(1000, kPlayPaused);
    At(1000, kPlayPaused);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.seen, 100);
    EXPECT_EQ(r.other, 1);
    kernel->RemoveLiveDmxCallback(&r.other);
}

TEST_F(DmxRenderTest, StatusThreadTicksAboutEvery40Ms) {
    struct Times {
        std::mutex m;
        std::vector<std::chrono::steady_clock::time_point> at;
        static void Take(unsigned char*, int, void* self) {
            auto* t = static_cast<Times*>(self);
            std::lock_guard<std::mutex> g(t->m);
            t->at.push_back(std::chrono::steady_clock::now());
        }
    } times;
    kernel->AddLiveDmxCallback(&Times::Take, &times);
    const auto started = std::chrono::steady_clock::now();
    kernel->Dmx().StartTick();
    // Ticks as they come, however loaded the machine.
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        std::lock_guard<std::mutex> g(times.m);
        return times.at.size() >= 6;
    }));
    kernel->Dmx().StopTick();
    kernel->RemoveLiveDmxCallback(&times);
    std::lock_guard<std::mutex> g(times.m);
    ASSERT_GE(times.at.size(), 6u);
    // Never faster than the period: the k-th tick comes no sooner than k
    // periods after the start. A late tick may be followed by one on the
    // next grid point sooner than a period after it, so the gaps between
    // ticks are not bounded below; the grid is. The upper side (how late a
    // tick comes) is the machine's load and is measured by the benchmarks.
    for (size_t k = 0; k < times.at.size(); ++k)
        EXPECT_GE(times.at[k] - started, std::chrono::milliseconds(40) * static_cast<int>(k + 1))
            << "tick " << k;
}

class DmxSelect : public ::testing::Test {
protected:
    void SetUp() override { ResetKernelSettings(); }
    void TearDown() override { ResetKernelSettings(); }
    TraceLines traces;
};

TEST_F(DmxSelect, InterfaceKindsChooseTheirPlayerOrThePlainOne) {
    struct Case {
        int kind;
        int ftdiFound, slabFound, artnetFound;
        int expect;
        const char* trace;
        DmxPlayerKind chosen;
    } cases[] = {
        {0, 1, 1, 1, 1, "DMX Controller device found: FTDI", DmxPlayerKind::Ftdi},
        {0, 0, 1, 1, 1, "DMX Controller device found: Serial USB-485 Adapter", DmxPlayerKind::Slab},
        {0, 0, 0, 1, 0, "ERROR:###  No DMX Controller device found! ###", DmxPlayerKind::Ftdi},
        {1, 1, 1, 1, 1, nullptr, DmxPlayerKind::Artnet},
        {1, 1, 1, 0, 0, "No DMX Controller", DmxPlayerKind::Artnet},
        {7, 1, 1, 1, 0, "No DMX Controller", DmxPlayerKind::Ftdi},
    };
    for (const Case& c : cases) {
        g_ConfigStore.mainConfig.iInterfaceType = c.kind;
        hx::SetText(g_ConfigStore.mainConfig.sRemoteAddress, "10.0.0.9");
        std::vector<DmxPlayerKind> made;
        KernelParts parts = traces.Parts();
        parts.dmxFactory = [&](DmxPlayerKind k) -> std::unique_ptr<DmxPlayer> {
            made.push_back(k);
            const int found = k == DmxPlayerKind::Ftdi ? c.ftdiFound
                : k == DmxPlayerKind::Slab             ? c.slabFound
                                                       : c.artnetFound;
            return std::make_unique<RecordingDmxPlayer>(found);
        };
        AppPlayKernel kernel(parts);
        {
            std::lock_guard<std::mutex> g(traces.mutex);
            traces.lines.clear();
        }
        EXPECT_EQ(kernel.Dmx().RestartOutput(), c.expect) << c.kind;
        ASSERT_NE(kernel.Dmx().Player(), nullptr);
        EXPECT_TRUE(kernel.Dmx().Player()->IsOpen());
        if (c.trace) {
            EXPECT_TRUE(traces.Contains(c.trace)) << c.trace;
        }
        if (c.expect) {
            EXPECT_EQ(made.back(), c.chosen);
            EXPECT_NE(dynamic_cast<RecordingDmxPlayer*>(kernel.Dmx().Player()), nullptr);
        } else {
            EXPECT_EQ(dynamic_cast<RecordingDmxPlayer*>(kernel.Dmx().Player()), nullptr);
        }
        if (c.kind == 1 && c.expect) {
            EXPECT_EQ(kernel.Dmx().Player()->m_RemoteAddress, "10.0.0.9");
            EXPECT_EQ(kernel.Dmx().Player()->m_nLocalPort, 44444);
            EXPECT_EQ(kernel.Dmx().Player()->m_nRemotePort, 55555);
        }
    }
}

TEST_F(DmxSelect, RestartBlacksOutTheOldDeviceAndSwitchesTheRelays) {
    g_ConfigStore.mainConfig.iInterfaceType = 0;
    std::vector<std::string> events;
    KernelParts parts = traces.Parts();
    parts.dmxFactory = [&](DmxPlayerKind) -> std::unique_ptr<DmxPlayer> {
        auto p = std::make_unique<RecordingDmxPlayer>();
        p->events = &events;
        return p;
    };
    int started = 0, stopped = 0;
    parts.dmxHooks.startRelays = [&] { ++started; };
    parts.dmxHooks.stopRelays = [&] { ++stopped; };
    AppPlayKernel kernel(parts);
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    EXPECT_EQ(stopped, 1);
    uint8_t lit[512] = {255};
    kernel.Dmx().Player()->SetUniverse(lit, 0);
    events.clear();
    g_ConfigStore.mainConfig.iEnableExternalUsb = 1;
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    EXPECT_EQ(started, 1);
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
              (std::vector<std::string>{"zero0", "zero1", "zero2", "zero3", "shutdown"}));
    EXPECT_EQ(events[5], "open");
}

}  // namespace
