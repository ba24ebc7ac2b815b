// A dissolve laid by Paste Transition between clips on two video tracks,
// played through the whole engine to the generic renderer and read back by
// the kernel's frame grab: the outgoing clip at 0 %, both at half at 50 %,
// the incoming clip at 100 %, whichever track the outgoing clip lies on.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "app/timelinecore/arrange/ClipTools.h"
#include "common/core/Timecode.h"
#include "common/media/tests/TestMedia.h"
#include "filters/tests/FilterTestSupport.h"
#include "image-converter/Pixmill.h"
#include "platform/ui/Dialogs.h"

namespace {

using playtest::WaitFor;

class LaidDissolve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(playtest::StartPlayEnvironment());
        playtest::MakeColourClip("red.mp4", "red", 6);
        playtest::MakeColourClip("blue.mp4", "blue", 6);
    }
    static void TearDownTestSuite() {
        output.reset();
        playtest::StopPlayEnvironment();
    }
    void SetUp() override {
        DefaultFrameRate = 25;
        if (!output) output = std::make_unique<playtest::PlayOutput>();
    }
    // The suite's device manager and output side, which the kernels play to.
    static inline std::unique_ptr<playtest::PlayOutput> output;
    static CComponent* Clip(CTrack* track, const char* file, double at) {
        auto* c = new CComponent;
        c->header.kind = kClipVideo;
        c->header.timelineStart = at;
        c->header.timelineEnd = at + 6000;
        c->header.mediaLength = 6000;
        c->header.speed = 1;
        c->header.videoStreams = 1;
        c->header.width = 320;
        c->header.height = 180;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s",
                      (media_test::dir() / file).string().c_str());
        track->clips.Add(c);
        return c;
    }
};

TEST_F(LaidDissolve, RunsFromTheClipThatStartsFirstOnEitherTrack) {
    hx::ScriptedDialogs dialogs;
    CDeviceMode mode;
    ASSERT_TRUE(playtest::GenericRendererMode(output->Host(), 1280, 720, 0, &mode));
    // 'A' red (outgoing), 'B' blue (incoming), 'M' both at about half.
    const auto shows = [](const std::array<int, 3>& c, char what) {
        const int blue = c[0], green = c[1], red = c[2];
        if (green > 40) return false;
        switch (what) {
        case 'A': return red > 200 && blue < 40;
        case 'B': return blue > 200 && red < 40;
        default: return red > 95 && red < 160 && blue > 95 && blue < 160;
        }
    };
    for (const bool outgoingBelow : {true, false}) {
        SCOPED_TRACE(outgoingBelow ? "A below the effect track" : "A above it");
        CTimeline timeline;
        timeline.header.length = 8000;
        for (int kind : {kTrackVideo, kTrackEffect, kTrackVideo}) {
            auto* t = new CTrack;
            t->header.kind = kind;
            timeline.tracks.Add(t);
        }
        CTrack* below = timeline.tracks.GetAt(0);
        CTrack* above = timeline.tracks.GetAt(2);
        Clip(outgoingBelow ? below : above, "red.mp4", 0);
        Clip(outgoingBelow ? above : below, "blue.mp4", 2000);
        hx::tl::ClipEditor editor(timeline, nullptr);
        ASSERT_EQ(hx::tl::PasteTransition(editor, nullptr, 1, 3000),
                  hx::tl::TransitionPaste::Pasted);
        const CComponent* dissolve = timeline.tracks.GetAt(1)->clips.GetAt(0);
        ASSERT_NE(dissolve, nullptr);
        EXPECT_DOUBLE_EQ(dissolve->header.timelineStart, 2000);
        EXPECT_DOUBLE_EQ(dissolve->header.timelineEnd, 6000);

        AppPlayKernel kernel(output->Parts());
        ASSERT_TRUE(playtest::StartPlaying(kernel, timeline, mode, 1000, 3));
        // Cued at 0 %, 50 % and 100 % (its last frame) of the dissolve.
        for (auto [at, what] : {std::pair{2000.0, 'A'}, {4000.0, 'M'}, {5960.0, 'B'}}) {
            kernel.Seek(at, 1);
            EXPECT_NE(kernel.Cue(), -1);
            std::array<int, 3> c{};
            EXPECT_TRUE(WaitFor([&] { return shows(c = playtest::CentreColour(kernel), what); }))
                << "at " << at << " ms: " << c[0] << "," << c[1] << "," << c[2];
        }
        kernel.StopAll();
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

}  // namespace
