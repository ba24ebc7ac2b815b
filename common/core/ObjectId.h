// Object ids and the record convention.
//
// Every clip, track, timeline and repository record carries a 64-bit id from
// the moment it is constructed; windows hand copies back by id, never by
// pointer. High 32 bits: the kind's counter (restarting at 1 in every run);
// low 32 bits: the millisecond tick at creation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/core/LockObj.h"

using ObjectId = int64_t;

constexpr ObjectId kNoObjectId = -1;

// Kinds used by the model.
enum ObjectKind : int {
    kObjectKindClip = 2,
    kObjectKindTrack = 3,
    kObjectKindTimeline = 4,
    kObjectKindRepository = 5,
};

class ObjectIdSource {
public:
    static constexpr int kCounters = 12;

    ObjectIdSource();
    ~ObjectIdSource();
    ObjectIdSource(const ObjectIdSource&) = delete;
    ObjectIdSource& operator=(const ObjectIdSource&) = delete;

    // Kind k with 2 <= k <= 12 uses counter k - 1, every other kind counter 0.
    static int CounterIndex(int kind) { return (kind >= 2 && kind <= 12) ? kind - 1 : 0; }

    struct Block {
        int64_t counters[kCounters];
        CLockObj lock;
    };
    Block* m_pBlock = nullptr;  // null when the allocation failed
    int64_t m_nScratch = 0;
};

// The process-wide source.
ObjectIdSource& GlobalObjectIdSource();

// The next id of kind from source; -1 when the source has no counter block.
ObjectId NewObjectId(ObjectIdSource& source, int kind);
inline ObjectId NewObjectId(int kind) {
    return NewObjectId(GlobalObjectIdSource(), kind);
}

// Record convention: every main record starts with its own size (int32) and
// its id (int64), packed.
#pragma pack(push, 1)
struct RecordHeader {
    int32_t size;
    ObjectId id;
};
#pragma pack(pop)
static_assert(sizeof(RecordHeader) == 12);
static_assert(offsetof(RecordHeader, id) == 4);

// Reads a stored record over a record that already holds its construction
// defaults: a stored length above ownSize is refused (false, nothing
// changes); otherwise exactly storedLength bytes are copied over the defaults
// (an older, shorter record keeps the defaults of the fields it lacks) and the
// size field then holds the stored length. A stored length below 12 bytes
// (the id not wholly stored) leaves the record's own id in place. The caller has checked that
// data holds storedLength bytes.
inline bool ReadRecordOverDefaults(void* record, int32_t ownSize, const void* data,
                                   int32_t storedLength) {
    if (record == nullptr || data == nullptr || storedLength < 0 || storedLength > ownSize)
        return false;
    ObjectId ownId = 0;
    const bool hasId = ownSize >= static_cast<int32_t>(sizeof(RecordHeader));
    if (hasId) std::memcpy(&ownId, static_cast<const char*>(record) + 4, sizeof ownId);
    std::memcpy(record, data, static_cast<size_t>(storedLength));
    if (hasId && storedLength < static_cast<int32_t>(sizeof(RecordHeader)))
        std::memcpy(static_cast<char*>(record) + 4, &ownId, sizeof ownId);
    if (ownSize >= static_cast<int32_t>(sizeof(int32_t)))
        std::memcpy(record, &storedLength, sizeof(int32_t));
    return true;
}
