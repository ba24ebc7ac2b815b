// Which spots can light the pixels of one screen tile of one part of an
// object. The lighting pass draws the stage tile by tile (scissored) and hands
// each draw only the spots that may reach it: on the software GL every pixel
// pays for every spot in its list, whether the spot reaches it or not.
//
// A spot adds more than its constant share of fill light only inside its
// spill cone (angle acos(cos(cut-off) - 0.22)) and where its glow in the air
// has a path (the scatter term, which reaches about the cone and grows with
// the pixel's distance from the object's local z = 0 plane). Both tests are
// conservative: a spot left out adds nothing but its constant fill share.
// They are kept apart because the glow costs the most of a spot's terms: a
// draw works it out only for the spots whose glow may reach its tile.
#pragma once

#include <vector>

#include "Model3d.h"
#include "StageMath.h"

namespace stagereach {

// A plane a x + b y + c z + d >= 0 (the inside).
struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};

// Lighting positions (the model's own coordinates, before any bone moves
// them) that a tile can show of one bone group: a sphere around them.
struct Reach {
    Vector3 centre;  // model coordinates
    float radius = 0;
};

// Axis-aligned box of model coordinates.
struct Box {
    Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    bool Empty() const { return lo.x > hi.x; }
    void Add(const Vector3& p);
    // Corner i of 8: bit 0 picks hi.x, bit 1 hi.y, bit 2 hi.z.
    Vector3 Corner(int i) const {
        return Vector3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    }
};

// Bounding boxes of a mesh's vertices grouped by the bone that moves them
// (index = bone id; a vertex follows its first bone).
std::vector<Box> BoneBoxes(const std::vector<Vector3>& positions,
                           const std::vector<int>& firstBone);

// The four side planes of the window rectangle [x0, x1) x [y0, y1) (pixels,
// from the bottom left) and the near and far planes, for clip = vp * world.
void TilePlanes(const Matrix4& vp, int width, int height, int x0, int y0, int x1, int y1,
                Plane out[6]);

// The planes carried into model coordinates, where world = model * p.
Plane ToModel(const Plane& p, const Matrix4& model);

// The part of the box inside all planes, bounded by a sphere (and by a box,
// when hull is given); false when nothing of the box is inside.
bool ClipBox(const Box& box, const Plane* planes, int count, Reach& out, Box* hull = nullptr);

// Whether some of the box may be inside all planes: false only when its
// corners all lie outside one of them (quick, and true for some boxes that
// miss the planes' corner regions).
bool BoxMayMeet(const Box& box, const Plane* planes, int count);

// A point of the window, in pixels from its bottom left corner (as GL's
// scissor has them).
struct WindowPoint {
    float x, y;
};
// Where a point of model coordinates drawn with clip = vp * model lands in
// a window of width x height (pixels from the bottom left); false when it
// lies behind the eye or lands nowhere finite.
bool ToWindow(const Matrix4& clip, const Vector3& p, int width, int height, WindowPoint& at);
// The outline that points drawn with clip = vp * model cover in a window of
// width x height pixels: the convex hull of where they land, counter-clockwise.
// False when a point lies at or behind the eye: the drawing may then reach
// any part of the window. Whatever triangles join the points, every pixel
// they cover lies inside this outline.
bool WindowHull(const Matrix4& clip, const std::vector<Vector3>& points, int width, int height,
                std::vector<WindowPoint>& hull);
// Whether the outline WindowHull made may meet the rectangle x0..x1, y0..y1:
// false only when a side of the rectangle or an edge of the outline parts
// them.
bool HullMayMeetRect(const std::vector<WindowPoint>& hull, float x0, float y0, float x1, float y1);

// The smallest |ray z| of the scatter term's view rays over a tile: its rays
// are normalize(x - w/2, y - h/2, -h / tan(35 degrees)) for the tile's pixels.
float TileRayZ(int width, int height, int x0, int y0, int x1, int y1);

// What of a spot may reach a lighting position of a sphere: its light (the
// diffuse, highlight and more than the constant fill, all inside the spill
// cone) and its glow in the air. A spot whose glow cannot reach adds none
// there (not even a fraction of a level), so a draw may leave its glow out
// and light it all the same.
struct SpotReach {
    bool light = false;
    bool glow = false;
    bool Any() const { return light || glow; }
};

// What the reach tests take of a spot (in the world: position, direction,
// cut-off), worked out once for all the tiles of a frame.
struct SpotCone {
    Vector3 pos, axis;
    bool lightAnywhere = false, glowAnywhere = false;
    // The spill cone's angle with its margin: its cosine and sine when it is
    // under a right angle (narrow), else the angle itself.
    bool narrow = false;
    float spillAngle = 0, spillCos = 0, spillSin = 0;
    float glowTan = 0;  // of the glow's half angle
};
SpotCone ConeOf(const StageLight& spot);

// centreWorld is the sphere's centre placed in the world by the object's
// placement (without bones), localZ its model z.
SpotReach SpotReaches(const SpotCone& spot, const Vector3& centreWorld, float localZ, float radius,
                      float rayZ);

// The two parts of SpotReaches alone.
bool LightMayReach(const SpotCone& spot, const Vector3& centreWorld, float radius);
bool GlowMayReach(const SpotCone& spot, const Vector3& centreWorld, float localZ, float radius,
                  float rayZ);

// A piece of the lighting positions a tile shows: a sphere around them, its
// centre placed in the world (as for SpotReaches) and its model z.
struct ReachCell {
    Vector3 centreWorld;
    float localZ = 0;
    float radius = 0;
};

// The box (the hull ClipBox gives) cut into cells, those the planes (model
// coordinates) may meet kept, each a sphere placed by world: a spot's light
// or glow reaches the box only where it reaches one of them. One sphere
// around a whole tile's part of the floor far back is metres wide, and the
// glow test grows with its radius on both sides.
void ReachCells(const Box& hull, const Plane* planes, int count, const Matrix4& world,
                std::vector<ReachCell>& out);

// The fill a spot gives where it reaches nothing (its constant share), as the
// lighting shader adds it.
void ConstantFill(const StageLight& spot, float rgb[3]);

}  // namespace stagereach
