// The program as the main program starts it, on a real X server: its
// window, its title and the picture in its render area.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ProgramX11.h"
#include "app/devices/link/ExtSrvSync.h"
#include "common/link/ExtLinkEndpoints.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "platform/core/Process.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;

namespace {

// The viewer in the program folder the test runs with (the build's or an
// installed copy), where the main program's launcher looks for it.
std::string viewerProgram() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return (fs::path(bin ? bin : ".") / VIEWER_PROGRAM_NAME).string();
}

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
    ASSERT_TRUE(fs::is_regular_file(fs::path(bin) / "OrvaneViewer"));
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
    // As the main program starts it: its receiving socket handed down (so
    // no fixed port is needed), the main program's command line.
    hx::link::PeerEndpoint socket;
    ASSERT_NE(socket.Reserve(0), 0);
    hx::SpawnOptions options;
    ASSERT_TRUE(socket.HandTo(&options, 4321));
    hx::Process viewer;
    ASSERT_TRUE(viewer.start({viewerProgram(), project + ",extra"}, options)) << viewer.error();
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
    hx::link::PeerEndpoint socket;
    ASSERT_NE(socket.Reserve(0), 0);
    hx::SpawnOptions options;
    ASSERT_TRUE(socket.HandTo(&options, 4321));
    hx::Process viewer;
    ASSERT_TRUE(viewer.start({viewerProgram(), project}, options)) << viewer.error();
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

// Ends the viewers started on path (the main program leaves its viewer
// running when it goes).
void EndViewersOf(const std::string& path) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t nul = line.find('\0');
        if (nul == std::string::npos || fs::path(line.substr(0, nul)).filename() != "OrvaneViewer")
            continue;
        if (line.compare(nul + 1, path.size(), path) != 0) continue;
        ::kill(std::atoi(e.path().filename().c_str()), SIGTERM);
    }
}

// Two main programs run at once (two users, or one user twice): each starts
// its own viewer, which listens where its program bound for it and reports to
// that program only, so both come alive; each program's clips reach its own
// viewer and their acknowledgement comes back to that program.
TEST(ViewerProgram, TwoMainProgramsEachLinkTheirOwnViewer) {
    void* display = OpenX11Display();
    if (!display) GTEST_SKIP() << "no X server";
    CloseX11Display(display);
    const fs::path dir = fs::path(std::getenv("HALVEX_TEST_TMP")) / "two";
    fs::create_directories(dir);
    // On the fixed ports, as the programs run them: the one that comes
    // second (or both, when other programs hold them) on ports of its own.
    ExtSrvSync first, second;
    const std::pair<ExtSrvSync*, std::string> programs[] = {
        {&first, (dir / "first.3dpj").string()}, {&second, (dir / "second.3dpj").string()}};
    for (const auto& [link, project] : programs) {
        link->SetViewerProgram(viewerProgram());
        ASSERT_EQ(link->Start(0, 0), 0);
        ASSERT_TRUE(link->IsListening());
    }
    EXPECT_NE(first.ReceiveWirePort(), second.ReceiveWirePort());
    for (const auto& [link, project] : programs) link->PostOpenViewer(project.c_str());
    for (const auto& [link, project] : programs) {
        SCOPED_TRACE(project);
        EXPECT_TRUE(hx::testing::WaitFor([&] { return link->ViewerAlive(); }))
            << "the viewer does not report to the program that started it";
        CComponentList clips;
        auto* clip = new CComponent();
        clip->header.kind = kClipDmx;
        std::snprintf(clip->header.sourceKey, sizeof clip->header.sourceKey, "Head");
        clip->header.dmxBaseChannel = 1;
        auto* fixture = new CFixture();
        std::snprintf(fixture->name, sizeof fixture->name, "Head");
        fixture->AddChannel("MAIN", 0, 100, 0, 0, 0, 255);
        clip->fixtures.Add(fixture);
        clips.Add(clip);
        const int ended = link->SyncsEnded();
        ASSERT_EQ(link->SyncTimeline(&clips, 2), 0);
        ASSERT_TRUE(hx::testing::WaitFor([&] { return link->SyncsEnded() > ended; }));
        EXPECT_EQ(link->LastSyncResult(), 0) << "no acknowledgement from its own viewer";
    }
    for (const auto& [link, project] : programs) {
        link->StopWorker();
        EndViewersOf(project);
    }
}

}  // namespace
