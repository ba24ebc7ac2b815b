// The gestures on the real timeline widgets: QTest mouse and key events on
// a shown timeline view, read back from the widgets, the commands the view
// handled and the project.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/clipui/ClipEditDialogs.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/engine/AppPlayKernel.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/TimelineCursors.h"
#include "app/timeline/TimelineLinks.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/tests/ShownTimelineView.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"
#include "app/timeline/tests/TimelineTestSupport.h"

using namespace tltest;
using namespace hx::tl;

namespace {

// Frames at 25 fps; zoom level 8 gives 1.6 px a frame after the 138-px header.
constexpr double kMsPerFrame = 40.0;
int XOf(double frame) {
    return 138 + static_cast<int>(frame * 1.6);
}

// A shown view on the first timeline of a project with a video and two audio
// tracks (rows at y 0, 30 and 60, each 30 px high).
class Gestures : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        DefaultFrameRate = 25.0;
        ResetClipLists();
        fx = std::make_unique<ProjectFixture>(std::vector<std::vector<int>>{{1, 2, 2}});
    }
    void TearDown() override {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup) popup->close();
        view.reset();
        fx.reset();
        ResetClipLists();
    }
    // A clip on a track of the project's timeline, frames in..out.
    ObjectId Add(int track, int kind, double in, double out, ObjectId link = 0) {
        CComponent* c = MakeClip(kind, in * kMsPerFrame, out * kMsPerFrame);
        c->header.linkId = link;
        c->header.fileDuration = 1e7;
        fx->Timeline(0)->tracks.GetAt(track)->clips.Add(c);
        return c->header.id;
    }
    void Show() {
        hx::tl::TimelineLinks links = fx->Links();
        links.trim = &trimWindow;
        links.repository = &repository;
        links.state = &timelines;
        links.kernel = [this] { return kernel.get(); };
        view = ShowTimelineView(fx->Timeline(0), handled, links);
        ASSERT_TRUE(view);
        handled.clear();
    }
    CComponentBase* ViewOf(ObjectId id) {
        for (int r = 0; r < view->RowCount(); ++r) {
            CTimelineBaseTrack* row = view->RowAt(r);
            for (int i = 0; i < row->ClipViewCount(); ++i)
                if (row->ClipViewAt(i)->GetObjectId() == id) return row->ClipViewAt(i);
        }
        return nullptr;
    }
    int StateOf(ObjectId id) {
        CComponentBase* v = ViewOf(id);
        return v ? v->selectState : -1;
    }
    // The project's clip.
    const CComponent* Master(ObjectId id) {
        for (CTrack* t : fx->Timeline(0)->tracks.RawArray())
            for (CComponent* c : t->clips.RawArray())
                if (c->header.id == id) return c;
        return nullptr;
    }
    int Count(int id) { return static_cast<int>(std::count(handled.begin(), handled.end(), id)); }
    void Press(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier,
               Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(view.get(), b, m, p);
        Flush();
    }
    void Release(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier,
                 Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(view.get(), b, m, p);
        Flush();
    }
    void Move(QPoint p) {
        QTest::mouseMove(view.get(), p);
        Flush();
    }
    // Press, move in steps and release: a whole drag.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers m = Qt::NoModifier) {
        Press(from, m);
        const int steps = 6;
        for (int i = 1; i <= steps; ++i) Move(from + (to - from) * i / steps);
        Release(to, m);
    }

    std::unique_ptr<ProjectFixture> fx;
    // The trim window and repository browser the view is handed; a test
    // gives them what it checks.
    TrimWindowLink trimWindow;
    RepositoryLink repository;
    // The state the view shares with the other timeline windows.
    TimelineState timelines;
    // The kernel the view plays with, for the tests that make one.
    std::unique_ptr<AppPlayKernel> kernel;
    std::unique_ptr<CTimelineView> view;
    std::vector<int> handled;
};

TEST_F(Gestures, ABodyPressArmsTheDragWhichStartsAfterMoreThanTwoPixels) {
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    const QPoint at(XOf(150), 15);
    Press(at);
    EXPECT_EQ(StateOf(a), 2);
    Move(at + QPoint(2, 2));
    EXPECT_EQ(Count(32849), 0);
    EXPECT_EQ(timelines.editState.load(), 0);
    Move(at + QPoint(3, 0));
    EXPECT_EQ(Count(32849), 1);
    EXPECT_EQ(timelines.editState.load(), kEditMove);
    Move(at + QPoint(9, 0));
    EXPECT_EQ(Count(32849), 1);  // once per drag
    EXPECT_GE(Count(32851), 1);
}

TEST_F(Gestures, MovesAndTrimsThroughTheRealWiringReachTheProject) {
    const ObjectId a = Add(0, 1, 100, 200);
    const ObjectId b = Add(0, 1, 400, 500);
    Show();
    // 25 frames right (40 px): the drop writes the new place into the project.
    Drag(QPoint(XOf(150), 15), QPoint(XOf(150) + 40, 15));
    EXPECT_EQ(Count(32850), 1);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 125 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(Master(b)->header.timelineStart, 400 * kMsPerFrame);
    // The clicked clip stays clicked and is dragged again by a plain press.
    EXPECT_EQ(StateOf(a), 2);
    Drag(QPoint(XOf(170), 15), QPoint(XOf(170) + 16, 15));
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 135 * kMsPerFrame);
    // The in point follows the pointer to the frame under it.
    handled.clear();
    Drag(QPoint(XOf(135) + 2, 15), QPoint(XOf(146) + 1, 15));
    EXPECT_EQ(Count(32843), 1);
    EXPECT_EQ(Count(32845), 1);
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 146 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineEnd, 235 * kMsPerFrame);
}

// A press on a clip's edge starts its trim by a posted command. A quick click
// whose release is handled before that command runs ends the trim as well:
// nothing is left in the trim, which ties the kernel to the clicked clip.
TEST_F(Gestures, AnEdgeClickReleasedBeforeItsTrimStartsLeavesNoTrim) {
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    handled.clear();
    const QPoint edge(XOf(100) + 2, 15);
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, edge);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, edge);
    Flush();
    EXPECT_EQ(Count(32843), 1);
    EXPECT_EQ(Count(32845), 1);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_FALSE(timelines.editState.Holding());
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 100 * kMsPerFrame);
    // Held, the same press trims as before: the release ends it.
    handled.clear();
    Drag(edge, QPoint(XOf(110) + 1, 15));
    EXPECT_EQ(Count(32843), 1);
    EXPECT_EQ(Count(32845), 1);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_GT(Master(a)->header.timelineStart, 105 * kMsPerFrame);
}

TEST_F(Gestures, TheDraggedClipsArePaintedAsGhostsWhereTheyWouldLand) {
    Add(0, 1, 100, 200);
    Add(1, 2, 300, 400);
    Show();
    const QPoint at(XOf(150), 15);
    Press(at);
    Move(at + QPoint(20, 0));
    Move(at + QPoint(40, 0));  // 25 frames on: the ghost's left edge at frame 125
    ASSERT_EQ(timelines.editState.load(), kEditMove);
    const QImage img = view->grab().toImage();
    const int ghostLeft = 138 + static_cast<int>(125 * 1.6 + 1.455);
    EXPECT_EQ(QColor(img.pixel(ghostLeft, 15)), QColor(255, 255, 255));
    EXPECT_NE(QColor(img.pixel(ghostLeft, 45)), QColor(255, 255, 255));  // only on its track
    if (const char* dir = std::getenv("HALVEX_SHOTS_DIR"))
        img.save(QString::fromLocal8Bit(dir) + QStringLiteral("/tl-gest-drag.png"));
    Release(at + QPoint(40, 0));
    const QImage after = view->grab().toImage();
    EXPECT_NE(QColor(after.pixel(ghostLeft, 1)), QColor(255, 255, 255));
}

TEST_F(Gestures, LockedTracksExportAndCtrlDecideWhatAPressSelects) {
    const ObjectId a = Add(0, 1, 100, 200);
    const ObjectId b = Add(0, 1, 250, 350);
    const ObjectId c = Add(0, 1, 400, 500);
    const ObjectId locked = Add(1, 2, 100, 200);
    fx->Timeline(0)->tracks.GetAt(1)->header.flags[1] = 1;
    Show();
    Press(QPoint(XOf(150), 45));
    Release(QPoint(XOf(150), 45));
    EXPECT_EQ(StateOf(locked), 0);
    EXPECT_EQ(Count(32877), 0);

    Press(QPoint(XOf(150), 15));
    Release(QPoint(XOf(150), 15));
    Press(QPoint(XOf(300), 15), Qt::ControlModifier);
    Release(QPoint(XOf(300), 15), Qt::ControlModifier);
    EXPECT_EQ(StateOf(a), 1);  // kept
    EXPECT_EQ(StateOf(b), 2);
    Press(QPoint(XOf(450), 15));  // an unselected clip without Ctrl
    Release(QPoint(XOf(450), 15));
    EXPECT_EQ(StateOf(a), 0);
    EXPECT_EQ(StateOf(b), 0);
    EXPECT_EQ(StateOf(c), 2);

    // While an export runs no click reaches a row.
    timelines.editState = kEditExport;
    handled.clear();
    Press(QPoint(XOf(150), 15));
    EXPECT_EQ(StateOf(a), 0);
    EXPECT_TRUE(handled.empty());
}

TEST_F(Gestures, OverlappingClipsBothTakeTheLeftPressButOnlyTheFirstTheRight) {
    Add(0, 1, 100, 200);
    Add(0, 1, 150, 250);
    Show();
    Press(QPoint(XOf(175), 15));
    EXPECT_EQ(Count(32989), 2);  // each view set its state and told the view
    Release(QPoint(XOf(175), 15));
    handled.clear();
    Press(QPoint(XOf(175), 15), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(Count(32989), 1);
}

TEST_F(Gestures, TheRowTakesARightPressOnce) {
    // Delivered twice, the second press would toggle the clicked clip off
    // again (Ctrl+press toggles it).
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    Press(QPoint(XOf(150), 15), Qt::ControlModifier, Qt::RightButton);
    EXPECT_EQ(StateOf(a), 2);
    EXPECT_EQ(Count(32877), 1);
    Release(QPoint(XOf(150), 15), Qt::ControlModifier, Qt::RightButton);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName().toStdString(), "menu178");
    menu->close();
    Flush();
    // The empty part of a row opens the row menu.
    Press(QPoint(XOf(450), 15), Qt::NoModifier, Qt::RightButton);
    Release(QPoint(XOf(450), 15), Qt::NoModifier, Qt::RightButton);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName().toStdString(), "menu180");
}

TEST_F(Gestures, TheClipMenuCutsTheClickedClipToTheClipboard) {
    const ObjectId a = Add(0, 1, 100, 200);
    const ObjectId b = Add(0, 1, 300, 400);
    int syncs = 0;  // the repository browser hears of the removal
    repository.sync = [&] { ++syncs; };
    Show();
    Press(QPoint(XOf(150), 15), Qt::NoModifier, Qt::RightButton);
    Release(QPoint(XOf(150), 15), Qt::NoModifier, Qt::RightButton);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* cut = nullptr;
    for (QAction* act : menu->actions())
        if (act->data().toInt() == 57635) cut = act;
    ASSERT_NE(cut, nullptr);
    cut->trigger();
    menu->close();
    ASSERT_TRUE(ProcessUntil([&] { return Count(57635) == 1; }));
    EXPECT_EQ(Master(a), nullptr);  // cut from the project
    EXPECT_NE(Master(b), nullptr);
    ASSERT_EQ(ClipClipboard().GetSize(), 1);
    const ObjectId taken = ClipClipboard().GetAt(0)->header.id;
    EXPECT_EQ(taken, a);
    EXPECT_EQ(ViewOf(a), nullptr);  // and from the row
    EXPECT_EQ(syncs, 1);
}

TEST_F(Gestures, HeaderPressesResizeOnlyRightOfTheHandle) {
    Show();
    Press(QPoint(37, 20));
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_EQ(Count(32890), 0);
    Release(QPoint(37, 20));
    Press(QPoint(60, 20));
    EXPECT_EQ(timelines.editState.load(), kEditResizeTrack);
    EXPECT_EQ(Count(32890), 1);
    EXPECT_EQ(DragContext().resizeStartHeight, 30);
    Release(QPoint(60, 20));
    EXPECT_EQ(timelines.editState.load(), 0);
}

TEST_F(Gestures, EscEndsEveryEditStateAndClearsTheHighLight) {
    Show();
    for (int state : {1, 2, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 16}) {
        timelines.editState = state;
        timelines.varTrimMode = 1;
        handled.clear();
        QTest::keyClick(view.get(), Qt::Key_Escape);
        EXPECT_EQ(timelines.editState.load(), 0) << state;
        EXPECT_EQ(timelines.varTrimMode.load(), 0) << state;
        EXPECT_EQ(Count(33430), 1) << state;
    }
}

TEST_F(Gestures, AReleaseOutsideTheRowsEndsTheMove) {
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    const QPoint at(XOf(150), 15);
    Press(at);
    Move(at + QPoint(10, 0));
    Move(QPoint(396, 130));  // below the rows, at frame 161
    Release(QPoint(396, 130));
    EXPECT_EQ(Count(32850), 1);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 111 * kMsPerFrame);
}

TEST_F(Gestures, ARubberBandReleasedOverNoRowSelectsTheClipsInside) {
    const ObjectId a = Add(0, 1, 100, 200);
    const ObjectId b = Add(1, 2, 150, 250);
    const ObjectId outside = Add(0, 1, 500, 600);
    Show();
    Press(QPoint(XOf(50), 15), Qt::ShiftModifier);
    EXPECT_EQ(timelines.editState.load(), kEditRubberBand);
    Move(QPoint(XOf(300), 80));
    Move(QPoint(XOf(300), 130));
    Release(QPoint(XOf(300), 130), Qt::ShiftModifier);
    EXPECT_EQ(StateOf(a), 1);
    EXPECT_EQ(StateOf(b), 1);
    EXPECT_EQ(StateOf(outside), 0);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_EQ(DragContext().bandAnchor[0], 0);
}

TEST_F(Gestures, TheWheelOverARowMovesThePlayPositionOneFrameANotch) {
    kernel = std::make_unique<AppPlayKernel>();
    Show();
    kernel->SeekFrames(100);
    const QPoint at(XOf(450), 15);
    QTest::mouseMove(view.get(), at);
    QWheelEvent back(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier | Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &back);
    EXPECT_EQ(kernel->GetFrame(), 99);
    timelines.editState = kEditMove;  // no scrubbing during a gesture
    QApplication::sendEvent(view.get(), &back);
    EXPECT_EQ(kernel->GetFrame(), 99);
    timelines.editState = 0;
}

TEST_F(Gestures, TheCuttingKeysReplayTheViewsOwnHandlersAndLeaveTheDesktopPointer) {
    kernel = std::make_unique<AppPlayKernel>();
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    Press(QPoint(XOf(150), 15));
    Release(QPoint(XOf(150), 15));
    ASSERT_EQ(StateOf(a), 2);
    QCursor::setPos(QPoint(5, 5));
    Flush();
    const QPoint desktop = QCursor::pos();
    kernel->SeekFrames(160);
    timelines.editState = kEditScissor;
    handled.clear();
    QTest::keyClick(view.get(), Qt::Key_Return);
    Flush();
    // The press landed on the clicked clip under the play position.
    EXPECT_EQ(Count(32935), 1);
    // On the frame's pixel, one left of the play cursor's line.
    EXPECT_EQ(view->VirtualPointer().x(), view->FramesToX(160, 0) - 1);
    EXPECT_EQ(QCursor::pos(), desktop);
    // The arrows move the virtual pointer without a press.
    kernel->SeekFrames(170);
    timelines.editState = kEditScissor;
    handled.clear();
    QTest::keyClick(view.get(), Qt::Key_Right);
    Flush();
    EXPECT_EQ(Count(32935), 0);
    EXPECT_EQ(view->VirtualPointer().x(), view->FramesToX(170, 0) - 1);
    EXPECT_EQ(DragContext().moveSkipCount, 0);  // no real move to swallow
    EXPECT_EQ(QCursor::pos(), desktop);
    timelines.editState = 0;
}

TEST_F(Gestures, TheCursorsFollowTheZoneAndAreDrawn) {
    Add(0, 1, 100, 200);
    Show();
    struct Case {
        int x, cursor;
    };
    for (const Case& c : {Case{XOf(100) + 2, 105}, Case{XOf(200) - 2, 106}, Case{XOf(150), 0}}) {
        Move(QPoint(c.x, 15));
        EXPECT_EQ(TimelineCursorId(view.get()), c.cursor) << c.x;
    }
    timelines.varTrimMode = 1;
    Move(QPoint(XOf(100) + 2, 15));
    EXPECT_EQ(TimelineCursorId(view.get()), 1100);
    timelines.varTrimMode = 0;
    for (int id : {104, 105, 106, 107, 108, 109, 160, 161, 1093, 1100, 1102, 1103, 1104}) {
        const QImage img = TimelineCursor(id).pixmap().toImage();
        int drawn = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) drawn += qAlpha(img.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 20) << id;
    }
}

TEST_F(Gestures, ADropIntoATooShortGapAsksTheInsertDialog) {
    const ObjectId a = Add(0, 1, 100, 200);  // 100 frames
    const ObjectId left = Add(0, 1, 300, 400);
    const ObjectId right = Add(0, 1, 450, 550);  // a gap of 50 frames between
    Show();
    int asked = 0;
    hx::clipui::InstallClipDialogs(view->Editor().hooks, view.get(),
                                   [&](CCustomDialog& d, const std::string& name) {
                                       ++asked;
                                       EXPECT_EQ(name, "ClipInsertDialog");
                                       EXPECT_EQ(d.parentWidget(), view.get());
                                       return hx::IDCANCEL;
                                   });
    Drag(QPoint(XOf(150), 15), QPoint(XOf(425), 15));
    EXPECT_EQ(asked, 1);
    // Cancel leaves every clip where it was.
    EXPECT_DOUBLE_EQ(Master(a)->header.timelineStart, 100 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(Master(left)->header.timelineStart, 300 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(Master(right)->header.timelineStart, 450 * kMsPerFrame);
}

// A window that records the commands its clip views send and post.
class GestureRecorder : public QWidget, public hx::CommandTarget {
public:
    GestureRecorder() {
        onCommandRange(1, 65535, [this](const hx::Command& c) { ids.push_back(c.id); });
    }
    int Count(int id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    std::vector<int> ids;
};

TEST(ClipMarkPoints, AGrabSelectsAndADragStopsOneFrameBeforeTheNeighbour) {
    app();
    DefaultFrameRate = 25.0;
    ResetClipLists();
    GestureRecorder owner;
    CComponentVideo v(&owner);
    std::unique_ptr<CComponent> clip(MakeClip(1, 0, 8000));
    clip->header.fileDuration = 8000;
    for (int64_t t : {1000, 2000}) {
        auto* m = new CMarkerPoint();
        m->time = t;
        clip->marks.Add(m);
    }
    v.SetComponent(clip.get());
    v.Place(0, 0, 320, 28, 0);
    v.SetScale(0, 1.6f);
    v.Show();
    auto selected = [&](int i) { return v.clip.marks.GetAt(i)->reserved47[17] != 0; };
    const int8_t shiftSetting = g_ConfigStore.mainConfig.iUseShiftToUnlock;
    g_ConfigStore.mainConfig.iUseShiftToUnlock = 1;
    v.OnLButtonDown(0, KitPoint{40, 26});  // on the mark at 1 s
    Flush();
    EXPECT_TRUE(selected(0));
    EXPECT_FALSE(selected(1));
    EXPECT_EQ(DragContext().pointHit, 1);
    EXPECT_EQ(owner.Count(33257), 0);  // locked without Shift
    v.OnLButtonDown(kMkShift, KitPoint{40, 26});
    Flush();
    EXPECT_EQ(owner.Count(33257), 1);
    g_ConfigStore.mainConfig.iUseShiftToUnlock = shiftSetting;

    DragContext().anchorFrame = 25;
    DragContext().cursorFrame = 75;  // 2 s on: past the mark at 2 s
    v.MoveSelectedMarkPoints();
    EXPECT_EQ(v.clip.marks.GetAt(0)->time, 1960);
    EXPECT_EQ(v.clip.marks.GetAt(1)->time, 2000);
    EXPECT_DOUBLE_EQ(v.markDragValue, 49);
    ResetClipLists();
}

TEST(ActiveAreaClip, MovesAndTrimsWithoutTakingPartInTheSelection) {
    app();
    DefaultFrameRate = 25.0;
    ResetClipLists();
    GestureRecorder ruler;
    CComponentMovie movie(&ruler);
    std::unique_ptr<CComponent> clip(MakeClip(7, 4000, 8000));
    movie.SetComponent(clip.get());
    movie.Place(100, 0, 100, 20, 0);
    movie.SetScale(160, 1.6f);
    movie.Show();
    struct Case {
        int x;
        unsigned flags;
        int command;
    };
    // At width - 4 or more the out point; Shift makes every press a body press.
    for (const Case& c :
         {Case{96, 0, 32844}, Case{3, 0, 32843}, Case{96, kMkShift, 32942}, Case{50, 0, 32942}}) {
        ruler.ids.clear();
        movie.OnLButtonDown(c.flags, KitPoint{c.x, 10});
        Flush();
        EXPECT_EQ(ruler.Count(c.command), 1) << c.x << "/" << c.flags;
        EXPECT_EQ(DragContext().commitOnEnd, 1);
        EXPECT_EQ(DragContext().startTrack, -1);
        EXPECT_EQ(movie.selectState, 0);  // no selection of its own
        EXPECT_EQ(ruler.Count(32877) + ruler.Count(32989), 0);
    }
    ruler.ids.clear();
    movie.OnMouseMove(0, KitPoint{52, 10});
    Flush();
    EXPECT_EQ(ruler.Count(32849), 0);
    movie.OnMouseMove(0, KitPoint{53, 10});
    Flush();
    EXPECT_EQ(ruler.Count(32849), 1);

    // The active-area menu, unless the restrictions forbid it.
    movie.editRestrictions = 0x100;
    movie.OnRButtonUp(0, KitPoint{50, 10});
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    movie.editRestrictions = 0;
    movie.OnRButtonUp(0, KitPoint{50, 10});
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName().toStdString(), "menu147");
    menu->close();
    Flush();
    ResetClipLists();
}

}  // namespace

// A double click hands the clip to the trim window through the program's
// opener; the trims the trim window hands back (33028) reach the timeline.
TEST_F(Gestures, DoubleClickOpensTheTrimWindowAndItsTrimsComeBack) {
    const ObjectId a = Add(0, 1, 100, 200);
    Show();
    std::vector<ObjectId> opened;
    trimWindow.opener = [&](CComponent& buffer, bool play, hx::CommandTarget* owner) {
        EXPECT_EQ(&buffer, &TrimWindowClip());
        EXPECT_EQ(owner, view.get());  // its trims come back to this view
        EXPECT_FALSE(play);
        const ObjectId id = buffer.header.id;
        opened.push_back(id);
        return true;
    };
    // The first click of a double click selects the clip.
    const QPoint at(XOf(150), 15);
    Press(at);
    Release(at);
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, at);
    Flush();
    trimWindow.opener = nullptr;
    ASSERT_EQ(opened, std::vector<ObjectId>{a});

    // The trim window cut 10 frames off the start.
    TrimWindowClip().header.mediaIn += 10 * kMsPerFrame;
    TrimWindowClip().header.mediaLength -= 10 * kMsPerFrame;
    view->handleCommand({33028, 0});
    Flush();
    const CComponent* clip = Master(a);
    ASSERT_NE(clip, nullptr);
    const double in = clip->header.mediaIn, start = clip->header.timelineStart,
                 end = clip->header.timelineEnd;
    EXPECT_DOUBLE_EQ(in, 10 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(start, 110 * kMsPerFrame);
    EXPECT_DOUBLE_EQ(end, 200 * kMsPerFrame);
}

// Copy to Repository: the leading clip of a synced pair goes alone, an
// unsynced partner on its own; each copy starts at 0 with a new id. Without
// a repository window nothing happens.
TEST_F(Gestures, CopyToRepositoryHandsOverLeadingAndUnsyncedClips) {
    const ObjectId video = Add(0, 1, 100, 200);
    Add(1, 2, 100, 200, video);  // its synced sound
    const ObjectId loose = Add(2, 2, 300, 350, video);
    for (CComponent* c : fx->Timeline(0)->tracks.GetAt(2)->clips.RawArray()) c->header.linked = 1;
    Show();
    view->handleCommand({57642, 0});
    Flush();
    view->handleCommand({33284, 0});  // no repository: the selection stays
    Flush();
    EXPECT_NE(StateOf(video), 0);

    std::vector<std::unique_ptr<CComponent>> added;
    repository.add = [&](CComponentList& clips) {
        for (const CComponent* c : clips.RawArray()) {
            added.push_back(std::make_unique<CComponent>());
            added.back()->CopyFrom(*c);
        }
        return true;
    };
    view->handleCommand({33284, 0});
    Flush();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->header.kind, 1);
    EXPECT_EQ(added[1]->header.kind, 2);
    for (const auto& c : added) {
        // Copies of the packed fields: the checks take references.
        const ObjectId id = c->header.id, link = c->header.linkId;
        const double start = c->header.timelineStart, end = c->header.timelineEnd;
        const double length = c->header.mediaLength;
        EXPECT_NE(id, video);
        EXPECT_NE(id, loose);
        EXPECT_EQ(link, ObjectId{0});
        EXPECT_DOUBLE_EQ(start, 0);
        EXPECT_DOUBLE_EQ(end, length);
    }
    const double soundLength = added[1]->header.mediaLength;
    EXPECT_DOUBLE_EQ(soundLength, 50 * kMsPerFrame);
    EXPECT_EQ(StateOf(video), 0) << "the view's clips are unselected";
    const double kept = Master(video)->header.timelineStart;
    EXPECT_DOUBLE_EQ(kept, 100 * kMsPerFrame);
}
