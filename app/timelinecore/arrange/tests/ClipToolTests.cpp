// Paste Transition on a working copy without windows: a transition clip
// loaded from an effect file is laid over the overlap with its channels
// fitted to it, and a source that is no transition gives a new dissolve.
#include <gtest/gtest.h>

#include "app/timelinecore/arrange/ClipTools.h"
#include "common/model/Fixture.h"

using namespace hx::tl;

namespace {

CTimeline* Timeline() {
    auto* t = new CTimeline();
    t->header.length = 60000;
    for (int kind : {kTrackVideo, kTrackEffect, kTrackVideo}) {
        auto* tr = new CTrack();
        tr->header.kind = kind;
        t->tracks.Add(tr);
    }
    auto clip = [&](int track, double from, double to) {
        auto* c = new CComponent();
        c->header.kind = kClipVideo;
        c->header.timelineStart = from;
        c->header.timelineEnd = to;
        c->header.mediaLength = to - from;
        c->header.speed = 1;
        t->tracks.GetAt(track)->clips.Add(c);
    };
    clip(0, 0, 10000);
    clip(2, 6000, 20000);
    return t;
}

}  // namespace

TEST(PasteTransitionArrange, AnEffectFileTransitionIsFittedToTheOverlap) {
    std::unique_ptr<CTimeline> t(Timeline());
    ClipEditor editor(*t, nullptr);
    CComponent source;
    source.header.kind = kClipGpuEffect;
    source.header.mediaLength = 10000;
    auto* wipe = new CEffect();
    wipe->kind = 2;
    wipe->duration = 10000;
    wipe->AddChannel("PROGRESS", 0, 100, 0, 100);
    source.effects.Add(wipe);
    ObjectId added = 0;
    // Row 0 is no effect track: the first one is taken.
    ASSERT_EQ(PasteTransition(editor, &source, 0, 8000, &added), TransitionPaste::Pasted);
    const CComponent* laid = t->tracks.GetAt(1)->clips.GetAt(0);
    ASSERT_NE(laid, nullptr);
    EXPECT_EQ(+laid->header.id, added);
    EXPECT_NE(added, +source.header.id);
    EXPECT_DOUBLE_EQ(laid->header.timelineStart, 6000);
    EXPECT_DOUBLE_EQ(laid->header.timelineEnd, 10000);
    CEffect* e = const_cast<CComponent*>(laid)->effects.GetAt(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(+e->kind, 2);  // the file's wipe, not a dissolve
    EXPECT_EQ(+e->duration, 4000);
    CLevelPointList& points = e->keyGroups.GetAt(0)->levels;
    EXPECT_EQ(points.GetAt(points.GetSize() - 1)->time, 4000);
    EXPECT_EQ(TransitionDirection(*e), 1);  // from the lower track's clip

    // No effect track, or no clip above at the time: nothing is laid.
    EXPECT_EQ(PasteTransition(editor, nullptr, 1, 2000), TransitionPaste::NoOverlap);
    CTimeline bare;
    ClipEditor none(bare, nullptr);
    EXPECT_EQ(PasteTransition(none, nullptr, 0, 0), TransitionPaste::NoEffectTrack);
}
