// GLSL of the blur family. Pixels are BGRA bytes uploaded as GL_RGBA: every
// filter here treats the four channels alike, so the order does not matter.
#include "gpu-effects/shaders/ImageShaders.h"

// kShaderBlur: blur. Kind 0 directional (256 taps along a direction), 1 radial
// (256 taps towards the centre), 2 one Gaussian pass of the pyramid (the
// sample counts come from the effect, the level-of-detail bias reaches into
// the source's mipmaps), 3 a plain copy. Field passes read the first field
// (kinds 0, 1, 3) or their own field (kind 2: fCurFrame 2.0). The effect
// draws each kind with a variant compiled with HX_ONLY_KIND.
const char kFragBlur[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurFrame;
uniform float dblBlurVal, dblPar1, dblPar2, iBlurType;
uniform int c_samplesX, c_samplesY;
float g(float s, float x) { return exp(-x * x / (2.0 * s * s)); }
void main() {
    vec2 uv = gl_TexCoord[0].st;
    if (fCurFrame == 1.0) uv.x = uv.x * 0.5;
    else if (fCurFrame == 2.0) uv.x = uv.x * 0.5 + 0.5;
#ifdef HX_ONLY_KIND
    const float kind = float(HX_ONLY_KIND);
#else
    float kind = iBlurType;
#endif
    vec4 sum = vec4(0.0);
    if (kind == 0.0) {
        float I = dblBlurVal / 2000.0;
        vec2 D = vec2(-sin(dblPar1 / 20.0), cos(dblPar1 / 20.0)) * (I / 128.0);
        for (int k = 1; k <= 128; k++)
            sum += texture2D(tex, uv + float(k) * D) + texture2D(tex, uv - float(k) * D);
        gl_FragColor = sum / 256.0;
    } else if (kind == 1.0) {
        float I = dblBlurVal / 300.0;
        vec2 c = vec2(dblPar1 / ((fCurFrame == 0.0) ? 100.0 : 200.0), dblPar2 / 100.0);
        for (int k = 0; k < 256; k++) sum += texture2D(tex, (uv - c) * (1.0 + float(k) * I / 255.0) + c);
        gl_FragColor = sum / 256.0;
    } else if (kind == 2.0) {
        vec2 ts = vec2(textureSize(tex, 0));
        float sx = dblPar1 / 10.0, sy = dblPar2 / 10.0;
        int hX = c_samplesX / 2, hY = c_samplesY / 2;
        float bias = (dblPar1 / float(max(c_samplesX, 1)) + dblPar2 / float(max(c_samplesY, 1))) / 3.0;
        float wsum = 0.0;
        for (int i = 0; i < c_samplesX; i++) {
            float gx = g(sx, float(i - hX));
            for (int j = 0; j < c_samplesY; j++) {
                float w = gx * g(sy, float(j - hY));
                sum += w * texture2D(tex, uv + vec2(float(i - hX), float(j - hY)) / ts, bias);
                wsum += w;
            }
        }
        gl_FragColor = (wsum > 0.0) ? sum / wsum : texture2D(tex, uv);
    } else {
        gl_FragColor = texture2D(tex, uv);
    }
}
)";

// kShaderGlow: glow, five steps. 0 and 1: an 11-tap Gaussian along (blurX, blurY)
// at blurSize per tap (a sigma of 0 or below leaves the picture as it is);
// 2: the picture times sigma with alpha sigma (added with weight sigma
// squared); 3: the picture with alpha sigma; 4: the picture made opaque.
// The effect draws each step with a variant compiled with HX_ONLY_STEP.
const char kFragGlow[] = R"(#version 130
uniform sampler2D tex;
uniform int iCurStep;
uniform float sigma, blurSize, blurX, blurY, blend;
void main() {
    vec2 uv = gl_TexCoord[0].st;
#ifdef HX_ONLY_STEP
    const int step = HX_ONLY_STEP;
#else
    int step = iCurStep;
#endif
    vec4 s0 = texture2D(tex, uv);
    if (step == 2) { gl_FragColor = vec4(s0.rgb * sigma, sigma); return; }
    if (step == 3) { gl_FragColor = vec4(s0.rgb, sigma); return; }
    if (step == 4) { gl_FragColor = vec4(s0.rgb, 1.0); return; }
    if (!(sigma > 0.0)) { gl_FragColor = s0; return; }
    vec2 d = blurSize * vec2(blurX, blurY);
    float q = exp(-0.5 / (sigma * sigma));   // G(k+1)/G(k) = q^(2k+1)
    float gk = 1.0, ratio = q;
    vec4 sum = s0;
    float wsum = 1.0;
    for (int k = 1; k <= 5; k++) {
        gk *= ratio;
        ratio *= q * q;
        sum += gk * (texture2D(tex, uv - float(k) * d) + texture2D(tex, uv + float(k) * d));
        wsum += 2.0 * gk;
    }
    gl_FragColor = sum / wsum;
}
)";

// kShaderBokeh: bokeh. 50 taps on a golden-angle spiral; squared colours raised to
// the ninth weigh the highlights (a negative amount counts as 0).
const char kFragBokeh[] = R"(#version 130
uniform sampler2D tex;
uniform float iBokehAmount, iBokehSize, iDimX, iDimY;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    float R = iBokehSize / 100.0 * 3.0;
    float A = max(iBokehAmount / 100.0 * 80.0, 0.0);
    vec2 px = vec2(iDimY / max(iDimX, 1.0), 1.0) * R * 0.002;
    const float golden = 2.39996323;
    vec3 acc = vec3(0.0), div = vec3(0.0);
    float r = 1.0, j = 0.0;
    for (int n = 0; n < 50; n++) {
        r += 1.0 / r;
        vec3 p = texture2D(tex, uv + (r - 1.0) * vec2(cos(j), sin(j)) * px).rgb;
        vec3 c = 1.4 * p * p;
        vec3 c2 = c * c, c4 = c2 * c2;
        vec3 w = vec3(5.0) + c4 * c4 * c * A;  // c^9 by products: no pow per tap
        acc += c * w;
        div += w;
        j += golden;
    }
    gl_FragColor = vec4(acc / div, 1.0);
}
)";

// kShaderDenoise: denoise. 15 x 15 taps over 0.6 of the picture, jittered per pixel;
// the colour distance, not the spatial one, keeps the smoothing local. A
// pixel with no similar neighbour (every weight underflows) stays as it is.
const char kFragDenoise[] = R"(#version 130
uniform sampler2D tex;
uniform float iAmount, curTime, iDimX, iDimY;
void main() {
    vec2 uv = gl_TexCoord[0].st;
    const float w = 0.6 / 14.0;
    const float ci = 0.5 * w * w / (0.3 * 0.3);
    vec4 c0 = texture2D(tex, uv);
    float o = fract(sin(dot(gl_FragCoord.xyz, vec3(12.9898, 78.233, 151.7182))) * 43758.5453);
    vec4 sum = vec4(0.0);
    float wsum = 0.0;
    for (int i = -7; i <= 7; i++) {
        for (int j = -7; j <= 7; j++) {
            vec4 p = texture2D(tex, uv + vec2(float(i) + o - 0.5, float(j) + o - 0.5) * w);
            vec4 d = p - c0;
            float wt = exp(-float(i * i + j * j) * ci) * exp(-dot(d, d) / 0.02);
            sum += wt * p;
            wsum += wt;
        }
    }
    vec4 r = (wsum > 1e-30) ? sum / wsum : c0;
    gl_FragColor = vec4(mix(c0, r, iAmount / 100.0).rgb, 1.0);
}
)";
