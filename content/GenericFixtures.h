// The generic fixtures the program ships: each device as the fixtures of one
// DMX clip (the controls an operator assembles in the Fixture Editor), with
// its channels at their DMX offsets and its levels, and the stage objects of
// the 3D viewer's object library.
//
// Channel names and labels are the words the viewer binds by: "PAN", "TILT",
// "MAIN", "COLOR R/G/B/W", "STROBE", "ZOOM", a colour wheel labelled
// "COLOR WEEL", gobos named "Gobos", and "MODEGRP_..." for stage objects.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CComponent;
class CFixture;

namespace content {

struct ChannelDef {
    int offset = 1;  // 1-based DMX offset in the device
    int fine = 0;  // offset of the low byte, 0 for 8 bits
    float level = 0;  // percent, the channel's level over the whole cue
    const char* label = nullptr;  // type label (shown in the library)
    float endLevel = -1;  // percent at the cue's end (below 0: the level throughout)
};

struct FixtureDef {
    int kind = 0;  // fixture kind code
    std::string name;
    int instance = 0;  // cell number of a multi-cell device (0: every cell)
    std::vector<ChannelDef> channels;  // in the kind's channel order
};

struct DeviceDef {
    std::string title;  // the file's name, and the device label the viewer sees
    std::vector<FixtureDef> fixtures;
    std::string model;  // the 3D model it is drawn with ("" for none)
    int Channels() const;  // the DMX channels it spans
};

// Levels the stages set; 0..100 percent.
struct HeadLevels {
    float pan = 50, tilt = 50, dimmer = 0, wheel = 0, zoom = 50;
    float red = 0, green = 0, blue = 0, white = 0;
};

DeviceDef MovingHeadSpot(const HeadLevels& l = {});
DeviceDef MovingHeadWash(const HeadLevels& l = {});
DeviceDef RgbPar(float dimmer = 0, float r = 0, float g = 0, float b = 0);
DeviceDef RgbwPar(float dimmer = 0, float r = 0, float g = 0, float b = 0, float w = 0);
DeviceDef LedBar(const float (*cells)[3] = nullptr);
DeviceDef Strobe(float flash = 0, float rate = 0);
DeviceDef Dimmer(float level = 0);
DeviceDef FogMachine();
DeviceDef FireworkCue();
// Stage pieces of the object library (their fixture names give the group).
DeviceDef StageFloor();
DeviceDef Truss();
DeviceDef Screen(int input);  // 1 or 2: the NDI input its surface shows

// One dimmer channel going from one level to another over the cue: the
// simple DMX presets.
DeviceDef DimmerPreset(const std::string& title, float from, float to);

// The complete devices, and one control per fixture kind.
std::vector<DeviceDef> Devices();
std::vector<DeviceDef> Controls();

// The fixture of a definition: the kind's own channels, placed and levelled.
std::unique_ptr<CFixture> MakeFixture(const FixtureDef& def);
// A 10-second DMX clip holding the device's fixtures.
std::unique_ptr<CComponent> MakeClip(const DeviceDef& device);

}  // namespace content
