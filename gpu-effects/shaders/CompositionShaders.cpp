// GLSL texts of the card, page, lens and shape effects. Pixels are BGRA
// bytes uploaded as GL_RGBA: channel r holds blue.
#include "gpu-effects/shaders/CompositionShaders.h"

// kShaderCardSample: the card and the resize draw sample the texture where the quad puts
// them; the field half is chosen by the quad's s range, not here.
extern const char kFragCardSample[] = R"(#version 130
uniform sampler2D tex;
void main() {
    gl_FragColor = texture2D(tex, gl_TexCoord[0].st);
}
)";

// kShaderPageCurlVert: the page. The sheet is turned by the roll direction, the part behind
// the roll line is wrapped onto a cylinder, the result is scaled and
// projected and turned back. A highlight and a shade are lit per vertex; the
// visibility flag in vShade.a marks the flat part (dropped in the smoothing
// drawing) and the raised part (kept only there).
extern const char kVertPageCurl[] = R"(#version 130
uniform float fCurScaleX, fCurScaleY, fCurProgress, fCurCompX, fCurCompY, fCurRadius, fCurAngle;
uniform vec4 f3LightCol;
out vec4 vHighlight;
out vec4 vShade;
void main() {
    const float PI = 3.1415926;
    float th = fCurAngle;
    float ct = cos(th), st = sin(th);
    vec2 v = gl_Vertex.xy;
    vec3 a = vec3(v.x * ct - v.y * st, v.x * st + v.y * ct, 0.0);
    float adv = (2.0 * fCurProgress - 1.0) * 1.8;
    float R = 0.25 * fCurRadius;
    R = R + a.x * R / 10.0;
    R = max(R, 0.0001);  // a radius of 0 (or less) would divide by zero: the tightest roll instead
    float sDX = R * fCurScaleY;
    float sDY = R * fCurScaleX;
    vec3 p = a;
    vec3 N = vec3(0.0, 0.0, 1.0);
    if (a.x <= adv) {
        float phi = (abs(a.x - adv) + PI * R) / R - PI / 2.0;
        p = vec3(cos(phi) * sDX + adv, a.y, sDY - sin(phi) * sDY);
        N = vec3(cos(phi), 0.0, -sin(phi));
    }
    vec4 q = vec4(p.x * fCurScaleX, p.y * fCurScaleY, p.z * fCurScaleY, 1.0);
    vec3 n = normalize(gl_NormalMatrix * N);
    vec3 L = vec3(-10.0 * cos(1.8), -10.0 * sin(1.8), -10.0);
    const float e = 3.28;
    vec3 C = f3LightCol.rgb;
    vHighlight = vec4(0.0, 0.0, 0.0, 1.0);
    if (q.z > 0.05) {
        vec3 V = -normalize((gl_ModelViewMatrix * q).xyz);
        vec3 H1 = normalize(3.0 * dot(n, L) * n - L);
        vHighlight = vec4(C * pow(max(0.0, dot(H1, V)), e), 1.0);
    }
    vec3 shade = vec3(0.0);
    if (q.z > 0.001) {
        vec3 H2 = normalize(-2.3 * dot(n, L) * n - L);
        vec3 V1 = vec3(-0.93, 0.32, 0.3);
        float k = q.z * (0.2 + fCurCompY) + 0.21 * fCurCompY;
        shade = C * k * pow(max(0.001, dot(H2, V1)), e);
    }
    float vis = 1.0;
    if (q.z > 0.01 && fCurCompX == 0.0) vis = 0.0;
    if (q.z < 0.0001 && fCurCompX == 1.0) vis = 0.0;
    vShade = vec4(shade, vis);
    vec4 P4 = gl_ProjectionMatrix * q;
    gl_Position = vec4(P4.x * ct + P4.y * st, -P4.x * st + P4.y * ct, P4.z, P4.w);
    gl_TexCoord[0] = gl_MultiTexCoord0;
}
)";

// kShaderPageCurl: the page's picture with the highlight added and the shade taken off
// (the alpha stays the picture's). The smoothing drawing keeps only the
// raised part.
extern const char kFragPageCurl[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurCompX;
in vec4 vHighlight;
in vec4 vShade;
void main() {
    if (fCurCompX != 0.0 && vShade.a < 0.001) discard;
    gl_FragColor = texture2D(tex, gl_TexCoord[0].st) + vHighlight - vec4(vShade.rgb, 1.0);
}
)";

// kShaderGeomShapeVert: the quad's own position (0..1 over the field picture) travels in
// texture coordinate 1 for the shape test.
extern const char kVertGeomShape[] = R"(#version 130
void main() {
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = vec4(gl_Vertex.xy * 0.5 + 0.5, 0.0, 1.0);
    gl_Position = gl_Vertex;
}
)";

// kShaderGeomShape: geometric transition. A shape grows with the progress from nothing
// (0) to the whole picture (1); outside it the picture is transparent, along
// its edge an optional border line. d is the shape's size at which a pixel
// is reached, normalised so that 1 covers the whole picture.
extern const char kFragGeomShape[] = R"(#version 130
uniform sampler2D tex;
uniform float fCurProgress, iGeomType, fAspect, fSoftness, fBorderWidth, iBorder;
uniform vec4 vBorderColour;
void main() {
    vec4 col = texture2D(tex, gl_TexCoord[0].st);
    vec2 f = gl_TexCoord[1].st;
    vec2 c = f - 0.5;
    int type = int(iGeomType);
    float d;
    if (type == 1) d = 2.0 * max(abs(c.x), abs(c.y));      // box
    else if (type == 2) d = abs(c.x) + abs(c.y);            // diamond
    else if (type == 3) d = 2.0 * abs(c.x);                 // doors opening left and right
    else if (type == 4) d = 2.0 * abs(c.y);                 // doors opening up and down
    else if (type == 5) d = f.x;                            // wipe from the left
    else d = length(vec2(c.x * fAspect, c.y)) / length(vec2(0.5 * fAspect, 0.5));  // iris (0 and unknown types)
    float p = clamp(fCurProgress, 0.0, 1.0);
    float k;
    if (fSoftness > 0.0) k = clamp((p * (1.0 + fSoftness) - d) / fSoftness, 0.0, 1.0);
    else k = (p > 0.0 && d <= p) ? 1.0 : 0.0;
    if (iBorder != 0.0 && fBorderWidth > 0.0 && p < 1.0 && k > 0.0 && d > p - fBorderWidth)
        col = vec4(vBorderColour.rgb, 1.0);
    gl_FragColor = vec4(col.rgb, col.a * k);
}
)";

// kShaderFishEye: fish-eye around the centre; amount 39 leaves the picture as it is,
// more bends outward (barrel), less inward (pincushion). The field half is
// chosen after the bend so each field is bent as a picture of its own.
extern const char kFragFishEye[] = R"(#version 130
uniform sampler2D tex;
uniform float iCurFrame, iAmount, curTime;
void main() {
    vec2 p = gl_TexCoord[0].st;
    // A distortion of 1 or more (amount 169 and above) would divide by zero.
    float distortion = min(iAmount / 130.0 - 0.3, 0.99);
    vec2 m = vec2(0.5);
    vec2 d = p - m;
    float r = length(d);
    float lm = sqrt(0.5);
    float power = (2.0 * 3.141592 / (2.0 * lm)) * (0.5 / (1.0 - distortion) - 0.5);
    // From about amount 104 tan() would pass its pole inside the picture and
    // fold it over into rings: the bend stops growing just before that.
    power = min(power, 1.45 / lm);
    float bind = (power > 0.0) ? lm : 0.5;
    vec2 q = p;
    if (r > 0.0) {  // the centre stays (its direction is undefined)
        if (power > 0.0) q = m + normalize(d) * tan(r * power) * bind / tan(bind * power);
        else if (power < 0.0) q = m + normalize(d) * atan(-10.0 * r * power) * bind / atan(-10.0 * power * bind);
    }
    if (any(isnan(q)) || any(isinf(q))) q = m;
    if (iCurFrame == 1.0) q.x = q.x * 0.5;
    else if (iCurFrame == 2.0) q.x = q.x * 0.5 + 0.5;
    gl_FragColor = vec4(texture2D(tex, q).rgb, 1.0);
}
)";
