// GLSL of the stylize effects. Pixels are BGRA bytes uploaded as GL_RGBA:
// channel r holds blue, so luma weights are written in texture order
// (c0 = blue) where the look is defined that way.
#include "gpu-effects/shaders/ImageShaders.h"

// kShaderHalfTone: grey half-tone. Field passes use a wider x-scale and both read the
// first field. A dot size of -1 or a threshold of 1 would divide by zero:
// the divisor is kept at least 0.001 away from it.
const char kFragHalfTone[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurFrame, iDotSize, iAngle, iThreshold;
float awayFromZero(float x) { return (abs(x) < 0.001) ? 0.001 : x; }
void main() {
    const float PI = 3.1415926535897932384626433832795;
    vec2 uv = gl_TexCoord[0].st;
    float xs = 1.5;
    vec2 ctr = vec2(0.5);
    vec2 co = uv;
    if (fCurFrame != 0.0) { xs = 2.7; ctr = vec2(0.25, 0.5); co = vec2(uv.x * 0.5, uv.y); }
    float d = PI / awayFromZero(iDotSize + 1.0) * 680.0;
    vec2 s = co - ctr;
    float a = iAngle * PI / 180.0;
    float pattern = 0.5 + 0.25 * cos((s.x * xs * sin(a) + s.y * cos(a) + ctr.x) * d) +
                    0.25 * cos((s.x * xs * cos(a) - s.y * sin(a) + ctr.y) * d);
    vec4 src = texture2D(tex, co);
    float avg = 0.2125 * src.r + 0.7154 * src.g + 0.0721 * src.b;
    float grey = (pattern * iThreshold + avg - iThreshold) / awayFromZero(1.0 - iThreshold);
    gl_FragColor = vec4(vec3(grey), src.a);
}
)";

// kShaderOldFilm: old film. Every defect is off at -1; t changes 5 x frequency times
// per unit of time and every random shape below hangs on it.
const char kFragOldMovie[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurFrame, iGlobalTime, iGrain, iVignetteBorder, iUseLineFlick, iLumaBW, iBlotches, iJitter;
uniform float iUseRandFlick, iFrequency;
float rand(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
float rand(float x) { return rand(vec2(x, 1.0)); }
float scratch(float s, vec2 uv) {
    float b = 0.01 * rand(s), a = rand(s + 1.0), c = rand(s + 2.0) - 0.5, m = rand(s + 3.0);
    float q = pow(abs(a * uv.x + b * uv.y + c), 1.0 / 8.0);
    float l = (m > 0.2) ? q : 2.0 - q;
    return mix(0.6 - iUseLineFlick / 1.8, 1.0 + iUseLineFlick / 1.8 / 8.0, l);
}
float blotch(float s, vec2 uv) {
    vec2 ctr = vec2(rand(s), rand(s + 1.0));
    float z = 0.01 * rand(s + 2.0);
    vec2 p = ctr - uv;
    p.x *= 1920.0 / 1080.0;
    float a = atan(p.y, p.x);
    float r2 = z * z * (0.1 * sin(6.2831 * a * ctr.x) + 1.0);
    float d2 = dot(p, p);
    float w = (d2 < r2) ? 0.2 : pow(d2 - r2, 1.0 / 16.0);
    return mix(0.3 + 0.2 * (1.0 - z / 0.02) - iBlotches / 1.8, 1.0, w);
}
void main() {
    vec2 uv = gl_TexCoord[0].st;
    vec2 su = uv;
    if (fCurFrame == 1.0) su.x = uv.x * 0.5;
    else if (fCurFrame == 2.0) su.x = uv.x * 0.5 + 0.5;
    float t = trunc(iGlobalTime * 5.0 * iFrequency);
    if (iJitter >= 0.0) su += iJitter * vec2(rand(t), rand(t + 23.0));
    vec4 c = texture2D(tex, su);
    vec3 i = c.rgb;
    if (iLumaBW != 0.0) i = mix(i, vec3(0.9 * dot(i, vec3(0.2126, 0.7152, 0.0722))), iLumaBW);
    float e = 16.0 * uv.x * (1.0 - uv.x) * uv.y * (1.0 - uv.y);
    float f = (iVignetteBorder > 0.0) ? e * mix(0.7, 1.0, rand(t + 0.5)) + 0.6 : 1.0;
    if (iUseRandFlick >= 0.0) f += 0.5 + 0.8 * iUseRandFlick * rand(t + 8.0);
    if (iVignetteBorder >= 0.0) f *= pow(e, 1.5 * iVignetteBorder);
    if (iUseLineFlick >= 0.0) {
        int n = int(8.0 * rand(t + 7.0));
        for (int k = 0; k < n; k++) f *= scratch(t + 6.0 + 17.0 * float(k), uv);
    }
    if (iBlotches >= 0.0) {
        int n = int(max(8.0 * rand(t + 18.0) - 2.0, 0.0));
        for (int k = 0; k < n; k++) f *= blotch(t + 6.0 + 19.0 * float(k), uv);
    }
    i *= f;
    if (iGrain >= 0.0) i *= 1.0 + (rand(uv + t * 0.01) - 0.2) * iGrain;
    gl_FragColor = vec4(i, c.a);
}
)";

// kShaderVignette: vignette around an ellipse (16:9 when the aspect is 0; softness 0 or
// below is a hard edge). The tint multiplies the picture, the record's red
// its red (channel b).
const char kFragVignette[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurFrame, fSoftness, fBlend, fCenterX, fCenterY, fRadius, fAspect;
uniform float valColR, valColG, valColB, isOrganic;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    if (fCurFrame == 1.0) uv.x = uv.x * 0.5;
    else if (fCurFrame == 2.0) uv.x = uv.x * 0.5 + 0.5;
    float fs = (fCurFrame == 0.0) ? 1.0 : 2.0;
    float shift = (fCurFrame == 1.0) ? -0.25 : ((fCurFrame == 2.0) ? 0.25 : 0.0);
    float aspect = (fAspect != 0.0) ? fAspect : 1.77777777;
    float dx = fs * (uv.x - 0.5 - fCenterX - shift) * 1.77777777 / aspect;
    float dy = uv.y - 0.5 - fCenterY;
    float d = sqrt(dx * dx + dy * dy);
    vec3 o = texture2D(tex, uv).rgb;
    vec3 tint = vec3(valColB, valColG, valColR) * o;
    float k = (fSoftness > 0.0) ? 1.0 - smoothstep(fRadius - fSoftness, fRadius, d) : (d < fRadius ? 1.0 : 0.0);
    float m = 1.0 - k;
    if (isOrganic == 0.0) {
        vec3 r = mix(o, tint, fBlend);
        gl_FragColor = vec4(m * r + k * o, k);
    } else {
        vec3 r = m * (tint * o) + k * o;
        gl_FragColor = vec4(mix(o, r, fBlend), 1.0);
    }
}
)";

// kShaderCrossHatch: cross-hatch at window positions. Hatch periods below one pixel count
// as one (a period of 0 has no modulo).
const char kFragCrossh[] = R"(#version 130
uniform sampler2D tex;
uniform float iDimX, iDimY, iCrosshDens, iLineSize;
float lum(vec2 xy) {
    return dot(texture2D(tex, xy / vec2(iDimX, iDimY)).rgb, vec3(0.2126, 0.7152, 0.0722));
}
void main() {
    vec2 p = gl_FragCoord.xy;
    float x = p.x, y = p.y;
    vec3 s = texture2D(tex, p / vec2(iDimX, iDimY)).rgb;
    float b = dot(s, vec3(0.2126, 0.7152, 0.0722));
    float mx = max(s.r, max(s.g, s.b)), mn = min(s.r, min(s.g, s.b));
    vec3 k = (mx - mn > 0.1) ? s / mx : vec3(1.0);
    float P = max(iCrosshDens, 1.0), L = iLineSize;
    vec3 r = vec3(1.0);
    if (b < 0.8 && mod(x + y, P) <= L) r = 0.8 * k;
    if (b < 0.6 && mod(x - y, P) <= L) r = 0.6 * k;
    if (b < 0.3 && mod(x + y - P / 2.0, P) <= L) r = 0.3 * k;
    if (b < 0.15 && mod(x - y - P / 2.0, P) <= L) r = vec3(0.0);
    float gx = -lum(p + vec2(-1.0, -1.0)) - 2.0 * lum(p + vec2(-1.0, 0.0)) - lum(p + vec2(-1.0, 1.0)) +
               lum(p + vec2(1.0, -1.0)) + 2.0 * lum(p + vec2(1.0, 0.0)) + lum(p + vec2(1.0, 1.0));
    float gy = -lum(p + vec2(-1.0, -1.0)) - 2.0 * lum(p + vec2(0.0, -1.0)) - lum(p + vec2(1.0, -1.0)) +
               lum(p + vec2(-1.0, 1.0)) + 2.0 * lum(p + vec2(0.0, 1.0)) + lum(p + vec2(1.0, 1.0));
    r *= 1.0 - (gx * gx + gy * gy);
    gl_FragColor = vec4(r, 1.0);
}
)";

// kShaderLooks: photo looks over the whole target, in texture order (c0 = blue). A
// look number outside the table is neutral. The effect draws each look with
// a variant compiled with HX_ONLY_LOOK, whose table reads fold to constants. Powers meet zero colours only
// through a tiny floor, as pow(0, 0) has no value.
const char kFragLooks[] = R"(#version 130
uniform sampler2D tex;
uniform float iType, curTime, iDimX, iDimY;
const vec3 kSlope[33] = vec3[33](
    vec3(1.002344, 1.002344, 1.002344),
    vec3(1.02702, 1.01936, 0.997714),
    vec3(0.8425, 0.956808, 0.805664),
    vec3(1.05091, 0.806908, 0.75813),
    vec3(1.002633, 1.283138, -1.022549),
    vec3(1.08662, 1.08662, 1.08662),
    vec3(-1.95683, 1.4019, 3.81073),
    vec3(0.723593, 0.715874, 0.666872),
    vec3(1.43572, 1.25032, 1.18683),
    vec3(0.649603, 0.769153, 0.752337),
    vec3(1.24203, 0.87111, 0.52847),
    vec3(0.511196, 0.754472, 1.06988),
    vec3(1.31001, 1.21657, 1.28659),
    vec3(1.07766, 1.19707, 1.1526),
    vec3(1.04773, 1.10955, 1.22608),
    vec3(1.01, 1.0, 1.0),
    vec3(1.08, 1.19, 1.07),
    vec3(0.98, 1.0, 1.03),
    vec3(1.12, 1.42, 1.19),
    vec3(1.0, 1.0, 1.0),
    vec3(1.33, 1.01, 0.63),
    vec3(0.88, 0.96, 1.24),
    vec3(1.2, 1.2, 1.2),
    vec3(0.93, 0.94, 0.96),
    vec3(0.65, 1.0, 0.8),
    vec3(1.19, 1.1, 0.77),
    vec3(1.1, 1.0, 0.8),
    vec3(1.15, 1.11, 0.86),
    vec3(1.0, 1.0, 1.0),
    vec3(1.02, 1.32, 1.09),
    vec3(1.297496, 0.943091, 0.501793),
    vec3(1.616452, 1.331932, 0.842867),
    vec3(1.671897, 1.274243, 0.99449));
const vec3 kOffset[33] = vec3[33](
    vec3(0.177295, 0.102685, 0.124902),
    vec3(-0.012891, 0.139844, 0.139844),
    vec3(-0.035071, -0.052115, 0.172788),
    vec3(-0.052488, -0.022408, -0.043116),
    vec3(-0.894868, -0.192727, 1.629342),
    vec3(0.123243, -0.034278, 0.024562),
    vec3(0.013761, -0.143172, -21.281799),
    vec3(0.09494, 0.14162, 0.097916),
    vec3(-0.279101, -0.22671, -0.081201),
    vec3(0.364704, 0.213678, 0.031597),
    vec3(0.01127, 0.21499, 0.48637),
    vec3(0.349511, -0.02285, 0.128856),
    vec3(-0.068845, -0.278657, -0.001999),
    vec3(-0.087942, -0.051414, 0.026514),
    vec3(-0.12285, -0.088573, -0.113134),
    vec3(0.0, 0.0, 0.0),
    vec3(0.04, -0.06, 0.02),
    vec3(0.0, 0.0, 0.0),
    vec3(0.04, -0.06, 0.02),
    vec3(-0.05, -0.04, -0.03),
    vec3(0.0, 0.0, 0.0),
    vec3(0.0, 0.0, 0.0),
    vec3(0.0, 0.0, 0.0),
    vec3(0.0, 0.0, 0.0),
    vec3(0.07, 0.0, 0.08),
    vec3(-0.04, -0.08, -0.07),
    vec3(0.0, 0.0, 0.0),
    vec3(0.0, 0.01, -0.02),
    vec3(0.0, 0.0, 0.0),
    vec3(0.04, -0.06, 0.02),
    vec3(-0.13245, 0.036699, 0.147457),
    vec3(-0.152205, 0.079621, 0.197558),
    vec3(-0.052148, -0.026815, 0.483182));
const vec3 kPower[33] = vec3[33](
    vec3(1.271409, 1.412865, 1.441414),
    vec3(1.18651, 1.85908, 1.89616),
    vec3(0.985901, 1.18861, 2.28358),
    vec3(1.29428, 1.11703, 1.18646),
    vec3(0.694179, 1.4696, 0.0),
    vec3(1.50195, 1.31259, 2.0),
    vec3(1.49781, 1.27721, 1.98584),
    vec3(0.910115, 1.17783, 1.71409),
    vec3(1.17866, 0.889618, 1.16971),
    vec3(1.096905, 1.688936, 1.286792),
    vec3(1.58391, 1.92828, 2.36919),
    vec3(0.995112, 1.1956, 1.46239),
    vec3(0.50739, 0.963987, 1.18895),
    vec3(1.26475, 1.25125, 1.24784),
    vec3(1.21419, 1.36177, 0.992396),
    vec3(0.95, 1.0, 1.0),
    vec3(1.07, 1.11, 1.2),
    vec3(0.84, 0.97, 1.1),
    vec3(0.94, 0.81, 0.83),
    vec3(1.0, 1.0, 1.0),
    vec3(1.21, 0.96, 0.74),
    vec3(1.45, 1.29, 1.27),
    vec3(1.3, 1.3, 1.3),
    vec3(1.6, 1.1, 0.95),
    vec3(1.0, 1.0, 1.0),
    vec3(0.8, 0.8, 0.8),
    vec3(1.5, 1.0, 1.0),
    vec3(1.41, 1.0, 0.74),
    vec3(1.0, 1.0, 1.0),
    vec3(0.7, 0.44, 0.51),
    vec3(1.180667, 1.032265, 1.215274),
    vec3(1.650251, 1.536614, 1.553357),
    vec3(1.650251, 1.536614, 1.553357));
// saturation, contrast, gamma, film curve
const vec4 kLook[33] = vec4[33](
    vec4(1.0, 1.0, 1.0, 0.0),
    vec4(0.600441, 1.0, 1.0, 0.0),
    vec4(0.607811, 1.0, 1.0, 0.0),
    vec4(1.01948, 1.0, 1.0, 0.0),
    vec4(0.026953, 1.0, 1.0, 0.0),
    vec4(0.776757, 1.0, 1.0, 0.0),
    vec4(0.0, 1.0, 1.0, 0.0),
    vec4(0.754297, 1.0, 1.0, 0.0),
    vec4(1.0, 1.0, 1.0, 0.0),
    vec4(0.743945, 1.0, 1.0, 0.0),
    vec4(0.56308, 1.0, 1.0, 0.0),
    vec4(0.510202, 1.0, 1.0, 0.0),
    vec4(0.328368, 1.0, 1.0, 0.0),
    vec4(0.547076, 1.0, 1.0, 0.0),
    vec4(1.0, 1.0, 1.0, 0.0),
    vec4(1.2, 1.0, 1.0, 1.0),
    vec4(1.0, 1.0, 1.0, 1.0),
    vec4(1.0, 1.0, 1.0, 1.0),
    vec4(0.7, 1.06, 1.0, 1.0),
    vec4(0.0, 1.33, 0.6, 0.0),
    vec4(0.6, 1.0, 0.83, 1.0),
    vec4(1.0, 0.93, 0.9, 1.0),
    vec4(0.0, 0.8, 1.2, 1.0),
    vec4(0.4, 1.1, 0.7, 1.0),
    vec4(1.4, 1.0, 1.0, 1.0),
    vec4(0.9, 1.0, 0.9, 1.0),
    vec4(0.6, 1.0, 0.9, 1.0),
    vec4(0.45, 0.98, 0.86, 1.0),
    vec4(0.0, 1.1, 0.7, 1.0),
    vec4(0.8, 1.0, 1.3, 1.0),
    vec4(1.0, 1.0, 1.0, 0.0),
    vec4(0.7, 1.0, 1.1, 0.0),
    vec4(0.282609, 1.0, 1.0, 0.0));
void main() {
    vec3 c = texture2D(tex, gl_FragCoord.xy / vec2(iDimX, iDimY)).rgb;
    vec3 S = vec3(1.0), O = vec3(0.0), P = vec3(1.0);
    vec4 L = vec4(1.0, 1.0, 1.0, 0.0);
#ifdef HX_ONLY_LOOK
    const int n = HX_ONLY_LOOK;
    const bool known = true;
#else
    bool known = iType >= 0.0 && iType < 33.0;
    int n = known ? int(iType) : 0;
#endif
    if (known) {
        S = kSlope[n];
        O = kOffset[n];
        P = kPower[n];
        L = kLook[n];
    }
    c = pow(max(c, vec3(1e-6)), vec3(L.z));
    c = pow(max(clamp(c * S + O, 0.0, 1.0), vec3(1e-6)), P);
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = mix(vec3(l), c, L.x);
    c = (1.0 - L.y * L.y) * 0.5 + L.y * L.y * c;
    if (L.w == 1.0) c = 1.0 / (1.0 + exp(-(c - 0.5) * 7.0));
    gl_FragColor = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";
