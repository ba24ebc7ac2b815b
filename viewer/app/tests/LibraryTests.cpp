// The object and stage libraries: names, groups, the grid layout and its
// keyboard, and both panels driven through the main window's commands.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <set>

#include "ViewerTestSupport.h"
#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"
#include "common/core/RegistryAccess.h"
#include "common/model/Fixture.h"
#include "platform/ui/Dialogs.h"
#include "viewer/app/ViewerLibrary.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerLibraryPanels.h"
#include "viewer/app/ViewerLibraryPictures.h"
#include "viewer/app/ViewerPanelHost.h"
#include "viewer/document/StageProject.h"

using namespace viewertest;
namespace fs = std::filesystem;

namespace {

std::string Folder(const std::string& name) {
    const std::string dir = Tmp(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A .FIX file holding a DMX clip with one fixture of the given name.
void WriteObject(const std::string& path, const char* fixtureName) {
    CComponent clip;
    clip.header.kind = kClipDmx;
    auto* f = new CFixture();
    f->kind = 1;
    std::snprintf(f->name, sizeof f->name, "%s", fixtureName);
    f->AddChannel("MAIN", 0, 100, 0, 0, 0, 255);
    clip.fixtures.Add(f);
    ASSERT_EQ(hx::fixtures::WriteFixFile(clip, path), 0);
}

void Click(QWidget* w, QPoint p, bool twice = false) {
    QTest::mouseClick(w, Qt::LeftButton, {}, p);
    if (twice) QTest::mouseDClick(w, Qt::LeftButton, {}, p);
}

}  // namespace

TEST(ViewerLibrary, ItemNamesFromFileNames) {
    const std::pair<const char*, const char*> cases[] =
        {
            {"[A1]Spot.FIX", "Spot"},
            {"Par.64.FIX", "Par"},
            {"/stages/[03]Arena.t3pj", "Arena"},
            {"[1]x]Wash.FIX", "Wash"},
            {"Beam.v2]x.FIX", "Beam"},  // a "]" after the first "." does not count
            {"Plain", "Plain"},
        };
    for (const auto& [file, name] : cases) EXPECT_EQ(vlib::ItemName(file), name) << file;
}

TEST(ViewerLibrary, GroupsInByteOrderWithCustomLast) {
    const std::string root = Folder("groups");
    for (const char* d : {"[02]Moving Heads", "custom", "[01]Bars", ".hidden"})
        fs::create_directories(root + "/" + d);
    std::ofstream(root + "/file.FIX") << "x";
    const auto groups = vlib::ObjectGroups(root);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].shown, "Bars");
    EXPECT_EQ(groups[1].shown, "Moving Heads");
    EXPECT_EQ(groups[2].shown, "Custom");
    EXPECT_EQ(groups[2].folder, "custom");  // line 3 opens the folder custom

    const std::string other = Folder("groups-case");
    for (const char* d : {"alpha", "Zeta"}) fs::create_directories(other + "/" + d);
    const auto byteOrder = vlib::ObjectGroups(other);
    ASSERT_EQ(byteOrder.size(), 2u);
    EXPECT_EQ(byteOrder[0].shown, "Zeta");
    EXPECT_EQ(byteOrder[1].shown, "alpha");
}

TEST(ViewerLibrary, GridPlacesCellsAndStepsByTheWholeRow) {
    const vlib::Layout two = vlib::LayOut(400, 300, 292, 200, 3, 0);
    EXPECT_EQ(two.cellWidth, 146);
    EXPECT_EQ(two.cellHeight, 100);
    ASSERT_EQ(two.cells.size(), 3u);
    EXPECT_EQ(two.cells[0].topLeft(), QPoint(3, 11));
    EXPECT_EQ(two.cells[1].topLeft(), QPoint(155, 11));
    EXPECT_EQ(two.cells[2].topLeft(), QPoint(3, 117));
    EXPECT_EQ(two.itemsPerRow, 2);  // also with a part-filled second row
    EXPECT_EQ(two.contentHeight, 100 + 106 + 9);

    const vlib::Layout empty = vlib::LayOut(400, 300, 292, 200, 0, 0);
    EXPECT_TRUE(empty.cells.empty());
    EXPECT_EQ(empty.contentHeight, 100 + 9);
    const vlib::Layout stages = vlib::LayOut(600, 400, 495, 310, 1, 40);
    EXPECT_EQ(stages.cells[0], QRect(3, 11 - 40, 247, 155));

    // Keys: Left with nothing selected takes the first; Right on the last
    // changes nothing; Down goes one whole row further.
    App();
    ViewerLibraryView view(292, 200);
    std::vector<std::unique_ptr<CComponent>> items;
    std::vector<const CComponent*> pointers;
    for (int i = 0; i < 3; ++i) {
        items.push_back(std::make_unique<CComponent>());
        items.back()->header.kind = vlib::kObjectKind;
        pointers.push_back(items.back().get());
    }
    view.resize(400 + view.findChild<QScrollBar*>()->sizeHint().width(), 300);
    view.SetItems(pointers);
    EXPECT_EQ(view.ItemRect(1).left(), 155);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.ItemState(0), 2);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.ItemState(2), 2);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.ItemState(2), 2);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.ItemState(0), 2);
}

class ViewerPanels : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    hx::ScriptedDialogs dialogs;
};

// The object library through the main window: groups listed, objects named
// from their files, Add and a double click put the clicked object on stage.
TEST_F(ViewerPanels, ObjectLibraryAddsTheClickedObject) {
    const std::string objects = Folder("Fixtures3D");
    fs::create_directories(objects + "/[02]Walls");
    fs::create_directories(objects + "/[01]Bars");
    WriteObject(objects + "/[02]Walls/[A1]Spot.FIX", "Big MODEGRP_WALL");
    WriteObject(objects + "/[02]Walls/Par.64.FIX", "MODEGRP_LIGHT");
    std::ofstream(objects + "/[02]Walls/Broken.FIX") << "not a fixture";

    ViewerMainWindow w(Options(Tmp("objects.t3pj"), false));
    w.Panels()->SetLibraryFolders(objects, Folder("Stage3D-empty"));
    w.show();
    w.OnCommand(vcmd::kAddObject);
    ViewerObjectPanel* panel = w.Panels()->ObjectPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->GroupList()->count(), 2);
    EXPECT_EQ(panel->GroupList()->item(0)->text(), "Bars");
    EXPECT_EQ(panel->View()->ItemCount(), 0);
    dialogs.answerMessage(hx::IDOK);
    panel->GroupList()->setCurrentRow(1);
    ASSERT_EQ(dialogs.messages().size(), 1u);  // the file that is not a fixture
    EXPECT_NE(dialogs.messages()[0].text.find("Invalid format file"), std::string::npos);
    ViewerLibraryView* view = panel->View();
    ASSERT_EQ(view->ItemCount(), 2);
    EXPECT_EQ(view->ItemText(0), "Par");
    EXPECT_EQ(view->ItemText(1), "Spot");

    // Escape leaves the panel open; Add without a clicked object adds nothing.
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    const size_t before = w.Document()->objects.Size();
    panel->Add();
    QApplication::processEvents();
    EXPECT_EQ(w.Document()->objects.Size(), before);

    // A double click on empty space posts nothing; on an object it adds it.
    const size_t posted = w.Panels()->Posted().size();
    Click(view, QPoint(view->width() - 30, view->height() - 5), true);
    EXPECT_EQ(w.Panels()->Posted().size(), posted);
    Click(view, view->ItemRect(1).center(), true);
    ASSERT_TRUE(WaitFor([&] { return w.Document()->objects.Size() == before + 1; }));
    const auto& added = *w.Document()->objects.items.back();
    EXPECT_EQ(added.place.group, 4);  // named MODEGRP_WALL
    // As the editor's add-all puts it: a wall stands at its own place,
    // unmarked, under one undo step.
    EXPECT_EQ(added.place.selection, 0);
    EXPECT_EQ(added.place.posZ, 3.0f);
    EXPECT_GE(added.Id(), kFirstObjectId);
    ASSERT_EQ(w.Document()->UndoCount(), 1);
    {
        C3dUndoData step;
        ASSERT_TRUE(w.Document()->PopUndo(step));
        EXPECT_STREQ(step.name, "AddAll From Editor");
    }

    // Exit hides; the next request shows the same panel where it stood.
    panel->move(panel->pos() - QPoint(17, 9));
    const QPoint stood = panel->pos();
    panel->Exit();
    EXPECT_FALSE(panel->isVisible());
    w.OnCommand(vcmd::kAddObjectButton);
    EXPECT_EQ(w.Panels()->ObjectPanel(), panel);
    EXPECT_EQ(panel->pos(), stood);
    EXPECT_EQ(panel->CurrentGroup(), 1);
}

// The stage library: ".t3pj" files in any case, Load puts the clicked stage
// into the open project and hides the panel. The loaded stage is the open
// project in every respect: its path stays (the name follows it), it is the
// last project and first in the recent list, the title, the mode, the 3D
// cursor, the light and haze controls and the render worker's room all
// follow it, and it counts as changed.
TEST_F(ViewerPanels, StageLibraryLoadsTheClickedStageIntoTheProject) {
    const std::string stages = Folder("Stage3D");
    WriteStage(stages + "/[03]Arena.t3pj", 3);
    {
        C3dProject arena;
        ASSERT_EQ(arena.Load((stages + "/[03]Arena.t3pj").c_str()), 0);
        arena.EditHeader([](C3dProjectHeader& h) {
            h.roomLightLevel = 20;
            h.hazeOn = 1;
            h.hazeDensity = 70;
        });
        ASSERT_EQ(arena.Save((stages + "/[03]Arena.t3pj").c_str()), 0);
    }
    WriteStage(stages + "/Show.T3PJ", 1);
    std::ofstream(stages + "/notes.txt") << "x";
    const std::string project = Tmp("open-stage.t3pj");
    WriteStage(project, 1);

    ViewerMainWindow w(Options(project, false));
    w.Panels()->SetLibraryFolders(Folder("Fixtures3D-empty"), stages);
    w.show();
    w.OnCommand(vcmd::kOpenStages);
    ViewerStagePanel* panel = w.Panels()->StagePanel();
    ASSERT_NE(panel, nullptr);
    ViewerLibraryView* view = panel->View();
    ASSERT_EQ(view->ItemCount(), 2);
    EXPECT_EQ(view->ItemText(0), "Show");  // byte order of the file names
    EXPECT_EQ(view->ItemText(1), "Arena");
    EXPECT_EQ(view->ItemRect(0).size(), QSize(247, 155));

    // Load with nothing clicked hides the panel and loads nothing.
    panel->Load();
    EXPECT_FALSE(panel->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(w.Document()->objects.Size(), 1u);

    // Meanwhile: the camera mode, the cursor moved, the recent list elsewhere.
    w.OnCommand(vcmd::kCameraMode);
    w.Cursor().MoveTo(1.5f, 0.5f, 2.0f);
    CRegistryAccess r;
    r.SetBaseKey("Software\\");
    r.WriteString("OrvaneViewer\\Configuration", "LastOpenProject", "/elsewhere.t3pj");
    r.WriteString("OrvaneViewer\\Configuration", "LastFile00", "/elsewhere.t3pj");

    w.OnCommand(vcmd::kOpenStages);
    ASSERT_TRUE(panel->isVisible());
    Click(view, view->ItemRect(1).center(), true);  // double click: load
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(WaitFor([&] { return w.Document()->objects.Size() == 3u; }));
    EXPECT_EQ(w.ProjectPath(), project);
    EXPECT_STREQ(w.Document()->GetHeader().projectName, "open-stage.t3pj");
    EXPECT_GT(w.Document()->changeCounter.load(), 0);
    EXPECT_EQ(w.windowTitle().toStdString(), "OrvaneViewer: " + project);
    std::string last;
    r.ReadString("OrvaneViewer\\Configuration", "LastOpenProject", "", &last);
    EXPECT_EQ(last, project);
    ASSERT_FALSE(ViewerMainWindow::ReadRecent().empty());
    EXPECT_EQ(ViewerMainWindow::ReadRecent().front(), project);
    EXPECT_EQ(w.InteractionMode(), 0);
    EXPECT_EQ(w.Cursor().Position(0), 0.0f);
    EXPECT_EQ(w.Cursor().Position(2), 0.0f);
    EXPECT_EQ(w.LightSlider()->value(), 20);
    EXPECT_EQ(w.HazeSlider()->value(), 70);
    EXPECT_FLOAT_EQ(w.Worker()->Light().ambient, 20 * 0.08f);
    EXPECT_EQ(w.Worker()->Fog().fogOn, 1);
    EXPECT_FLOAT_EQ(w.Worker()->Fog().amount, 70 * 0.8f / 100);

    // A stage that cannot be read leaves the project as it was.
    std::ofstream(stages + "/Show.T3PJ", std::ios::trunc) << "damaged";
    EXPECT_FALSE(w.LoadPrebuiltStage(stages + "/Show.T3PJ"));
    EXPECT_EQ(w.Document()->objects.Size(), 3u);
}

// The libraries show a picture of each object and stage, rendered once: a
// later window (a later run) takes them from the user's cache.
TEST_F(ViewerPanels, LibraryCellsShowPicturesRenderedOnceAndKept) {
    const std::string cache = Folder("pictures");
    auto open = [&](ViewerMainWindow::Options o) {
        o.folders = ShippedFolders();
        o.catalogue = std::make_shared<ModelCatalogue>();
        o.catalogue->Load(o.folders.generics);
        o.pictureCache = cache;
        return o;
    };
    auto picturesShown = [](ViewerLibraryView* view) {
        const QImage cells = view->grab().toImage();
        cells.save(QString::fromStdString(Tmp("library-cells.png")));  // for a failure
        std::vector<QImage> pictures;
        for (int i = 0; i < view->ItemCount(); ++i) {
            const QRect r = view->ItemRect(i);
            pictures.push_back(cells.copy(r.adjusted(4, 4, -4, -r.height() / 5)));
        }
        return pictures;
    };
    // A picture shows something: many different greys, not one outline.
    auto busy = [](const QImage& p) {
        std::set<int> greys;
        for (int y = 0; y < p.height(); y += 2)
            for (int x = 0; x < p.width(); x += 2) greys.insert(qGray(p.pixel(x, y)));
        return greys.size() > 24;
    };
    int objects = 0;
    {
        C3dProject empty;  // an existing project: no stage browser of its own
        ASSERT_EQ(empty.Save(Tmp("pictures.t3pj").c_str()), 0);
    }
    {
        ViewerMainWindow w(open(Options(Tmp("pictures.t3pj"), false)));
        w.Panels()->SetLibraryFolders(Shipped("Fixtures3D"), Shipped("Stage3D"));
        w.show();
        w.OnCommand(vcmd::kAddObject);
        ViewerObjectPanel* panel = w.Panels()->ObjectPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_GE(panel->GroupList()->count(), 1);
        panel->GroupList()->setCurrentRow(0);  // the moving heads
        ViewerLibraryView* view = panel->View();
        objects = view->ItemCount();
        ASSERT_GE(objects, 2);
        ViewerLibraryPictures& pictures = *w.Panels()->Pictures();
        // A paint asks for the pictures; the wait leaves the cores to the
        // renderer (the view repaints itself as each picture comes). Each
        // picture is rendered in software: beside five other such tests and
        // a busy loop on each core, the two stages took over the usual
        // two minutes, so these waits have a limit of their own, which only
        // catches a hang.
        constexpr auto kRenderLimit = std::chrono::minutes(6);
        view->repaint();
        ASSERT_TRUE(
            WaitFor([&] { return pictures.RenderedCount() + pictures.FailedCount() >= objects; },
                    kRenderLimit))
            << "the pictures were not rendered";
        EXPECT_EQ(pictures.FailedCount(), 0);
        const std::vector<QImage> shown = picturesShown(view);
        for (const QImage& p : shown) EXPECT_TRUE(busy(p)) << "a cell shows no picture";
        EXPECT_NE(shown[0], shown[1]) << "two objects, one picture";
        // The stage library too.
        w.OnCommand(vcmd::kOpenStages);
        ViewerLibraryView* stages = w.Panels()->StagePanel()->View();
        ASSERT_EQ(stages->ItemCount(), 2);
        stages->repaint();
        ASSERT_TRUE(WaitFor(
            [&] { return pictures.RenderedCount() + pictures.FailedCount() >= objects + 2; },
            kRenderLimit))
            << "the stages' pictures were not rendered";
        EXPECT_EQ(pictures.FailedCount(), 0);
        for (const QImage& p : picturesShown(stages)) EXPECT_TRUE(busy(p)) << "a stage shows none";
        EXPECT_TRUE(fs::exists(pictures.CacheFile(Shipped("Stage3D/[01]Club Stage.t3pj"))));
        if (const char* shots = std::getenv("HALVEX_SHOT_DIR")) {
            fs::create_directories(shots);
            panel->grab().save(
                QString::fromStdString(std::string(shots) + "/object-library-pictures.png"));
            w.Panels()->StagePanel()->grab().save(
                QString::fromStdString(std::string(shots) + "/stage-library-pictures.png"));
        }
    }
    // A later run reads them: nothing is rendered again.
    ViewerMainWindow w(open(Options(Tmp("pictures.t3pj"), false)));
    w.Panels()->SetLibraryFolders(Shipped("Fixtures3D"), Shipped("Stage3D"));
    w.show();
    w.OnCommand(vcmd::kAddObject);
    ViewerLibraryView* view = w.Panels()->ObjectPanel()->View();
    ASSERT_EQ(view->ItemCount(), objects);
    view->repaint();
    for (const QImage& p : picturesShown(view)) EXPECT_TRUE(busy(p));
    EXPECT_EQ(w.Panels()->Pictures()->RenderedCount(), 0);
}
