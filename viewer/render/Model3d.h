// The stage objects of the scene kernel, their DMX channel map and the light
// record shared by spots, the main light and the lighting technique.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StageMath.h"

class GroupedMesh;

// One light. The colour is stored blue, green, red; the lighting technique
// reads it in that order.
struct StageLight {
    float colour[3] = {1, 1, 1};  // b, g, r
    float ambient = 0;
    float diffuse = 0;
    Vector3 worldPos;
    float attConstant = 1, attLinear = 0, attExp = 0;
    Vector3 localPos;  // in the space of the object being drawn
    Vector3 direction;  // world direction
    float cutoff = 2.0f;  // cone angle, degrees
    float coneLength = 2.0f;  // lamp size of the beam
    Vector3 lampRotation;  // the owning object's rotation, degrees
    int strobeCounter = 0;
    Vector3 localDirection;  // in the space of the object being drawn

    float Red() const { return colour[2]; }
    float Green() const { return colour[1]; }
    float Blue() const { return colour[0]; }
    float ColourSum() const { return colour[0] + colour[1] + colour[2]; }
};
using SpotLight = StageLight;

// One channel of one fixture of a stage object.
struct DmxToModelFlag {
    int32_t channel = 0;  // offset within the device, 1-based
    int32_t fineChannel = 0;  // 1-based offset of the low byte; 0 for 8-bit
    uint8_t invert = 0;
    char name[40] = {};  // "TILT", "PAN", "COLOR R", "DMX CH", ...
    char label[20] = {};  // type label or fixture name, upper case
    float minPercent = 0;
    float maxPercent = 100.0f;
    float dmxMin = 0;
    float dmxMax = 255.0f;
    uint8_t instance = 0;  // 0: every instance
};

// Object groups.
enum : int {
    kGroupLight = 1,
    kGroupFloor = 2,
    kGroupWall = 4,
    kGroupObject = 5,
    kGroupSupport = 8
};

struct Model3d {
    int32_t id = 0;  // 100 or more
    std::shared_ptr<GroupedMesh> mesh;  // shared through the mesh cache
    char modelFile[100] = {};
    char name[50] = {};
    uint8_t selection = 0;  // 0 no, 1 selected, 2 selected last
    uint8_t present = 0;
    int32_t group = 0;
    Vector3 position;
    Vector3 rotation;
    float scale[3] = {1, 1, 1};  // not applied by the renderer
    float conePhase = 0;
    int32_t universe = 0;
    int32_t baseChannel = 0;  // 0-based start address
    std::vector<StageLight> spots;
    std::vector<Matrix4> nodeMatrices;
    float pan = 0, tilt = 0, roll = 0;
    float speedFactor = 1.0f;
    std::vector<DmxToModelFlag> channels;

    // World matrix of the object: translation * R(rotation), scale 1.
    Matrix4 World() const;
};
