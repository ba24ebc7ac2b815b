// Writes the fixture library, the 3D viewer's object library, its prebuilt
// stages and the Data folder's pictures and DMX presets into a program
// folder:
//   MakeContent <program folder>
// The build runs it into its bin/ folder; the models the stages name are
// written beside them by make_models.py.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "DataFiles.h"
#include "GenericFixtures.h"
#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"
#include "viewer/document/StageProject.h"

namespace fs = std::filesystem;
using namespace content;

namespace {

// One library folder: each device becomes a file named after its title, so titles must differ
// within a group or two devices would share one path.
struct Group {
    std::string folder;
    std::vector<DeviceDef> devices;
};

// Returns false whatever happens, so a caller can print the reason and give up in one expression,
// as in "return Fail(...)" or "ok || Fail(...)".
bool Fail(const std::string& what) {
    std::fprintf(stderr, "MakeContent: %s\n", what.c_str());
    return false;
}

// Writes each group's devices as fixture files. Group folders list oldest
// first in the Fixture Editor, so their times follow the order given.
bool WriteGroups(const std::string& root, const std::vector<Group>& groups) {
    std::error_code ec;
    // Starting an hour back keeps the stamped times in the past, as each group adds only one
    // second.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    int n = 0;
    for (const Group& g : groups) {
        const std::string folder = root + "/" + g.folder;
        // Emptying the folder first keeps files of devices since dropped from the list from
        // lingering. Only folders named in the groups are cleared.
        fs::remove_all(folder, ec);
        fs::create_directories(folder, ec);
        if (ec) return Fail("cannot make " + folder + ": " + ec.message());
        for (const DeviceDef& d : g.devices) {
            const std::string path = folder + "/" + d.title + ".FIX";
            // Each file keeps its own name only, read against where it is
            // found: the library reads the same wherever it is installed.
            if (hx::fixtures::WriteRelocatableFixFile(*MakeClip(d), path) != 0)
                return Fail("cannot write " + path);
        }
        // Stamped after the files are written, because adding a file changes the folder's own
        // modification time. The first group gets base + 1 s, the second base + 2 s.
        fs::last_write_time(folder, base + std::chrono::seconds(++n), ec);
    }
    return true;
}

// Serves as a position and as a rotation; rotations are in degrees about each axis.
struct Vec {
    float x = 0, y = 0, z = 0;
};

// Builds one stage project in memory and writes it with Save. Add and Light append objects, Room
// and Cameras fill the header. The order of the Light calls decides the DMX patch, so moving a
// call shifts the addresses of the lights after it.
class StageWriter {
public:
    StageWriter() { m_doc.NewProject(); }

    // A device on stage at DMX address base (1-based) of the first universe.
    void Add(const DeviceDef& d, const char* name, int group, Vec pos, Vec rot = {}, int base = 0) {
        auto o = std::make_unique<DMX_DevViewer3d>();
        // The id counts on from the objects already in the list, so it stays unique as long as
        // objects are only appended.
        o->SetId(kFirstObjectId + static_cast<int32_t>(m_doc.objects.items.size()));
        // The stored address is 0-based: base 200 is kept as 199. Without a base it is 0, the same
        // value as for address 1.
        o->device.baseChannel = static_cast<int16_t>(base > 0 ? base - 1 : 0);
        o->device.universe = 0;
        // The size limit cuts a long title to the field and still ends it with a null. The title
        // names the device; the name passed in tells apart two devices of one kind.
        std::snprintf(o->device.deviceName, sizeof o->device.deviceName, "%s", d.title.c_str());
        std::snprintf(o->device.clipName, sizeof o->device.clipName, "%s", name);
        // A definition for which MakeFixture gives nothing is passed over without an error.
        for (const FixtureDef& def : d.fixtures)
            if (std::unique_ptr<CFixture> f = MakeFixture(def)) o->AddFixtureCopy(*f);
        o->place.posX = pos.x, o->place.posY = pos.y, o->place.posZ = pos.z;
        o->place.rotX = rot.x, o->place.rotY = rot.y, o->place.rotZ = rot.z;
        o->place.scaleX = o->place.scaleY = o->place.scaleZ = 1.0f;
        std::snprintf(o->place.modelFile, sizeof o->place.modelFile, "%s", d.model.c_str());
        o->place.group = group;
        // The lock is taken once the object is complete and held to the end of the method,
        // covering the change to the list.
        CLockGuard g(m_doc.objects.lock, 0);
        m_doc.objects.items.push_back(std::move(o));
    }

    // A light patched at the next free address.
    void Light(const DeviceDef& d, const char* name, Vec pos, Vec rot = {}) {
        // The cursor moves on by the channels the device spans: after a device of 8 channels at
        // address 1 the next one starts at 9. It knows nothing of addresses passed straight to
        // Add, so the lights of a stage must end below its fog machine, at 200 or 300.
        Add(d, name, 1, pos, rot, m_next);
        m_next += d.Channels();
    }

    // Angles are in degrees. The stages use h = 270 for a camera in front, at negative z, 310 for
    // one at the left and 235 for one at the right; v grows with the camera's height, up to 45 for
    // the view from above.
    static K3D_CameraData Camera(Vec pos, float h, float v) {
        K3D_CameraData c{};
        c.posX = pos.x, c.posY = pos.y, c.posZ = pos.z;
        c.upY = 1.0f;
        c.angleH = h, c.angleV = v;
        c.fov = 50.0f;
        c.viewWidth = 1920, c.viewHeight = 1080;
        c.zNear = 0.1f, c.zFar = 150.0f;
        return c;
    }

    // Haze is written switched off but with its density already set, while the room light and the
    // cones are on.
    void Room(int light, int haze) {
        m_doc.EditHeader([&](C3dProjectHeader& h) {
            h.roomLightOn = 1;
            h.roomLightLevel = light;
            h.hazeOn = 0;
            h.hazeDensity = haze;
            h.conesOn = 1;
        });
    }

    // The current view is stored apart from the three presets; both stages pass their front camera
    // as the current view and again as the first preset.
    void Cameras(const K3D_CameraData& current, const K3D_CameraData (&presets)[3]) {
        m_doc.EditHeader([&](C3dProjectHeader& h) {
            h.currentCamera = current;
            for (int i = 0; i < 3; ++i) h.cameras[i] = presets[i];
        });
    }

    // The document's Save gives 0 on success, so Fail runs, and prints the path, only for another
    // result.
    bool Save(const std::string& path) {
        return m_doc.Save(path.c_str()) == 0 || Fail("cannot write " + path);
    }

private:
    C3dProject m_doc;
    int m_next = 1;
};

// Values for an object's place.group. Lights and fog machines use 1, written out in Light and in
// the stage functions.
constexpr int kFloor = 2, kObject = 5, kSupport = 8;
// Hung under a truss: upside down, the beam pointing down at tilt 50 %.
constexpr Vec kHung{180, 0, 0};
// A quarter turn about x, used for the pars and LED bars that stand low on the stage.
constexpr Vec kUp{-90, 0, 0};

bool ClubStage(const std::string& path) {
    StageWriter s;
    s.Add(StageFloor(), "Floor", kFloor, {});
    s.Add(Screen(1), "Screen", kObject, {0, 0.6f, 6.6f});
    s.Add(Truss(), "Front Truss", kSupport, {0, 4.6f, 2.0f});
    // One set of levels is changed between calls, and each device takes the values current at its
    // call. Only pan differs for the second spot: 47 and 53 mirror each other about the centre of
    // 50.
    HeadLevels spot;
    spot.dimmer = 100;
    spot.tilt = 30;
    spot.pan = 47;
    s.Light(MovingHeadSpot(spot), "Spot Left", {-2.0f, 4.6f, 2.0f}, kHung);
    spot.pan = 53;
    s.Light(MovingHeadSpot(spot), "Spot Right", {2.0f, 4.6f, 2.0f}, kHung);
    HeadLevels wash;
    wash.dimmer = 80;
    wash.tilt = 42;
    wash.blue = 100;
    wash.red = 40;
    s.Light(MovingHeadWash(wash), "Wash Left", {-0.7f, 4.6f, 2.0f}, kHung);
    s.Light(MovingHeadWash(wash), "Wash Right", {0.7f, 4.6f, 2.0f}, kHung);
    s.Light(RgbPar(100, 100, 10, 0), "Par Left", {-4.5f, 0.6f, 6.0f}, kUp);
    s.Light(RgbPar(100, 100, 10, 0), "Par Right", {4.5f, 0.6f, 6.0f}, kUp);
    // One row of red, green and blue percentages per cell. LedBar receives a bare pointer without
    // a count, so the array needs a row for each of the bar's four cells.
    const float bar[4][3] = {{100, 0, 60}, {0, 40, 100}, {0, 40, 100}, {100, 0, 60}};
    s.Light(LedBar(bar), "LED Bar", {0, 0.65f, 6.0f}, kUp);
    // Placed with Add at a fixed address, so it keeps 200 when lights are added or removed before
    // it.
    s.Add(FogMachine(), "Fog", 1, {4.8f, 0.6f, 5.5f}, {0, 30, 0}, 200);
    s.Room(12, 60);
    const K3D_CameraData front = StageWriter::Camera({0, 2.0f, -10.0f}, 270, 3);
    s.Cameras(front,
              {front, StageWriter::Camera({-7.5f, 3.0f, -6.0f}, 310, 12),
               StageWriter::Camera({0, 9.0f, -3.0f}, 270, 45)});
    return s.Save(path);
}

bool ArenaStage(const std::string& path) {
    StageWriter s;
    s.Add(StageFloor(), "Floor", kFloor, {});
    s.Add(Screen(1), "Screen Left", kObject, {-3.2f, 0.6f, 6.6f});
    s.Add(Screen(2), "Screen Right", kObject, {3.2f, 0.6f, 6.6f});
    s.Add(Truss(), "Front Truss", kSupport, {0, 5.4f, 1.0f});
    s.Add(Truss(), "Back Truss", kSupport, {0, 5.4f, 5.0f});
    HeadLevels spot;
    spot.dimmer = 100;
    spot.tilt = 28;
    const float spotPan[4] = {46, 49, 51, 54};
    const char* spotNames[4] = {"Spot 1", "Spot 2", "Spot 3", "Spot 4"};
    // Steps of 1.8 from -2.7 put the spots at x = -2.7, -0.9, 0.9 and 2.7, symmetric about the
    // centre. The second and fourth have the wheel at 15 %.
    for (int i = 0; i < 4; ++i) {
        spot.pan = spotPan[i];
        spot.wheel = i % 2 ? 15 : 0;
        s.Light(MovingHeadSpot(spot), spotNames[i], {-2.7f + 1.8f * i, 5.4f, 5.0f}, kHung);
    }
    HeadLevels wash;
    wash.dimmer = 90;
    wash.tilt = 45;
    const char* washNames[4] = {"Wash 1", "Wash 2", "Wash 3", "Wash 4"};
    // Colours alternate along the truss: the first and third are blue with a little green, the
    // second and fourth mostly red.
    for (int i = 0; i < 4; ++i) {
        wash.red = i % 2 ? 100 : 0;
        wash.green = 20;
        wash.blue = i % 2 ? 30 : 100;
        s.Light(MovingHeadWash(wash), washNames[i], {-2.7f + 1.8f * i, 5.4f, 1.0f}, kHung);
    }
    s.Light(Strobe(0, 0), "Strobe Left", {-2.6f, 5.2f, 1.0f}, {60, 0, 0});
    s.Light(Strobe(0, 0), "Strobe Right", {2.6f, 5.2f, 1.0f}, {60, 0, 0});
    s.Light(RgbwPar(100, 0, 30, 100, 20), "Par 1", {-5.5f, 0.6f, 6.2f}, kUp);
    s.Light(RgbwPar(100, 0, 30, 100, 20), "Par 2", {5.5f, 0.6f, 6.2f}, kUp);
    const float bar[4][3] = {{100, 20, 0}, {100, 60, 0}, {100, 60, 0}, {100, 20, 0}};
    s.Light(LedBar(bar), "LED Bar Left", {-1.0f, 0.65f, 6.3f}, kUp);
    s.Light(LedBar(bar), "LED Bar Right", {1.0f, 0.65f, 6.3f}, kUp);
    s.Add(FogMachine(), "Fog", 1, {-5.0f, 0.6f, 5.5f}, {0, -30, 0}, 300);
    s.Room(10, 70);
    const K3D_CameraData front = StageWriter::Camera({0, 2.4f, -12.5f}, 270, 3);
    s.Cameras(front,
              {front, StageWriter::Camera({8.0f, 3.5f, -7.0f}, 235, 12),
               StageWriter::Camera({0, 11.0f, -4.0f}, 270, 45)});
    return s.Save(path);
}

bool Run(const std::string& programFolder) {
    std::error_code ec;
    // The folder need not exist yet, since the directories are created later. An empty result
    // stops here, before the paths below it are cleared or written.
    const std::string bin = fs::weakly_canonical(programFolder, ec).string();
    if (ec || bin.empty()) return Fail("no program folder " + programFolder);
    const std::vector<DeviceDef> d = Devices();
    // Copies devices in the order of the titles given. The match is exact and a title that fits
    // none is left out silently, so a device renamed in Devices() must be renamed in these lists
    // too.
    auto pick = [&d](std::initializer_list<const char*> titles) {
        std::vector<DeviceDef> out;
        for (const char* t : titles)
            for (const DeviceDef& x : d)
                if (x.title == t) out.push_back(x);
        return out;
    };
    const std::vector<Group> base = {
        {"[01]Dimmers", pick({"Dimmer"})},
        {"[02]Pars", pick({"RGB Par", "RGBW Par"})},
        {"[03]LED Bars", pick({"LED Bar 4 Cells"})},
        {"[04]Moving Heads", pick({"Moving Head Spot", "Moving Head Wash"})},
        {"[05]Strobes", pick({"Strobe"})},
        {"[06]Atmosphere", pick({"Fog Machine"})},
        {"[07]Fireworks", pick({"Firework Cue"})},
        {"[08]Controls", Controls()},
    };
    const std::vector<Group> complete = {{"[01]Generic", d}};
    const std::vector<Group> objects = {
        {"[01]Moving Heads", pick({"Moving Head Spot", "Moving Head Wash"})},
        {"[02]Pars and Bars", pick({"RGB Par", "RGBW Par", "LED Bar 4 Cells", "Dimmer"})},
        {"[03]Effects", pick({"Strobe", "Fog Machine", "Firework Cue"})},
        {"[04]Stage", {StageFloor(), Truss(), Screen(1), Screen(2)}},
    };
    // The first failure ends the chain: later libraries are not written, and those already written
    // stay.
    if (!WriteGroups(bin + "/FixturesBase", base) || !WriteGroups(bin + "/Fixtures", complete) ||
        !WriteGroups(bin + "/Fixtures3D", objects))
        return false;
    const std::string stages = bin + "/Stage3D";
    fs::create_directories(stages, ec);
    if (ec) return Fail("cannot make " + stages);
    return ClubStage(stages + "/[01]Club Stage.t3pj") && ArenaStage(stages + "/[02]Arena.t3pj") &&
        WriteDataFiles(bin + "/Data");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeContent <program folder>\n");
        return 2;
    }
    // Exit codes: 0 when everything was written, 1 when a step failed, 2 for a wrong number of
    // arguments.
    return Run(argv[1]) ? 0 : 1;
}
