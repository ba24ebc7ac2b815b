// Level envelopes: time-sorted level points with start and end anchors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/core/LockedList.h"

class CMemFileStream;

#pragma pack(push, 1)
struct CLevelPoint {
    int64_t time = 0;  // milliseconds on the owner's axis
    int32_t reserved8 = 0;
    float level = 0.0f;
    uint8_t reserved16 = 0;
    uint8_t anchorKind = 0;  // 0 inner point, 1 start anchor, 2 end anchor
    uint8_t fadeMark = 0;  // 0 none, 1 fade-in point, 2 fade-out point
    uint8_t fadeKept = 0;  // 1: placed by a fade command, kept by CollapseFadeMarks
    uint8_t reserved20[18] = {};
    uint8_t runtimeByte = 0;  // never stored
};

#pragma pack(pop)

static_assert(sizeof(CLevelPoint) == 39);
static_assert(offsetof(CLevelPoint, level) == 12);
static_assert(offsetof(CLevelPoint, anchorKind) == 17);
static_assert(offsetof(CLevelPoint, fadeMark) == 18);
static_assert(offsetof(CLevelPoint, fadeKept) == 19);
static_assert(offsetof(CLevelPoint, reserved20) == 20);
static_assert(offsetof(CLevelPoint, runtimeByte) == 38);

// Stored size: the last byte of the record is never written.
inline constexpr int32_t kLevelPointStoredSize = 38;

enum : uint8_t { kAnchorInner = 0, kAnchorStart = 1, kAnchorEnd = 2 };
enum : uint8_t { kFadeNone = 0, kFadeIn = 1, kFadeOut = 2 };

// Length of one frame in milliseconds at the default frame rate.
double DefaultFrameMs();

// The level at t between the neighbours (t0, l0) and (t1, l1) of an
// envelope (both the same point past its end), as every envelope walk of the
// model gives it.
float InterpolateLevel(int64_t t, int64_t t0, float l0, int64_t t1, float l1);

int WriteLevelPointRecord(const CLevelPoint* point, CMemFileStream* stream);
int ReadLevelPointRecord(CLevelPoint* point, CMemFileStream* stream);

class CLevelPointList : public CLockedList<CLevelPoint> {
public:
    // CLockedList::CopyFrom (nulls kept, counted alike), the points this list
    // already holds taking the copies in turn.
    CLevelPointList& CopyFrom(const CLevelPointList& source);
    float LevelAt(int64_t time);
    // Moves the start anchor to start and (when end != 0) the end anchor to
    // end while it walks; the end anchor counts as lying at end in any case.
    float LevelAtWithAnchors(int64_t time, int64_t start, int64_t end);
    CLevelPoint* FindNear(int64_t time);
    bool LevelNear(int64_t time, float* level);
    bool SetLevelNear(int64_t time, float level);
    int SetLevelAt(int64_t time, float level, int64_t start, int64_t end, float maximum,
                   float minimum);
    bool RemoveNear(int64_t time, int withAnchors);
    int RemoveNearDuplicates();
    bool RemoveInnerPoints();
    // Places point in time order before the end anchor; its index. When there
    // is no place for it (-1) the point is destroyed, never leaked.
    int InsertSorted(std::unique_ptr<CLevelPoint> point);
    int NextPoint(int64_t time, int64_t* timeOut, float* levelOut);
    int PrevPoint(int64_t time, int64_t* timeOut, float* levelOut);
    int IndexAfter(int64_t time, int* indexOut, float* levelOut);
    int IndexBefore(int64_t time, int* indexOut, float* levelOut);
    int SetAnchorTimes(int64_t start, int64_t end);
    float SetEndLevelTrim(int64_t time, float level);
    void ScaleTimes(int64_t oldLength, int64_t newLength);
    void ScaleTimesKeepFades(int64_t newLength);
    int CutAfter(int64_t time);
    int CutBefore(int64_t time);
    void CropToRange(int64_t from, int64_t length, int64_t newStart, int64_t newLength,
                     int64_t newDuration);
    int CollapseFadeMarks();
    int CollapseFadeMarks(int64_t from, int64_t to);
    int SetFadeIn(int64_t fadeLength, int64_t fadeStart, uint8_t kept, int startLevel);
    int SetFadeOut(int64_t fadeLength, int64_t distanceFromEnd, uint8_t kept, int endLevel,
                   int dmx);

    // Every point as int32 38 and its first 38 bytes, in list order; 0.
    int WriteItems(CMemFileStream* stream) const;
    int Write(CMemFileStream* stream) const { return WriteItems(stream); }
    // Replaces the content with count stored points; -1 on a bad count or a
    // damaged point (the points read before it stay).
    int ReadItems(CMemFileStream* stream, int64_t count);

private:
    int CollapseFadeMarksIn(bool ranged, int64_t from, int64_t to);
};
