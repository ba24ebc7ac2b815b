// Per-device record of the 3D viewer's project sync, with the fixture copies
// it owns, and the device list the collect operations fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"

class CFixture;

#pragma pack(push, 1)
struct DMX_DevViewerData {
    int16_t baseChannel;  // DMX start address
    int16_t fixtureCount;  // set by the sync writer
    char deviceName[50];
    char clipName[127];
    uint8_t reserved181;
    int16_t universe;
    uint8_t reserved184[4];
    uint8_t disabled;  // the clip's disabled flag
    uint8_t reserved189[3];
    int32_t clipValue;  // the clip header's int32 at 988
    uint8_t reserved196[40];
};
#pragma pack(pop)

static_assert(sizeof(DMX_DevViewerData) == 236);
static_assert(offsetof(DMX_DevViewerData, fixtureCount) == 2);
static_assert(offsetof(DMX_DevViewerData, deviceName) == 4);
static_assert(offsetof(DMX_DevViewerData, clipName) == 54);
static_assert(offsetof(DMX_DevViewerData, universe) == 182);
static_assert(offsetof(DMX_DevViewerData, disabled) == 188);
static_assert(offsetof(DMX_DevViewerData, clipValue) == 192);

struct DMX_DevViewer {
    DMX_DevViewer() = default;
    ~DMX_DevViewer();
    DMX_DevViewer(const DMX_DevViewer&) = delete;
    DMX_DevViewer& operator=(const DMX_DevViewer&) = delete;

    DMX_DevViewerData data{};
    std::vector<CFixture*> fixtures;  // owned copies
};

class DmxDevViewerList {
public:
    DmxDevViewerList() = default;
    ~DmxDevViewerList();
    DmxDevViewerList(const DmxDevViewerList&) = delete;
    DmxDevViewerList& operator=(const DmxDevViewerList&) = delete;

    int32_t changeCounter = 0;
    CLockObj lock;  // the viewer link's own lock
    std::vector<DMX_DevViewer*> entries;
};

// Empties the list (deleting the entries and their fixtures); counts once.
void FreeDmxDevViewerList(DmxDevViewerList* list);
