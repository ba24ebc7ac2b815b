// Repository clips dragged onto a shown timeline view: the drag's start as
// the tab view hands it on (33323), QTest pointer moves over a row and the
// release there, which places the clips where the pointer is.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/timeline/PasteFromRepository.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/tests/ShownTimelineView.h"
#include "app/timeline/edit/ClipEditor.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/Timecode.h"
#include "platform/ui/CommandBus.h"

using namespace tltest;
using namespace hx::tl;

namespace {

// Zoom level 8: 1.6 px a frame after the 138-px header; rows 30 px high.
int XOf(double frame) {
    return 138 + static_cast<int>(frame * 1.6);
}

class RepositoryDrop : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        DefaultFrameRate = 25.0;
        ResetClipLists();
        // V1 V2 A1 A2
        fx = std::make_unique<ProjectFixture>(std::vector<std::vector<int>>{{1, 1, 2, 2}});
        view = ShowTimelineView(fx->Timeline(0), handled, Links());
        ASSERT_TRUE(view);
    }
    void TearDown() override {
        view.reset();
        fx.reset();
        ResetClipLists();
    }
    // What a repository browser hands over at a drag's start: a picture of
    // 2 s with its sound, laid out for the drop.
    void HandOverPicture() {
        CComponentList l;
        CComponent* c = MakeClip(kClipVideo, 0, 2000, "Shot");
        c->header.videoStreams = 1;
        c->header.audioChannels = 1;
        l.Add(c);
        l.ExpandStreams(0);
        l.LayoutForDrop(0);
        SelectedClipList().CopyFrom(l);
        DragContext().externalSource = 1;
    }
    hx::tl::TimelineLinks Links() {
        hx::tl::TimelineLinks links = fx->Links();
        links.state = &timelines;
        return links;
    }
    std::vector<const CComponent*> Clips(int track) {
        fx->project->FetchTimeline(fx->Timeline(0));
        std::vector<const CComponent*> out;
        for (const CComponent* c : fx->Timeline(0)->tracks.GetAt(track)->clips.RawArray())
            out.push_back(c);
        return out;
    }
    hx::tl::TimelineState timelines;
    std::unique_ptr<ProjectFixture> fx;
    std::unique_ptr<CTimelineView> view;
    std::vector<int> handled;
};

TEST_F(RepositoryDrop, ClipsReleasedOnARowLandAtThePointerOnThatRowAndUndoIsPaste) {
    HandOverPicture();
    hx::CommandBus::instance().send(view.get(), 33323);
    EXPECT_EQ(timelines.editState.load(), kEditMove);
    // Over V2 at frame 300, then released there.
    const QPoint over(XOf(300), 45);
    QTest::mouseMove(view.get(), over - QPoint(20, 0));
    Flush();
    QTest::mouseMove(view.get(), over);
    Flush();
    const double frame = DragContext().clickFrame;
    EXPECT_NEAR(frame, 300, 1);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, over);
    ASSERT_TRUE(ProcessUntil([&] { return !Clips(1).empty(); }));
    EXPECT_EQ(std::count(handled.begin(), handled.end(), 32879), 1);
    EXPECT_EQ(timelines.editState.load(), 0);
    EXPECT_EQ(DragContext().externalSource, 0);
    const std::vector<const CComponent*> picture = Clips(1), sound = Clips(2);
    ASSERT_EQ(picture.size(), 1u);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_DOUBLE_EQ(picture[0]->header.timelineStart, frame * 40);
    EXPECT_DOUBLE_EQ(picture[0]->header.timelineEnd, frame * 40 + 2000);
    EXPECT_EQ(+sound[0]->header.linkId, +picture[0]->header.id);
    EXPECT_TRUE(Clips(0).empty());
    char name[100] = {};
    int tag = 0;
    ASSERT_TRUE(fx->project->PeekUndo(name, &tag));
    EXPECT_STREQ(name, "Paste");
    // The rows show the placed clips, selected.
    int shown = 0;
    for (int r = 0; r < view->RowCount(); ++r)
        for (int i = 0; i < view->RowAt(r)->ClipViewCount(); ++i)
            shown += view->RowAt(r)->ClipViewAt(i)->selectState != 0;
    EXPECT_EQ(shown, 2);
}

// Near another clip's end the outline snaps to it; the release places the
// clips where the outline was, not at the pointer.
TEST_F(RepositoryDrop, ClipsLandWhereTheSnappedOutlineShowedThem) {
    view.reset();
    fx->Timeline(0)->tracks.GetAt(0)->clips.Add(MakeClip(kClipVideo, 0, 4000, "Before"));
    view = ShowTimelineView(fx->Timeline(0), handled, Links());
    ASSERT_TRUE(view);
    HandOverPicture();
    hx::CommandBus::instance().send(view.get(), 33323);
    // Over V2, three frames after the end of the clip on V1 (frame 100).
    const QPoint over(XOf(103), 45);
    QTest::mouseMove(view.get(), over - QPoint(20, 0));
    Flush();
    QTest::mouseMove(view.get(), over);
    Flush();
    ASSERT_GT(DragContext().clickFrame, 100);
    double outline = -1;
    {
        CLockGuard g(MovedClipList().m_LockA, 0);
        for (const CComponent* c : MovedClipList().RawArray())
            if (outline < 0 || c->header.timelineStart < outline) outline = c->header.timelineStart;
    }
    ASSERT_EQ(outline, 4000) << "the outline snapped to the clip's end";
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, over);
    ASSERT_TRUE(ProcessUntil([&] { return !Clips(1).empty(); }));
    EXPECT_DOUBLE_EQ(Clips(1)[0]->header.timelineStart, outline);
    ASSERT_EQ(Clips(2).size(), 1u);
    EXPECT_DOUBLE_EQ(Clips(2)[0]->header.timelineStart, outline);
}

// The same clips carried by a Qt drag from a repository window: the drag's
// moves and its drop drive the view's pointer.
TEST_F(RepositoryDrop, AQtDragOfHandedOverClipsDropsWhereItIsReleased) {
    HandOverPicture();
    hx::CommandBus::instance().send(view.get(), 33323);
    QMimeData data;
    data.setData(QString::fromLatin1(kClipDragMimeType), QByteArray());
    const QPoint over(XOf(120), 15);  // V1
    QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    Flush();
    EXPECT_TRUE(move.isAccepted());
    EXPECT_GT(MovedClipList().GetCount(), 0);  // the ghosts
    // Leaving takes the ghosts away; coming back and dropping places the clips.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(MovedClipList().GetCount(), 0);
    QCoreApplication::sendEvent(view.get(), &enter);
    QCoreApplication::sendEvent(view.get(), &move);
    Flush();
    const double frame = DragContext().clickFrame;
    QDropEvent drop(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(ProcessUntil([&] { return !Clips(0).empty(); }));
    EXPECT_DOUBLE_EQ(Clips(0)[0]->header.timelineStart, frame * 40);
    ASSERT_EQ(Clips(2).size(), 1u);
    // A drag of anything else is not taken.
    QMimeData text;
    text.setText("clip");
    QDragEnterEvent other(over, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &other);
    EXPECT_FALSE(other.isAccepted());
}

}  // namespace
