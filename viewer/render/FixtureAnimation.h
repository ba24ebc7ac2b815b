// Turns the scene's DMX block into the pose and the lights of one stage
// object: pan and tilt move toward their DMX targets, every spot node gets a
// light. Channel entries bind to model nodes by substrings of their names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Model3d.h"

struct MeshNode {
    std::string name;
    Matrix4 matrix;  // N: mesh space to the node's space
    Matrix4 inverse;  // N^-1
};

constexpr int kSceneUniverses = 4;
constexpr int kSceneUniverseSize = 512;
constexpr int kMaxLitSpots = 80;

// The integer right after `tag` in `text` (decimal, as strtol reads it), 0
// when the tag is absent or no digits follow.
int NumberAfter(const char* text, const char* tag);

struct ChannelValue {
    bool valid = false;
    int value = 0;  // 8-bit byte, or coarse * 256 + fine
    float fraction = 0;
};

// Reads one channel entry of an object from the 4 x 512 byte block.
ChannelValue ReadChannel(const Model3d& obj, const DmxToModelFlag& e, const uint8_t* dmx);

// The scene's table of lit spots for one frame.
struct SpotTable {
    StageLight spots[kMaxLitSpots];
    int count = 0;
};

// Animates one object for one frame: node matrices, pan, tilt, speed and the
// object's spots; lit spots are appended to `table`. `pointDiffuse` is the
// main light's diffuse intensity.
void AnimateObject(Model3d& obj, const std::vector<MeshNode>& nodes, const uint8_t* dmx,
                   float pointDiffuse, SpotTable& table);
