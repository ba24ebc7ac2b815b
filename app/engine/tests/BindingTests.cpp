// Clip bindings: the record, the bound list, the clip updates that reach a
// playing binding, and the scheduler's candidate window and audio gain.
#include <gtest/gtest.h>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/tests/KernelTestSupport.h"

namespace {

// Tests how clips become player bindings and how the scheduler picks clips to prepare. This helper
// builds the sample clips, with fixed in point and speed so that copied values stand out from
// defaults. The binding tests go through the kernel and its scheduler, then read back the bound
// list and the two atomics that hold bind mode and value. The remaining tests call the candidate
// window and the gain curve directly. Kernel settings are global, so tests that build an
// AppPlayKernel reset them first.
std::unique_ptr<CComponent> Clip(int kind, double start, double end,
                                 const char* path = "/media/a.mov") {
    auto c = std::make_unique<CComponent>();
    c->header.kind = kind;
    c->header.timelineStart = start;
    c->header.timelineEnd = end;
    c->header.mediaIn = 120;
    c->header.mediaLength = end - start;
    c->header.speed = 2.0f;
    std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s", path);
    return c;
}

TEST(CompPlayerBind, InitAndFillFromClip) {
    CompPlayerBind b;
    b.Init();
    EXPECT_EQ(b.candidateIndex, -1);
    EXPECT_EQ(b.speed, 1.0f);
    EXPECT_FALSE(b.sourceKey);
    auto clip = Clip(kClipVideo, 1000, 3000);
    SetClipField<uint8_t>(*clip, clipoff::kPictureMute, 1);
    // With flag 1 the clip's properties, such as mute and speed, are taken over, but the times
    // stay as they were and the result is 0.
    EXPECT_EQ(CompPlayerBind::FillFromClip(&b, clip.get(), 1), 0);
    EXPECT_EQ(b.start, 0);  // times untouched
    EXPECT_EQ(b.pictureMute, 1);
    EXPECT_EQ(b.speed, 2.0f);
    EXPECT_EQ(CompPlayerBind::FillFromClip(&b, clip.get(), 0), 75);  // 3000 ms at 25 fps
    EXPECT_EQ(b.start, 1000);
    // Times become frames at 40 ms each: 1000 / 40 = 25. The in point stays the clip's own 120.
    EXPECT_EQ(b.startFrame, 25);
    EXPECT_EQ(b.inPoint, 120);
}

class Bound : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        KernelParts parts;
        parts.playerFactory = [this] {
            auto p = std::make_unique<FakePlayer>();
            // Keeps a plain pointer before ownership leaves with the return value. It is valid
            // only while the kernel keeps the player, so no test may use it after TearDown resets
            // the kernel.
            player = p.get();
            return p;
        };
        CDeviceMode mode;
        PlayKernelModeSet set = MainModeSet(mode);
        kernel = std::make_unique<AppPlayKernel>(std::move(parts));
        ASSERT_EQ(kernel->SetDeviceModes(&set), 0);
    }
    void TearDown() override {
        kernel.reset();
        ResetKernelSettings();
    }
    FakePlayer* player = nullptr;
    std::unique_ptr<AppPlayKernel> kernel;
};

TEST_F(Bound, BindingAPlayingClipCopiesItsBindingAndStopsItsSource) {
    auto playing = Clip(kClipVideo, 0, 1000);
    auto fresh = Clip(kClipAudio, 0, 1000, "/media/b.wav");
    const SourceKey source{0x1000};
    player->sources.push_back(source);
    auto* b = new CompPlayerBind;
    b->Init();
    b->clipId = playing->header.id;
    b->sourceKey = source;
    // A marker the clip itself does not supply: finding 3 in the bound entry later shows that the
    // playing binding was copied, not filled afresh.
    b->trackIndex = 3;
    {
        // The guard has its own scope so that the test no longer holds the binding lock when it
        // calls BindClipList.
        CLockGuard g(kernel->m_BindLock, 0);
        kernel->m_Bindings.push_back(b);
    }
    CComponentList list;
    list.Add(new CComponent);
    // The list gets components of its own, filled by copy, so playing and fresh stay owned by
    // their unique_ptrs.
    list.GetAt(0)->CopyFrom(*playing);
    list.Add(new CComponent);
    list.GetAt(1)->CopyFrom(*fresh);
    ASSERT_EQ(kernel->Scheduler().BindClipList(&list, 7), 0);
    // A local copy, so the entry reference below stays valid when the kernel's list is rebound and
    // emptied.
    const std::vector<CompPlayerBind> bound = kernel->Scheduler().BoundList();
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_EQ(bound[0].sourceKey, source);
    EXPECT_EQ(bound[0].trackIndex, 3);
    EXPECT_EQ(player->stopped, std::vector<SourceKey>{source});
    const CompPlayerBind& entry = bound[1];
    EXPECT_EQ(entry.ownsSource, 1);
    EXPECT_EQ(entry.noAudio, 0);
    EXPECT_FALSE(entry.sourceKey);
    EXPECT_STREQ(entry.path, "/media/b.wav");
    EXPECT_EQ(kernel->m_nBindFlag.load(), 1);
    EXPECT_EQ(kernel->m_nBindValue.load(), 7);
    // A single clip with flag 0 gives mode 2 and value 1, where the list bind above gave mode 1
    // and kept the caller's 7.
    EXPECT_EQ(kernel->Scheduler().BindClipEx(fresh.get(), 0), 0);
    EXPECT_EQ(kernel->m_nBindFlag.load(), 2);
    EXPECT_EQ(kernel->m_nBindValue.load(), 1);
    EXPECT_EQ(kernel->BindClip(nullptr, 1), -1);
    EXPECT_EQ(kernel->Scheduler().BindClipEx(nullptr, 1), -1);
    EXPECT_EQ(kernel->Scheduler().BindClipListEx(nullptr, 1), -1);
    EXPECT_EQ(kernel->Scheduler().UnbindClips(), 0);
    EXPECT_TRUE(kernel->Scheduler().BoundList().empty());
    EXPECT_EQ(kernel->m_nBindFlag.load(), 0);

    // The Ex list form with a flag binds in mode 1; the counted unbind
    // counts a source change, the plain one does not.
    ASSERT_EQ(kernel->Scheduler().BindClipListEx(&list, 1), 0);
    EXPECT_EQ(kernel->m_nBindFlag.load(), 1);
    EXPECT_EQ(kernel->Scheduler().BoundList().size(), 2u);
    // Taken as a baseline because the earlier binds may already have moved the counter; only the
    // step of one matters.
    const int changes = kernel->Scheduler().SourceChanges();
    EXPECT_EQ(kernel->Scheduler().UnbindClipsCounted(), 0);
    EXPECT_EQ(kernel->Scheduler().SourceChanges(), changes + 1);
    EXPECT_EQ(kernel->m_nBindFlag.load(), 0);
}

// The base kernel (the trim window's) keeps only the mode.
TEST(BoundListMode, TheBaseKeepsTheModeAndTheValue) {
    PlayKernel kernel;
    EXPECT_EQ(kernel.SetBoundListMode(5), 0);
    EXPECT_EQ(kernel.m_nBindFlag.load(), 1);
    EXPECT_EQ(kernel.m_nBindValue.load(), 5);
    EXPECT_EQ(kernel.ClearBoundListMode(), 0);
    EXPECT_EQ(kernel.m_nBindFlag.load(), 0);
    // A null list is accepted here and the value still stored, unlike the null clip that
    // AppPlayKernel refuses with -1.
    EXPECT_EQ(kernel.BindClips(nullptr, 3), 0);
    EXPECT_EQ(kernel.m_nBindValue.load(), 3);
    EXPECT_EQ(kernel.UnbindAll(), 0);
    EXPECT_EQ(kernel.m_nBindFlag.load(), 0);
}

TEST(BoundNoPlayer, BindingWithoutAPlayerFails) {
    ResetKernelSettings();
    AppPlayKernel kernel;
    auto clip = Clip(kClipVideo, 0, 1000);
    // The clip is valid, so the -1 comes from the missing player. Unbinding fails the same way,
    // though it returns 0 once a player exists.
    EXPECT_EQ(kernel.BindClip(clip.get(), 1), -1);
    EXPECT_EQ(kernel.Scheduler().UnbindClips(), -1);
    EXPECT_EQ(kernel.Scheduler().UnbindClipsCounted(), -1);
}

TEST(Candidates, WindowAheadAndBehindThePosition) {
    ResetKernelSettings();
    AppPlayKernel kernel;
    CTrack* track = AddTrack(kernel.m_Timeline, kTrackVideo);
    const double p = 20000;
    // Each row gives a clip's span and whether it is expected while playing and while paused.
    // Distance ahead runs to the clip's start, distance behind to its end: with p = 20000, the
    // fourth clip ends at 8000, 12 s back, and is kept only while paused.
    struct Case {
        double start, end;
        bool playing, paused;
    } cases[] = {
        {19000, 21000, true, true},  // under the position
        {p + 9900, p + 11000, true, true},  // 9.9 s ahead
        {p + 10100, p + 12000, false, false},  // 10.1 s ahead; paused, only the next clip counts
        {p - 13000, p - 12000, false, true},  // ended 12 s before
        {p - 17000, p - 16000, false, false},  // ended 16 s before
    };
    for (const Case& c : cases) track->clips.Add(Clip(kClipVideo, c.start, c.end).release());
    for (int state : {kPlayPlaying, kPlayPaused}) {
        kernel.m_nPlayState = state;
        std::vector<std::unique_ptr<CComponent>> out;
        kernel.Scheduler().BuildCandidates(p, &out);
        for (const Case& c : cases) {
            // Candidates come back in unique_ptrs of their own, so they are matched by start time,
            // which differs in every row, and not by pointer.
            const bool found = std::any_of(out.begin(), out.end(), [&](const auto& x) {
                return x->header.timelineStart == c.start;
            });
            EXPECT_EQ(found, state == kPlayPlaying ? c.playing : c.paused)
                << c.start << " state " << state;
        }
        ASSERT_FALSE(out.empty());
        // The unary plus yields a temporary value, so EXPECT_EQ does not bind a reference to the
        // header field itself.
        EXPECT_EQ(+out[0]->header.timelineStart, 19000);  // nearest first
    }
}

// The curve is not linear: level 80 leaves a gain of 100 unchanged, yet half that level still
// gives 87. Above 80 it boosts, so a result may exceed the gain passed in, as 116 does.
TEST(Candidates, EnvelopeGainCurve) {
    EXPECT_EQ(SourceScheduler::EnvelopeGain(100, 80), 100);
    EXPECT_EQ(SourceScheduler::EnvelopeGain(100, 40), 87);
    EXPECT_EQ(SourceScheduler::EnvelopeGain(100, 0), 0);
    EXPECT_EQ(SourceScheduler::EnvelopeGain(100, 100), 116);
}

}  // namespace
