#version 330

in vec2 TexCoord0;
in float coneA;
in float coneD;
in vec3 Normal0;
in vec3 LocalPos0;
in vec3 ConePos0;
in vec3 WorldPos0;

uniform vec4 gColorMod = vec4(1.0);
uniform float gFogTime;
uniform float gFogVal;
uniform int gRendMode;
uniform int gSelectObj;

out vec4 FragColor;

float saturate(float x) { return clamp(x, 0.0, 1.0); }

vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 mod289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 permute(vec4 x) { return mod289(((x * 34.0) + 1.0) * x); }
vec4 taylorInvSqrt(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }

// 3D simplex noise.
float snoise(vec3 v)
{
    const vec2 C = vec2(1.0 / 6.0, 1.0 / 3.0);
    const vec4 D = vec4(0.0, 0.5, 1.0, 2.0);
    vec3 i = floor(v + dot(v, C.yyy));
    vec3 x0 = v - i + dot(i, C.xxx);
    vec3 g = step(x0.yzx, x0.xyz);
    vec3 l = 1.0 - g;
    vec3 i1 = min(g.xyz, l.zxy);
    vec3 i2 = max(g.xyz, l.zxy);
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - D.yyy;
    i = mod289(i);
    vec4 p = permute(permute(permute(i.z + vec4(0.0, i1.z, i2.z, 1.0)) + i.y + vec4(0.0, i1.y, i2.y, 1.0)) +
                     i.x + vec4(0.0, i1.x, i2.x, 1.0));
    float n_ = 0.142857142857;
    vec3 ns = n_ * D.wyz - D.xzx;
    vec4 j = p - 49.0 * floor(p * ns.z * ns.z);
    vec4 x_ = floor(j * ns.z);
    vec4 y_ = floor(j - 7.0 * x_);
    vec4 x = x_ * ns.x + ns.yyyy;
    vec4 y = y_ * ns.x + ns.yyyy;
    vec4 h = 1.0 - abs(x) - abs(y);
    vec4 b0 = vec4(x.xy, y.xy);
    vec4 b1 = vec4(x.zw, y.zw);
    vec4 s0 = floor(b0) * 2.0 + 1.0;
    vec4 s1 = floor(b1) * 2.0 + 1.0;
    vec4 sh = -step(h, vec4(0.0));
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 p0 = vec3(a0.xy, h.x);
    vec3 p1 = vec3(a0.zw, h.y);
    vec3 p2 = vec3(a1.xy, h.z);
    vec3 p3 = vec3(a1.zw, h.w);
    vec4 norm = taylorInvSqrt(vec4(dot(p0, p0), dot(p1, p1), dot(p2, p2), dot(p3, p3)));
    p0 *= norm.x;
    p1 *= norm.y;
    p2 *= norm.z;
    p3 *= norm.w;
    vec4 m = max(0.6 - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0);
    m = m * m;
    return 42.0 * dot(m * m, vec4(dot(p0, x0), dot(p1, x1), dot(p2, x2), dot(p3, x3)));
}

float n(vec2 xy, float z) { return snoise(vec3(xy, z)); }

// The haze a beam lights at world position xy (its x and y; the haze drifts
// with time t): three octaves of noise, 0 to 1.
float Cloud(vec2 xy, float t)
{
    vec2 uv = xy + vec2(0.05 * t, 0.01 * t);
    return 0.5 * (1.0 + 0.6 * n((uv + vec2(50.0, 33.0)) * 2.0, 0.5 * t) + 0.3 * n(uv * 4.0, 0.4 * t) +
                  0.1 * n((uv + vec2(-50.0, 50.0)) * 8.0, 0.1 * t));
}

#ifdef BEAM_CLOUD_PASS
// The haze of one time over a rectangle of the world's x and y, a texel per
// step: (origin x, origin y, step x, step y). Each texel holds the haze at its
// centre.
uniform vec4 gCloudArea;

void main()
{
    FragColor = vec4(Cloud(gCloudArea.xy + gl_FragCoord.xy * gCloudArea.zw, gFogTime), 0.0, 0.0, 1.0);
}
#else
#ifdef BEAM_CLOUD_TEXTURE
// The haze read from the texture the pass above drew for this beam's time:
// (origin x, origin y, texels per world unit / texture width, ... / height).
uniform sampler2D gCloud;
uniform vec4 gCloudMap;

float BeamCloud() { return texture(gCloud, (WorldPos0.xy - gCloudMap.xy) * gCloudMap.zw).r; }
#else
float BeamCloud() { return Cloud(WorldPos0.xy, gFogTime); }
#endif

void main()
{
    if (gRendMode == 0) {
        vec4 c = vec4(0.0, 0.0, 0.0, 1.0);
        if (gSelectObj == 1)
            c.r = 0.8;
        else if (gSelectObj == 2)
            c.r = 1.0;
        else if (gSelectObj != 0)
            c = gColorMod;
        FragColor = c;
        return;
    }
    if (WorldPos0.y <= -0.3) {
        FragColor = vec4(0.0);
        return;
    }
    float t = gFogTime;
    float cloud = BeamCloud();
    vec3 baseLight = vec3(0.15 * cloud + 0.2);
    float tight = saturate((0.85 - coneA) / 0.70);
    float focus = mix(1.18, 3.8, tight);

    float radial = length(ConePos0.xy);
    float expected = mix(max(coneD, 0.08), max(coneA, 0.08), smoothstep(0.20, 2.20, ConePos0.z));
    float rn = radial / max(expected, 0.001);
    float soft = 1.0 - smoothstep(0.42, 1.08, rn);
    float core = saturate(1.0 - rn * mix(0.90, 1.18, tight));
    float beamCore = mix(core * core, core * core * core * core, tight);
    float skin = 1.0 - smoothstep(0.74, 1.04, rn);
    float profile = max(beamCore, 0.24 * skin);
    float mask = saturate(mix(soft, profile, tight));

    float air = mix(0.74, 1.30, cloud) * (0.80 + 0.20 * sin(ConePos0.z * mix(3.4, 6.4, tight) + 1.25 * t));
    float alphaMask = mix(mask, mask * mask, tight);
    float attLength = 16.0 / max(coneA * coneD * 0.08, 0.001);
    float distTerm = max(LocalPos0.z / attLength + 0.45, 0.01);
    float lum = max(gColorMod.r, max(gColorMod.g, gColorMod.b));
    float z = max(LocalPos0.z, 0.05);

    float minimum = 0.205 * gFogVal / (distTerm * z) * focus * mix(0.34, 1.0, mask);
    float factor = (1.55 * gFogVal + 3.05 * gFogVal / distTerm) * focus * mix(0.30, 1.0, mask) * air;
    vec3 tint = mix(vec3(lum), gColorMod.rgb, 0.88);

    vec3 colour = baseLight * gColorMod.rgb * factor + minimum * tint;
    colour = colour / (1.0 + 0.55 * colour);
    colour = min(colour, vec3(0.88));
    float alpha = max(0.0, (max(colour.r, max(colour.g, colour.b)) + 0.65 * lum) * 0.5 - 0.34) *
                  mix(1.18, 1.62, tight) * mix(0.12, 1.0, alphaMask) * mix(0.76, 1.22, air);
    alpha = min(alpha, 0.76);
    FragColor = vec4(colour.b, colour.g, colour.r, alpha);
}
#endif
