// The main window off screen with the real render worker: project commands,
// the recent list, image export, keys and mouse, the child windows and the
// texts in both languages.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ViewerTestSupport.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/TraceLog.h"
#include "common/kit/TextFit.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "viewer/app/ObjectEditing.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerDialogs.h"
#include "viewer/app/ViewerImageFile.h"
#include "viewer/app/ViewerLibraryPanels.h"
#include "viewer/app/ViewerPanelHost.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/GroupedMesh.h"
#include "viewer/render/StageMath.h"

using namespace viewertest;
namespace fs = std::filesystem;

namespace {

class ViewerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        g_nUiLanguage.store(hx::kLangEnglish);
        for (int i = 0; i < 4; ++i) {
            CRegistryAccess r;
            r.SetBaseKey("Software\\");
            char name[16];
            std::snprintf(name, sizeof name, "LastFile%02d", i);
            r.WriteString("OrvaneViewer\\Configuration", name, "");
        }
    }
    hx::ScriptedDialogs dialogs;
};

bool WaitFrame(ViewerMainWindow& w) {
    return WaitFor([&] { return !w.Picture().isNull(); });
}

TEST_F(ViewerWindowTest, TheCommandLinesFirstItemIsTheProject) {
    EXPECT_EQ(ViewerMainWindow::PathFromCommandLine("/tmp/s/a.t3pj,extra"), "/tmp/s/a.t3pj");
    EXPECT_EQ(ViewerMainWindow::PathFromCommandLine("/tmp/s/b.t3pj"), "/tmp/s/b.t3pj");
    EXPECT_EQ(ViewerMainWindow::PathFromCommandLine(""), "");
    EXPECT_EQ(ViewerMainWindow::PathFromCommandLine(",x"), "");
}

TEST_F(ViewerWindowTest, OpensTheProjectShowsTheStageAndNeverShrinks) {
    const std::string path = Tmp("open.t3pj");
    WriteStage(path, 2);
    ViewerMainWindow w(Options(path));
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "OrvaneViewer: " + path);
    EXPECT_EQ(w.Document()->objects.Size(), 2u);
    ASSERT_TRUE(WaitFrame(w)) << "no picture from the engine";
    const QSize first = w.size();
    w.resize(first / 2);
    EXPECT_EQ(w.size(), first);
    // Enlarging the window enlarges the engine's picture.
    w.resize(first + QSize(200, 100));
    const int areaWidth = w.RenderArea()->width();
    EXPECT_TRUE(WaitFor([&] { return w.Picture().width() == areaWidth; }));
    // Something of the stage is lit in the lower half.
    const QImage p = w.Picture();
    int lit = 0;
    for (int y = p.height() / 2; y < p.height(); y += 4)
        for (int x = 0; x < p.width(); x += 4) lit += qGray(p.pixel(x, y)) > 20;
    EXPECT_GT(lit, 10);
}

TEST_F(ViewerWindowTest, AfterNewSaveAsksForANameAndStoresTheView) {
    ViewerMainWindow w(Options(Tmp("first.t3pj"), false));
    w.show();
    w.OnCommand(vcmd::kNew);
    EXPECT_EQ(w.ProjectPath(), "Noname.t3pj");
    w.Camera().FixedView(kCmdTopView);
    const std::string named = Tmp("named.3dpj");
    dialogs.answerFile(named);
    w.OnCommand(vcmd::kSave);
    ASSERT_EQ(dialogs.fileRequests().size(), 1u);
    EXPECT_EQ(dialogs.fileRequests()[0].title, "Save Project As ");
    EXPECT_EQ(w.ProjectPath(), named);
    EXPECT_EQ(w.windowTitle().toStdString(), "OrvaneViewer: " + named);
    // Save As keeps the view in use, as Save does.
    C3dProject back;
    ASSERT_EQ(back.Load(named.c_str()), 0);
    EXPECT_EQ(back.GetHeader().currentCamera.posY, 11.0f);
    EXPECT_EQ(ViewerMainWindow::ReadRecent(), std::vector<std::string>{named});
    // Now Save writes at once.
    w.OnCommand(vcmd::kSave);
    EXPECT_EQ(dialogs.fileRequests().size(), 1u);
}

// Yes to the save question when the save cannot happen: the command stops
// and the unsaved stage stays.
TEST_F(ViewerWindowTest, AFailedSaveAtTheQuestionKeepsTheStage) {
    const std::string path = Tmp("keep.t3pj");
    WriteStage(path, 2);
    ViewerMainWindow w(Options(path, false));
    w.show();
    fs::create_directories(path + ".saving");  // the save cannot be written
    ++w.Document()->changeCounter;
    dialogs.answerMessage(hx::IDYES);
    w.OnCommand(vcmd::kNew);
    ASSERT_EQ(dialogs.messages().size(), 2u);
    EXPECT_NE(dialogs.messages()[1].text.find("could not be saved"), std::string::npos);
    EXPECT_EQ(w.ProjectPath(), path);
    EXPECT_EQ(w.Document()->objects.Size(), 2u);
    // A cancelled name for a new project stops the command too.
    fs::remove_all(path + ".saving");
    w.Document()->changeCounter = 0;
    w.OnCommand(vcmd::kNew);
    ASSERT_EQ(w.ProjectPath(), "Noname.t3pj");
    w.Document()->changeCounter = 1;
    dialogs.answerMessage(hx::IDYES);
    dialogs.answerCancel();
    w.OnCommand(vcmd::kClearStage);
    EXPECT_EQ(w.Document()->changeCounter.load(), 1);
}

// Help > About names the program and its version.
TEST_F(ViewerWindowTest, TheAboutBoxNamesTheVersion) {
    ViewerMainWindow w(Options(Tmp("about.t3pj"), false));
    w.show();
    QAction* about = nullptr;
    for (QMenu* menu : w.findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("&About ...")) about = a;
    ASSERT_NE(about, nullptr);
    about->trigger();
    ASSERT_EQ(dialogs.messages().size(), 1u);
    char version[kPathBufferSize] = {};
    GetProductVersionText(version, sizeof version);
    ASSERT_NE(version[0], '\0');
    EXPECT_NE(dialogs.messages()[0].text.find(std::string("Version ") + version), std::string::npos)
        << dialogs.messages()[0].text;
}

TEST_F(ViewerWindowTest, FiveOpensKeepFourRecentPathsMostRecentFirst) {
    ViewerMainWindow w(Options(Tmp("first.t3pj"), false));
    w.show();
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(Tmp("recent" + std::to_string(i) + ".t3pj"));
        WriteStage(paths.back());
        dialogs.answerFile(paths.back());
        w.OnCommand(vcmd::kOpen);
    }
    const std::vector<std::string> expected = {paths[4], paths[3], paths[2], paths[1]};
    EXPECT_EQ(w.RecentList(), expected);
    EXPECT_EQ(ViewerMainWindow::ReadRecent(), expected);
    dialogs.answerFile(paths[2]);
    w.OnCommand(vcmd::kOpen);
    EXPECT_EQ(ViewerMainWindow::ReadRecent(), expected);
    EXPECT_EQ(dialogs.messages().size(), 0u);  // nothing unsaved: no question
}

TEST_F(ViewerWindowTest, OpeningARecentProjectWithUnsavedChangesAsksFirst) {
    const std::string a = Tmp("ra.t3pj"), b = Tmp("rb.t3pj");
    WriteStage(a);
    WriteStage(b, 2);
    ViewerMainWindow w(Options(a, false));
    w.show();
    dialogs.answerFile(b);
    w.OnCommand(vcmd::kOpen);
    dialogs.answerFile(a);
    w.OnCommand(vcmd::kOpen);
    ASSERT_EQ(w.RecentList().front(), a);
    ++w.Document()->changeCounter;
    dialogs.answerMessage(hx::IDCANCEL);
    w.OnCommand(vcmd::kRecent1 + 1);
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, "Would you like to save project first?");
    EXPECT_EQ(w.ProjectPath(), a);
    dialogs.answerMessage(hx::IDNO);
    w.OnCommand(vcmd::kRecent1 + 1);
    EXPECT_EQ(w.ProjectPath(), b);
    EXPECT_EQ(w.Document()->objects.Size(), 2u);
}

TEST_F(ViewerWindowTest, ExportWritesTheViewAndAFailureSaysSo) {
    const std::string path = Tmp("export.t3pj");
    WriteStage(path);
    ViewerMainWindow w(Options(path));
    w.show();
    ASSERT_TRUE(WaitFrame(w));
    // The export writes the picture the engine last made: wait until it has
    // one of the area's size (the first frames may precede the layout).
    ASSERT_TRUE(WaitFor([&] { return w.Picture().width() == w.RenderArea()->width(); }));
    const std::string shot = Tmp("shot");
    fs::remove(shot + ".Bmp");
    dialogs.answerFile(shot);
    w.OnCommand(vcmd::kExportImage);
    ASSERT_TRUE(WaitFor([&] { return dialogs.fileRequests().size() == 1; }));
    EXPECT_EQ(dialogs.fileRequests()[0].title, "Export to Image File");
    EXPECT_EQ(dialogs.fileRequests()[0].fileName.rfind("IMG_", 0), 0u);
    const QImage back(QString::fromStdString(shot + ".Bmp"));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.width(), w.RenderArea()->width());

    dialogs.answerFile("/nonexistent-folder/shot.Jpg");
    w.OnCommand(vcmd::kExportImage);
    ASSERT_TRUE(WaitFor([&] { return !dialogs.messages().empty(); }));
    EXPECT_NE(dialogs.messages()[0].text.find("/nonexistent-folder/shot.Jpg"), std::string::npos);
}

TEST_F(ViewerWindowTest, ImageNamesAndFormats) {
    EXPECT_EQ(ImageExportPath("/x/shot"), "/x/shot.Bmp");
    EXPECT_EQ(ImageExportPath("/x/shot.jpg"), "/x/shot.jpg");
    ViewerFrame f;
    f.width = 4, f.height = 2;
    f.bgra.assign(32, 0x80);
    for (const char* name : {"a.Jpg", "b.TGA", "c.bmp", "d.tga.Bmp"}) {
        SCOPED_TRACE(name);
        const std::string p = Tmp(name);
        ASSERT_EQ(WriteViewerImage(p, f), 0);
        std::FILE* in = std::fopen(p.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        unsigned char head[3] = {};
        ASSERT_EQ(std::fread(head, 1, 3, in), 3u);
        std::fclose(in);
        const std::string n = name;
        if (n == "a.Jpg")
            EXPECT_EQ(head[0], 0xFF);  // JPEG
        else if (n == "b.TGA" || n == "d.tga.Bmp")
            EXPECT_EQ(head[2], 2);  // Targa
        else
            EXPECT_EQ(head[0], 'B');
    }
    f.bgra.resize(8);
    EXPECT_EQ(WriteViewerImage(Tmp("short.Bmp"), f), -1);
}

// The worker is busy on the window's request while it has an export to
// hand over: the hand-over posts, so the request is served. The window
// thread is blocked in the request meanwhile, so a worker that waited on the
// window would hold both until the request gave up: the request waits up to
// the hang limit, and giving up is the failure, however slow the machine.
TEST_F(ViewerWindowTest, TheRenderWorkerNeverWaitsOnTheWindow) {
    const std::string path = Tmp("nowait.t3pj");
    WriteStage(path);
    ViewerMainWindow w(Options(path));
    w.show();
    ASSERT_TRUE(WaitFrame(w));
    dialogs.answerCancel();
    w.Worker()->SetRequestWaitMs(hx::testing::kHangLimitMs);
    w.OnCommand(vcmd::kExportImage);
    const int waited = w.Worker()->RequestRender();
    EXPECT_GE(waited, 0) << "the request gave up: the worker waited on the window";
    EXPECT_FALSE(w.Worker()->ExportPending());
    EXPECT_TRUE(WaitFor([&] { return dialogs.fileRequests().size() == 1; }));
}

TEST_F(ViewerWindowTest, KeysAndTheMouseMoveTheCamera) {
    const std::string path = Tmp("keys.t3pj");
    WriteStage(path);
    FakeClock clock;
    ViewerMainWindow::Options o = Options(path);
    o.clock = clock.Fn();
    ViewerMainWindow w(o);
    w.show();
    ASSERT_TRUE(WaitFrame(w));
    auto tick = [&] {
        const int n = w.Worker()->RenderedFrames();
        return WaitFor([&] { return w.Worker()->RenderedFrames() >= n + 2; });
    };
    K3D_CameraData one = ViewerCamera::Defaults(), two = one;
    one.posX = 4.0f;
    two.posX = -4.0f;
    w.Camera().Jump(one);
    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    w.Camera().Jump(two);
    QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
    w.Camera().Jump(ViewerCamera::Defaults());  // x 0

    QTest::keyClick(&w, Qt::Key_1);  // towards x 4
    clock.now = 1500;
    ASSERT_TRUE(tick());
    EXPECT_NEAR(w.Camera().Current().posX, 2.0f, 1e-4);
    QTest::keyClick(&w, Qt::Key_2);  // from x 2 towards x -4
    clock.now = 3000;
    ASSERT_TRUE(tick());
    EXPECT_NEAR(w.Camera().Current().posX, -1.0f, 1e-4);
    clock.now = 10000;
    ASSERT_TRUE(tick());
    EXPECT_EQ(w.Camera().Current().posX, -4.0f);

    // Ctrl+4 keeps a view for this run; Shift+4 returns to it at once.
    QTest::keyClick(&w, Qt::Key_4, Qt::ControlModifier);
    w.Camera().FixedView(kCmdLeftView);
    QTest::keyClick(&w, Qt::Key_Dollar, Qt::ShiftModifier);
    EXPECT_EQ(w.Camera().Current().posX, -4.0f);

    // Move-camera mode: a right drag of 100 pixels strafes by 0.4.
    QTest::keyClick(&w, Qt::Key_M);
    EXPECT_EQ(w.InteractionMode(), 1);
    QWidget* area = w.RenderArea();
    const K3D_CameraData before = w.Camera().Current();
    const QPoint at(100, 80);
    QTest::mousePress(area, Qt::RightButton, Qt::NoModifier, at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(100, 0)),
                     area->mapToGlobal(QPointF(at + QPoint(100, 0))), Qt::NoButton, Qt::RightButton,
                     Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::RightButton, Qt::NoModifier, at + QPoint(100, 0));
    const K3D_CameraData after = w.Camera().Current();
    EXPECT_NEAR(std::hypot(after.posX - before.posX, after.posZ - before.posZ), 0.4f, 1e-4);

    // The wheel raises the camera.
    const float y = w.Camera().Current().posY;
    QWheelEvent wheel(QPointF(at), area->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &wheel);
    EXPECT_NEAR(w.Camera().Current().posY - y, 0.048f, 1e-5);
    QTest::keyClick(&w, Qt::Key_S);
    EXPECT_EQ(w.InteractionMode(), 0);
}

TEST_F(ViewerWindowTest, TabStepsTheCursorAndTheStatusShowsIt) {
    const std::string path = Tmp("tab.t3pj");
    WriteStage(path);
    ViewerMainWindow w(Options(path));
    w.show();
    ASSERT_TRUE(WaitFrame(w));
    QTest::keyClick(&w, Qt::Key_Z);
    QTest::keyClick(&w, Qt::Key_Tab);
    EXPECT_FLOAT_EQ(w.Cursor().Position(2), -0.25f);
    EXPECT_TRUE(WaitFor([&] { return w.CursorText() == "X:0.00  Y:0.00  Z:0.25"; }));
}

TEST_F(ViewerWindowTest, RoomLightOffDisablesItsSlider) {
    ViewerMainWindow w(Options(Tmp("none.t3pj"), false));
    w.show();
    w.OnCommand(vcmd::kRoomLight);
    EXPECT_EQ(w.Document()->GetHeader().roomLightOn, 0);
    EXPECT_FALSE(w.LightSlider()->isEnabled());
    EXPECT_EQ(w.LightSlider()->value(), 50);
    w.OnCommand(vcmd::kRoomLight);
    EXPECT_TRUE(w.LightSlider()->isEnabled());
}

TEST_F(ViewerWindowTest, TheRotationDialogSnapsUnlessCtrlIsHeld) {
    C3dProject doc;
    auto o = std::make_unique<DMX_DevViewer3d>();
    o->SetId(100);
    doc.objects.items.push_back(std::move(o));
    Obj3dRotationDialog d;
    d.ShowInParent(nullptr);
    d.SetTarget(&doc, {}, 0, 0, 0);
    d.ThumbMoved(2, 88, false);
    EXPECT_EQ(doc.transformChanges.load(), 0);  // nothing listed: nothing changes
    d.SetTarget(&doc, {100}, 0, 0, 0);
    struct Case {
        int position;
        bool ctrl;
        int angle;
    };
    for (const Case c : {Case{88, false, 90}, Case{88, true, 88}, Case{90, false, 90},
                         Case{95, false, 95}, Case{183, false, 180}, Case{267, false, 270}}) {
        d.ThumbMoved(2, c.position, c.ctrl);
        EXPECT_EQ(d.Angle(2), static_cast<float>(c.angle)) << c.position;
        EXPECT_EQ(d.Slider(2)->value(), c.angle);
        EXPECT_EQ(doc.objects.items[0]->place.rotZ, static_cast<float>(c.angle));
    }
    d.ThumbMoved(0, 45, false);
    EXPECT_EQ(doc.objects.items[0]->place.rotY, 45.0f);
    EXPECT_EQ(d.Edit(0)->text(), "045");
    d.HidePanel();
}

TEST_F(ViewerWindowTest, TheCursorDialogKeepsYAboveTheFloor) {
    ViewerCursor cursor;
    cursor.Reset();
    Cursor3dSettingDialog d;
    d.SetCursor(&cursor);
    d.ShowInParent(nullptr);
    d.Edit(2)->setText("0.10");  // y
    d.Edit(3)->setText("0.50");  // y increment
    d.Radio(3)->setChecked(true);  // y -
    d.Advance();
    EXPECT_EQ(cursor.Position(1), 0.0f);
    EXPECT_EQ(cursor.Axis(), -2);
    EXPECT_EQ(d.Edit(2)->text(), "0.00");
    d.Edit(0)->setText("abc");
    d.Apply();
    EXPECT_EQ(cursor.Position(0), 0.0f);
    d.Edit(4)->setText("1");
    d.Radio(4)->setChecked(true);  // z + lowers z
    d.Advance();
    EXPECT_FLOAT_EQ(cursor.Position(2), 0.75f);
    d.HidePanel();
}

// The main program names a stage project before its first save: the viewer
// opens a new stage at that path, makes no file, does not call it damaged
// and offers the prebuilt stages. An empty file left by an older open reads
// the same; a damaged file is reported, and the stages are offered too.
TEST_F(ViewerWindowTest, AProjectNotWrittenYetIsANewStageAndTheStagesAreOffered) {
    const std::string missing = Tmp("first-start.3dpj");
    fs::remove(missing);
    const std::string empty = Tmp("empty.3dpj");
    std::ofstream(empty).close();
    const std::string damaged = Tmp("damaged.3dpj");
    std::ofstream(damaged) << "not a stage";
    struct Case {
        std::string path;
        bool reported;
    };
    for (const Case& c : {Case{missing, false}, Case{empty, false}, Case{damaged, true}}) {
        ViewerMainWindow w(Options(c.path, false));
        w.Panels()->SetLibraryFolders(Tmp("no-objects"), Tmp("no-stages"));
        w.show();
        EXPECT_EQ(w.windowTitle().toStdString(), "OrvaneViewer: " + c.path);
        EXPECT_EQ(w.ProjectPath(), c.path);
        EXPECT_EQ(w.Document()->objects.Size(), 0u);
        EXPECT_TRUE(WaitFor([&] {
            return w.Panels()->StagePanel() && w.Panels()->StagePanel()->isVisible();
        })) << c.path;
        // The window's own log.
        TraceControl* log = g_pTrace.load();
        ASSERT_NE(log, nullptr);
        log->Flush();
        const std::string text = log->GetText();
        size_t said = 0;
        for (size_t at = text.find("could not be read"); at != std::string::npos;
             at = text.find("could not be read", at + 1))
            ++said;
        EXPECT_EQ(said, c.reported ? 1u : 0u) << c.path;
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(fs::file_size(empty), 0u);
}

// The generic models read at start are the ones the window chooses from.
TEST_F(ViewerWindowTest, TheCatalogueReadAtStartChoosesTheModels) {
    auto catalogue = std::make_shared<ModelCatalogue>();
    auto entry = std::make_shared<Model3d>();
    std::snprintf(entry->modelFile, sizeof entry->modelFile, "%s", "Given Head.DAE");
    auto mesh = std::make_shared<GroupedMesh>();
    ASSERT_TRUE(mesh->LoadGeometry(std::string(STAGE_TEST_MODELS) + "/head.dae"));
    entry->mesh = mesh;
    catalogue->Add(entry);
    ViewerMainWindow::Options o = Options(Tmp("given.t3pj"), false);
    o.folders.generics = Tmp("no-generics");  // nothing to find there
    o.catalogue = catalogue;
    ViewerMainWindow w(o);
    w.show();
    CComponent light;
    light.header.kind = kClipDmx;
    std::snprintf(light.header.mediaPath, sizeof light.header.mediaPath, "%s", "/x/Spot.FIX");
    auto* f = new CFixture();
    f->kind = 110;
    std::snprintf(f->name, sizeof f->name, "Pan Tilt");
    f->AddChannel("PAN", 0, 100, 0, 0, 0, 255);
    f->AddChannel("TILT", 0, 100, 0, 0, 0, 255);
    light.fixtures.Add(f);
    ASSERT_EQ(w.AddLibraryObject(light), 1);
    EXPECT_STREQ(w.Document()->objects.items.back()->place.modelFile, "Given Head.DAE");
}

namespace {

// Mean grey of the (2r+1)-square around (x, y), inside the picture.
int Grey(const QImage& img, int x, int y, int r = 4) {
    int sum = 0, n = 0;
    for (int j = std::max(0, y - r); j <= std::min(img.height() - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(img.width() - 1, x + r); ++i) {
            sum += qGray(img.pixel(i, j));
            ++n;
        }
    return n ? sum / n : 0;
}

int Brightest(const QImage& img, int x, int y, int r) {
    int best = 0;
    for (int j = std::max(0, y - r); j <= std::min(img.height() - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(img.width() - 1, x + r); ++i)
            best = std::max(best, qGray(img.pixel(i, j)));
    return best;
}

}  // namespace

// A prebuilt stage as the main program drives it: with one moving head at
// full its beam is lit where the head points, panning moves the beam, and
// the 3D cursor shows. What is checked is what an operator sees (light along
// the beam, dark where it is not), not exact pixels.
TEST_F(ViewerWindowTest, APrebuiltStageShowsTheBeamWhereTheHeadPointsAndPanMovesIt) {
    const std::string project = Tmp("dmx-stage.t3pj");
    {
        C3dProject empty;
        ASSERT_EQ(empty.Save(project.c_str()), 0);
    }
    ViewerMainWindow::Options o = Options(project);
    o.folders = ShippedFolders();
    ViewerMainWindow w(o);
    w.show();
    ViewerRenderWorker& worker = *w.Worker();
    ASSERT_TRUE(WaitFor([&] { return worker.EngineReady() && !w.Picture().isNull(); }))
        << "no picture from the engine";
    auto rebuilds = [&] {
        const std::vector<int> used = worker.SceneFlagsUsed();
        return std::count(used.begin(), used.end(), 0xC0);
    };
    const auto before = rebuilds();
    ASSERT_TRUE(w.LoadPrebuiltStage(Shipped("Stage3D/[01]Club Stage.t3pj")));
    // The stage's own levels go in with its first full rebuild; the DMX sent
    // afterwards replaces them.
    ASSERT_TRUE(WaitFor([&] { return rebuilds() > before; }));
    int base = -1;
    Vector3 at, turn;
    {
        CLockGuard g(w.Document()->objects.lock, 0);
        for (const auto& obj : w.Document()->objects.items)
            if (obj->Name() == "Spot Left") {
                base = obj->device.baseChannel;
                at = Vector3(obj->place.posX, obj->place.posY, obj->place.posZ);
                turn = Vector3(obj->place.rotX, obj->place.rotY, obj->place.rotZ);
            }
    }
    ASSERT_GE(base, 0) << "the stage has its left spot";
    constexpr int kTilt = 64;  // 45 degrees from the hanging head's front
    auto show = [&](int pan, int dimmer) {
        uint8_t u[512] = {};
        u[base + 0] = static_cast<uint8_t>(pan);  // pan, 16 bits
        u[base + 2] = kTilt;  // tilt, 16 bits
        u[base + 4] = static_cast<uint8_t>(dimmer);  // dimmer
        u[base + 8] = 128;  // zoom: the lamp's own angle
        worker.StoreUniverse(0, u);
        // The head turns a few degrees a frame: it has settled long before.
        const int from = worker.RenderedFrames();
        EXPECT_TRUE(WaitFor([&] { return worker.RenderedFrames() > from + 45; }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        return w.Picture();
    };
    // Points along the beam, 1.5 to 4 m from the lamp (0.42 m up the head,
    // which hangs upside down).
    auto beam = [&](int panCoarse) {
        const float pan = 540.0f * panCoarse * 256 / 65536.0f;
        const float tilt = -180.0f * kTilt * 256 / 65536.0f;
        const Matrix4 r = Matrix4::Rotation(turn.x, turn.y, turn.z);
        const Vector3 dir = (r * Matrix4::Rotation(tilt, pan, 0)).TransformDir(Vector3(0, 0, 1));
        const Vector3 lamp = at + r.TransformDir(Vector3(0, 0.42f, 0));
        std::vector<QPoint> points;
        for (float t = 1.5f; t <= 4.01f; t += 0.5f) {
            const Vector3 p = lamp + dir * t;
            int x = 0, y = 0;
            if (worker.ProjectToPicture(p.x, p.y, p.z, &x, &y)) points.emplace_back(x, y);
        }
        return points;
    };
    constexpr int kLeft = 43, kRight = 128;  // pan 90 and 270 degrees
    const QImage dark = show(kLeft, 0);
    const QImage left = show(kLeft, 255);
    const QImage right = show(kRight, 255);
    const std::vector<QPoint> alongLeft = beam(kLeft), alongRight = beam(kRight);
    ASSERT_EQ(alongLeft.size(), 6u);
    ASSERT_EQ(alongRight.size(), 6u);
    auto litAlong = [&](const QImage& on, const std::vector<QPoint>& points) {
        int lit = 0;
        for (const QPoint& p : points)
            lit += Grey(on, p.x(), p.y()) > Grey(dark, p.x(), p.y()) + 12;
        return lit;
    };
    EXPECT_GE(litAlong(left, alongLeft), 5) << "no beam where the head points";
    EXPECT_LE(litAlong(left, alongRight), 1) << "light where the head does not point";
    EXPECT_GE(litAlong(right, alongRight), 5) << "the beam did not follow the pan";
    EXPECT_LE(litAlong(right, alongLeft), 1) << "the beam stayed where it was";

    // The cursor: reset to the origin by the load, drawn over the stage.
    int cx = 0, cy = 0;
    ASSERT_TRUE(worker.ProjectToPicture(0.2f, 0, 0, &cx, &cy));
    w.Cursor().Hide();
    const QImage hidden = show(kLeft, 0);
    EXPECT_GT(Brightest(dark, cx, cy, 12), Brightest(hidden, cx, cy, 12) + 40) << "no 3D cursor";
    if (const char* shots = std::getenv("HALVEX_SHOT_DIR")) {
        fs::create_directories(shots);
        left.save(QString::fromStdString(std::string(shots) + "/viewer-dmx-beam-left.png"));
        right.save(QString::fromStdString(std::string(shots) + "/viewer-dmx-beam-right.png"));
    }
}

TEST_F(ViewerWindowTest, EveryWindowFitsItsTextsInBothLanguages) {
    for (uint16_t lang : {hx::kLangEnglish, hx::kLangItalian}) {
        g_nUiLanguage.store(lang);
        ViewerMainWindow w(Options(Tmp("texts.t3pj"), false));
        w.show();
        QApplication::processEvents();
        auto cut = hx::kit::FindCutTexts(&w);
        EXPECT_TRUE(cut.empty()) << lang << " main: " << (cut.empty() ? "" : cut[0].toStdString());
        w.OnCommand(vcmd::kCursorSettings);
        w.OnCommand(vcmd::kRotate);
        QApplication::processEvents();
        for (QWidget* d :
             {static_cast<QWidget*>(w.CursorDialog()), static_cast<QWidget*>(w.RotationDialog())}) {
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->isVisible());
            // Over the main window.
            EXPECT_TRUE(w.frameGeometry().intersects(d->frameGeometry()));
            cut = hx::kit::FindCutTexts(d);
            EXPECT_TRUE(cut.empty()) << lang << ": " << (cut.empty() ? "" : cut[0].toStdString());
        }
        if (lang == hx::kLangItalian) {
            EXPECT_EQ(w.RotationDialog()->windowTitle(), QString::fromUtf8("Rotazione oggetti"));
        }
        // The base channel and universe dialogs of the selected lights.
        ViewerDmxChannelDialog channel(&w);
        ViewerDmxUniverseDialog universe(&w);
        for (CCustomDialog* d :
             {static_cast<CCustomDialog*>(&channel), static_cast<CCustomDialog*>(&universe)}) {
            d->show();
            QApplication::processEvents();
            EXPECT_TRUE(w.frameGeometry().intersects(d->frameGeometry()));
            cut = hx::kit::FindCutTexts(d);
            EXPECT_TRUE(cut.empty()) << lang << ": " << (cut.empty() ? "" : cut[0].toStdString());
            d->hide();
        }
        if (lang == hx::kLangItalian) {
            EXPECT_EQ(channel.windowTitle(),
                      QString::fromUtf8("Imposta il canale DMX di base dei dispositivi"));
        }
    }
    g_nUiLanguage.store(hx::kLangEnglish);
}

}  // namespace
