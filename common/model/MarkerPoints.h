// Mark lists (numbered, named positions on a clip or timeline) and their
// marker text files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/core/LockedList.h"

class CMemFileStream;

#pragma pack(push, 1)
struct CMarkerPoint {
    int64_t time = 0;  // milliseconds
    int32_t number = 0;  // shown number; never reused or renumbered
    char description[32] = {};
    uint8_t showDescription = 0;  // "Show Description on Rule"
    uint8_t pauseOnMark = 0;  // "Pause Play on Mark"
    uint8_t jumpKey = 0;  // 0 none, 1..9: target of "GOTOMARK1".."GOTOMARK9"
    uint8_t reserved47[18] = {};  // the last one (offset 64) is never stored
};
#pragma pack(pop)

static_assert(sizeof(CMarkerPoint) == 65);
static_assert(offsetof(CMarkerPoint, number) == 8);
static_assert(offsetof(CMarkerPoint, description) == 12);
static_assert(offsetof(CMarkerPoint, showDescription) == 44);
static_assert(offsetof(CMarkerPoint, pauseOnMark) == 45);
static_assert(offsetof(CMarkerPoint, jumpKey) == 46);

// Stored size: the last byte of the record is never written.
inline constexpr int32_t kMarkerPointStoredSize = 64;

int WriteMarkPointRecord(const CMarkerPoint* mark, CMemFileStream* stream);
int ReadMarkPointRecord(CMarkerPoint* mark, CMemFileStream* stream);

class CMarkerPointList : public CLockedList<CMarkerPoint> {
public:
    // Before the first mark not earlier than it (index, counts); otherwise
    // appended at the end (-1, no count).
    int InsertSorted(std::unique_ptr<CMarkerPoint> mark);
    CMarkerPoint* FindAtFrame(int64_t time);
    int NumberAtFrame(int64_t time);
    bool RemoveNumber(int number);
    int MaxNumber();
    int NextTime(int64_t time, int64_t* out);
    int PrevTime(int64_t time, int64_t* out);
    int TimeOfKey(int key, int64_t* out);
    int SortByTime(int descending);

    // Marker text file: blocks of "#MARKER_START", number, time in ms, the
    // time as text, description; CR LF line ends.
    int WriteMrkFile(FILE* file);
    int WriteChapterLine(FILE* file);
    int ReadMrkFile(FILE* file);

    int WriteItems(CMemFileStream* stream) const;
    int Write(CMemFileStream* stream) const { return WriteItems(stream); }
    int ReadItems(CMemFileStream* stream, int64_t count);
};
