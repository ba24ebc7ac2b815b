/*
 * Moves raw bytes and size-prefixed records between memory and a stream at its cursor, and limits
 * what a stored count may make a list read allocate. The sized functions build on the raw ones and
 * rely on the stream's range calls advancing the cursor from size to content. The device mode
 * block is one such record.
 */
#include "common/model/RecordStream.h"

#include <climits>
#include <cstring>
#include <vector>

#include "common/core/MemFileStream.h"
#include "common/model/DeviceMode.h"

namespace hx::model {

int WriteRaw(CMemFileStream* stream, const void* data, int32_t n) {
    if (!stream || !data || n <= 0) return -1;
    const int64_t from = stream->GetCursor();
    // Positions are carried as 32-bit values in the stored files' convention.
    if (from + n > INT32_MAX) return -1;
    return stream->WriteRange(from, from + n, data) == n ? 0 : -1;
}

int WriteSizedRecord(CMemFileStream* stream, const void* record, int32_t size) {
    if (!stream || !record || size <= 0) return -1;
    if (WriteRaw(stream, &size, sizeof size) != 0) return -1;
    return WriteRaw(stream, record, size);
}

int ReadRaw(CMemFileStream* stream, void* dst, int32_t n) {
    if (!stream || !dst || n <= 0) return -1;
    const int64_t from = stream->GetCursor();
    // Subtracting avoids overflow and also refuses a cursor beyond the end, where the difference
    // is negative.
    if (stream->GetLength() - from < n) return -1;
    return stream->ReadRange(from, from + n, dst) == n ? 0 : -1;
}

int ReadSizedRecord(CMemFileStream* stream, void* record, int32_t ownSize, int32_t* storedSize) {
    if (!stream || !record || ownSize <= 0) return -1;
    int32_t n = 0;
    if (ReadRaw(stream, &n, sizeof n) != 0) return -1;
    // A larger stored size would overrun record. A smaller one is accepted: with ownSize 64 and 40
    // stored, bytes 0 to 39 are replaced and the rest keep the caller's values.
    if (n <= 0 || n > ownSize) return -1;
    // Read into a scratch copy so that a short record leaves record unchanged.
    uint8_t small[1024];
    std::vector<uint8_t> big;
    uint8_t* buf = small;
    if (n > static_cast<int32_t>(sizeof small)) {
        big.resize(static_cast<size_t>(n));
        buf = big.data();
    }
    if (ReadRaw(stream, buf, n) != 0) return -1;
    std::memcpy(record, buf, static_cast<size_t>(n));
    if (storedSize) *storedSize = n;
    return 0;
}

bool CountFits(const CMemFileStream* stream, int64_t count) {
    if (!stream || count < 0) return false;
    const int64_t left = stream->GetLength() - stream->GetCursor();
    // Dividing the remaining bytes, rather than multiplying count, cannot overflow on a huge
    // count.
    return left >= 0 && count <= left / kMinStoredItemBytes;
}

bool ChargeItems(CMemFileStream* stream, int64_t count, int64_t footprint) {
    if (!stream || count < 0 || footprint <= 0) return false;
    // The product would overflow, so the largest possible charge is requested instead of a
    // wrapped, small one.
    if (count > INT64_MAX / footprint) return stream->ChargeRead(INT64_MAX);
    return stream->ChargeRead(count * footprint);
}

// Converts in place, both types taking 8 bytes; memcpy allows an unaligned offset in a packed
// record. Magnitudes above 2^53 may be rounded.
void ConvertInt64FieldToDouble(void* record, int offset) {
    auto* p = static_cast<uint8_t*>(record) + offset;
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    const double d = static_cast<double>(v);
    std::memcpy(p, &d, sizeof d);
}

}  // namespace hx::model

int WriteDeviceModeBlock(const CDeviceMode* mode, CMemFileStream* stream) {
    if (!mode || !stream) return -1;
    return hx::model::WriteSizedRecord(stream, &mode->data, sizeof(CDeviceModeData));
}

int ReadDeviceModeBlock(CDeviceMode* mode, CMemFileStream* stream) {
    if (!mode || !stream) return -1;
    // Read into a local first, so a failed read leaves mode untouched.
    CDeviceModeData d;
    if (hx::model::ReadSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (d.frameDurationA == 0.0) d.frameDurationA = kDefaultFrameDuration;
    if (d.frameDurationB == 0.0) d.frameDurationB = kDefaultFrameDuration;
    if (d.frameDurationC == 0.0) d.frameDurationC = kDefaultFrameDuration;
    mode->data = d;
    return 0;
}
