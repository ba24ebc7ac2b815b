// A window output (kOutputKindWindow) played by the application kernel to
// the generic renderer: each frame is read back as it is composed into its
// queue entry's own picture, which the device's pull hands to its sample.
// The grabbed picture comes the same way, so it shows what the layers make.
#include <gtest/gtest.h>

#include <cstring>

#include "common/testing/WaitFor.h"
#include "app/engine/StartWaits.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/tests/PlayTestSupport.h"
#include "common/core/Timecode.h"
#include "common/media/tests/TestMedia.h"
#include "common/settings/ConfigStore.h"
#include "image-converter/Pixmill.h"
#include "platform/ui/Dialogs.h"

namespace {

using namespace playtest;

void AddClip(CTrack* track, int64_t id, const char* file) {
    auto* c = new CComponent;
    c->header.id = id;
    c->header.kind = kClipVideo;
    c->header.timelineEnd = c->header.mediaLength = 6000;
    c->header.speed = 1;
    c->header.videoStreams = 1;
    c->header.width = 320;
    c->header.height = 180;
    std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s",
                  (media_test::dir() / file).string().c_str());
    track->clips.Add(c);
}

TEST(WindowOutput, EveryBufferedFrameCarriesTheComposedPicture) {
    hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
    ASSERT_TRUE(StartPlayEnvironment());
    MakeColourClip("red.mp4", "red", 6);
    MakeColourClip("blue.mp4", "blue", 6);
    DefaultFrameRate = 25;
    g_ConfigStore.mainConfig.iPrebufferMode = 2;
    hx::ScriptedDialogs dialogs;  // a message box is a failure, never a hang
    {
        PlayOutput output;
        CDeviceMode mode;
        ASSERT_TRUE(GenericRendererMode(output.Host(), 1280, 720, kOutputKindWindow, &mode));

        CTimeline timeline;
        timeline.header.length = 6000;
        for (const char* file : {"red.mp4", "blue.mp4"}) {
            auto* track = new CTrack;
            track->header.kind = kTrackVideo;
            timeline.tracks.Add(track);
            AddClip(track, timeline.tracks.GetSize(), file);
        }
        AppPlayKernel kernel(output.Parts());
        ASSERT_TRUE(StartPlaying(kernel, timeline, mode, 1000, 2));
        kernel.Play(1);
        // The top layer covers the bottom one...
        std::array<int, 3> c{};
        EXPECT_TRUE(WaitFor([&] { return (c = CentreColour(kernel))[0] > 200 && c[2] < 60; }))
            << c[0] << "," << c[1] << "," << c[2];
        // ...and, hidden, leaves it.
        {
            CLockGuard g(kernel.m_Timeline.lock, 0);
            SetTrackField<uint8_t>(*kernel.m_Timeline.tracks.GetAt(1), trackoff::kMuted, 1);
        }
        kernel.Scheduler().RequestUpdateAndWait(2000);
        EXPECT_TRUE(WaitFor([&] { return (c = CentreColour(kernel))[2] > 200 && c[0] < 60; }))
            << c[0] << "," << c[1] << "," << c[2];
        kernel.StopAll();
    }
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
    StopPlayEnvironment();
}

}  // namespace
