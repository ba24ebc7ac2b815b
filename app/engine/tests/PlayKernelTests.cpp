// The play kernel base: seeking, transport state, subscribers, mode merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/engine/PlayKernel.h"
#include "app/engine/tests/KernelTestSupport.h"
#include "common/core/Timecode.h"

namespace {

// Each test gets a fresh kernel with 40 ms frames and a 10000 ms timeline, which is where the
// range end and the step size expected below come from.
class BaseKernel : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        kernel.m_MainMode.data.frameDurationA = 400000.0;
        kernel.m_Timeline.header.length = 10000;
    }
    PlayStatus Status() {
        // Zeroed first, so a field GetStatus does not write reads as 0 instead of garbage.
        PlayStatus s{};
        kernel.GetStatus(&s);
        return s;
    }
    PlayKernel kernel;
};

TEST_F(BaseKernel, SeekClampsToZeroAndTheSetRange) {
    // The range end is exclusive: within 1000 to 2000, a seek to 2500 lands on 1999 and one to 500
    // on 1000. The pairs -1, -1 and 0, 0 both mean no range; then just negative targets are
    // clamped, and 50000 passes although the timeline is 10000 long.
    struct Case {
        int64_t rangeStart, rangeEnd;
        double to, expect;
    } cases[] = {
        {-1, -1, -5, 0},          {-1, -1, 50000, 50000},  {0, 0, 1234, 1234},
        {1000, 2000, 2500, 1999}, {1000, 2000, 500, 1000}, {1000, 2000, 1500, 1500},
    };
    for (const Case& c : cases) {
        kernel.m_nRangeStart = c.rangeStart;
        kernel.m_nRangeEnd = c.rangeEnd;
        kernel.Seek(c.to, 0);
        const PlayStatus s = Status();
        EXPECT_EQ(s.videoPosition, c.expect) << c.to;
        EXPECT_EQ(s.audioOutputPosition, c.expect);
    }
    // An end limit holds a seek back until it is cleared.
    kernel.m_nRangeStart = kernel.m_nRangeEnd = -1;
    kernel.m_fEndLimit = 3000;
    kernel.Seek(5000, 0);
    EXPECT_EQ(Status().videoPosition, 3000);
    kernel.ClearEndLimit();
    EXPECT_EQ(kernel.m_fEndLimit, -1.0);
    kernel.Seek(5000, 0);
    EXPECT_EQ(Status().videoPosition, 5000);
    // The mark (what the fixture windows reset) is that limit. While
    // scrubbing, the pending seek target is the position shown: it stays.
    kernel.m_fEndLimit = 3000;
    kernel.m_nScrub = 1;
    kernel.SeekMs(2000);
    kernel.ResetMark();
    EXPECT_EQ(kernel.Mark(), -1.0);
    EXPECT_EQ(kernel.m_fSeekTarget, 2000);
    EXPECT_EQ(kernel.GetPositionMs(), 2000);
    kernel.m_nScrub = 0;
    // With scrubbing off, ResetMark drops the pending target as well, so 2500 becomes 0.
    kernel.SeekMs(2500);
    kernel.ResetMark();
    EXPECT_EQ(kernel.m_fSeekTarget, 0);
}

TEST_F(BaseKernel, PlayAndPlayRangeSetRangeLoopAndState) {
    kernel.Seek(700, 0);
    // Arbitrary loop values that show who writes them: Play leaves 5 and 9 alone, PlayRange with
    // mode 0 clears both to -1, and mode 2 copies the range into them.
    kernel.m_nLoopStart = 5;
    kernel.m_nLoopEnd = 9;
    // Play starts from the current position, 700, but sets the range to the whole timeline.
    kernel.Play(0);
    PlayStatus s = Status();
    EXPECT_EQ(s.state, kPlayPlaying);
    EXPECT_EQ(s.videoPosition, 700);
    EXPECT_EQ(s.rangeStart, 0);
    EXPECT_EQ(s.rangeEnd, 10000);
    EXPECT_EQ(s.loopStart, 5);  // untouched
    kernel.PlayRange(1000, 3000, 0);
    s = Status();
    EXPECT_EQ(s.videoPosition, 1000);
    EXPECT_EQ(s.rangeLength, 2000);
    EXPECT_EQ(s.loopStart, -1);
    EXPECT_EQ(s.loopEnd, -1);
    kernel.PlayRange(1000, 3000, 2);
    s = Status();
    EXPECT_EQ(s.loopStart, 1000);
    EXPECT_EQ(s.loopEnd, 3000);
    EXPECT_EQ(s.playMode, 2);
}

TEST_F(BaseKernel, PauseSignalsOnceHoldAlwaysStepsNever) {
    kernel.Play(0);
    // The event stays set until it is reset, so it is cleared before each call whose signal is
    // checked.
    kernel.ResetControlEvent();
    kernel.Pause();
    EXPECT_TRUE(kernel.m_ControlEvent.isSet());
    kernel.ResetControlEvent();
    // Already paused, so this second call must not signal again, whereas Hold below signals even
    // in that state and counts itself.
    kernel.Pause();
    EXPECT_FALSE(kernel.m_ControlEvent.isSet());
    kernel.Hold();
    EXPECT_TRUE(kernel.m_ControlEvent.isSet());
    EXPECT_EQ(kernel.m_nHoldCount.load(), 1);
    kernel.ResetControlEvent();
    kernel.Seek(0, 0);
    // At position 0 there is no earlier frame, so the step stays at 0; the step forward then moves
    // one 40 ms frame. Neither sets the event.
    kernel.StepBackward(0);
    EXPECT_FALSE(kernel.m_ControlEvent.isSet());
    EXPECT_EQ(Status().videoPosition, 0);
    EXPECT_EQ(Status().state, kPlayPaused);
    kernel.StepForward(0);
    EXPECT_EQ(Status().videoPosition, 40);
}

// The test below registers this callback without triggering it, so the addresses of its counters
// matter there, not their values.
void Count(unsigned char*, int, void* context) {
    ++*static_cast<int*>(context);
}

TEST_F(BaseKernel, SubscribersAreKeyedByContext) {
    int a = 0, b = 0;
    // Adding answers 0 for a new context, 1 for one already registered and -1 for null. Removing
    // answers 0 even when the context is already gone, and -1 just for null.
    EXPECT_EQ(kernel.AddLiveDmxCallback(&Count, &a), 0);
    EXPECT_EQ(kernel.AddLiveDmxCallback(&Count, &a), 1);
    EXPECT_EQ(kernel.AddLiveDmxCallback(&Count, nullptr), -1);
    EXPECT_EQ(kernel.AddLiveDmxCallback(&Count, &b), 0);
    EXPECT_EQ(kernel.m_Subscribers.size(), 2u);
    EXPECT_EQ(kernel.RemoveLiveDmxCallback(&a), 0);
    EXPECT_EQ(kernel.RemoveLiveDmxCallback(&a), 0);
    EXPECT_EQ(kernel.RemoveLiveDmxCallback(nullptr), -1);
    // An assertion that ends the test here, because the next line indexes the first element.
    ASSERT_EQ(kernel.m_Subscribers.size(), 1u);
    EXPECT_EQ(kernel.m_Subscribers[0]->context, &b);
}

TEST_F(BaseKernel, GoToMarkerClampsTheIndex) {
    for (int64_t t : {400, 800, 1200}) {
        auto* m = new CMarkerPoint;
        m->time = t;
        kernel.m_Timeline.marks.Add(m);
    }
    // With three markers, index 9 falls back to the last one at 1200 and -3 to the first at 400.
    kernel.GoToMarker(9);
    EXPECT_EQ(Status().videoPosition, 1200);
    kernel.GoToMarker(-3);
    EXPECT_EQ(Status().videoPosition, 400);
}

TEST(MergeDeviceModeDefaults, PlaceholderKeepsItsOwnFieldsOthersTakeTheMainFormat) {
    CDeviceMode main;
    main.data.width = 1920;
    main.data.height = 1080;
    main.data.frameDurationA = 400000;
    main.data.aspectX = 16;
    CDeviceMode placeholder;
    // This id selects the field-by-field merge. Width and aspectX at -1000 and the NaN duration
    // count as unset and come from main, while height 720 and duration 333667 are kept.
    std::strcpy(placeholder.data.id, "LIVE_DEFAULT_OUT_MODE");
    placeholder.data.width = -1000;
    placeholder.data.height = 720;
    placeholder.data.frameDurationA = NAN;
    placeholder.data.frameDurationB = 333667;
    placeholder.data.aspectX = -1000;
    MergeDeviceModeDefaults(&placeholder, &main);
    // The unary plus hands EXPECT_EQ a temporary value instead of a reference to the field itself.
    EXPECT_EQ(+placeholder.data.width, 1920);
    EXPECT_EQ(+placeholder.data.height, 720);
    EXPECT_EQ(+placeholder.data.frameDurationA, 400000);
    EXPECT_EQ(+placeholder.data.frameDurationB, 333667);
    EXPECT_EQ(+placeholder.data.aspectX, 16);

    CDeviceMode other;
    // Under any other id, main wins even over usable values, so 720 x 576 becomes 1920 x 1080.
    std::strcpy(other.data.id, "PAL720x576");
    other.data.width = 720;
    other.data.height = 576;
    MergeDeviceModeDefaults(&other, &main);
    EXPECT_EQ(+other.data.width, 1920);
    EXPECT_EQ(+other.data.height, 1080);
    // Without a main mode the merge changes nothing: the width is still 1920 from the merge
    // before.
    MergeDeviceModeDefaults(&other, nullptr);
    EXPECT_EQ(+other.data.width, 1920);
}

}  // namespace
