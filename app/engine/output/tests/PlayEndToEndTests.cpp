// A timeline played by the application kernel through the main output
// player to the generic renderer plug-in at 1280x720 25p: two generated
// clips on two video layers, the composed picture grabbed from the output,
// and a hidden layer that leaves the picture while its source keeps going.
#include <gtest/gtest.h>

#include <QApplication>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "app/devices/manager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/output/EngineWiring.h"
#include "common/media/tests/TestMedia.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/ui/Dialogs.h"
#include "common/core/Timecode.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "plugins/framework/MixDevice.h"

namespace {

// Waits by the clock: a grab may itself wait up to a second.
bool WaitFor(const std::function<bool()>& done, uint32_t ms) {
    const int64_t until = hx::hiresNowNs() + int64_t(ms) * 1000000;
    while (hx::hiresNowNs() < until) {
        if (done()) return true;
        hx::sleepMs(10);
    }
    return done();
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qApp) {
            static int argc = 1;
            static char name[] = "engine_output_play_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        ft::registerAll();
        ASSERT_EQ(InitConverterLib(1), 0);
        for (auto [name, colour] : {std::pair{"red.mp4", "red"}, {"blue.mp4", "blue"}})
            media_test::ffmpeg(
                {"-f", "lavfi", "-i",
                 std::string("color=c=") + colour + ":size=320x180:rate=25:duration=6", "-c:v",
                 "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                 (media_test::dir() / name).string()});
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        DeviceManager::SetProgramFolder(bin ? bin : ".");
    }
    static void TearDownTestSuite() {
        RemoveOutputSide();
        delete g_pDeviceManager;
        g_pDeviceManager = nullptr;
        ConverterPoolReleaseUnused();
        ReleaseConverterLib();
    }
    void SetUp() override {
        DefaultFrameRate = 25;
        InstallOutputSide();
    }

    static CComponent* AddClip(CTrack* track, int64_t id, const char* file) {
        auto* c = new CComponent;
        c->header.id = id;
        c->header.kind = kClipVideo;
        c->header.timelineStart = 0;
        c->header.timelineEnd = 6000;
        c->header.mediaIn = 0;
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
    // The colour at the centre of a grabbed picture (B, G, R).
    static std::array<int, 3> Centre(AppPlayKernel& k) {
        void* pixels = nullptr;
        int bytes = 0, stride = 0, w = 0, h = 0;
        if (k.CaptureFrame(&pixels, &bytes, &stride, &w, &h, 0, 0) != 0 || !pixels || w <= 0)
            return {-1, -1, -1};
        const auto* p = static_cast<const uint8_t*>(pixels) + (h / 2) * stride + (w / 2) * 4;
        return {p[0], p[1], p[2]};
    }
};

// The kernel's paused pass stops and re-seeks every source that is not cued;
// a source its stop left idle was stopped and restarted on every pass, for
// ever, with the binding lock held, and playback never got a picture.
TEST_F(EndToEnd, TheKernelsStopLeavesAClipSourceCued) {
    CTrack track;
    CComponent* clip = AddClip(&track, 201, "red.mp4");
    auto sources = MakeManagerSources();
    MixSource* key = nullptr;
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
    sources->ReleaseSource(key);
    sources->Release();
}

TEST_F(EndToEnd, TwoLayersToTheGenericRendererAndAHiddenLayerLeavesThePicture) {
    hx::ScriptedDialogs dialogs;  // a message box is a failure, never a hang
    MixDevice* device = nullptr;
    for (MixDevice* d : ProgramDeviceHost()->OutputDevices()) {
        char name[kDeviceNameSize] = {};
        d->GetName(name);
        if (std::strstr(name, "Generic Renderer") && !d->m_secondary) device = d;
    }
    ASSERT_NE(device, nullptr);
    CDeviceMode wanted;
    wanted.data.width = 1280;
    wanted.data.height = 720;
    wanted.data.frameDurationA = 400000;
    CDeviceMode* found = device->FindMode(&wanted, 0);
    ASSERT_NE(found, nullptr);
    CDeviceMode mode = *found;
    device->GetName(mode.data.deviceName);
    mode.data.deviceIndex = 0;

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

    AppPlayKernel kernel;
    ASSERT_EQ(kernel.SetTimeline(&timeline), 0);
    PlayKernelModeSet set;
    set.modes[0] = &mode;
    ASSERT_EQ(kernel.SetDeviceModes(&set), 0);
    kernel.Seek(1000, 1);
    EXPECT_EQ(kernel.Cue(), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            CLockGuard g(kernel.m_BindLock, 0);
            return kernel.m_Bindings.size() == 2;
        },
        10000));

    // The top layer covers the bottom one.
    std::array<int, 3> c{};
    ASSERT_TRUE(WaitFor([&] { return (c = Centre(kernel))[0] > 200; }, 15000))
        << c[0] << "," << c[1] << "," << c[2];
    EXPECT_LT(c[2], 60);

    // Hidden, the top layer leaves the picture; its source stays with it.
    {
        CLockGuard g(kernel.m_Timeline.lock, 0);
        SetTrackField<uint8_t>(*kernel.m_Timeline.tracks.GetAt(1), trackoff::kMuted, 1);
    }
    kernel.RequestUpdateAndWait(2000);
    ASSERT_TRUE(WaitFor([&] { return (c = Centre(kernel))[2] > 200; }, 15000))
        << c[0] << "," << c[1] << "," << c[2];
    EXPECT_LT(c[0], 60);
    {
        CLockGuard g(kernel.m_BindLock, 0);
        EXPECT_EQ(kernel.m_Bindings.size(), 2u);
    }
    kernel.StopAll();
    for (const hx::MessageBoxRequest& m : dialogs.messages()) ADD_FAILURE() << m.text;
}

}  // namespace
