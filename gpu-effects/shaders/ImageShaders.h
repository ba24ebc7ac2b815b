// Fragment programs of the colour look-up table, blur, stylize and
// generator effects, each in the file of its family. The resource table
// (ShaderSources.cpp) names them by id; their vertex programs are the
// table's pass-through and scaled-card programs.
#pragma once

extern const char kFragLut[];  // kShaderLut
extern const char kFragBlur[];  // kShaderBlur
extern const char kFragGlow[];  // kShaderGlow
extern const char kFragBokeh[];  // kShaderBokeh
extern const char kFragDenoise[];  // kShaderDenoise
extern const char kFragHalfTone[];  // kShaderHalfTone
extern const char kFragOldMovie[];  // kShaderOldFilm
extern const char kFragVignette[];  // kShaderVignette
extern const char kFragCrossh[];  // kShaderCrossHatch
extern const char kFragLooks[];  // kShaderLooks
extern const char kFragActBack[];  // kShaderGenerator
