// GLSL sources of the effects, compiled into the library and found by their
// resource id. Each text starts with "#version 130" and uses the
// compatibility built-ins (gl_MultiTexCoord0, gl_TexCoord, gl_FragColor).
// Pixels are BGRA bytes uploaded as GL_RGBA: channel r holds blue.
#include "gpu-effects/ShaderCache.h"
#include "gpu-effects/shaders/ImageShaders.h"
#include "gpu-effects/shaders/CompositionShaders.h"
#include "gpu-effects/shaders/ShaderIds.h"

namespace {

// Texts shared by several fragment programs, joined in at compile time so
// each program's source stays exactly as written out in full.
// The opening of the one-picture programs: input "tex" and the pass
// (0 frame, 1 and 2 the fields, packed side by side).
#define HX_FRAG_HEAD                                                                               \
    "#version 130\n"                                                                               \
    "uniform sampler2D tex;\n"                                                                     \
    "uniform float fCurFrame;\n"

// A field pass samples its own half of the field-packed picture.
#define HX_FIELD_HALF                                                                              \
    "    if (fCurFrame == 1.0) uv.x = uv.x * 0.5;\n"                                               \
    "    else if (fCurFrame == 2.0) uv.x = uv.x * 0.5 + 0.5;\n"
#define HX_FIELD_UV "    vec2 uv = gl_TexCoord[0].st;\n" HX_FIELD_HALF

// The wipe key of a matte's alpha against the progress, and its 5-tap
// Gaussian spread (shared by the alpha wipe and the animated matte).
// Softness 0 is a hard step (the band would divide by 0).
#define HX_MATTE_KEY                                                                               \
    "float key(vec2 x, float p, float r) {\n"                                                      \
    "    float m = texture2D(texMsk, x).a;\n"                                                      \
    "    if (r <= 0.0) return (m > p) ? 1.0 : 0.0;\n"                                              \
    "    return clamp((m - p) / (r / 2.0), 0.0, 1.0);\n"                                           \
    "}\n"
#define HX_MATTE_KEY_BLUR                                                                          \
    "    float k = 0.2270270270 * key(uv, p, r) + 0.3162162162 * (key(uv + o1, p, r) + key(uv - "  \
    "o1, p, r)) +\n"                                                                               \
    "              0.0702702703 * (key(uv + o2, p, r) + key(uv - o2, p, r));\n"

// Most vertex shaders: texture coordinate through, vertex unchanged.
constexpr const char* kVertPass = R"(#version 130
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_Vertex;
}
)";

// kShaderMvpVert: the fixed model-view-projection transform (layer placement, window pass).
constexpr const char* kVertMvp = R"(#version 130
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// kShaderCardVert: scaled card, then the matrix.
constexpr const char* kVertScaledMvp = R"(#version 130
uniform float iCurScaleX;
uniform float iCurScaleY;
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.x * iCurScaleX, gl_Vertex.y * iCurScaleY, gl_Vertex.zw);
}
)";

// kShaderBlurVert: scaled without the matrix.
constexpr const char* kVertScaled = R"(#version 130
uniform float iCurScaleX;
uniform float iCurScaleY;
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = vec4(gl_Vertex.x * iCurScaleX, gl_Vertex.y * iCurScaleY, gl_Vertex.zw);
}
)";

// Field-aware copy: the layer mixer's copy (kShaderCopy).
constexpr const char* kFragCopyField = HX_FRAG_HEAD
    R"(void main() {
)" HX_FIELD_UV
    R"(    gl_FragColor = texture2D(tex, uv);
}
)";

// kShaderInvert: invert.
constexpr const char* kFragInvert = R"(#version 130
uniform sampler2D tex;
uniform float isToInvert;
uniform float fCurFrame;
void main() {
)" HX_FIELD_UV
                                    R"(    vec4 c = texture2D(tex, uv);
    if (isToInvert != 0.0) c.rgb = vec3(1.0) - c.rgb;
    gl_FragColor = c;
}
)";

// kShaderAlphaScale: alpha scaled.
constexpr const char* kFragSetAlpha = HX_FRAG_HEAD
    R"(uniform float fAlphaVal;
void main() {
)" HX_FIELD_UV
    R"(    vec4 c = texture2D(tex, uv);
    gl_FragColor = vec4(c.rgb, c.a * fAlphaVal);
}
)";

// kShaderConvolution: 3 x 3 convolution (row 0 at +py, column 0 at -px); the divisor is
// never 0 here (the effect passes 1 instead).
constexpr const char* kFragConvolution = HX_FRAG_HEAD
    R"(uniform float fDiv;
uniform float m00, m01, m02, m10, m11, m12, m20, m21, m22;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    vec2 ts = vec2(textureSize(tex, 0));
    float px = 1.0 / ts.x, py = 1.0 / ts.y;
    if (fCurFrame == 1.0) { uv.x = uv.x * 0.5; px *= 0.5; }
    else if (fCurFrame == 2.0) { uv.x = uv.x * 0.5 + 0.5; px *= 0.5; }
    vec4 col = texture2D(tex, uv);
    vec4 s = m00 * texture2D(tex, uv + vec2(-px, py)) + m01 * texture2D(tex, uv + vec2(0.0, py)) +
             m02 * texture2D(tex, uv + vec2(px, py)) + m10 * texture2D(tex, uv + vec2(-px, 0.0)) +
             m11 * col + m12 * texture2D(tex, uv + vec2(px, 0.0)) +
             m20 * texture2D(tex, uv + vec2(-px, -py)) + m21 * texture2D(tex, uv + vec2(0.0, -py)) +
             m22 * texture2D(tex, uv + vec2(px, -py));
    vec4 r = s / fDiv;
    gl_FragColor = vec4(r.rgb, col.a);
}
)";

// kShaderLumaKey: luminance key. Softness 0 makes a hard step instead of a smoothstep
// with equal edges (undefined in GLSL).
constexpr const char* kFragLumaKey = HX_FRAG_HEAD
    R"(uniform float fLuma;
uniform float softness;
uniform float isInvert;
void main() {
)" HX_FIELD_UV
    R"(    vec4 col = texture2D(tex, uv);
    float y = 0.29 * col.b + 0.6 * col.g + 0.11 * col.r;
    if (isInvert == 1.0) y = 1.0 - y;
    float l1 = fLuma - softness / 2.0;
    float l2 = l1 + softness;
    float lo = max(l1, 0.0), hi = min(l2, 1.0);
    float k = (hi > lo) ? smoothstep(lo, hi, y) : step(lo, y);
    if (isInvert == 2.0) gl_FragColor = vec4(col.rgb, 1.0) * (2.0 - k);
    else gl_FragColor = vec4(col.rgb * k, k * k);
}
)";

// kShaderMirror: mirror.
constexpr const char* kFragMirror = HX_FRAG_HEAD
    R"(uniform float iSwapX;
uniform float iSwapY;
void main() {
)" HX_FIELD_UV
    R"(    if (iSwapX != 0.0) uv.x = 1.0 - uv.x;
    if (iSwapY != 0.0) uv.y = 1.0 - uv.y;
    gl_FragColor = texture2D(tex, uv);
}
)";

// Split screen of the colour effects: mode 0 applies the effect everywhere,
// 1 right of the position, 2 left of it, any other mode nowhere.
#define HX_SPLIT_SIDE                                                                              \
    "uniform int isToCropEfx;\n"                                                                   \
    "uniform float iCropPosX;\n"                                                                   \
    "bool onEffectSide(float x) {\n"                                                               \
    "    if (isToCropEfx == 0) return true;\n"                                                     \
    "    if (isToCropEfx == 1) return x > iCropPosX;\n"                                            \
    "    if (isToCropEfx == 2) return x < iCropPosX;\n"                                            \
    "    return false;\n"                                                                          \
    "}\n"

// kShaderColourOffset: colour offset (channel r holds blue).
constexpr const char* kFragColorOffset = HX_FRAG_HEAD HX_SPLIT_SIDE
    R"(uniform float fCrB;
uniform float fCrG;
uniform float fCrR;
void main() {
)" HX_FIELD_UV
    R"(    vec4 c = texture2D(tex, uv);
    if (!onEffectSide(uv.x)) { gl_FragColor = c; return; }
    gl_FragColor = vec4(c.r + fCrB, c.g + fCrG, c.b + fCrR, c.a);
}
)";

// kShaderMosaic: mosaic. Both field passes snap within the first field's half, so
// the blocks of the two fields match.
constexpr const char* kFragMosaic = HX_FRAG_HEAD
    R"(uniform float fMinVal;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    float k = 1.0;
    float x = uv.x;
    if (fCurFrame == 1.0 || fCurFrame == 2.0) { k = 2.7; x = uv.x * 0.5; }
    float n = max(3.0 * fMinVal + 5.0, 1.0);
    x = floor(x * n * k) / (n * k);
    float y = floor(uv.y * n) / n;
    gl_FragColor = texture2D(tex, vec2(x, y));
}
)";

// kShaderConvertScale: convert and scale. A packed 4:2:2 source is one channel, w x 2h:
// Y rows, then per row w/2 U samples followed by w/2 V samples; a planar 4:2:0 source is
// three one-channel textures (Y w x h on tex, U and V w/2 x h/2 on texU and texV). Both
// BT.601, limited range. CONV_KIND (0 RGB, 1 packed, 2 planar) builds a program for one
// kind; without it the uniform iconvFlags picks RGB or packed.
constexpr const char* kFragConvert = HX_FRAG_HEAD
    R"(uniform sampler2D texU;
uniform sampler2D texV;
uniform float iDeinterlaceOnField;
uniform float isToClearAlpha;
uniform float iconvFlags;
#ifdef CONV_KIND
#define CONV CONV_KIND
#else
#define CONV (iconvFlags > 0.5 ? 1 : 0)
#endif
void main() {
    vec2 uv = gl_TexCoord[0].st;
    float L = 0.33344444 / float(textureSize(tex, 0).y);
    if (iDeinterlaceOnField == 1.0) {
        if (fCurFrame != 0.0) uv.x = uv.x * 0.5;
        uv.y += L;
    } else if (iDeinterlaceOnField == 2.0) {
        if (fCurFrame != 0.0) uv.x = uv.x * 0.5 + 0.5;
        uv.y -= L;
    } else if (fCurFrame == 2.0) {
        uv.x = uv.x * 0.5;
    } else if (fCurFrame == 1.0) {
        uv.x = uv.x * 0.5 + 0.5;
    }
    vec4 c;
    if (CONV == 2) {
        float Y = texture2D(tex, uv).r - 16.0 / 255.0;
        float U = texture2D(texU, uv).r - 128.0 / 255.0;
        float V = texture2D(texV, uv).r - 128.0 / 255.0;
        c = vec4(1.164 * Y + 2.016 * U, 1.164 * Y - 0.813 * V - 0.391 * U, 1.164 * Y + 1.598 * V, 1.0);
    } else if (CONV == 1) {
        float Y = texture2D(tex, vec2(uv.x, uv.y * 0.5)).r - 16.0 / 255.0;
        float U = texture2D(tex, vec2(uv.x * 0.5, uv.y * 0.5 + 0.5)).r - 0.5;
        float V = texture2D(tex, vec2(uv.x * 0.5 + 0.5, uv.y * 0.5 + 0.5)).r - 0.5;
        c = vec4(1.164 * Y + 2.018 * U, 1.164 * Y - 0.813 * V - 0.391 * U, 1.164 * Y + 1.596 * V, 1.0);
    } else {
        c = texture2D(tex, uv);
    }
    if (isToClearAlpha != 0.0) c.a = 1.0;
    gl_FragColor = c;
}
)";

// kShaderLevels: levels with gain, brightness, contrast, black level and gamma. A gamma
// of 0 or below counts as 1 (x^(1/0) has no defined colour).
constexpr const char* kFragBrightContr = HX_FRAG_HEAD HX_SPLIT_SIDE
    R"(uniform float dblColorGain, dblWhiteLevel, dblBrightness, dblContrast, dblBlackLevel;
uniform float dblLumalevel, dblRlevel, dblGlevel, dblBlevel, dblGamma;
void main() {
)" HX_FIELD_UV
    R"(    vec4 s = texture2D(tex, uv);
    float g = (dblGamma > 0.0) ? dblGamma : 1.0;
    vec3 x = pow(max(s.rgb, vec3(0.0)), vec3(1.0 / g));
    if (!onEffectSide(uv.x)) { gl_FragColor = vec4(x, s.a); return; }
    float gainMul = dblColorGain / max(dblWhiteLevel, 0.001);
    float blackMul = 1.0 / max(1.0 - dblBlackLevel, 0.001);
    x = x * gainMul + dblBrightness;
    x = 0.5 + (x - 0.5) * (dblContrast + 1.0);
    x = clamp(x, 0.0, 1.0);
    x = vec3(1.0) - (vec3(1.0) - x) * blackMul;
    x.b += dblRlevel - 1.0 + dblLumalevel;
    x.g += dblGlevel - 1.0 + dblLumalevel;
    x.r += dblBlevel - 1.0 + dblLumalevel;
    gl_FragColor = vec4(x, s.a);
}
)";

// kShaderYuvLevels: Y/U/V levels and chroma gain.
constexpr const char* kFragProcAmp = HX_FRAG_HEAD HX_SPLIT_SIDE
    R"(uniform float dblLevelY, dblLevelU, dblLevelV, dblChroma;
void main() {
)" HX_FIELD_UV
    R"(    vec4 s = texture2D(tex, uv);
    if (!onEffectSide(uv.x)) { gl_FragColor = s; return; }
    float R = s.b, G = s.g, B = s.r;
    float Y = 0.299 * R + 0.587 * G + 0.114 * B + dblLevelY;
    float U = (-0.147 * R - 0.289 * G + 0.436 * B) * dblChroma + dblLevelU;
    float V = (0.615 * R - 0.515 * G - 0.100 * B) * dblChroma + dblLevelV;
    gl_FragColor = vec4(Y + 2.032 * U, Y - 0.395 * U - 0.581 * V, Y + 1.140 * V, s.a);
}
)";

// kShaderHue: hue rotation about the grey axis, with saturation and luma.
constexpr const char* kFragHueShift = HX_FRAG_HEAD
    R"(uniform float fShift, fLuma, fSaturation;
uniform int isToCropEfx;
uniform float iCropPosX;
void main() {
    float u = gl_TexCoord[0].s;
)" HX_FIELD_UV
    R"(    vec4 s = texture2D(tex, uv);
    if ((isToCropEfx == 1 && u > iCropPosX) || (isToCropEfx == 2 && u < iCropPosX)) { gl_FragColor = s; return; }
    const float k = 0.55735;
    vec3 P = vec3(k * (k * (s.r + s.g + s.b)));
    vec3 U = (s.rgb - P) * fSaturation;
    vec3 V = cross(vec3(k), U);
    vec3 o = U * cos(6.2832 * fShift) + V * sin(6.2832 * fShift) + P + vec3(fLuma - 1.0);
    gl_FragColor = vec4(o, 1.0);
}
)";

// kShaderColourTemp: colour temperature tint, keeping the lightness.
constexpr const char* kFragColorTemp = HX_FRAG_HEAD HX_SPLIT_SIDE
    R"(uniform float fColorTemp, fBlend;
vec3 tint(float kelvin) {
    float t = clamp(kelvin, 1000.0, 40000.0) / 100.0;
    vec3 c;
    if (t <= 66.0) {
        c.r = 1.0;
        c.g = clamp(0.39008157876901960784 * log(t) - 0.63184144378862745098, 0.0, 1.0);
    } else {
        c.r = clamp(1.29293618606274509804 * pow(t - 60.0, -0.1332047592), 0.0, 1.0);
        c.g = clamp(1.12989086089529411765 * pow(t - 60.0, -0.0755148492), 0.0, 1.0);
    }
    if (t >= 66.0) c.b = 1.0;
    else if (t <= 19.0) c.b = 0.0;
    else c.b = clamp(0.54320678911019607843 * log(t - 10.0) - 1.19625408914, 0.0, 1.0);
    return c;
}
void main() {
    float u = gl_TexCoord[0].s;
)" HX_FIELD_UV
    R"(    vec4 s = texture2D(tex, uv);
    if (!onEffectSide(u)) { gl_FragColor = s; return; }
    float factor = clamp(2.0 * fBlend + 0.01, 0.0, 1.0);
    float kelvin = 1000.0 + 39000.0 * (1.0 - fColorTemp);
    vec3 c = s.bgr;
    float L0 = (max(c.r, max(c.g, c.b)) + min(c.r, min(c.g, c.b))) / 2.0;
    vec3 m = mix(c, c * tint(kelvin), factor);
    vec4 P = (m.g < m.b) ? vec4(m.b, m.g, -1.0, 2.0 / 3.0) : vec4(m.g, m.b, 0.0, -1.0 / 3.0);
    vec4 Q = (m.r < P.x) ? vec4(P.x, P.y, P.w, m.r) : vec4(m.r, P.y, P.z, P.x);
    float C = Q.x - min(Q.w, Q.y);
    float H = abs((Q.w - Q.y) / (6.0 * C + 1e-10) + Q.z);
    float L = Q.x - C / 2.0;
    float S = C / (1.0 - abs(2.0 * L - 1.0) + 1e-10);
    vec3 rgb = clamp(vec3(abs(6.0 * H - 3.0) - 1.0, 2.0 - abs(6.0 * H - 2.0), 2.0 - abs(6.0 * H - 4.0)), 0.0, 1.0);
    float chroma = (1.0 - abs(2.0 * L0 - 1.0)) * S;
    vec3 p = (rgb - 0.5) * chroma + L0;
    vec3 r = mix(m, p, 0.75);
    gl_FragColor = vec4(r.b, r.g, r.r, 1.0);
}
)";

// kShaderToneCurve: five-point tone curve (Catmull-Rom through the levels).
constexpr const char* kFragLumaSet = HX_FRAG_HEAD HX_SPLIT_SIDE
    R"(uniform float dblLevel1, dblLevel2, dblLevel3, dblLevel4, dblLevel5;
float cr(float t, float a, float b, float c, float d) {
    float e2 = -0.5 * a + 0.5 * c;
    float e3 = a - 2.5 * b + 2.0 * c - 0.5 * d;
    float e4 = -0.5 * a + 1.5 * b - 1.5 * c + 0.5 * d;
    return ((e4 * t + e3) * t + e2) * t + b;
}
float curve(float x) {
    float k0 = dblLevel1 - 0.25, k6 = dblLevel5 + 0.25;
    float y;
    if (x < 0.25) y = cr(4.0 * x, k0, dblLevel1, dblLevel2, dblLevel3);
    else if (x < 0.5) y = cr(4.0 * (x - 0.25), dblLevel1, dblLevel2, dblLevel3, dblLevel4);
    else if (x < 0.75) y = cr(4.0 * (x - 0.5), dblLevel2, dblLevel3, dblLevel4, dblLevel5);
    else y = cr(4.0 * (x - 0.75), dblLevel3, dblLevel4, dblLevel5, k6);
    return clamp(y, 0.0, 1.0);
}
void main() {
)" HX_FIELD_UV
    R"(    vec4 s = texture2D(tex, uv);
    if (!onEffectSide(uv.x)) { gl_FragColor = s; return; }
    gl_FragColor = vec4(curve(s.r), curve(s.g), curve(s.b), s.a);
}
)";

// kShaderAlphaWipe: alpha wipe. Softness 0 is a hard step (the band would divide by 0).
constexpr const char* kFragAlphaWipe =
    R"(#version 130
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform sampler2D texMsk;
uniform float iCurFrame;
uniform float fProgress;
uniform float fSoft;
)" HX_MATTE_KEY
    R"(void main() {
    vec2 uv = gl_TexCoord[0].st;
    if (iCurFrame == 1.0) uv.x = uv.x * 0.5;
    else if (iCurFrame == 2.0) uv.x = uv.x * 0.5 + 0.5;
    float p = fProgress / 255.0;
    float r = fSoft / 125.0;
    float d = min(fSoft / 64.0, 1.0);
    vec2 o1 = vec2(1.3846153846 * d) / vec2(640.0, 480.0);
    vec2 o2 = vec2(3.2307692308 * d) / vec2(640.0, 480.0);
)" HX_MATTE_KEY_BLUR
    R"(    gl_FragColor = texture2D(tex1, uv) * (1.0 - k) + texture2D(tex2, uv) * k;
}
)";

// kShaderMatte: matte from a second picture (its first channel, read upside down).
constexpr const char* kFragMask = R"(#version 130
uniform sampler2D source;
uniform sampler2D texMsk;
uniform float fCurFrame;
uniform float fSoft;
void main() {
    float f = fCurFrame;
    bool reversed = false;
    if (f >= 100.0) { f -= 100.0; reversed = true; }
    vec2 uv = gl_TexCoord[0].st;
    if (f == 1.0) uv.x = uv.x * 0.5;
    else if (f == 2.0) uv.x = uv.x * 0.5 + 0.5;
    vec4 col = texture2D(source, uv);
    vec2 mc = vec2(uv.x, 1.0 - uv.y);
    float m;
    if (fSoft > 0.0) {
        float R = 0.04 * fSoft / 100.0;
        float sum = 0.0;
        for (int i = 0; i < 150; i++) {
            float a = float(i) * 2.399963229728653;
            float r = sqrt(float(i) / 150.0) * R;
            sum += texture2D(texMsk, mc + r * vec2(cos(a), sin(a))).r;
        }
        m = (0.5 + sum) / 150.0;
    } else {
        m = texture2D(texMsk, mc).r;
    }
    if (reversed) m = 1.0 - m;
    gl_FragColor = vec4(col.rgb, m);
}
)";

// kShaderAnimatedMatte: animated matte: the alpha-wipe key on one picture. Softness 0 is a
// hard step.
constexpr const char* kFragHypMask = R"(#version 130
uniform sampler2D source;
uniform sampler2D texMsk;
uniform float fCurFrame;
uniform float fProgress, fSoft, isReverse, isInverted;
)" HX_MATTE_KEY
                                     R"(void main() {
)" HX_FIELD_UV
                                     R"(    vec4 col = texture2D(source, uv);
    float p = min(fProgress / 100.0, 1.0);
    if (isReverse != 0.0) p = 1.0 - p;
    float r = fSoft / 125.0;
    float d = min(fSoft / 64.0, 1.0);
    vec2 ts = vec2(textureSize(texMsk, 0));
    vec2 o1 = vec2(1.3846153846 * d) / ts;
    vec2 o2 = vec2(3.2307692308 * d) / ts;
)" HX_MATTE_KEY_BLUR
                                     R"(    if (isInverted != 0.0) k = 1.0 - k;
    gl_FragColor = vec4(col.rgb, k);
}
)";

// kShaderDropShadow: drop shadow behind the picture (result premultiplied by its alpha).
constexpr const char* kFragShadow = HX_FRAG_HEAD
    R"(uniform float dblSoftness, dblShdwX, dblShdwY, valColR, valColG, valColB, valColA;
uniform float fShdwW[9];  // normalised Gaussian weights, sigma = softness / 25 (from the effect)
void main() {
    vec2 uv = gl_TexCoord[0].st;
    vec2 R = vec2(textureSize(tex, 0));
    vec2 s = vec2(uv.x - dblShdwX / (3.0 * R.x), uv.y + dblShdwY / (3.0 * R.y));
    if (fCurFrame == 1.0) { uv.x = uv.x * 0.5; s.x = s.x * 0.5; }
    else if (fCurFrame == 2.0) { uv.x = uv.x * 0.5 + 0.5; s.x = s.x * 0.5 + 0.5; }
    vec4 col = texture2D(tex, uv);
    float a;
    if (dblSoftness == 0.0) {
        a = texture2D(tex, s).a;
    } else {
        a = 0.0;
        for (int i = -4; i <= 4; i++)
            for (int j = -4; j <= 4; j++)
                a += fShdwW[i + 4] * fShdwW[j + 4] * texture2D(tex, s + vec2(float(i), float(j)) / 512.0).a;
    }
    float ai = col.a;
    float as = a * valColA;
    float t = clamp((1.0 - ai) * as, 0.0, 1.0);
    gl_FragColor = vec4(clamp(col.r * ai, 0.0, 1.0) + t * valColB, clamp(col.g * ai, 0.0, 1.0) + t * valColG,
                        clamp(col.b * ai, 0.0, 1.0) + t * valColR, clamp(ai + as, 0.0, 1.0));
}
)";

// kShaderBorderCrop: crop to a rectangle with a solid or fading border inside its edge.
constexpr const char* kFragBorderCrop = HX_FRAG_HEAD
    R"(uniform float iDimBordX, iDimBordY, iDimBordX2, iDimBordY2, iBordMode, iBordAlpha;
uniform float iCropX1, iCropY1, iCropX2, iCropY2;
uniform float iBordColR, iBordColG, iBordColB;
void main() {
    float u = gl_TexCoord[0].s, v = gl_TexCoord[0].t;
)" HX_FIELD_UV
    R"(    vec4 col = texture2D(tex, uv);
    float x1 = iCropX1, y1 = iCropY1, x2 = 1.0 - iCropX2, y2 = 1.0 - iCropY2;
    vec4 B = vec4(iBordColR, iBordColG, iBordColB, iBordAlpha);
    float bmin = max(min(iDimBordX, iDimBordY), 1e-6);  // a zero border never divides by zero
    int mode = int(iBordMode);
    float sx = 1.0, sy = 1.0;
    if (u < x1 || u > x2 || v < y1 || v > y2) col = vec4(B.rgb, 0.0);
    if (x1 < u && u < x1 + iDimBordX && y1 < v && v <= y2) {
        if (mode > 1) sx = clamp((u - x1) / bmin, 0.02, 1.0);
        if (mode != 3) col = B;
    }
    if (x2 - iDimBordX2 < u && u < x2 && y1 < v && v <= y2) {
        if (mode > 1) sx = clamp((x2 - u) / bmin, 0.02, 1.0);
        if (mode != 3) col = B;
    }
    if (y1 < v && v < y1 + iDimBordY2 && x1 < u && u <= x2) {
        if (mode > 1) sy = clamp((v - y1) / bmin, 0.02, 1.0);
        if (mode != 3) col = B;
    }
    if (y2 - iDimBordY < v && v < y2 && x1 < u && u <= x2) {
        if (mode > 1) sy = clamp((y2 - v) / bmin, 0.02, 1.0);
        if (mode != 3) col = B;
    }
    col.a = col.a * sx * sy;
    gl_FragColor = col;
}
)";

// kShaderChromaKey: chroma key (key pass, then the optional spill pass on its result).
// The Gaussian weights of the two 5 x 5 neighbourhoods come normalised from
// the effect (fKeyW for the key softness, fSpillW for the spill blur), so no
// pixel computes an exponential.
constexpr const char* kFragChromaKey = R"(#version 130
uniform sampler2D tex;
uniform float fCurFrame, iRenderStep;
uniform float fColR, fColG, fColB, fColWR, fColWG, fColWB, fMinA, fMinS, sigma, iInvert;
uniform float dblChroma, dblLevelY, dblLevelA, dbRange;
uniform float fKeyW[5], fSpillW[5];
vec3 hsv(vec3 x) {
    float M = max(x.r, max(x.g, x.b)), m = min(x.r, min(x.g, x.b)), D = M - m;
    float h = 0.0, s = 0.0;
    if (M > m) {
        s = D / M;
        if (x.r == M) h = (x.g - x.b) / D;
        else if (x.g == M) h = 2.0 + (x.b - x.r) / D;
        else h = 4.0 + (x.r - x.g) / D;
        h = fract(h / 6.0);
    }
    return vec3(h, s, M);
}
// K: the key colour's HSV; W: the component weights.
float key(vec3 c, vec3 K, vec3 W) {
    float dist = length(W * (K - hsv(c)));
    float f = clamp(10.0 * dist * (1.0 - fMinS * 0.33) - 5.0, 0.0, 1.0);
    return clamp(f + fMinA, 0.0, 1.0);
}
void main() {
)" HX_FIELD_UV
                                       R"(    vec4 col = texture2D(tex, uv);
    if (iRenderStep == 0.0) {
        vec3 K = hsv(vec3(fColB, fColG, fColR));
        vec3 W = 10.0 * (vec3(1.0) - vec3(fColWB, fColWG, fColWR));
        float k;
        if (sigma <= 0.0) {
            k = key(col.rgb, K, W);
        } else {
            float p = 1.0 / float(textureSize(tex, 0).x);
            k = 0.0;
            for (int i = -2; i <= 2; i++)
                for (int j = -2; j <= 2; j++)
                    k += fKeyW[i + 2] * fKeyW[j + 2] * key(texture2D(tex, uv + vec2(float(i), float(j)) * p).rgb, K, W);
        }
        gl_FragColor = vec4(col.rgb, (iInvert != 0.0) ? 1.0 - k : k);
        return;
    }
    vec4 B = col;
    if (dbRange > 0.0) {
        B = vec4(0.0);
        for (int i = -2; i <= 2; i++)
            for (int j = -2; j <= 2; j++)
                B += fSpillW[i + 2] * fSpillW[j + 2] * texture2D(tex, uv + vec2(float(i), float(j)) / 512.0);
    }
    if (col.a > 0.01 && col.a < 0.99) {
        float Y = 0.299 * B.b + 0.587 * B.g + 0.114 * B.r + dblLevelY;
        float U = (-0.147 * B.b - 0.289 * B.g + 0.436 * B.r) * dblChroma;
        float V = (0.615 * B.b - 0.515 * B.g - 0.100 * B.r) * dblChroma;
        col.b = Y + 1.140 * V;
        col.g = Y - 0.395 * U - 0.581 * V;
        col.r = Y + 2.032 * U;
    }
    float a1 = 0.9 * col.a + 0.1 * B.a;
    if (a1 > 0.001 && a1 < 0.975) {
        float a2 = (0.5 * col.a + 0.5 * B.a) * dblLevelA;
        if (a2 < 0.5) a2 = 0.0;
        if (a2 > 1.0) a2 = 1.0;
        col.a = a2;
    }
    gl_FragColor = col;
}
)";

// Golden-angle disc blur shared by beauty and blear (the sum starts at 0.5).
#define HX_DISC_BLUR                                                                               \
    "vec3 discBlur(vec2 c, float radius) {\n"                                                      \
    "    vec3 sum = vec3(0.5);\n"                                                                  \
    "    for (int i = 0; i < 200; i++) {\n"                                                        \
    "        float a = float(i) * 2.399963229728653;\n"                                            \
    "        float r = sqrt(float(i) / 200.0) * radius;\n"                                         \
    "        sum += texture2D(tex, c + r * vec2(cos(a), sin(a))).rgb;\n"                           \
    "    }\n"                                                                                      \
    "    return sum / 200.0;\n"                                                                    \
    "}\n"

// kShaderSkinSmooth: skin smoothing: overlay of the picture with its disc blur.
constexpr const char* kFragBeauty = "#version 130\n"
                                    "uniform sampler2D tex;\n"
                                    "uniform float fCurFrame, fSize, fValue, fBlend;\n" HX_DISC_BLUR
                                    R"(void main() {
)" HX_FIELD_UV
                                    R"(    vec3 o = texture2D(tex, uv).rgb;
    vec3 b = discBlur(uv, 0.03 * fSize);
    vec3 lo = 2.0 * o * b;
    vec3 hi = vec3(1.0) - 2.0 * (vec3(1.0) - o) * (vec3(1.0) - b);
    vec3 ov = vec3(b.r < 0.5 ? lo.r : hi.r, b.g < 0.5 ? lo.g : hi.g, b.b < 0.5 ? lo.b : hi.b);
    gl_FragColor = vec4(mix(o, ov, fValue), 1.0);
}
)";

// kShaderEllipseBlur: blur inside (or outside) an ellipse. An aspect of 0 counts as 16:9;
// softness 0 is a hard edge.
constexpr const char* kFragBlear = "#version 130\n"
                                   "uniform sampler2D tex;\n"
                                   "uniform float fCurFrame, fSoftness, fBlend, fCenterX, "
                                   "fCenterY, fRadius, fAspect, fReverse;\n" HX_DISC_BLUR
                                   R"(void main() {
)" HX_FIELD_UV
                                   R"(    float fs = (fCurFrame == 0.0) ? 1.0 : 2.0;
    float shift = (fCurFrame == 1.0) ? -0.25 : ((fCurFrame == 2.0) ? 0.25 : 0.0);
    float aspect = (fAspect > 0.0) ? fAspect : 1.77777777;
    float dx = fs * (uv.x - 0.5 - fCenterX - shift) * 1.77777777 / aspect;
    float dy = uv.y - 0.5 - fCenterY;
    float d = sqrt(dx * dx + dy * dy);
    vec3 o = texture2D(tex, uv).rgb;
    vec3 b = discBlur(uv, 0.08 * fBlend);
    float k = (fSoftness > 0.0) ? 1.0 - smoothstep(fRadius - fSoftness, fRadius, d) : (d < fRadius ? 1.0 : 0.0);
    vec3 r = (fReverse == 0.0) ? (1.0 - k) * o + k * b : k * o + (1.0 - k) * b;
    gl_FragColor = vec4(r, 1.0);
}
)";

// kShaderDeband: deband dither over the whole target.
constexpr const char* kFragDeband = R"(#version 130
uniform sampler2D tex;
uniform float iAmount, curTime, iDimX, iDimY;
void main() {
    vec2 xy = gl_FragCoord.xy;
    vec2 uv = xy / vec2(iDimX, iDimY);
    float t = curTime * 0.05;
    float q = 171.0 * (xy.x + t) + 231.0 * (xy.y + t);
    vec3 d = vec3(fract(q / 103.0), fract(q / 71.0), fract(q / 97.0)) - 0.5;
    vec4 s = texture2D(tex, uv);
    gl_FragColor = vec4(s.rgb + d * iAmount / 255.0, s.a + 1.0);
}
)";

// kShaderTransition: two-input transitions. Modes outside 0..16 are mapped to 0 by the
// effect before they get here. With FIXED_MODE defined the program serves that mode
// alone and the compiler drops the others.
constexpr const char* kFragMix2 = R"(#version 130
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform float fAlphaConst;
uniform int iMode;
#ifdef FIXED_MODE
#define MODE FIXED_MODE
#else
#define MODE iMode
#endif
uniform float fCurFrame;

vec4 opaque(vec4 c) { return vec4(c.rgb * c.a, 1.0); }

vec4 blur(sampler2D t, vec2 c, float r) {
    vec4 sum = vec4(0.5);
    for (int i = 0; i < 50; i++) {
        float a = float(i) * 2.399963229728653;
        float rad = sqrt(float(i) / 50.0) * r;
        sum += opaque(texture2D(t, c + rad * vec2(cos(a), sin(a))));
    }
    return sum / 50.0;
}

vec4 blurMix(vec2 c1, vec2 c2, float p) {
    return (1.0 - p) * blur(tex1, c1, 0.06 * p) + p * blur(tex2, c2, 0.06 * (1.0 - p));
}

void main() {
    float p = fAlphaConst;
    vec2 uv = gl_TexCoord[0].st;
    vec4 c1 = opaque(texture2D(tex1, uv));
    vec4 c2 = opaque(texture2D(tex2, uv));
    vec4 r;
    float h = 0.5 - p / 2.0;
    if (MODE == 1) r = c1 * min(1.0, 2.5 * (1.0 - p)) + c2 * p;
    else if (MODE == 2) r = c1 * min(1.0, 2.0 * (1.0 - p)) + c2 * min(1.0, 2.0 * p);
    else if (MODE == 3) r = (p > 0.5) ? c2 + vec4(min(1.0, 2.0 * (1.0 - p))) : c1 + vec4(min(1.0, 2.0 * p));
    else if (MODE == 4) {
        float k = (p > 0.5) ? min(1.0, 2.0 * (1.0 - p)) : min(1.0, 2.0 * p);
        vec4 c = (p > 0.5) ? c2 : c1;
        r = vec4(c.rgb - vec3(k), 1.0 + k);
    } else if (MODE == 5) {
        float k = mix(1.0, 2.0 * distance(uv, vec2(0.5)), -5.0 * sin(2.0 * p)) * 0.5 *
                  pow(1.0 - smoothstep(0.0, 0.7, distance(vec2(0.5), vec2(p))), 3.0);
        r = mix(c1, c2, smoothstep(0.15, 0.85, p)) + k * vec4(1.0, 0.8, 0.3, 1.0);
    }
    else if (MODE >= 6 && MODE <= 16) {
        // One blur call for every sliding/zooming mode keeps the shader small.
        vec2 t1 = uv, t2 = uv;
        if (MODE == 7) { t1 = uv * (1.0 - p / 2.0) + p / 4.0; t2 = uv * (0.5 + p / 2.0) + (0.25 - p / 4.0); }
        else if (MODE == 8) { t1 = uv * (1.0 + p / 2.0) - p / 4.0; t2 = uv * (1.5 - p / 2.0) - (0.25 - p / 4.0); }
        else if (MODE == 9) { t1 = uv + vec2(p / 2.0, 0.0); t2 = uv - vec2(h, 0.0); }
        else if (MODE == 10) { t1 = uv - vec2(p / 2.0, 0.0); t2 = uv + vec2(h, 0.0); }
        else if (MODE == 11) { t1 = uv + vec2(0.0, p / 2.0); t2 = uv - vec2(0.0, h); }
        else if (MODE == 12) { t1 = uv - vec2(0.0, p / 2.0); t2 = uv + vec2(0.0, h); }
        else if (MODE == 13) { t1 = uv + vec2(p / 2.0, -p / 2.0); t2 = uv + vec2(-h, h); }
        else if (MODE == 14) { t1 = uv - vec2(p / 2.0); t2 = uv + vec2(h); }
        else if (MODE == 15) { t1 = uv + vec2(-p / 2.0, p / 2.0); t2 = uv + vec2(h, -h); }
        else if (MODE == 16) { t1 = uv + vec2(p / 2.0); t2 = uv - vec2(h); }
        r = blurMix(t1, t2, p);
    }
    else r = vec4(c1.rgb * (1.0 - p) + c2.rgb * p, 1.0);
    gl_FragColor = r;
}
)";

// kShaderLayerMix: layer mixer main program, with the grid-view border.
constexpr const char* kFragMixLayers = HX_FRAG_HEAD
    R"(uniform float iSelType;
void main() {
    vec2 tc = gl_TexCoord[0].st;
    vec2 uv = tc;
)" HX_FIELD_HALF
    R"(    vec4 c = texture2D(tex, uv);
    if (iSelType != 0.0 && (tc.x < 0.01 || tc.x > 0.99 || tc.y < 0.015 || tc.y > 0.985))
        c = (iSelType == 1.0) ? vec4(0.0, 1.0, 1.0, 1.0) : vec4(0.0, 0.0, 1.0, 1.0);
    gl_FragColor = c;
}
)";

// kShaderYuy2: packed YUY2 output (BT.601 limited range). Output texel (x, k) holds
// the pixel pair at linear index 2 (k w + x) of the frame, w being the frame
// width: the read-back of w x h/2 texels is then the frame's YUY2 bytes,
// Y0 U Y1 V per pair. In field mode (fCurFrame 1) the source is the 2w-wide
// field-packed picture, which keeps the same memory order.
constexpr const char* kFragYuy2 = HX_FRAG_HEAD
    R"(vec3 yuv(vec4 t) {
    float R = t.b, G = t.g, B = t.r;
    return vec3(0.257 * R + 0.504 * G + 0.098 * B + 0.0625,
                0.439 * B - 0.148 * R - 0.291 * G + 0.5,
                0.439 * R - 0.368 * G - 0.071 * B + 0.5);
}
void main() {
    ivec2 ts = textureSize(tex, 0);
    int frameW = (fCurFrame == 1.0) ? ts.x / 2 : ts.x;
    int x = int(gl_FragCoord.x);
    int k = int(gl_FragCoord.y);
    int idx = 2 * (k * frameW + x);
    ivec2 p0 = ivec2(idx % ts.x, idx / ts.x);
    ivec2 p1 = ivec2((idx + 1) % ts.x, (idx + 1) / ts.x);
    p0 = clamp(p0, ivec2(0), ts - 1);
    p1 = clamp(p1, ivec2(0), ts - 1);
    vec3 a = yuv(texelFetch(tex, p0, 0));
    vec3 b = yuv(texelFetch(tex, p1, 0));
    gl_FragColor = vec4(a.x, (a.y + b.y) * 0.5, b.x, (a.z + b.z) * 0.5);
}
)";

// kShaderCopy: copy of the whole source, or of its left/right half.
constexpr const char* kFragCopy = kFragCopyField;

// kShaderWindow: the output window: letterboxed frame, optional weave of both fields,
// safe-area frames, red and blue swapped for the screen.
constexpr const char* kFragWindow = R"(#version 130
uniform sampler2D tex;
uniform float fCurField;
uniform int iSafeAreas;
bool onFrame(vec2 p, float lo, float hi) {
    float dx = 0.0040, dy = 0.0055;
    bool inside = p.x >= lo && p.x <= hi && p.y >= lo && p.y <= hi;
    bool inner = p.x >= lo + dx && p.x <= hi - dx && p.y >= lo + dy && p.y <= hi - dy;
    return inside && !inner;
}
void main() {
    vec2 uv = gl_TexCoord[0].st;
    vec2 sa = uv;
    vec4 c;
    if (fCurField == 3.0) {
        float th = float(textureSize(tex, 0).y);
        float t = fract(uv.y * th);
        c = (t <= 0.5) ? texture2D(tex, vec2(uv.x * 0.5, uv.y)) : texture2D(tex, vec2(uv.x * 0.5 + 0.5, uv.y));
    } else {
        c = texture2D(tex, uv);
        if (fCurField == 2.0) sa.x = uv.x * 2.0;
        else if (fCurField == 1.0) sa.x = uv.x * 2.0 - 1.0;
    }
    if ((iSafeAreas & 2) != 0 && onFrame(sa, 0.1, 0.9)) c.rgb = vec3(1.0);
    if ((iSafeAreas & 1) != 0 && onFrame(sa, 0.05, 0.95)) c.rgb = vec3(0.0, 0.0, 1.0);
    gl_FragColor = vec4(c.b, c.g, c.r, c.a);
}
)";

// kShaderFrameToBuffer: frame into a buffer (hidden window): field pick, line-shift
// de-interlace preview, forced opacity. No colour swap.
constexpr const char* kFragFboToBuff = R"(#version 130
uniform sampler2D tex;
uniform float fCurField;
uniform float iPreviewMode;
uniform float iSetAlpha;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    float d = 0.33344444 / float(textureSize(tex, 0).y);
    if (iPreviewMode == 2.0) uv = vec2(uv.x * 0.5, uv.y + d);
    else if (iPreviewMode == 1.0) uv = vec2(uv.x * 0.5 + 0.5, uv.y - d);
    else if (fCurField == 1.0) uv.x = uv.x * 0.5;
    else if (fCurField == 2.0) uv.x = uv.x * 0.5 + 0.5;
    vec4 c = texture2D(tex, uv);
    if (iSetAlpha != 0.0) c.a = 1.0;
    gl_FragColor = c;
}
)";

struct Resource {
    int id;
    const char* text;
};

// Every shader resource by id; each id keeps its own shader object.
constexpr Resource kResources[] = {
    {kShaderCardSample, kFragCardSample},
    {kShaderCardVert, kVertScaledMvp},
    {kShaderPageCurl, kFragPageCurl},
    {kShaderPageCurlVert, kVertPageCurl},
    {kShaderGlow, kFragGlow},
    {kShaderGlowVert, kVertPass},
    {kShaderBokehVert, kVertPass},
    {kShaderBokeh, kFragBokeh},
    {kShaderCrossHatchVert, kVertPass},
    {kShaderCrossHatch, kFragCrossh},
    {kShaderGeneratorVert, kVertPass},
    {kShaderGenerator, kFragActBack},
    {kShaderGeomShapeVert, kVertGeomShape},
    {kShaderGeomShape, kFragGeomShape},
    {kShaderLooksVert, kVertPass},
    {kShaderLooks, kFragLooks},
    {kShaderFishEyeVert, kVertPass},
    {kShaderFishEye, kFragFishEye},
    {kShaderDebandVert, kVertPass},
    {kShaderDeband, kFragDeband},
    {kShaderDenoise, kFragDenoise},
    {kShaderDenoiseVert, kVertPass},
    {kShaderLayerMix, kFragMixLayers},
    {kShaderMvpVert, kVertMvp},
    {kShaderTransition, kFragMix2},
    {kShaderTransitionVert, kVertPass},
    {kShaderAlphaWipe, kFragAlphaWipe},
    {kShaderAlphaWipeVert, kVertPass},
    {kShaderAlphaScaleVert, kVertPass},
    {kShaderAlphaScale, kFragSetAlpha},
    {kShaderBorderCropVert, kVertPass},
    {kShaderBorderCrop, kFragBorderCrop},
    {kShaderColourOffsetVert, kVertPass},
    {kShaderColourOffset, kFragColorOffset},
    {kShaderLevels, kFragBrightContr},
    {kShaderYuvLevels, kFragProcAmp},
    {kShaderLevelsVert, kVertPass},
    {kShaderYuvLevelsVert, kVertPass},
    {kShaderMirror, kFragMirror},
    {kShaderMirrorVert, kVertPass},
    {kShaderOldFilm, kFragOldMovie},
    {kShaderOldFilmVert, kVertPass},
    {kShaderHalfTone, kFragHalfTone},
    {kShaderHalfToneVert, kVertPass},
    {kShaderInvert, kFragInvert},
    {kShaderInvertVert, kVertPass},
    {kShaderMatte, kFragMask},
    {kShaderMatteVert, kVertPass},
    {kShaderAnimatedMatte, kFragHypMask},
    {kShaderAnimatedMatteVert, kVertPass},
    {kShaderConvolution, kFragConvolution},
    {kShaderConvolutionVert, kVertPass},
    {kShaderDropShadow, kFragShadow},
    {kShaderDropShadowVert, kVertPass},
    {kShaderBlur, kFragBlur},
    {kShaderBlurVert, kVertScaled},
    {kShaderChromaKey, kFragChromaKey},
    {kShaderChromaKeyVert, kVertPass},
    {kShaderMosaicVert, kVertPass},
    {kShaderMosaic, kFragMosaic},
    {kShaderConvertScale, kFragConvert},
    {kShaderConvertScaleVert, kVertPass},
    {kShaderHueVert, kVertPass},
    {kShaderHue, kFragHueShift},
    {kShaderColourTemp, kFragColorTemp},
    {kShaderColourTempVert, kVertPass},
    {kShaderLutVert, kVertPass},
    {kShaderLut, kFragLut},
    {kShaderVignette, kFragVignette},
    {kShaderVignetteVert, kVertPass},
    {kShaderEllipseBlur, kFragBlear},
    {kShaderEllipseBlurVert, kVertPass},
    {kShaderLumaKeyVert, kVertPass},
    {kShaderLumaKey, kFragLumaKey},
    {kShaderSkinSmooth, kFragBeauty},
    {kShaderSkinSmoothVert, kVertPass},
    {kShaderYuy2, kFragYuy2},
    {kShaderCopy, kFragCopy},
    {kShaderWindow, kFragWindow},
    {kShaderFrameToBuffer, kFragFboToBuff},
    {kShaderToneCurve, kFragLumaSet},
    {kShaderToneCurveVert, kVertPass},
};

}  // namespace

std::string_view ShaderResourceText(int id) {
    for (const Resource& r : kResources)
        if (r.id == id) return r.text;
    return {};
}

int ShaderResourceCount() {
    return static_cast<int>(sizeof(kResources) / sizeof(kResources[0]));
}
