// The shared-memory block of a viewer sync: a header (int32 0, int32 device
// count), then per device its 236-byte record (fixture count at byte 2),
// per fixture its 200-byte record (channel count at byte 52) followed by the
// 114-byte record of each channel. Integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/model/DmxDevViewer.h"
#include "common/model/Fixture.h"

inline constexpr size_t kViewerSyncHeaderSize = 8;
inline constexpr size_t kViewerDeviceSize = sizeof(DMX_DevViewerData);
inline constexpr size_t kViewerFixtureSize = sizeof(CFixtureData);
inline constexpr size_t kViewerChannelSize = sizeof(CKeyGroupData);
// Far above any show; a block past it is refused rather than mapped.
inline constexpr size_t kViewerSyncMaxSize = 256u << 20;

// The block's size for the list; 0 when it would exceed the maximum or a
// count does not fit its field.
size_t ViewerSyncBlockSize(const DmxDevViewerList& devices);
// Writes the block into dst (size bytes, as computed above). 0, or -1 when
// the list does not fit (nothing is left half-written beyond dst).
int WriteViewerSyncBlock(uint8_t* dst, size_t size, const DmxDevViewerList& devices);

// What a reader finds in a block.
struct ViewerSyncFixture {
    CFixtureData fixture;
    std::vector<CKeyGroupData> channels;
};
struct ViewerSyncDevice {
    DMX_DevViewerData device;
    std::vector<ViewerSyncFixture> fixtures;
};
// Reads a block, checking every count against the bytes that remain. 0, or
// -1 for a block that is short, inconsistent, has bytes left over, a first
// header word other than 0, or a text field without its terminating 0 (the
// writer ends every text field inside it).
int ReadViewerSyncBlock(const uint8_t* data, size_t size, std::vector<ViewerSyncDevice>* out);
