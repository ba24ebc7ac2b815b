// GLSL of the colour look-up table. The source is BGRA bytes uploaded as
// GL_RGBA (channel r holds blue); the table is uploaded as BGRA, so its red
// is in channel r.
#include "gpu-effects/shaders/ImageShaders.h"

// kShaderLut: the table is 8 x 8 tiles of 64 x 64 texels. The source's red (scaled
// to 0..63) picks two neighbouring tiles and mixes them; inside a tile the
// column follows the source's blue and the row its green, sampled nearest.
const char kFragLut[] = R"(#version 130
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform float fCurFrame;
vec2 texel(float n, vec4 s) {
    const float inner = 0.125 - 1.0 / 512.0;
    return vec2(mod(n, 8.0) * 0.125 + 0.5 / 512.0 + inner * s.r,
                floor(n / 8.0) * 0.125 + 0.5 / 512.0 + inner * s.g);
}
void main() {
    vec2 uv = gl_TexCoord[0].st;
    if (fCurFrame == 1.0) uv.x = uv.x * 0.5;
    else if (fCurFrame == 2.0) uv.x = uv.x * 0.5 + 0.5;
    vec4 s = clamp(texture2D(tex1, uv), 0.0, 1.0);
    float z = s.b * 63.0;
    vec3 a = texture2D(tex2, texel(floor(z), s)).rgb;
    vec3 b = texture2D(tex2, texel(ceil(z), s)).rgb;
    gl_FragColor = vec4(mix(a, b, fract(z)), s.a);
}
)";
