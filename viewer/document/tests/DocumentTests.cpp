// The scene document: undo and redo of the object list, and the device
// questions the model choice asks.
#include <gtest/gtest.h>

#include "DocumentTestUtil.h"
#include "common/model/Component.h"
#include "viewer/document/StageObject.h"

using namespace doctest;

namespace {

float FirstX(C3dProject& doc) {
    CLockGuard g(doc.objects.lock, 0);
    return doc.objects.items.empty() ? -1.0f : doc.objects.items[0]->place.posX;
}

// A command as the viewer's commands do it: record, then change.
void MoveCommand(C3dProject& doc, float x) {
    doc.RecordCommand("Move Objects");
    CLockGuard g(doc.objects.lock, 0);
    doc.objects.items[0]->place.posX = x;
}

TEST(StageDocument, UndoKeepsTheNewestTwentyOneStepsAndRedoSurvivesANewCommand) {
    C3dProject doc;
    Add(doc, MakeObject(100, "BAR"));
    for (int i = 1; i <= 25; ++i) MoveCommand(doc, static_cast<float>(i));
    EXPECT_EQ(doc.UndoCount(), 21);
    // The 21 entries hold the states before commands 5..25: x = 4 .. 24.
    for (int i = 0; i < 21; ++i) ASSERT_TRUE(doc.UndoCommand());
    EXPECT_EQ(FirstX(doc), 4.0f);
    const int changes = doc.changeCounter.load();
    EXPECT_FALSE(doc.UndoCommand());
    EXPECT_EQ(FirstX(doc), 4.0f);
    EXPECT_EQ(doc.changeCounter.load(), changes);
    EXPECT_EQ(doc.RedoCount(), 21);

    // Undo, then a new command: the redo list is left as it is.
    ASSERT_TRUE(doc.RedoCommand());
    EXPECT_EQ(FirstX(doc), 5.0f);
    MoveCommand(doc, 99.0f);
    EXPECT_EQ(doc.RedoCount(), 20);
    ASSERT_TRUE(doc.RedoCommand());
    EXPECT_EQ(FirstX(doc), 6.0f);
    EXPECT_GE(doc.sceneUpdates.load(), 2);
    EXPECT_EQ(doc.updateMode.load(), 0);
}

TEST(StageDocument, UndoRestoresFixturesAsDeepCopies) {
    C3dProject doc;
    Add(doc, MakeObject(100, "HEAD", {MakeFixture("Head", {"PAN", "TILT"})}));
    doc.RecordCommand("Delete");
    doc.objects.RemoveAll();
    ASSERT_TRUE(doc.UndoCommand());
    CLockGuard g(doc.objects.lock, 0);
    ASSERT_EQ(doc.objects.items.size(), 1u);
    ASSERT_EQ(doc.objects.items[0]->fixtures.size(), 1u);
    EXPECT_EQ(doc.objects.items[0]->fixtures[0]->keyGroups.GetSize(), 2);
}

TEST(StageDocument, DeviceQuestions) {
    auto ledBar = MakeObject(100, "led bar 12");
    EXPECT_EQ(devq::ColourCells(*ledBar), 1);

    auto cells = MakeObject(101, "LED BAR 12",
                            {MakeFixture("Cell", {"COLOR R"}, 4),
                             MakeFixture("Cell", {"COLOR G"}, 7), MakeFixture("Dim", {"MAIN"}, 9)});
    EXPECT_EQ(devq::ColourCells(*cells), 7);
    EXPECT_EQ(devq::ExtraColourChannels(*cells), 0);  // more than one fixture

    auto single = MakeObject(
        102, "Wash Mini",
        {MakeFixture("Spot GOBOS",
                     {"COLOR UV", "COLOR W", "COLOR A", "MAIN", "PAN", "PAN TILT", "GOBOS"})});
    EXPECT_EQ(devq::ExtraColourChannels(*single), 4);
    EXPECT_EQ(devq::PanTiltChannels(*single), 3);  // a name with both counts twice
    EXPECT_EQ(devq::WheelChannels(*single), 2);
    EXPECT_TRUE(devq::IsWash(*single));
    EXPECT_TRUE(devq::IsMini(*single));
    EXPECT_FALSE(devq::IsCob(*single));
}

TEST(StageDocument, TheFirstFixtureNamingAGroupGivesTheClipsGroup) {
    CComponent clip;
    EXPECT_EQ(devq::ClipObjectGroup(clip), 0);
    clip.fixtures.Add(MakeFixture("Truss MODEGRP_SUPPORT", {}));
    clip.fixtures.Add(MakeFixture("Deck MODEGRP_FLOOR", {}));
    EXPECT_EQ(devq::ClipObjectGroup(clip), 8);
}

}  // namespace
