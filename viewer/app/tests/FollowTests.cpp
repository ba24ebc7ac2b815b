// The viewer's main window with its render worker, linked to the main
// program's real end of the link (in this process): DMX of the show lights
// the stage, the selected clips' devices land on it, a project hand-over
// leaves it as it is.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>

#include "LitStage.h"
#include "ViewerTestSupport.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/model/Project.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "common/core/BroadCast.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerLink.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

using namespace viewertest;

namespace {

void WriteLitStage(const std::string& path) {
    C3dProject doc;
    AddLitStage(doc);
    doc.Save(path.c_str());
}

bool Red(QRgb p) {
    return qRed(p) > 90 && qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40;
}

// Pixels red in image that were not red in before (the 3D cursor's x arrow
// is red from the start).
int NewRedPixels(const QImage& image, const QImage& before) {
    if (image.size() != before.size()) return 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Red(image.pixel(x, y)) && !Red(before.pixel(x, y))) ++n;
    return n;
}

CComponent* DmxClip(const char* label, int base, const char* fixtureName) {
    auto* c = new CComponent();
    c->header.kind = kClipDmx;
    std::snprintf(c->header.sourceKey, sizeof c->header.sourceKey, "%s", label);
    std::snprintf(c->header.name, sizeof c->header.name, "%s clip", label);
    c->header.dmxBaseChannel = base;
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "%s", fixtureName);
    f->AddChannel("MAIN", 0, 100, 0, 0, 0, 255);
    c->fixtures.Add(f);
    return c;
}

// Both ends listen on ports the system picks, so concurrent runs never meet:
// the main program's end first (sending nowhere until the viewer listens),
// then the viewer told where it is, then the running main program told the
// viewer's (a second Start would restart it on another port).
struct Linked {
    std::unique_ptr<ViewerMainWindow> window;
    ExtSrvSync main;

    explicit Linked(const std::string& project) {
        App();
        main.SetPorts(CBroadCast::kAnyPort, CBroadCast::kAnyPort);
        main.Start(0, 0);
        ViewerMainWindow::Options o = Options(project);
        o.startLink = true;
        o.linkReceivePort = CBroadCast::kAnyPort;
        o.linkSendPort = main.ReceiveWirePort();
        window = std::make_unique<ViewerMainWindow>(o);
        window->show();
        main.SetSendPort(window->Link()->ReceiveWirePort());
    }
    ~Linked() {
        main.StopWorker();
        window.reset();
    }
    bool Started() {
        return WaitFor([&] { return !window->Picture().isNull(); }) &&
            WaitFor([&] { return main.ViewerAlive(); });
    }
    size_t Objects() {
        C3dProject* doc = window->Document();
        CLockGuard g(doc->objects.lock, 0);
        return doc->objects.items.size();
    }
    // Hands the clips' devices over and waits until the viewer is done with them.
    // The viewer counts a hand-over before its acknowledgement reaches the
    // main program's worker: wait for both ends.
    bool HandOver(CComponentList& clips) {
        const int before = window->Link()->SyncsDone(), ended = main.SyncsEnded();
        return main.SyncTimeline(&clips, 2) == 0 &&
            WaitFor([&] { return window->Link()->SyncsDone() > before; }) &&
            WaitFor([&] { return main.SyncsEnded() > ended; });
    }
};

TEST(ViewerFollowsTheMainProgram, TheSpotTurnsRedWhenTheShowsRedChannelRises) {
    const std::string path = Tmp("follow-red.t3pj");
    WriteLitStage(path);
    Linked rig(path);
    ASSERT_TRUE(rig.Started()) << "no engine or no link on this machine";
    ASSERT_TRUE(WaitFor([&] { return rig.window->Worker()->RenderedFrames() > 3; }));
    const QImage dark = rig.window->Picture();

    // What the play kernel does every 40 ms while a DMX clip plays.
    uint8_t universe[512] = {};
    universe[0] = 255;  // dimmer
    universe[1] = 255;  // red
    EXPECT_TRUE(WaitFor([&] {
        rig.main.StoreDmxUniverse(universe, 0);
        rig.main.PostDmxFrame();
        return NewRedPixels(rig.window->Picture(), dark) > 50;
    }));
    EXPECT_EQ(rig.window->Worker()->Universe(0)[1], 255);
}

TEST(ViewerFollowsTheMainProgram, SelectedClipsLandOnceAndAProjectHandOverChangesNothing) {
    const std::string path = Tmp("follow-sync.t3pj");
    WriteStage(path, 0);
    Linked rig(path);
    ASSERT_TRUE(rig.Started()) << "no engine or no link on this machine";
    const float pos[3] = {1, 0, 0}, inc[3] = {0.25f, 0.25f, 0.25f};
    rig.window->Cursor().SetFromDialog(1, pos, inc);

    CComponentList clips;
    clips.Add(DmxClip("Spot 1", 0, "Spot"));
    clips.Add(DmxClip("Spot 2", 10, "Spot"));
    clips.Add(DmxClip("Spot 3", 20, "Spot"));
    ASSERT_TRUE(rig.HandOver(clips));
    ASSERT_EQ(rig.main.LastSyncResult(), 0);
    ASSERT_EQ(rig.Objects(), 3u);
    {
        C3dProject* doc = rig.window->Document();
        CLockGuard g(doc->objects.lock, 0);
        const float xs[3] = {1.0f, 1.25f, 1.5f};
        for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(doc->objects.items[i]->place.posX, xs[i]);
    }
    const int steps = rig.window->Document()->UndoCount();
    ASSERT_TRUE(rig.HandOver(clips));
    EXPECT_EQ(rig.main.LastSyncResult(), 0);
    EXPECT_EQ(rig.Objects(), 3u);
    C3dUndoData last;
    ASSERT_TRUE(rig.window->Document()->PopUndo(last));
    EXPECT_STREQ(last.name, "Update From Editor");
    EXPECT_EQ(rig.window->Document()->UndoCount(), steps);

    CComponentList wall;
    wall.Add(DmxClip("Back wall", 0, "Wall MODEGRP_WALL"));
    ASSERT_TRUE(rig.HandOver(wall));
    ASSERT_EQ(rig.Objects(), 4u);
    {
        C3dProject* doc = rig.window->Document();
        CLockGuard g(doc->objects.lock, 0);
        EXPECT_FLOAT_EQ(doc->objects.items[3]->place.posX, 0.0f);
        EXPECT_FLOAT_EQ(doc->objects.items[3]->place.posZ, 3.0f);
    }

    // A hand-over of the whole project is only logged.
    const int changes = rig.window->Document()->changeCounter.load();
    CProject project;
    const int before = rig.window->Link()->SyncsDone(), ended = rig.main.SyncsEnded();
    ASSERT_EQ(rig.main.SyncProject(&project, 2), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.window->Link()->SyncsDone() > before; }));
    ASSERT_TRUE(WaitFor([&] { return rig.main.SyncsEnded() > ended; }));
    EXPECT_EQ(rig.main.LastSyncResult(), 0);
    EXPECT_EQ(rig.Objects(), 4u);
    EXPECT_EQ(rig.window->Document()->changeCounter.load(), changes);
}

}  // namespace
