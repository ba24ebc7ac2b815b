// One stage object of the viewer (a DMX device from the main program or a
// piece placed by hand): its device record, its placement and its fixtures,
// and the locked list the scene document keeps them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/DmxDevViewer.h"

class CFixture;

#pragma pack(push, 1)
// The viewer's own part of an object.
struct DMX_DevPlacement {
    int32_t reserved0;
    float posX, posY, posZ;
    float rotX, rotY, rotZ;  // degrees
    float scaleX, scaleY, scaleZ;  // kept, not applied by the renderer
    char modelFile[52];  // .DAE file name in the model folders
    int32_t group;  // 1 light, 2 floor, 4 wall, 5 object, 8 support
    uint8_t selection;  // 0 none, 1 selected, 2 selected last
    uint8_t reserved97[51];
};
#pragma pack(pop)
static_assert(sizeof(DMX_DevPlacement) == 148);
static_assert(offsetof(DMX_DevPlacement, posX) == 4);
static_assert(offsetof(DMX_DevPlacement, rotX) == 16);
static_assert(offsetof(DMX_DevPlacement, scaleX) == 28);
static_assert(offsetof(DMX_DevPlacement, modelFile) == 40);
static_assert(offsetof(DMX_DevPlacement, group) == 92);
static_assert(offsetof(DMX_DevPlacement, selection) == 96);

inline constexpr int kDeviceRecordSize = 236;
inline constexpr int kPlacementRecordSize = 148;
inline constexpr int kFirstObjectId = 100;

class DMX_DevViewer3d {
public:
    DMX_DevViewer3d();
    ~DMX_DevViewer3d();
    DMX_DevViewer3d(const DMX_DevViewer3d&) = delete;
    DMX_DevViewer3d& operator=(const DMX_DevViewer3d&) = delete;

    // Deep copy: records and every fixture.
    std::unique_ptr<DMX_DevViewer3d> Clone() const;

    // The object identifier lives in the device record at offset 184.
    int32_t Id() const;
    void SetId(int32_t id);
    std::string Label() const;  // the device label, terminated within its field
    std::string Name() const;  // the device name

    // Replaces the device record (keeping this object's identifier) and the
    // fixtures by copies of a device received from the main program.
    void AssignFromSync(const DMX_DevViewer& device);
    void RemoveAllFixtures();
    void AddFixtureCopy(const CFixture& fixture);

    DMX_DevViewerData device{};
    DMX_DevPlacement place{};
    std::vector<CFixture*> fixtures;  // owned
    int32_t modCounter = 0;
    mutable CLockObj lock;
};

class DMX_DevViewer3dList {
public:
    DMX_DevViewer3dList() = default;
    DMX_DevViewer3dList(const DMX_DevViewer3dList&) = delete;
    DMX_DevViewer3dList& operator=(const DMX_DevViewer3dList&) = delete;

    // Deep copy of src's objects replaces this list's (src's lock taken).
    void CopyFrom(const DMX_DevViewer3dList& src);
    void RemoveAll();
    size_t Size() const { return items.size(); }

    std::vector<std::unique_ptr<DMX_DevViewer3d>> items;
    int32_t modCounter = 0;
    mutable CLockObj lock;
};

class CComponent;

// What a device is, from its label and the names of its fixtures and
// channels (labels compared in upper case, at most 100 characters).
namespace devq {
bool IsWash(const DMX_DevViewer3d& o);
bool IsMini(const DMX_DevViewer3d& o);
bool IsPar(const DMX_DevViewer3d& o);
bool IsCob(const DMX_DevViewer3d& o);
// Channels named with "TILT" plus channels named with "PAN", over all fixtures.
int PanTiltChannels(const DMX_DevViewer3d& o);
// The largest instance among fixtures with a "COLOR" channel; else 1 for an
// "LED" "BAR" label, else 0.
int ColourCells(const DMX_DevViewer3d& o);
// Matches of "COLOR UV", "COLOR W", "COLOR A", "MAIN" in the channels of a
// single fixture; 0 with more than one fixture.
int ExtraColourChannels(const DMX_DevViewer3d& o);
// "GOBOS" and "COLOR WEEL" in fixture and channel names.
int WheelChannels(const DMX_DevViewer3d& o);
// The object group a DMX clip's fixtures name (first fixture that names
// one wins), 0 when none does.
int ClipObjectGroup(CComponent& clip);
// The same rule over a list of fixtures (null entries skipped).
int FixturesObjectGroup(const std::vector<CFixture*>& fixtures);
// Upper case copy of at most 100 characters.
std::string Upper100(const char* text, size_t field);
}  // namespace devq
