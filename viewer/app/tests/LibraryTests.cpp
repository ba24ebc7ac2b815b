// The object and stage libraries: names, groups, the grid layout and its
// keyboard, and both panels driven through the main window's commands.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "ViewerTestSupport.h"
#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "platform/ui/Dialogs.h"
#include "viewer/app/ViewerLibrary.h"
#include "viewer/app/ViewerLibraryPanels.h"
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
// into the open project (name and path kept) and hides the panel.
TEST_F(ViewerPanels, StageLibraryLoadsTheClickedStageIntoTheProject) {
    const std::string stages = Folder("Stage3D");
    WriteStage(stages + "/[03]Arena.t3pj", 3);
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

    const std::string name = w.Document()->GetHeader().projectName;
    w.OnCommand(vcmd::kOpenStages);
    ASSERT_TRUE(panel->isVisible());
    Click(view, view->ItemRect(1).center(), true);  // double click: load
    EXPECT_FALSE(panel->isVisible());
    ASSERT_TRUE(WaitFor([&] { return w.Document()->objects.Size() == 3u; }));
    EXPECT_EQ(w.ProjectPath(), project);
    EXPECT_EQ(std::string(w.Document()->GetHeader().projectName), name);
    EXPECT_GT(w.Document()->changeCounter.load(), 0);
}
