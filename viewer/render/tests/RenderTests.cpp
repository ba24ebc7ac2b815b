/*
 * Renders small stages off a real engine and checks the outcome by reading back pixels and by
 * recording what the pick callbacks report. A fixture starts the engine, renders once, places the
 * camera and turns fog off; each test then loads a scene, sets DMX values and renders before it
 * looks at anything. Expected places are computed in world space and projected to window pixels,
 * so no pixel positions of lit spots or heads are hard-coded. Picks are requested first and judged
 * after the next rendered frame.
 */
#include <gtest/gtest.h>

#include "StageTestUtil.h"

using namespace stagetest;

namespace {

// The engine, every render and every projection use this one size; a projected point names the
// right pixel only while they agree.
constexpr int kRenderW = 640, kRenderH = 360;

// Receives the pick callbacks through their user pointer. The counters tell a callback that
// reported an empty or unchanged selection from one that never came.
struct PickLog {
    std::vector<K3D_SelEntry> selection;
    int selectionCalls = 0;
    int32_t position[3] = {};
    int positionCalls = 0;
    int32_t arrow = 0;
};

// Replaces the list rather than appending, so the log holds the latest selection only; a count of
// 0 empties it.
long OnSelection(void* data, int count, void* user) {
    auto* log = static_cast<PickLog*>(user);
    ++log->selectionCalls;
    log->selection.assign(static_cast<K3D_SelEntry*>(data),
                          static_cast<K3D_SelEntry*>(data) + count);
    return 0;
}

long OnArrow(void* data, int, void* user) {
    static_cast<PickLog*>(user)->arrow = *static_cast<int32_t*>(data);
    return 0;
}

// Reads three int32 values, 12 bytes, from data; the count argument is not consulted.
long OnPosition(void* data, int, void* user) {
    auto* log = static_cast<PickLog*>(user);
    ++log->positionCalls;
    std::memcpy(log->position, data, sizeof log->position);
    return 0;
}

class StageRender : public ::testing::Test {
protected:
    void SetUp() override {
        engine = StartEngine(kRenderW, kRenderH);
        // A skip in SetUp also skips the test body, which is why the tests use engine and scene
        // without a null check.
        if (!engine) GTEST_SKIP() << "no GL context";
        std::vector<std::string> lines;
        Render(*engine, kRenderW, kRenderH);  // the camera exists from the first frame on
        K3D_CameraData cam{};
        cam.posX = 0, cam.posY = 2, cam.posZ = -4;
        cam.angleH = 270;
        cam.angleV = 10;
        ASSERT_EQ(engine->K3D_SetCamera(&cam), 0);
        DimMainLight(*engine);
        K3D_FogData fog{};
        ASSERT_EQ(engine->K3D_SetFog(&fog), 0);  // no beams
        scene = engine->Scene();
    }

    // The order of adding fixes the indices the tests use: the head is object 1 with the floor and
    // object 0 without it.
    void Load(bool withFloor) {
        builder = std::make_unique<SceneBuilder>();
        if (withFloor) builder->Add(Object(100, "floor.dae", kGroupFloor));
        builder->Add(Head(101, {0, 2.5f, 2}));
        ASSERT_EQ(engine->K3D_LoadScene(&builder->data), 0);
    }

    void Dmx(uint8_t dimmer, uint8_t red, uint8_t tilt) {
        const uint8_t d[6] = {dimmer, red, 0, 0, tilt, 0};
        ASSERT_EQ(engine->K3D_UpdateDmxData(d, 6, 0), 0);
    }

    // Refills the one pixels member, so values to compare across frames are copied into ints
    // before the next call.
    const Pixels& Frame(int frames = 1) {
        Render(*engine, kRenderW, kRenderH, frames);
        EXPECT_EQ(engine->K3D_CopyWinToBuff(&pixels.buffer), 0);
        return pixels;
    }

    // The window pixel of the spot's centre on the floor.
    ScreenPoint SpotCentre() {
        // The head is the last object added, with or without a floor.
        const Model3d* head = scene->Object(scene->ObjectCount() - 1);
        const StageLight& s = head->spots.at(0);
        // Solves worldPos.y + t * direction.y = 0 for the floor plane. A lens at height 2 with
        // direction.y -0.5 gives t = 4. The direction must not be horizontal, as that would divide
        // by zero.
        const float t = -s.worldPos.y / s.direction.y;
        return Project(*scene, s.worldPos + s.direction * t, kRenderW, kRenderH);
    }

    std::unique_ptr<CRender3DEngine> engine;
    // Not owned. It is fetched once in SetUp and not again after Load, so the tests rely on
    // K3D_LoadScene keeping the same StageScene.
    StageScene* scene = nullptr;
    std::unique_ptr<SceneBuilder> builder;
    Pixels pixels;
};

TEST_F(StageRender, RedDimmedSpotLightsTheFloorAndTiltMovesIt) {
    std::vector<std::string> errors;
    auto previous = hx::setPlatformLogger([&](int, const std::string& t) { errors.push_back(t); });
    Load(true);
    Dmx(0, 0, 0);
    Frame();
    const ScreenPoint c = SpotCentre();
    // The bounds are asserted, not just expected, so that the test ends before it reads a pixel
    // outside the window.
    ASSERT_GE(c.x, 0);
    ASSERT_LT(c.x, kRenderW);
    ASSERT_GE(c.y, 0);
    ASSERT_LT(c.y, kRenderH);
    const uint8_t* dark = pixels.At(c.x, c.y);
    const int darkSum = dark[0] + dark[1] + dark[2];

    Dmx(255, 255, 0);
    Frame();
    const uint8_t* lit = pixels.At(c.x, c.y);  // BGRA
    EXPECT_GT(lit[2], lit[1] + 20) << int(lit[2]) << " " << int(lit[1]) << " " << int(lit[0]);
    EXPECT_GT(lit[2], lit[0] + 20);
    EXPECT_GT(lit[0] + lit[1] + lit[2], darkSum + 60);
    const int litRed = lit[2];

    // Tilt all the way: the head turns and the spot leaves that place.
    Dmx(255, 255, 255);
    // The tilt is judged after 30 frames instead of one, leaving the head time to turn. The pixel
    // read below is still the old spot centre, so a drop in red there means the light has moved
    // away.
    Frame(30);
    EXPECT_NEAR(scene->Object(1)->tilt, -180.0f, 1e-3f);
    EXPECT_LT(pixels.At(c.x, c.y)[2], litRed - 40);
    hx::setPlatformLogger(previous);
    // Only messages containing "FB error" fail the test; other logged lines are tolerated.
    for (const std::string& line : errors)
        EXPECT_EQ(line.find("FB error"), std::string::npos) << line;
    EXPECT_TRUE(scene->PickingAvailable());
}

TEST_F(StageRender, ZeroMainLightDirectionGivesADefinedPicture) {
    Load(true);
    Dmx(0, 0, 0);
    K3D_LightData l{};
    l.ambient = 0.05f;
    l.diffuse = 0.6f;
    l.red = l.green = l.blue = 0.95f;
    ASSERT_EQ(engine->K3D_SetPointLight(&l), 0);  // position and direction zero
    // Normalising a zero vector would give NaN, so a zero direction has to be replaced by straight
    // down. The view matrix is checked as well, because a vertical view direction can break the
    // usual cross product with an up vector.
    const Vector3 d = scene->MainLightDirection();
    EXPECT_EQ(d.y, -1.0f);
    const Matrix4 view = scene->LightView();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(view.m[i][j]));
    Frame();
    // The floor in front is lit from above like any other picture.
    const ScreenPoint p = Project(*scene, {0.5f, 0, 1}, kRenderW, kRenderH);
    const uint8_t* px = pixels.At(p.x, p.y);
    EXPECT_GT(px[0] + px[1] + px[2], 30);
}

TEST_F(StageRender, BeamIsTransparentBelowTheFloorLine) {
    // Without a floor nothing covers the part of the beam below y = 0, so a beam drawn there would
    // show.
    Load(false);
    K3D_FogData fog{};
    fog.fogOn = 1;
    fog.beamsOn = 1;
    fog.amount = 0.8f;
    ASSERT_EQ(engine->K3D_SetFog(&fog), 0);
    Dmx(255, 255, 0);
    Frame();
    const Model3d* head = scene->Object(0);
    const StageLight& s = head->spots.at(0);
    auto along = [&](float y) {
        // Same line as in SpotCentre, but for any height: a lens at 2 with direction.y -0.5
        // reaches 0.5 at t = 3 and -1.2 at t = 6.4.
        const float t = (y - s.worldPos.y) / s.direction.y;
        return Project(*scene, s.worldPos + s.direction * t, kRenderW, kRenderH);
    };
    const ScreenPoint above = along(0.5f), below = along(-1.2f);
    EXPECT_GT(pixels.Sum(above.x, above.y), 10);
    EXPECT_EQ(pixels.Sum(below.x, below.y), 0);
}

TEST_F(StageRender, PicksReportTheHeadNothingAndTheFloorPosition) {
    Load(true);
    PickLog log;
    ASSERT_EQ(engine->K3D_SetChangeSelCallback(OnSelection, &log), 0);
    ASSERT_EQ(engine->K3D_SetCursorPosCallback(OnPosition, &log), 0);
    Dmx(0, 0, 0);
    Frame();

    const StageLight& lens = scene->Object(1)->spots.at(0);
    const ScreenPoint head = Project(*scene, lens.worldPos, kRenderW, kRenderH);
    ASSERT_EQ(engine->K3D_PickObjectAtXY(head.x, head.y, 1), 0);
    Frame();
    ASSERT_EQ(log.selectionCalls, 1);
    ASSERT_EQ(log.selection.size(), 1u);
    EXPECT_EQ(log.selection[0].id, 101);
    EXPECT_EQ(log.selection[0].last, 1);

    // The floor is never selected: a mode-1 pick on it clears the selection.
    const ScreenPoint floor = Project(*scene, {1.0f, 0, 1.0f}, kRenderW, kRenderH);
    ASSERT_EQ(engine->K3D_PickObjectAtXY(floor.x, floor.y, 1), 0);
    Frame();
    EXPECT_EQ(log.selectionCalls, 2);
    EXPECT_TRUE(log.selection.empty());

    // Background (the sky above the stage): nothing hit, nothing selected.
    ASSERT_EQ(engine->K3D_PickObjectAtXY(head.x, head.y, 3), 0);
    Frame();
    // The floor pick had cleared the selection; the head is selected again so that the miss below
    // has something to keep.
    ASSERT_EQ(log.selection.size(), 1u);
    ASSERT_EQ(engine->K3D_PickObjectAtXY(5, 2, 3), 0);
    Frame();
    EXPECT_EQ(log.selection.size(), 1u);  // a miss in mode 3 keeps the selection
    ASSERT_EQ(engine->K3D_PickObjectAtXY(5, 2, 1), 0);
    Frame();
    EXPECT_TRUE(log.selection.empty());

    // Position pick on the floor: hundredths of a unit.
    ASSERT_EQ(engine->K3D_PickObjectAtXY(floor.x, floor.y, 4), 0);
    Frame();
    ASSERT_EQ(log.positionCalls, 1);
    // The expected point comes from the pixel, not from the (1, 0, 1) that chose it, since
    // rounding to a pixel shifts it. A reported 103 means 1.03, and the tolerance is just over one
    // such step.
    const Vector3 expect = FloorUnderPixel(*scene, floor.x, floor.y, kRenderW, kRenderH);
    EXPECT_NEAR(log.position[0] / 100.0, expect.x, 0.011);
    EXPECT_NEAR(log.position[1] / 100.0, 0.0, 0.011);
    EXPECT_NEAR(log.position[2] / 100.0, expect.z, 0.011);
}

TEST_F(StageRender, SelectionModesOnObjectsAndWalls) {
    builder = std::make_unique<SceneBuilder>();
    builder->Add(Object(100, "wall.dae", kGroupWall, {0, 0, 6}));
    builder->Add(Head(101, {-0.8f, 2.5f, 2}));
    builder->Add(Head(102, {0.8f, 2.5f, 2}));
    ASSERT_EQ(engine->K3D_LoadScene(&builder->data), 0);
    PickLog log;
    ASSERT_EQ(engine->K3D_SetChangeSelCallback(OnSelection, &log), 0);
    Frame();
    // The wall is object 0, so the heads 101 and 102 are objects 1 and 2.
    auto at = [&](int i) {
        return Project(*scene, scene->Object(i)->spots.at(0).worldPos, kRenderW, kRenderH);
    };
    const ScreenPoint a = at(1), b = at(2);
    const ScreenPoint wall = Project(*scene, {2.5f, 0.3f, 6}, kRenderW, kRenderH);
    auto pick = [&](ScreenPoint p, int mode) {
        // A failed ASSERT leaves only this lambda; the test itself carries on.
        ASSERT_EQ(engine->K3D_PickObjectAtXY(p.x, p.y, mode), 0);
        Frame();
    };
    pick(a, 1);
    pick(b, 3);  // toggles b on as the last one; a stays selected with state 1
    ASSERT_EQ(log.selection.size(), 2u);
    EXPECT_EQ(log.selection[0].last, 0);
    EXPECT_EQ(log.selection[1].last, 1);
    pick(b, 3);  // and off again
    ASSERT_EQ(log.selection.size(), 1u);
    EXPECT_EQ(log.selection[0].id, 101);
    const int calls = log.selectionCalls;
    pick(wall, 2);  // a wall changes nothing, the callback still reports
    EXPECT_EQ(log.selectionCalls, calls + 1);
    ASSERT_EQ(log.selection.size(), 1u);
    pick(wall, 1);
    EXPECT_TRUE(log.selection.empty());
}

TEST_F(StageRender, CursorArrowsArePickedBeforeObjects) {
    Load(true);
    PickLog log;
    ASSERT_EQ(engine->K3D_SetChangeSelCallback(OnSelection, &log), 0);
    ASSERT_EQ(engine->K3D_SetCursorSelCallback(OnArrow, &log), 0);
    K3D_CursorData cursor{};
    cursor.axis = 1;
    cursor.shown = 1;
    cursor.posX = 0, cursor.posY = 0.5f, cursor.posZ = 1;
    ASSERT_EQ(engine->K3D_SetCursor(&cursor), 0);
    Frame();
    // The x arrow runs from the cursor along +x; the floor lies behind it.
    const ScreenPoint x = Project(*scene, {0.3f, 0.5f, 1}, kRenderW, kRenderH);
    ASSERT_EQ(engine->K3D_PickObjectAtXY(x.x, x.y, 1), 0);
    Frame();
    EXPECT_EQ(log.arrow, 20);
    // The selection callback reports for this pick too, although an arrow answered it.
    EXPECT_EQ(log.selectionCalls, 1);
    // A hidden cursor is neither drawn nor picked: the floor answers.
    cursor.hidden = 1;
    ASSERT_EQ(engine->K3D_SetCursor(&cursor), 0);
    // Clears the 20 from the first pick, which would otherwise look like a new arrow hit.
    log.arrow = 0;
    ASSERT_EQ(engine->K3D_PickObjectAtXY(x.x, x.y, 1), 0);
    Frame();
    EXPECT_EQ(log.arrow, 0);
}

}  // namespace
