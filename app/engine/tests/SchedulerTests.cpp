// The scheduler's bindings: sources made a few per update, failures, release
// of clips that left the window, and creation that holds no lock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/tests/KernelTestSupport.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Event.h"

namespace {

using namespace std::chrono_literals;

class Scheduler : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        auto p = std::make_unique<FakePlayer>();
        player = p.get();
        kernel.InstallPlayer(std::move(p));  // no threads: the test is the scheduler
        track = AddTrack(kernel.m_Timeline, kTrackVideo);
        kernel.m_nPlayState = kPlayPlaying;
        // Each update waits for the sources it asks for: the tests see them made at once.
        kernel.Scheduler().SetSourceWaitMs(hx::testing::kHangLimitMs);
        kernel.Scheduler().UpdatePlayList();  // takes in the timeline and the counters
    }
    CComponent* Add(int kind, double start, double end, const char* path) {
        auto* c = new CComponent;
        c->header.kind = kind;
        c->header.timelineStart = start;
        c->header.timelineEnd = end;
        c->header.speed = 1;
        c->header.videoStreams = 1;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s", path);
        track->clips.Add(c);
        return c;
    }
    // One scheduler update.
    void Update() {
        kernel.Scheduler().BumpUpdateCycle();
        kernel.Scheduler().UpdatePlayList();
    }
    size_t Bindings() {
        CLockGuard g(kernel.m_BindLock, 0);
        return kernel.m_Bindings.size();
    }

    KernelParts Parts() {
        KernelParts parts;
        parts.report.messageSink = [this](const std::string& m) { messages.push_back(m); };
        return parts;
    }
    std::vector<std::string> messages;  // the kernel's
    AppPlayKernel kernel{Parts()};
    FakePlayer* player = nullptr;
    CTrack* track = nullptr;
};

TEST_F(Scheduler, TenClipsEnteringTogetherAreMadeThreePerUpdate) {
    for (int i = 0; i < 10; ++i) Add(kClipVideo, 1000 + i * 100, 1100 + i * 100, "/m/a.mov");
    const int refresh = kernel.Scheduler().RefreshCount();
    std::vector<size_t> made;
    for (int u = 0; u < 4; ++u) {
        Update();
        made.push_back(Bindings());
    }
    EXPECT_EQ(made, (std::vector<size_t>{3, 6, 9, 10}));
    EXPECT_GT(kernel.Scheduler().RefreshCount(), refresh);  // deferrals ask for another pass
    EXPECT_EQ(player->videoAttached.size(), 10u);
}

TEST_F(Scheduler, FailedSourceIsDroppedAndTriedAgain) {
    Add(kClipVideo, 0, 5000, "/m/Missing.mov");
    player->failPaths = {"/m/Missing.mov"};  // made from the clip's own path, case kept
    Update();
    EXPECT_EQ(Bindings(), 0u);
    player->failPaths.clear();
    Update();
    EXPECT_EQ(Bindings(), 1u);
}

TEST_F(Scheduler, TitleLeavingTheWindowLosesItsSourceAtTheNextUpdate) {
    Add(kClipVideo, 0, 1000, "/m/v.mov");
    track = AddTrack(kernel.m_Timeline, kTrackVideo);
    Add(kClipTitle, 0, 1000, "title");
    Update();
    ASSERT_EQ(Bindings(), 2u);
    kernel.m_fVideoPos = 30000;
    for (int u = 0; u < 9; ++u) {
        Update();
        if (u == 0) {
            ASSERT_EQ(player->released.size(), 1u);
            EXPECT_EQ(Bindings(), 1u);
        }
    }
    EXPECT_EQ(Bindings(), 1u);  // the video binding waits ten updates
    Update();
    EXPECT_EQ(Bindings(), 0u);
}

TEST_F(Scheduler, SourceLimitRefusesWithAMessage) {
    kernel.Scheduler().SetSourceLimit(0);
    player->sources.push_back(SourceKey{0x8});
    Add(kClipVideo, 0, 1000, "/m/a.mov");
    Update();
    EXPECT_EQ(Bindings(), 0u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Kernel don't allows to render  more streams");
    ResetKernelSettings();
}

TEST_F(Scheduler, CreationHoldsNoLockAndKeepsWhatOthersChangedMeanwhile) {
    CComponent* first = Add(kClipVideo, 0, 5000, "/m/a.mov");
    Update();
    ASSERT_EQ(Bindings(), 1u);
    Add(kClipVideo, 100, 5000, "/m/slow.mov");
    std::promise<void> entered, open;
    std::shared_future<void> opened = open.get_future().share();
    player->gate = [&] {
        entered.set_value();
        opened.wait();
    };
    std::thread scheduler([&] { Update(); });
    entered.get_future().wait();
    // While the slow source is built, the main thread edits the playing clip.
    auto edited = std::make_unique<CComponent>();
    edited->CopyFrom(*first);
    SetClipField<uint8_t>(*edited, clipoff::kPictureMute, 1);
    auto done = std::async(std::launch::async,
                           [&] { return kernel.Scheduler().UpdateClipFlags(edited.get()); });
    EXPECT_EQ(done.wait_for(2s), std::future_status::ready);  // no wait on the binding lock
    open.set_value();
    scheduler.join();
    player->gate = nullptr;
    CLockGuard g(kernel.m_BindLock, 0);
    ASSERT_EQ(kernel.m_Bindings.size(), 2u);
    EXPECT_EQ(kernel.m_Bindings[0]->pictureMute, 1);  // not overwritten by the update
}

// A graph build that hangs never holds the scheduler: each update returns
// while the build is held, the clip plays without its source (its frames are
// counted lost, nothing waits) and is not asked for twice; a build that then
// fails is dropped, and the clip's source joins once a build succeeds.
TEST_F(Scheduler, AHangingSourceBuildDoesNotHoldTheUpdate) {
    kernel.Scheduler().SetSourceWaitMs(-1);  // the scheduler's own tick
    Add(kClipVideo, 0, 5000, "/m/slow.mov");
    hx::Event entered{true, false}, opened{true, false};
    std::atomic<int> asked{0};
    player->gate = [&] {
        asked.fetch_add(1);
        entered.set();
        opened.wait(hx::testing::kHangLimitMs);
    };
    auto updateReturns = [&] {
        auto update = std::async(std::launch::async, [&] { Update(); });
        return update.wait_for(hx::testing::kHangLimit) == std::future_status::ready;
    };
    bool returned = true;
    // An update whose request the maker had not begun within its tick asks again later.
    ASSERT_TRUE(
        hx::testing::WaitFor([&] { return !(returned = updateReturns()) || entered.isSet(); }));
    ASSERT_TRUE(returned) << "the update waited for the hanging build";
    ASSERT_TRUE(updateReturns());
    EXPECT_EQ(Bindings(), 0u);
    EXPECT_EQ(kernel.Scheduler().PendingSourceCount(), 1u);
    EXPECT_EQ(asked.load(), 1);
    kernel.m_fVideoPos = 1000;
    for (int frame = 0; frame < 2; ++frame) kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(kernel.Scheduler().LateSourceFrames(), 2);

    player->failPaths = {"/m/slow.mov"};
    kernel.Scheduler().SetSourceWaitMs(
        hx::testing::kHangLimitMs);  // the maker and the test take turns
    opened.set();
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        Update();
        return kernel.Scheduler().PendingSourceCount() == 0;
    }));
    EXPECT_EQ(Bindings(), 0u);
    player->failPaths.clear();
    Update();
    EXPECT_EQ(Bindings(), 1u);
    EXPECT_EQ(player->videoAttached.size(), 1u);
}

// An export has no deadline: a clip due at the frame whose source is still being made is
// waited for, and plays from its first frame with its source.
TEST_F(Scheduler, AnExportWaitsForTheSourceOfAClipDueAtItsFrame) {
    kernel.Scheduler().SetSourceWaitMs(-1);  // the scheduler's own tick
    kernel.m_nExportFlag = 1;
    Add(kClipVideo, 40, 5000, "/m/slow.mov");
    hx::Event entered{true, false}, opened{true, false};
    player->gate = [&] {
        entered.set();
        opened.wait(hx::testing::kHangLimitMs);
    };
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        Update();
        return entered.isSet();
    }));
    ASSERT_EQ(kernel.Scheduler().PendingSourceCount(), 1u);
    kernel.m_fVideoPos = 40;  // the clip's first frame
    auto pass = std::async(std::launch::async, [&] { kernel.Scheduler().RunVideoSources(); });
    opened.set();
    ASSERT_EQ(pass.wait_for(hx::testing::kHangLimit), std::future_status::ready);
    player->gate = nullptr;
    kernel.m_nExportFlag = 0;
    EXPECT_EQ(kernel.Scheduler().LateSourceFrames(), 0);
    ASSERT_EQ(Bindings(), 1u);
    EXPECT_EQ(player->runs.size(), 1u);
}

// A source that is not made within the export's bound: waited for once, not again at each
// later frame, and every frame of the clip written without it is counted and named for the
// export's report.
TEST_F(Scheduler, AnExportGivesUpOnASourceOnceAndCountsItsLostFrames) {
    kernel.Scheduler().SetSourceWaitMs(-1);
    kernel.Scheduler().SetExportSourceWaitMs(30);
    kernel.m_nExportFlag = 1;
    kernel.Scheduler().ClearExportLosses();
    Add(kClipVideo, 40, 5000, "/m/never.mov");
    hx::Event entered{true, false}, opened{true, false};
    player->gate = [&] {
        entered.set();
        opened.wait(hx::testing::kHangLimitMs);
    };
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        Update();
        return entered.isSet();
    }));
    for (int frame = 40; frame < 43; ++frame) {
        kernel.m_fVideoPos = frame;
        kernel.Scheduler().RunVideoSources();
    }
    EXPECT_EQ(kernel.Scheduler().ExportLostFrames(), 3);
    EXPECT_EQ(kernel.Scheduler().ExportLostMedia(), "/m/never.mov");
    // A live pass does not count as an export's loss.
    kernel.m_nExportFlag = 0;
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(kernel.Scheduler().ExportLostFrames(), 3);
    kernel.Scheduler().ClearExportLosses();
    EXPECT_EQ(kernel.Scheduler().ExportLostFrames(), 0);
    EXPECT_EQ(kernel.Scheduler().ExportLostMedia(), "");
    // The build (and any asked again) ends before the events it waits on go.
    opened.set();
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        Update();
        return kernel.Scheduler().PendingSourceCount() == 0;
    }));
}

TEST_F(Scheduler, BoundEntriesKeepTheirOwnSources) {
    CComponent* a = Add(kClipVideo, 0, 5000, "/m/same.mov");
    CComponent* b = Add(kClipVideo, 0, 5000, "/m/same.mov");
    AddTrack(kernel.m_Timeline, kTrackVideo)->clips.Add([&] {
        auto* c = new CComponent;
        c->CopyFrom(*b);
        return c;
    }());
    track->clips.RemoveAt(1);
    CComponentList list;
    for (CComponent* c : {a, kernel.m_Timeline.tracks.GetAt(1)->clips.GetAt(0)}) {
        auto* copy = new CComponent;
        copy->CopyFrom(*c);
        list.Add(copy);
    }
    ASSERT_EQ(kernel.BindClips(&list, 1), 0);
    Update();
    const std::vector<CompPlayerBind> bound = kernel.Scheduler().BoundList();
    ASSERT_EQ(bound.size(), 2u);
    ASSERT_EQ(Bindings(), 2u);
    for (const CompPlayerBind& e : bound) {
        CLockGuard g(kernel.m_BindLock, 0);
        const auto it =
            std::find_if(kernel.m_Bindings.begin(), kernel.m_Bindings.end(),
                         [&](const CompPlayerBind* p) { return p->clipId == e.clipId; });
        ASSERT_NE(it, kernel.m_Bindings.end());
        EXPECT_EQ(e.sourceKey, (*it)->sourceKey);
    }
    EXPECT_NE(bound[0].sourceKey, bound[1].sourceKey);
}

TEST_F(Scheduler, ResetSourceIsReleasedAndMadeAgain) {
    CComponent* c = Add(kClipVideo, 0, 5000, "/m/a.mov");
    Update();
    ASSERT_EQ(Bindings(), 1u);
    const SourceKey first = kernel.m_Bindings[0]->sourceKey;
    player->marked.push_back(first);
    kernel.Scheduler().ResetClipSource(c);
    kernel.Scheduler().ReleaseMarkedSources();
    EXPECT_EQ(Bindings(), 0u);
    EXPECT_EQ(player->released, std::vector<SourceKey>{first});
    Update();
    ASSERT_EQ(Bindings(), 1u);
    EXPECT_NE(kernel.m_Bindings[0]->sourceKey, first);
}

}  // namespace

TEST_F(Scheduler, StopAllWaitsForASchedulerStuckInASourceCallBeforeItReleasesThePlayer) {
    Add(kClipVideo, 0, 5000, "/m/slow.mov");
    std::promise<void> entered, open;
    std::shared_future<void> opened = open.get_future().share();
    bool signalled = false;
    player->gate = [&] {
        if (signalled) return;
        signalled = true;
        entered.set_value();
        opened.wait();
    };
    kernel.Scheduler().Start();
    entered.get_future().wait();
    // The scheduler is inside the player's source call: past the stop's own
    // time-out, StopAll still waits rather than free the player under it.
    auto stopped = std::async(std::launch::async, [&] { return kernel.StopAll(); });
    EXPECT_EQ(stopped.wait_for(4s), std::future_status::timeout);
    open.set_value();
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_EQ(kernel.Player(), nullptr);
}
