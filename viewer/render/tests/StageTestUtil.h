// Helpers of the stage renderer's GL tests: a hidden engine, scene data
// built from the test models, pixel reads and projections.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/ProgramFolders.h"
#include "viewer/render/Model3d.h"
#include "viewer/render/Render3DEngine.h"
#include "viewer/render/StageScene.h"
#include "platform/core/Log.h"

namespace stagetest {

inline std::string ModelsDir() {
    return STAGE_TEST_MODELS;
}

// Sets the size alone and leaves the other fields at their defaults. A shown window has to be
// asked for through iShowWindow and hParent.
inline RenderToWinParams HiddenParams(int w, int h) {
    RenderToWinParams p;
    p.iWidth = w;
    p.iHeight = h;
    return p;
}

// A started hidden engine, or a skipped test when this machine has no GL.
inline std::unique_ptr<CRender3DEngine> StartEngine(int w = 640, int h = 360) {
    auto engine = std::make_unique<CRender3DEngine>();
    const RenderToWinParams p = HiddenParams(w, h);
    engine->K3D_SetRenderParams(&p);
    // Null is all the caller gets, with the engine already destroyed. The test has to call
    // GTEST_SKIP itself, because that macro returns from the function it stands in.
    if (engine->Gpu_InitEngine(w, h, 0, nullptr) != 0) return nullptr;
    return engine;
}

inline DmxToModelFlag Channel(const char* name, int channel) {
    DmxToModelFlag e;
    // Names longer than the field are cut and still end in a null character.
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.channel = channel;
    return e;
}

inline std::unique_ptr<Model3d> Object(int id, const char* file, int group, Vector3 pos = {},
                                       Vector3 rot = {}) {
    auto m = std::make_unique<Model3d>();
    m->id = id;
    std::snprintf(m->modelFile, sizeof m->modelFile, "%s", file);
    m->group = group;
    m->position = pos;
    m->rotation = rot;
    return m;
}

// A moving head hung at (0, 3, 2) pointing down, channels: 1 dimmer,
// 2 red, 3 green, 4 blue, 5 tilt, 6 pan.
inline std::unique_ptr<Model3d> Head(int id, Vector3 pos = {0, 3, 2}) {
    // The turn of 90 degrees about x takes +z to -y, which is straight down.
    auto m = Object(id, "head.dae", kGroupLight, pos, {90, 0, 0});
    m->channels = {Channel("MAIN", 1),    Channel("COLOR R", 2), Channel("COLOR G", 3),
                   Channel("COLOR B", 4), Channel("TILT", 5),    Channel("PAN", 6)};
    return m;
}

// Scene data whose models live as long as the builder. `data.objects` holds plain pointers and
// `owned` holds the models behind them; as each model has its own allocation, growing either list
// leaves the pointers valid.
struct SceneBuilder {
    K3D_SceneData data;
    std::vector<std::unique_ptr<Model3d>> owned;

    explicit SceneBuilder(const std::string& primary = ModelsDir(),
                          const std::string& fallback = "") {
        std::snprintf(data.modelsFolder, sizeof data.modelsFolder, "%s", primary.c_str());
        std::snprintf(data.fallbackFolder, sizeof data.fallbackFolder, "%s", fallback.c_str());
    }
    SceneBuilder& Add(std::unique_ptr<Model3d> m) {
        // The plain pointer is taken first, since the move on the next line leaves `m` empty.
        data.objects.push_back(m.get());
        owned.push_back(std::move(m));
        return *this;
    }
    void Remove(int id) {
        // Takes the object out of the list the engine sees but keeps it in `owned`. An unknown id
        // changes nothing.
        std::erase_if(data.objects, [id](const Model3d* m) { return m->id == id; });
    }
};

inline RenderToWinParams Render(CRender3DEngine& e, int w = 640, int h = 360, int frames = 1) {
    const RenderToWinParams p = HiddenParams(w, h);
    // EXPECT records a failed frame and carries on, so the remaining frames are still tried.
    for (int i = 0; i < frames; ++i) EXPECT_EQ(e.K3D_RenderSceneToWin(&p), 0);
    return p;
}

// A dark stage: the main light low, so spots show.
inline void DimMainLight(CRender3DEngine& e) {
    K3D_LightData l{};
    l.ambient = 0.05f;
    l.diffuse = 0.1f;
    l.red = l.green = l.blue = 0.95f;
    l.posX = 1, l.posY = 3, l.posZ = -7;
    l.dirX = -0.3f, l.dirY = -0.5f, l.dirZ = 0.7f;
    // A failed ASSERT here leaves this helper only; the calling test goes on.
    ASSERT_EQ(e.K3D_SetPointLight(&l), 0);
}

struct Pixels {
    GpuCpuBuffer buffer;
    ~Pixels() {
        void* p = buffer.pCpuPixels;
        if (p) FreeBuffers(&p);
    }
    // x, y from the top left; BGRA.
    const uint8_t* At(int x, int y) const {
        // Rows are stored from the bottom up. In a picture 320 x 180, y = 170 is stored row 9, so
        // (160, 170) starts at byte (9 * 320 + 160) * 4 = 12160. The point must lie inside the
        // copied picture.
        const int row = buffer.iCpuHeight - 1 - y;
        return buffer.pCpuPixels + (static_cast<size_t>(row) * buffer.iCpuWidth + x) * 4;
    }
    // Brightness from 0 to 765; the alpha byte is left out.
    int Sum(int x, int y) const {
        const uint8_t* p = At(x, y);
        return p[0] + p[1] + p[2];
    }
};

struct ScreenPoint {
    int x = -1, y = -1;
};

// Window pixel (from the top left) of a world point.
inline ScreenPoint Project(const StageScene& scene, const Vector3& world, int w, int h) {
    const StageCamera* cam = scene.Camera();
    // The view applies first, then the projection, as points are columns multiplied from the
    // right.
    const Matrix4 vp = cam->Projection() * cam->View();
    const float cx =
        vp.m[0][0] * world.x + vp.m[0][1] * world.y + vp.m[0][2] * world.z + vp.m[0][3];
    const float cy =
        vp.m[1][0] * world.x + vp.m[1][1] * world.y + vp.m[1][2] * world.z + vp.m[1][3];
    const float cw =
        vp.m[3][0] * world.x + vp.m[3][1] * world.y + vp.m[3][2] * world.z + vp.m[3][3];
    ScreenPoint s;
    // Maps -1..1 to the window: at 640 x 360 a point in the middle gives x = 320 and y = 359 - 180
    // = 179. floor, unlike a plain cast, keeps a point just left of the window at -1 instead of
    // pulling it into column 0. The point must be in front of the eye, where cw is positive.
    s.x = static_cast<int>(std::floor((cx / cw * 0.5f + 0.5f) * w));
    s.y = h - 1 - static_cast<int>(std::floor((cy / cw * 0.5f + 0.5f) * h));
    return s;
}

// The point of the floor (y = 0) seen at the centre of window pixel (x, y).
inline Vector3 FloorUnderPixel(const StageScene& scene, int x, int y, int w, int h) {
    const StageCamera* cam = scene.Camera();
    const Matrix4 inv = (cam->Projection() * cam->View()).Inverse();
    // The half steps to the pixel's centre: column 0 of 64 gives 0.5 / 64 * 2 - 1 = -0.984375.
    const float nx = (x + 0.5f) / w * 2 - 1;
    const float ny = (h - 1 - y + 0.5f) / h * 2 - 1;
    auto unproject = [&](float nz) {
        const float v[4] = {nx, ny, nz, 1};
        float r[4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) r[i] += inv.m[i][j] * v[j];
        return Vector3(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
    };
    // The pixel's line of sight, from the near plane (-1) to the far plane (1).
    const Vector3 a = unproject(-1), b = unproject(1);
    // Solves for height 0 along that line: from 3 down to -1 gives t = 3 / 4. A line that doesn't
    // descend has no floor ahead of it: 3 up to 5 gives -1.5, a point behind the start, and a
    // level line divides by zero. Choose pixels below the horizon.
    const float t = a.y / (a.y - b.y);
    return a + (b - a) * t;
}

}  // namespace stagetest
