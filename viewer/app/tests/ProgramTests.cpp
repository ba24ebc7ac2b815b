// The program as the main program starts it, on a real X server: its
// window, its title and the picture in its render area.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ProgramX11.h"
#include "platform/core/Process.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;

namespace {

// Lit pixels in the middle of the window, where the render area is.
int LitInTheMiddle(const QImage& img) {
    int lit = 0;
    for (int y = img.height() / 3; y < img.height() * 3 / 4; y += 3)
        for (int x = img.width() / 5; x < img.width() * 4 / 5; x += 3)
            lit += qGray(img.pixel(x, y)) > 30;
    return lit;
}

TEST(ViewerProgram, StartedLikeTheMainProgramItShowsTheProjectsStage) {
    // The main program's viewer launcher looks for the program beside itself.
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(fs::path(VIEWER_PROGRAM), fs::path(bin) / "OrvaneViewer");
    // The program draws with the models it ships; the program folder is
    // only read.
    ASSERT_TRUE(fs::is_regular_file(fs::path(bin) / "3dViewer" / "Models" / "Stage Floor.DAE"));

    const fs::path dir = fs::path(std::getenv("HALVEX_TEST_TMP")) / "s";
    fs::create_directories(dir);
    const std::string project = (dir / "a.t3pj").string();
    {
        C3dProject doc;
        auto o = std::make_unique<DMX_DevViewer3d>();
        o->SetId(100);
        std::snprintf(o->place.modelFile, sizeof o->place.modelFile, "%s", "Stage Floor.DAE");
        o->place.group = kGroupFloor;
        doc.objects.items.push_back(std::move(o));
        doc.EditHeader([](C3dProjectHeader& h) {
            h.currentCamera.posY = 2.0f;
            h.currentCamera.posZ = -6.0f;
            h.currentCamera.angleH = 270.0f;
            h.currentCamera.angleV = 15.0f;
            h.currentCamera.fov = 50.0f;
        });
        ASSERT_EQ(doc.Save(project.c_str()), 0);
    }

    void* display = OpenX11Display();
    if (!display) GTEST_SKIP() << "no X server";
    hx::Process viewer;
    ASSERT_TRUE(viewer.start({VIEWER_PROGRAM, project + ",extra"})) << viewer.error();
    const std::string title = "OrvaneViewer: " + project;
    unsigned long window = 0;
    QImage shot;
    hx::testing::WaitFor([&] {
        if (!viewer.running()) return true;
        if (!window) window = FindTitledWindow(display, title);
        if (!window) return false;
        shot = GrabX11Window(display, window);
        return !shot.isNull() && LitInTheMiddle(shot) > 20;
    });
    EXPECT_NE(window, 0ul) << "no window titled " << title;
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(LitInTheMiddle(shot), 20) << "the render area shows no stage";
    shot.save(QString::fromStdString((dir / "viewer-main.png").string()));
    viewer.terminate();
    if (viewer.wait(10000) != hx::WaitResult::Exited) viewer.kill();
    CloseX11Display(display);
}

// The main program starts the viewer on a stage project it has not written
// yet: the viewer offers the prebuilt stages, the browser takes the mouse
// while the main window runs, and a double click puts the stage on: lit
// beams in the render area, and still no file made at the project's path.
TEST(ViewerProgram, OnAFirstStartTheStageBrowserTakesTheMouseAndLoadsAStage) {
    const fs::path dir = fs::path(std::getenv("HALVEX_TEST_TMP")) / "first";
    fs::create_directories(dir);
    const std::string project = (dir / "Show.3dpj").string();
    fs::remove(project);

    void* display = OpenX11Display();
    if (!display) GTEST_SKIP() << "no X server";
    hx::Process viewer;
    ASSERT_TRUE(viewer.start({VIEWER_PROGRAM, project})) << viewer.error();
    unsigned long browser = 0, window = 0;
    ASSERT_TRUE(hx::testing::WaitFor([&] {
        browser = FindTitledWindow(display, "Stage Selection", true);
        return !viewer.running() || browser;
    }));
    ASSERT_TRUE(viewer.running());
    // The first stage's cell, double-clicked: it loads and the browser goes.
    ClickX11Window(display, browser, 60, 70, 2);
    EXPECT_TRUE(hx::testing::WaitFor([&] {
        return !viewer.running() || !FindTitledWindow(display, "Stage Selection", true);
    })) << "the stage browser did not take the mouse";
    // The stage's floor fills the render area's lower corners, where the
    // browser never was (an empty new stage is black there).
    auto floorShown = [](const QImage& img) {
        int lit = 0;
        for (int y = img.height() * 7 / 10; y < img.height() * 9 / 10; y += 4)
            for (int x : {img.width() / 20, img.width() * 19 / 20})
                lit += qGray(img.pixel(x, y)) > 30;
        return lit;
    };
    QImage shot;
    const std::string title = "OrvaneViewer: " + project;
    hx::testing::WaitFor([&] {
        if (!viewer.running()) return true;
        if (!window) window = FindTitledWindow(display, title);
        if (!window) return false;
        shot = GrabX11Window(display, window);
        return !shot.isNull() && floorShown(shot) > 10;
    });
    ASSERT_FALSE(shot.isNull());
    EXPECT_GT(floorShown(shot), 10) << "the stage was not loaded";
    if (std::getenv("HALVEX_SHOT_DIR")) {
        // A picture for people: once the coloured beams show.
        auto coloured = [](const QImage& img) {
            int n = 0;
            for (int y = 0; y < img.height(); y += 3)
                for (int x = 0; x < img.width(); x += 3) {
                    const QColor c = img.pixelColor(x, y);
                    n += std::max({c.red(), c.green(), c.blue()}) -
                            std::min({c.red(), c.green(), c.blue()}) >
                        80;
                }
            return n;
        };
        hx::testing::WaitFor([&] {
            shot = GrabX11Window(display, window);
            return coloured(shot) > 3000;
        });
    }
    EXPECT_FALSE(fs::exists(project));
    if (const char* shots = std::getenv("HALVEX_SHOT_DIR")) {
        fs::create_directories(shots);
        shot.save(QString::fromStdString(std::string(shots) + "/viewer-prebuilt-stage.png"));
    }
    viewer.terminate();
    if (viewer.wait(10000) != hx::WaitResult::Exited) viewer.kill();
    CloseX11Display(display);
}

}  // namespace
