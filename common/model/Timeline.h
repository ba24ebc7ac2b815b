// Tracks, timelines and media repositories: packed headers stored unchanged
// in the project's files, plus their lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/LockedList.h"
#include "common/core/ObjectId.h"
#include "common/model/Component.h"
#include "common/model/LevelPoints.h"

class CMemFileStream;

// Track kinds.
enum TrackKind : int32_t {
    kTrackAny = 0,
    kTrackVideo = 1,
    kTrackAudio = 2,
    kTrackEffect = 3,
    kTrackDmx = 4,
    kTrackMovie = 5,
};

#pragma pack(push, 1)
struct CTrackData {
    int32_t size;              // 431
    ObjectId id;               // kind 3
    int32_t kind;
    uint8_t reserved16[50];
    char name[128];
    double trackStart;         // ms
    double trackEnd;           // ms
    float reserved210;         // 1.0
    int32_t height;            // row height in pixels
    uint8_t flags[4];
    int32_t clipCount;
    float reserved226;         // 20.0
    uint8_t reserved230[4];
    uint8_t reserved234;
    uint8_t reserved235;
    int32_t reserved236;
    uint8_t reserved240[4];
    int64_t reserved244;
    int64_t reserved252;
    uint8_t timesAreDoubles;   // 0 in older records
    int64_t reserved261;
    int64_t reserved269;
    uint8_t reserved277[154];

    void SetDefaults();
};

struct CTimelineData {
    int32_t size;              // 1028
    ObjectId id;               // kind 4
    char name[260];
    char title[128];
    char notes[256];
    double reserved656;        // ms
    double length;             // ms
    double reserved672;        // ms
    double reserved680;        // ms
    int32_t reserved688;       // 2
    int32_t reserved692;       // 50
    int32_t trackCount;
    int32_t reserved700;       // 30
    int32_t reserved704;       // 30
    uint8_t reserved708;
    double reserved709;        // ms
    double reserved717;        // ms
    double reserved725;        // ms
    int32_t markCount;
    int32_t timesAreDoubles;   // 0 in older records
    int64_t reserved741;
    uint8_t reserved749;
    uint8_t reserved750[278];

    void SetDefaults();
};

struct CRepositoryData {
    int32_t size;              // 964
    ObjectId id;               // kind 5
    char name[260];
    char title[128];
    char notes[256];
    int32_t reserved656;
    int32_t clipCount;
    uint8_t reserved664;
    int32_t reserved665;
    uint8_t reserved669[144];
    uint8_t extensionPresent;  // the 2301-byte extension block follows
    uint8_t reserved814[150];

    void SetDefaults();
};
#pragma pack(pop)

static_assert(sizeof(CTrackData) == 431);
static_assert(offsetof(CTrackData, kind) == 12);
static_assert(offsetof(CTrackData, name) == 66);
static_assert(offsetof(CTrackData, trackStart) == 194);
static_assert(offsetof(CTrackData, trackEnd) == 202);
static_assert(offsetof(CTrackData, reserved210) == 210);
static_assert(offsetof(CTrackData, height) == 214);
static_assert(offsetof(CTrackData, flags) == 218);
static_assert(offsetof(CTrackData, clipCount) == 222);
static_assert(offsetof(CTrackData, reserved226) == 226);
static_assert(offsetof(CTrackData, reserved235) == 235);
static_assert(offsetof(CTrackData, reserved244) == 244);
static_assert(offsetof(CTrackData, timesAreDoubles) == 260);
static_assert(offsetof(CTrackData, reserved277) == 277);
static_assert(sizeof(CTimelineData) == 1028);
static_assert(offsetof(CTimelineData, name) == 12);
static_assert(offsetof(CTimelineData, title) == 272);
static_assert(offsetof(CTimelineData, notes) == 400);
static_assert(offsetof(CTimelineData, length) == 664);
static_assert(offsetof(CTimelineData, reserved688) == 688);
static_assert(offsetof(CTimelineData, trackCount) == 696);
static_assert(offsetof(CTimelineData, reserved700) == 700);
static_assert(offsetof(CTimelineData, reserved709) == 709);
static_assert(offsetof(CTimelineData, markCount) == 733);
static_assert(offsetof(CTimelineData, timesAreDoubles) == 737);
static_assert(offsetof(CTimelineData, reserved750) == 750);
static_assert(sizeof(CRepositoryData) == 964);
static_assert(offsetof(CRepositoryData, reserved656) == 656);
static_assert(offsetof(CRepositoryData, clipCount) == 660);
static_assert(offsetof(CRepositoryData, reserved665) == 665);
static_assert(offsetof(CRepositoryData, extensionPresent) == 813);

inline constexpr int kRepositoryExtensionSize = 2301;

class CTrack {
public:
    CTrack();
    ~CTrack();
    CTrack(const CTrack&) = delete;
    CTrack& operator=(const CTrack&) = delete;

    CTrack& CopyFrom(const CTrack& source);
    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    CTrackData header{};
    CComponentList clips;
    CLockObj lock;
};

struct CTrackTraits : CLockedListTraits<CTrack> {
    static CTrack* Clone(const CTrack& item)
    {
        auto* t = new CTrack();
        t->CopyFrom(item);
        return t;
    }
};

class CTrackList : public CLockedList<CTrack, CTrackTraits> {
public:
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count);
};

class CTimeline {
public:
    CTimeline();
    ~CTimeline();
    CTimeline(const CTimeline&) = delete;
    CTimeline& operator=(const CTimeline&) = delete;

    CTimeline& CopyFrom(const CTimeline& source);
    int Write(CMemFileStream* stream);
    // -1 on a damaged stream; the timeline then holds a partial content and
    // must be discarded by the caller.
    int Read(CMemFileStream* stream);

    CTimelineData header{};
    CTrackList tracks;
    CMarkerPointList marks;
    int32_t workValue = 0;
    uint8_t workFlag = 0;
    CLockObj lock;
    int32_t workCopied = 0;    // carried by CopyFrom
};

struct CTimelineTraits : CLockedListTraits<CTimeline> {
    static CTimeline* Clone(const CTimeline& item)
    {
        auto* t = new CTimeline();
        t->CopyFrom(item);
        return t;
    }
};

class CTimelineList : public CLockedList<CTimeline, CTimelineTraits> {};

class CRepository {
public:
    CRepository();
    ~CRepository();
    CRepository(const CRepository&) = delete;
    CRepository& operator=(const CRepository&) = delete;

    CRepository& CopyFrom(const CRepository& source);
    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    CRepositoryData header{};
    CLockObj lock;
    CComponentList clips;
    uint8_t extension[kRepositoryExtensionSize] = {};
};

struct CRepositoryTraits : CLockedListTraits<CRepository> {
    static CRepository* Clone(const CRepository& item)
    {
        auto* r = new CRepository();
        r->CopyFrom(item);
        return r;
    }
};

class CRepositoryList : public CLockedList<CRepository, CRepositoryTraits> {};
