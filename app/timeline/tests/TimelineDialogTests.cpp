// The timeline dialog: play keys, the polling tick and automatic scrolling.
#include <gtest/gtest.h>

#include "app/engine/AppPlayKernel.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandBus.h"
#include "app/timeline/tests/TimelineTestSupport.h"

using namespace tltest;

namespace {

// Stands for the tab view: counts what the dialog posts to it.
class DialogRecorder : public hx::CommandTarget {
public:
    DialogRecorder() {
        // The range takes in every id from 1 up, so a count of 0 shows that a command was not
        // posted, not that it was missed.
        onCommandRange(1, 65535, [this](const hx::Command& c) { ids.push_back(c.id); });
    }
    int Count(int id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    std::vector<int> ids;
};

struct DialogFixture {
    DialogFixture() {
        app();
        DefaultFrameRate = 25.0;
        timeline.reset(MakeTimeline("Show", {1, 2}));
        // 60000 ms are 1500 frames at 25 fps; at 1.6 px a frame that is 2400 px, wider than the
        // 800 px dialog, which leaves room to scroll.
        timeline->tracks.GetAt(0)->clips.Add(MakeClip(1, 0, 60000));
        dialog =
            std::make_unique<TimelineDialog>(nullptr, timeline.get(), &tabs, KernelLinks(&kernel));
        dialog->resize(800, 300);
        dialog->ShowInParent(nullptr);
        dialog->StopPollingThread();  // the test clock drives the ticks
    }
    // The dialog goes first, because it was given pointers to the timeline, the recorder and the
    // kernel.
    ~DialogFixture() { dialog.reset(); }
    AppPlayKernel kernel;
    DialogRecorder tabs;
    std::unique_ptr<CTimeline> timeline;
    std::unique_ptr<TimelineDialog> dialog;
};

}  // namespace

TEST(TimelineDialogKeys, ShuttleKeysStepClampAndStop) {
    DialogFixture fx;
    // One press more than the limit: the step stays at 10 and the key still counts as handled.
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(fx.dialog->HandlePlayKey(Qt::Key_L, Qt::NoModifier));
    EXPECT_EQ(fx.kernel.ShuttleStep(), 10);
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int step;
    };
    // The rows run in order on one dialog. Plain J counts down from the step the row before it
    // left, 3 to 2, so moving that row changes its result; Ctrl+L lands on 1 straight from 10.
    const Case cases[] = {
        {Qt::Key_L, Qt::ControlModifier, 1},
        {Qt::Key_L, Qt::ShiftModifier, 2},
        {Qt::Key_L, Qt::ShiftModifier | Qt::ControlModifier, 3},
        {Qt::Key_J, Qt::NoModifier, 2},  // one below the step before
        {Qt::Key_J, Qt::ShiftModifier, -2},
        {Qt::Key_P, Qt::NoModifier, 4},
        {Qt::Key_P, Qt::ControlModifier, 5},
        {Qt::Key_U, Qt::ShiftModifier, -6},
        {Qt::Key_U, Qt::ShiftModifier | Qt::ControlModifier, -7},
    };
    for (const Case& c : cases) {
        fx.dialog->HandlePlayKey(c.key, c.mods);
        EXPECT_EQ(fx.kernel.ShuttleStep(), c.step) << c.key << " " << int(c.mods);
    }
    fx.kernel.Play(0);
    EXPECT_TRUE(fx.dialog->HandlePlayKey(Qt::Key_K, Qt::NoModifier));
    EXPECT_EQ(fx.kernel.ShuttleStep(), 0);
    EXPECT_EQ(fx.kernel.GetState(), kPlayPaused);
    EXPECT_FALSE(fx.dialog->HandlePlayKey(Qt::Key_A, Qt::NoModifier));
}

TEST(TimelineDialogTick, AutosaveIsAskedEvery801TicksAndNeverWhilePlaying) {
    DialogFixture fx;
    // The first request takes 802 ticks; the second is there after 801 more, by tick 1603.
    for (int i = 0; i < 801; ++i) fx.dialog->UpdateTick();
    // Delivers what is still queued, without which the zero below would prove nothing.
    Flush();
    EXPECT_EQ(fx.tabs.Count(33217), 0);
    fx.dialog->UpdateTick();
    ASSERT_TRUE(ProcessUntil([&] { return fx.tabs.Count(33217) == 1; }));
    for (int i = 0; i < 801; ++i) fx.dialog->UpdateTick();
    ASSERT_TRUE(ProcessUntil([&] { return fx.tabs.Count(33217) == 2; }));

    fx.kernel.m_nPlayState = kPlayPlaying;
    // More than two full rounds of 801, so a request made during play would show up.
    for (int i = 0; i < 2000; ++i) fx.dialog->UpdateTick();
    Flush();
    EXPECT_EQ(fx.tabs.Count(33217), 2);
    // Paused again, so that playing cannot be the reason the counter stands still below.
    fx.kernel.m_nPlayState = kPlayPaused;

    // A hidden dialog's tick does nothing.
    fx.dialog->HidePanel();
    const int counter = fx.dialog->autosaveTicks;
    fx.dialog->UpdateTick();
    EXPECT_EQ(fx.dialog->autosaveTicks, counter);
}

TEST(TimelineDialogTick, UserScrollHoldsAutomaticScrollingForFiveChecks) {
    DialogFixture fx;
    g_ConfigStore.mainConfig.isAutoScrollEnabled = 1;
    g_ConfigStore.mainConfig.iAutoScrollSize = 100;
    CTimelineView* view = fx.dialog->View();
    ASSERT_NE(view, nullptr);
    // The play cursor near the right edge of the track area.
    fx.dialog->OnHScroll(1, 0);  // the user steps the bar right
    const int held = view->GetScrollX();
    EXPECT_GT(held, 0);
    EXPECT_EQ(fx.dialog->Shared().autoScrollHoldCount.load(), 5);
    int x0 = 0;
    view->GetTrackScale(nullptr, &x0);
    // Works back from a pixel to a time: 20 px short of the right edge, less the track origin,
    // plus the scrolled distance, then pixels to frames to ms. With width 800, x0 138 and held
    // 100, that is 742 / 1.6 = 463.75 frames, or 18550 ms.
    fx.kernel.m_fVideoPos = (fx.dialog->width() - 20 - x0 + held) / 1.6 * 40.0;
    // Without the cursor this close to the edge, the five still checks could pass with no hold at
    // all.
    ASSERT_GT(view->PlayPositionToX(0), fx.dialog->width() - 80);
    for (int i = 0; i < 5; ++i) {
        fx.dialog->AutoScroll();
        EXPECT_EQ(view->GetScrollX(), held) << i;
    }
    // The hold of 5 is used up, so the sixth check scrolls.
    fx.dialog->AutoScroll();
    EXPECT_GT(view->GetScrollX(), held);
}
