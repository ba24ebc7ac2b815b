#version 330

const int MAX_POINT_LIGHTS = 2;
// A program made for a fixed number of spots per draw has SPOT_SLOTS defined
// before it is compiled: it loops that constant count and has no point light.
// The software GL runs a loop whose count is a uniform with every lane masked
// and at least once, however few lights it is given.
// A program made for meshes whose materials have no specular colour has
// MATTE defined: their highlight, reflection and specular terms are zero, and
// the software GL would work them out at every pixel all the same (only the
// frame's alpha, which is not shown, took a share of the specular term).
#ifdef SPOT_SLOTS
#if SPOT_SLOTS > 0
const int MAX_SPOT_LIGHTS = SPOT_SLOTS;
#else
const int MAX_SPOT_LIGHTS = 1;
#endif
#define SPOT_COUNT SPOT_SLOTS
#define POINT_COUNT 0
// Only the first GLOW_SLOTS spots may glow over the draw's pixels: the others
// are given for their light alone (their glow there is nothing), and the glow
// is the dearest of a spot's terms.
#ifdef GLOW_SLOTS
#define GLOW_COUNT GLOW_SLOTS
#endif
#else
const int MAX_SPOT_LIGHTS = 80;
#define SPOT_COUNT gNumSpotLights
#define POINT_COUNT gNumPointLights
#endif
const float TOON_STEP = 0.25;
const float SPECULAR_EXPONENT = 128.0;

in vec2 TexCoord0;
in vec3 Normal0;
in vec3 LocalPos0;
in vec3 ObjPos0;
in vec3 WorldPos0;
flat in ivec4 BoneIDs0;
in vec4 Weights0;
in vec4 LightSpacePos;

out vec4 FragColor;

struct BaseLight {
    vec3 Color;
    float AmbientIntensity;
    float DiffuseIntensity;
};

struct DirectionalLight {
    BaseLight Base;
    vec3 Direction;
};

struct Attenuation {
    float Constant;
    float Linear;
    float Exp;
};

struct PointLight {
    BaseLight Base;
    vec3 LocalPos;
    vec3 WorldPos;
    Attenuation Atten;
};

// Besides what it is given, each spot carries what follows from its cut-off
// and direction alone, worked out once per draw rather than at every pixel
// (on the software GL a term of uniforms costs as much as one of the pixel's
// own): the cosine of the cut-off, and for the glow the cone's frame (axis s,
// right and up), tan^2 of the glow's half angle and the glow's scale.
struct SpotLight {
    PointLight Base;
    vec3 Direction;
    float Cutoff;
    float CosCutoff;
    vec3 ScatterAxis;
    vec3 ScatterRight;
    vec3 ScatterUp;
    float ScatterTan2;
    float ScatterScale;
};

struct Material {
    vec3 AmbientColor;
    vec3 DiffuseColor;
    vec3 SpecularColor;
};

uniform DirectionalLight gDirectionalLight;
uniform int gNumPointLights;
uniform PointLight gPointLights[MAX_POINT_LIGHTS];
uniform int gNumSpotLights;
uniform SpotLight gSpotLights[MAX_SPOT_LIGHTS];
uniform Material gMaterial;
uniform sampler2D gSampler;
uniform sampler2D gShadowMap;
uniform samplerCube gShadowCubeMap;
uniform samplerCube gReflexCubeMap;
uniform sampler2D gSamplerSpecularExponent;
uniform vec3 gCameraLocalPos;
// Spots left out of this draw because they reach none of its pixels: their
// constant fill (rgb) and their count (each spot adds 1 to the alpha).
uniform vec4 gSpotRest = vec4(0.0);
uniform vec3 gCameraWorldPos;
uniform vec2 iResolution;
uniform float gFogAmount;
uniform int gSelectObj;
uniform vec4 gColorMod = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec4 gColorEmissive = vec4(0.0, 0.0, 0.0, 0.0);
uniform int gEnableEmissive = 0;
uniform float gRimLightPower = 2.0;
uniform bool gRimLightEnabled = true;
uniform bool gCellShadingEnabled = false;
uniform bool gEnableSpecularExponent = false;
// True only while a cube shadow map is bound; without one every lookup would
// read 0, so the factor is known without the fetch.
uniform bool gCubeShadow = false;

vec3 N;
vec3 V;
// The specular exponent of this pixel, read once for every light. On the
// software GL every branch of a shader runs for every pixel, so work shared by
// several lights or surface modes is done once, before the branches.
float SpecularExp;
// The rim factor, the same for every light: one pow a pixel instead of one
// for each light the pixel is given.
float Rim;
// The material in the channel order the light terms are summed in: the
// lights' colours come as (b, g, r), the material as (r, g, b).
Material Mat;

float saturate(float x) { return clamp(x, 0.0, 1.0); }

vec4 LightTerm(BaseLight light, vec3 D, float S)
{
    vec4 ambient = vec4(light.Color, 1.0) * light.AmbientIntensity * vec4(Mat.AmbientColor, 1.0);
    vec4 diffuse = vec4(0.0);
    vec4 specular = vec4(0.0);
    vec4 rim = vec4(0.0);
    float k = dot(N, -D);
    if (k > 0.0) {
        if (gCellShadingEnabled)
            k = ceil(k * 4.0) * TOON_STEP;
        diffuse = vec4(light.Color, 1.0) * light.DiffuseIntensity * vec4(Mat.DiffuseColor, 1.0) * k;
        vec3 R = normalize(reflect(D, N));
        float s = dot(V, R);
#ifndef MATTE
        if (!gCellShadingEnabled && s > 0.0) {
            specular = vec4(light.Color, 1.0) * light.DiffuseIntensity * vec4(Mat.SpecularColor, 1.0) * pow(s, SpecularExp);
        }
#endif
        if (gRimLightEnabled)
            rim = diffuse * Rim;
    }
    return ambient + S * (diffuse + specular + rim);
}

float DirectionalShadow(vec3 dir)
{
    if (gEnableEmissive > 1)
        return 0.8;
    vec3 p = LightSpacePos.xyz / LightSpacePos.w;
    vec2 uv = 0.5 * p.xy + 0.5;
    float z = 0.5 * p.z + 0.5;
    float bias = mix(0.0001, 0.0, dot(N, -dir));
    vec2 texel = 1.0 / vec2(textureSize(gShadowMap, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
            float depth = texture(gShadowMap, uv + vec2(x, y) * texel).r;
            sum += (depth + bias < z) ? 0.45 : 0.85;
        }
    return sum / 9.0;
}

float PointShadow(vec3 lightWorldPos)
{
    if (gEnableEmissive > 1)
        return 0.8;
    vec3 L = WorldPos0 - lightWorldPos;
    float distance = length(L);
    L.y = -L.y;
    float sampled = gCubeShadow ? texture(gShadowCubeMap, L).r : 0.0;
    return (sampled + 0.025 < distance) ? 0.45 : 0.8;
}

vec3 SafeDirection(vec3 d)
{
    // A zero light direction would make every term NaN: light from above.
    return dot(d, d) > 1e-12 ? normalize(d) : vec3(0.0, -1.0, 0.0);
}

vec4 Directional()
{
    vec3 dir = SafeDirection(gDirectionalLight.Direction);
    return LightTerm(gDirectionalLight.Base, dir, DirectionalShadow(dir));
}

vec4 PointLit(PointLight l, float S)
{
    vec3 L = LocalPos0 - l.LocalPos;
    float r = length(L);
    vec4 c = LightTerm(l.Base, L / max(r, 1e-6), S);
    return c / (l.Atten.Constant + l.Atten.Linear * r + l.Atten.Exp * r * r);
}

vec4 Point(PointLight l)
{
    return PointLit(l, PointShadow(l.WorldPos));
}

// Spots have no cube shadow map: the factor PointShadow gives without one.
float SpotShadow(vec3 lightWorldPos)
{
    if (gEnableEmissive > 1)
        return 0.8;
    return (0.025 < length(WorldPos0 - lightWorldPos)) ? 0.45 : 0.8;
}

vec4 Spot(SpotLight l)
{
    vec3 L = normalize(LocalPos0 - l.Base.LocalPos);
    float f = dot(L, l.Direction);
    float c = l.CosCutoff;
    if (f > c)
        return PointLit(l.Base, SpotShadow(l.Base.WorldPos)) * (1.0 - (1.0 - f) / (1.0 - c));
    return vec4(0.0);
}

// The pixel's view ray and where it meets the plane through the origin
// (normal (0, 0, -1)): the same for every spot's glow, worked out once.
vec3 Ray;
float HitDist;

void ScatterRay()
{
    vec2 xy = gl_FragCoord.xy - iResolution * 0.5;
    float zz = iResolution.y / tan(radians(70.0) / 2.0);
    Ray = normalize(vec3(xy, -zz));
    float denom = dot(Ray, vec3(0.0, 0.0, -1.0));
    HitDist = 1e6;
    if (abs(denom) > 1e-6) {
        float t = -dot(LocalPos0, vec3(0.0, 0.0, -1.0)) / denom;
        HitDist = abs(t);
    }
}

vec4 SpotScatter(SpotLight l)
{
    vec3 ray = Ray;
    float hitDist = HitDist;
    mat3 inv = transpose(mat3(l.ScatterRight, -l.ScatterAxis, l.ScatterUp));
    vec3 o = inv * (LocalPos0 - l.Base.LocalPos);
    // The path from the pixel along the spot's axis (o.y falling as it goes)
    // enters the glow's cone (tan^2 of its half angle t2) where its distance
    // from the axis, which stays, is the cone's radius there: at
    // radial / tan - axial. It goes on until the view ray meets the plane.
    float t2 = l.ScatterTan2;
    float tmin = max(length(o.xz) * inversesqrt(max(t2, 1e-30)) + o.y, 0.0);
    float tmax = min(hitDist, 10000.0);
    float dt = t2 > 1e-9 ? max(0.0, tmax - tmin) : 0.0;
    if (dt <= 0.0)
        return vec4(0.0, 0.0, 0.0, 1.0);  // no path through the cone: no glow

    vec3 start = LocalPos0 + ray * tmin;
    vec3 qv = start - l.Base.LocalPos;
    float bb = dot(ray, qv);
    float c2 = dot(qv, qv);
    float sv = inversesqrt(max(c2 - bb * bb, 1e-8));
    // atan(x) - atan(y) as one arc tangent: the two-argument one keeps the
    // quadrant, so it holds for every x and y.
    float x = (dt + bb) * sv;
    float y = bb * sv;
    float value = sv * atan(dt * sv, 1.0 + x * y);
    vec3 scatter = l.Base.Base.Color * max(0.0, value) * l.ScatterScale;
    return vec4(scatter, 1.0);
}

float FogFactor()
{
    float start = 5.5 - 5.0 * gFogAmount;
    float end = 200.0 - 180.0 * gFogAmount;
    float distance = length(WorldPos0 - gCameraWorldPos);
    return clamp((end - distance) / (end - start), 0.0, 1.0);
}

float Grey(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// An ordinary (mode 0) or video (modes 2, 3) surface lit by T, the fill
// light so far and the spots.
vec4 Surface(vec4 T, vec3 fill, vec4 tex)
{
    BaseLight d = gDirectionalLight.Base;
    vec3 fogColour = vec3(0.6);
    if (POINT_COUNT > 0)
        fogColour = vec3(Grey(vec3(gPointLights[0].Base.DiffuseIntensity)) * 0.7);
    else
        fogColour = vec3(Grey(vec3(d.DiffuseIntensity)) * 0.7);

#ifdef MATTE
    const float reflectAmount = 0.0;
#else
    float m = max(Mat.SpecularColor.r, max(Mat.SpecularColor.g, Mat.SpecularColor.b));
    float reflectAmount = smoothstep(0.06, 0.75, m);
#endif
    float fresnel = pow(1.0 - saturate(dot(N, V)), 3.0);
    float upFacing = saturate(0.5 * N.y + 0.5);
    vec3 highlight = vec3(0.0);

#ifdef GLOW_COUNT
    if (GLOW_COUNT > 0)
        ScatterRay();
    for (int i = 0; i < GLOW_COUNT; ++i)
        T += SpotScatter(gSpotLights[i]);
    // A glow adds 1 to the alpha, whether or not it has a path here.
    T.a += float(SPOT_COUNT - GLOW_COUNT);
#else
    if (SPOT_COUNT > 0)
        ScatterRay();
#endif
    for (int i = 0; i < SPOT_COUNT; ++i) {
        SpotLight s = gSpotLights[i];
#ifdef GLOW_COUNT
        T += Spot(s);
#else
        T += SpotScatter(s) + Spot(s);
#endif
        vec3 L = normalize(LocalPos0 - s.Base.LocalPos);
        float f = dot(L, s.Direction);
        float c = s.CosCutoff;
        float spill = smoothstep(c - 0.22, 1.0, f);
        fill += s.Base.Base.Color * (s.Base.Base.AmbientIntensity + s.Base.Base.DiffuseIntensity * 0.045) * (0.18 + 0.82 * spill);
        if (reflectAmount > 0.0) {
            vec3 P = s.Base.LocalPos - LocalPos0;
            float r = length(P);
            vec3 H = normalize(normalize(P) + V);
            float A = s.Base.Atten.Constant + s.Base.Atten.Linear * r + s.Base.Atten.Exp * r * r;
            highlight += s.Base.Base.Color * s.Base.Base.DiffuseIntensity * pow(saturate(dot(N, H)), 36.0) *
                         smoothstep(c, 1.0, f) * reflectAmount * clamp(20.0 / max(s.Cutoff, 2.0), 0.45, 1.85) / max(A, 1.0);
        }
    }
    fill += gSpotRest.rgb;
    T.a += gSpotRest.a;
    T.rgb += min(fill * mix(Mat.AmbientColor, Mat.DiffuseColor, 0.45) * mix(0.55, 1.0, upFacing) * 0.18, vec3(0.38));
    if (reflectAmount > 0.0)
        T.rgb += mix(vec3(0.035, 0.038, 0.04), min(T.rgb, vec3(1.0)), 0.22) * Mat.SpecularColor * reflectAmount *
                 (0.01 + 0.075 * fresnel) * mix(0.25, 0.78, upFacing);

    vec4 X = tex.bgra;
    float fog = FogFactor();
    if (gEnableEmissive == 0) {
        X *= T;
        if (reflectAmount > 0.0)
            X.rgb += mix(vec3(0.045, 0.05, 0.055), min(T.rgb, vec3(1.0)), 0.42) * Mat.SpecularColor * reflectAmount *
                     (0.012 + 0.58 * fresnel) * mix(0.22, 0.95, upFacing) + highlight * Mat.SpecularColor * (0.10 + 0.90 * fresnel);
        if (gFogAmount > 0.0)
            X = mix(vec4(fogColour, 1.0), X, fog);
        return X.bgra;
    } else {
        T.rgb = 0.65 * T.rgb + 0.7;
        X *= T;
        if (gFogAmount > 0.0)
            X = mix(vec4(fogColour, 1.0), X, fog);
        return X;
    }
}

void main()
{
    N = normalize(Normal0);
    V = normalize(gCameraLocalPos - LocalPos0);
    Rim = pow(max(0.0, 1.0 - dot(V, N)), gRimLightPower);
    vec4 tex = texture(gSampler, TexCoord0.xy);
    Mat = Material(gMaterial.AmbientColor.bgr, gMaterial.DiffuseColor.bgr, gMaterial.SpecularColor.bgr);
    vec4 outColour;

    if (gEnableEmissive == 4) {
        outColour = tex;
    } else {
#ifdef MATTE
        SpecularExp = SPECULAR_EXPONENT;
#else
        SpecularExp = gEnableSpecularExponent ? 255.0 * texture(gSamplerSpecularExponent, TexCoord0).r : SPECULAR_EXPONENT;
#endif
        BaseLight d = gDirectionalLight.Base;
        vec4 T = Directional();
        vec3 fill = d.Color * (d.AmbientIntensity + d.DiffuseIntensity * 0.055);
        for (int i = 0; i < POINT_COUNT; ++i) {
            PointLight p = gPointLights[i];
            T += Point(p);
            float r = length(LocalPos0 - p.LocalPos);
            float A = p.Atten.Constant + p.Atten.Linear * r + p.Atten.Exp * r * r;
            fill += p.Base.Color * (p.Base.AmbientIntensity + p.Base.DiffuseIntensity * 0.075) / max(A, 1.0);
        }
        if (gEnableEmissive == 1) {
            T.rgb += 1.8 * gColorEmissive.rgb;
            vec4 X = tex.bgra * T;
            outColour = vec4(X.b, X.g, X.r, gColorEmissive.a);
        } else {
            outColour = Surface(T, fill, tex);
        }
    }

    if (gSelectObj == 1)
        outColour.r = 0.8;
    else if (gSelectObj == 2)
        outColour.r = 1.0;
    else if (gSelectObj != 0)
        outColour = gColorMod;
    FragColor = outColour;
}
