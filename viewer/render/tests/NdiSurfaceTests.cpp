// Live video on the stage's surfaces: a loopback NDI source configured for
// input 1 shows on a screen model of the rendered stage.
#include <gtest/gtest.h>

#include <chrono>

#include "viewer/render/NdiSourceReceiver.h"
#include "viewer/render/tests/NdiTestSender.h"
#include "viewer/render/tests/StageTestUtil.h"
#include "common/testing/WaitFor.h"

using namespace stagetest;

namespace {

constexpr int kSurfaceW = 640, kSurfaceH = 360;

void Configure(int input, const char* name, int enabled) {
    NdiSourceSettings s;
    std::snprintf(s.sStreamPath, sizeof s.sStreamPath, "%s", name);
    s.iStreamEnabled = enabled;
    ASSERT_EQ(WriteNdiInputSettings(&s, input), 0);
}

}  // namespace

TEST(StageNdi, SourcePictureShowsOnTheVideoSurface) {
    auto engine = StartEngine(kSurfaceW, kSurfaceH);
    if (!engine) GTEST_SKIP() << "no GL context";
    SceneBuilder builder;
    builder.Add(Object(100, "screen.dae", kGroupWall, {0, 0, 3}));
    ASSERT_EQ(engine->K3D_LoadScene(&builder.data), 0);
    Render(*engine, kSurfaceW, kSurfaceH);  // the camera exists from the first frame on
    K3D_CameraData view{};
    view.posX = 0, view.posY = 2, view.posZ = -4;
    view.angleH = 270;
    view.angleV = 10;
    ASSERT_EQ(engine->K3D_SetCamera(&view), 0);
    Render(*engine, kSurfaceW, kSurfaceH);
    StageScene* scene = engine->Scene();
    ASSERT_NE(scene, nullptr);
    const ScreenPoint centre = Project(*scene, {0, 1, 3}, kSurfaceW, kSurfaceH);
    ASSERT_TRUE(centre.x > 0 && centre.x < kSurfaceW && centre.y > 0 && centre.y < kSurfaceH);
    Pixels pixels;
    auto pixel = [&] {
        Render(*engine, kSurfaceW, kSurfaceH);
        EXPECT_EQ(engine->K3D_CopyWinToBuff(&pixels.buffer), 0);
        return pixels.At(centre.x, centre.y);
    };
    // No input yet: the surface shows its black picture.
    EXPECT_LT(pixel()[2], 40);

    nditest::Sender cam("CAM");
    ASSERT_TRUE(cam.Ok());
    ASSERT_TRUE(cam.Rename("CAM"));
    Configure(0, "STAGE (CAM)", 1);
    Configure(1, "VideoSource4002", 0);
    ASSERT_EQ(engine->K3D_UpdateNdi(), 0);
    StageNdiSurfaces& ndi = scene->NdiSurfaces();
    ASSERT_NE(ndi.Receiver(0), nullptr);
    EXPECT_EQ(ndi.Receiver(1), nullptr);  // disabled

    std::vector<uint8_t> red = nditest::RedUyvy(1920, 1080);
    const auto limit = std::chrono::steady_clock::now() + hx::testing::kHangLimit;
    while (ndi.FramesReceived(0) == 0 && std::chrono::steady_clock::now() < limit) {
        cam.Send(1920, 1080, kNdiFourCCUYVY, red);
        ndi.Receiver(0)->WaitForDelivered(1, 50);
    }
    ASSERT_GT(ndi.FramesReceived(0), 0);
    EXPECT_EQ(ndi.Receiver(0)->Frame().width, kNdiSurfaceWidth);
    const uint8_t* lit = pixel();
    EXPECT_EQ(ndi.FramesUploaded(0), 1);
    EXPECT_GT(lit[2], 150) << int(lit[0]) << "," << int(lit[1]) << "," << int(lit[2]);
    EXPECT_LT(lit[1], lit[2] / 2);

    // A picture of another size is dropped: the surface keeps the red one.
    ASSERT_EQ(engine->K3D_UpdateNdi(), 0);  // a receiver that stays quiet
    const int64_t before = ndi.FramesReceived(0);
    std::vector<uint8_t> green(kNdiSurfaceBytes, 0);
    for (size_t i = 1; i < green.size(); i += 4) green[i] = 255;
    EXPECT_EQ(ndi.OnFrame(0, green.data(), kNdiSurfaceBytes - 4), 0);
    EXPECT_EQ(ndi.OnFrame(0, green.data(), 1024 * 600 * 4), 0);
    EXPECT_EQ(ndi.FramesReceived(0), before);
    EXPECT_GT(pixel()[2], 150);
    // One of the right size shows.
    EXPECT_EQ(ndi.OnFrame(0, green.data(), kNdiSurfaceBytes), 0);
    const uint8_t* now = pixel();
    EXPECT_GT(now[1], 150);
    EXPECT_LT(now[2], 60);
    // Input 2 has no receiver: its frames are refused.
    EXPECT_EQ(ndi.OnFrame(1, green.data(), kNdiSurfaceBytes), -1);

    // Both inputs off: no receiver runs.
    Configure(0, "STAGE (CAM)", 0);
    ASSERT_EQ(engine->K3D_UpdateNdi(), 0);
    EXPECT_EQ(ndi.Receiver(0), nullptr);
}
