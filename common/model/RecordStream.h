// Byte-stream helpers shared by every model record reader and writer.
//
// A stored record is its int32 size followed by that many bytes, written at
// the stream's cursor so that the next record follows right behind it. Readers
// refuse a size that is not positive or exceeds their own record size, and a
// record cut short by the end of the data; counts read from a stream are
// checked against the bytes left before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/core/ObjectId.h"

class CMemFileStream;
struct CDeviceModeData;
class CDeviceMode;

namespace hx::model {

// Each stored item takes at least its size field and one byte.
inline constexpr int64_t kMinStoredItemBytes = 5;

// Writes int32 size then size bytes of record; 0, or -1 when the stream is
// null, the write fails or the stream would pass 2 GB.
int WriteSizedRecord(CMemFileStream* stream, const void* record, int32_t size);
// Writes n raw bytes (no size in front); 0 or -1.
int WriteRaw(CMemFileStream* stream, const void* data, int32_t n);

// Reads int32 n at the cursor and then n bytes over record, which holds the
// reader's defaults. Refuses n <= 0, n > ownSize and a short read (-1, record
// unchanged). storedSize receives n when not null.
int ReadSizedRecord(CMemFileStream* stream, void* record, int32_t ownSize,
                    int32_t* storedSize = nullptr);
// Reads exactly n raw bytes; -1 (dst unchanged) when fewer remain.
int ReadRaw(CMemFileStream* stream, void* dst, int32_t n);

// True when count items can still follow in the stream (count >= 0 and each
// item at least kMinStoredItemBytes long).
bool CountFits(const CMemFileStream* stream, int64_t count);

// What the allocator adds to every block it hands out, counted with each
// item read from a stream.
inline constexpr int64_t kHeapBlockOverhead = 16;

// Charges count items of footprint bytes each to the stream's read
// allowance; false when they would pass it (a damaged count: the caller
// allocates nothing and fails).
bool ChargeItems(CMemFileStream* stream, int64_t count, int64_t footprint);

// Converts an 8-byte field that holds a 64-bit integer (older files) to the
// double of the same value, in place.
void ConvertInt64FieldToDouble(void* record, int offset);

// Reads a header record that keeps its stored size: h starts from its
// defaults with a fresh id of idKind, so that a shorter (older) record keeps
// both for what it lacks. A record too short to hold the whole id keeps the
// fresh one rather than a mix of both halves. h.size receives the stored
// size. 0, or -1 when the record is refused (h then holds the defaults).
template <class Header>
int ReadHeaderRecord(CMemFileStream* stream, Header& h, int idKind) {
    h.SetDefaults();
    h.id = ::NewObjectId(idKind);
    Header stored = h;
    int32_t n = 0;
    if (ReadSizedRecord(stream, &stored, sizeof stored, &n) != 0) return -1;
    return ReadRecordOverDefaults(&h, sizeof h, &stored, n) ? 0 : -1;
}

// Older files store the header's times as 64-bit integers at timeOffsets;
// after this they are doubles and the header says so.
template <class Header, size_t N>
void UpgradeHeaderTimes(Header& h, const int (&timeOffsets)[N]) {
    if (h.timesAreDoubles == 0)
        for (int off : timeOffsets) ConvertInt64FieldToDouble(&h, off);
    h.timesAreDoubles = 1;
}

// Level and mark points store the leading size bytes of the object; a read
// goes through a buffer so that a refused record leaves the point unchanged.
template <int32_t size, class Point>
int WritePointRecord(const Point* point, CMemFileStream* stream) {
    if (!point || !stream) return -1;
    return WriteSizedRecord(stream, point, size);
}

template <int32_t size, class Point>
int ReadPointRecord(Point* point, CMemFileStream* stream) {
    if (!point || !stream) return -1;
    uint8_t buf[size] = {};
    if (ReadSizedRecord(stream, buf, size) != 0) return -1;
    std::memcpy(static_cast<void*>(point), buf, size);
    return 0;
}

}  // namespace hx::model

// Device-mode block of the project file: a record of 693 bytes. The reader
// starts from the record's defaults and turns a stored frame duration of
// exactly 0.0 into one frame at 25 fps.
int WriteDeviceModeBlock(const CDeviceMode* mode, CMemFileStream* stream);
int ReadDeviceModeBlock(CDeviceMode* mode, CMemFileStream* stream);
