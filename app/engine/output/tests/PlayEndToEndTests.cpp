// A timeline played by the application kernel through the main output
// player to the generic renderer plug-in at 1280x720 25p: two generated
// clips on two video layers, the composed picture grabbed from the output,
// and a hidden layer that leaves the picture while its source keeps going.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "common/testing/WaitFor.h"
#include "app/engine/StartWaits.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/MixSource.h"
#include "app/engine/PostDeadline.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/OutputPlayer.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "app/engine/sources/EffectChain.h"
#include "app/engine/sources/SourceOptions.h"
#include "common/media/tests/TestMedia.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/ui/Dialogs.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "plugins/framework/MixDevice.h"
#include "plugins/framework/PluginSettings.h"

namespace {

using playtest::WaitFor;

class EndToEnd : public ::testing::Test {
protected:
    static constexpr int kLongClipMs = 60000;
    static void SetUpTestSuite() {
        ASSERT_TRUE(playtest::StartPlayEnvironment());
        for (auto [name, colour] : {std::pair{"red.mp4", "red"}, {"blue.mp4", "blue"}})
            playtest::MakeColourClip(name, colour, 6);
        // Pictures of the output's own size, which the CPU mix takes as
        // their planes.
        for (auto [name, colour] : {std::pair{"red720.mp4", "red"}, {"blue720.mp4", "blue"}})
            media_test::ffmpeg(
                {"-f", "lavfi", "-i",
                 std::string("color=c=") + colour + ":size=1280x720:rate=25:duration=6", "-c:v",
                 "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                 (media_test::dir() / name).string()});
        // A minute long: a play that outlasts whatever a loaded machine makes
        // a test wait for.
        playtest::MakeColourClip("red60.mp4", "red", kLongClipMs / 1000);
        // Blue, turning lime at 4 s: a picture that tells where its source stands.
        media_test::ffmpeg(
            {"-f", "lavfi", "-i",
             "color=c=blue:size=320x180:rate=25:duration=" + std::to_string(kLongClipMs / 1000) +
                 ",drawbox=x=0:y=0:w=iw:"
                 "h=ih:color=lime:t=fill:enable='gte(t,4)'",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
             (media_test::dir() / "bluelime.mp4").string()});
        // Red under a white band along its top edge: the picture's way up.
        media_test::ffmpeg({"-f", "lavfi", "-i",
                            "color=c=red:size=320x180:rate=25:duration=6,drawbox=x=0:y=0:w=iw:"
                            "h=ih/8:color=white:t=fill",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                            (media_test::dir() / "redtop.mp4").string()});
    }
    static void TearDownTestSuite() {
        output.reset();
        playtest::StopPlayEnvironment();
    }
    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        DefaultFrameRate = 25;
        if (!output) output = std::make_unique<playtest::PlayOutput>();
    }

    // A clip of the kind from one time to another on the timeline, playing
    // its media from the start at normal speed.
    static CComponent* AddTimed(CTrack* track, int64_t id, int kind, double from, double to) {
        auto* c = new CComponent;
        c->header.id = id;
        c->header.kind = kind;
        c->header.timelineStart = from;
        c->header.timelineEnd = to;
        c->header.mediaIn = 0;
        c->header.mediaLength = to - from;
        c->header.speed = 1;
        track->clips.Add(c);
        return c;
    }
    // A clip of the file (6 s unless told) starting at the time on the timeline.
    static CComponent* AddClip(CTrack* track, int64_t id, const char* file, double at = 0,
                               double length = 6000) {
        CComponent* c = AddTimed(track, id, kClipVideo, at, at + length);
        c->header.videoStreams = 1;
        const bool hd = std::strstr(file, "720") != nullptr;
        c->header.width = hd ? 1280 : 320;
        c->header.height = hd ? 720 : 180;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s",
                      (media_test::dir() / file).string().c_str());
        return c;
    }
    // A transition clip on an effect track: a dissolve over its whole length.
    static CComponent* AddDissolve(CTrack* track, int64_t id, double from, double to,
                                   uint8_t reverse) {
        CComponent* c = AddTimed(track, id, kClipGpuEffect, from, to);
        auto* e = new CEffectDissolve;
        e->kind = 1;
        e->CreateChannels(static_cast<int64_t>(to - from));
        reinterpret_cast<uint8_t*>(static_cast<CEffectData*>(e))[effoff::kReverse] = reverse;
        c->effects.Add(e);
        return c;
    }
    // The generic renderer's 1280x720 25p mode, as the main output.
    static bool GenericRenderer720p(CDeviceMode* mode, int outputKind = 0) {
        return playtest::GenericRendererMode(output->Host(), 1280, 720, outputKind, mode);
    }
    // The suite's device manager and output side, which the kernels play to.
    static inline std::unique_ptr<playtest::PlayOutput> output;
    static CTrack* AddTrack(CTimeline* timeline, int kind) {
        auto* t = new CTrack;
        t->header.kind = kind;
        timeline->tracks.Add(t);
        return t;
    }
    static std::array<int, 3> Centre(AppPlayKernel& k) { return playtest::CentreColour(k); }
};

// The kernel's paused pass stops and re-seeks every source that is not cued;
// a source its stop left idle was stopped and restarted on every pass, for
// ever, with the binding lock held, and playback never got a picture.
TEST_F(EndToEnd, TheKernelsStopLeavesAClipSourceCued) {
    CTrack track;
    CComponent* clip = AddClip(&track, 201, "red.mp4");
    auto sources = MakeManagerSources();
    SourceKey key{};
    ASSERT_EQ(sources->CreateSource(clip->header.mediaPath, &key, clip, 1, 0, 0), 0);
    CompPlayerBind bind{};
    bind.start = 0;
    bind.end = 6000;
    bind.outPoint = 6000;
    ASSERT_EQ(sources->CueSource(key, clip, &bind, 0), 0);
    for (int pass = 0; pass < 3; ++pass) {
        sources->StopSource(key);
        sources->SeekSource(key, 10000000, 10, 0, 200);
        EXPECT_EQ(sources->SourceState(key), 1) << "pass " << pass;
    }
    sources->RunSource(key, 1.0f);
    ASSERT_EQ(sources->SourceState(key), 2);
    sources->StopSource(key);
    EXPECT_EQ(sources->SourceState(key), 1);
    // The same while an output frame is being built, where nothing waits for
    // the source's worker: once the queued commands have run the source is
    // cued, not rewound (a rewound source was stopped and sought again on
    // every pass, each time flushing the picture being decoded).
    for (int pass = 0; pass < 3; ++pass) {
        {
            PostDeadline frame(hx::hiresNowNs() + 40'000'000);
            sources->StopSource(key);
            sources->SeekSource(key, 10000000, 10, 0, 200);
        }
        // A position query runs behind them on the worker.
        int64_t cur = 0, stop = 0;
        ASSERT_TRUE(
            hx::testing::WaitFor([&] { return sources->SourcePositions(key, &cur, &stop); }));
        EXPECT_EQ(sources->SourceState(key), 1) << "pass " << pass;
    }
    sources->ReleaseSource(key);
    sources->ReleaseAll();
}

TEST_F(EndToEnd, TwoLayersToTheGenericRendererAndAHiddenLayerLeavesThePicture) {
    hx::ScriptedDialogs dialogs;  // a message box is a failure, never a hang
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode));

    CTimeline timeline;
    timeline.header.length = 6000;
    auto* bottom = new CTrack;
    bottom->header.kind = kTrackVideo;
    timeline.tracks.Add(bottom);
    auto* top = new CTrack;
    top->header.kind = kTrackVideo;
    timeline.tracks.Add(top);
    AddClip(bottom, 101, "red.mp4");
    AddClip(top, 102, "blue.mp4");

    AppPlayKernel kernel(output->Parts());
    ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 2));

    // The top layer covers the bottom one.
    std::array<int, 3> c{};
    ASSERT_TRUE(WaitFor([&] { return (c = Centre(kernel))[0] > 200; }))
        << c[0] << "," << c[1] << "," << c[2];
    EXPECT_LT(c[2], 60);

    // Hidden, the top layer leaves the picture; its source stays with it.
    {
        CLockGuard g(kernel.m_Timeline.lock, 0);
        SetTrackField<uint8_t>(*kernel.m_Timeline.tracks.GetAt(1), trackoff::kMuted, 1);
    }
    kernel.Scheduler().RequestUpdateAndWait(2000);
    ASSERT_TRUE(WaitFor([&] { return (c = Centre(kernel))[2] > 200; }))
        << c[0] << "," << c[1] << "," << c[2];
    EXPECT_LT(c[0], 60);
    {
        CLockGuard g(kernel.m_BindLock, 0);
        EXPECT_EQ(kernel.m_Bindings.size(), 2u);
    }
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// A clip whose media file is missing shows the missing media picture on the output, from
// one source made once: not a graph built again at every update of the scheduler.
TEST_F(EndToEnd, AMissingClipShowsItsPlaceholderFromOneSource) {
    hx::ScriptedDialogs dialogs;
    SourceOptions sources;
    sources.defaultPictures = [](int type, DefaultClipPicture* p) {
        if (type != 8) return false;
        p->width = p->height = 8;
        p->pixels.assign(8 * 8 * 4, 0);
        for (size_t i = 0; i < p->pixels.size(); i += 4) {
            p->pixels[i] = 200;  // magenta: blue and red
            p->pixels[i + 2] = 200;
            p->pixels[i + 3] = 255;
        }
        return true;
    };
    // An output side of the program's whose sources are made with the
    // default pictures.
    OutputSide side(output->devices, EngineReport{}, sources);
    KernelParts parts;
    parts.playerFactory = side.PlayerFactory();
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode));
    CTimeline timeline;
    timeline.header.length = 6000;
    AddClip(AddTrack(&timeline, kTrackVideo), 301, "nowhere.mp4");

    AppPlayKernel kernel(parts);
    ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 1));
    const int builds = MixSubGraph::StartedWorkers();
    const int cycle = kernel.Scheduler().UpdateCycle();
    std::array<int, 3> c{};
    EXPECT_TRUE(WaitFor([&] { return (c = Centre(kernel))[0] > 150 && c[2] > 150 && c[1] < 60; }))
        << c[0] << "," << c[1] << "," << c[2];
    // Eight updates: the clip's source was built again at each before.
    ASSERT_TRUE(WaitFor([&] { return kernel.Scheduler().UpdateCycle() >= cycle + 8; }));
    EXPECT_EQ(MixSubGraph::StartedWorkers(), builds);
    {
        CLockGuard g(kernel.m_BindLock, 0);
        EXPECT_EQ(kernel.m_Bindings.size(), 1u);
    }
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// Edits of a playing clip reach its source through the program's own wiring
// and show in the grabbed picture: an effect parameter, a trim, the clip's
// field mode (1 keeps the clip off the main output) and a pause. The top
// clip is blue, turning lime at 4 s of its media; red lies below it.
TEST_F(EndToEnd, EditsOfAPlayingClipReachItsSourceAndShowInTheOutput) {
    hx::ScriptedDialogs dialogs;
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode));
    CTimeline timeline;
    timeline.header.length = 6000;
    CTrack* bottom = AddTrack(&timeline, kTrackVideo);
    CTrack* top = AddTrack(&timeline, kTrackVideo);
    AddClip(bottom, 301, "red.mp4");
    CComponent* clip = AddClip(top, 302, "bluelime.mp4");
    // An invert whose level (below 50) leaves the picture alone.
    const auto invert = [](float level) {
        auto* e = new CEffect;
        e->kind = 16;
        e->duration = 6000;
        e->AddChannel("c", 0, 100, level, level);
        return e;
    };
    clip->effects.Add(invert(10));

    AppPlayKernel kernel(output->Parts());
    ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 2));
    // Centre colours (B, G, R).
    const auto blue = [](const std::array<int, 3>& c) {
        return c[0] > 200 && c[1] < 60 && c[2] < 60;
    };
    const auto lime = [](const std::array<int, 3>& c) {
        return c[1] > 200 && c[0] < 60 && c[2] < 60;
    };
    const auto red = [](const std::array<int, 3>& c) {
        return c[2] > 200 && c[0] < 60 && c[1] < 60;
    };
    const auto yellow = [](const std::array<int, 3>& c) {  // blue inverted
        return c[1] > 200 && c[2] > 200 && c[0] < 60;
    };
    std::array<int, 3> c{};
    const auto shows = [&](auto colour) {
        return WaitFor([&] { return colour(c = Centre(kernel)); });
    };
    ASSERT_TRUE(shows(blue)) << c[0] << "," << c[1] << "," << c[2];

    // The effect's level raised in the clip the windows hand over.
    CComponent edited;
    edited.CopyFrom(*clip);
    edited.effects.RemoveAll();
    edited.effects.Add(invert(80));
    EXPECT_EQ(kernel.Scheduler().UpdateClipEffects(&edited, nullptr), 0);
    EXPECT_TRUE(shows(yellow)) << c[0] << "," << c[1] << "," << c[2];
    edited.effects.RemoveAll();
    EXPECT_EQ(kernel.Scheduler().UpdateClipEffects(&edited, nullptr), 0);
    EXPECT_TRUE(shows(blue)) << c[0] << "," << c[1] << "," << c[2];

    // Edits of the kernel's timeline, taken by the next update.
    const auto editTopClip = [&](const std::function<void(CComponent&)>& edit) {
        {
            CLockGuard g(kernel.m_Timeline.lock, 0);
            edit(*kernel.m_Timeline.tracks.GetAt(1)->clips.GetAt(0));
        }
        kernel.Scheduler().RequestUpdateAndWait(2000);
    };
    // Trimmed by 3.5 s: 1 s into the clip is 4.5 s into its media.
    editTopClip([](CComponent& k) { k.header.mediaIn = 3500; });
    EXPECT_TRUE(shows(lime)) << c[0] << "," << c[1] << "," << c[2];
    // Field mode 1: off the main output, the clip below shows.
    editTopClip([](CComponent& k) { SetClipField<uint8_t>(k, clipoff::kFieldMode, 1); });
    EXPECT_TRUE(shows(red)) << c[0] << "," << c[1] << "," << c[2];
    editTopClip([](CComponent& k) {
        SetClipField<uint8_t>(k, clipoff::kFieldMode, 0);
        k.header.mediaIn = 0;
    });
    EXPECT_TRUE(shows(blue)) << c[0] << "," << c[1] << "," << c[2];

    // Paused right after it started, the clip holds its picture well past
    // the 3 s its media takes to turn lime.
    ASSERT_EQ(kernel.Play(1), 0);
    ASSERT_EQ(kernel.Pause(), 0);
    const double heldAt = kernel.GetPositionMs();
    EXPECT_FALSE(WaitFor([&] { return lime(c = Centre(kernel)); }, std::chrono::seconds(4)))
        << "paused at " << heldAt;
    EXPECT_LT(kernel.GetPositionMs(), 4000);
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// What a user sees of a dissolve from clip A (red) to clip B (blue): A at
// its first frame, both at about half in its middle, B at its last frame and
// B alone after it. The dissolve clip lies on the effect track between the
// two video tracks and mixes the layer below it (a) with the one above (b);
// a dissolve as made by default fades from b to a as its channel rises, so
// A goes on the upper track, and with A on the lower track the effect is
// reversed. The second layout plays to a window output, whose frames are
// read back and never shown from the GPU: where the GL renderer is a
// software one, the mixer composes those on the CPU.
TEST_F(EndToEnd, DissolveGrabsShowTheOutgoingClipTheMixAndTheIncomingClip) {
    hx::ScriptedDialogs dialogs;
    // The centre colour matches: 'A' red, 'B' blue, 'M' both at about half.
    const auto shows = [](const std::array<int, 3>& c, char what) {
        const int blue = c[0], green = c[1], red = c[2];
        if (green > 40) return false;
        switch (what) {
        case 'A': return red > 200 && blue < 40;
        case 'B': return blue > 200 && red < 40;
        default: return red > 95 && red < 160 && blue > 95 && blue < 160;
        }
    };
    struct Layout {
        bool outgoingOnTop;
        uint8_t reverse;
        int outputKind;
        // Clips of the output's size on a window output: the frames of the
        // dissolve are kept in the queue as blended planes until shown.
        bool outputSize = false;
    };
    for (const Layout layout : {Layout{true, 0, 0}, Layout{false, 1, kOutputKindWindow},
                                Layout{true, 0, kOutputKindWindow, true}}) {
        SCOPED_TRACE(layout.outgoingOnTop ? "A on the upper track" : "A on the lower track");
        SCOPED_TRACE(layout.outputSize ? "clips of the output's size" : "clips scaled");
        CDeviceMode mode;
        ASSERT_TRUE(GenericRenderer720p(&mode, layout.outputKind));
        CTimeline timeline;
        timeline.header.length = 8000;
        CTrack* lower = AddTrack(&timeline, kTrackVideo);
        CTrack* effects = AddTrack(&timeline, kTrackEffect);
        CTrack* upper = AddTrack(&timeline, kTrackVideo);
        AddClip(layout.outgoingOnTop ? upper : lower, 301,
                layout.outputSize ? "red720.mp4" : "red.mp4", 0);
        AddDissolve(effects, 302, 2000, 6000, layout.reverse);
        AddClip(layout.outgoingOnTop ? lower : upper, 303,
                layout.outputSize ? "blue720.mp4" : "blue.mp4", 2000);
        AppPlayKernel kernel(output->Parts());
        ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 3));

        // Cued at each position: before, at 0 %, 50 % and 100 % of the
        // dissolve (its last frame), and after it.
        for (auto [at, what] :
             {std::pair{1000.0, 'A'}, {2000.0, 'A'}, {4000.0, 'M'}, {5960.0, 'B'}, {6500.0, 'B'}}) {
            kernel.Seek(at, 1);
            EXPECT_NE(kernel.Cue(), -1);
            std::array<int, 3> c{};
            EXPECT_TRUE(WaitFor([&] { return shows(c = Centre(kernel), what); }))
                << "at " << at << " ms: " << c[0] << "," << c[1] << "," << c[2];
            if (layout.outputSize && what == 'M') {
                // Cued, the ring holds the frame at the cue: the mix as planes.
                auto* player = dynamic_cast<CSingleOutPlayer*>(kernel.Player());
                ASSERT_TRUE(player && player->Queues());
                VideoFrameQueue* q = player->Queues()->Video();
                int kept = 0;
                for (int i = 0; i < q->m_nRingSize.load(); ++i)
                    kept += q->m_Slots[i].frame.pixelTag == kTagI420;
                EXPECT_GT(kept, 0);
            }
        }

        // Playing through it, every grab is A, B or their mix, B's share
        // never falls, and at least one grab is caught in the middle. How
        // many grabs fit in the dissolve's four seconds is the machine's
        // business: a pass that caught none in the middle is played again.
        int middle = 0;
        for (int pass = 0; pass < 5 && middle == 0; ++pass) {
            kernel.Seek(1000, 1);
            EXPECT_NE(kernel.Cue(), -1);  // -2: the update outlasted the cue's wait, and goes on
            ASSERT_TRUE(WaitFor([&] { return shows(Centre(kernel), 'A'); }));
            EXPECT_EQ(kernel.Play(0), 0);
            double share = 0;
            ASSERT_TRUE(WaitFor([&] {
                const std::array<int, 3> c = Centre(kernel);
                if (c[0] < 0) return false;  // the grab gave up waiting: no picture to judge
                EXPECT_LE(c[1], 40) << c[0] << "," << c[1] << "," << c[2];
                EXPECT_NEAR(c[0] + c[2], 253, 30) << c[0] << "," << c[1] << "," << c[2];
                const double now = c[0] / double(c[0] + c[2]);
                EXPECT_GE(now, share - 0.05) << "B's share fell while playing forward";
                share = std::max(share, now);
                if (shows(c, 'M')) ++middle;
                return HasFailure() || kernel.GetPositionMs() >= 6500;
            })) << "playing did not pass the dissolve";
            ASSERT_FALSE(HasFailure());
            EXPECT_EQ(kernel.Pause(), 0);
        }
        EXPECT_GT(middle, 0);
        kernel.StopAll();
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// A grab of a window output's frame kept as 4:2:0 planes is served from a
// 32-bit picture the mixer makes apart. Once frames go into the window's
// sample again, that picture is read no more: it goes rather than stay
// resident through the play, and only the grab's own copy stays.
TEST_F(EndToEnd, AGrabLeavesNoPictureOfTheMixersOwnThroughThePlay) {
    hx::ScriptedDialogs dialogs;
    // Pulls that found a frame to deliver.
    struct Delivered : VideoQueueObserver {
        std::atomic<int> count{0};
        void Pulled(bool delivered) override { count += delivered ? 1 : 0; }
        void Filled(int64_t, int64_t, int64_t) override {}
    } delivered;
    struct Watch {
        OutputSide& side;
        ~Watch() { side.SetVideoQueueObserver(nullptr); }
    } watch{*output->side};
    output->side->SetVideoQueueObserver(&delivered);
    // The pull after the next two has finished delivering what they found.
    const auto twoMoreDelivered = [&] {
        const int from = delivered.count.load();
        return WaitFor([&] { return delivered.count.load() >= from + 3; });
    };
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode, kOutputKindWindow));
    CTimeline timeline;
    timeline.header.length = 8000;
    AddClip(AddTrack(&timeline, kTrackVideo), 321, "red720.mp4", 0);
    AppPlayKernel kernel(output->Parts());
    ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 1));
    auto* player = dynamic_cast<CSingleOutPlayer*>(kernel.Player());
    ASSERT_TRUE(player && player->Queues());
    QueueMixer* mixer = player->Queues()->Video()->mixer();
    ASSERT_NE(mixer, nullptr);
    ASSERT_EQ(kernel.Play(0), 0);
    ASSERT_TRUE(twoMoreDelivered());
    EXPECT_EQ(mixer->OwnPictureBytes(), 0u) << "playing";
    EXPECT_TRUE(WaitFor([&] { return Centre(kernel)[2] > 200; }));  // a grab: red
    ASSERT_TRUE(twoMoreDelivered());
    EXPECT_EQ(mixer->OwnPictureBytes(), size_t(1280) * 720 * 4) << "after a grab";
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// A stop while playing closes the sources while the output's filler still
// composes frames with them: the player's mixers let go of every source
// before one is closed. (The filler used a source's picture after its ring
// was freed.)
TEST_F(EndToEnd, AStopWhilePlayingLetsTheMixersGoBeforeTheSources) {
    hx::ScriptedDialogs dialogs;
    // The output pulls as fast as frames come: the filler composes all the time.
    struct Unclocked {
        Unclocked() { Set(1); }
        ~Unclocked() { Set(0); }
        static void Set(uint32_t on) {
            PluginSettingsAccess().WriteDword("HALVEX\\Device_GpuWindowOut_1", "iRunUnclocked", on);
        }
    } unclocked;
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode, kOutputKindWindow));
    for (int stop = 0; stop < 4; ++stop) {
        SCOPED_TRACE(stop);
        CTimeline timeline;
        timeline.header.length = 8000;
        CTrack* lower = AddTrack(&timeline, kTrackVideo);
        CTrack* effects = AddTrack(&timeline, kTrackEffect);
        CTrack* upper = AddTrack(&timeline, kTrackVideo);
        AddClip(upper, 311, "red720.mp4", 0);
        AddDissolve(effects, 312, 2000, 6000, 0);
        AddClip(lower, 313, "blue720.mp4", 2000);
        AppPlayKernel kernel(output->Parts());
        ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 2500, 3));
        ASSERT_EQ(kernel.Play(0), 0);
        // Stopped at a different point of the dissolve each time.
        const double at = 2600 + 150 * stop;
        EXPECT_TRUE(WaitFor([&] { return kernel.GetPositionMs() >= at; }));
        if (stop == 0) {
            // What the stop does first, looked at: once the player's sources
            // are released, its mixers name none of them, though their
            // filler goes on composing.
            auto* player = dynamic_cast<CSingleOutPlayer*>(kernel.Player());
            ASSERT_TRUE(player && player->Queues() && player->Sources());
            auto* video = dynamic_cast<MultiGraphMixer*>(player->Queues()->Video()->mixer());
            ASSERT_NE(video, nullptr);
            std::vector<SourceKey> keys;
            {
                CLockGuard g(kernel.m_BindLock, 0);
                for (const CompPlayerBind* b : kernel.m_Bindings)
                    if (b->sourceKey) keys.push_back(b->sourceKey);
            }
            ASSERT_FALSE(keys.empty());
            EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                    [&](SourceKey k) { return video->HoldsHandle(k); }));
            player->Sources()->ReleaseAll();
            for (SourceKey k : keys) EXPECT_FALSE(video->HoldsHandle(k));
        }
        kernel.StopAll();
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// A hidden layer leaves the picture while playing, but its source keeps
// pace with the timeline: shown again, it shows the picture of now.
TEST_F(EndToEnd, AHiddenLayerKeepsItsSourceAdvancing) {
    hx::ScriptedDialogs dialogs;
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode));
    CTimeline timeline;
    timeline.header.length = kLongClipMs;
    AddClip(AddTrack(&timeline, kTrackVideo), 401, "red60.mp4", 0, kLongClipMs);
    CTrack* top = AddTrack(&timeline, kTrackVideo);
    AddClip(top, 402, "bluelime.mp4", 0, kLongClipMs);
    AppPlayKernel kernel(output->Parts());
    ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 500, 2));
    SourceKey topSource{};
    {
        CLockGuard g(kernel.m_BindLock, 0);
        for (CompPlayerBind* b : kernel.m_Bindings)
            if (b->clipId == 402) topSource = b->sourceKey;
    }
    ASSERT_TRUE(topSource);
    const auto sourceTime = [&] {
        int64_t current = -1, stop = 0;
        kernel.Player()->Sources()->SourcePositions(topSource, &current, &stop);
        return current;
    };
    const auto setHidden = [&](uint8_t hidden) {
        {
            CLockGuard g(kernel.m_Timeline.lock, 0);
            SetTrackField<uint8_t>(*kernel.m_Timeline.tracks.GetAt(1), trackoff::kMuted, hidden);
        }
        kernel.Scheduler().RequestUpdateAndWait(2000);
    };
    std::array<int, 3> c{};
    const auto is = [&](int b, int g, int r) {
        c = Centre(kernel);
        return std::abs(c[0] - b) < 50 && std::abs(c[1] - g) < 50 && std::abs(c[2] - r) < 50;
    };
    ASSERT_TRUE(WaitFor([&] { return is(254, 0, 0); })) << c[0] << "," << c[1] << "," << c[2];

    EXPECT_EQ(kernel.Play(0), 0);
    ASSERT_TRUE(WaitFor([&] { return kernel.GetPositionMs() >= 300; }));
    setHidden(1);
    EXPECT_TRUE(WaitFor([&] { return is(0, 0, 254); })) << c[0] << "," << c[1] << "," << c[2];
    // Everything below follows the play's own clock: a loaded machine may
    // take seconds to hide the layer, so the source is judged against where
    // the play stood then, not against a time of day.
    const double hiddenAt = kernel.GetPositionMs();
    const int64_t before = sourceTime();
    const double lookAt = std::max(5000.0, hiddenAt + 2000);
    ASSERT_TRUE(WaitFor([&] { return kernel.GetPositionMs() >= lookAt; }));
    c = Centre(kernel);
    EXPECT_TRUE(c[0] < 60 && c[1] < 60)
        << "hidden, the layer stays out of the picture: " << c[0] << "," << c[1] << "," << c[2];
    const int64_t after = sourceTime();
    EXPECT_GT(after, before + 10000000) << "the hidden clip's source stood still";
    EXPECT_GT(after, 40000000) << "the hidden clip's source fell behind the timeline";

    // Shown again, the layer is where the timeline is: lime, not the blue
    // it showed when it was hidden (when that was before 4 s of its media;
    // hidden later, the source times above are what tell).
    setHidden(0);
    EXPECT_TRUE(WaitFor([&] {
        c = Centre(kernel);
        return c[0] > 200 || c[1] > 200;
    }));
    EXPECT_TRUE(c[1] > 200 && c[0] < 60 && c[2] < 60) << c[0] << "," << c[1] << "," << c[2];
    // A limit on a hang, not on speed: the clip plays for a minute.
    EXPECT_LT(kernel.GetPositionMs(), kLongClipMs) << "the clip ended before the layer was shown";
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

// The timecode overlay, on the picture that reaches the output, where its
// position settings put it: centred at the X percentage across and at the Y
// percentage of the height counted down from the top edge, as the hand-over's
// own overlay places it (the default 93 sits near the bottom).
TEST_F(EndToEnd, TimecodeOverlayLandsWhereItsSettingsPutIt) {
    hx::ScriptedDialogs dialogs;
    CDeviceMode mode;
    ASSERT_TRUE(GenericRenderer720p(&mode));
    MainConfig& cfg = g_ConfigStore.mainConfig;
    const MainConfig saved = cfg;
    for (auto [posX, posY] : {std::pair{30, 80}, {70, 35}}) {
        SCOPED_TRACE(testing::Message() << posX << "," << posY);
        cfg.iTCOverlay = 1;  // the smallest size, on every output
        cfg.iOverlayPosX = posX;
        cfg.iOverlayPosY = posY;
        CTimeline timeline;
        timeline.header.length = 6000;
        AddClip(AddTrack(&timeline, kTrackVideo), 501, "redtop.mp4");
        AppPlayKernel kernel(output->Parts());
        ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 1));
        ASSERT_TRUE(WaitFor([&] { return Centre(kernel)[2] > 200; }));
        void* pixels = nullptr;
        int bytes = 0, stride = 0, w = 0, h = 0;
        ASSERT_EQ(kernel.CaptureFrame(&pixels, &bytes, &stride, &w, &h, 0, 0), 0);
        ASSERT_EQ(w, 1280);
        ASSERT_EQ(h, 720);
        const auto* p = static_cast<const uint8_t*>(pixels);
        const auto at = [&](int x, int row) { return p + row * stride + x * 4; };
        // The buffer is bottom-up: the clip's white top band is in its last rows.
        const uint8_t* topLeft = at(w / 2, h - 3);
        EXPECT_TRUE(topLeft[0] > 200 && topLeft[1] > 200 && topLeft[2] > 200);
        // Below the band, whatever is not the clip's red is the overlay.
        int left = w, right = -1, low = h, high = -1;
        for (int row = 0; row < h * 7 / 8 - 8; ++row)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = at(x, row);
                if (q[2] > 200 && q[0] < 60 && q[1] < 60) continue;
                left = std::min(left, x), right = std::max(right, x);
                low = std::min(low, row), high = std::max(high, row);
            }
        ASSERT_GE(right, 0) << "no overlay in the picture";
        EXPECT_NEAR((left + right) / 2.0, w * posX / 100.0, w * 0.03);
        EXPECT_NEAR((low + high) / 2.0, h * (100 - posY) / 100.0, h * 0.03);
        EXPECT_LE(right - left + 1, w / 5);  // a fifth of the width at this size
        EXPECT_GT(right - left + 1, w / 8);
        EXPECT_LE(high - low + 1, h / 10);
        kernel.StopAll();
    }
    cfg = saved;
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

}  // namespace
