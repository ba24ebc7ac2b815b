// The transport bar, the zoom bar, the clip views' info line and the drawn icons.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSlider>

#include "app/engine/AppPlayKernel.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/TimelineIcons.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineZoom.h"
#include "common/core/Timecode.h"
#include "app/timeline/tests/TimelineTestSupport.h"

using namespace tltest;

namespace {

// A kernel whose buffer reading is whatever the test last put in fill, so the bar's buffer gauge
// can be checked without playing anything.
class FillKernel : public AppPlayKernel {
public:
    int fill = 0;
    int GetBufferFill() override { return fill; }
};

// Takes the place of the polling that the tests stop: the display moves on by a fixed number of
// passes, on the test's own thread, so the readouts don't depend on timing.
void Passes(CTimelineTool& bar, int n) {
    for (int i = 0; i < n; ++i) bar.UpdateDisplay();
}

}  // namespace

TEST(TransportBar, ShuttleBufferAndDurationReadouts) {
    app();
    DefaultFrameRate = 25.0;
    FillKernel kernel;
    std::unique_ptr<CTimeline> t(MakeTimeline("Show", {1}));
    t->header.markIn = 5000;
    t->header.markOut = 4000;  // out before in
    CTimelineTool bar(nullptr, t.get(), nullptr, KernelLinks(&kernel));
    bar.ShowInParent(nullptr);
    bar.StopPolling();
    // Out minus in would be -1000 ms here; the readout stays blank instead of showing a negative
    // duration.
    EXPECT_TRUE(bar.DurationText().isEmpty());

    struct Case {
        int step;
        const char* text;
    };
    // The step is an index, not a speed: step 4 reads 2x and step 12 reads 64x. Speeds up to
    // normal are written with two decimals, and reverse carries a minus sign.
    for (const Case& c : {Case{1, "0.25"}, Case{4, "2x"}, Case{-3, "-1.00"}, Case{12, "64x"}}) {
        kernel.SetShuttleStep(c.step);
        Passes(bar, 11);
        EXPECT_EQ(bar.ShuttleText().toStdString(), c.text) << c.step;
    }
    // The last case left 64x on the bar, so an empty text proves that step 0 clears the readout.
    kernel.SetShuttleStep(0);
    Passes(bar, 11);
    EXPECT_TRUE(bar.ShuttleText().isEmpty());

    kernel.fill = 80;  // 80 x 1.3 = 104, capped at 100
    Passes(bar, 5);
    EXPECT_EQ(bar.BufferValue(), 100);
    // 50 x 1.3 = 65, under the cap. Coming down from 100 also shows that the gauge follows the
    // reading and doesn't hold its peak.
    kernel.fill = 50;
    Passes(bar, 5);
    EXPECT_EQ(bar.BufferValue(), 65);

    // Play shows Pause while the kernel plays, and Play again after.
    kernel.m_nPlayState = kPlayPlaying;
    Passes(bar, 5);
    EXPECT_FALSE(bar.PlayShown());
    kernel.m_nPlayState = kPlayPaused;
    Passes(bar, 5);
    EXPECT_TRUE(bar.PlayShown());
}

// Marks are stored in ms from the timeline's start but shown with its timecode offset: 3600000 +
// 1000 reads 01:00:01:00. An entry must have the offset taken off again, or typing back the shown
// text would store 3601000. The duration is a difference, so it carries no offset.
TEST(TransportBar, TypingBackTheShownMarkKeepsIt) {
    app();
    DefaultFrameRate = 25.0;
    ProjectFixture fx(std::vector<std::vector<int>>{{1}});
    CTimeline* master = fx.Timeline(0);
    master->header.timecodeOffset = 3600000;  // the timeline starts at 01:00:00:00
    master->header.markIn = 1000;
    master->header.markOut = 9000;
    AppPlayKernel kernel;
    CTimelineTool bar(nullptr, master, nullptr, fx.Links(&kernel));
    bar.ShowInParent(nullptr);
    bar.StopPolling();
    EXPECT_EQ(bar.MarkText(0).toStdString(), "01:00:01:00");
    EXPECT_EQ(bar.DurationText().toStdString(), "00:00:08:00");
    // setText doesn't count as finishing an edit in Qt, so the entry is applied by an explicit
    // call.
    bar.MarkEdit(0)->setText(bar.MarkText(0));
    bar.ApplyMarkEntry(0);
    EXPECT_DOUBLE_EQ(master->header.markIn, 1000.0);
    EXPECT_EQ(bar.MarkText(0).toStdString(), "01:00:01:00");
    // A typed time is a time of the timeline as shown.
    bar.MarkEdit(1)->setText(QStringLiteral("01:00:20:00"));
    // 01:00:20:00 is 3620000 ms; less the offset of 3600000 it is stored as 20000.
    bar.ApplyMarkEntry(1);
    EXPECT_DOUBLE_EQ(master->header.markOut, 20000.0);
}

TEST(TransportBar, ClipInfoLineRepaintsOnlyWhenItChanges) {
    app();
    DefaultFrameRate = 25.0;
    CComponentVideo v;
    v.ShowInfo();  // no bar: nothing happens
    CTimelineTool bar(nullptr, nullptr, nullptr);
    bar.ShowInParent(nullptr);
    bar.StopPolling();
    // Clip views find the bar through this global, so it has to be set before ShowInfo can reach
    // the bar.
    TransportBarInstance = &bar;
    std::unique_ptr<CComponent> clip(MakeClip(1, 2000, 3000));
    v.SetComponent(clip.get());
    const int before = bar.InfoRepaints();
    v.ShowInfo();
    // One new info line counts as two repaints; showing the same clip again below must add none.
    EXPECT_EQ(bar.InfoRepaints(), before + 2);
    EXPECT_TRUE(bar.InfoCaption().startsWith(QStringLiteral("Clip Start")));
    // The last two times are the clip's start and end, 2000 and 3000 ms.
    EXPECT_EQ(bar.InfoValues().toStdString(),
              "00:00:00:00  00:00:01:00  00:00:01:00  00:00:02:00  00:00:03:00");
    v.ShowInfo();
    EXPECT_EQ(bar.InfoRepaints(), before + 2);
    bar.SetInfoText(nullptr, nullptr);
    EXPECT_TRUE(bar.InfoValues().isEmpty());
    // Cleared while the bar still exists: it is a local, and the global would otherwise point at a
    // destroyed widget for later tests.
    TransportBarInstance = nullptr;
}

// The transport buttons stay under the pointer whatever the bar's texts
// say: the info line, and the readouts right of the buttons (timecode,
// shuttle speed, duration, find count) as they fill and empty. Only an info
// line wider than its column moves them, once.
TEST(TransportBar, ButtonsStayPutAsTheTextsChange) {
    app();
    DefaultFrameRate = 25.0;
    CTimelineTool bar(nullptr, nullptr, nullptr);
    bar.ShowInParent(nullptr);
    bar.StopPolling();
    bar.resize(1600, bar.sizeHint().height());
    QWidget* loop = bar.GetDlgItem(1059);
    ASSERT_TRUE(loop);
    // Qt defers layout changes to the event loop, which doesn't run here. Without activate() the
    // old position would be read and every comparison would pass.
    const auto loopX = [&] {
        bar.layout()->activate();
        return loop->mapTo(&bar, QPoint(0, 0)).x();
    };
    const int x0 = loopX();
    for (const auto& [caption, values] : std::vector<std::pair<const char*, const char*>>{
             {"", ""},
             {"Clip Start", "00:00:00:00  00:00:01:00"},
             {"Level Value", "+0"},
             {"", "00:00:00:00  00:00:01:00  00:00:01:00  00:00:02:00  00:00:03:00"}}) {
        bar.SetInfoText(caption, values);
        EXPECT_EQ(loopX(), x0) << "with \"" << caption << "\" over \"" << values << "\"";
    }
    for (const QString& text : {QString(), QStringLiteral("-32.00  00:00:04:00  1/999"),
                                QStringLiteral("00:00:00:00"), QString()}) {
        // The readouts are picked by position, as labels right of the loop button, and written
        // directly. With polling stopped no pass overwrites the text before it is measured.
        for (QLabel* readout : bar.findChildren<QLabel*>())
            if (readout->mapTo(&bar, QPoint(0, 0)).x() > x0) readout->setText(text);
        EXPECT_EQ(loopX(), x0) << "with the readouts at \"" << text.toStdString() << "\"";
    }
    const std::string longer(200, 'W');
    bar.SetInfoText("Clip Start", longer.c_str());
    const int x1 = loopX();
    EXPECT_GT(x1, x0) << "a line wider than the column shows whole";
    // The column keeps its widened size when the line empties; shrinking would move the buttons a
    // second time.
    bar.SetInfoText("", "");
    EXPECT_EQ(loopX(), x1) << "the column shrank back";
}

// Levels run from 1 (5 minutes) to 16 (1 frame), so stepping up shows finer time. The slider works
// in quarters of the stored percentage: position 10 stores 40.
TEST(ZoomBar, StepsLimitsSliderAndRequestedLevel) {
    app();
    ProjectFixture fx(std::vector<std::vector<int>>{{1}});
    CTimeline* master = fx.Timeline(0);
    master->header.zoomLevel = 16;
    master->header.zoomPercent = 100;
    hx::tl::TimelineState timelines;
    CTimelineZoom zoom(nullptr, master, 20246, nullptr, &timelines, fx.project.get());
    zoom.ShowInParent(nullptr);
    EXPECT_EQ(zoom.Caption().toStdString(), "1 frame");
    EXPECT_EQ(zoom.Slider()->value(), 25);  // the slider shows what it stores: 4 x 25 = 100 %
    // The edit generation tells a refused step from one that stores the same level again, which
    // the level alone wouldn't show.
    const int edits = fx.project->m_nEditGeneration;
    zoom.Step(+1);  // at the top: nothing stored
    EXPECT_EQ(fx.project->m_nEditGeneration.load(), edits);
    zoom.Step(-1);
    EXPECT_EQ(master->header.zoomLevel, 15);
    EXPECT_EQ(zoom.Caption().toStdString(), "2 frames");
    zoom.SliderMoved(10);
    EXPECT_EQ(master->header.zoomPercent, 40);
    // 0 lies below the lowest level. It is raised to 1, and the corrected value is also written
    // back to the shared request.
    timelines.requestedZoomLevel = 0;
    zoom.SetRequestedLevel();
    EXPECT_EQ(master->header.zoomLevel, 1);
    EXPECT_EQ(timelines.requestedZoomLevel.load(), 1);
    EXPECT_EQ(zoom.Caption().toStdString(), "5 minutes");
}

TEST(TimelineIcons, DrawnCrispAtOneAndTwoTimes) {
    app();
    for (const char* name : {"play", "pause", "loop", "mark-in", "zoom-in", "find-next"}) {
        const QIcon icon = hx::timeline::TimelineIcon(name);
        ASSERT_FALSE(icon.isNull()) << name;
        const QImage one = icon.pixmap(QSize(16, 16), 1.0).toImage();
        const QImage two = icon.pixmap(QSize(16, 16), 2.0).toImage();
        EXPECT_EQ(one.size(), QSize(16, 16)) << name;
        EXPECT_EQ(two.size(), QSize(32, 32)) << name;
        // Drawn again at 2x, not the 1x picture blown up.
        const QImage blown = one.scaled(32, 32).convertToFormat(two.format());
        // QImage calls images of different formats unequal, so the enlarged copy is first
        // converted to the 2x format; the difference found is then in the pixels.
        EXPECT_NE(two, blown) << name;
    }
    // An unknown name gives a null icon, which is why the loop stops at a null one before
    // measuring pixmaps.
    EXPECT_TRUE(hx::timeline::TimelineIcon("nothing").isNull());
}
