// Clips sent to the timeline through the program's own routing: the media
// repository's send-to-timeline command and the trim window's F key reach
// the active timeline view by way of the application, which places them at
// the play position; Undo takes them away again.
#include <QKeyEvent>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/trim/TrimWindowDlg.h"
#include "app/engine/AppPlayKernel.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timelinecore/edit/ClipLists.h"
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

}  // namespace
