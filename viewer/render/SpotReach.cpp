/*
 * Works out, for one screen tile, which spots can add light or glow to what the tile shows.
 * TilePlanes turns the tile into six planes, ToModel carries them into model coordinates, ClipBox
 * bounds the part of a bone's box between them, and ReachCells cuts that bound into small spheres
 * for LightMayReach and GlowMayReach. ToWindow, WindowHull and HullMayMeetRect ask a similar
 * question in window pixels, from the outline of projected points. The functions keep no state
 * between calls; margins and slack lean the tests towards "may reach", since a false yes costs
 * time while a false no loses light.
 */
#include "SpotReach.h"

#include <algorithm>
#include <cmath>

namespace stagereach {

namespace {

constexpr float kPi = 3.14159265358979f;

float Radians(float deg) {
    return deg * kPi / 180.0f;
}

// Dividing d along with the normal leaves the plane where it was and makes its value at a point a
// true distance: (3, 4, 0, 10) becomes (0.6, 0.8, 0, 2). A plane with a zero normal passes through
// unchanged.
Plane Normalised(Plane p) {
    const float n = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (n > 0) p.a /= n, p.b /= n, p.c /= n, p.d /= n;
    return p;
}

Plane Combine(const float* r, const float* w, float k) {
    // r - k w
    return {r[0] - k * w[0], r[1] - k * w[1], r[2] - k * w[2], r[3] - k * w[3]};
}

}  // namespace

// An empty box starts inside out (lo at 1e30, hi at -1e30), so the first point added sets both
// corners.
void Box::Add(const Vector3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

std::vector<Box> BoneBoxes(const std::vector<Vector3>& positions,
                           const std::vector<int>& firstBone) {
    std::vector<Box> boxes;
    for (size_t i = 0; i < positions.size(); ++i) {
        // A vertex with no entry, or with a negative bone, counts for bone 0.
        const int b = i < firstBone.size() ? std::max(firstBone[i], 0) : 0;
        // The list grows to the highest bone met, and bones without vertices keep an empty box:
        // first bones 0 and 2 give three boxes, the middle one Empty().
        if (static_cast<size_t>(b) >= boxes.size()) boxes.resize(static_cast<size_t>(b) + 1);
        boxes[static_cast<size_t>(b)].Add(positions[i]);
    }
    return boxes;
}

void TilePlanes(const Matrix4& vp, int width, int height, int x0, int y0, int x1, int y1,
                Plane out[6]) {
    const float* r0 = vp.m[0];
    const float* r1 = vp.m[1];
    const float* r2 = vp.m[2];
    const float* r3 = vp.m[3];
    // Pixel edges become normalised device coordinates, -1 to 1: in a window 800 wide, x0 = 200
    // gives -0.5 and x1 = 400 gives 0. Width and height must not be zero.
    const float nx0 = 2.0f * x0 / width - 1, nx1 = 2.0f * x1 / width - 1;
    const float ny0 = 2.0f * y0 / height - 1, ny1 = 2.0f * y1 / height - 1;
    out[0] = Combine(r0, r3, nx0);  // x >= nx0 w
    const Plane p1 = Combine(r0, r3, nx1);  // x <= nx1 w
    // Combine gives a plane that is positive beyond the far edge; negating it turns the inside
    // back to the positive side, as for all six planes.
    out[1] = {-p1.a, -p1.b, -p1.c, -p1.d};
    out[2] = Combine(r1, r3, ny0);
    const Plane p3 = Combine(r1, r3, ny1);
    out[3] = {-p3.a, -p3.b, -p3.c, -p3.d};
    out[4] = Combine(r2, r3, -1);  // z >= -w
    const Plane p5 = Combine(r2, r3, 1);  // z <= w
    out[5] = {-p5.a, -p5.b, -p5.c, -p5.d};
}

// A plane is a row vector, so w . (M p) = (w M) . p: multiplying by the model matrix from the left
// does the job without an inverse. A scaled model leaves the normal other than unit length, which
// ClipBox corrects itself and BoxMayMeet ignores, as it reads signs alone.
Plane ToModel(const Plane& p, const Matrix4& model) {
    const float w[4] = {p.a, p.b, p.c, p.d};
    float r[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) r[j] += w[i] * model.m[i][j];
    return {r[0], r[1], r[2], r[3]};
}

bool ClipBox(const Box& box, const Plane* planes, int count, Reach& out, Box* hullOut) {
    if (box.Empty()) return false;
    // A small margin keeps flat boxes (a floor) and points on a tile's edge in.
    constexpr float kMargin = 1e-3f;
    std::vector<Plane> all;
    all.reserve(static_cast<size_t>(count) + 6);
    // Unit normals make kMargin the same distance for each plane in the inside test below.
    for (int i = 0; i < count; ++i) all.push_back(Normalised(planes[i]));
    // The box's own six sides join the list, so the clipped shape is closed and its corners bound
    // it. With the six planes of a tile that makes 12 planes and 220 triples.
    all.push_back({1, 0, 0, -box.lo.x + kMargin});
    all.push_back({-1, 0, 0, box.hi.x + kMargin});
    all.push_back({0, 1, 0, -box.lo.y + kMargin});
    all.push_back({0, -1, 0, box.hi.y + kMargin});
    all.push_back({0, 0, 1, -box.lo.z + kMargin});
    all.push_back({0, 0, -1, box.hi.z + kMargin});
    const size_t n = all.size();
    Box hull;
    // Every corner of the clipped box is where three of its planes meet.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k) {
                const Plane &p = all[i], &q = all[j], &r = all[k];
                const Vector3 a(p.a, p.b, p.c), b(q.a, q.b, q.c), c(r.a, r.b, r.c);
                const Vector3 bc = Cross(b, c);
                const float det = Dot(a, bc);
                // Two of the three planes are parallel, or nearly so, and the triple has no usable
                // common point.
                if (std::fabs(det) < 1e-6f) continue;
                // Cramer's rule for the point where n . x = -d holds on all three planes.
                const Vector3 x =
                    (bc * -p.d + Cross(c, a) * -q.d + Cross(a, b) * -r.d) * (1.0f / det);
                bool inside = true;
                for (const Plane& s : all)
                    if (s.a * x.x + s.b * x.y + s.c * x.z + s.d < -kMargin) {
                        inside = false;
                        break;
                    }
                if (inside) hull.Add(x);
            }
    // No corner survived, so nothing of the box lies inside; out and hullOut are left untouched.
    if (hull.Empty()) return false;
    out.centre = (hull.lo + hull.hi) * 0.5f;
    // Half the diagonal of the corners' bounding box reaches each of them from its centre.
    out.radius = (hull.hi - hull.lo).Length() * 0.5f + kMargin;
    if (hullOut) {
        const Vector3 margin(kMargin, kMargin, kMargin);
        *hullOut = Box{hull.lo - margin, hull.hi + margin};
    }
    return true;
}

bool BoxMayMeet(const Box& box, const Plane* planes, int count) {
    if (box.Empty()) return false;
    for (int i = 0; i < count; ++i) {
        const Plane& p = planes[i];
        bool outside = true;
        for (int c = 0; c < 8 && outside; ++c) {
            const Vector3 v = box.Corner(c);
            // The loop ends at the first corner on the inner side, so a box is rejected when one
            // single plane has all eight corners outside. With no planes the answer is true.
            outside = p.a * v.x + p.b * v.y + p.c * v.z + p.d < 0;
        }
        if (outside) return false;
    }
    return true;
}

bool ToWindow(const Matrix4& clip, const Vector3& p, int width, int height, WindowPoint& at) {
    const float cx = clip.m[0][0] * p.x + clip.m[0][1] * p.y + clip.m[0][2] * p.z + clip.m[0][3];
    const float cy = clip.m[1][0] * p.x + clip.m[1][1] * p.y + clip.m[1][2] * p.z + clip.m[1][3];
    const float cw = clip.m[3][0] * p.x + clip.m[3][1] * p.y + clip.m[3][2] * p.z + clip.m[3][3];
    // Written as a negated test so that a NaN w is refused too. Dividing by a w at or below zero
    // would mirror points behind the eye into the window.
    if (!(cw > 1e-4f)) return false;
    // From -1..1 to pixels: cx / cw = 0.5 in a window 800 wide lands at x = 600.
    at.x = (cx / cw * 0.5f + 0.5f) * static_cast<float>(width);
    at.y = (cy / cw * 0.5f + 0.5f) * static_cast<float>(height);
    return std::isfinite(at.x) && std::isfinite(at.y);
}

bool WindowHull(const Matrix4& clip, const std::vector<Vector3>& points, int width, int height,
                std::vector<WindowPoint>& hull) {
    hull.clear();
    std::vector<WindowPoint> at;
    at.reserve(points.size());
    for (const Vector3& p : points) {
        WindowPoint w;
        // Leaves hull empty, as an empty point list does, so the return value is what tells the
        // two apart.
        if (!ToWindow(clip, p, width, height, w)) return false;
        at.push_back(w);
    }
    if (at.empty()) return true;
    // Andrew's monotone chain: the lower hull left to right, then the upper
    // one back, each turning left only.
    std::sort(at.begin(), at.end(), [](const WindowPoint& a, const WindowPoint& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    // Twice the signed area of o, a, b: positive for a left turn. Popping at zero as well drops
    // points in the middle of a straight edge.
    const auto turn = [](const WindowPoint& o, const WindowPoint& a, const WindowPoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    // Each pass appends at most one entry per point, so twice the count is enough.
    std::vector<WindowPoint> h(2 * at.size());
    size_t k = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        while (k >= 2 && turn(h[k - 2], h[k - 1], at[i]) <= 0) --k;
        h[k++] = at[i];
    }
    // The rightmost point already ends the lower hull, so the way back starts one before it. The
    // bound lower keeps this pass from popping the lower hull's points.
    for (size_t i = at.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(h[k - 2], h[k - 1], at[i]) <= 0) --k;
        h[k++] = at[i];
    }
    // The way back ends on the starting point again, and that copy is dropped: the corners of a
    // unit square give k = 5 and four points. A single point has no copy and stays.
    h.resize(k > 1 ? k - 1 : k);
    hull = std::move(h);
    return true;
}

bool HullMayMeetRect(const std::vector<WindowPoint>& hull, float x0, float y0, float x1, float y1) {
    if (hull.empty()) return false;
    // The rectangle's sides: the outline's extent.
    float lo[2] = {hull[0].x, hull[0].y}, hi[2] = {hull[0].x, hull[0].y};
    for (const WindowPoint& p : hull) {
        lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
        lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    }
    // Strict comparisons: an extent that just touches the rectangle counts as meeting it.
    if (hi[0] < x0 || lo[0] > x1 || hi[1] < y0 || lo[1] > y1) return false;
    if (hull.size() < 3) return true;  // a point or a line: its extent says enough
    // The outline's edges: the rectangle wholly to the right of one (outside
    // a counter-clockwise outline), by more than a rounding's worth.
    const WindowPoint corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (size_t i = 0; i < hull.size(); ++i) {
        const WindowPoint& a = hull[i];
        const WindowPoint& b = hull[(i + 1) % hull.size()];
        const float ex = b.x - a.x, ey = b.y - a.y;
        // The cross product below is distance times edge length, so the slack grows with the edge
        // and stands for at least a thousandth of a pixel. An edge of no length gives 0 and never
        // rejects.
        const float slack = 1e-3f * (std::fabs(ex) + std::fabs(ey)) + 1e-3f;
        bool outside = true;
        for (int c = 0; c < 4 && outside; ++c)
            outside = ex * (corners[c].y - a.y) - ey * (corners[c].x - a.x) < -slack;
        if (outside) return false;
    }
    return true;
}

float TileRayZ(int width, int height, int x0, int y0, int x1, int y1) {
    // The view rays' depth in pixels, for a field of view of 70 degrees over the window's height.
    const float zz = height / std::tan(Radians(70.0f) / 2.0f);
    float far = 0;
    for (int x : {x0, x1})
        for (int y : {y0, y1}) {
            const float dx = x - width * 0.5f, dy = y - height * 0.5f;
            far = std::max(far, dx * dx + dy * dy);
        }
    // Pixels inside the tile are nearer the centre than its farthest corner.
    return zz / std::sqrt(zz * zz + far);
}

SpotCone ConeOf(const StageLight& spot) {
    SpotCone c;
    c.pos = spot.worldPos;
    const float len = spot.direction.Length();
    // Without a usable direction (zero, NaN or infinite) there is no cone to test. Both flags make
    // the reach tests return before they read the fields left at their defaults.
    if (!(len > 1e-6f) || !std::isfinite(len)) {
        c.lightAnywhere = c.glowAnywhere = true;
        return c;
    }
    c.axis = spot.direction * (1 / len);
    // A cut-off of 30 degrees gives 0.866 - 0.22 = 0.646, a spill angle of about 49.8 degrees, or
    // 50.3 with the margin. From about 141 degrees the cosine falls to -1 or less and the spill
    // covers every direction.
    const float spillCos = std::cos(Radians(spot.cutoff)) - 0.22f;
    c.lightAnywhere = spillCos <= -1.0f;
    const float margin = Radians(0.5f);
    c.spillAngle = std::acos(std::clamp(spillCos, -1.0f, 1.0f)) + margin;
    c.narrow = c.spillAngle < kPi / 2;
    c.spillCos = std::cos(c.spillAngle);
    c.spillSin = std::sin(c.spillAngle);
    const float h = Radians(spot.cutoff * 0.7f);
    // The tangent runs off towards infinity at 90 degrees, so from 89 on the glow counts as
    // reaching everywhere.
    c.glowAnywhere = h >= Radians(89.0f);
    c.glowTan = std::tan(std::max(h, 0.0f));
    return c;
}

SpotReach SpotReaches(const SpotCone& spot, const Vector3& centreWorld, float localZ, float radius,
                      float rayZ) {
    return {LightMayReach(spot, centreWorld, radius),
            GlowMayReach(spot, centreWorld, localZ, radius, rayZ)};
}

bool LightMayReach(const SpotCone& spot, const Vector3& centreWorld, float radius) {
    if (spot.lightAnywhere) return true;
    const Vector3 toCentre = centreWorld - spot.pos;
    const float d2 = Dot(toCentre, toCentre);
    // The spot stands inside the sphere, where no angle to it is defined and the square root below
    // would go negative.
    if (d2 <= radius * radius) return true;
    // Spill cone: the angle to the sphere's centre less the sphere's own
    // (asin(radius / d)) under the cone's. Both under a right angle, that is
    // a cosine over that of their sum.
    const float along = Dot(toCentre, spot.axis);
    // The bound is d * cos(spill + sphere angle), written out to avoid acos. With d = 5, radius 3
    // and spill cosine 0.6 and sine 0.8 it is 0.6 * 4 - 0.8 * 3 = 0: the two angles add up to 90
    // degrees.
    if (spot.narrow)
        return along > spot.spillCos * std::sqrt(d2 - radius * radius) - spot.spillSin * radius;
    const float d = std::sqrt(d2);
    // For a wide cone the two angles may add up to more than 180 degrees, where cosines no longer
    // keep their order, so the angles themselves are compared.
    const float angle = std::acos(std::clamp(along / d, -1.0f, 1.0f));
    return angle - std::asin(std::min(radius / d, 1.0f)) < spot.spillAngle;
}

bool GlowMayReach(const SpotCone& spot, const Vector3& centreWorld, float localZ, float radius,
                  float rayZ) {
    if (spot.glowAnywhere) return true;
    const Vector3 toCentre = centreWorld - spot.pos;
    if (Dot(toCentre, toCentre) <= radius * radius) return true;
    // The shader follows the spot's axis from the lit position for as far as
    // the view ray takes to the local z = 0 plane (|local z| / ray z) and
    // glows where that path is inside the cone of half angle 0.7 cut-off: a
    // path exists where radial < tan(h) * (axial + |local z| / ray z).
    const float along = Dot(toCentre, spot.axis);
    const float radial = (toCentre - spot.axis * along).Length();
    // The sphere's radius is added wherever it can lengthen the path, and rayZ is the tile's
    // smallest, which makes the path longest. With glowTan 0.5, along 10, radius 1, localZ 2 and
    // rayZ 0.75 this is 0.5 * (10 + 1 + 4) = 7.5.
    const float far = spot.glowTan * (along + radius + (std::fabs(localZ) + radius) / rayZ);
    return radial - radius < far * 1.01f + 1e-3f;
}

void ReachCells(const Box& hull, const Plane* planes, int count, const Matrix4& world,
                std::vector<ReachCell>& out) {
    out.clear();
    if (hull.Empty()) return;
    const Vector3 size = hull.hi - hull.lo;
    const float longest = std::max(size.x, std::max(size.y, size.z));
    // Cells of an eighth of the longest side (larger where that would make
    // more than 64): a flat part (a floor) is cut only across its face.
    int n[3] = {1, 1, 1};
    for (int most = 8; most > 0; --most) {
        auto cells = [&](float side) {
            if (!(longest > 0)) return 1;
            // Rounds to the nearest count, halves down: a side of 3 against a longest of 10 gives
            // 2.4 of 8, so 2 cells. A cube gets 8 * 8 * 8 = 512 and goes down to most = 4, which
            // gives exactly 64.
            return std::clamp(static_cast<int>(std::ceil(side / longest * most - 0.5f)), 1, most);
        };
        n[0] = cells(size.x), n[1] = cells(size.y), n[2] = cells(size.z);
        if (n[0] * n[1] * n[2] <= 64) break;
    }
    const Vector3 step(size.x / n[0], size.y / n[1], size.z / n[2]);
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k) {
                Box cell;
                cell.lo = {hull.lo.x + step.x * i, hull.lo.y + step.y * j, hull.lo.z + step.z * k};
                // The last cell takes the hull's own edge, so rounding in the steps leaves no gap
                // there.
                cell.hi = {i + 1 == n[0] ? hull.hi.x : cell.lo.x + step.x,
                           j + 1 == n[1] ? hull.hi.y : cell.lo.y + step.y,
                           k + 1 == n[2] ? hull.hi.z : cell.lo.z + step.z};
                if (!BoxMayMeet(cell, planes, count)) continue;
                const Vector3 centre = (cell.lo + cell.hi) * 0.5f;
                out.push_back({world.TransformPoint(centre), centre.z,
                               (cell.hi - cell.lo).Length() * 0.5f + 1e-3f});
            }
}

void ConstantFill(const StageLight& spot, float rgb[3]) {
    // Must stay equal to the shader's constant share, as it stands in for a spot left out of a
    // draw.
    const float k = (spot.ambient + spot.diffuse * 0.045f) * 0.18f;
    for (int i = 0; i < 3; ++i) rgb[i] = spot.colour[i] * k;
}

}  // namespace stagereach
