#include <gtest/gtest.h>

#include <cmath>

#include "viewer/render/K3dTypes.h"
#include "viewer/render/SpotReach.h"
#include "viewer/render/StageMath.h"

namespace {

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// NDC depth of a point at view depth z.
float NdcDepth(const Matrix4& p, float z) {
    const float clipZ = p.m[2][2] * z + p.m[2][3];
    const float clipW = p.m[3][2] * z;
    return clipZ / clipW;
}

TEST(StageMath, PerspectiveNinetyDegreesAtFullHd) {
    const Matrix4 p = Matrix4::Perspective({90, 1920, 1080, 0.1f, 150});
    EXPECT_NEAR(p.m[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[1][1], 1920.0f / 1080.0f, 1e-5f);
    EXPECT_NEAR(NdcDepth(p, 0.1f), -1.0f, 1e-5f);
    EXPECT_NEAR(NdcDepth(p, 150.0f), 1.0f, 1e-5f);
}

TEST(StageMath, InverseUndoesAndSingularComesBackUnchanged) {
    const Matrix4 m =
        Matrix4::Translation(1, -2, 3) * Matrix4::Rotation(10, 20, 30) * Matrix4::Scale(2, 2, 2);
    const Matrix4 id = m * m.Inverse();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

    Matrix4 singular = Matrix4::Identity();
    singular.m[2][2] = 0;
    const Matrix4 inv = singular.Inverse();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(inv.m[i][j], singular.m[i][j]);
}

TEST(StageMath, RotationComposesZYX) {
    // Rz(90) after Rx(90): +z goes to -y by Rx, then -y to +x by Rz.
    ExpectNear(Matrix4::Rotation(90, 0, 90).TransformDir({0, 0, 1}), {1, 0, 0});
    ExpectNear(Matrix4::Rotation(90, 0, 0).TransformDir({0, 0, 1}), {0, -1, 0});
}

TEST(StageMath, CameraInitialAnglesFromTarget) {
    struct Case {
        Vector3 target;
        float h, v;
    };
    const Case cases[] = {
        {{0, 0, 1}, 270.0f, 0.0f},
        {{0, -0.5f, 1}, 270.0f, 26.565f},
        {{1, 0, 0}, 360.0f, 0.0f},
        {{-1, 0, -1}, 135.0f, 0.0f},
    };
    for (const Case& c : cases) {
        StageCamera cam({70, 1920, 1080, 0.1f, 150}, {0, 1, -2}, c.target, {0, 1, 0});
        EXPECT_NEAR(cam.AngleH(), c.h, 0.01f)
            << c.target.x << "," << c.target.y << "," << c.target.z;
        EXPECT_NEAR(cam.AngleV(), c.v, 0.01f);
        // Deriving the view from the angles gives the target back.
        Vector3 t, u;
        DeriveViewVectors(cam.AngleH(), cam.AngleV(), t, u);
        ExpectNear(t, c.target.Normalised(), 1e-3f);
    }
}

TEST(StageMath, TurnFlagsStopAtMostOneStepPastTheLimit) {
    StageCamera cam({70, 640, 360, 0.1f, 150}, {0, 0, 0}, {0, -0.99f, 0.1f}, {0, 1, 0});
    cam.turnUp = true;
    for (int i = 0; i < 400; ++i) cam.Turn();
    EXPECT_GE(cam.AngleV(), 90.0f);
    EXPECT_LT(cam.AngleV(), 91.0f);
}

TEST(StageMath, WorldToLocalUndoesTheWholePlacement) {
    struct Case {
        float scale;
        Vector3 r1, r2, pos;
    };
    const Case cases[] = {
        {1, {0, 30, 0}, {}, {1, 0, 0}},
        {1, {20, 30, 0}, {}, {1, 2, 3}},
        {1, {20, 30, 40}, {-15, 5, 60}, {-1, 0.5f, 2}},
        {2, {0, 90, 0}, {45, 0, 0}, {0, 3, 0}},
    };
    const Vector3 local(0.3f, -0.7f, 1.1f);
    const Vector3 localDir = Vector3(0.2f, -1, 0.4f).Normalised();
    for (const Case& c : cases) {
        WorldPlacement p;
        p.SetScale(c.scale);
        p.SetRotations(c.r1.x, c.r1.y, c.r1.z, c.r2.x, c.r2.y, c.r2.z);
        p.SetPosition(c.pos.x, c.pos.y, c.pos.z);
        const Matrix4 world = p.World();
        ExpectNear(p.WorldToLocalPoint(world.TransformPoint(local)), local);
        ExpectNear(p.WorldToLocalDir(world.TransformDir(localDir)), localDir);
    }
}

TEST(StageMath, CameraBlockOperations) {
    CameraBlock b;
    CameraBlockSetAll(b, 1, 2, 3, 0, 0, 0);
    EXPECT_NEAR(b.current.dirX, 1.0f, 1e-5f);
    EXPECT_EQ(b.saved.posZ, 3.0f);
    // Positive vertical angle looks down.
    CameraBlockSetAngles(b, 0, 30);
    EXPECT_LT(b.current.dirY, 0.0f);
    b.flag = 1;
    CameraBlockMoveAlongView(b, 2, false);
    EXPECT_EQ(b.current.posY, 2.0f);
    EXPECT_GT(b.current.posX, 1.0f);
    // Strafe moves the stored view with the current one.
    const float savedX = b.saved.posX;
    CameraBlockStrafe(b, 0, 1);
    EXPECT_NEAR(b.saved.posX - savedX, 1.0f, 1e-5f);
}

TEST(StageMath, WindowHullPartsOnlyTilesItsPointsCannotReach) {
    // With the identity as clip matrix a point lands at ((x + 1) / 2 * w,
    // (y + 1) / 2 * h): a window of 200 x 200 pixels, 100 per unit.
    const Matrix4 clip = Matrix4::Identity();
    // A thin slanted bar, as a long beam crosses the frame: from the bottom
    // left towards the top right, about 10 pixels across.
    const std::vector<Vector3> bar = {{-0.9f, -0.95f, 0}, {-0.95f, -0.9f, 0}, {0.95f, 0.9f, 0},
                                      {0.9f, 0.95f, 0},   {0.0f, 0.0f, 0},    {-0.5f, -0.5f, 0.5f}};
    std::vector<stagereach::WindowPoint> hull;
    ASSERT_TRUE(stagereach::WindowHull(clip, bar, 200, 200, hull));
    EXPECT_EQ(hull.size(), 4u);  // the inner points are not on the outline
    // Tiles on the bar: every one that holds a point of it.
    EXPECT_TRUE(stagereach::HullMayMeetRect(hull, 90, 90, 110, 110));
    EXPECT_TRUE(stagereach::HullMayMeetRect(hull, 0, 0, 10, 10));
    EXPECT_TRUE(stagereach::HullMayMeetRect(hull, 190, 190, 200, 200));
    // A tile that only touches it from outside, by a pixel: still met.
    EXPECT_TRUE(stagereach::HullMayMeetRect(hull, 100, 90, 120, 96));
    // Tiles beside it, inside its extent (the whole window) but off the bar:
    // the top left and bottom right corners, and one close beside it.
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 0, 150, 50, 200));
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 150, 0, 200, 50));
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 110, 60, 130, 80));
    // Beyond its extent.
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 201, 0, 260, 200));

    // A point at or behind the eye: the outline may reach anywhere.
    Matrix4 perspective = Matrix4::Identity();
    perspective.m[3][2] = -1;  // w = -z
    perspective.m[3][3] = 0;
    EXPECT_TRUE(stagereach::WindowHull(perspective, {{0, 0, -1}, {1, 1, -2}}, 200, 200, hull));
    EXPECT_FALSE(stagereach::WindowHull(perspective, {{0, 0, -1}, {1, 1, 2}}, 200, 200, hull));
    EXPECT_FALSE(stagereach::WindowHull(perspective, {{0, 0, 0}}, 200, 200, hull));

    // Fewer than three distinct points: their extent decides.
    ASSERT_TRUE(stagereach::WindowHull(clip, {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}, 200, 200, hull));
    EXPECT_TRUE(stagereach::HullMayMeetRect(hull, 140, 50, 160, 60));
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 0, 0, 40, 40));
    ASSERT_TRUE(stagereach::WindowHull(clip, {}, 200, 200, hull));
    EXPECT_FALSE(stagereach::HullMayMeetRect(hull, 0, 0, 200, 200));
}

}  // namespace
