// Records handed to the stage render engine by the viewer's main window.
// The four small records are stored whole in stage projects: packed, with
// fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"

#pragma pack(push, 1)
struct K3D_CameraData {
    int32_t mode;
    float posX, posY, posZ;
    float dirX, dirY, dirZ;
    float upX, upY, upZ;
    float angleH;
    float angleV;
    float fov;
    int32_t viewWidth;
    int32_t viewHeight;
    float zNear;
    float zFar;
    uint8_t reserved[100];
};

struct K3D_LightData {
    int32_t mode;
    uint8_t reserved4[4];
    float ambient;
    float diffuse;
    float posX, posY, posZ;
    float red, green, blue;
    float dirX, dirY, dirZ;
    uint8_t reserved52[100];
};

struct K3D_FogData {
    int8_t fogOn;
    int8_t beamsOn;
    uint8_t reserved2[2];
    float amount;
    float values[3];
};

struct K3D_CursorData {
    int8_t axis;  // 1/-1 x, 2/-2 y, 3/-3 z
    uint8_t shown;
    uint8_t reserved2;
    uint8_t hidden;
    uint8_t dragged[3];
    uint8_t reserved7;
    float posX, posY, posZ;
    uint8_t settings[48];
    int32_t changeCounter;
    int32_t sentCounter;
    uint8_t reserved76[16];
};
#pragma pack(pop)

static_assert(sizeof(K3D_CameraData) == 168);
static_assert(offsetof(K3D_CameraData, angleH) == 40);
static_assert(offsetof(K3D_CameraData, fov) == 48);
static_assert(offsetof(K3D_CameraData, zFar) == 64);
static_assert(sizeof(K3D_LightData) == 152);
static_assert(offsetof(K3D_LightData, ambient) == 8);
static_assert(offsetof(K3D_LightData, red) == 28);
static_assert(offsetof(K3D_LightData, dirX) == 40);
static_assert(sizeof(K3D_FogData) == 20);
static_assert(offsetof(K3D_FogData, amount) == 4);
static_assert(sizeof(K3D_CursorData) == 92);
static_assert(offsetof(K3D_CursorData, posX) == 8);
static_assert(offsetof(K3D_CursorData, changeCounter) == 68);

struct CameraBlock {
    K3D_CameraData current{};
    K3D_CameraData saved{};
    int32_t flag = 0;
};

struct Model3d;

// Update flags of K3D_SceneData.
enum : int {
    kSceneDmxOnly = 0x10,
    kSceneTransformsOnly = 0x20,
    kSceneReleaseFirst = 0x40,
    kSceneRemoveMissing = 0x80,
};

// The stage content handed to K3D_LoadScene and K3D_UpdateObjects. The scene
// copies what it keeps; the objects stay the caller's.
struct K3D_SceneData {
    int32_t reserved = 0;
    int32_t flags = 0;
    char modelsFolder[260] = {};  // primary model folder
    char fallbackFolder[260] = {};  // tried when the primary has no such file
    CLockObj lock;
    std::vector<Model3d*> objects;
};

// Callback form of the three pick callbacks.
using K3D_Callback = long (*)(void* data, int count, void* user);

// One entry of the selection-changed callback.
#pragma pack(push, 1)
struct K3D_SelEntry {
    int32_t id;
    int32_t last;  // 1 for the current selection
    uint8_t zero[16];
};
#pragma pack(pop)
static_assert(sizeof(K3D_SelEntry) == 24);
