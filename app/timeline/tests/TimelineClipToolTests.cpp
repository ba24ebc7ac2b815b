// The clip tools through the real timeline dialog and view: the header drag
// and the wheel with QTest events, the keyboard tools on the virtual
// pointer, Match Frame, fixture-settings copies, the 3D viewer order, Paste
// Transition from the effect row's menu, the key list and the segment steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/engine/AppPlayKernel.h"
#include "app/setup/AcceleratorTable.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/TimelineClipTools.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineZoom.h"
#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/arrange/ClipTools.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/Timecode.h"
#include "common/model/Fixture.h"
#include "platform/ui/CommandBus.h"

using namespace tltest;
using namespace hx::tl;
using hx::lv::FixtureSettingsClipboard;

namespace {

class ClipToolRecorder : public hx::CommandTarget {
public:
    ClipToolRecorder() {
        onCommandRange(1, 65535, [this](const hx::Command& c) { ids.push_back(c.id); });
    }
    std::vector<int> ids;
};

// Rows: V1 (0), E1 (1), V2 (2), A1 (3), D1 (4); 25 fps.
class ClipTools : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        DefaultFrameRate = 25.0;
        ResetClipLists();
        fx = std::make_unique<ProjectFixture>(std::vector<std::vector<int>>{
            {kTrackVideo, kTrackEffect, kTrackVideo, kTrackAudio, kTrackDmx}});
        kernel = fx->MakeKernel();
        CTimeline* t = Master();
        t->header.length = 600000;
        for (CTrack* tr : t->tracks.RawArray()) tr->header.height = 30;
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        dialog.reset();
        kernel.reset();
        fx.reset();
        ResetClipLists();
    }
    CTimeline* Master() { return fx->Timeline(0); }
    ObjectId Add(int track, CComponent* c) {
        Master()->tracks.GetAt(track)->clips.Add(c);
        return c->header.id;
    }
    void Show() {
        hx::tl::TimelineLinks links = fx->Links(kernel.get());
        links.trim = &trim;
        links.state = &timelines;
        links.viewerSync = viewerSync;
        if (keys) links.keys = keys;
        dialog = std::make_unique<TimelineDialog>(nullptr, Master(), &tabs, links);
        dialog->resize(1100, 400);
        dialog->ShowInParent(nullptr);
        dialog->StopPollingThread();
        Flush();
    }
    CTimelineView* View() { return dialog->View(); }
    void Send(int id) { hx::CommandBus::instance().send(View(), id); }
    void Select(ObjectId id, int state) {
        for (int r = 0; r < View()->RowCount(); ++r)
            View()->RowAt(r)->SetSelectStateById(id, state);
    }
    int RowMiddle(int row) {
        const KitRect& r = View()->RowAt(row)->Rect();
        return (r.top + r.bottom) / 2;
    }
    int XOfMs(double ms) { return View()->FramesToX(ms / 40.0, 0); }

    std::unique_ptr<ProjectFixture> fx;
    // The shortcuts the views' key-list export writes (none: the program's).
    const std::vector<hx::accel::Entry>* keys = nullptr;
    std::unique_ptr<AppPlayKernel> kernel;
    ClipToolRecorder tabs;
    hx::tl::TimelineState timelines;
    hx::tl::TrimWindowLink trim;
    std::function<int(CComponentList*, int)> viewerSync;
    std::unique_ptr<TimelineDialog> dialog;
};

CComponent* DmxClip(double from, double to, std::initializer_list<const char*> channels,
                    bool fixtureDisabled = false) {
    CComponent* c = MakeClip(kClipDmx, from, to, "Dmx");
    auto* f = new CFixture();
    f->disabled = fixtureDisabled ? 1 : 0;
    for (const char* name : channels) f->AddChannel(name, 0, 100, 0, 100, 0, 255);
    c->fixtures.Add(f);
    return c;
}

}  // namespace

// A header drag stops at 270 and 5 pixels; released with Ctrl, every track
// of the dragged kind takes the height, and each release is one undo entry.
TEST_F(ClipTools, HeaderDragSizesTheRowWithinItsLimits) {
    Show();
    CTimelineView* v = View();
    struct Case {
        int row, dy;
        Qt::KeyboardModifiers release;
        int expectV1, expectV2, expectA1, expectD1;
    } cases[] = {
        {0, 1000, Qt::NoModifier, 270, 30, 30, 30},
        {0, -1000, Qt::NoModifier, 5, 30, 30, 30},
        {2, 25, Qt::ControlModifier, 55, 55, 30, 30},
        // Shift gives every DMX track the height, whatever kind was dragged.
        {3, 10, Qt::ShiftModifier, 55, 55, 30, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        const QPoint from(60, RowMiddle(c.row));
        QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, from);
        Flush();
        for (int i = 1; i <= 4; ++i) {
            QTest::mouseMove(v, from + QPoint(0, c.dy * i / 4));
            Flush();
        }
        QTest::mouseRelease(v, Qt::LeftButton, c.release, from + QPoint(0, c.dy));
        Flush();
        EXPECT_EQ(+Master()->tracks.GetAt(0)->header.height, c.expectV1);
        EXPECT_EQ(+Master()->tracks.GetAt(2)->header.height, c.expectV2);
        EXPECT_EQ(+Master()->tracks.GetAt(3)->header.height, c.expectA1);
        EXPECT_EQ(+Master()->tracks.GetAt(4)->header.height, c.expectD1);
        EXPECT_EQ(v->RowAt(0)->GetHeight(), c.expectV1);
        EXPECT_EQ(v->RowAt(2)->GetHeight(), c.expectV2);
        char name[100] = {};
        int tag = 0;
        ASSERT_TRUE(fx->project->PeekUndo(name, &tag));
        EXPECT_STREQ(name, "Resize Track");
        EXPECT_EQ(timelines.editState.load(), 0);
    }
    // Rows below the resized one follow it.
    EXPECT_EQ(v->RowAt(1)->Rect().top - v->RowAt(0)->Rect().top, 55);
}

TEST_F(ClipTools, WheelZoomsWithCtrlScrollsSidewaysWithShiftAndDownWithout) {
    for (int i = 0; i < 20; ++i) Add(3, MakeClip(kClipAudio, i * 1000.0, i * 1000.0 + 500));
    Show();
    CTimelineView* v = View();
    ActiveZoomBar = dialog->ZoomBar();  // what activating the dialog does
    ASSERT_NE(ActiveZoomBar, nullptr);
    auto wheel = [&](int delta, Qt::KeyboardModifiers m) {
        const QPointF at(500, RowMiddle(0));
        QWheelEvent e(at, v->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
        Flush();
    };
    const int level = Master()->header.zoomLevel;
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(+Master()->header.zoomLevel, level + 1);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(+Master()->header.zoomLevel, level);

    QScrollBar* bar = dialog->ScrollBar();
    bar->setValue(1000);
    dialog->ScrollToBarPosition(1000);
    wheel(-120, Qt::ShiftModifier);  // towards the operator: later
    EXPECT_EQ(bar->value(), 1100);
    wheel(240, Qt::ShiftModifier);
    EXPECT_EQ(bar->value(), 900);

    // Without keys the rows scroll; the tracks are taller than the view.
    for (CTrack* tr : Master()->tracks.RawArray()) tr->header.height = 200;
    v->Refresh(true);
    const int top = v->RowAt(0)->Rect().top;
    wheel(-120, Qt::NoModifier);
    EXPECT_LT(v->RowAt(0)->Rect().top, top);
}

// Razor puts the view's own pointer on the clip and arms the scissor: the
// desktop pointer never moves, and Enter cuts where it stands.
TEST_F(ClipTools, RazorArmsTheScissorOnTheVirtualPointerAndEnterCuts) {
    CComponent* clip = MakeClip(kClipVideo, 4000, 8000);
    clip->header.fileDuration = 1e7;  // media to trim in
    const ObjectId a = Add(0, clip);
    Show();
    Select(a, 2);
    const QPoint desktop = QCursor::pos();
    DragContext().cursorFrame = 0;  // off the clip: its middle
    Send(32811);
    EXPECT_EQ(timelines.editState.load(), kEditScissor);
    EXPECT_EQ(kernel->GetFrame(), 150);
    EXPECT_NEAR(View()->VirtualPointer().x(), XOfMs(6000), 1);
    EXPECT_EQ(View()->VirtualPointer().y(), RowMiddle(0));
    EXPECT_EQ(+ScissorClip().header.id, a);
    EXPECT_EQ(QCursor::pos(), desktop);
    QTest::keyClick(View(), Qt::Key_Return);
    Flush();
    // Cut at the play position, not a frame after it.
    ASSERT_EQ(Master()->tracks.GetAt(0)->clips.GetSize(), 2);
    EXPECT_DOUBLE_EQ(Master()->tracks.GetAt(0)->clips.GetAt(0)->header.timelineEnd, 6000);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_EQ(QCursor::pos(), desktop);
}

TEST_F(ClipTools, VariableSpeedKeepsACursorFrameOnTheClip) {
    const ObjectId a = Add(2, MakeClip(kClipVideo, 4000, 8000));
    Show();
    Select(a, 1);
    DragContext().cursorFrame = 110;  // 4.4 s: on the clip
    Send(32908);
    EXPECT_EQ(timelines.varTrimMode.load(), 1);
    EXPECT_EQ(kernel->GetFrame(), 110);
    EXPECT_EQ(View()->VirtualPointer().y(), RowMiddle(2));
    EXPECT_EQ(timelines.editState.load(), 0);
}

// Without a clicked clip Match Frame takes the clip under the play position
// (B, where A ends and B begins), selects it, and seeks the trim window to
// its media time at the position, the speed not applied.
TEST_F(ClipTools, MatchFrameTakesTheClipUnderThePlayPosition) {
    Add(0, MakeClip(kClipVideo, 0, 4000));
    CComponent* b = MakeClip(kClipVideo, 4000, 8000);
    b->header.mediaIn = 1000;
    b->header.speed = 2.0f;
    const ObjectId bid = Add(0, b);
    Show();
    ObjectId matched = 0;
    int64_t seek = -1;
    trim.matcher = [&](CComponent& c, int64_t t, hx::CommandTarget* owner) {
        EXPECT_EQ(owner, View());  // its trims come back to this view
        matched = c.header.id;
        seek = t;
        return true;
    };
    kernel->SeekFrames(100);  // 4 s
    Send(32918);
    EXPECT_EQ(matched, bid);
    EXPECT_EQ(seek, (1000 + 4000 - 4000) * 10000);
    kernel->SeekFrames(150);  // now B is clicked: it stays the match
    Send(32918);
    EXPECT_EQ(seek, (1000 + 6000 - 4000) * 10000);
    CComponent clicked;
    ASSERT_TRUE(View()->GetFirstSelectedClip(&clicked));
    EXPECT_EQ(+clicked.header.id, bid);
}

TEST_F(ClipTools, FixtureSettingCopiesTakeOneChannelFamily) {
    struct Case {
        const char* what;
        CComponent* clip;
        int command;
        int copied;
        bool warned;
    } cases[] = {
        {"white only, colour asked", DmxClip(0, 4000, {"COLOR W"}), kCopyColorSettings, 0, false},
        {"colour", DmxClip(0, 4000, {"COLOR R", "COLOR G", "PAN", "COLOR B"}), kCopyColorSettings,
         3, false},
        {"pan and tilt", DmxClip(0, 4000, {"PAN", "TILT", "ZOOM"}), kCopyPanTiltSettings, 2, false},
        {"all", DmxClip(0, 4000, {"PAN", "TILT", "ZOOM"}), kCopyAllSettings, 3, false},
        {"disabled fixture", DmxClip(0, 4000, {"ZOOM"}, true), kCopyZoomSettings, 0, false},
        {"video clip", MakeClip(kClipVideo, 0, 4000), kCopyPanTiltSettings, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Master()->tracks.GetAt(c.clip->header.kind == kClipDmx ? 4 : 0)->clips.RemoveAll();
        const ObjectId id = Add(c.clip->header.kind == kClipDmx ? 4 : 0, c.clip);
        hx::ScriptedDialogs dialogs;
        FixtureSettingsClipboard().Add(new CKeyGroup());  // an older copy goes
        if (dialog) dialog.reset();
        Show();
        Select(id, 2);
        Send(c.command);
        EXPECT_EQ(FixtureSettingsClipboard().GetSize(), c.copied);
        EXPECT_EQ(+FixtureSettingsSourceClip().header.id, id);
        ASSERT_EQ(dialogs.messages().size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(dialogs.messages()[0].text, "Fixture Settings Not Found!");
            EXPECT_EQ(dialogs.messages()[0].caption, "Warning..");
        }
    }
}

TEST_F(ClipTools, ViewerCommandsSendTheSelectionInTimelineOrder) {
    const ObjectId late = Add(4, DmxClip(9000, 12000, {"PAN"}));
    const ObjectId early = Add(4, DmxClip(1000, 3000, {"PAN"}));
    std::vector<ObjectId> sent;
    int mode = 0;
    viewerSync = [&](CComponentList* clips, int m) {
        for (const CComponent* c : clips->RawArray()) sent.push_back(+c->header.id);
        mode = m;
        return 0;
    };
    Show();
    Select(late, 2);
    Select(early, 1);
    for (auto [command, expected] : {std::pair{33821, 2}, {33822, 4}, {33823, 1}}) {
        sent.clear();
        Send(command);
        EXPECT_EQ(mode, expected);
        EXPECT_EQ(sent, (std::vector<ObjectId>{early, late}));
    }
}

// The effect row's menu lays a dissolve over the overlap under the click;
// it runs from the clip that starts first, whichever side of the effect
// track that clip lies on.
TEST_F(ClipTools, PasteTransitionFromTheEffectRowSetsTheDirection) {
    struct Case {
        int outgoingTrack, incomingTrack;
        uint8_t reverse;
    } cases[] = {{0, 2, 1}, {2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outgoingTrack);
        for (CTrack* tr : Master()->tracks.RawArray()) tr->clips.RemoveAll();
        Add(c.outgoingTrack, MakeClip(kClipVideo, 0, 6000));
        Add(c.incomingTrack, MakeClip(kClipVideo, 2000, 9000));
        dialog.reset();
        Show();
        const QPoint at(XOfMs(4000), RowMiddle(1));
        QTest::mousePress(View(), Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(View(), Qt::RightButton, Qt::NoModifier, at);
        Flush();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName().toStdString(), "menu154");
        QAction* paste = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == 33465) paste = a;
        ASSERT_NE(paste, nullptr);
        paste->trigger();
        menu->close();
        ASSERT_TRUE(ProcessUntil([&] { return Master()->tracks.GetAt(1)->clips.GetSize() == 1; }));
        CComponent* t = Master()->tracks.GetAt(1)->clips.GetAt(0);
        EXPECT_EQ(+t->header.kind, +kClipGpuEffect);
        EXPECT_DOUBLE_EQ(t->header.timelineStart, 2000);
        EXPECT_DOUBLE_EQ(t->header.timelineEnd, 6000);
        ASSERT_NE(t->effects.GetAt(0), nullptr);
        EXPECT_EQ(TransitionDirection(*t->effects.GetAt(0)), c.reverse);
        EXPECT_EQ(View()->RowAt(1)->ClipViewCount(), 1);
        char name[100] = {};
        int tag = 0;
        ASSERT_TRUE(fx->project->PeekUndo(name, &tag));
        EXPECT_STREQ(name, "Paste Transition");
    }
    // A second paste there would cover the first: refused.
    hx::ScriptedDialogs dialogs;
    DragContext().startTrack = 1;
    DragContext().clickFrame = 100;
    Send(33465);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, "Object Collision");
    EXPECT_EQ(Master()->tracks.GetAt(1)->clips.GetSize(), 1);
    // Where only one video track has a clip nothing is laid.
    DragContext().clickFrame = 200;  // 8 s
    Send(33465);
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_EQ(Master()->tracks.GetAt(1)->clips.GetSize(), 1);
}

// Ctrl+Shift+K writes the key list: its own line reads "Shift+Ctrl" and
// "K"; an entry of id 0 gives no line.
TEST_F(ClipTools, KeyListFromTheViewLeavesOutEntriesOfIdZero) {
    using hx::accel::Entry;
    const std::vector<Entry>& program = hx::accel::ProgramTable();
    const Entry* own = nullptr;
    for (const Entry& e : program)
        if (e.command == 33678) own = &e;
    ASSERT_NE(own, nullptr);
    const std::vector<Entry> table = {*own, {own->flags, 'Q', 0}};
    keys = &table;
    Show();
    hx::ScriptedDialogs dialogs;
    const std::string folder = FreshFolder();
    dialogs.answerFile(folder + "keys.txt");
    Send(33678);
    std::ifstream in(folder + "keys.Csv", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              std::string("Export HotKey to Txt File") + std::string(15, ' ') +
                  " \t\tShift+Ctrl  \t\tK\r\n");
}

TEST_F(ClipTools, SegmentStepsFollowTheCursorFrameAndCentre) {
    Add(0, MakeClip(kClipVideo, 0, 4000));
    Add(0, MakeClip(kClipVideo, 6000, 9000));
    Show();
    kernel->m_Timeline.header.id = IdOf(Master());
    kernel->SeekFrames(10);
    tabs.ids.clear();
    Send(1070);
    EXPECT_GT(kernel->GetFrame(), 10);
    EXPECT_DOUBLE_EQ(DragContext().cursorFrame, static_cast<double>(kernel->GetFrame()));
    Flush();
    EXPECT_NE(std::find(tabs.ids.begin(), tabs.ids.end(), 33544), tabs.ids.end());
}
