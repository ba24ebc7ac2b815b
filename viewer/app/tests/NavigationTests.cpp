// Camera, 3D cursor and selection, driven as the window and the engine's
// callbacks drive them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/model/Fixture.h"
#include "platform/core/Thread.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Model3d.h"

namespace {

// Only position and angles differ between the poses built here; the other fields keep what
// Defaults gives them.
K3D_CameraData At(float x, float y, float z, float h = 0, float v = 0) {
    K3D_CameraData c = ViewerCamera::Defaults();
    c.posX = x, c.posY = y, c.posZ = z, c.angleH = h, c.angleV = v;
    return c;
}

TEST(ViewerCameraTest, ASecondMoveRestartsFromTheIntermediatePose) {
    ViewerCamera cam;
    cam.Jump(At(0, 0, 0));
    // The second argument is the start time, on the same clock that Advance is given. A move takes
    // 3000 ms, so at 2000 a third is done: x is 3 / 3 = 1 and the angle 90 / 3 = 30.
    cam.AnimateTo(At(3, 0, 0, 90), 1000);
    cam.Advance(2000);  // a third of the way
    EXPECT_NEAR(cam.Current().posX, 1.0f, 1e-4);
    EXPECT_NEAR(cam.Current().angleH, 30.0f, 1e-3);
    // Begun at 2000, before the first move ended, so it starts from x 1 and 30 degrees, not from
    // the old target. At 3500 half of its 3000 ms have passed, which leaves 15 of the 30 degrees.
    cam.AnimateTo(At(1, 6, 0), 2000);
    cam.Advance(3500);  // half way from (1, 0, 0) to (1, 6, 0)
    EXPECT_NEAR(cam.Current().posX, 1.0f, 1e-4);
    EXPECT_NEAR(cam.Current().posY, 3.0f, 1e-4);
    EXPECT_NEAR(cam.Current().angleH, 15.0f, 1e-3);
    EXPECT_TRUE(cam.Animating());
    // One millisecond past 2000 + 3000. The pose is then the target itself, so y is compared
    // exactly.
    cam.Advance(5001);
    EXPECT_FALSE(cam.Animating());
    EXPECT_EQ(cam.Current().posY, 6.0f);
}

TEST(ViewerCameraTest, AFixedViewDuringAMoveIsOverwrittenUntilItEnds) {
    ViewerCamera cam;
    cam.Jump(At(0, 0, 0));
    cam.AnimateTo(At(2, 0, 0), 0);
    // The view is written at once but does not cancel the move. The next Advance works from the
    // move's own start and target, so the height of 11 is gone again and x is half of 2.
    cam.FixedView(kCmdTopView);
    EXPECT_EQ(cam.Current().posY, 11.0f);
    EXPECT_EQ(cam.Current().angleV, 90.0f);
    cam.Advance(1500);
    EXPECT_NEAR(cam.Current().posX, 1.0f, 1e-4);
    EXPECT_EQ(cam.Current().posY, 0.0f);
}

TEST(ViewerCameraTest, WheelAndDragsMoveByTheirScales) {
    ViewerCamera cam;
    cam.FixedView(kCmdFrontView);  // h 270, v 20
    const K3D_CameraData start = cam.Current();
    cam.Wheel(120, false, false);
    EXPECT_NEAR(cam.Current().posY - start.posY, 0.048f, 1e-5);

    const K3D_CameraData before = cam.Current();
    cam.Wheel(120, true, false);  // along the view, keeping the height
    const K3D_CameraData after = cam.Current();
    EXPECT_EQ(after.posY, before.posY);
    const float moved = std::hypot(after.posX - before.posX, after.posZ - before.posZ);
    // Dividing by the length of the direction gives the share of the view that is horizontal,
    // whatever length the stored vector has. Only that share of the 0.24 step is expected, because
    // the height is kept.
    const float horizontal = std::hypot(before.dirX, before.dirZ) /
        std::sqrt(before.dirX * before.dirX + before.dirY * before.dirY +
                  before.dirZ * before.dirZ);
    EXPECT_NEAR(moved, 0.24f * horizontal, 1e-4);

    const K3D_CameraData p0 = cam.Current();
    // A sideways drag of 100 moves 0.4, or 0.004 per unit. The distance is measured over x and z
    // together because the heading decides how the pan splits between them.
    cam.DragPan(100, 0);
    const K3D_CameraData p1 = cam.Current();
    EXPECT_NEAR(std::hypot(p1.posX - p0.posX, p1.posZ - p0.posZ), 0.4f, 1e-4);
    EXPECT_EQ(p1.posY, p0.posY);

    // Rotation is 0.05 degrees per unit: 20 adds 1 to the heading of 270, and -40 takes 2 from the
    // tilt of 20. The wheel and the pan before it left both angles alone.
    cam.DragRotate(20, -40);
    EXPECT_NEAR(cam.Current().angleH, 271.0f, 1e-3);
    EXPECT_NEAR(cam.Current().angleV, 18.0f, 1e-3);
}

// The render worker reads the camera while the window rewrites it: every
// copy it takes is one of the two cameras, never a mix.
TEST(ViewerCameraTest, ACopyIsNeverHalfRewritten) {
    ViewerCamera cam;
    const K3D_CameraData a = At(1, 1, 1, 10, 10), b = At(-5, -5, -5, 200, 60);
    // Set before the writer starts, otherwise the first copies could hold the camera's initial
    // pose and be counted as torn.
    cam.Jump(a);
    hx::Thread writer;
    ASSERT_TRUE(writer.start([&](hx::Event& stop) {
        for (int i = 0; !stop.isSet(); ++i) cam.Jump(i % 2 ? a : b);
    }));
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const K3D_CameraData c = cam.Current();
        // One position and one angle are compared, since a copy taken in the middle of a write
        // could pair the x of one pose with the tilt of the other.
        if (!(c.posX == a.posX && c.angleV == a.angleV) &&
            !(c.posX == b.posX && c.angleV == b.angleV))
            ++torn;
    }
    // The thread uses cam, a and b by reference, so it has to end before they go out of scope.
    writer.stop(5000);
    EXPECT_EQ(torn, 0);
}

// Three objects at the same place, for tests that run on one thread and so fill the list without
// its lock. Indexes 0 and 1 are the lights 100 and 101, index 2 is the floor 102; Obj takes the
// index, not the id.
struct NavigationStage {
    C3dProject doc;
    ViewerCursor cursor;
    ViewerSelection selection;
    NavigationStage() {
        for (int id : {100, 101, 102}) {
            auto o = std::make_unique<DMX_DevViewer3d>();
            o->SetId(id);
            std::snprintf(o->device.clipName, sizeof o->device.clipName, "Spot %d.fix", id);
            o->device.universe = 1;
            // Counted from zero: 9 appears as C:010 in the status text.
            o->device.baseChannel = 9;
            o->place.posX = 1.0f;
            // Just above the floor, so that a short drag down reaches the limit at 0.
            o->place.posY = 0.02f;
            o->place.group = id == 102 ? kGroupFloor : kGroupLight;
            doc.objects.items.push_back(std::move(o));
        }
    }
    const DMX_DevViewer3d& Obj(int i) { return *doc.objects.items[static_cast<size_t>(i)]; }
    void Select(std::initializer_list<K3D_SelEntry> entries) {
        std::vector<K3D_SelEntry> v(entries);
        // An empty list is passed as null with a count of 0, the form a click on empty space
        // takes.
        ASSERT_EQ(selection.OnSelectionChanged(v.empty() ? nullptr : v.data(),
                                               static_cast<int>(v.size()), &doc, cursor),
                  0);
    }
};

TEST(ViewerCursorTest, XTwiceReversesTheAxisAndTabMovesTheSelectionUndoably) {
    NavigationStage s;
    s.cursor.Reset();
    // Selecting also puts the cursor on the object, so the steps below start from x 1 and not from
    // the 0 that Reset left.
    s.Select({{101, 1, {}}});
    EXPECT_EQ(s.selection.StatusText(), "U1 C:010  Spot 101");
    // Another axis is chosen first, so that the next command picks x and only the one after it
    // reverses the direction.
    s.cursor.AxisCommand(3);
    s.cursor.AxisCommand(1);
    s.cursor.AxisCommand(1);
    EXPECT_EQ(s.cursor.Axis(), -1);
    float step[3];
    // The first flag asks for the fine step, the second leaves the selection where it is. With
    // neither, cursor and object 101 both go 0.25 backwards along x, from 1 to 0.75.
    s.cursor.Advance(false, false, &s.doc, s.selection, step);
    EXPECT_FLOAT_EQ(s.cursor.Position(0), 1.0f - 0.25f);
    EXPECT_FLOAT_EQ(s.Obj(1).place.posX, 0.75f);
    EXPECT_FLOAT_EQ(s.Obj(0).place.posX, 1.0f);
    EXPECT_EQ(s.doc.transformChanges.load(), 1);
    C3dUndoData top;
    ASSERT_TRUE(s.doc.PopUndo(top));
    EXPECT_STREQ(top.name, "Move Objects");
    // PopUndo took the record off the stack to read its name. It is put back here, otherwise
    // UndoCommand would have nothing of this move to undo.
    s.doc.RecordUndo(top.objects, top.name, false);
    ASSERT_TRUE(s.doc.UndoCommand());
    EXPECT_FLOAT_EQ(s.Obj(1).place.posX, 1.0f);

    // Shift+Tab moves the cursor alone; Ctrl steps by 0.01.
    s.cursor.Advance(true, true, &s.doc, s.selection, step);
    // Undo moved the object back to 1 but not the cursor, which goes on from 0.75: 0.75 - 0.01 =
    // 0.74.
    EXPECT_FLOAT_EQ(s.cursor.Position(0), 0.74f);
    EXPECT_FLOAT_EQ(s.Obj(1).place.posX, 1.0f);
}

TEST(ViewerCursorTest, ZIsShownMirrored) {
    NavigationStage s;
    s.cursor.Reset();
    s.cursor.AxisCommand(3);
    float step[3];
    // A step along the freshly chosen z axis lowers the stored value to -0.25; the status text
    // shows it with the sign turned.
    s.cursor.Advance(false, true, &s.doc, s.selection, step);
    EXPECT_FLOAT_EQ(s.cursor.Position(2), -0.25f);
    EXPECT_EQ(s.cursor.StatusText(), "X:0.00  Y:0.00  Z:0.25");
}

TEST(ViewerCursorTest, DraggingAHandleMovesCursorAndSelectionInHundredths) {
    NavigationStage s;
    s.Select({{100, 1, {}}, {101, 0, {}}});
    s.cursor.LeftPress();
    // Handle code 20 is the x handle, reported as index 0. The press before it is required, as the
    // last grab of this test shows.
    s.cursor.Grab(20, &s.doc);
    EXPECT_EQ(s.cursor.GrabbedHandle(), 0);
    // A drag of 3 is 0.03, applied to the cursor and both selected lights; the floor is not
    // selected and stays at 1.
    s.cursor.Drag(3, 0, &s.doc, s.selection);
    EXPECT_FLOAT_EQ(s.cursor.Position(0), 1.03f);
    EXPECT_FLOAT_EQ(s.Obj(0).place.posX, 1.03f);
    EXPECT_FLOAT_EQ(s.Obj(1).place.posX, 1.03f);
    EXPECT_FLOAT_EQ(s.Obj(2).place.posX, 1.0f);
    C3dUndoData top;
    ASSERT_TRUE(s.doc.PopUndo(top));
    EXPECT_STREQ(top.name, "Moving");
    s.cursor.LeftRelease();
    EXPECT_EQ(s.cursor.GrabbedHandle(), -1);

    // The y handle dragged down stops everything at 0.
    s.cursor.LeftPress();
    s.cursor.Grab(22, &s.doc);
    // The objects stand at 0.02, so this drag would take them below the floor. Cursor and objects
    // stop at exactly 0.
    s.cursor.Drag(0, 50, &s.doc, s.selection);
    EXPECT_EQ(s.cursor.Position(1), 0.0f);
    EXPECT_EQ(s.Obj(0).place.posY, 0.0f);
    EXPECT_EQ(s.Obj(1).place.posY, 0.0f);
    // A grab without a left press is no drag.
    s.cursor.LeftRelease();
    s.cursor.Grab(21, &s.doc);
    EXPECT_EQ(s.cursor.GrabbedHandle(), -1);
}

TEST(ViewerCursorTest, RoundingToHundredths) {
    struct Case {
        float in, out;
    };
    // The results match adding one half to the hundredths and cutting toward zero: 4.51 + 0.5
    // gives 5, while -3 + 0.5 = -2.5 gives -2. Negative values are therefore no mirror image of
    // positive ones.
    for (const Case c : {Case{0.034f, 0.03f}, Case{0.0451f, 0.05f}, Case{-0.0049f, 0.0f},
                         Case{-0.03f, -0.02f}, Case{1.0f, 1.0f}})
        EXPECT_NEAR(ViewerCursor::RoundHundredths(c.in), c.out, 1e-6) << c.in;
}

TEST(ViewerSelectionTest, AClickOnEmptySpaceHidesTheCursor) {
    NavigationStage s;
    s.Select({{102, 1, {}}});
    EXPECT_TRUE(s.cursor.Shown());
    EXPECT_EQ(s.selection.StatusText(), "Spot 102");  // not a light: the name alone
    // 2 marks the entry whose last flag is set; an object that is not selected holds 0, as after
    // the empty click below.
    EXPECT_EQ(s.Obj(2).place.selection, 2);
    const int serial = s.cursor.Serial();
    s.Select({});
    EXPECT_FALSE(s.cursor.Shown());
    EXPECT_GT(s.cursor.Serial(), serial);
    EXPECT_EQ(s.selection.StatusText(), " ");
    EXPECT_EQ(s.Obj(2).place.selection, 0);
    // Without a document the call is refused with -1.
    EXPECT_EQ(s.selection.OnSelectionChanged(nullptr, 0, nullptr, s.cursor), -1);
}

}  // namespace
