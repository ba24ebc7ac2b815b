// What the viewer does with the main program's device hand-overs, and the
// object editing commands, on a document with its selection and 3D cursor.
#include <gtest/gtest.h>

#include <QMenu>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ViewerTestSupport.h"
#include "common/link/ExtSyncPacket.h"
#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/Fixture.h"
#include "platform/ui/Dialogs.h"
#include "viewer/app/ObjectEditing.h"
#include "viewer/app/ViewerLink.h"
#include "viewer/app/ViewerLinkSync.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

using namespace viewertest;
namespace fs = std::filesystem;

namespace {

// A device as the main program hands it over: a label, a base channel and
// one fixture whose name may carry the object group.
DMX_DevViewer* Device(const char* label, int base, const char* fixtureName = "Head",
                      int universe = 0) {
    // Each call makes a new device, so handing over "the same" device twice means two separate
    // objects with equal labels. The base channel counts from 0, as the document stores it.
    auto* d = new DMX_DevViewer();
    std::snprintf(d->data.deviceName, sizeof d->data.deviceName, "%s", label);
    std::snprintf(d->data.clipName, sizeof d->data.clipName, "%s clip", label);
    d->data.baseChannel = static_cast<int16_t>(base);
    d->data.universe = static_cast<int16_t>(universe);
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "%s", fixtureName);
    f->AddChannel("MAIN", 0, 100, 0, 0, 0, 255);
    d->fixtures.push_back(f);
    return d;
}

// One document, cursor and selection shared by the link side and the editor, so a test can hand
// devices over and then edit them. The order of the members matters: sync and editor refer to the
// three before them, which must be built first and destroyed last.
struct Stage {
    C3dProject doc;
    ViewerCursor cursor;
    ViewerSelection selection;
    ViewerLinkSync sync{&doc, cursor, selection,
                        ViewerModelFolders{STAGE_TEST_MODELS, STAGE_TEST_MODELS}};
    ViewerObjectEditor editor{&doc, cursor, selection, nullptr};
    hx::ScriptedDialogs dialogs;

    Stage() {
        App();
        cursor.Reset();
    }
    // A timeline hand-over with mode 2, as the link hands it on.
    void HandOver(std::initializer_list<DMX_DevViewer*> devices, int code = kExtCodeSyncTimeline,
                  int mode = 2) {
        ViewerSyncList list;
        list.code = code;
        list.mode = mode;
        for (DMX_DevViewer* d : devices) list.devices.entries.push_back(d);
        // A failed ASSERT here leaves only this helper, not the test that called it; the test goes
        // on and fails at its next count.
        ASSERT_EQ(sync.OnRequest(&list, code), 0);
    }
    size_t Count() {
        CLockGuard g(doc.objects.lock, 0);
        return doc.objects.items.size();
    }
    // The lock is released on return, so the pointer is good only while the object stays in the
    // document. An index past the end throws.
    DMX_DevViewer3d* At(size_t i) {
        CLockGuard g(doc.objects.lock, 0);
        return doc.objects.items.at(i).get();
    }
    // Oldest step first: steps pop newest first and each is put at the front, so back() is the
    // latest. This empties the undo stack, so read UndoCount before calling it.
    std::vector<std::string> UndoNames() {
        std::vector<std::string> names;
        C3dUndoData e;
        while (doc.PopUndo(e)) names.insert(names.begin(), e.name);
        return names;
    }
    // Selects the objects with these ids, the last one primary.
    void Select(std::initializer_list<int32_t> ids) {
        std::vector<K3D_SelEntry> entries;
        for (int32_t id : ids) entries.push_back({id, 0, {}});
        // Exactly one entry carries the mark of the primary object; an empty list has none to
        // mark.
        if (!entries.empty()) entries.back().last = 1;
        selection.OnSelectionChanged(entries.data(), static_cast<int>(entries.size()), &doc,
                                     cursor);
    }
};

TEST(ViewerHandOver, LightsFollowTheCursorAndAWallGoesToTheBack) {
    Stage s;
    const float pos[3] = {1, 0, 0}, inc[3] = {0.25f, 0.25f, 0.25f};
    // Starting at x 1 with steps of 0.25, three lights land on 1, 1.25 and 1.5.
    s.cursor.SetFromDialog(1, pos, inc);
    s.HandOver({Device("Spot A", 0), Device("Spot B", 10), Device("Spot C", 20)});
    ASSERT_EQ(s.Count(), 3u);
    const float xs[3] = {1.0f, 1.25f, 1.5f};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(s.At(i)->place.posX, xs[i]) << i;
        EXPECT_GE(s.At(i)->Id(), kFirstObjectId);
        EXPECT_EQ(s.At(i)->place.selection, 1);
        EXPECT_EQ(s.At(i)->place.group, kGroupLight);
    }
    EXPECT_NE(s.At(0)->Id(), s.At(1)->Id());
    // The cursor rests on the last light placed, not one step beyond it at 1.75.
    EXPECT_FLOAT_EQ(s.cursor.Position(0), 1.5f);
    EXPECT_EQ(s.selection.Ids().size(), 3u);
    EXPECT_GT(s.doc.changeCounter.load(), 0);

    // A wall goes to (0, 0, 3) and replaces the wall before it.
    s.HandOver({Device("Back", 0, "Wall MODEGRP_WALL")});
    s.HandOver({Device("Back 2", 0, "Wall MODEGRP_WALL")});
    // Three lights and one wall: the second wall took the place of the first.
    ASSERT_EQ(s.Count(), 4u);
    DMX_DevViewer3d* wall = s.At(3);
    EXPECT_EQ(wall->Label(), "Back 2");
    EXPECT_EQ(wall->place.group, kGroupWall);
    EXPECT_EQ(wall->place.selection, 0);
    EXPECT_FLOAT_EQ(wall->place.posX, 0);
    EXPECT_FLOAT_EQ(wall->place.posZ, 3.0f);
    // Placing a wall takes the cursor along to its depth.
    EXPECT_FLOAT_EQ(s.cursor.Position(2), 3.0f);
}

TEST(ViewerHandOver, TheSameSelectionTwiceAddsItsDevicesOnce) {
    Stage s;
    s.HandOver({Device("Spot", 0), Device("Wash", 8)});
    ASSERT_EQ(s.Count(), 2u);
    s.HandOver({Device("Spot", 0), Device("Wash", 8)});
    EXPECT_EQ(s.Count(), 2u);
    // The first hand-over records an update and an add, the second only an update, because neither
    // label was new.
    EXPECT_EQ(s.UndoNames(),
              (std::vector<std::string>{"Update From Editor", "AddAll From Editor",
                                        "Update From Editor"}));
    // A label differing only in case is another device.
    s.HandOver({Device("SPOT", 0)});
    EXPECT_EQ(s.Count(), 3u);
}

// Neither the project code nor modes 1 and 4 may leave a trace: no object, no undo step and no
// change that would make the document look edited.
TEST(ViewerHandOver, AProjectHandOverAndOtherModesChangeNothing) {
    Stage s;
    s.HandOver({Device("Spot", 0)}, kExtCodeSyncProject, 2);
    for (int mode : {1, 4}) s.HandOver({Device("Spot", 0)}, kExtCodeSyncTimeline, mode);
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.doc.UndoCount(), 0);
    EXPECT_EQ(s.doc.changeCounter.load(), 0);
}

TEST(ViewerHandOver, ALabelBecomesAModelFileOnlyWhenItIsAPlainName) {
    const fs::path root = Tmp("labels");
    fs::create_directories(root / "models");
    // Both files exist, so the first label fails to give a model because of its path and not
    // because the file is missing.
    std::ofstream(root / "Outside.DAE") << "not a model";
    std::ofstream(root / "models" / "Inside.DAE") << "not a model";
    C3dProject doc;
    ViewerCursor cursor;
    ViewerSelection selection;
    ViewerLinkSync sync(&doc, cursor, selection,
                        ViewerModelFolders{(root / "models").string(), (root / "none").string()});
    DmxDevViewerList list;
    list.entries = {Device("../Outside.fix", 0), Device("Inside.fix", 0)};
    // Both devices are added; a label that is not a plain name costs the device its own model, not
    // its place on stage.
    ASSERT_EQ(sync.AddAllObjects(list), 2);
    CLockGuard g(doc.objects.lock, 0);
    // The fallback model from the test folder stands in for the label with a path in it.
    EXPECT_STREQ(doc.objects.items[0]->place.modelFile, "TESTOBJ_01.DAE");
    EXPECT_STREQ(doc.objects.items[1]->place.modelFile, "Inside.DAE");
}

TEST(ViewerHandOver, DmxFramesGoToTheirBytesAndAShowRequestRaises) {
    Stage s;
    std::vector<uint8_t> universes(2048, 0);
    int raised = 0;
    s.sync.storeDmx = [&](int offset, const uint8_t* bytes, int count) {
        std::memcpy(universes.data() + offset, bytes, static_cast<size_t>(count));
    };
    s.sync.raiseWindow = [&] { ++raised; };
    ViewerDmxUpdate u;
    // Universe 2 starts at 2 * 512 = 1024 and ends at 1535. The bytes on either side, 1023 and
    // 1536, must stay 0.
    u.offset = 1024;
    u.count = 512;
    u.universe = 2;
    std::memset(u.bytes, 9, sizeof u.bytes);
    EXPECT_EQ(s.sync.OnRequest(&u, kExtCodeDmxFrame), 0);
    EXPECT_EQ(universes[1023], 0);
    EXPECT_EQ(universes[1024], 9);
    EXPECT_EQ(universes[1535], 9);
    EXPECT_EQ(universes[1536], 0);
    EXPECT_EQ(s.sync.OnRequest(nullptr, kExtCodeShow), 0);
    EXPECT_EQ(raised, 1);
    // A frame without data is refused with -1, whereas the show request above carries no data and
    // succeeds.
    EXPECT_EQ(s.sync.OnRequest(nullptr, kExtCodeDmxFrame), -1);
}

// ---------------------------------------------------------------- editing

struct EditStage : Stage {
    EditStage() {
        const float pos[3] = {0, 0, 0}, inc[3] = {1, 1, 1};
        cursor.SetFromDialog(1, pos, inc);
        HandOver({Device("A", 0), Device("B", 10), Device("C", 20)});  // x 0, 1, 2
        ids = {At(0)->Id(), At(1)->Id(), At(2)->Id()};
    }
    // Goes from key to command to editor, so a test covers the key table as well as the command. A
    // command of 0 means the key has none.
    void Key(int key, Qt::KeyboardModifiers mods) {
        const int command = ViewerObjectEditor::KeyCommand(key, mods);
        ASSERT_NE(command, 0) << key;
        ASSERT_TRUE(editor.OnCommand(command));
    }
    std::vector<int32_t> ids;
};

TEST(ViewerEditing, PasteKeepsTheCopiesPlacesAroundTheCursor) {
    EditStage s;
    s.Select({s.ids[0], s.ids[1]});  // B primary at x 1
    s.Key(Qt::Key_C, Qt::ControlModifier);
    const float pos[3] = {5, 0.5f, -2}, inc[3] = {1, 1, 1};
    s.cursor.SetFromDialog(1, pos, inc);
    s.Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(s.Count(), 5u);
    // Pasted objects are appended after the three originals, in the order they were copied.
    DMX_DevViewer3d* a = s.At(3);
    DMX_DevViewer3d* b = s.At(4);
    EXPECT_FLOAT_EQ(b->place.posX, 5);
    EXPECT_FLOAT_EQ(b->place.posY, 0.5f);
    // The primary object lands on the cursor and the others keep their distance from it: B moves
    // from x 1 to 5, so A moves from 0 to 4.
    EXPECT_FLOAT_EQ(b->place.posZ, -2);
    EXPECT_FLOAT_EQ(a->place.posX, 4);  // one to the left, as A sat beside B
    EXPECT_EQ(a->Label(), "A");
    for (DMX_DevViewer3d* o : {a, b}) {
        EXPECT_GE(o->Id(), kFirstObjectId);
        // A copy must not reuse an original's id, since selection and editing find objects by id.
        EXPECT_EQ(std::count(s.ids.begin(), s.ids.end(), o->Id()), 0);
        EXPECT_EQ(o->place.selection, 1);
    }
    EXPECT_EQ(s.selection.Ids(), (std::vector<int32_t>{a->Id(), b->Id()}));
    // The selection passes to the copies; the originals lose their mark.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.At(i)->place.selection, 0);
    EXPECT_EQ(s.UndoNames().back(), "Paste");
    // Shift+Insert pastes as well.
    s.Key(Qt::Key_Insert, Qt::ShiftModifier);
    // The clipboard survives a paste, so the same two objects come in again: 5 + 2 = 7.
    EXPECT_EQ(s.Count(), 7u);
}

TEST(ViewerEditing, CutDeletesWithoutCopyingAndTheDeletedCannotBeCopied) {
    EditStage s;
    s.Select({s.ids[0]});
    s.Key(Qt::Key_C, Qt::ControlModifier);  // A on the clipboard
    s.Select({s.ids[2]});
    // The answer is set before the command, because the question is put and answered inside the
    // key call.
    s.dialogs.answerMessage(hx::IDOK);
    s.Key(Qt::Key_X, Qt::ControlModifier);  // C deleted
    ASSERT_EQ(s.Count(), 2u);
    EXPECT_TRUE(s.selection.Empty());
    s.Key(Qt::Key_C, Qt::ControlModifier);  // nothing selected: the clipboard keeps A
    s.Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(s.Count(), 3u);
    // A comes back and not C, which shows that the cut left the clipboard alone.
    EXPECT_EQ(s.At(2)->Label(), "A");

    // Cancel at the question deletes nothing.
    s.Select({s.ids[1]});
    s.dialogs.answerMessage(hx::IDCANCEL);
    s.Key(Qt::Key_Delete, {});
    EXPECT_EQ(s.Count(), 3u);
}

TEST(ViewerEditing, UndoAfterDeleteRestoresAndRedoDeletesAgain) {
    EditStage s;
    s.Select({s.ids[0], s.ids[2]});
    s.dialogs.answerMessage(hx::IDOK);
    // Delete returns the number of objects removed, here A and C.
    EXPECT_EQ(s.editor.Delete(), 2);
    ASSERT_EQ(s.Count(), 1u);
    ASSERT_TRUE(s.doc.UndoCommand());
    ASSERT_EQ(s.Count(), 3u);
    // Undo restores the objects with their ids and at their old places in the list, so A is first
    // and C last again.
    EXPECT_EQ(s.At(0)->Id(), s.ids[0]);
    EXPECT_EQ(s.At(2)->Label(), "C");
    ASSERT_TRUE(s.doc.RedoCommand());
    ASSERT_EQ(s.Count(), 1u);
    // After the redo only B is left, now at index 0.
    EXPECT_EQ(s.At(0)->Id(), s.ids[1]);
}

TEST(ViewerEditing, ChannelAndUniverseOfTheSelectedLights) {
    EditStage s;
    // Without a selection: told, nothing recorded.
    s.selection.Clear();
    s.dialogs.answerMessage(hx::IDOK);
    // The result tells the cases apart: -1 with nothing selected, 0 when the question is
    // cancelled, otherwise the number of lights changed.
    EXPECT_EQ(s.editor.SetDmxChannel(), -1);
    EXPECT_EQ(s.dialogs.messages().size(), 1u);
    const int steps = s.doc.UndoCount();

    struct Case {
        const char* text;
        int16_t stored;
    };
    // The user types channels from 1 to 512 and the document stores them from 0, so "12" gives 11
    // and "512" gives 511. A number out of range or text that is no number gives 0.
    for (const Case c : {Case{"600", 0}, Case{"12", 11}, Case{"abc", 0}, Case{"512", 511}}) {
        s.Select({s.ids[0], s.ids[1]});
        std::string offered;
        s.editor.askChannel = [&](const std::string& initial) -> std::optional<std::string> {
            offered = initial;
            return std::string(c.text);
        };
        // Read before the command changes it. B is primary, so the texts offered are "11", "1",
        // "12" and "1" in turn, each following from the channel stored the round before.
        const std::string primary = std::to_string(s.At(1)->device.baseChannel + 1);
        EXPECT_EQ(s.editor.SetDmxChannel(), 2) << c.text;
        EXPECT_EQ(offered, primary);
        EXPECT_EQ(s.At(0)->device.baseChannel, c.stored) << c.text;
        EXPECT_EQ(s.At(1)->device.baseChannel, c.stored) << c.text;
        // C is not selected and keeps its channel.
        EXPECT_EQ(s.At(2)->device.baseChannel, 20);
        EXPECT_EQ(s.doc.updateMode.load(), 0x10);
    }
    // Channel 0 shows as channel 1.
    s.editor.askChannel = [](const std::string&) { return std::optional<std::string>("600"); };
    s.editor.SetDmxChannel();
    EXPECT_NE(s.selection.StatusText().find("C:001"), std::string::npos)
        << s.selection.StatusText();
    // Cancelled: the step is recorded all the same, nothing changes.
    s.editor.askChannel = [](const std::string&) { return std::optional<std::string>(); };
    EXPECT_EQ(s.editor.SetDmxChannel(), 0);
    // Four cases, the extra "600" and the cancelled question make six steps.
    EXPECT_EQ(s.doc.UndoCount(), steps + 6);
    EXPECT_EQ(s.UndoNames().back(), "Set Dmx Channel");

    // Universes 2 and 3 are stored as chosen, while 7 is out of range and becomes 0. A and B are
    // still selected, hence the result 2.
    for (const auto& [chosen, stored] : {std::pair{2, 2}, std::pair{7, 0}, std::pair{3, 3}}) {
        s.editor.askUniverse = [chosen](int) { return std::optional<int>(chosen); };
        EXPECT_EQ(s.editor.SetDmxUniverse(), 2);
        EXPECT_EQ(s.At(0)->device.universe, stored) << chosen;
    }
}

TEST(ViewerEditing, ManualChangesAndLibraryObjectsReachTheStage) {
    EditStage s;
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "Saved");
    f->AddChannel("MAIN", 0, 100, 80, 80, 0, 255);
    f->AddChannel("COLOR R", 0, 100, 80, 80, 0, 255);
    std::vector<CFixture*> fixtures{f};
    const int scene = s.doc.sceneUpdates.load();
    // The new list replaces the fixtures of B: its single "Head" gives way to the single "Saved".
    EXPECT_EQ(s.editor.SaveManualChange(s.ids[1], fixtures), 0);
    EXPECT_EQ(s.At(1)->fixtures.size(), 1u);
    EXPECT_STREQ(s.At(1)->fixtures[0]->name, "Saved");
    EXPECT_EQ(s.doc.sceneUpdates.load(), scene + 2);
    // An id that is not on stage gives -1.
    EXPECT_EQ(s.editor.SaveManualChange(999, fixtures), -1);
    // The fixture stays the test's to delete; the stage object goes on with its own copy.
    delete f;

    // A floor from the library replaces the floor; a clip of another kind
    // adds nothing.
    CComponent floor;
    floor.header.kind = kClipDmx;
    std::snprintf(floor.header.name, sizeof floor.header.name, "Stage floor");
    auto* ff = new CFixture();
    std::snprintf(ff->name, sizeof ff->name, "Floor MODEGRP_FLOOR");
    floor.fixtures.Add(ff);
    EXPECT_EQ(s.editor.AddFromLibrary(floor, s.sync), 1);
    EXPECT_EQ(s.editor.AddFromLibrary(floor, s.sync), 1);
    // Both calls report one object added, yet there is one floor beside the three lights, as the
    // second took the place of the first.
    ASSERT_EQ(s.Count(), 4u);
    EXPECT_EQ(s.At(3)->place.group, kGroupFloor);
    EXPECT_EQ(s.UndoNames().back(), "AddAll From Editor");
    // Left at its default kind, which is not a DMX clip, so nothing is added.
    CComponent video;
    EXPECT_EQ(s.editor.AddFromLibrary(video, s.sync), 0);
    EXPECT_EQ(s.Count(), 4u);
}

// The same commands through a real window, where keys, the object menu and library objects take
// the window's own path to the editor. The stage file holds three objects, with ids 100 to 102.
TEST(ViewerEditing, TheWindowsKeysAndObjectMenuRunTheCommands) {
    App();
    hx::ScriptedDialogs dialogs;
    const std::string path = Tmp("object-menu.t3pj");
    WriteStage(path, 3);
    ViewerMainWindow w(Options(path, false));
    w.show();
    auto count = [&] {
        CLockGuard g(w.Document()->objects.lock, 0);
        return w.Document()->objects.items.size();
    };
    auto select = [&](int32_t id) {
        // A single entry has to be marked as primary itself.
        K3D_SelEntry e{id, 1, {}};
        w.Selection().OnSelectionChanged(&e, 1, w.Document(), w.Cursor());
    };
    select(100);
    dialogs.answerMessage(hx::IDOK);
    EXPECT_TRUE(w.HandleKey(Qt::Key_Delete, {}));
    EXPECT_EQ(count(), 2u);

    // A right-button release in edit mode: the object menu; its Delete asks.
    select(101);
    w.AreaRelease(Qt::RightButton);
    auto* menu = w.findChild<QMenu*>(QStringLiteral("objectMenu"));
    ASSERT_NE(menu, nullptr);
    QAction* del = nullptr;
    // Matched by its beginning, so that whatever follows the word in the menu text does not
    // matter.
    for (QAction* a : menu->actions())
        if (a->text().startsWith(QStringLiteral("Delete"))) del = a;
    ASSERT_NE(del, nullptr);
    dialogs.answerMessage(hx::IDOK);
    del->trigger();
    EXPECT_EQ(count(), 1u);
    // Removed by hand, so that the search after the next release can find only a menu opened by
    // that release.
    delete menu;
    // Moving the camera, the right button drags: no menu.
    w.OnCommand(vcmd::kCameraMode);
    w.AreaRelease(Qt::RightButton);
    EXPECT_EQ(w.findChild<QMenu*>(QStringLiteral("objectMenu")), nullptr);
    EXPECT_EQ(dialogs.unanswered(), 0);

    // An object from the library lands as a new stage object.
    CComponent floor;
    floor.header.kind = kClipDmx;
    auto* f = new CFixture();
    std::snprintf(f->name, sizeof f->name, "Floor MODEGRP_FLOOR");
    floor.fixtures.Add(f);
    EXPECT_EQ(w.AddLibraryObject(floor), 1);
    // The one object left from the file and the new floor.
    ASSERT_EQ(count(), 2u);
    // Taken after the last call of count(), which takes the same lock itself.
    CLockGuard g(w.Document()->objects.lock, 0);
    // New ids continue above the highest one in the loaded stage, which keeps them unique.
    EXPECT_GT(w.Document()->objects.items[1]->Id(), 102);
    EXPECT_EQ(w.Document()->objects.items[1]->place.group, kGroupFloor);
}

}  // namespace

namespace {

// Every object of the shipped object library comes on stage with the model
// meant for it: lights through the choice among the generic models, stage
// pieces and effects by their names. The shipped stages draw each light with
// the model the choice gives it.
TEST(ViewerLibraryContent, EveryShippedObjectComesOnStageWithItsModel) {
    App();
    const ViewerModelFolders folders = ShippedFolders();
    auto catalogue = std::make_shared<ModelCatalogue>();
    catalogue->Load(folders.generics);
    // One for each of the seven generic models named in the table below.
    ASSERT_GE(catalogue->Size(), 7u);
    // Keyed by the object's file name without its ending. A new object in the library needs a row
    // here, or the test stops at that file.
    const std::map<std::string, std::pair<std::string, int>> expected = {
        {"Moving Head Spot", {"Generic Spot.DAE", kGroupLight}},
        {"Moving Head Wash", {"Generic Wash.DAE", kGroupLight}},
        {"RGB Par", {"Generic Par RGB.DAE", kGroupLight}},
        {"RGBW Par", {"Generic Par RGBW.DAE", kGroupLight}},
        {"LED Bar 4 Cells", {"Generic LED Bar.DAE", kGroupLight}},
        {"Dimmer", {"Generic Dimmer.DAE", kGroupLight}},
        {"Strobe", {"Generic Strobe.DAE", kGroupLight}},
        {"Fog Machine", {"Fog Machine.DAE", kGroupLight}},
        {"Firework Cue", {"Firework Cue.DAE", kGroupLight}},
        {"Stage Floor", {"Stage Floor.DAE", kGroupFloor}},
        {"Truss 6m", {"Truss 6m.DAE", kGroupSupport}},
        {"Screen", {"Screen.DAE", kGroupObject}},
        {"Screen 2", {"Screen 2.DAE", kGroupObject}},
    };
    std::set<std::string> seen;
    for (const auto& group : fs::directory_iterator(Shipped("Fixtures3D")))
        for (const auto& file : fs::directory_iterator(group.path())) {
            // A fresh document for each file, so the added object is at index 0 and no floor
            // replaces an earlier one.
            C3dProject doc;
            ViewerCursor cursor;
            ViewerSelection selection;
            cursor.Reset();
            ViewerLinkSync sync(&doc, cursor, selection, folders, catalogue);
            ViewerObjectEditor editor(&doc, cursor, selection, nullptr);
            CComponent clip;
            ASSERT_EQ(hx::fixtures::ReadFixFile(file.path().string(), &clip), 0) << file.path();
            ASSERT_EQ(editor.AddFromLibrary(clip, sync), 1) << file.path();
            const std::string title = file.path().stem().string();
            seen.insert(title);
            ASSERT_TRUE(expected.count(title)) << title << " has no expected model";
            CLockGuard g(doc.objects.lock, 0);
            EXPECT_STREQ(doc.objects.items[0]->place.modelFile, expected.at(title).first.c_str())
                << title;
            EXPECT_EQ(doc.objects.items[0]->place.group, expected.at(title).second) << title;
        }
    // Every title seen is known to be in the table, so equal sizes mean that no expected object is
    // absent from the library.
    EXPECT_EQ(seen.size(), expected.size());

    for (const char* stage : {"Stage3D/[01]Club Stage.t3pj", "Stage3D/[02]Arena.t3pj"}) {
        C3dProject doc;
        ASSERT_EQ(doc.Load(Shipped(stage).c_str()), 0) << stage;
        CLockGuard g(doc.objects.lock, 0);
        int lights = 0;
        for (const auto& o : doc.objects.items) {
            // The choice is made on a clone with its model name cleared, so it starts from nothing
            // and the loaded object keeps the saved name to compare with.
            auto copy = o->Clone();
            std::memset(copy->place.modelFile, 0, sizeof copy->place.modelFile);
            ChooseModel(*copy, folders, *catalogue);
            // Holds for every object of the stage, not just the lights: a change in how models are
            // chosen shows up here as a difference from the saved stages.
            EXPECT_STREQ(copy->place.modelFile, o->place.modelFile) << stage << " " << o->Name();
            // The comparison adds 1 for a light and 0 for anything else.
            lights += o->place.group == kGroupLight;
        }
        // Guards against a stage that loads without its lights, where the loop above would pass
        // with little to compare.
        EXPECT_GE(lights, 8) << stage;
    }
}

}  // namespace
