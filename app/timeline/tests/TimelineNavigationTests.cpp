// The time ruler and the view's commands through the real timeline dialog:
// scale and marker pixels, markers and navigation at the play position,
// the time-of-day jump, track height presets and the export menu.
#include <gtest/gtest.h>

#include <QImage>

#include "app/clipui/ClipTimingDialogs.h"
#include "app/devices/manager/ExportToFile.h"
#include "app/engine/AppPlayKernel.h"
#include "app/timeline/TimeRuler.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/arrange/Arranger.h"
#include "app/timeline/arrange/TrackHeights.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"

using namespace tltest;

namespace {

// Accepts each command id from 1 to 65535 and keeps the ids in order of arrival, repeats included.
// The fixture hands it to the dialog in the place of the tab window, so a test can count what the
// timeline sent there.
class NavigationRecorder : public hx::CommandTarget {
public:
    NavigationRecorder() {
        onCommandRange(1, 65535, [this](const hx::Command& c) { ids.push_back(c.id); });
    }
    int Count(int id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    std::vector<int> ids;
};

// A project timeline with a video and an audio track shown in its dialog.
struct NavFixture {
    // The timeline header is filled before the dialog is built on it. At 25 frames a second one
    // frame lasts 40 ms, and the frame numbers the tests expect rest on that. The last Flush()
    // delivers events still queued from showing the dialog.
    explicit NavFixture(int zoomLevel = 8) : project({{kTrackVideo, kTrackAudio}}) {
        app();
        DefaultFrameRate = 25.0;
        CTimeline* t = project.Timeline(0);
        t->header.zoomLevel = zoomLevel;
        t->header.length = 3600000;
        t->header.markIn = -1;  // no brackets over the scale
        t->header.markOut = -1;
        dialog = std::make_unique<TimelineDialog>(nullptr, t, &tabs, project.Links(&kernel));
        dialog->resize(900, 300);
        dialog->ShowInParent(nullptr);
        dialog->StopPollingThread();
        Flush();
    }
    // The dialog was given the addresses of the timeline, the recorder and the kernel, so it has
    // to go before them. As the last member it would go first anyway; keep it last if members are
    // added.
    ~NavFixture() { dialog.reset(); }
    CTimeline* Master() { return project.Timeline(0); }
    void Send(int id) { hx::CommandBus::instance().send(dialog->View(), id); }
    // Divides by the 40 ms of a frame at 25 fps, so 2000 ms is frame 50. A test that changes
    // DefaultFrameRate can't use it as it stands.
    void SeekMs(double ms) { kernel.SeekFrames(static_cast<double>(ms / 40.0)); }

    ProjectFixture project;
    AppPlayKernel kernel;
    NavigationRecorder tabs;
    std::unique_ptr<TimelineDialog> dialog;
};

}  // namespace

// Compares single pixels of the grabbed ruler with the theme's colours, so it depends on the exact
// scale geometry at this zoom level.
TEST(TimeRulerPixels, TicksAndMarkersLieWhereTheScaleSays) {
    NavFixture fx(1);  // a tick every 30 s, 5 px apart
    CTimeRuler* ruler = fx.dialog->Ruler();
    ASSERT_NE(ruler, nullptr);
    ruler->ApplyZoom();
    EXPECT_EQ(ruler->Scale().pixelsPerUnit, 5);
    const QImage img = ruler->grab().toImage();
    const QColor tick = hx::kit::theme(ThemeColor::GRAY_HILINE);
    const QColor ground = hx::kit::theme(ThemeColor::SFONDO_WINDOW);
    // Short ticks at x 6, 11 ... reach y 30; the long one (x 1, 5 minutes:
    // x 51) reaches y 33.
    for (int x : {6, 11, 16, 46}) {
        // The two rows tell the tick lengths apart: a short tick covers the upper one and has
        // ended at the lower one, where the long tick at x 51 still shows.
        EXPECT_EQ(img.pixelColor(x, CTimeRuler::kScaleTop + 2), tick) << x;
        EXPECT_EQ(img.pixelColor(x, CTimeRuler::kScaleTop + 6), ground) << x;
    }
    EXPECT_EQ(img.pixelColor(51, CTimeRuler::kScaleTop + 6), tick);
    EXPECT_EQ(img.pixelColor(8, CTimeRuler::kScaleTop + 2), ground);

    // Two markers: the fill of each triangle lies under its tip x.
    auto add = [&](int64_t ms, int number) {
        auto* m = new CMarkerPoint();
        m->time = ms;
        m->number = number;
        // Goes straight into the view's own timeline, without a command or a store, so the ruler
        // has to be told to repaint before the second grab.
        fx.dialog->View()->timeline.marks.Add(m);
    };
    add(60000, 1);  // x 10
    add(90000, 2);  // x 15
    ruler->update();
    const QImage marked = ruler->grab().toImage();
    for (int64_t ms : {60000, 90000}) {
        // A tip lies one pixel left of the tick for its time: 60 s is two units of 5 px, so the
        // tip is at x 10 and the tick at x 11. The sample at x + 1 falls inside the fill.
        const int x = ruler->MarkerTipX(ms);
        EXPECT_EQ(marked.pixelColor(x + 1, 38), QColor(250, 250, 0)) << ms;
    }
    EXPECT_EQ(ruler->MarkerTipX(60000), 10);
    const char* dir = std::getenv("HALVEX_RULER_SHOT");
    if (dir) fx.dialog->grab().save(QString::fromUtf8(dir));
}

// Command 33239 is a toggle: it adds a marker where the play position has none and removes the one
// that is there. Each seek below therefore decides which of the two happens.
TEST(TimelineCommandsWiring, MarkerToggleAndJumpsAtThePlayPosition) {
    NavFixture fx;
    fx.SeekMs(2000);
    fx.Send(33239);
    ASSERT_EQ(fx.Master()->marks.GetSize(), 1);
    EXPECT_EQ(fx.Master()->marks.GetAt(0)->time, 2000);
    EXPECT_EQ(fx.tabs.Count(32840), 0);  // posted: arrives with the events
    Flush();
    EXPECT_GE(fx.tabs.Count(32840), 1);
    fx.Send(33239);
    EXPECT_EQ(fx.Master()->marks.GetSize(), 0);
    fx.Send(33239);  // 1 again at 2 s
    fx.SeekMs(8000);
    fx.Send(33239);  // 2
    fx.SeekMs(2000);
    fx.Send(33239);  // 1 removed
    fx.SeekMs(5000);
    fx.Send(33239);
    ASSERT_EQ(fx.Master()->marks.GetSize(), 2);
    // Left are number 2 at 8 s and number 3 at 5 s. The one added last comes first, so the list is
    // ordered by time and not by number.
    EXPECT_EQ(fx.Master()->marks.GetAt(0)->number, 3);  // the freed 1 is not reused
    fx.SeekMs(0);
    fx.Send(33264);  // next: the marker at 5 s
    EXPECT_EQ(fx.kernel.GetFrame(), 125);
    fx.Send(33801);  // GOTOMARK5: none, nothing moves
    EXPECT_EQ(fx.kernel.GetFrame(), 125);
}

TEST(TimelineCommandsWiring, GoToEndSeeksTheLastClipEnd) {
    NavFixture fx;
    fx.Master()->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 1000, 61040));
    // The clip was added to the project's timeline behind the view's back, so the view must fetch
    // it before the command runs.
    fx.dialog->View()->Refresh(true);
    fx.Send(33059);
    // 61040 ms / 40 = 1526. The header's length of an hour would have given frame 90000.
    EXPECT_EQ(fx.kernel.GetFrame(), 1526);
}

TEST(TimelineCommandsWiring, TimeOfDayOutsideTheTimelineWarnsAndStays) {
    NavFixture fx;
    hx::ScriptedDialogs dialogs;
    CTimelineCommands* c = fx.dialog->Commands();
    ASSERT_NE(c, nullptr);
    fx.SeekMs(4000);
    // Replaces the clock with a fixed count of seconds since midnight, so the result doesn't
    // depend on when the test runs.
    c->timeOfDay = [] { return 5 * 3600; };  // 05:00:00, the timeline lasts an hour
    fx.Send(33693);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(fx.kernel.GetFrame(), 100);
    c->timeOfDay = [] { return 60; };  // one minute in, less the 4 s lead
    fx.Send(33693);
    EXPECT_EQ(dialogs.messages().size(), 1u);
    // 56000 ms / 40 = frame 1400. The message count staying at 1 shows that this jump gave no
    // second warning.
    EXPECT_EQ(fx.kernel.GetFrame(), (60000 - 4000) / 40);
}

// One track starts above its default height and one below it: 250 must stay, while 5 must rise to
// the configured audio height.
TEST(TimelineCommandsWiring, ExpandAllNeverShrinksAResizedTrack) {
    NavFixture fx;
    fx.Master()->tracks.GetAt(0)->header.height = 250;
    fx.Master()->tracks.GetAt(1)->header.height = 5;
    fx.Send(32830);
    const hx::tl::DefaultHeights d = hx::tl::ConfiguredHeights();
    EXPECT_EQ(+fx.Master()->tracks.GetAt(0)->header.height, 250);
    EXPECT_EQ(+fx.Master()->tracks.GetAt(1)->header.height, d.audio);
    EXPECT_EQ(fx.dialog->View()->RowAt(0)->GetHeight(), 250);
    char name[100] = {};
    int tag = 0;
    ASSERT_TRUE(fx.project.project->PeekUndo(name, &tag));
    EXPECT_STREQ(name, "Resize Track");
}

TEST(TimelineCommandsWiring, ExportMenuRemembersTheFormatAndOpensTheDialogOnTheArea) {
    NavFixture fx;
    fx.Master()->header.activeAreaStart = 1000;
    fx.Master()->header.activeAreaLength = 5000;
    CTimelineCommands* c = fx.dialog->Commands();
    std::string opened;
    int64_t from = -1, to = -1;
    // Stands in for showing the dialog and notes the range it was opened with. The range stays at
    // -1 if another type of dialog arrives.
    c->runModal = [&](CCustomDialog& d, const std::string& name) {
        opened = name;
        auto* e = dynamic_cast<ExportToFileDialog*>(&d);
        if (e) {
            from = e->m_nStartMs;
            to = e->m_nEndMs;
        }
        return 2;  // cancelled
    };
    fx.Send(33412);  // "&QuickTime"
    EXPECT_EQ(opened, "ExportToFile");
    EXPECT_EQ(from, 1000);
    // The area is stored as start and length, the dialog takes start and end: 1000 + 5000 = 6000.
    EXPECT_EQ(to, 6000);
    CRegistryAccess reg;
    reg.SetBaseKey("Software\\");
    // The format is remembered although the dialog was cancelled. The default of 99 makes a
    // missing value fail.
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "lastExportDevice", 99), 4u);
    fx.Send(33676);  // the audio export keeps the format
    EXPECT_EQ(reg.ReadDword("DmxHalvex", "lastExportDevice", 99), 4u);
    // Commands to the tabs can be posted, so a count of 0 means something only after the queue has
    // been emptied.
    Flush();
    EXPECT_EQ(fx.tabs.Count(kStartExportToFile), 0);
}

TEST(TimeRulerMarkers, DoubleClickEditsTheMarkerThroughTheEditor) {
    NavFixture fx;
    fx.SeekMs(4000);
    fx.Send(33251);
    CTimeRuler* ruler = fx.dialog->Ruler();
    ruler->Refresh();
    ruler->runModal = [](CCustomDialog& d, const std::string& name) {
        EXPECT_EQ(name, "MarkerEditor");
        auto* e = dynamic_cast<hx::clipui::MarkerEditorDialog*>(&d);
        if (!e) return 2;
        e->m_strDescription = "Intro";
        e->m_nShowDescription = 1;
        e->m_nSpecialPosition = 3;
        return 1;
    };
    ASSERT_TRUE(ruler->EditMarker(0));
    // Fetched after the edit, since a store may replace the project's objects and leave an earlier
    // pointer dangling.
    const CMarkerPoint* m = fx.Master()->marks.GetAt(0);
    EXPECT_STREQ(m->description, "Intro");
    EXPECT_EQ(m->showDescription, 1);
    EXPECT_EQ(m->jumpKey, 3);
    fx.SeekMs(0);
    fx.Send(33799);  // GOTOMARK3
    // The special position 3 became the marker's jump key, so the command for key 3 finds it at
    // 4000 / 40 = frame 100.
    EXPECT_EQ(fx.kernel.GetFrame(), 100);
}

// The three sends begin, move and end a sweep, each reading the frame from the shared drag
// context. The range keeps the direction of the sweep, from 200 to 100, and only the play start
// takes the lower end.
TEST(TimelineCommandsWiring, RightSweepBackwardsPlaysFromTheLowerFrame) {
    NavFixture fx;
    hx::tl::DragContext().cursorFrame = 200;
    fx.Send(33421);
    hx::tl::DragContext().cursorFrame = 150;
    fx.Send(33427);
    hx::tl::DragContext().cursorFrame = 100;
    fx.Send(33423);
    const hx::tl::HighLightRange& r = hx::tl::HighLight();
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.setting, 0);
    EXPECT_DOUBLE_EQ(r.from, 200);
    EXPECT_DOUBLE_EQ(r.to, 100);
    EXPECT_EQ(fx.kernel.GetFrame(), 100);
    fx.kernel.Pause();
    fx.Send(33430);
    // The highlight is shared state outside the fixture, so clearing it also keeps it from
    // reaching later tests.
    EXPECT_EQ(hx::tl::HighLight().active, 0);
}

TEST(TimelineCommandsWiring, RippleDeleteTakesTheClickedClipFromTheRows) {
    NavFixture fx;
    CTrack* video = fx.Master()->tracks.GetAt(0);
    video->clips.Add(MakeClip(kClipVideo, 0, 4000));
    video->clips.Add(MakeClip(kClipVideo, 4000, 8000));
    video->clips.Add(MakeClip(kClipVideo, 10000, 12000));
    // Ids are noted instead of pointers, because the delete replaces the clip objects.
    const ObjectId second = video->clips.GetAt(1)->header.id;
    const ObjectId third = video->clips.GetAt(2)->header.id;
    fx.dialog->View()->Refresh(true);
    fx.dialog->View()->RowAt(0)->SetSelectStateById(second, 2);
    fx.Send(33618);
    video = fx.Master()->tracks.GetAt(0);  // the store replaced the tracks
    ASSERT_EQ(video->clips.GetSize(), 2);
    EXPECT_EQ(+video->clips.GetAt(1)->header.id, third);
    // The third clip moves back by the 4 s of the deleted one, from 10 s to 6 s. The 2 s gap that
    // stood before it remains.
    EXPECT_DOUBLE_EQ(video->clips.GetAt(1)->header.timelineStart, 6000);
    // The rows show the result.
    CComponent shown;
    fx.dialog->View()->RowAt(0)->GetClipAt(&shown, 1);
    EXPECT_DOUBLE_EQ(shown.header.timelineStart, 6000);
}

TEST(TimelineCommandsWiring, TransitionsAskTheDurationAndChainTheSelection) {
    NavFixture fx;
    fx.Master()->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 0, 10000));
    fx.Master()->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 20000, 30000));
    fx.dialog->View()->Refresh(true);
    for (int i = 0; i < 2; ++i) {
        CComponent c;
        fx.dialog->View()->RowAt(0)->GetClipAt(&c, i);
        fx.dialog->View()->RowAt(0)->SetSelectStateById(c.header.id, 1);
    }
    std::string asked;
    fx.dialog->Commands()->runModal = [&](CCustomDialog& d, const std::string& name) {
        asked = name;
        if (auto* t = dynamic_cast<hx::clipui::ClipTransitionDurDialog*>(&d))
            t->m_strDuration = "00:00:02:00";
        return 1;
    };
    fx.Send(33585);
    EXPECT_EQ(asked, "ClipTransitionDur");
    // One video track only: the second clip keeps its track, 2 s over the first.
    const CComponent* second = fx.Master()->tracks.GetAt(0)->clips.GetAt(1);
    // The first clip ends at 10 s, so an overlap of 2 s puts the start of the second at 8 s
    // instead of 20 s.
    EXPECT_DOUBLE_EQ(second->header.timelineStart, 8000);
}

TEST(TimelineCommandsWiring, TimelineInfoRoundTripDoesNotDriftAt2997) {
    NavFixture fx;
    // Set after the fixture, whose constructor sets 25. The rate is global, so it is put back at
    // the end for the tests that follow.
    DefaultFrameRate = 30000.0 / 1001.0;
    fx.Master()->header.length = 3600000;
    fx.Master()->header.timecodeOffset = 36000000;  // 10:00:00:00
    fx.dialog->Commands()->runModal = [](CCustomDialog&, const std::string& name) {
        EXPECT_EQ(name, "TimelineInfo");
        return 1;  // OK with the texts as shown
    };
    for (int i = 0; i < 3; ++i) fx.Send(32836);
    // A frame lasts about 33.4 ms here, so 34 allows a single rounding to a whole frame. Losing a
    // frame on each of the three rounds would add up to about 100 ms and fail.
    EXPECT_NEAR(fx.Master()->header.length, 3600000, 34);
    EXPECT_NEAR(fx.Master()->header.timecodeOffset, 36000000, 34);
    DefaultFrameRate = 25.0;
}
