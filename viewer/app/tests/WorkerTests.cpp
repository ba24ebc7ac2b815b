// The render worker with the real engine (hidden, EGL): scene updates by the
// document's requests, the cursor record, statistics and image exports.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>
#include <utility>

#include "ViewerTestSupport.h"
#include "common/testing/WaitFor.h"
#include "platform/core/Event.h"
#include "viewer/app/RenderWorker.h"
#include "common/model/Fixture.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

using namespace viewertest;

namespace {

TEST(ViewerRenderWorkerTest, AfterALongTickTheWorkerWaitsFiveMilliseconds) {
    struct Case {
        double took;
        uint32_t wait;
    };
    for (const Case c : {Case{40, 5}, Case{30, 5}, Case{30.7, 5}, Case{10, 20}, Case{29.5, 1}})
        EXPECT_EQ(ExtBaseProcess::NextWaitMs(30, c.took), c.wait) << c.took;
}

struct WorkerRig {
    C3dProject doc;
    ViewerCamera camera;
    ViewerCursor cursor;
    ViewerSelection selection;
    ViewerRenderWorker worker;
    hx::Event frame{false, false};
    WorkerRig()
        : worker(&doc, camera, cursor, selection,
                 ViewerModelFolders{STAGE_TEST_MODELS, STAGE_TEST_MODELS}) {
        WriteStage(Tmp("worker.t3pj"), 2);
        doc.Load(Tmp("worker.t3pj").c_str());
        camera.Jump(doc.GetHeader().currentCamera);
        worker.onFrame = [this](std::shared_ptr<const ViewerFrame>) { frame.set(); };
    }
    ~WorkerRig() { worker.Stop(); }
    // The start reports within 1500 ms or not; a loaded machine may take
    // longer to bring the engine up, and the worker goes on either way.
    bool Started() {
        worker.Start(320, 180);
        return frame.wait(180000) && worker.EngineReady();  // a hang limit
    }
    // Waits for the frame of a tick that began after this call.
    bool NextTick() {
        frame.reset();
        frame.wait(30000);
        frame.reset();
        return frame.wait(30000);
    }
    bool Seen(int flags) {
        for (int f : worker.SceneFlagsUsed())
            if (f == flags) return true;
        return false;
    }
};

TEST(ViewerRenderWorkerTest, TheDocumentsRequestsChooseTheSceneUpdate) {
    WorkerRig rig;
    rig.doc.updateMode = 1;
    ++rig.doc.sceneUpdates;
    ASSERT_TRUE(rig.Started()) << "no engine on this machine";
    ASSERT_TRUE(rig.NextTick());
    EXPECT_EQ(rig.worker.SceneFlagsUsed(), std::vector<int>{0xC0});
    EXPECT_EQ(rig.doc.sceneUpdates.load(), 0);

    // A move through the 3D cursor updates transforms only.
    rig.cursor.Reset();
    rig.selection.OnSelectionChanged(nullptr, 0, &rig.doc, rig.cursor);
    std::vector<K3D_SelEntry> pick = {{100, 1, {}}};
    rig.selection.OnSelectionChanged(pick.data(), 1, &rig.doc, rig.cursor);
    float step[3];
    rig.cursor.Advance(false, false, &rig.doc, rig.selection, step);
    ASSERT_TRUE(rig.NextTick());
    EXPECT_EQ(rig.worker.SceneFlagsUsed(), (std::vector<int>{0xC0, 0xA0}));
    // The cursor record reached the engine with its serial.
    EXPECT_FALSE(rig.cursor.Changed());

    // Objects added or removed: 0x80; addressing only: 0x90.
    ++rig.doc.sceneUpdates;
    ASSERT_TRUE(rig.NextTick());
    rig.doc.updateMode = 0x10;
    ++rig.doc.sceneUpdates;
    ASSERT_TRUE(rig.NextTick());
    EXPECT_EQ(rig.worker.SceneFlagsUsed(), (std::vector<int>{0xC0, 0xA0, 0x80, 0x90}));
}

TEST(ViewerRenderWorkerTest, AFullRebuildPutsTheLightsOwnLevelsIntoTheUniverses) {
    WorkerRig rig;
    auto light = std::make_unique<DMX_DevViewer3d>();
    light->SetId(110);
    light->place.group = kGroupLight;
    light->device.universe = 2;
    light->device.baseChannel = 9;
    auto* fixture = new CFixture();
    fixture->AddChannel("MAIN", 0, 100, 100, 100, 0, 255);
    fixture->keyGroups.GetAt(0)->channelOffset = 1;
    light->fixtures.push_back(fixture);
    {
        CLockGuard g(rig.doc.objects.lock, 0);
        rig.doc.objects.items.push_back(std::move(light));
    }
    rig.doc.updateMode = 1;
    ++rig.doc.sceneUpdates;
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(rig.NextTick());
    const std::vector<uint8_t> u = rig.worker.Universe(2);
    ASSERT_EQ(u.size(), 512u);
    EXPECT_GT(u[9], 200);
    EXPECT_EQ(rig.worker.Universe(0)[9], 0);
}

TEST(ViewerRenderWorkerTest, StatisticsAreLoggedEveryFiftyOneTicks) {
    WorkerRig rig;
    std::mutex lock;
    std::vector<std::string> lines;
    hx::Event logged{true, false};
    rig.worker.log = [&](const std::string& line) {
        std::lock_guard g(lock);
        lines.push_back(line);
        logged.set();
    };
    ASSERT_TRUE(rig.Started());
    ASSERT_TRUE(logged.wait(60000));
    rig.worker.Stop();
    std::lock_guard g(lock);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("Render at [0-9]+\\.[0-9]{2}FPS  Max [0-9]+\\.[0-9]{2}FPS\r\n")))
        << lines[0];
    EXPECT_GE(rig.worker.RenderedFrames(), 51);
}

TEST(ViewerRenderWorkerTest, AnExportCopiesTheShownPicture) {
    WorkerRig rig;
    hx::Event exported{true, false};
    std::shared_ptr<const ViewerFrame> picture;
    rig.worker.onExport = [&](std::shared_ptr<const ViewerFrame> f) {
        picture = f;
        exported.set();
    };
    ASSERT_TRUE(rig.Started());
    rig.worker.RequestExport();
    ASSERT_TRUE(exported.wait(30000));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 180);
    EXPECT_FALSE(rig.worker.ExportPending());
    // Rendering goes on after the export.
    EXPECT_TRUE(rig.NextTick());
}

// A worker whose engine start is held, as on a loaded machine where it takes
// longer than Start waits: the window resizes meanwhile.
struct ViewerSlowStartWorker : ViewerRenderWorker {
    using ViewerRenderWorker::ViewerRenderWorker;
    ~ViewerSlowStartWorker() override {
        release.set();
        Stop();
    }
    int Open() override {
        release.wait();
        const int r = ViewerRenderWorker::Open();
        if (afterOpen) afterOpen();  // engine up, requests not yet served
        return r;
    }
    hx::Event release{true, true};
    std::function<void()> afterOpen;
};

// A size the window asks for before the worker serves requests reaches the
// engine: the first frame has it, and later resizes still count.
TEST(ViewerRenderWorkerTest, ASizeAskedForWhileTheEngineStartsIsTheFirstFramesSize) {
    enum class When { BeforeTheEngine, AfterTheEngineBeforeRequests };
    for (const When when : {When::BeforeTheEngine, When::AfterTheEngineBeforeRequests}) {
        SCOPED_TRACE(when == When::BeforeTheEngine ? "before the engine" : "after the engine");
        C3dProject doc;
        ViewerCamera camera;
        ViewerCursor cursor;
        ViewerSelection selection;
        ViewerSlowStartWorker worker(&doc, camera, cursor, selection,
                                     ViewerModelFolders{STAGE_TEST_MODELS, STAGE_TEST_MODELS});
        std::mutex lock;
        std::pair<int, int> size;
        hx::Event frame{false, false};
        worker.onFrame = [&](std::shared_ptr<const ViewerFrame> f) {
            {
                std::lock_guard g(lock);
                size = {f->width, f->height};
            }
            frame.set();
        };
        auto last = [&] {
            std::lock_guard g(lock);
            return size;
        };
        if (when == When::BeforeTheEngine) {
            worker.release.reset();
            EXPECT_NE(worker.Start(320, 180), 0);  // Start gave up waiting
            worker.RequestResize(400, 224);
            worker.RequestResize(480, 270);  // the newest counts
            worker.release.set();
        } else {
            worker.afterOpen = [&] { worker.RequestResize(480, 270); };
            worker.Start(320, 180);
        }
        ASSERT_TRUE(frame.wait(180000) && worker.EngineReady()) << "no engine on this machine";
        EXPECT_EQ(last(), std::make_pair(480, 270));
        worker.RequestResize(352, 198);
        EXPECT_TRUE(hx::testing::WaitFor([&] { return last() == std::make_pair(352, 198); }));
    }
}

}  // namespace
