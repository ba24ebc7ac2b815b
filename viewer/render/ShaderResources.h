// The viewer's GLSL texts, compiled into the program and found by resource
// id. An unknown id gives an empty text (which then fails to compile).
#pragma once

#include <string_view>

enum ShaderResourceId : int {
    kLightingFragment = 318,
    kLightingVertex = 319,
    kPickingFragment = 320,
    kPickingVertex = 321,
    kLightConeFragment = 322,
    kLightConeVertex = 323,
    kShadowFragment = 324,
    kShadowVertex = 325,
};

std::string_view LoadTextResource(int id);
