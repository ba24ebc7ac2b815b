// The per-frame passes (run, stop, paused seeks), re-cueing, linked clips,
// mixer layers, meters, the played picture time and the forwarding of window
// sizes to the player.
#include <gtest/gtest.h>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/tests/KernelTestSupport.h"
#include "common/core/Timecode.h"
#include "common/testing/WaitFor.h"

namespace {

class RunPass : public ::testing::Test {
protected:
    void SetUp() override {
        ResetKernelSettings();
        DefaultFrameRate = 25;
        auto p = std::make_unique<FakePlayer>();
        player = p.get();
        kernel.InstallPlayer(std::move(p));
        video = AddTrack(kernel.m_Timeline, kTrackVideo);
        audio = AddTrack(kernel.m_Timeline, kTrackAudio);
        kernel.m_nPlayState = kPlayPlaying;
        // Each update waits for the sources it asks for: the passes see them at once.
        kernel.Scheduler().SetSourceWaitMs(hx::testing::kHangLimitMs);
        kernel.Scheduler().UpdatePlayList();
    }
    CComponent* Add(CTrack* track, int kind, double start, double end, int64_t id) {
        auto* c = new CComponent;
        c->header.id = id;
        c->header.kind = kind;
        c->header.timelineStart = start;
        c->header.timelineEnd = end;
        c->header.speed = 1;
        c->header.videoStreams = kind == kClipAudio ? 0 : 1;
        c->header.audioChannels = 2;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/m/%lld.mov",
                      static_cast<long long>(id));
        track->clips.Add(c);
        return c;
    }
    void Update() {
        kernel.Scheduler().BumpUpdateCycle();
        kernel.Scheduler().UpdatePlayList();
    }
    CompPlayerBind* Binding(int64_t id) {
        CLockGuard g(kernel.m_BindLock, 0);
        for (CompPlayerBind* b : kernel.m_Bindings)
            if (b->clipId == id) return b;
        return nullptr;
    }
    // A paused video pass now (the pass thins itself to one per 100 ms).
    void PausedVideoPass() {
        kernel.Scheduler().ForgetPausedPass();
        kernel.Scheduler().RunVideoSources();
    }

    // The kernel's trace lines, and the maker of the player a rebuild makes
    // (none: no player).
    KernelParts Parts() {
        KernelParts parts = trace.Parts();
        parts.playerFactory = [this] { return factory ? factory() : nullptr; };
        return parts;
    }
    TraceLines trace;
    KernelPlayerFactory factory;
    AppPlayKernel kernel{Parts()};
    FakePlayer* player = nullptr;
    CTrack* video = nullptr;
    CTrack* audio = nullptr;
};

TEST_F(RunPass, PlayingPassRunsTheClipUnderThePositionAndStopsItAfter) {
    Add(video, kClipVideo, 0, 1000, 11);
    Add(audio, kClipAudio, 0, 1000, 12);
    Update();
    CompPlayerBind* v = Binding(11);
    CompPlayerBind* a = Binding(12);
    ASSERT_TRUE(v && a);
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs, std::vector<SourceKey>{v->sourceKey});
    EXPECT_EQ(v->lastState, 2);
    EXPECT_TRUE(trace.Contains("####  RUN CLIP"));
    kernel.Scheduler().RunVideoSources();  // running already: not run again
    EXPECT_EQ(player->runs.size(), 1u);

    a->gain = 90;
    a->levelOffset = 5;
    kernel.Scheduler().RunAudioSources();
    EXPECT_EQ((player->gains[{a->sourceKey, 0}]), 105);  // gain - level offset + 20
    EXPECT_TRUE(trace.Contains("####  RUN ACLIP"));

    kernel.m_fVideoPos = 2000;  // past the clip
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->stopped, std::vector<SourceKey>{v->sourceKey});
    EXPECT_EQ(v->lastState, 1);
    EXPECT_EQ(v->active, 0);
    EXPECT_TRUE(trace.Contains("####  END CLIP"));
}

// Starting a source is queued to its worker, which on a loaded machine took several
// frames: a clip's source starts a few frames ahead of it, idle (nothing of it is shown)
// until its clip is live. Only a source standing on its cued first picture starts early.
TEST_F(RunPass, AClipsSourceStartsAheadOfItsClipAndStaysIdleUntilIt) {
    Add(video, kClipVideo, 1000, 3000, 11);  // frames 25 to 75
    Update();
    CompPlayerBind* v = Binding(11);
    ASSERT_TRUE(v);
    const SourceKey key = v->sourceKey;
    kernel.m_fVideoPos = 400;  // 15 frames ahead: not yet
    kernel.Scheduler().RunVideoSources();
    EXPECT_TRUE(player->runs.empty());

    player->unready.push_back(key);
    kernel.m_fVideoPos = 680;  // 8 frames ahead, the cued picture not there yet
    kernel.Scheduler().RunVideoSources();
    EXPECT_TRUE(player->runs.empty());
    player->unready.clear();
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs, std::vector<SourceKey>{key});
    EXPECT_EQ(player->idle[key], 1);
    EXPECT_EQ(v->active, 0);
    EXPECT_TRUE(trace.Contains("####  PREROLL CLIP"));

    kernel.m_fVideoPos = 960;  // running on: kept running, still idle
    kernel.Scheduler().RunVideoSources();
    kernel.m_fVideoPos = 1000;  // live: woken, not started again
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs.size(), 1u);
    EXPECT_TRUE(player->stopped.empty());
    EXPECT_EQ(player->idle[key], 0);
    EXPECT_EQ(v->active, 1);

    // Played, the source no longer stands on the first picture: moved back before the
    // clip it is stopped, and not started early again until it is cued there.
    kernel.m_fVideoPos = 800;
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->stopped, std::vector<SourceKey>{key});
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs.size(), 1u);
    player->position[key] = 5000000;  // stopped elsewhere: cued at the clip's start again
    Update();
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs.size(), 2u);

    // An export starts every source at its clip, as it waits for each.
    player->state[key] = 1;
    kernel.m_fVideoPos = 0;
    kernel.Scheduler().RunVideoSources();
    kernel.m_nExportFlag = 1;
    kernel.m_fVideoPos = 800;
    kernel.Scheduler().RunVideoSources();
    EXPECT_EQ(player->runs.size(), 2u);
    kernel.m_nExportFlag = 0;
}

// A clip's gain is worked out on the scheduler's thread at the position it saw last: ahead
// of its clip the envelope reads silent. An export passes many frames before that thread
// looks again, so its own audio pass gives the clip its gain at the block being made.
TEST_F(RunPass, AnExportsAudioPassGivesAStartingClipItsOwnGain) {
    CComponent* clip = Add(audio, kClipAudio, 1000, 3000, 12);
    for (uint8_t anchor : {kAnchorStart, kAnchorEnd}) {
        auto point = std::make_unique<CLevelPoint>();
        point->level = 40;
        point->anchorKind = anchor;
        clip->levels.Add(point.release());
    }
    SetTrackField<float>(*audio, trackoff::kVolume, 20);
    SetTrackField<uint8_t>(*audio, trackoff::kMuted, 0);
    kernel.m_fVideoPos = kernel.m_fAudioPos = 960;  // the frame before the clip
    Update();
    CompPlayerBind* a = Binding(12);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->gain, 0);
    kernel.m_fAudioPos = 1000;
    for (int exporting : {0, 1}) {
        SCOPED_TRACE(exporting);
        kernel.m_nExportFlag = exporting;
        kernel.Scheduler().RunAudioSources();
        // Live, the gain of the scheduler's last look; an export, the clip's at 1000 ms.
        const int gain = exporting ? SourceScheduler::EnvelopeGain(80, 40) : 0;
        ASSERT_GT(SourceScheduler::EnvelopeGain(80, 40), 0);
        EXPECT_EQ((player->gains[{a->sourceKey, 0}]), gain - a->levelOffset + 20);
    }
    kernel.m_nExportFlag = 0;
}

TEST_F(RunPass, PausingRepeatedlyAtOneSpotSeeksAtMostTwice) {
    Add(video, kClipVideo, 0, 1000, 21);
    Update();
    CompPlayerBind* v = Binding(21);
    ASSERT_TRUE(v);
    kernel.m_nPlayState = kPlayPaused;
    kernel.m_fVideoPos = 500;
    player->state[v->sourceKey] = 1;  // cued: no settling seek
    kernel.Scheduler().SetRepositioned(0);
    for (int i = 0; i < 5; ++i) PausedVideoPass();
    ASSERT_EQ(player->seeks.size(), 2u);
    for (const auto& s : player->seeks) {
        EXPECT_EQ(s.code, 202);
        EXPECT_EQ(s.time, 5000000);  // 500 ms into the clip, 100 ns
    }
    // A new spot seeks again.
    kernel.m_fVideoPos = 600;
    PausedVideoPass();
    EXPECT_EQ(player->seeks.size(), 3u);
    // An idle source is stopped and settled with code 200 first.
    player->state[v->sourceKey] = 0;
    kernel.m_fVideoPos = 700;
    PausedVideoPass();
    EXPECT_EQ(player->seeks[3].code, 200);
}

TEST_F(RunPass, ReCueToleranceIsAThirtiethOfAFrame) {
    struct Case {
        int64_t a, b;
        bool close;
    };
    for (const Case& c : {Case{0, 12000, true}, Case{0, 13333, true}, Case{0, 14000, false},
                          Case{50000, 36000, false}, Case{50000, 38000, true}})
        EXPECT_EQ(SourceScheduler::CloseTimes(c.a, c.b), c.close) << c.a << " " << c.b;
}

TEST_F(RunPass, KeptSourceAheadOfItsClipIsCuedAgainWhenItDrifted) {
    CComponent* c = Add(video, kClipVideo, 5000, 8000, 31);
    c->header.mediaIn = 200;
    Update();
    CompPlayerBind* v = Binding(31);
    ASSERT_TRUE(v);
    const size_t cues = player->cues.size();
    player->position[v->sourceKey] = 2000000 + 14000;  // beyond the tolerance
    Update();
    ASSERT_EQ(player->cues.size(), cues + 1);
    EXPECT_EQ(player->cues.back().second, 2000000);
    player->position[v->sourceKey] = 2000000 + 12000;  // close enough
    Update();
    EXPECT_EQ(player->cues.size(), cues + 1);
}

TEST_F(RunPass, LinkedAudioSharesItsLeadersSourceUnlessItHasItsOwn) {
    Add(video, kClipVideo, 0, 1000, 41);
    CComponent* follower = Add(audio, kClipAudio, 0, 1000, 42);
    follower->header.linkId = 41;
    SetClipField<int32_t>(*follower, clipoff::kOwnSource, 1);  // shares
    Update();
    CompPlayerBind* leader = Binding(41);
    CompPlayerBind* shared = Binding(42);
    ASSERT_TRUE(leader && shared);
    EXPECT_EQ(player->created, 1);
    EXPECT_EQ(shared->sourceKey, leader->sourceKey);
    EXPECT_EQ(shared->ownsSource, 0);
    EXPECT_EQ(shared->leaderId, 41);
    EXPECT_EQ(shared->trackIndex, 1);

    // An audio clip with a picture stream that does not ask to share plays
    // from a source of its own, without picture.
    CComponent* own = Add(AddTrack(kernel.m_Timeline, kTrackAudio), kClipAudio, 0, 1000, 43);
    own->header.linkId = 41;
    own->header.videoStreams = 1;
    Update();
    CompPlayerBind* b = Binding(43);
    ASSERT_TRUE(b);
    EXPECT_EQ(player->created, 2);
    EXPECT_NE(b->sourceKey, leader->sourceKey);
    EXPECT_EQ(b->ownsSource, 1);
    EXPECT_EQ(b->noPicture, 1);
}

// A linked audio clip switched between a source of its own and its leader's: the source it
// leaves is released at once, and the switch back makes its own source at the next update.
TEST_F(RunPass, ALinkedClipSwitchingSourcesLeavesNoSourceBehind) {
    Add(video, kClipVideo, 0, 1000, 41);
    CComponent* c = Add(AddTrack(kernel.m_Timeline, kTrackAudio), kClipAudio, 0, 1000, 42);
    c->header.linkId = 41;
    c->header.videoStreams = 1;
    Update();
    const auto leaderKey = Binding(41)->sourceKey;
    const auto own = Binding(42)->sourceKey;
    ASSERT_EQ(Binding(42)->ownsSource, 1);
    ASSERT_NE(own, leaderKey);

    SetClipField<int32_t>(*c, clipoff::kOwnSource, 1);  // now shares the leader's
    Update();
    ASSERT_TRUE(Binding(42));
    EXPECT_EQ(Binding(42)->sourceKey, leaderKey);
    EXPECT_EQ(Binding(42)->ownsSource, 0);
    EXPECT_EQ(player->released, decltype(player->released){own});

    SetClipField<int32_t>(*c, clipoff::kOwnSource, 0);  // and back
    Update();
    ASSERT_TRUE(Binding(42));
    EXPECT_EQ(Binding(42)->ownsSource, 1);
    EXPECT_NE(Binding(42)->sourceKey, leaderKey);
    EXPECT_EQ(Binding(42)->noPicture, 1);
    EXPECT_EQ(player->created, 3);
    EXPECT_EQ(player->released, decltype(player->released){own});  // never the leader's
    EXPECT_EQ(Binding(41)->sourceKey, leaderKey);
}

TEST_F(RunPass, MutedTracksSwitchTheirMixerLayersOff) {
    CTrack* second = AddTrack(kernel.m_Timeline, kTrackVideo);
    SetTrackField<uint8_t>(*second, trackoff::kMuted, 1);
    SetTrackField<uint8_t>(*audio, trackoff::kMuted, 1);
    player->videoLayers = 2;
    Update();
    EXPECT_EQ(player->videoLayerOn, (std::map<int, bool>{{0, true}, {1, false}}));
    EXPECT_EQ(player->audioLayerOn, (std::map<int, bool>{{1, false}}));
}

TEST_F(RunPass, MetersAndPlayedPictureTime) {
    Add(video, kClipVideo, 0, 1000, 51);
    Add(video, kClipVideo, 2000, 3000, 52);
    SetClipField<uint8_t>(*Add(video, kClipVideo, 1000, 2000, 53), clipoff::kPictureMute, 1);
    Add(audio, kClipAudio, 0, 5000, 54);
    Update();
    CompPlayerBind* a = Binding(54);
    ASSERT_TRUE(a);
    a->active = 1;
    a->lastState = 2;
    player->levels[a->sourceKey] = -12;
    EXPECT_EQ(kernel.Scheduler().ReadSourceMeters(), 0);
    EXPECT_EQ(a->meterLevel, -12);
    a->lastState = 1;  // not running, not scrubbing: no meter
    kernel.Scheduler().ReadSourceMeters();
    EXPECT_EQ(a->meterLevel, 0);

    kernel.m_fVideoPos = 2500;
    double t1 = 0, t2 = 0;
    EXPECT_EQ(kernel.GetClipCoverage(&t1, &t2), 0);
    EXPECT_EQ(t1, 15000000.0);  // 1000 + 500 ms; the muted clip adds nothing
    EXPECT_EQ(t2, t1);

    AppPlayKernel empty;
    EXPECT_EQ(empty.GetPlayedVideoTime(&t1, &t2), -1);
}

TEST_F(RunPass, WindowSizesReachThePlayerAndARebuiltOne) {
    kernel.SetPreviewWindowRect(0, 0, 640, 360);
    kernel.SetOutputWindowRect(0, 0, 1280, 720);
    kernel.SetThirdWindowRect(0, 0, 320, 200);
    EXPECT_EQ(player->windowSizes,
              (std::vector<std::array<int, 3>>{{0, 640, 359}, {1, 1280, 720}, {2, 320, 200}}));

    FakePlayer* rebuilt = nullptr;
    factory = [&] {
        auto p = std::make_unique<FakePlayer>();
        rebuilt = p.get();
        return p;
    };
    CDeviceMode mode;
    PlayKernelModeSet set = MainModeSet(mode);
    ASSERT_EQ(kernel.SetDeviceModes(&set), 0);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->windowSizes,
              (std::vector<std::array<int, 3>>{{0, 640, 359}, {1, 1280, 720}}));
    kernel.StopAll();
    ResetKernelSettings();
}

// The player is created with owner A, then owner C, then owner B; the
// second and the auxiliary window used to arrive swapped.
TEST_F(RunPass, ThePlayerGetsTheThreeOwnersInItsOrder) {
    kernel.SetOwnerA(11);
    kernel.SetSecondWindow(22);  // owner B
    kernel.SetAuxWindow(33);  // owner C
    FakePlayer* rebuilt = nullptr;
    factory = [&] {
        auto p = std::make_unique<FakePlayer>();
        rebuilt = p.get();
        return p;
    };
    CDeviceMode mode;
    PlayKernelModeSet set = MainModeSet(mode);
    ASSERT_EQ(kernel.SetDeviceModes(&set), 0);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->owners[0], 11);
    EXPECT_EQ(rebuilt->owners[1], 33);
    EXPECT_EQ(rebuilt->owners[2], 22);
    kernel.StopAll();
    ResetKernelSettings();
}

// The window rectangles are kept whatever the player does with them.
TEST(WindowRects, TheBaseKeepsBothRectangles) {
    PlayKernel kernel;
    kernel.SetVideoWindowRect(1, 2, 3, 4);
    kernel.SetAuxWindowRect(5, 6, 7, 8);
    EXPECT_EQ((std::array<int, 4>{kernel.m_VideoRect[0], kernel.m_VideoRect[1],
                                  kernel.m_VideoRect[2], kernel.m_VideoRect[3]}),
              (std::array<int, 4>{1, 2, 3, 4}));
    kernel.SetThirdWindowRect(9, 9, 9, 9);
    EXPECT_EQ(kernel.m_AuxRect[2], 9);
    kernel.SetOutputWindowRect(0, 0, 640, 360);
    EXPECT_EQ(kernel.m_VideoRect[3], 360);
}

TEST_F(RunPass, ClipEditsReachThePlayingSource) {
    CComponent* c = Add(video, kClipVideo, 0, 1000, 61);
    CComponent other;
    other.header.id = 99;  // not playing
    Update();
    CompPlayerBind* v = Binding(61);
    ASSERT_TRUE(v);
    EXPECT_EQ(kernel.UpdateBoundClip(c), 0);
    EXPECT_EQ(kernel.ReleaseBoundClip(c), 0);
    EXPECT_EQ(kernel.UpdateBoundClip(&other), 0);
    EXPECT_EQ(player->effectsUpdated, std::vector<SourceKey>{v->sourceKey});
    EXPECT_EQ(player->reloaded, std::vector<SourceKey>{v->sourceKey});
    EXPECT_EQ(kernel.ApplyClipList(nullptr), -1);
    EXPECT_EQ(kernel.ReloadClip(nullptr), -1);
}

TEST(RunPassNoPlayer, ForwardingWithoutAPlayerAnswersMinusOne) {
    AppPlayKernel kernel;
    int l = 0, r = 0;
    EXPECT_EQ(kernel.SetStereoGain(1, 2, 3), -1);
    EXPECT_EQ(kernel.GetStereoLevel(&l, &r), -1);
    EXPECT_EQ(kernel.SetChannelGain(0, 1), -1);
    EXPECT_EQ(kernel.PassToVideoDevice1(0, 0, 0, 0), -1);
    EXPECT_EQ(kernel.SetAuxWindowSize(1, 1), -1);
    EXPECT_EQ(kernel.Scheduler().ReadSourceMeters(), -1);
}

}  // namespace
