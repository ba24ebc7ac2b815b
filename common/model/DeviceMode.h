// Output/input format record exchanged by plain copy between the host, the
// project file and every device plug-in, its object holder, the locked list of
// modes a device offers and the standard mode table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"

#pragma pack(push, 1)
struct CDeviceModeData {
    int64_t code;  // 0 in the standard table
    char id[200];  // short identifier, e.g. "PAL720x576f25i43"
    char displayName[200];  // shown to the operator
    char deviceName[200];  // device the mode was chosen on
    int32_t deviceIndex;  // index of that device within its plug-in
    int32_t width;
    int32_t height;
    int32_t fieldOrder;  // 0 progressive, 1 upper first, 2 lower first
    int32_t reserved624;
    uint8_t reserved628;
    uint8_t outputKind;  // how the host feeds the device
    int32_t reserved630;
    int32_t aspectX;
    int32_t aspectY;
    int32_t reserved642;
    int32_t previewVideoDelay;
    int32_t previewAudioDelay;
    uint8_t videoOff;
    uint8_t audioOff;
    double frameDurationA;  // 100-ns units: picture timing
    double frameDurationB;  // 100-ns units: frame rate = 1e7 / B
    double frameDurationC;  // 100-ns units: audio timing
    uint8_t liveInputEnable;
    uint8_t layout3D;  // 0 for 2-D formats
    int8_t audioChannels;
    uint8_t yuv422;
    uint8_t segmentedFrame;
    uint8_t reserved685[8];

    CDeviceModeData() { SetDefaults(); }
    void SetDefaults();
};
#pragma pack(pop)

static_assert(sizeof(CDeviceModeData) == 693);
static_assert(offsetof(CDeviceModeData, id) == 8);
static_assert(offsetof(CDeviceModeData, displayName) == 208);
static_assert(offsetof(CDeviceModeData, deviceName) == 408);
static_assert(offsetof(CDeviceModeData, deviceIndex) == 608);
static_assert(offsetof(CDeviceModeData, width) == 612);
static_assert(offsetof(CDeviceModeData, height) == 616);
static_assert(offsetof(CDeviceModeData, fieldOrder) == 620);
static_assert(offsetof(CDeviceModeData, reserved624) == 624);
static_assert(offsetof(CDeviceModeData, reserved628) == 628);
static_assert(offsetof(CDeviceModeData, outputKind) == 629);
static_assert(offsetof(CDeviceModeData, aspectX) == 634);
static_assert(offsetof(CDeviceModeData, aspectY) == 638);
static_assert(offsetof(CDeviceModeData, previewVideoDelay) == 646);
static_assert(offsetof(CDeviceModeData, previewAudioDelay) == 650);
static_assert(offsetof(CDeviceModeData, videoOff) == 654);
static_assert(offsetof(CDeviceModeData, audioOff) == 655);
static_assert(offsetof(CDeviceModeData, frameDurationA) == 656);
static_assert(offsetof(CDeviceModeData, frameDurationB) == 664);
static_assert(offsetof(CDeviceModeData, frameDurationC) == 672);
static_assert(offsetof(CDeviceModeData, liveInputEnable) == 680);
static_assert(offsetof(CDeviceModeData, layout3D) == 681);
static_assert(offsetof(CDeviceModeData, audioChannels) == 682);
static_assert(offsetof(CDeviceModeData, yuv422) == 683);
static_assert(offsetof(CDeviceModeData, segmentedFrame) == 684);

// What CDeviceModeData::outputKind tells the host: the low nibble how the
// device takes its frames (2: each one through MixDevice::ProcessFrame), bit 6
// that it is a GPU-window output, whose samples take the composed picture.
inline constexpr uint8_t kOutputFeedMask = 0x0F;
inline constexpr uint8_t kOutputFeedProcessFrame = 2;
inline constexpr uint8_t kOutputKindWindow = 0x40;

// One frame at 25 frames per second in 100-ns units.
inline constexpr double kDefaultFrameDuration = 400000.0;

// Holder of one mode record; the record's defaults come with construction.
class CDeviceMode {
public:
    CDeviceMode() = default;
    explicit CDeviceMode(const CDeviceModeData& d) : data(d) {}
    virtual ~CDeviceMode() = default;
    CDeviceMode(const CDeviceMode&) = default;
    CDeviceMode& operator=(const CDeviceMode&) = default;

    CDeviceModeData data;
};

// Locked list of the modes a device offers; owns its modes.
class CDeviceModeList {
public:
    CDeviceModeList() = default;
    ~CDeviceModeList();
    CDeviceModeList(const CDeviceModeList&) = delete;
    CDeviceModeList& operator=(const CDeviceModeList&) = delete;

    void RemoveAll();
    // Null when index is negative or at or past the end.
    CDeviceMode* GetAt(int index);
    int Add(CDeviceMode* mode);  // takes ownership; returns 0
    int GetCount();
    // Appends deep copies of every mode of source (source not locked).
    CDeviceModeList& CopyFrom(const CDeviceModeList& source);

    CLockObj lockA;  // owners around multi-step work such as a search
    CLockObj lockB;  // the list's own operations

private:
    friend int StandardVideoModeTable(CDeviceModeList*, int);
    friend int SetVideoPreviewAll(CDeviceModeList*, int, int);
    friend int SetAudioPreviewAll(CDeviceModeList*, int, int);
    std::vector<CDeviceMode*> m_items;
};

// Number of modes of the standard table.
inline constexpr int kStandardModeCount = 80;

// Empties list and fills it with the 80 standard modes, each with outputKind.
int StandardVideoModeTable(CDeviceModeList* list, int outputKind);
int SetVideoPreviewAll(CDeviceModeList* list, int delay, int off);
int SetAudioPreviewAll(CDeviceModeList* list, int delay, int off);
// Host side: a target whose id contains "DEFAULT_OUT_MODE" takes from defaults
// only the output fields it leaves unset (-1000 / NaN); any other target takes
// all of them.
void MergeDeviceModeDefaults(CDeviceModeData* target, const CDeviceModeData& defaults);
