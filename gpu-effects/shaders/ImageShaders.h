// Fragment programs of the colour look-up table, blur, stylize and
// generator effects, each in the file of its family. The resource table
// (ShaderSources.cpp) names them by id; their vertex programs are the
// table's pass-through and scaled-card programs.
#pragma once

extern const char kFragLut[];        // 300
extern const char kFragBlur[];       // 287
extern const char kFragGlow[];       // 223
extern const char kFragBokeh[];      // 230
extern const char kFragDenoise[];    // 252
extern const char kFragHalfTone[];   // 275
extern const char kFragOldMovie[];   // 273
extern const char kFragVignette[];   // 302
extern const char kFragCrossh[];     // 241
extern const char kFragLooks[];      // 247
extern const char kFragActBack[];    // 243
