// Clip sources driven through the main player's source half, as the
// application kernel drives them, with the generic renderer plug-in loaded.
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

}  // namespace
