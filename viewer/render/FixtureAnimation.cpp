/*
 * Poses one stage object from its DMX bytes and then derives its lights from that pose.
 * AnimateObject first walks the channel entries, easing the object's tilt and pan toward their
 * targets and building a matrix per node; only then does FillSpot place and colour each spot,
 * because its direction uses the angles just updated. The angles, the speed factor and the strobe
 * counters live in the object and carry over from frame to frame, while the node matrices are
 * rebuilt each time. Names decide the binding: numbers and letters inside node names set speeds,
 * cone, length, wattage and instance.
 */
#include "FixtureAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

Matrix4 Model3d::World() const {
    return Matrix4::Translation(position.x, position.y, position.z) *
        Matrix4::Rotation(rotation.x, rotation.y, rotation.z);
}

// Uses the first occurrence of the tag only. strtol saturates on huge numbers, and the clamp keeps
// the result within int before the cast.
int NumberAfter(const char* text, const char* tag) {
    const char* p = std::strstr(text, tag);
    if (!p) return 0;
    const long v = std::strtol(p + std::strlen(tag), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, -1000000, 1000000));
}

namespace {

bool Has(const char* text, const char* part) {
    return std::strstr(text, part) != nullptr;
}

// Byte at a 0-based channel of the object's universe; false outside it.
bool ByteAt(const Model3d& obj, int index, const uint8_t* dmx, int& out) {
    // A negative universe counts as universe 0. The bounds are checked before the block is
    // indexed, so `out` keeps its old value on failure.
    const int universe = obj.universe < 0 ? 0 : obj.universe;
    if (universe >= kSceneUniverses || index < 0 || index >= kSceneUniverseSize) return false;
    out = dmx[universe * kSceneUniverseSize + index];
    return true;
}

// Entry instance 0 drives every node. A node without an _INS number has instance 0, so only such
// entries reach it.
bool InstanceMatches(const DmxToModelFlag& e, int nodeInstance) {
    return e.instance == 0 || e.instance == nodeInstance;
}

// Never overshoots: the last step lands exactly on the target. A negative step counts as none.
float StepToward(float current, float target, float maxStep) {
    if (maxStep < 0) maxStep = 0;
    if (current < target) return std::min(current + maxStep, target);
    if (current > target) return std::max(current - maxStep, target);
    return current;
}

// Applies N^-1 * R * N to a node matrix: R about the node's own pivot.
void ApplyAboutNode(Matrix4& m, const MeshNode& node, const Matrix4& r) {
    // Multiplies onto what the matrix already holds, so a node turned by both tilt and pan
    // combines them in the order of the channel entries.
    m = m * node.inverse * r * node.matrix;
}

constexpr uint8_t kWheel[11][3] = {{255, 255, 255}, {255, 0, 0},    {0, 0, 255},   {0, 255, 0},
                                   {255, 255, 0},   {255, 0, 255},  {239, 132, 0}, {99, 0, 122},
                                   {239, 107, 173}, {82, 173, 255}, {0, 255, 255}};

// v within the entry's DMX range; gives the 0..1 position in it.
bool InRange(const DmxToModelFlag& e, int v, float& pos) {
    // Both ends belong to the range: with 10 to 20, a value of 15 gives 0.5. When the ends are
    // equal, 255 replaces the zero divisor and the position is 0.
    if (v < e.dmxMin || v > e.dmxMax) return false;
    float range = e.dmxMax - e.dmxMin;
    if (range <= 0) range = 255;
    pos = (v - e.dmxMin) / range;
    return true;
}

// The node's name must contain SPOT, as the text from there on is searched without a null check.
// SPOT25D30 gives a cone of 25 and a length of 30; without the numbers they are 14 and 20.
void FillSpot(Model3d& obj, const MeshNode& node, int nodeInstance, int wattage, const uint8_t* dmx,
              float pointDiffuse, StageLight& spot) {
    const char* t = std::strstr(node.name.c_str(), "SPOT");
    int a = NumberAfter(t, "SPOT");
    float cone = a <= 0 ? 14.0f : static_cast<float>(a);
    float length = 20;
    if (const char* d = std::strchr(t, 'D')) {
        const int n = NumberAfter(d, "D");
        if (n > 0) length = static_cast<float>(n);
    }

    const Matrix4 rot = Matrix4::Rotation(obj.rotation.x, obj.rotation.y, obj.rotation.z);
    const Matrix4 pivot = rot * node.inverse;
    // The last column of the inverse node matrix is the node's origin in mesh space, here turned
    // by the object's rotation and then moved to its position, the same order as World().
    spot.worldPos = obj.position + Vector3(pivot.m[0][3], pivot.m[1][3], pivot.m[2][3]);
    spot.direction =
        (rot * Matrix4::Rotation(obj.tilt, obj.pan, obj.roll)).TransformDir(Vector3(0, 0, 1));
    spot.lampRotation = obj.rotation;
    spot.ambient = 0;

    const bool enM = Has(t, "M"), enR = Has(t, "R"), enG = Has(t, "G"), enB = Has(t, "B");
    const bool enU = Has(t, "U"), enW = Has(t, "W"), enA = Has(t, "A"), enS = Has(t, "S");
    const bool enZ = Has(t, "Z");

    float red = 0, green = 0, blue = 0, white = 0, uv = 0, amber = 0, dimmer = 1, strobe = 0;
    for (const DmxToModelFlag& e : obj.channels) {
        int v = 0;
        if (!ByteAt(obj, obj.baseChannel + e.channel - 1, dmx, v)) continue;
        const bool match = InstanceMatches(e, nodeInstance);
        const bool colourLabel = Has(e.label, "COLOR");
        // Only the WEEL form needs a matching instance. The other two colour the spots of the
        // whole object, which is why the wheel is handled before entries of other instances are
        // skipped.
        const bool wheel = (colourLabel && Has(e.label, "WEEL") && match) ||
            (colourLabel && Has(e.label, "RUOT")) ||
            (std::strcmp(e.label, "COLOR") == 0 && Has(e.name, "MACRO"));
        float pos = 0;
        if (wheel && InRange(e, v, pos)) {
            // With a range of 0 to 255, value 128 gives position 0.502 and row 5, magenta. Only
            // the very top of the range reaches row 10.
            const int index = std::clamp(static_cast<int>(10 * pos), 0, 10);
            if (enR) red = kWheel[index][0] / 255.0f;
            if (enG) green = kWheel[index][1] / 255.0f;
            if (enB) blue = kWheel[index][2] / 255.0f;
        }
        if (!match) continue;
        if (Has(e.label, "STROB") && Has(e.name, "MACRO") && InRange(e, v, pos)) strobe = pos * 20;
        const float f = v / 255.0f;
        if (enR && Has(e.name, "COLOR R")) red = f;
        if (enG && Has(e.name, "COLOR G")) green = f;
        if (enB && Has(e.name, "COLOR B")) blue = f;
        if (enW && Has(e.name, "COLOR W")) white = f;
        if (enU && Has(e.name, "UV")) uv = f;
        if (enA && Has(e.name, "AMBER")) amber = f;
        if (enM && Has(e.name, "MAIN")) dimmer = f;
        // Scales the cone from half to one and a half times its size: a cone of 20 runs from 10 to
        // 30.
        if (enS && Has(e.name, "ZOOM")) cone = cone + (f - 0.5f) * cone;
        if (enZ && Has(e.name, "STROBE")) {
            const int vv = Has(e.label, "STROBE MAX-0") ? 255 - v : v;
            strobe = vv / 255.0f * 20;
        }
    }
    spot.cutoff = cone;
    spot.coneLength = length;

    // A strobing spot stays dark for n calls and lights on the next. Strobe 20 gives n = 1, lit
    // every second call; strobe 1 gives n = 20, lit once in 21.
    float gate = 1;
    if (strobe != 0) {
        const int n = 21 - static_cast<int>(strobe);
        if (spot.strobeCounter >= n) {
            spot.strobeCounter = 0;
        } else {
            ++spot.strobeCounter;
            gate = 0;
        }
    }
    const float d = dimmer * gate;
    const float k = wattage / 100.0f;
    // Colours are stored blue, green, red. White feeds all three, and amber is full red with about
    // three quarters green. A wattage of 100 leaves the level as it is, 250 multiplies it by 2.5.
    spot.colour[2] = d * k * (white + red + amber) + uv;
    spot.colour[1] = d * k * (white + green) + 0.749f * d * k * amber + 0.57f * uv;
    spot.colour[0] = d * k * (white + blue) + 0.85f * uv;
    // Spots weaken as the main light grows: 2.8 with it off, 1.0 at full intensity.
    spot.diffuse = 2.8f - 1.8f * pointDiffuse;
}

}  // namespace

ChannelValue ReadChannel(const Model3d& obj, const DmxToModelFlag& e, const uint8_t* dmx) {
    ChannelValue r;
    int coarse = 0;
    if (!ByteAt(obj, obj.baseChannel + e.channel - 1, dmx, coarse)) return r;
    r.valid = true;
    // Fine channel 0 means an 8-bit channel. Otherwise coarse 128 with fine 0 is 32768, a fraction
    // of 0.5 at 100 percent.
    if (e.fineChannel == 0) {
        r.value = coarse;
        r.fraction = coarse / 255.0f * e.maxPercent / 100.0f;
        return r;
    }
    // A fine byte past the universe reads 0: never across the block.
    int fine = 0;
    if (!ByteAt(obj, obj.baseChannel + e.fineChannel - 1, dmx, fine)) fine = 0;
    r.value = coarse * 256 + fine;
    r.fraction = r.value / 65536.0f * e.maxPercent / 100.0f;
    return r;
}

void AnimateObject(Model3d& obj, const std::vector<MeshNode>& nodes, const uint8_t* dmx,
                   float pointDiffuse, SpotTable& table) {
    if (nodes.empty()) return;
    // Starts from identity each frame, so rotations do not pile up; only the angles in the object
    // persist.
    obj.nodeMatrices.assign(nodes.size(), Matrix4::Identity());

    for (const DmxToModelFlag& e : obj.channels) {
        float tiltSpeed = 8, panSpeed = 7;
        const ChannelValue cv = ReadChannel(obj, e, dmx);
        if ((Has(e.name, "DMX CH") && Has(e.label, "ROTATION SPEED")) ||
            (Has(e.label, "FAST") && Has(e.label, "SLOW"))) {
            int v = 0;
            // Byte 0 is full speed and 255 stops all movement. Entries later in the list use the
            // new factor at once, earlier ones from the next frame.
            if (ByteAt(obj, obj.baseChannel + e.channel - 1, dmx, v))
                obj.speedFactor = 1 - v / 255.0f;
        }
        const float w = obj.speedFactor;
        if (Has(e.name, "TILT")) {
            float target = 0;
            // Both forms run between -180 and 0: a fraction of 0.25 aims at -45, or at -135 when
            // inverted. An unreadable channel aims at 0.
            if (cv.valid) target = e.invert ? 180 * cv.fraction - 180 : -180 * cv.fraction;
            for (size_t i = 0; i < nodes.size(); ++i) {
                const char* n = nodes[i].name.c_str();
                if (!Has(n, "TILT") || !InstanceMatches(e, NumberAfter(n, "_INS"))) continue;
                const int s = NumberAfter(n, "TILT");
                if (s >= 1) tiltSpeed = static_cast<float>(s);
                // With the default speed of 8 and a speed factor of 1, a step is at most 16.
                obj.tilt = StepToward(obj.tilt, target, 2 * tiltSpeed * w);
                ApplyAboutNode(obj.nodeMatrices[i], nodes[i], Matrix4::Rotation(obj.tilt, 0, 0));
            }
        }
        if (Has(e.name, "PAN")) {
            float target = 0;
            if (cv.valid) target = e.invert ? 540 - 540 * cv.fraction : 540 * cv.fraction;
            for (size_t i = 0; i < nodes.size(); ++i) {
                const char* n = nodes[i].name.c_str();
                const bool isPan = Has(n, "PAN"), isTilt = Has(n, "TILT");
                // Tilt nodes take the pan as well, so the head turns along with the part that
                // carries it. They turn about y, pure pan nodes about z the other way.
                if (!(isPan || isTilt) || !InstanceMatches(e, NumberAfter(n, "_INS"))) continue;
                if (isPan) {
                    const int s = NumberAfter(n, "PAN");
                    if (s >= 1) panSpeed = static_cast<float>(s);
                }
                obj.pan = StepToward(obj.pan, target, 0.8f * panSpeed * w);
                const Matrix4 q =
                    isTilt ? Matrix4::Rotation(0, obj.pan, 0) : Matrix4::Rotation(0, 0, -obj.pan);
                ApplyAboutNode(obj.nodeMatrices[i], nodes[i], q);
            }
        }
    }

    size_t spotCount = 0;
    for (const MeshNode& n : nodes)
        if (Has(n.name.c_str(), "SPOT")) ++spotCount;
    // Resizing keeps the existing elements, and with them the strobe counters that must survive
    // between frames.
    obj.spots.resize(spotCount);

    int wattage = 100;
    size_t k = 0;
    for (const MeshNode& node : nodes) {
        const char* n = node.name.c_str();
        const int instance = NumberAfter(n, "_INS");
        // A wattage holds for this node and the spots after it until another _WT node, so node
        // order matters.
        if (Has(n, "_WT")) wattage = std::clamp(NumberAfter(n, "_WT"), 1, 1000);
        if (!Has(n, "SPOT")) continue;
        StageLight& spot = obj.spots[k++];
        FillSpot(obj, node, instance, wattage, dmx, pointDiffuse, spot);
        // Dark spots and those past the table's 80 places stay in the object's own list only.
        if (table.count < kMaxLitSpots && spot.ColourSum() > 0.001f)
            table.spots[table.count++] = spot;
    }
}
