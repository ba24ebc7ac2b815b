// GLSL texts of the card, page, lens and shape effects (picture-in-picture,
// page curl, fish-eye, geometric transition and the resize sampler). They
// are arrays so the resource table can hold their addresses as constants.
#pragma once

extern const char
    kFragCardSample[];  // kShaderCardSample: plain sample at the interpolated coordinate
extern const char kFragPageCurl[];  // kShaderPageCurl
extern const char kVertPageCurl[];  // kShaderPageCurlVert
extern const char kVertGeomShape[];  // kShaderGeomShapeVert
extern const char kFragGeomShape[];  // kShaderGeomShape
extern const char kFragFishEye[];  // kShaderFishEye
