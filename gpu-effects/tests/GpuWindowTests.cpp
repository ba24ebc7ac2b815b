// Output windows under Xvfb: a frame queued by the master's layer mixer is
// shown in another engine's window (shared objects, no read-back).
#include <GL/glew.h>

#include <memory>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

TEST(OutputWindow, ShowsQueuedFrameLetterboxed) {
    if (hx::gl::displayPlatform() != hx::gl::Platform::X11) GTEST_SKIP() << "no X server";
    EXPECT_FALSE(hx::gl::monitors().empty());

    CShadewright master(1);
    ASSERT_EQ(master.Gpu_InitEngine(0, 0, 0, nullptr), 0);
    ASSERT_EQ(master.CreatePrecompiledAsm(), 0);

    // The master mixes a 32 x 18 frame (BGRA 10, 20, 200) into queue slot 0.
    Picture layer(32, 18), out(32, 18);
    layer.fill(10, 20, 200, 255);
    MixLayersData d;
    d.pMixTarget = &out.buf;
    d.iQueueBanks = 1;
    d.iFramesPerBank = 2;
    ASSERT_EQ(master.Mix_InitMixerLayers(&d, 0), 0);
    out.buf.iQueueMode = 1;
    ASSERT_EQ(master.Mix_BeginMixLayer(&d, 0), 0);
    d.pLayerSource = &layer.buf;
    ASSERT_EQ(master.Mix_AddMixLayer(&d), 0);
    ASSERT_EQ(master.Mix_EndMixLayer(&d), 0);
    ASSERT_NE(out.buf.pQueueFrameA, nullptr);
    ASSERT_EQ(master.ReleaseCurContext(), 0);

    CShadewright window(1);
    RenderToWinParams wp;
    wp.iShowWindow = 1;
    wp.iWidth = 64;
    wp.iHeight = 64;  // square window: a 16:9 picture gets bars above and below
    window.SetShareListsInstance(&master);
    ASSERT_EQ(window.Win_SetRenderParams(&wp), 0);
    ASSERT_EQ(window.Gpu_InitEngine(0, 0, 0, nullptr), 0);
    ASSERT_TRUE(window.kernel()->HasOutputWindow());

    wp.pFrame = out.buf.pQueueFrameA;
    wp.iSafeAreas = 0;
    // Draw the window pass and look at the back buffer before the swap.
    auto* rtw = static_cast<GpuEffectRenderToWin*>(window.kernel()->GetEffect(kEfxRenderToWin));
    ASSERT_NE(rtw, nullptr);
    rtw->SetParams(&wp);
    ASSERT_EQ(rtw->InitProgram(), 0) << rtw->LastError();
    rtw->BindTargetTexture(wp.pFrame);
    ASSERT_EQ(rtw->WindowPass(), 0);
    uint8_t centre[4] = {}, bar[4] = {};
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
    glReadPixels(32, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bar);
    // Picture area 64 x 36 at y 14: red and blue swapped for the screen.
    EXPECT_NEAR(centre[0], 200, 1);
    EXPECT_NEAR(centre[1], 20, 1);
    EXPECT_NEAR(centre[2], 10, 1);
    EXPECT_EQ(bar[0], 0);
    EXPECT_EQ(bar[2], 255);  // blue bars unless black background

    EXPECT_EQ(window.GPU_RenderToWin(&wp), 0);
    wp.iWidth = 80;
    wp.iHeight = 45;
    EXPECT_EQ(window.GPU_ChangeWinSize(&wp), 0);
    EXPECT_EQ(window.kernel()->Params().iWidth, 80);
    EXPECT_EQ(window.GPU_RenderToWin(&wp), 0);
    for (int i = 0; i < 5; ++i) window.Gpu_WinLoop();
    EXPECT_EQ(window.MakeTest(4), 0);
    EXPECT_EQ(window.MakeTest(3), 0);

    ASSERT_EQ(window.Gpu_ReleaseEngine(), 0);
    ASSERT_EQ(master.SelectCurContext(), 0);
}

}  // namespace
