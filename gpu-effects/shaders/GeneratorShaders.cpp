// GLSL of the animated background generators. Colours are written in
// texture order: the first component lands in the picture's blue byte.
#include "gpu-effects/shaders/ImageShaders.h"

// kShaderGenerator: nineteen generators picked by iType. p is the pixel centre inside
// the pass's picture (the second field pass starts again at x = 0), R its
// size, T the record's time in seconds and k the horizontal compensation of
// a field pass. Time comes from the record only, so equal records give equal
// pictures. A number outside 0..18 draws opaque black. Reversed smoothstep
// edges and divisions by a zero length are written out so every pixel has a
// defined value. The effect compiles one variant per generator with
// HX_ONLY_GENERATOR defined, so a draw carries only its own branch.
const char kFragActBack[] = R"(#version 130
uniform sampler2D source;
uniform float iType, curTime, iDimX, iDimY, shiftX, scaleX;
const float PI = 3.1415926535897932384626433832795;
vec2 p, R, tc;
float T, k;

vec3 S(vec2 q) { return texture2D(source, q).rgb; }
// smoothstep that also takes falling edges (a > b) and equal ones.
float ss(float a, float b, float x) {
    if (a == b) return step(a, x);
    float t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
float tri(float x) { return 2.0 * abs(2.0 * (x / 2.0 - floor(x / 2.0 + 0.5))) - 1.0; }
vec4 tri(vec4 x) { return 2.0 * abs(2.0 * (x / 2.0 - floor(x / 2.0 + 0.5))) - 1.0; }
float hash(float n) { return fract(sin(n) * 43758.5453); }
float noise(vec3 x) {
    vec3 i = floor(x);
    vec3 f = fract(x);
    f = f * f * (3.0 - 2.0 * f);
    float n = i.x + 57.0 * i.y + 113.0 * i.z;
    float a = mix(mix(hash(n), hash(n + 1.0), f.x), mix(hash(n + 57.0), hash(n + 58.0), f.x), f.y);
    float b = mix(mix(hash(n + 113.0), hash(n + 114.0), f.x), mix(hash(n + 170.0), hash(n + 171.0), f.x), f.y);
    return mix(a, b, f.z) * 2.0 - 1.0;
}
const mat3 M = mat3(0.00, 0.80, 0.60, -0.80, 0.36, -0.48, -0.60, -0.48, 0.64);
float fbm(vec3 x) {
    float f = 0.5 * noise(x);
    x = M * x * 2.02;
    f += 0.25 * noise(x);
    x = M * x * 2.03;
    return f + 0.125 * noise(x);
}
vec2 rot(vec2 v, float r) { return vec2(v.x * cos(r) - v.y * sin(r), v.x * sin(r) + v.y * cos(r)); }

vec3 colourPlane() {
    vec2 q = p / R;
    float l = 0.15 - 0.11 * q.y;
    return vec3((1.0 - q.x) * l / 0.3, q.x * l / 0.59, q.y);
}

float ringGrid(float x, float y, float s) {
    float l = 1.0 / sqrt(s * s + (1.0 - s) * (1.0 - s));
    float m = fract((x * s - y * (1.0 - s)) * l * 0.00043 * R.x) - 0.5;
    float n = fract((x * (1.0 - s) + y * s) * l * 0.00043 * R.x) - 0.5;
    return 1.0 - sqrt(m * m + n * n) * sqrt(2.0);
}
vec3 rings() {
    vec2 uv = p / max(R.x, R.y) * 4.0 - 0.5;
    float r = length(uv);
    float a = atan(uv.x, uv.y) / PI / 2.0 + 0.1 * sin(r + T);
    float X = 150.0 * uv.x, Y = 150.0 * uv.y;
    return vec3(r - 0.1 * sin(2.0 * PI * r + 4.0 * T) - 0.1 * sin(22.0 * PI * a + 4.0 * T) +
                    0.4 * sin(12.0 * PI * a + T) - 1.5 + ringGrid(X, Y, 0.12),
                r - 0.1 * sin(3.0 * PI * r + 5.0 * T) - 0.1 * sin(26.0 * PI * a + 5.0 * T) -
                    0.4 * sin(8.0 * PI * a - T) - 1.5 + ringGrid(X, Y, 0.34),
                r - 0.1 * sin(2.0 * PI * r + 8.0 * T) - 0.1 * sin(24.0 * PI * a + 6.0 * T) -
                    0.4 * sin(10.0 * PI * a) - 1.5 + ringGrid(X, Y, 0.69));
}

vec3 bands() {
    vec2 uv = p / R;
    float b = 1.0 - abs(2.0 * uv.y - cos(uv.x + 0.7 * T));
    b *= b;
    b *= b;
    float g = 0.1 * fract(cos(35.7375 * p.x) * 36764.86437 + 0.5 + 0.5 * cos(T / 5.0));
    return vec3(clamp(2.0 * uv.y - 1.0 + cos(uv.x + T), 0.0, 1.0), b * b, 0.2 * uv.y + g * g);
}

const float P3 = 3.14159;
float W(float a) { return mod(a, 6.28318); }
float A1(float a) { return (cos(W(a)) + 1.0) * P3; }
float A2(float a) { return (sin(W(a)) + 1.0) * P3; }
float F(float a) { return clamp(((a > 2.0 * P3) ? 4.0 * P3 - a : a) / (2.0 * P3), 0.0, 1.0); }
float plasmaChannel(float angle, float multiple, float phase, float gain, float x, float y) {
    float i = A1(multiple * angle + y);
    float j = A2(A2(angle + phase) + y);
    return F(A2(i + x) + j) * gain;
}
vec3 plasma() {
    vec2 uv = p / R;
    float y = uv.y / 0.0025 / 360.0 * P3;
    float x = uv.x / 0.0015 / 360.0 * P3;
    return vec3(plasmaChannel(W(0.5 * T), 2.0, 0.0, (sin(0.2 * T) + 1.0) / 2.0, x, y),
                plasmaChannel(W(0.4 * T), 3.0, 0.8, (sin(0.29 * (T + 3.0)) + 1.0) / 2.0, x, y),
                plasmaChannel(W(0.3 * T), 4.0, 1.9, (sin(0.4 * (T + 1.5)) + 1.0) / 2.0, x, y));
}

vec3 waves() {
    vec2 uv = p / R;
    float power = 0.0;
    vec2 d = vec2(-100.0, -100.0) - uv;
    power += sin(dot(d, d) / 300.0 + T);
    d = vec2(-100.0, 500.0) - uv;
    power += sin(dot(d, d) / 300.0 + T);
    d = vec2(500.0, -500.0) - uv;
    power += sin(dot(d, d) / 300.0 + T);
    return vec3(0.5 + 0.5 * sin(power), 0.5 + 0.5 * cos(power), 0.5 + 0.5 * sin(T));
}

float rnd(float x) { return fract(sin(x) * 4358.5453123); }
float rnd2(vec2 q) { return fract(sin(dot(q, vec2(12.9898, 78.233))) * 43758.5357); }
vec3 blocks() {
    vec2 uv = p / R - 0.5;
    float aspect = R.x / R.y;
    vec3 base = (uv.x > 0.0) ? vec3(0.0, 0.3, 0.6) : vec3(0.6, 0.0, 0.3);
    vec3 col = 0.35 * base * 0.5 * (0.9 - cos(8.0 * uv.x));
    uv.x *= aspect * k;
    for (int i = 0; i < 70; i++) {
        float fi = float(i);
        float z = 1.0 - 0.7 * rnd(1.4333 * fi);
        float tau = T * z * 0.7 + 1.23753 * fi;
        float n = floor(tau);
        vec2 pos = vec2(0.6 * aspect * (rnd(n) - 0.5) * k, sign(uv.x) * 1.6 * (0.5 - fract(tau)));
        pos.x += 0.24 * sign(pos.x);
        if (abs(pos.x) < 0.1) pos.x += 1.0;
        vec2 size = 1.8 * z * vec2(0.04, 0.04 + 0.1 * rnd(n + 0.2));
        float b = length(max(abs(uv - pos) - size, 0.0)) - 0.01;
        col += z * ss(0.22, 0.0, b) * 0.35 * 0.5 * base + 0.2 * z * ss(0.002, 0.0, b) * z +
               0.6 * z * 0.35 * ss(-0.002, b, 0.007);
    }
    return col - 0.04 * rnd2(uv);
}

vec3 warpFlight() {
    float time = (T + 29.0) * 60.0;
    float t = 0.005 * time;
    vec2 uv = 2.0 * p / R - 1.0;
    uv.x = uv.x * R.x / R.y + 0.5 * sin(t);
    uv.x *= k;
    uv = vec2(uv.x * cos(t) + uv.y * sin(t + 2.17), -uv.x * sin(t + 2.17) + uv.y * cos(t));
    vec3 start = vec3(0.25, 0.25 + 0.4 * sin(0.001 * time), 0.0008 * floor(time));
    float s = 0.0, v = 0.0;
    vec3 col = vec3(0.0);
    for (int r = 0; r < 100; r++) {
        vec3 q = start + s * vec3(uv, 0.143);
        q.z = mod(q.z, 2.0);
        for (int i = 0; i < 10; i++) q = abs(2.04 * q) / max(dot(q, q), 1e-12) - 0.75;
        v += length(q * q) * ss(0.0, 0.5, 0.9 - s) * 0.002;
        col += vec3(0.8 * v, 1.1 - 0.5 * s, 0.7 + 0.5 * v) * v * 0.013;
        s += 0.01;
    }
    return col;
}

vec3 tunnel() {
    vec2 q = (2.0 * p / R - 1.0) * vec2(R.x / R.y, 1.0);
    q.x *= k;
    vec2 t = vec2(atan(q.x / k, q.y) / 3.1416, 1.0 / max(length(q), 1e-6));
    return S(t * vec2(2.0, 1.0) + T * vec2(0.1, 1.0)) / (t.y + 0.5);
}

vec4 C(vec2 v) {
    vec2 w = 2.45 * v;
    return (vec4(fbm(vec3(w, 12.0)), fbm(vec3(w, 15.0)), fbm(vec3(w, 27.96)), fbm(vec3(w, 43.92))) - 0.5) * 1.5;
}
vec3 kaleidoscope() {
    const float P = 3.14159;
    vec2 q = p / R;
    q.x *= k;
    vec2 pos = 2.0 * q - 1.0;
    pos.x *= R.x / R.y;
    vec2 o = pos;
    pos = pos * (1.0 + 0.15 * sin(0.05 * T + length(o)));
    pos = rot(pos, P * sin(0.05 * T)) * 0.8;
    vec2 a = vec2(tri(1.5 * P * pos.x), tri(1.5 * P * pos.y));
    vec4 circles = vec4(0.3 - tri(length(a)));
    vec4 pattern = abs(tri(C(rot(pos + 0.005 * T, P * 0.1 * T))));
    vec4 v = (tri(min(circles, pattern)) + 1.0) / 2.0;
    return v.yzw;
}

vec3 flyOver() {
    vec2 q = 2.0 * p / R.y - 1.0;
    float r = 0.1 * T;
    q = vec2(q.x * cos(r) + q.y * sin(r), -q.x * sin(r) + q.y * cos(r));
    float h = max(abs(q.y), 1e-6);
    vec2 uv = vec2(q.x * k, 1.0) / h + T;
    return S(0.2 * uv) * h;
}

vec3 swirlTap(vec2 q) {
    vec2 w = vec2(sin(1.1 * T + q.x), sin(1.2 * T + q.y));
    float g = sqrt(dot(w, w) + 1.0);
    vec2 u = vec2(sin(T) + q.x * g, sin(0.6 + 1.1 * T) + q.y * g);
    vec3 c = S(0.3 * u);
    return vec3(c.g, c.r, c.r);
}
vec3 swirl() {
    vec2 q = 2.0 * p / R - 1.0;
    vec2 s = q, stepv = -q / 240.0;
    float weight = 1.0;
    vec3 total = vec3(0.0);
    for (int i = 0; i < 40; i++) {
        total += weight * smoothstep(0.0, 1.0, swirlTap(s));
        weight *= 0.99;
        s += stepv;
    }
    return 3.0 * total / 40.0;
}

vec3 spiral() {
    const float TAU = 6.28318530718;
    vec2 q = 2.0 * (0.5 * R - p) / R.x;
    q.x *= k;
    float turn = (atan(q.y, q.x) + PI) / TAU;
    float radius = max(length(q), 1e-6);
    float t1 = turn + 0.04 * TAU * T;
    float ts = mod(2.0 * t1, 2.0) + 0.1 * sin(3.0 * T) * sin(50.0 * (pow(radius, 0.1) - 0.4 * T));
    float it = floor(mod(5.0 * ts, 5.0));
    float ir = trunc(1.5 / pow(0.5 * radius, 0.6) + 5.0 * T);
    int index = int(mod(it + ir, 5.0));
    vec3 c = vec3(1.0);
    if (index == 1) c = vec3(0.0);
    else if (index == 2) c = vec3(1.0, 0.0, 0.0);
    else if (index == 3) c = vec3(1.0, 0.5, 0.0);
    else if (index == 4) c = vec3(1.0, 1.0, 0.0);
    return c * sqrt(radius);
}

vec3 characters() {
    vec2 uv = vec2(p.x * k, p.y);
    vec3 c = S(floor(uv / 8.0) * 8.0 / R);
    float grey = (c.r + c.b) / 2.0;
    float n = 65536.0;
    if (grey > 0.2) n = 65600.0;
    if (grey > 0.3) n = 332772.0;
    if (grey > 0.4) n = 15255086.0;
    if (grey > 0.5) n = 23385164.0;
    if (grey > 0.6) n = 15252014.0;
    if (grey > 0.7) n = 13199452.0;
    if (grey > 0.8) n = 11512810.0;
    vec2 g = mod(uv / 4.0, 2.0) - 1.0;
    vec2 gg = floor(g * vec2(4.0, -4.0) + 2.5);
    bool inside = gg.x >= 0.0 && gg.x <= 4.0 && gg.y >= 0.0 && gg.y <= 4.0;
    float bit = (inside && mod(floor(n / exp2(gg.x + 5.0 * gg.y)), 2.0) == 1.0) ? 1.0 : 0.0;
    return c * bit;
}

float mean3(vec3 c) { return (c.r + c.g + c.b) / 3.0; }
vec3 bars() {
    float f = 60.0 / k;
    vec2 scale = vec2(f, f / R.x * R.y);
    vec2 uv = p / R;
    uv.x *= k;
    vec2 pos = fract(uv * scale);
    vec2 cell = floor(uv * scale) / scale;
    float xb = mean3(S(vec2(cell.x, uv.y)));
    float yb = mean3(S(vec2(uv.x, cell.y)));
    float lit = (abs(pos.y - 0.15 - 0.7 * yb) < 0.15 || abs(pos.x - 0.15 - 0.7 * xb) < 0.15) ? 1.0 : 0.0;
    float b = (xb + yb) / 2.0;
    return vec3(0.0, lit * b + (1.0 - lit) * 0.3 * b, 0.0);
}

vec3 phosphor() {
    float cx = p.x / 3.0 * k;
    float cy = (p.y + 4.5 * mod(floor(cx), 2.0)) / 9.0;
    vec2 i = floor(vec2(cx, cy));
    vec2 f = fract(vec2(cx, cy));
    vec3 mask = vec3(step(1.5, mod(i.x, 3.0)), step(1.5, mod(i.x + 1.0, 3.0)), step(1.5, mod(i.x + 2.0, 3.0)));
    vec3 m = S(3.0 * i * vec2(1.0, 3.0) / R);
    vec3 col = mask * dot(mask, m);
    if (abs(f.x - 0.5) > 0.4 || abs(f.y - 0.5) > 0.4) col = vec3(0.0);
    return 1.2 * col;
}

vec4 nightVision() {
    vec2 uv = p / R;
    uv.x *= k;
    float vig = smoothstep(0.1, 1.0, 1.0 - length(uv - vec2(0.5)));
    vec4 c = texture2D(source, uv);
    float l = 0.85 * c.r + 0.30 * c.g + 0.10 * c.b;
    c.rgb = vec3(0.0, l, 0.0);
    c += 0.1 * sin(2.0 * uv.y * R.y);
    c += 0.005 * sin(16.0 * T);
    return c * vig;
}

vec4 rays() {
    float T2 = curTime * 0.002;
    vec2 q = (2.0 * p - R) / R.y;
    q.x *= k;
    float f = smoothstep(-1.5, 1.5, sin(15.0 * atan(q.y, q.x) + T2));
    vec3 ray = mix(vec3(0.4), vec3(0.8), f);
    return mix(texture2D(source, tc), vec4(ray, 1.0), 0.7);
}

float Th(float x) { return clamp(x * (27.0 + x * x) / (27.0 + 9.0 * x * x), -1.0, 1.0); }
vec3 fractalFlight() {
    float m = 0.5 + 0.5 * Th(7.0 * sin(T / 9.123 + 1.2));
    vec2 uv = 2.0 * (p - 0.5 * R) / R.y;
    uv.x *= k;
    vec3 dir = normalize(vec3(uv, 0.9 + 0.2 * m - 0.4 * length(uv)));
    float t = T - 2.0;
    vec3 pos = vec3((1.0 - 0.5 * m) * sin(t / 2.0), (0.3 - 0.2 * m) * cos(t / 2.0),
                    (0.3 + 2.0 * m) * (sin(t / 4.13) - 1.0));
    pos.xy *= 1.5 + sin(t / 3.47) - 0.5 * pos.z;
    dir.yz = rot(dir.yz, -1.4 + m + (1.0 - 0.6 * m) * (-0.5 + 0.5 * sin(t / 4.13 + 2.0 + sin(t / 1.75))));
    dir.xy = rot(dir.xy, sin(t / 2.0) + 0.2 * sin(t + sin(t / 3.0)));
    vec4 col = vec4(0.0, 0.0, 0.0, 1.0);
    float dd = 0.0, d = 10.0, pl = 6.0;
    vec3 param = mix(vec3(1.0, 0.5, 1.0), vec3(0.51, 0.5, 1.0 + 0.1 * m), m);
    for (int s = 0; s < 50; s++) {
        vec4 q = vec4(pos + dd * dir, 1.0);
        d = 10.0;
        pl = 6.0;
        vec3 a = vec3(0.0);
        for (int i = 0; i < 6; i++) {
            q = abs(q) / max(dot(q.xyz, q.xyz), 1e-12);
            d = min(d, mix(q.x + q.y + q.z, length(q.xy), m) / q.w);
            if (i == 2) pl = min(pl, q.z / q.w);
            a += q.xyz / (4.0 + q.w);
            q.xyz -= param - 100.0 * col.x * m * (1.0 - m);
        }
        d += 0.03 * (1.0 - m) * ss(0.1, 0.0, dd);
        if (d <= 0.0) break;
        col.w = min(col.w, d);
        for (int i = 0; i < 3; i++) {
            q = abs(q) / max(dot(q.xyz, q.xyz), 1e-12);
            a += q.xyz / (4.0 + q.w);
            q.xyz -= param;
        }
        col.xyz += a / 4000.0 + q.xyz / 40000.0;
        dd += min(0.1, mix(d * d, d, m));
    }
    return mix(col.xyz / col.w * (2.1 - 2.0 * m) / (1.0 + 0.2 * dd),
               m - 0.001 / col.w - (1.0 - 0.8 * m) * vec3(0.1, 0.2, 0.4) / (1.0 + pl), m);
}

vec4 tvTube() {
    vec2 u2 = p / R - 0.5;
    float r2 = dot(u2, u2);
    u2 = 0.4 * u2 * r2 + 0.6 * u2;
    float vg = (1.0 - abs(u2.x)) * (1.0 - abs(u2.y)) / (1.0 + r2);
    vg = vg * vg * 2.0;
    vg *= max(0.0, 1.0 - 2.75 * max(abs(u2.x), abs(u2.y)));
    vg = pow(vg, 0.25);
    vec2 u = (p / R - 0.5) * vec2(R.x / R.y, 1.0);
    float r = dot(u, u);
    u = 0.4 * u * r + 0.6 * u + 0.5;
    vec4 c = texture2D(source, tc);
    float s = abs(sin(270.0 * u.x + 3.0 * T)) + abs(sin(380.0 * u.x + 1.1 * T));
    s *= abs(sin(300.0 * u.x + 1.8 * T));
    s = mix(s, 0.5, 0.9) - 0.1;
    c = (s > 0.5) ? vec4(1.0) - (1.0 - 2.0 * (s - 0.5)) * (vec4(1.0) - c) : 2.0 * s * c;
    return c * vg;
}

void main() {
    p = vec2(gl_FragCoord.x - shiftX, gl_FragCoord.y);
    R = vec2(max(iDimX, 1.0), max(iDimY, 1.0));
    T = curTime * 0.001;
    k = (scaleX > 0.0) ? scaleX : 1.0;
    tc = gl_TexCoord[0].st;
#ifdef HX_ONLY_GENERATOR
    int n = HX_ONLY_GENERATOR;
#else
    int n = (iType >= 0.0 && iType < 19.0) ? int(iType) : -1;
#endif
    vec4 c = vec4(0.0, 0.0, 0.0, 1.0);
    if (n == 0) c.rgb = colourPlane();
    else if (n == 1) c.rgb = rings();
    else if (n == 2) c.rgb = bands();
    else if (n == 3) c.rgb = plasma();
    else if (n == 4) c.rgb = waves();
    else if (n == 5) c.rgb = blocks();
    else if (n == 6) c.rgb = warpFlight();
    else if (n == 7) c.rgb = tunnel();
    else if (n == 8) c.rgb = kaleidoscope();
    else if (n == 9) c.rgb = flyOver();
    else if (n == 10) c.rgb = swirl();
    else if (n == 11) c.rgb = spiral();
    else if (n == 12) c.rgb = characters();
    else if (n == 13) c.rgb = bars();
    else if (n == 14) c.rgb = phosphor();
    else if (n == 15) c = nightVision();
    else if (n == 16) c = rays();
    else if (n == 17) c.rgb = fractalFlight();
    else if (n == 18) c = tvTube();
    gl_FragColor = c;
}
)";
