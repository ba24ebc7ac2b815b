// The lighting pass: the tiled pass with each draw's own spots (and the glow
// of only those whose glow reaches the tile), the programs made for a fixed
// number of spots and those made for matte meshes give the picture the pass
// with every spot everywhere gave; the shadow map is kept while nothing
// moves; and material colours keep their channels.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "StageTestUtil.h"

using namespace stagetest;

namespace {

constexpr int kLightingW = 320, kLightingH = 180;
constexpr int kHeads = 6;

// Six coloured heads over the floor at different tilts and pans, haze and
// beams on: the stage the reference picture was rendered from, before the
// lighting pass was tiled.
struct LitStage {
    std::unique_ptr<CRender3DEngine> engine;
    SceneBuilder builder;
    Pixels pixels;

    // Heads at 1 and 2 m into the stage, or that much further back.
    float depth = 0;
    int heads = kHeads;
    // How fast the heads turn (1: their own pace).
    float speed = 1;
    // Heads hung this high, pointing down; or level, pointing to the back.
    float height = 3;
    bool level = false;

    bool Start() {
        engine = StartEngine(kLightingW, kLightingH);
        if (!engine) return false;
        Render(*engine, kLightingW, kLightingH);
        K3D_CameraData cam{};
        cam.posX = 0, cam.posY = 2, cam.posZ = -4;
        cam.angleH = 270;
        cam.angleV = 10;
        EXPECT_EQ(engine->K3D_SetCamera(&cam), 0);
        DimMainLight(*engine);
        builder.Add(Object(100, "floor.dae", kGroupFloor));
        for (int i = 0; i < heads; ++i) {
            auto head = Head(101 + i, {-2.5f + i, height, depth + 1.0f + (i % 2)});
            if (level) head->rotation = {};
            head->baseChannel = i * 6;
            head->speedFactor = speed;
            builder.Add(std::move(head));
        }
        EXPECT_EQ(engine->K3D_LoadScene(&builder.data), 0);
        uint8_t dmx[512] = {};
        for (int i = 0; i < heads; ++i) {
            dmx[i * 6] = static_cast<uint8_t>(255 - i * 20);
            dmx[i * 6 + 1] = static_cast<uint8_t>(i * 50);
            dmx[i * 6 + 2] = static_cast<uint8_t>(255 - i * 40);
            dmx[i * 6 + 3] = static_cast<uint8_t>((i * 97) & 255);
            dmx[i * 6 + 4] = static_cast<uint8_t>(i * 9);
            dmx[i * 6 + 5] = static_cast<uint8_t>(i * 3);
        }
        EXPECT_EQ(engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
        K3D_FogData fog{};
        fog.fogOn = 1;
        fog.beamsOn = 1;
        fog.amount = 0.4f;
        EXPECT_EQ(engine->K3D_SetFog(&fog), 0);
        return true;
    }

    // Renders until the heads have reached their DMX place and the shadow
    // map stops being drawn again; false when the stage never comes to rest.
    bool Settle() {
        StageScene* scene = engine->Scene();
        int drawn = -1;
        for (int i = 0; i < 400 && scene->ShadowDraws() != drawn; ++i) {
            drawn = scene->ShadowDraws();
            Render(*engine, kLightingW, kLightingH);
        }
        return scene->ShadowDraws() == drawn;
    }

    // Fog without beams: the beams' haze drifts from frame to frame, so a
    // stage lit this way gives the same picture every frame while nothing
    // moves.
    bool StillFog() {
        K3D_FogData fog{};
        fog.fogOn = 1;
        fog.amount = 0.4f;
        return engine->K3D_SetFog(&fog) == 0;
    }

    // The main light high above, so that the heads' shadows fall on the floor.
    bool LightFromAbove() {
        K3D_LightData l{};
        l.ambient = 0.05f;
        l.diffuse = 0.6f;
        l.red = l.green = l.blue = 0.95f;
        l.posX = 0, l.posY = 9, l.posZ = 1;
        l.dirX = 0.05f, l.dirY = -1, l.dirZ = 0.1f;
        return engine->K3D_SetPointLight(&l) == 0;
    }

    const Pixels& Frame(int frames) {
        Render(*engine, kLightingW, kLightingH, frames);
        EXPECT_EQ(engine->K3D_CopyWinToBuff(&pixels.buffer), 0);
        // A program that cannot be made leaves the picture to another one, or
        // to none: say so rather than only how the pixels differ.
        EXPECT_TRUE(engine->Scene()->LightingProgramsMade());
        return pixels;
    }
};

// Largest difference of the colour channels of two frames, and where.
struct Difference {
    int most = 0, x = 0, y = 0, over2 = 0;
};

template <class At>
Difference Compare(const Pixels& a, At b) {
    Difference d;
    for (int y = 0; y < kLightingH; ++y)
        for (int x = 0; x < kLightingW; ++x) {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b(x, y);  // BGRA
            int worst = 0;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
            if (worst > 2) ++d.over2;
            if (worst > d.most) d = {worst, x, y, d.over2};
        }
    return d;
}

TEST(StageLighting, TiledPassKeepsThePictureOfEverySpotEverywhere) {
    // Near the camera, and far back where the glow of a spot reaches past its
    // spill cone. One engine at a time: each renders from its first frame on.
    Pixels near;
    for (float depth : {6.0f, 0.0f}) {
        SCOPED_TRACE(depth);
        Pixels b;
        {
            LitStage whole;
            whole.depth = depth;
            if (!whole.Start()) GTEST_SKIP() << "no GL context";
            whole.engine->Scene()->SetSpotCulling(false);
            whole.Frame(3);
            const StageScene* scene = whole.engine->Scene();
            EXPECT_EQ(scene->LitSpotSum(), scene->LightingDraws() * kHeads);
            std::swap(b.buffer, whole.pixels.buffer);
        }
        {
            LitStage tiled;
            tiled.depth = depth;
            ASSERT_TRUE(tiled.Start());
            tiled.engine->Scene()->SetGlowCulling(false);
            const Pixels& a = tiled.Frame(3);
            // The tiles really leave spots out.
            const StageScene* scene = tiled.engine->Scene();
            ASSERT_GT(scene->LightingDraws(), 0);
            EXPECT_LT(scene->LitSpotSum(), scene->LightingDraws() * kHeads * 3 / 4);
            const Difference d = Compare(a, [&](int x, int y) { return b.At(x, y); });
            EXPECT_LE(d.most, 2) << "at " << d.x << ", " << d.y << "; " << d.over2
                                 << " pixels over 2";
            std::swap(near.buffer, tiled.pixels.buffer);
        }
        // And with each draw working out only the glows that reach its tile.
        LitStage culled;
        culled.depth = depth;
        ASSERT_TRUE(culled.Start());
        culled.engine->Scene()->SetGlowCulling(true);
        const Pixels& c = culled.Frame(3);
        const StageScene* culledScene = culled.engine->Scene();
        EXPECT_LT(culledScene->LitGlowSum(), culledScene->LitSpotSum());
        const Difference g = Compare(c, [&](int x, int y) { return b.At(x, y); });
        EXPECT_LE(g.most, 2) << "glows culled: at " << g.x << ", " << g.y << "; " << g.over2
                             << " pixels over 2";
    }
    const Pixels& a = near;

    // The programs made for a fixed number of spots light as the one that
    // loops over the spots it is given: tiled, and with five spots in every
    // draw, where the program for six has a dark spot in its last slot.
    for (int heads : {kHeads, 5}) {
        SCOPED_TRACE(heads);
        Pixels fixed;
        if (heads != kHeads) {
            LitStage five;
            five.heads = heads;
            ASSERT_TRUE(five.Start());
            five.engine->Scene()->SetSpotCulling(false);
            five.Frame(3);
            std::swap(fixed.buffer, five.pixels.buffer);
        }
        const Pixels& f = heads == kHeads ? a : fixed;
        LitStage looping;
        looping.heads = heads;
        ASSERT_TRUE(looping.Start());
        looping.engine->Scene()->SetFixedSpotPrograms(false);
        looping.engine->Scene()->SetSpotCulling(heads == kHeads);
        const Pixels& b = looping.Frame(3);
        const Difference d = Compare(f, [&](int x, int y) { return b.At(x, y); });
        EXPECT_LE(d.most, 2) << "looping program: at " << d.x << ", " << d.y << "; " << d.over2
                             << " pixels over 2";
    }

    // And the picture the untiled shader gave before (same stage, three frames).
    stbi_set_flip_vertically_on_load(0);
    int w = 0, h = 0, comp = 0;
    const std::string path = std::string(STAGE_TEST_PICTURES) + "/lit_stage_before.png";
    uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &comp, 4);
    ASSERT_NE(rgba, nullptr) << path;
    ASSERT_EQ(w, kLightingW);
    ASSERT_EQ(h, kLightingH);
    uint8_t bgra[4];
    const Difference before = Compare(a, [&](int x, int y) {
        const uint8_t* p = rgba + (static_cast<size_t>(y) * kLightingW + x) * 4;
        bgra[0] = p[2], bgra[1] = p[1], bgra[2] = p[0], bgra[3] = p[3];
        return bgra;
    });
    stbi_image_free(rgba);
    EXPECT_LE(before.most, 2) << "at " << before.x << ", " << before.y << "; " << before.over2
                              << " pixels over 2";
}

// The glow the lighting shader gives a lighting position p of an object placed
// as it is (model = world) seen at window pixel centre (fx, fy) of a w x h
// frame, the largest of its colour channels: worked out on its own, the path
// into the cone from the cone's quadratic, as the shader first had it.
float ShaderGlow(const StageLight& spot, const Vector3& p, float fx, float fy, int w, int h) {
    constexpr float kDegree = 3.14159265358979f / 180.0f;
    const float zz = h / std::tan(70.0f * kDegree / 2);
    const Vector3 ray = Vector3(fx - w * 0.5f, fy - h * 0.5f, -zz).Normalised();
    float hitDist = 1e6f;
    if (std::fabs(ray.z) > 1e-6f) hitDist = std::fabs(p.z / -ray.z);
    const Vector3 s = spot.direction.Normalised();
    const Vector3 helper = std::fabs(s.x) > 0.999f ? Vector3(0, 1, 0) : Vector3(1, 0, 0);
    const Vector3 up = Cross(s, helper).Normalised();
    const Vector3 right = Cross(s, up);
    const Vector3 d = p - spot.worldPos;
    const Vector3 o(Dot(right, d), -Dot(s, d), Dot(up, d));
    const Vector3 e(Dot(right, s), -Dot(s, s), Dot(up, s));
    const float t2 = std::pow(std::tan(spot.cutoff * 0.7f * kDegree), 2.0f);
    const float a = e.x * e.x + e.z * e.z - e.y * e.y * t2;
    const float b = 2 * (o.x * e.x + o.z * e.z - o.y * e.y * t2);
    const float c = o.x * o.x + o.z * o.z - o.y * o.y * t2;
    const float disc = b * b - 4 * a * c;
    float tmin = 0, tmax = 0;
    if (disc >= 0 && std::fabs(a) > 1e-9f) {
        const float q = -0.5f * (b + std::copysign(std::sqrt(disc), b));
        const float r1 = q / a, r2 = std::fabs(q) > 1e-9f ? c / q : r1;
        tmin = std::min(r1, r2), tmax = std::max(r1, r2);
        const float y1 = o.y + e.y * tmin, y2 = o.y + e.y * tmax;
        if (y1 > 0 && y2 > 0)
            tmin = 0, tmax = -1;
        else if (y1 > 0 && y2 < 0)
            tmin = tmax, tmax = 10000;
        else if (y1 < 0 && y2 > 0)
            tmax = tmin, tmin = 0;
    }
    tmin = std::max(tmin, 0.0f);
    tmax = std::min(tmax, hitDist);
    const float dt = std::max(0.0f, tmax - tmin);
    if (dt <= 0) return 0;
    const Vector3 qv = p + ray * tmin - spot.worldPos;
    const float bb = Dot(ray, qv);
    const float sv = 1 / std::sqrt(std::max(Dot(qv, qv) - bb * bb, 1e-8f));
    const float value = sv * (std::atan((dt + bb) * sv) - std::atan(bb * sv));
    const float h7 = spot.cutoff * 0.7f;
    const float scale = 0.5f * (0.8f / std::max(h7 * 0.7f, 1e-3f));
    return *std::max_element(spot.colour, spot.colour + 3) * std::max(0.0f, value) * scale;
}

TEST(StageLighting, EachTileGlowsTheSpotsWhoseGlowReachesIt) {
    // Over the floor's pixels of each tile: a spot whose glow shows there is
    // among the tile's glowing spots, one whose spill cone takes them in is
    // among its spots. Near, far back, and with low heads pointing to the
    // back, whose glows reach the floor behind them, far outside their spill
    // cones (such glows must turn up); spots a tile is given for their light
    // alone must turn up too.
    int glowOnly = 0, lightOnly = 0, pairs = 0;
    const struct {
        float depth, height;
        bool level;
    } stages[] = {{0, 3, false}, {6, 3, false}, {6, 0.6f, true}};
    for (const auto& c : stages) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", height " << c.height);
        LitStage stage;
        stage.depth = c.depth;
        stage.height = c.height;
        stage.level = c.level;
        if (!stage.Start()) GTEST_SKIP() << "no GL context";
        StageScene* scene = stage.engine->Scene();
        scene->SetKeepLitTiles(true);
        scene->SetGlowCulling(true);
        stage.Frame(3);
        const SpotTable& spots = scene->Spots();
        ASSERT_EQ(spots.count, kHeads);
        int floorTiles = 0;
        for (const StageScene::LitTileSpots& t : scene->LastLitTiles()) {
            if (t.objectId != 100) continue;
            ++floorTiles;
            for (int i = 0; i < spots.count; ++i) {
                const auto at = std::find(t.spots.begin(), t.spots.end(), i);
                const bool listed = at != t.spots.end();
                const bool glows = listed && at - t.spots.begin() < t.glows;
                const StageLight& spot = spots.spots[i];
                const float spillCos = std::cos(spot.cutoff * 3.14159265f / 180) - 0.22f;
                float glow = 0;
                bool spill = false;
                // Pixel centres over the tile, the floor seen at each.
                for (int gx = 0; gx < 8; ++gx)
                    for (int gy = 0; gy < 8; ++gy) {
                        const float fx = t.x0 + (t.x1 - t.x0) * (gx + 0.5f) / 8;
                        const float fy = t.y0 + (t.y1 - t.y0) * (gy + 0.5f) / 8;
                        const int x = static_cast<int>(fx);
                        const int y = kLightingH - 1 - static_cast<int>(fy);
                        const Vector3 p = FloorUnderPixel(*scene, x, y, kLightingW, kLightingH);
                        if (std::fabs(p.x) > 10 || std::fabs(p.z) > 10) continue;  // off the floor
                        glow = std::max(glow,
                                        ShaderGlow(spot, p, x + 0.5f, kLightingH - 1 - y + 0.5f,
                                                   kLightingW, kLightingH));
                        const Vector3 toP = (p - spot.worldPos).Normalised();
                        spill = spill || Dot(toP, spot.direction.Normalised()) > spillCos;
                    }
                // Any glow at all, however faint, is the tile's.
                if (glow > 0) {
                    EXPECT_TRUE(glows) << "tile " << t.x0 << ", " << t.y0 << ": spot " << i
                                       << " glows " << glow * 255 << " levels";
                }
                if (spill) {
                    EXPECT_TRUE(listed) << "tile " << t.x0 << ", " << t.y0 << ": spot " << i;
                }
                glowOnly += glow > 0 && !spill;
                lightOnly += listed && !glows;
                ++pairs;
            }
        }
        EXPECT_GT(floorTiles, 0);
        if (!c.level) continue;
        // The glows that reach past the spill cones show: the picture of the
        // pass that gives every spot to every draw.
        LitStage whole;
        whole.depth = c.depth;
        whole.height = c.height;
        whole.level = c.level;
        ASSERT_TRUE(whole.Start());
        whole.engine->Scene()->SetSpotCulling(false);
        const Pixels& b = whole.Frame(3);
        const Difference d = Compare(stage.pixels, [&](int x, int y) { return b.At(x, y); });
        EXPECT_LE(d.most, 2) << "at " << d.x << ", " << d.y << "; " << d.over2 << " pixels over 2";
    }
    EXPECT_GT(glowOnly, 0) << "of " << pairs << " tile and spot pairs";
    EXPECT_GT(lightOnly, 0) << "of " << pairs << " tile and spot pairs";
}

TEST(StageLighting, TilesAreWorkedOutAgainWhenTheFloorOrTheCameraMoves) {
    // How each tile clips an object is kept while nothing it depends on
    // changes: after a change the tiles must get the spots they get on a
    // stage set that way from the start.
    enum Change { kFloor, kCamera };
    auto tilesAfter = [](Change change, bool late, std::vector<StageScene::LitTileSpots>& out) {
        LitStage stage;
        stage.speed = 100;
        if (!stage.Start()) return false;
        StageScene* scene = stage.engine->Scene();
        scene->SetKeepLitTiles(true);
        auto apply = [&] {
            if (change == kFloor) {
                for (auto& o : stage.builder.owned)
                    if (o->id == 100) o->position = {0.3f, -0.4f, 0.5f}, o->rotation = {8, 20, 0};
                stage.builder.data.flags = kSceneTransformsOnly;
                EXPECT_EQ(stage.engine->K3D_UpdateObjects(&stage.builder.data), 0);
            } else {
                K3D_CameraData cam{};
                cam.posX = 0.7f, cam.posY = 2.4f, cam.posZ = -3.5f;
                cam.angleH = 265;
                cam.angleV = 14;
                EXPECT_EQ(stage.engine->K3D_SetCamera(&cam), 0);
            }
        };
        if (!late) apply();
        EXPECT_TRUE(stage.Settle());
        if (late) {
            apply();
            EXPECT_TRUE(stage.Settle());
        }
        stage.Frame(1);
        out = scene->LastLitTiles();
        return true;
    };
    auto key = [](const StageScene::LitTileSpots& t) {
        return std::make_tuple(t.objectId, t.x0, t.y0, t.spots, t.glows);
    };
    for (Change change : {kFloor, kCamera}) {
        SCOPED_TRACE(change == kFloor ? "floor moved" : "camera moved");
        std::vector<StageScene::LitTileSpots> early, late;
        if (!tilesAfter(change, false, early)) GTEST_SKIP() << "no GL context";
        ASSERT_TRUE(tilesAfter(change, true, late));
        for (auto* v : {&early, &late})
            std::sort(v->begin(), v->end(),
                      [&](const auto& a, const auto& b) { return key(a) < key(b); });
        ASSERT_EQ(early.size(), late.size());
        for (size_t i = 0; i < early.size(); ++i)
            EXPECT_TRUE(key(early[i]) == key(late[i]))
                << "object " << early[i].objectId << ", tile " << early[i].x0 << ", "
                << early[i].y0;
    }
}

TEST(StageLighting, MatteProgramsKeepThePictureOfTheFullShader) {
    // Every material of the test stage has no specular colour: the programs
    // made without the specular terms must light it as the full ones do.
    Pixels full;
    {
        LitStage stage;
        if (!stage.Start()) GTEST_SKIP() << "no GL context";
        stage.engine->Scene()->SetMattePrograms(false);
        stage.Frame(3);
        std::swap(full.buffer, stage.pixels.buffer);
    }
    LitStage matte;
    ASSERT_TRUE(matte.Start());
    const Pixels& a = matte.Frame(3);
    const Difference d = Compare(a, [&](int x, int y) { return full.At(x, y); });
    EXPECT_LE(d.most, 2) << "at " << d.x << ", " << d.y << "; " << d.over2 << " pixels over 2";
}

TEST(StageLighting, ShadowMapIsKeptWhileNothingMovesAndRedrawnWhenSomethingDoes) {
    LitStage stage;
    if (!stage.Start()) GTEST_SKIP() << "no GL context";
    StageScene* scene = stage.engine->Scene();
    ASSERT_TRUE(stage.StillFog());
    // The heads turn to their DMX place over some frames; then nothing moves.
    ASSERT_TRUE(stage.Settle()) << "the stage never came to rest";
    int drawn = scene->ShadowDraws();
    Pixels kept;
    stage.Frame(2);
    std::swap(kept.buffer, stage.pixels.buffer);
    EXPECT_EQ(scene->ShadowDraws(), drawn);

    // The same frame with the map drawn every time.
    scene->SetShadowReuse(false);
    const Pixels& redrawn = stage.Frame(1);
    EXPECT_EQ(scene->ShadowDraws(), drawn + 1);
    const Difference d = Compare(kept, [&](int x, int y) { return redrawn.At(x, y); });
    EXPECT_EQ(d.most, 0) << "at " << d.x << ", " << d.y;
    scene->SetShadowReuse(true);

    // Moving the floor, or the main light, draws the map again.
    for (auto& o : stage.builder.owned)
        if (o->id == 100) o->position = {0.5f, 0, 0};
    stage.builder.data.flags = kSceneTransformsOnly;
    ASSERT_EQ(stage.engine->K3D_UpdateObjects(&stage.builder.data), 0);
    drawn = scene->ShadowDraws();
    Render(*stage.engine, kLightingW, kLightingH, 2);
    EXPECT_EQ(scene->ShadowDraws(), drawn + 1);
    K3D_LightData l{};
    l.ambient = 0.05f;
    l.diffuse = 0.1f;
    l.red = l.green = l.blue = 0.95f;
    l.posX = 2, l.posY = 3, l.posZ = -7;
    l.dirX = -0.3f, l.dirY = -0.5f, l.dirZ = 0.7f;
    ASSERT_EQ(stage.engine->K3D_SetPointLight(&l), 0);
    Render(*stage.engine, kLightingW, kLightingH, 2);
    EXPECT_EQ(scene->ShadowDraws(), drawn + 2);
}

TEST(StageLighting, ShadowMapDrawnOnlyWhereHeadsMovedKeepsThePictureOfAWholeDrawing) {
    // Heads that reach their place in one frame: nothing of where they were
    // is where they are.
    LitStage stage;
    stage.speed = 100;
    if (!stage.Start()) GTEST_SKIP() << "no GL context";
    StageScene* scene = stage.engine->Scene();
    ASSERT_TRUE(stage.StillFog());
    ASSERT_TRUE(stage.LightFromAbove());
    ASSERT_TRUE(stage.Settle()) << "the stage never came to rest";
    // The part of the map the frame reads, drawn whole.
    scene->SetShadowReuse(false);
    Render(*stage.engine, kLightingW, kLightingH);
    const int whole = scene->ShadowArea();
    scene->SetShadowReuse(true);
    Render(*stage.engine, kLightingW, kLightingH);

    // Every head tilts and pans elsewhere: the map is drawn again only around
    // them, where they were and where they are.
    uint8_t dmx[512] = {};
    std::copy(scene->DmxBlock(), scene->DmxBlock() + 512, dmx);
    for (int i = 0; i < kHeads; ++i) {
        dmx[i * 6 + 4] = static_cast<uint8_t>(dmx[i * 6 + 4] + 60);
        dmx[i * 6 + 5] = static_cast<uint8_t>(dmx[i * 6 + 5] + 40);
    }
    ASSERT_EQ(stage.engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
    const int before = scene->ShadowDraws();
    Render(*stage.engine, kLightingW, kLightingH);
    EXPECT_EQ(scene->ShadowDraws(), before + 1);
    EXPECT_GT(scene->ShadowArea(), 0);
    EXPECT_LT(scene->ShadowArea(), whole);
    ASSERT_TRUE(stage.Settle()) << "the heads never came to rest";
    Pixels kept;
    stage.Frame(1);
    std::swap(kept.buffer, stage.pixels.buffer);

    // The same frame with the whole map drawn.
    scene->SetShadowReuse(false);
    const Pixels& redrawn = stage.Frame(1);
    EXPECT_EQ(scene->ShadowArea(), whole);
    const Difference d = Compare(kept, [&](int x, int y) { return redrawn.At(x, y); });
    EXPECT_EQ(d.most, 0) << "at " << d.x << ", " << d.y << "; " << d.over2 << " pixels over 2";
}

// Draws frames of a lit stage (lit from above, still fog first when
// stillFog) four ways: with the beams drawn into the multisampled frame (the
// lit pixels under them saved and put back) and over the resolved one (the
// tiles under them resolved again), each first with every tile drawn, then
// keeping the tiles nothing changed. step(stage, dmx, f) changes the stage
// before frame f; dmx is the stage's DMX block, which step sends. Each frame
// drawn keeping tiles must be the frame with every tile drawn, and in both
// ways some frames must really keep some tiles and draw others.
void ExpectKeptTilesGiveEveryTileDrawn(
    int frames, bool stillFog, const std::function<void(LitStage&, uint8_t* dmx, int f)>& step) {
    std::vector<std::vector<uint8_t>> whole;
    int partial[2] = {};  // frames that kept some tiles and drew others
    for (bool afterResolve : {false, true})
        for (bool reuse : {false, true}) {
            SCOPED_TRACE(reuse);
            SCOPED_TRACE(afterResolve ? "beams over the resolved frame" : "beams multisampled");
            if (!reuse) whole.clear();
            LitStage stage;
            if (!stage.Start()) GTEST_SKIP() << "no GL context";
            StageScene* scene = stage.engine->Scene();
            scene->SetTileReuse(reuse);
            scene->SetBeamsAfterResolve(afterResolve);
            if (stillFog) {
                ASSERT_TRUE(stage.StillFog());
            }
            ASSERT_TRUE(stage.LightFromAbove());
            Render(*stage.engine, kLightingW, kLightingH, 2);
            uint8_t dmx[512] = {};
            std::copy(scene->DmxBlock(), scene->DmxBlock() + 512, dmx);
            for (int f = 0; f < frames; ++f) {
                SCOPED_TRACE(f);
                step(stage, dmx, f);
                if (::testing::Test::HasFatalFailure()) return;
                const Pixels& p = stage.Frame(1);
                const uint8_t* bytes = p.buffer.pCpuPixels;
                if (!reuse) {
                    whole.emplace_back(bytes, bytes + p.buffer.iCpuBytes);
                    continue;
                }
                if (scene->TilesDrawn() > 0 && scene->TilesDrawn() < scene->TileCount())
                    ++partial[afterResolve];
                const std::vector<uint8_t>& w = whole[static_cast<size_t>(f)];
                const Difference d = Compare(p, [&](int x, int y) {
                    return w.data() +
                        (static_cast<size_t>(kLightingH - 1 - y) * kLightingW + x) * 4;
                });
                EXPECT_EQ(d.most, 0)
                    << "at " << d.x << ", " << d.y << "; " << d.over2 << " pixels over 2";
            }
        }
    EXPECT_GT(partial[0], 0);
    EXPECT_GT(partial[1], 0);
}

TEST(StageLighting, KeptTilesGiveThePictureOfEveryTileDrawn) {
    // One head turns frame after frame (its spot, its shadow and, for two
    // frames, its beam go with it; the beams come on and go off again), then
    // goes dark and turns on: only its shadow moves.
    ExpectKeptTilesGiveEveryTileDrawn(8, true, [](LitStage& stage, uint8_t* dmx, int f) {
        dmx[4] = static_cast<uint8_t>(dmx[4] + 12);
        if (f == 5) dmx[0] = 0;
        ASSERT_EQ(stage.engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
        if (f == 3) {
            K3D_FogData fog{};
            fog.fogOn = 1;
            fog.beamsOn = 1;
            fog.amount = 0.4f;
            ASSERT_EQ(stage.engine->K3D_SetFog(&fog), 0);
        }
        if (f == 5) {
            ASSERT_TRUE(stage.StillFog());
        }
    });
}

TEST(StageLighting, KeptTilesFollowBeamsThroughTheFloorAndPastTheCorners) {
    // The beams stay on while every head turns and pans frame after frame:
    // its beam sweeps through the floor and past the corners of the frame,
    // where the box round a beam reaches over tiles its outline does not.
    // Only the tiles a beam's outline in the window meets are resolved again
    // (or have their lit pixels saved and put back). One head at a time turns
    // and pans, so that most tiles keep their lighting while the beams go on
    // drifting.
    ExpectKeptTilesGiveEveryTileDrawn(7, false, [](LitStage& stage, uint8_t* dmx, int f) {
        const int head = f % kHeads;
        dmx[head * 6 + 4] = static_cast<uint8_t>(dmx[head * 6 + 4] + 40);
        dmx[head * 6 + 5] = static_cast<uint8_t>(dmx[head * 6 + 5] + 25);
        ASSERT_EQ(stage.engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
    });
}

TEST(StageLighting, TransformsOnlyUpdatesRedrawOnlyTheTilesOfWhatMoved) {
    // A viewer link sends every object's transforms each tick, moved or not.
    struct Case {
        const char* what;
        Vector3 headShift;
        bool someDrawn;
    };
    const Case cases[] = {
        {"nothing moved", {0, 0, 0}, false},
        {"one head moved", {0.4f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LitStage stage;
        if (!stage.Start()) GTEST_SKIP() << "no GL context";
        StageScene* scene = stage.engine->Scene();
        ASSERT_TRUE(stage.StillFog());
        ASSERT_TRUE(stage.Settle()) << "the stage never came to rest";
        Render(*stage.engine, kLightingW, kLightingH);
        ASSERT_EQ(scene->TilesDrawn(), 0) << "a stage at rest draws no tile";

        for (auto& o : stage.builder.owned)
            if (o->id == 102) o->position = o->position + c.headShift;
        stage.builder.data.flags = kSceneTransformsOnly;
        ASSERT_EQ(stage.engine->K3D_UpdateObjects(&stage.builder.data), 0);
        Pixels kept;
        stage.Frame(1);
        std::swap(kept.buffer, stage.pixels.buffer);
        if (!c.someDrawn) {
            EXPECT_EQ(scene->TilesDrawn(), 0);
            continue;
        }
        EXPECT_GT(scene->TilesDrawn(), 0);
        EXPECT_LT(scene->TilesDrawn(), scene->TileCount());
        // What the kept tiles show is what drawing every tile gives.
        scene->SetTileReuse(false);
        const Pixels& whole = stage.Frame(1);
        const Difference d = Compare(kept, [&](int x, int y) { return whole.At(x, y); });
        EXPECT_EQ(d.most, 0) << "at " << d.x << ", " << d.y << "; " << d.over2 << " pixels over 2";
    }
}

TEST(StageLighting, BeamsReadingTheHazeTextureKeepThePictureOfTheComputedHaze) {
    // Beams of one time read the texture; a head that was dark for some frames
    // drifts to a time of its own and works its haze out beside them; heads
    // hung above the frame show only the lower part of their beams, whose haze
    // alone the texture holds.
    struct Case {
        int darkFrames;
        bool headsAboveFrame;
    };
    for (const Case c : {Case{0, false}, Case{2, false}, Case{0, true}}) {
        const int darkFrames = c.darkFrames;
        SCOPED_TRACE(darkFrames);
        SCOPED_TRACE(c.headsAboveFrame ? "heads above the frame" : "whole beams");
        Pixels computed;
        for (bool texture : {false, true}) {
            LitStage stage;
            if (!stage.Start()) GTEST_SKIP() << "no GL context";
            StageScene* scene = stage.engine->Scene();
            if (c.headsAboveFrame) {
                K3D_CameraData cam{};
                cam.posX = 0, cam.posY = 2, cam.posZ = -4;
                cam.angleH = 270;
                cam.angleV = 24;
                ASSERT_EQ(stage.engine->K3D_SetCamera(&cam), 0);
            }
            scene->SetHazeTexture(texture ? StageScene::kHazeTextured : StageScene::kHazeComputed);
            uint8_t dmx[512] = {};
            std::copy(scene->DmxBlock(), scene->DmxBlock() + 512, dmx);
            const uint8_t dimmer = dmx[0];
            dmx[0] = 0;
            ASSERT_EQ(stage.engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
            Render(*stage.engine, kLightingW, kLightingH, darkFrames);
            dmx[0] = dimmer;
            ASSERT_EQ(stage.engine->K3D_UpdateDmxData(dmx, 512, 0), 0);
            const Pixels& p = stage.Frame(3);
            if (!texture) {
                EXPECT_EQ(scene->HazeTextureBeams(), 0);
                std::swap(computed.buffer, stage.pixels.buffer);
                continue;
            }
            EXPECT_EQ(scene->HazeTextureBeams(), darkFrames ? kHeads - 1 : kHeads);
            const Difference d = Compare(p, [&](int x, int y) { return computed.At(x, y); });
            EXPECT_LE(d.most, 2) << "at " << d.x << ", " << d.y << "; " << d.over2
                                 << " pixels over 2";
        }
    }
}

TEST(StageLighting, RedMaterialRendersRed) {
    auto engine = StartEngine(kLightingW, kLightingH);
    if (!engine) GTEST_SKIP() << "no GL context";
    Render(*engine, kLightingW, kLightingH);
    K3D_CameraData cam{};
    cam.posX = 0, cam.posY = 2, cam.posZ = -4;
    cam.angleH = 270;
    cam.angleV = 10;
    ASSERT_EQ(engine->K3D_SetCamera(&cam), 0);
    K3D_LightData l{};
    l.ambient = 0.3f;
    l.diffuse = 0.8f;
    l.red = l.green = l.blue = 0.9f;
    l.posX = 1, l.posY = 3, l.posZ = -7;
    l.dirX = -0.3f, l.dirY = -0.5f, l.dirZ = 0.7f;
    ASSERT_EQ(engine->K3D_SetPointLight(&l), 0);
    K3D_FogData fog{};
    ASSERT_EQ(engine->K3D_SetFog(&fog), 0);
    SceneBuilder builder;
    builder.Add(Object(100, "red_floor.dae", kGroupFloor));
    ASSERT_EQ(engine->K3D_LoadScene(&builder.data), 0);
    Render(*engine, kLightingW, kLightingH);
    Pixels pixels;
    ASSERT_EQ(engine->K3D_CopyWinToBuff(&pixels.buffer), 0);
    const ScreenPoint p = Project(*engine->Scene(), {0, 0, 1}, kLightingW, kLightingH);
    ASSERT_GE(p.x, 0);
    ASSERT_LT(p.y, kLightingH);
    const uint8_t* px = pixels.At(p.x, p.y);  // BGRA
    EXPECT_GT(px[2], px[0] + 40) << "r " << int(px[2]) << " g " << int(px[1]) << " b "
                                 << int(px[0]);
    EXPECT_GT(px[2], px[1] + 40);
}

}  // namespace
