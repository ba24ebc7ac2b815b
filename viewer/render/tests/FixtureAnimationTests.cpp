/*
 * Drives AnimateObject with a hand-filled DMX block and a few named nodes, then checks the angles,
 * spots and lit table it leaves. Entry and Nodes build the input, and Stage holds the block and
 * steps the frames. Tilt and pan live in the Model3d and move a step at a time, so expected angles
 * depend on the number of frames run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "viewer/render/FixtureAnimation.h"

namespace {

// Channels count from 1, so with the object's default address channel 1 reads dmx[0]. A fine
// channel of 0 means there is none, and instance 0 ties the entry to no single instance.
DmxToModelFlag Entry(const char* name, int channel, const char* label = "", int fine = 0,
                     uint8_t invert = 0, uint8_t instance = 0) {
    DmxToModelFlag e;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.label, sizeof e.label, "%s", label);
    e.channel = channel;
    e.fineChannel = fine;
    e.invert = invert;
    e.instance = instance;
    return e;
}

std::vector<MeshNode> Nodes(std::initializer_list<const char*> names) {
    std::vector<MeshNode> nodes;
    for (const char* n : names) nodes.push_back({n, Matrix4::Identity(), Matrix4::Identity()});
    return nodes;
}

struct Stage {
    uint8_t dmx[kSceneUniverses * kSceneUniverseSize] = {};
    SpotTable table;
    void Frame(Model3d& obj, const std::vector<MeshNode>& nodes) {
        // Emptied first, so that count afterwards tells what this frame alone lit.
        table.count = 0;
        AnimateObject(obj, nodes, dmx, 0.85f, table);
    }
    void Run(Model3d& obj, const std::vector<MeshNode>& nodes, int frames) {
        for (int i = 0; i < frames; ++i) Frame(obj, nodes);
    }
};

TEST(FixtureAnimation, TiltAndPanTargets) {
    struct Case {
        const char* name;
        int coarse, fine;
        uint8_t invert;
        float expectTilt, expectPan;
    };
    // Tilt runs from 0 to -180 and invert swaps the ends. Pan 128 with fine 0 is 128 x 256 of
    // 65536, a half, and inverted it is still a half: 270 both times.
    const Case cases[] = {
        {"TILT", 255, -1, 0, -180, 0}, {"TILT", 255, -1, 1, 0, 0}, {"TILT", 0, -1, 0, 0, 0},
        {"TILT", 0, -1, 1, -180, 0},   {"PAN", 128, 0, 0, 0, 270}, {"PAN", 128, 0, 1, 0, 270},
        {"PAN", 255, -1, 1, 0, 0},
    };
    const auto nodes = Nodes({"Yoke_PAN", "Head_TILT"});
    for (const Case& c : cases) {
        Stage s;
        Model3d obj;
        obj.channels.push_back(Entry(c.name, 1, "", c.fine >= 0 ? 2 : 0, c.invert));
        s.dmx[0] = static_cast<uint8_t>(c.coarse);
        if (c.fine >= 0) s.dmx[1] = static_cast<uint8_t>(c.fine);
        // At the default 16 degrees a step a tilt of 180 takes 12 frames; 200 let both angles
        // arrive and stay.
        s.Run(obj, nodes, 200);
        EXPECT_NEAR(obj.tilt, c.expectTilt, 1e-3f)
            << c.name << " " << c.coarse << " inv " << int(c.invert);
        EXPECT_NEAR(obj.pan, c.expectPan, 1e-2f)
            << c.name << " " << c.coarse << " inv " << int(c.invert);
    }
}

TEST(FixtureAnimation, TiltSpeedFromNodeNameCarriesWithinOneEntry) {
    Stage s;
    s.dmx[0] = 255;  // target -180
    // Head_TILT5 sets speed 5 (10 degrees a step); the following tilt node
    // keeps it; each matching node advances the one tilt angle.
    Model3d obj;
    obj.channels.push_back(Entry("TILT", 1));
    s.Frame(obj, Nodes({"Head_TILT5", "Lens_TILT"}));
    EXPECT_FLOAT_EQ(obj.tilt, -20.0f);
    // Without a number the default speed 8 gives 16 degrees a step.
    Model3d plain;
    plain.channels.push_back(Entry("TILT", 1));
    s.Frame(plain, Nodes({"Head_TILT"}));
    EXPECT_FLOAT_EQ(plain.tilt, -16.0f);
    // A second entry starts again at the default.
    Model3d two;
    two.channels = {Entry("TILT", 1), Entry("TILT", 1)};
    s.Frame(two, Nodes({"Arm_TILT", "Head_TILT5"}));
    // Each entry visits both nodes: Arm_TILT moves 16 at the default speed, Head_TILT5 then 10, so
    // two entries make -52. Were the 5 carried into the second entry, it would be -46.
    EXPECT_FLOAT_EQ(two.tilt, -(16 + 10 + 16 + 10));
}

// The channel works backwards: 255 holds the head still, 0 gives the full 16 degree step.
TEST(FixtureAnimation, RotationSpeedChannelScalesMoves) {
    for (int speed : {255, 0}) {
        Stage s;
        s.dmx[0] = static_cast<uint8_t>(speed);
        s.dmx[1] = 255;
        Model3d obj;
        obj.channels = {Entry("DMX CH", 1, "ROTATION SPEED"), Entry("TILT", 2)};
        s.Frame(obj, Nodes({"Head_TILT"}));
        EXPECT_FLOAT_EQ(obj.tilt, speed == 255 ? 0.0f : -16.0f) << speed;
    }
}

TEST(FixtureAnimation, OutOfRangeAddressesDriveTowardZero) {
    for (int universe : {4, 0}) {
        Stage s;
        Model3d obj;
        obj.universe = universe;
        obj.baseChannel = universe == 0 ? 600 : 0;  // past the universe
        obj.tilt = -50;
        s.dmx[0] = 255;
        obj.channels.push_back(Entry("TILT", 1));
        s.Frame(obj, Nodes({"Head_TILT"}));
        // The target is 0, so -50 moves one 16 degree step up to -34. Aiming at -180 from the 255
        // in dmx[0] would give -66.
        EXPECT_FLOAT_EQ(obj.tilt, -34.0f);
    }
}

TEST(FixtureAnimation, FineChannelPastTheUniverseReadsZero) {
    uint8_t dmx[kSceneUniverses * kSceneUniverseSize] = {};
    dmx[511] = 128;  // coarse: last channel of universe 0
    dmx[512] = 255;  // first channel of universe 1: must not be read as the fine byte
    Model3d obj;
    obj.baseChannel = 511;
    const DmxToModelFlag e = Entry("PAN", 1, "", 2);
    const ChannelValue v = ReadChannel(obj, e, dmx);
    ASSERT_TRUE(v.valid);
    // The fine byte counts as 0 and the reading stays valid: 32768 of 65536 is 0.5. With the
    // neighbour's 255 it would be 33023.
    EXPECT_EQ(v.value, 128 * 256);
    EXPECT_FLOAT_EQ(v.fraction, 0.5f);
}

TEST(FixtureAnimation, SpotNodeNameDecidesConeChannelsAndWattage) {
    Stage s;
    s.dmx[0] = 255;  // dimmer
    s.dmx[1] = 255;  // red
    s.dmx[2] = 255;  // green of another instance: ignored
    s.dmx[3] = 255;  // white
    Model3d obj;
    obj.position = {1, 2, 3};
    obj.channels = {Entry("MAIN", 1), Entry("COLOR R", 2, "", 0, 0, 2),
                    Entry("COLOR G", 3, "", 0, 0, 3), Entry("COLOR W", 4)};
    // The name sets the spot up: 25 is the cut-off, D10 the cone length, INS2 the instance and
    // WT50 the wattage. Entries of instance 2 apply to it, and so do those of instance 0.
    s.Frame(obj, Nodes({"SPOT25D10RGBM_INS2_WT50"}));
    ASSERT_EQ(obj.spots.size(), 1u);
    const StageLight& spot = obj.spots[0];
    EXPECT_EQ(spot.cutoff, 25.0f);
    EXPECT_EQ(spot.coneLength, 10.0f);
    // Wattage 50 halves white + red; green of instance 3 does not apply.
    EXPECT_FLOAT_EQ(spot.Red(), 0.5f * (1 + 1));
    EXPECT_FLOAT_EQ(spot.Green(), 0.5f * 1);
    EXPECT_FLOAT_EQ(spot.Blue(), 0.5f * 1);
    // 2.8 - 1.8 x 0.85 = 1.27, with the 0.85 that Frame passes in.
    EXPECT_FLOAT_EQ(spot.diffuse, 2.8f - 1.8f * 0.85f);
    EXPECT_FLOAT_EQ(spot.worldPos.x, 1.0f);
    EXPECT_EQ(s.table.count, 1);
}

TEST(FixtureAnimation, StrobeGatesFrames) {
    struct Case {
        int value, dmxMax, period;
    };
    // Rate 20: one frame in 2; rate 0.5: one frame in 22.
    const Case cases[] = {{255, 255, 2}, {1, 40, 22}};
    for (const Case& c : cases) {
        Stage s;
        s.dmx[0] = static_cast<uint8_t>(c.value);
        s.dmx[1] = 255;
        Model3d obj;
        DmxToModelFlag strobe = Entry("MACRO", 1, "STROBE");
        // The rate depends on dmxMax: 255 of 255 gives 20, 1 of 40 gives 20 / 40 = 0.5.
        strobe.dmxMax = static_cast<float>(c.dmxMax);
        obj.channels = {strobe, Entry("COLOR R", 2)};
        const auto nodes = Nodes({"SPOT10R"});
        std::vector<int> lit;
        // Three whole periods hold three lit frames wherever the first one falls, which leaves two
        // gaps to measure.
        for (int f = 0; f < 3 * c.period; ++f) {
            s.Frame(obj, nodes);
            if (s.table.count) lit.push_back(f);
        }
        ASSERT_EQ(lit.size(), 3u) << c.value;
        EXPECT_EQ(lit[1] - lit[0], c.period);
        EXPECT_EQ(lit[2] - lit[1], c.period);
    }
}

TEST(FixtureAnimation, ColourWheelIndex) {
    struct Case {
        int value;
        float r, g, b;
    };
    // 25 and 26 lie on either side of the border between the first colour, white, and red; 255
    // checks that the top value still picks a colour.
    const Case cases[] = {{25, 1, 1, 1}, {26, 1, 0, 0}, {255, 0, 1, 1}};
    for (const Case& c : cases) {
        Stage s;
        s.dmx[0] = static_cast<uint8_t>(c.value);
        Model3d obj;
        obj.channels = {Entry("COLOR", 1, "COLOR WEEL")};
        s.Frame(obj, Nodes({"SPOT10RGB"}));
        ASSERT_EQ(obj.spots.size(), 1u);
        EXPECT_FLOAT_EQ(obj.spots[0].Red(), c.r) << c.value;
        EXPECT_FLOAT_EQ(obj.spots[0].Green(), c.g) << c.value;
        EXPECT_FLOAT_EQ(obj.spots[0].Blue(), c.b) << c.value;
    }
}

TEST(FixtureAnimation, DarkSpotsAndTheEightyFirstSpotAreNotLit) {
    Stage s;
    Model3d dark;
    // Without channels both spots are dark: the object still lists them, but the table leaves them
    // out.
    s.Frame(dark, Nodes({"SPOT10RGB", "SPOT12RGB"}));
    EXPECT_EQ(dark.spots.size(), 2u);
    EXPECT_EQ(s.table.count, 0);

    s.dmx[0] = 255;
    std::vector<std::string> names;
    std::vector<MeshNode> nodes;
    for (int i = 0; i < 81; ++i)
        nodes.push_back({"SPOT10R_" + std::to_string(i), Matrix4::Identity(), Matrix4::Identity()});
    Model3d many;
    many.channels = {Entry("COLOR R", 1)};
    // The one red entry lights all 81 nodes; the object keeps every spot, while the table stops at
    // kMaxLitSpots.
    s.Frame(many, nodes);
    EXPECT_EQ(many.spots.size(), 81u);
    EXPECT_EQ(s.table.count, kMaxLitSpots);
    EXPECT_GT(many.spots[80].Red(), 0.0f);  // computed, but not in the table
}

TEST(FixtureAnimation, SpotDirectionFollowsObjectAndHead) {
    Stage s;
    Model3d obj;
    obj.rotation = {90, 0, 0};
    obj.channels = {Entry("COLOR R", 1)};
    s.dmx[0] = 255;
    s.Frame(obj, Nodes({"SPOT20R"}));
    EXPECT_NEAR(obj.spots[0].direction.y, -1.0f, 1e-5f);  // hung pointing down
    // No entry drives the tilt, so this angle holds. It cancels the object's own 90 degrees and
    // brings the beam from straight down to level along +z.
    obj.tilt = -90;
    s.Frame(obj, Nodes({"SPOT20R"}));
    EXPECT_NEAR(obj.spots[0].direction.z, 1.0f, 1e-5f);
}

}  // namespace
