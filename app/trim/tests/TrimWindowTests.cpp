// The trim window without an output device: marks and their locks, typed
// times, the caption, the band's ruler requests, mark points, the shuttle
// texts, the write-back to the caller's clip and the project's working clip
// during a mark drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <cstdlib>

#include "TrimTestApp.h"
#include "app/trim/TrimMarks.h"
#include "app/trim/TrimObjEditBand.h"
#include "app/trim/TrimWindowDlg.h"
#include "app/model/Project.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineZoom.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "common/core/Timecode.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"

namespace {

// The window's owner: counts the write-back notices it receives.
class Owner : public QWidget, public hx::CommandTarget {
public:
    // The handlers only count. The window posts its notices, so a test has to run the posted
    // events before it reads these numbers.
    Owner() {
        onCommand(TrimWindowDlg::kUpdateFromTrimClip, [this] { ++updates; });
        onCommand(TrimWindowDlg::kCopyFromRepository, [this] { ++pastes; });
    }
    int updates = 0, pastes = 0;
};

// Times are in milliseconds: mark in is 2000 and mark out 2000 + 4000 = 6000 in a file of 10000.
// frameDuration is in units of 100 ns, so 400000 is 40 ms, or 25 frames a second. Many expected
// texts and marks below are worked out from these values.
void HdClip(CComponent& c) {
    c.header.kind = kClipVideo;
    c.header.width = 1920;
    c.header.height = 1080;
    c.header.frameDuration = 400000;
    c.header.fieldOrder = 0;
    c.header.aspectX = 16;
    c.header.aspectY = 9;
    c.header.depth = 24;
    c.header.sampleRate = 48000;
    c.header.audioChannels = 2;
    c.header.audioBits = 16;
    c.header.videoStreams = 1;
    c.header.mediaIn = 2000;
    c.header.mediaLength = 4000;
    c.header.fileDuration = 10000;
}

// Each test starts with a hidden window that holds the HD clip, marks at 2 s and 6 s, and its own
// owner and caller clip.
class TrimWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }
    void SetUp() override {
        // A global that outlives a test, so it is set again each time. The typed and shown
        // timecodes count on 25 frames a second.
        DefaultFrameRate = 25.0;
        window = std::make_unique<TrimWindowDlg>(&owner, nullptr);
        window->CreateHidden(&owner);
        HdClip(caller);
        window->LoadClip(&caller);
    }
    // The window goes first, while the owner and the caller's clip, whose addresses it was given,
    // still exist.
    void TearDown() override { window.reset(); }
    QString Text(int id) { return window->EditText(id); }
    // Stands in for the operator: sets the edit's text, then calls the handler that reads it back.
    // For the duration edit the argument in has no effect.
    void Type(int id, const char* text, bool in) {
        window->SetEditText(id, QString::fromLatin1(text));
        if (id == TrimWindowDlg::kDurationEdit)
            window->OnDurationTyped();
        else
            window->OnMarkTyped(in);
    }

    // Answers the message boxes the window raises and keeps their texts. Declared before the
    // window, so it is still there while the window is destroyed.
    hx::ScriptedDialogs dialogs;
    Owner owner;
    CComponent caller;
    std::unique_ptr<TrimWindowDlg> window;
};

}  // namespace

// Each row sets one mark to p and gives the marks expected afterwards. Lock 1 refuses a new mark
// in, 2 a new mark out, and 3 keeps the duration. In row four, mark in at 9000 with a duration of
// 4000 would put mark out at 13000; it stops at the total, 10000, and mark in falls back to 6000.
// Row five is the same at the other end: mark out 3000 would need mark in -1000, so the marks
// become 0 and 4000.
TEST(TrimMarks, SettingMarksMovesTheOtherAndKeepsLockedDurations) {
    struct Case {
        double in, out, total;
        int lock;
        bool setOut;
        double p;
        double wantIn, wantOut;
        TrimMarks::Result result;
    };
    const Case cases[] = {
        {2000, 6000, 10000, 0, true, 1000, 0, 1000, TrimMarks::kDone},  // out before in: in to 0
        {2000, 6000, 10000, 0, true, 2000, 0, 2000, TrimMarks::kDone},  // out at in
        {2000, 6000, 10000, 0, false, 7000, 7000, 10000, TrimMarks::kDone},  // in after out
        {2000, 6000, 10000, 3, false, 9000, 6000, 10000, TrimMarks::kDone},  // duration kept
        {2000, 6000, 10000, 3, true, 3000, 0, 4000, TrimMarks::kDone},  // never below 0
        {2000, 6000, 10000, 2, true, 3000, 2000, 6000, TrimMarks::kLocked},
        {2000, 6000, 10000, 1, false, 3000, 2000, 6000, TrimMarks::kLocked},
    };
    for (const Case& c : cases) {
        // Fresh marks for each row, so one row's result can't leak into the next.
        TrimMarks m{c.in, c.out, c.total, c.lock};
        EXPECT_EQ(c.setOut ? m.SetOut(c.p) : m.SetIn(c.p), c.result) << c.p;
        EXPECT_DOUBLE_EQ(m.in, c.wantIn) << c.p;
        EXPECT_DOUBLE_EQ(m.out, c.wantOut) << c.p;
    }
}

TEST(TrimMarks, TypedTimesAreClampedAndMarkInNeverGoesBelowZero) {
    TrimMarks m{2000, 12000, 10000, 0};
    // The argument is the frame rate: at 25 a frame lasts 1000 / 25 = 40 ms, the smallest gap left
    // between the marks.
    m.ClampTyped(25);
    EXPECT_DOUBLE_EQ(m.out, 10000);  // beyond the total
    m = {8000, 6000, 10000, 0};
    m.ClampTyped(25);
    EXPECT_DOUBLE_EQ(m.in, 5960);  // one frame before mark out
    m = {2000, 0, 10000, 0};  // mark out typed as 0
    m.ClampTyped(25);
    // One frame before a mark out of 0 would be -40. Only the range and the order of the marks are
    // checked here, not their exact values.
    EXPECT_GE(m.in, 0.0);
    EXPECT_LT(m.in, m.out);

    m = {2000, 6000, 10000, 0};
    // A duration of 0 is refused without moving either mark.
    EXPECT_EQ(m.SetDuration(0), TrimMarks::kIgnored);
    EXPECT_DOUBLE_EQ(m.out, 6000);
    // With mark out locked a new duration moves mark in: 6000 - 9000 = -3000, held at 0. Without a
    // lock, as below, it moves mark out: 0 + 50000, held at the total.
    m.lock = TrimMarks::kOut;
    EXPECT_EQ(m.SetDuration(9000), TrimMarks::kDone);
    EXPECT_DOUBLE_EQ(m.in, 0);  // never below 0
    m.lock = TrimMarks::kNone;
    m.SetDuration(50000);
    EXPECT_DOUBLE_EQ(m.out, 10000);  // never beyond the total
}

TEST(TrimMarks, CaptionOfAnHdClip) {
    CComponent hd;
    HdClip(hd);
    EXPECT_EQ(TrimMediaInfo(hd, 25),
              "1920x1080 25.00 Progr. - AR:16/9 - Bits:24 - Audio:48.0 kHz,Channel 2,Bits 16");
    // With a frame duration of 0 the rate comes from the second argument, hence 30.00. The size,
    // aspect, depth and audio parts drop out when their fields are not filled in.
    CComponent audio;
    audio.header.frameDuration = 0;
    audio.header.fieldOrder = 2;
    EXPECT_EQ(TrimMediaInfo(audio, 30), "30.00 Field2 - ");
}

TEST_F(TrimWindow, LoadingShowsTheClipsMarksAndCaption) {
    EXPECT_EQ(window->Caption(),
              QStringLiteral(
                  "1920x1080 25.00 Progr. - AR:16/9 - Bits:24 - Audio:48.0 kHz,Channel 2,Bits 16"));
    EXPECT_EQ(Text(TrimWindowDlg::kMarkInEdit), QStringLiteral("00:00:02:00"));
    EXPECT_EQ(Text(TrimWindowDlg::kMarkOutEdit), QStringLiteral("00:00:06:00"));
    EXPECT_EQ(Text(TrimWindowDlg::kDurationEdit), QStringLiteral("00:00:04:00"));
    EXPECT_EQ(Text(TrimWindowDlg::kTotal), QStringLiteral("00:00:10:00"));
    // What the operator sees, left in the test's output folder.
    window->ShowInParent(nullptr);
    window->resize(900, 560);
    window->OnMarkPoint(TrimWindowDlg::kAddMark);
    // Lets the layout and the painting happen before the window is grabbed.
    QApplication::processEvents();
    // The picture is written only when the variable is set; the checks above don't depend on it.
    if (const char* out = std::getenv("HALVEX_TEST_TMP"))
        window->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/trim-window.png"));
    window->CloseWindow();
}

TEST_F(TrimWindow, TypedMarksAndDurationsReachTheWorkingClip) {
    // 12 s lies beyond the file's 10 s, so the edit is rewritten to the clamped time and the
    // working length becomes 10000 - 2000 = 8000.
    Type(TrimWindowDlg::kMarkOutEdit, "00:00:12:00", false);
    EXPECT_EQ(Text(TrimWindowDlg::kMarkOutEdit), QStringLiteral("00:00:10:00"));
    EXPECT_DOUBLE_EQ(window->WorkingClip().header.mediaLength, 8000);
    Type(TrimWindowDlg::kMarkOutEdit, "00:00:00:00", false);  // mark in stays at 0 or later
    EXPECT_GE(window->Marks().in, 0.0);
    EXPECT_EQ(Text(TrimWindowDlg::kMarkInEdit), QStringLiteral("00:00:00:00"));
    // Mark out is put back before mark in. The other way round, 2 s would be typed against a mark
    // out still near 0 and be clamped to just before it.
    Type(TrimWindowDlg::kMarkOutEdit, "00:00:06:00", false);
    Type(TrimWindowDlg::kMarkInEdit, "00:00:02:00", true);
    // A zero duration leaves the marks alone, and the edit goes back to the 4 s they still span.
    Type(TrimWindowDlg::kDurationEdit, "00:00:00:00", false);  // ignored
    EXPECT_DOUBLE_EQ(window->Marks().Duration(), 4000);
    EXPECT_EQ(Text(TrimWindowDlg::kDurationEdit), QStringLiteral("00:00:04:00"));
}

TEST_F(TrimWindow, TimecodeOriginShowsInMarksButNotInTheDuration) {
    // Milliseconds: 10 hours x 3600 x 1000.
    caller.header.mediaTimecode = 36000000;  // 10:00:00:00
    caller.header.mediaIn = 0;
    // Loaded again because the window works on a copy and doesn't see changes made to the caller's
    // clip afterwards.
    window->LoadClip(&caller);
    EXPECT_EQ(Text(TrimWindowDlg::kMarkInEdit), QStringLiteral("10:00:00:00"));
    EXPECT_EQ(Text(TrimWindowDlg::kDurationEdit), QStringLiteral("00:00:04:00"));
    // The origin is taken off again on the way in: 10:00:05:00 typed is 5000 in the file, while a
    // duration carries no origin in either direction.
    Type(TrimWindowDlg::kMarkOutEdit, "10:00:05:00", false);
    EXPECT_DOUBLE_EQ(window->Marks().out, 5000);
}

TEST_F(TrimWindow, LockedMarksRefuseWithAWarning) {
    window->OnLock(TrimMarks::kOut);
    EXPECT_EQ(window->LockMode(), TrimMarks::kOut);
    // The answer must be queued before the call that raises the box.
    dialogs.answerMessage(hx::IDOK);
    window->OnSetMarkOut();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, "Cannot change locked mark points!");
    EXPECT_DOUBLE_EQ(window->Marks().out, 6000);
    window->OnLock(TrimMarks::kOut);  // the active lock again: none
    EXPECT_EQ(window->LockMode(), TrimMarks::kNone);
}

TEST_F(TrimWindow, UpdatePostsToTheOwnerOnceAndHandsBackMarksAndTimes) {
    Type(TrimWindowDlg::kMarkInEdit, "00:00:03:00", true);
    window->OnMarkPoint(TrimWindowDlg::kAddMark);  // a mark at the position (0)
    window->OnUpdate(false);
    // The notice is posted, not sent: the owner hears of it only when the event queue runs.
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(owner.updates, 1);
    // Mark in was typed as 3 s with mark out still at 6 s, so both the new in point and the new
    // length are 3000.
    EXPECT_DOUBLE_EQ(caller.header.mediaIn, 3000);
    EXPECT_DOUBLE_EQ(caller.header.mediaLength, 3000);
    EXPECT_EQ(caller.marks.GetSize(), 1);

    // A second window that never loads a clip has nothing to write back, so the owner's count must
    // stay at 1.
    TrimWindowDlg empty(&owner, nullptr);
    empty.CreateHidden(&owner);
    empty.OnUpdate(true);  // no caller clip: nothing
    QApplication::sendPostedEvents();
    EXPECT_EQ(owner.updates, 1);
}

// A clip loaded for the window that holds it: Update tells that window, not
// the trim window's parent, and nobody once that window is gone.
TEST_F(TrimWindow, UpdateTellsTheWindowHoldingTheClip) {
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto holder = std::make_unique<Owner>();
    window->LoadClip(&caller, holder.get());
    window->OnUpdate(false);
    QApplication::sendPostedEvents();
    EXPECT_EQ(holder->updates, 1);
    EXPECT_EQ(owner.updates, 0);
    // The window still has the clip but its holder is gone. The second Update must neither reach
    // the deleted object nor fall back to the trim window's parent.
    holder.reset();
    window->OnUpdate(false);
    QApplication::sendPostedEvents();
    EXPECT_EQ(owner.updates, 0);
}

TEST_F(TrimWindow, KeyFSendsTheTrimmedClipToTheTimeline) {
    Type(TrimWindowDlg::kMarkInEdit, "00:00:03:00", true);
    // The clip list and the drag context are shared beyond this window, so both are cleared first;
    // what is found in them later comes from this key press.
    hx::tl::SelectedClipList().RemoveAll();
    hx::tl::DragContext().externalSource = 0;
    QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"));
    // Sent straight to the window, so the test doesn't depend on keyboard focus.
    QApplication::sendEvent(window.get(), &f);
    QApplication::sendPostedEvents();
    EXPECT_EQ(owner.pastes, 1);
    EXPECT_EQ(hx::tl::DragContext().externalSource, 1);
    CComponentList& sent = hx::tl::SelectedClipList();
    // ASSERT, because the lines below read the first entry and an empty list has none.
    ASSERT_GE(sent.GetSize(), 1);
    EXPECT_DOUBLE_EQ(sent.GetAt(0)->header.mediaIn, 3000);
    EXPECT_DOUBLE_EQ(sent.GetAt(0)->header.mediaLength, 3000);
    // The caller's clip is handed back only by Update.
    EXPECT_DOUBLE_EQ(caller.header.mediaIn, 2000);

    TrimWindowDlg empty(&owner, nullptr);
    empty.CreateHidden(&owner);
    empty.OnSendToTimeline();  // nothing loaded: nothing sent
    QApplication::sendPostedEvents();
    EXPECT_EQ(owner.pastes, 1);
}

TEST_F(TrimWindow, ShuttleKeysShowTheirSpeed) {
    for (int i = 0; i < 10; ++i) window->OnShuttle(+1);
    EXPECT_EQ(window->StatusText(), QStringLiteral("64.00"));
    window->OnShuttle(+1);  // not above 10
    EXPECT_EQ(window->ShuttleStep(), 10);
    // Pause also sets the step back to 0. Three steps back then end at -3, shown as -1.00; counted
    // from 10 they would still be running forward.
    window->OnShuttle(0);
    EXPECT_EQ(window->StatusText(), QStringLiteral("Pause"));
    for (int i = 0; i < 3; ++i) window->OnShuttle(-1);
    EXPECT_EQ(window->StatusText(), QStringLiteral("-1.00"));
}

TEST_F(TrimWindow, BandRulerClickRequestsAPositionAndZoomDragsStepTheZoomBar) {
    CTrimObjEditBand* band = window->Band();
    ASSERT_NE(band, nullptr);
    window->ShowInParent(nullptr);
    window->resize(900, 600);
    // Zoom and scroll are fixed first because the click positions below are worked out from them.
    band->SetZoom(8, 1);  // 1.6 px a frame
    band->SetScrollX(0);
    // Ten pixels below kRowHeight, where a left press lands on the ruler.
    const int y = CTrimObjEditBand::kRowHeight + 10;
    // In Qt a release no longer lists its own button among those held, so the held buttons are
    // empty for it.
    auto click = [&](QEvent::Type type, Qt::MouseButton b, int x) {
        QMouseEvent e(type, QPointF(x, y), QPointF(x, y), b,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : b, Qt::NoModifier);
        QApplication::sendEvent(band, &e);
    };
    // 17 / 1.6 = 10.6, cut down to frame 10; at 40 ms a frame the requested position is 400.
    click(QEvent::MouseButtonPress, Qt::LeftButton, 17);  // frame 10
    click(QEvent::MouseButtonRelease, Qt::LeftButton, 17);
    EXPECT_EQ(band->LastClickFrame(), 10);
    EXPECT_DOUBLE_EQ(band->m_fRequested.load(), 400.0);
    // Read after SetZoom, so that the drag is judged by its step and not by an absolute level.
    const int level = window->ZoomBar()->Level();
    click(QEvent::MouseButtonPress, Qt::MiddleButton, 100);
    QMouseEvent move(QEvent::MouseMove, QPointF(200, y), QPointF(200, y), Qt::NoButton,
                     Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(band, &move);  // 100 px: three steps of 31 px, in one move one step
    click(QEvent::MouseButtonRelease, Qt::MiddleButton, 200);
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_EQ(window->ZoomBar()->Level(), level + 1);
    window->CloseWindow();
}

// The position stays at 0 throughout. kSetClipMarker adds a mark or takes away the one already
// there, while kAddMark only adds and leaves an existing one alone.
TEST_F(TrimWindow, MarkPointsToggleAtThePosition) {
    window->OnMarkPoint(TrimWindowDlg::kSetClipMarker);
    EXPECT_EQ(window->WorkingClip().marks.GetSize(), 1);
    window->OnMarkPoint(TrimWindowDlg::kAddMark);  // one already there
    EXPECT_EQ(window->WorkingClip().marks.GetSize(), 1);
    window->OnMarkPoint(TrimWindowDlg::kSetClipMarker);
    EXPECT_EQ(window->WorkingClip().marks.GetSize(), 0);
}

// A mark drag in the band starts from the window's working copy, which the
// project it was handed fetches in place of the clip's master meanwhile.
TEST(TrimWindowProject, MarkDragMakesTheBandClipTheProjectsWorkingClip) {
    // This test doesn't use the fixture, so it makes the application and sets the frame rate
    // itself.
    App();
    DefaultFrameRate = 25.0;
    // The project and the owner are declared before the window, so they are destroyed after it.
    CProject project;
    Owner owner;
    TrimWindowDlg window(&owner, nullptr, {.project = &project});
    window.CreateHidden(&owner);
    CComponent caller;
    HdClip(caller);
    window.LoadClip(&caller);
    ASSERT_NE(window.Band(), nullptr);
    // Sent, not posted: the working clip is in place when the call returns.
    EXPECT_TRUE(hx::CommandBus::instance().send(window.Band(), CTrimObjEditBand::kMarkStartMove));
    // The band shows the window's working copy, which keeps an id of its own.
    CComponent fetched;
    // Only the id is filled in for the lookup, so the length and file duration compared below must
    // come from the clip fetched.
    fetched.header.id = window.WorkingClip().header.id;
    ASSERT_EQ(project.FetchClip(&fetched), 0);
    EXPECT_EQ(fetched.header.mediaLength, caller.header.mediaLength);
    EXPECT_EQ(fetched.header.fileDuration, caller.header.fileDuration);
    // Ends the drag before the window and the project go.
    hx::CommandBus::instance().send(window.Band(), CTrimObjEditBand::kMarkEndMove);
}
