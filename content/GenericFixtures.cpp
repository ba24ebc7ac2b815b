/*
 * Describes lighting devices as plain tables of fixtures and channels, and turns such a table into
 * a ten-second DMX clip. MakeClip sets up the clip's header and calls MakeFixture for each
 * fixture, which creates the channels its kind has and then lays the table's offsets, labels and
 * levels over them. A channel's braces give offset, fine offset, level, label and end level, in
 * that order. Offsets count from 1 within the device, and a fine offset of 0 means there is none.
 */
#include "GenericFixtures.h"

#include <algorithm>
#include <cstdio>

#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"

namespace content {

namespace {

// Used both for creating a fixture's channels and for the clip's times, which have to agree.
constexpr int64_t kCueMs = 10000;

// These numbers go to CreateFixtureOfKind. One it has no fixture for makes MakeFixture return
// null, and MakeClip then leaves that fixture out without a message.
enum Kind : int {
    kDmxChannel = 1,
    kDmx16 = 2,
    kSwitch = 4,
    kMain = 11,
    kWhite = 15,
    kAmber = 16,
    kStrobe = 17,
    kZoom = 18,
    kPan = 20,
    kTilt = 21,
    kPan16 = 22,
    kTilt16 = 23,
    kMain16 = 24,
    kUv = 25,
    kRgb = 101,
    kRgbw = 103,
    kCmy = 104,
    kPanTilt = 110,
    kPanTilt16 = 111,
    kMacro4 = 124,
    kMacro8 = 128,
};

FixtureDef Fixture(int kind, std::string name, std::vector<ChannelDef> channels, int instance = 0) {
    FixtureDef f;
    f.kind = kind;
    f.name = std::move(name);
    f.instance = instance;
    f.channels = std::move(channels);
    return f;
}

// Pan before tilt: the head then turns the way its beam does.
FixtureDef PanTilt16(int at, float pan, float tilt) {
    // Coarse and fine offsets alternate: with at 1, pan takes 1 and 2 and tilt 3 and 4, so the
    // heads below go on at 5.
    return Fixture(kPanTilt16, "Pan Tilt", {{at, at + 1, pan}, {at + 2, at + 3, tilt}});
}

}  // namespace

// The highest offset in use, not the number of entries: the spot has 7 entries but answers 9,
// since pan and tilt take two channels each. A device without fixtures answers 0.
int DeviceDef::Channels() const {
    int top = 0;
    for (const FixtureDef& f : fixtures)
        for (const ChannelDef& c : f.channels) top = std::max({top, c.offset, c.fine});
    return top;
}

// Reads only part of the levels: red, green, blue and white have no channel here, just as the wash
// has none for wheel.
DeviceDef MovingHeadSpot(const HeadLevels& l) {
    return {"Moving Head Spot",
            {PanTilt16(1, l.pan, l.tilt), Fixture(kMain, "Dimmer", {{5, 0, l.dimmer}}),
             Fixture(kStrobe, "Shutter", {{6}}),
             Fixture(kDmxChannel, "Color Wheel", {{7, 0, l.wheel, "COLOR WEEL"}}),
             Fixture(kDmxChannel, "Gobos", {{8, 0, 0, "GOBO WHEEL"}}),
             Fixture(kZoom, "Zoom", {{9, 0, l.zoom}})},
            "Generic Spot.DAE"};
}

DeviceDef MovingHeadWash(const HeadLevels& l) {
    return {"Moving Head Wash",
            {PanTilt16(1, l.pan, l.tilt), Fixture(kMain, "Dimmer", {{5, 0, l.dimmer}}),
             Fixture(kStrobe, "Shutter", {{6}}),
             Fixture(kRgbw, "Color",
                     {{7, 0, l.red}, {8, 0, l.green}, {9, 0, l.blue}, {10, 0, l.white}}),
             Fixture(kZoom, "Zoom", {{11, 0, l.zoom}})},
            "Generic Wash.DAE"};
}

DeviceDef RgbPar(float dimmer, float r, float g, float b) {
    return {"RGB Par",
            {Fixture(kMain, "Dimmer", {{1, 0, dimmer}}),
             Fixture(kRgb, "Color", {{2, 0, r}, {3, 0, g}, {4, 0, b}}),
             Fixture(kStrobe, "Shutter", {{5}})},
            "Generic Par RGB.DAE"};
}

DeviceDef RgbwPar(float dimmer, float r, float g, float b, float w) {
    return {"RGBW Par",
            {Fixture(kMain, "Dimmer", {{1, 0, dimmer}}),
             Fixture(kRgbw, "Color", {{2, 0, r}, {3, 0, g}, {4, 0, b}, {5, 0, w}}),
             Fixture(kStrobe, "Shutter", {{6}})},
            "Generic Par RGBW.DAE"};
}

// cells is null, for all levels 0, or points to four rows of red, green and blue.
DeviceDef LedBar(const float (*cells)[3]) {
    DeviceDef d{"LED Bar 4 Cells", {}, "Generic LED Bar.DAE"};
    for (int i = 0; i < 4; ++i) {
        const float* c = cells ? cells[i] : nullptr;
        // Three channels a cell: the cells start at 1, 4, 7 and 10, and the bar ends at 12.
        const int at = 1 + i * 3;
        d.fixtures.push_back(Fixture(
            kRgb, "Cell " + std::to_string(i + 1),
            {{at, 0, c ? c[0] : 0}, {at + 1, 0, c ? c[1] : 0}, {at + 2, 0, c ? c[2] : 0}}, i + 1));
    }
    return d;
}

DeviceDef Strobe(float flash, float rate) {
    return {"Strobe",
            {Fixture(kWhite, "Flash", {{1, 0, flash}}), Fixture(kStrobe, "Rate", {{2, 0, rate}})},
            "Generic Strobe.DAE"};
}

DeviceDef Dimmer(float level) {
    return {"Dimmer", {Fixture(kWhite, "Dimmer", {{1, 0, level}})}, "Generic Dimmer.DAE"};
}

// The one device here with an end level of its own, so the one that can fade. The title names both
// the device and its fixture.
DeviceDef DimmerPreset(const std::string& title, float from, float to) {
    return {title, {Fixture(kMain, title, {{1, 0, from, "MAIN", to}})}, ""};
}

DeviceDef FogMachine() {
    return {"Fog Machine",
            {Fixture(kDmxChannel, "Fog Output", {{1, 0, 0, "FOG"}}),
             Fixture(kDmxChannel, "Fan", {{2, 0, 0, "FAN"}})},
            "Fog Machine.DAE"};
}

DeviceDef FireworkCue() {
    return {"Firework Cue",
            {Fixture(kSwitch, "Firework Cue", {{1, 0, 0, "FIRE"}})},
            "Firework Cue.DAE"};
}

DeviceDef StageFloor() {
    return {"Stage Floor", {Fixture(kDmxChannel, "MODEGRP_FLOOR", {{1}})}, "Stage Floor.DAE"};
}

DeviceDef Truss() {
    return {"Truss 6m", {Fixture(kDmxChannel, "MODEGRP_SUPPORT", {{1}})}, "Truss 6m.DAE"};
}

// Any input other than 2 gives the plain "Screen". The title also forms the model's file name, so
// changing it changes which file is named.
DeviceDef Screen(int input) {
    const std::string title = input == 2 ? "Screen 2" : "Screen";
    return {title, {Fixture(kDmxChannel, "MODEGRP_OBJECT", {{1}})}, title + ".DAE"};
}

// Built with the default levels. The floor, truss and screens are not in this list.
std::vector<DeviceDef> Devices() {
    return {Dimmer(),         RgbPar(), RgbwPar(),    LedBar(),     MovingHeadSpot(),
            MovingHeadWash(), Strobe(), FogMachine(), FireworkCue()};
}

std::vector<DeviceDef> Controls() {
    // Makes a device of a single fixture named like the device, unless name says otherwise: "Gobo
    // Wheel" holds a fixture called "Gobos", as the spot does.
    auto one = [](int kind, const char* title, std::vector<ChannelDef> channels,
                  const char* name = nullptr) {
        return DeviceDef{title, {Fixture(kind, name ? name : title, std::move(channels))}, ""};
    };
    return {
        one(kMain, "Dimmer Channel", {{1}}),
        one(kMain16, "Dimmer 16bit", {{1, 2}}),
        one(kWhite, "White", {{1}}),
        one(kAmber, "Amber", {{1}}),
        one(kUv, "UV", {{1}}),
        one(kRgb, "RGB", {{1}, {2}, {3}}),
        one(kRgbw, "RGBW", {{1}, {2}, {3}, {4}}),
        one(kCmy, "CMY", {{1}, {2}, {3}}),
        one(kPan, "Pan", {{1}}),
        one(kTilt, "Tilt", {{1}}),
        one(kPan16, "Pan 16bit", {{1, 2}}),
        one(kTilt16, "Tilt 16bit", {{1, 2}}),
        one(kPanTilt, "Pan and Tilt", {{1}, {2}}),
        one(kPanTilt16, "Pan and Tilt 16bit", {{1, 2}, {3, 4}}),
        one(kStrobe, "Shutter Strobe", {{1}}),
        one(kZoom, "Zoom", {{1}}),
        one(kDmxChannel, "Color Wheel", {{1, 0, 0, "COLOR WEEL"}}),
        one(kDmxChannel, "Gobo Wheel", {{1, 0, 0, "GOBO WHEEL"}}, "Gobos"),
        one(kDmxChannel, "DMX Channel", {{1}}),
        one(kDmx16, "DMX 16bit", {{1, 2}}),
        one(kSwitch, "DMX Switch", {{1}}),
        one(kMacro4, "Macro 4 Channels", {{1}, {2}, {3}, {4}}),
        one(kMacro8, "Macro 8 Channels", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}),
    };
}

// The caller owns the result, which is null for an unknown kind. The channels must be created
// before the loop, which only fills in key groups that are already there.
std::unique_ptr<CFixture> MakeFixture(const FixtureDef& def) {
    std::unique_ptr<CFixture> f = CreateFixtureOfKind(def.kind);
    if (!f) return nullptr;
    f->CreateChannels(kCueMs);
    std::snprintf(f->name, sizeof f->name, "%s", def.name.c_str());
    f->forceTabName = static_cast<uint8_t>(def.instance);
    // The shorter of the two counts: entries beyond the kind's key groups are ignored, and key
    // groups without an entry keep what CreateChannels gave them.
    const int n = std::min<int>(f->keyGroups.GetSize(), static_cast<int>(def.channels.size()));
    for (int i = 0; i < n; ++i) {
        CKeyGroup* k = f->keyGroups.GetAt(i);
        const ChannelDef& c = def.channels[static_cast<size_t>(i)];
        k->channelOffset = c.offset;
        k->fineChannelOffset = c.fine;
        if (c.label) std::snprintf(k->subName, sizeof k->subName, "%s", c.label);
        // A negative end level means hold the start level. Zero is a real end: "Fade Out" goes
        // from 100 to 0 and would stay at 100 if this asked for more than 0.
        const float end = c.endLevel >= 0 ? c.endLevel : c.level;
        k->startValue = c.level;
        k->endValue = end;
        CLockGuard g(k->levels.m_LockA, 0);
        // Start and end values alone are not enough, the curve's points need the levels too. For a
        // fade from 0 to 100 the points of the end anchor get 100 and the others 0. The lock is
        // held over the walk.
        for (CLevelPoint* p : k->levels.RawArray())
            if (p) p->level = p->anchorKind == kAnchorEnd ? end : c.level;
    }
    return f;
}

std::unique_ptr<CComponent> MakeClip(const DeviceDef& device) {
    auto clip = std::make_unique<CComponent>();
    CComponentData& h = clip->header;
    h.kind = kClipDmx;
    clip->EnsureDefaultLevels();
    std::snprintf(h.name, sizeof h.name, "%s", device.title.c_str());
    // Media and timeline both run from 0 to 10000, so the clip shows its whole length from the
    // start.
    h.mediaIn = 0;
    h.mediaLength = static_cast<double>(kCueMs);
    h.timelineStart = 0;
    h.timelineEnd = static_cast<double>(kCueMs);
    h.sourceIn = 0;
    h.fileDuration = static_cast<double>(kCueMs);
    // release() hands the fixture over to the clip's list. A null one is skipped, so a clip may
    // hold fewer fixtures than its device lists.
    for (const FixtureDef& def : device.fixtures)
        if (std::unique_ptr<CFixture> f = MakeFixture(def)) clip->fixtures.Add(f.release());
    return clip;
}

}  // namespace content
