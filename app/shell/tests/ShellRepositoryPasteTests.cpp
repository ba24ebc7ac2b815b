// Clips sent to the timeline through the program's own routing: the media
// repository's send-to-timeline command and the trim window's F key reach
// the active timeline view by way of the application, which places them at
// the play position; Undo takes them away again. The trim window's Update
// hands its trims back to the clip it was opened on.
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/trim/TrimWindowDlg.h"
#include "app/engine/AppPlayKernel.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "common/kit/KitMessages.h"
#include "platform/ui/CommandBus.h"

using namespace shelltest;

namespace {

// A picture of lengthMs with one sound channel, its media not on disk.
CComponent* PictureClip(const char* name, double lengthMs) {
    auto* c = new CComponent();
    c->header.kind = kClipVideo;
    c->header.mediaLength = lengthMs;
    c->header.fileDuration = 60000;
    c->header.timelineEnd = lengthMs;
    c->header.speed = 1.0f;
    c->header.videoStreams = 1;
    c->header.audioChannels = 1;
    std::snprintf(c->header.name, sizeof c->header.name, "%s", name);
    std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/nonexistent/%s.avi", name);
    return c;
}

class SendToTimeline : public ShellTest {
protected:
    CTimelineView* View() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }
    struct Placed {
        double start, end, mediaIn, mediaLength;
        ObjectId id, linkId;
    };
    // The project's clips on the active timeline's tracks of a kind.
    std::vector<Placed> OfKind(int trackKind) {
        CTimeline t;
        t.header.id = View()->timeline.header.id;
        project()->FetchTimeline(&t);
        std::vector<Placed> out;
        for (const CTrack* track : t.tracks.RawArray())
            if (track->header.kind == trackKind)
                for (const CComponent* c : track->clips.RawArray()) {
                    const CComponentData& h = c->header;
                    out.push_back({h.timelineStart, h.timelineEnd, h.mediaIn, h.mediaLength,
                                   ObjectId{h.id}, ObjectId{h.linkId}});
                }
        return out;
    }
    // The operator clicks into a field of the trim window, types a time and
    // leaves the field with Tab.
    static void TypeTime(int id, const char* text) {
        auto* edit = qobject_cast<QLineEdit*>(hx::kit::FindControl(mainFrame()->TrimWindow(), id));
        ASSERT_TRUE(edit && edit->isVisible()) << id;
        QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
        ASSERT_TRUE(waitFor([edit] { return edit->hasFocus(); })) << id;
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromLatin1(text));
        QTest::keyClick(edit, Qt::Key_Tab);
        ASSERT_FALSE(edit->hasFocus()) << id;
    }
    // ... then clicks one of its buttons: Update or Update and Exit.
    static void TypeTimeAndClick(int edit, const char* text, int button) {
        ASSERT_NO_FATAL_FAILURE(TypeTime(edit, text));
        QWidget* b = hx::kit::FindControl(mainFrame()->TrimWindow(), button);
        ASSERT_TRUE(b && b->isVisible()) << button;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    // The trim window a double click opened becomes the window the operator
    // works in.
    static void WorkInTheTrimWindow() {
        TrimWindowDlg* trim = mainFrame()->TrimWindow();
        ASSERT_TRUE(waitFor([trim] { return trim->isVisible(); }));
        trim->activateWindow();
        ASSERT_TRUE(waitFor([trim] { return trim->isActiveWindow(); }));
    }
    // The trims of the repository's clip in the project.
    std::pair<double, double> RepositoryTrims(CRepositoryView* r, ObjectId id) {
        CRepository copy;
        copy.header.id = r->m_Repository.header.id;
        project()->FetchRepository(&copy);
        const CComponent* c = copy.clips.FindById(id);
        return c ? std::pair{c->header.mediaIn, c->header.mediaLength} : std::pair{-1.0, -1.0};
    }
    bool SeekPlayer(double ms) {
        kernel()->SeekFrames(ms / 40.0);
        return waitFor([this, ms] { return std::fabs(kernel()->GetPositionMs() - ms) < 1; });
    }
};

TEST_F(SendToTimeline, TheRepositorySelectionLandsAtThePlayPositionAndUndoTakesItAway) {
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(View() && kernel() && repositoryFrame());
    RepositoryDialog* d = repositoryFrame()->View()->GetActiveDialog();
    ASSERT_TRUE(d && d->view);
    CComponentList clips;
    clips.Add(PictureClip("Opening", 2000));
    clips.Add(PictureClip("Speech", 1000));
    d->view->AddClips(&clips);
    ASSERT_TRUE(hx::CommandBus::instance().send(d->view, 57642));  // select all
    ASSERT_TRUE(SeekPlayer(4000));
    // "Copy to Timeline": mode 0.
    ASSERT_TRUE(hx::CommandBus::instance().send(d->view, 33611));
    ASSERT_TRUE(waitFor([&] { return OfKind(kTrackVideo).size() == 2; }));
    const std::vector<Placed> pictures = OfKind(kTrackVideo), sounds = OfKind(kTrackAudio);
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_DOUBLE_EQ(pictures[0].start, 4000);
    EXPECT_DOUBLE_EQ(pictures[1].start, 6000);
    EXPECT_DOUBLE_EQ(pictures[1].end, 7000);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(+sounds[i].linkId, +pictures[i].id) << i;
    // The player ends after them; the clips are the repository's in use.
    EXPECT_TRUE(waitFor([this] { return std::fabs(kernel()->GetPositionMs() - 7000) < 1; }));
    EXPECT_EQ(hx::tl::DragContext().externalSource, 0);
    // Undo: the timeline is as before.
    char name[100] = {};
    int tag = 0;
    ASSERT_TRUE(project()->PeekUndo(name, &tag));
    EXPECT_STREQ(name, "Paste");
    hx::CommandBus::instance().send(timelineFrame(), 57643);
    EXPECT_TRUE(
        waitFor([&] { return OfKind(kTrackVideo).empty() && OfKind(kTrackAudio).empty(); }));
    EXPECT_EQ(unexpected, "");
}

TEST_F(SendToTimeline, TheTrimWindowsFKeyPlacesItsClipWithItsInAndOutAtThePlayPosition) {
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(View() && kernel() && mainFrame()->TrimWindow());
    CComponent clip;
    std::unique_ptr<CComponent> made(PictureClip("Trimmed", 10000));
    clip.CopyFrom(*made);
    clip.header.mediaIn = 1500;
    clip.header.mediaLength = 3000;
    mainFrame()->TrimWindow()->LoadClip(&clip);
    // Shown as the program shows it: a window of its own, which has the keys.
    mainFrame()->TrimWindow()->ShowInParent(nullptr);
    mainFrame()->TrimWindow()->activateWindow();
    ASSERT_TRUE(waitFor([] { return mainFrame()->TrimWindow()->isActiveWindow(); }));
    ASSERT_TRUE(SeekPlayer(2000));
    QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
    QCoreApplication::sendEvent(mainFrame()->TrimWindow(), &f);
    ASSERT_TRUE(waitFor([&] { return OfKind(kTrackVideo).size() == 1; }));
    const Placed placed = OfKind(kTrackVideo)[0];
    EXPECT_DOUBLE_EQ(placed.start, 2000);
    EXPECT_DOUBLE_EQ(placed.end, 5000);
    EXPECT_DOUBLE_EQ(placed.mediaIn, 1500);
    EXPECT_DOUBLE_EQ(placed.mediaLength, 3000);
    ASSERT_EQ(OfKind(kTrackAudio).size(), 1u);
    EXPECT_EQ(+OfKind(kTrackAudio)[0].linkId, +placed.id);
    EXPECT_EQ(unexpected, "");
}

// Update (keeping the trim window open) and Update and Exit hand the trims
// to the clip the window was opened on, whatever window is active then: a
// timeline clip opened with a double click on the timeline, a repository
// clip opened with a double click in the browser.
TEST_F(SendToTimeline, TrimWindowUpdatesReachTheClipItWasOpenedOn) {
    ASSERT_TRUE(startWithGala());
    TrimWindowDlg* trim = mainFrame()->TrimWindow();
    ASSERT_TRUE(View() && kernel() && repositoryFrame() && trim);
    RepositoryDialog* d = repositoryFrame()->View()->GetActiveDialog();
    ASSERT_TRUE(d && d->view);
    CRepositoryView* browser = d->view;
    CComponentList clips;
    clips.Add(PictureClip("Opening", 4000));
    browser->AddClips(&clips);
    ASSERT_EQ(browser->m_Repository.clips.GetSize(), 1);
    const ObjectId inRepository = browser->m_Repository.clips.GetAt(0)->header.id;
    ASSERT_TRUE(hx::CommandBus::instance().send(browser, 57642));  // select all
    ASSERT_TRUE(hx::CommandBus::instance().send(browser, 33611));  // to the timeline at 0
    ASSERT_TRUE(waitFor([&] { return OfKind(kTrackVideo).size() == 1; }));
    mainFrame()->show();
    mainFrame()->activateWindow();
    ASSERT_TRUE(waitFor([] { return mainFrame()->isActiveWindow(); }));

    // The timeline clip, double-clicked on its row.
    CTimelineView* v = View();
    int y = -1;
    for (int i = 0; v->RowAt(i); ++i)
        if (v->RowAt(i)->track.header.kind == kTrackVideo)
            y = (v->RowAt(i)->Rect().top + v->RowAt(i)->Rect().bottom) / 2;
    const QPoint at(v->FramesToX(50, 0), y);
    ASSERT_TRUE(y > 0 && at.x() > 0 && at.x() < v->width()) << at.x() << "," << y;
    QTest::mouseClick(v, Qt::LeftButton, {}, at);
    QTest::mouseDClick(v, Qt::LeftButton, {}, at);
    ASSERT_NO_FATAL_FAILURE(WorkInTheTrimWindow());
    // Update keeps the window open, Update and Exit closes it; each hands the
    // marks typed so far (media in, length).
    struct Trim {
        int edit;
        const char* time;
        int button;
        double in, length;
    };
    using Trims = std::function<std::pair<double, double>()>;
    auto trimAndUpdate = [trim](const Trim& t, const Trims& trims) {
        ASSERT_NO_FATAL_FAILURE(TypeTimeAndClick(t.edit, t.time, t.button));
        EXPECT_TRUE(waitFor([&] {
            return trims() == std::pair{t.in, t.length};
        })) << t.time
            << ": " << trims().first << ", " << trims().second;
        EXPECT_EQ(trim->isVisible(), t.button == TrimWindowDlg::kUpdate) << t.time;
    };
    const Trims onTimeline = [this] {
        const Placed c = OfKind(kTrackVideo)[0];
        return std::pair{c.mediaIn, c.mediaLength};
    };
    const Trims inRepositoryTrims = [&] { return RepositoryTrims(browser, inRepository); };
    trimAndUpdate({TrimWindowDlg::kMarkInEdit, "00:00:01:00", TrimWindowDlg::kUpdate, 1000, 3000},
                  onTimeline);
    EXPECT_DOUBLE_EQ(OfKind(kTrackVideo)[0].start, 1000);
    EXPECT_DOUBLE_EQ(OfKind(kTrackVideo)[0].end, 4000);
    trimAndUpdate(
        {TrimWindowDlg::kMarkOutEdit, "00:00:03:00", TrimWindowDlg::kUpdateExit, 1000, 2000},
        onTimeline);
    EXPECT_DOUBLE_EQ(OfKind(kTrackVideo)[0].end, 3000);
    EXPECT_EQ(inRepositoryTrims(), (std::pair{0.0, 4000.0}));  // its own trims

    // The repository clip, double-clicked in the browser: the operator works
    // in the main window again.
    mainFrame()->activateWindow();
    ASSERT_TRUE(waitFor([] { return mainFrame()->isActiveWindow(); }));
    QListView* cells = browser->Cells();
    ASSERT_TRUE(cells->isVisible());
    const QPoint cell = cells->visualRect(cells->model()->index(0, 0)).center();
    QTest::mouseClick(cells->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(cells->viewport(), Qt::LeftButton, {}, cell);
    ASSERT_NO_FATAL_FAILURE(WorkInTheTrimWindow());
    trimAndUpdate({TrimWindowDlg::kMarkInEdit, "00:00:02:00", TrimWindowDlg::kUpdate, 2000, 2000},
                  inRepositoryTrims);
    trimAndUpdate(
        {TrimWindowDlg::kMarkOutEdit, "00:00:02:10", TrimWindowDlg::kUpdateExit, 2000, 400},
        inRepositoryTrims);
    EXPECT_EQ(onTimeline(), (std::pair{1000.0, 2000.0}));  // its own trims
    EXPECT_EQ(unexpected, "");
}

}  // namespace
