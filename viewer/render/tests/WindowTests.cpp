// A shown engine: an EGL window surface on an X11 window inside a Qt widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "StageTestUtil.h"
#include "platform/gl/GlContext.h"

using namespace stagetest;

namespace {

TEST(StageWindow, ShownEngineDrawsIntoAQtWidget) {
    // Asked before Qt starts, so a machine without X skips without creating an application.
    if (hx::gl::displayPlatform() != hx::gl::Platform::X11) GTEST_SKIP() << "no X server";
    // QApplication keeps references to argc and argv, so these locals must outlive it.
    int argc = 1;
    char name[] = "stage_window";
    char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while the application is constructed; set any later, this has
    // no effect.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "not on X11";
    QWidget host;
    host.resize(320, 180);
    host.show();
    // Lets Qt handle the show before the window's id is handed to the engine.
    QApplication::processEvents();

    // Declared after the widget and therefore destroyed before it, so the engine goes while its
    // parent window still exists.
    CRender3DEngine e;
    RenderToWinParams p;
    p.iWidth = 320;
    p.iHeight = 180;
    p.iShowWindow = 1;
    p.hParent = static_cast<uintptr_t>(host.winId());
    ASSERT_EQ(e.K3D_SetRenderParams(&p), 0);
    ASSERT_EQ(e.Gpu_InitEngine(320, 180, 0, nullptr), 0);
    ASSERT_TRUE(e.Kernel()->HasWindow());

    SceneBuilder b;
    b.Add(Object(100, "floor.dae", kGroupFloor));
    ASSERT_EQ(e.K3D_LoadScene(&b.data), 0);
    ASSERT_EQ(e.K3D_RenderSceneToWin(&p), 0);
    for (int i = 0; i < 5; ++i) e.Gpu_WinLoop();
    Pixels px;
    ASSERT_EQ(e.K3D_CopyWinToBuff(&px.buffer), 0);
    // The default light shows the floor in the lower half of the picture.
    EXPECT_GT(px.Sum(160, 170), 30);

    p.iWidth = 160;
    p.iHeight = 90;
    EXPECT_EQ(e.GPU_ChangeWinSize(&p), 0);
    EXPECT_EQ(e.Kernel()->Params().iWidth, 160);
    EXPECT_EQ(e.K3D_RenderSceneToWin(&p), 0);
    // After the release a render answers -1, just as it does before a start.
    EXPECT_EQ(e.Gpu_ReleaseEngine(), 0);
    EXPECT_EQ(e.K3D_RenderSceneToWin(&p), -1);
}

}  // namespace
