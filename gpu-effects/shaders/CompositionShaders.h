// GLSL texts of the card, page, lens and shape effects (picture-in-picture,
// page curl, fish-eye, geometric transition and the resize sampler). They
// are arrays so the resource table can hold their addresses as constants.
#pragma once

extern const char kFragCardSample[];   // 206: plain sample at the interpolated coordinate
extern const char kFragPageCurl[];     // 214
extern const char kVertPageCurl[];     // 215
extern const char kVertGeomShape[];    // 244
extern const char kFragGeomShape[];    // 245
extern const char kFragFishEye[];      // 249
