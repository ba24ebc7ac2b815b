// Tracks, timelines and media repositories: packed headers stored unchanged
// in the project's files, plus their lists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/core/LockedList.h"
#include "common/core/LowerBoundFrom.h"
#include "common/core/ObjectId.h"
#include "common/model/Component.h"
#include "common/model/LevelPoints.h"
#include "common/model/MarkerPoints.h"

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

// Grid columns whose layout a repository header keeps.
inline constexpr int kRepositoryColumns = 20;

#pragma pack(push, 1)
struct CTrackData {
    int32_t size;  // 431
    ObjectId id;  // kind 3
    int32_t kind;
    uint8_t reserved16[50];
    char name[128];
    double trackStart;  // ms
    double trackEnd;  // ms
    float reserved210;  // 1.0
    int32_t height;  // row height in pixels
    uint8_t flags[4];
    int32_t clipCount;
    float volume;  // 20.0; kept by the track layout, read raw by the player
    uint8_t reserved230[4];
    uint8_t reserved234;
    uint8_t reserved235;
    int32_t reserved236;
    uint8_t reserved240[4];
    ObjectId currentClipId;  // clip under the play position (the player's copy)
    ObjectId nextClipId;  // next clip within the player's window
    uint8_t timesAreDoubles;  // 0 in older records
    int64_t reserved261;
    int64_t reserved269;
    uint8_t reserved277[154];

    void SetDefaults();
};

struct CTimelineData {
    int32_t size;  // 1028
    ObjectId id;  // kind 4
    char name[260];
    char title[128];
    char notes[256];
    double timecodeOffset;  // ms: the timecode shown at the timeline's zero
    double length;  // ms
    double activeAreaStart;  // ms
    double activeAreaLength;  // ms
    int32_t zoomLevel;  // 1..16, 2
    int32_t zoomPercent;  // 50
    int32_t trackCount;
    int32_t reserved700;  // 30
    int32_t reserved704;  // 30
    uint8_t loop;
    double markIn;  // ms, negative when unset
    double markOut;  // ms, negative when unset
    double playFrame;  // the last saved play position
    int32_t markCount;
    int32_t timesAreDoubles;  // 0 in older records
    int64_t reserved741;
    uint8_t
        TimelineKind;  // 0 ordinary, 20 replay, 21 no audio tracks, 22 review, 23 no audio split
    uint8_t reserved750[278];

    void SetDefaults();
};

struct CRepositoryData {
    int32_t size;  // 964
    ObjectId id;  // kind 5
    char name[260];
    char title[128];
    char notes[256];
    int32_t type;  // 0 or 1 media, 2 effects, 3 DMX presets
    int32_t clipCount;
    uint8_t savedListMode;  // the list mode last shown: 1 grid, 0 thumbnails
    int32_t columnCount;  // saved grid columns; 0: no layout saved yet
    int32_t columnWidths[kRepositoryColumns];  // pixels
    uint8_t reserved749[16];
    uint8_t columnOrder[kRepositoryColumns];  // written as 0..19
    uint8_t reserved785[4];
    uint8_t columnVisible[kRepositoryColumns];  // written as 1
    uint8_t reserved809[4];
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
static_assert(offsetof(CTrackData, volume) == 226);
static_assert(offsetof(CTrackData, reserved235) == 235);
static_assert(offsetof(CTrackData, currentClipId) == 244);
static_assert(offsetof(CTrackData, nextClipId) == 252);
static_assert(offsetof(CTrackData, timesAreDoubles) == 260);
static_assert(offsetof(CTrackData, reserved277) == 277);
static_assert(sizeof(CTimelineData) == 1028);
static_assert(offsetof(CTimelineData, name) == 12);
static_assert(offsetof(CTimelineData, title) == 272);
static_assert(offsetof(CTimelineData, notes) == 400);
static_assert(offsetof(CTimelineData, timecodeOffset) == 656);
static_assert(offsetof(CTimelineData, length) == 664);
static_assert(offsetof(CTimelineData, activeAreaStart) == 672);
static_assert(offsetof(CTimelineData, activeAreaLength) == 680);
static_assert(offsetof(CTimelineData, zoomLevel) == 688);
static_assert(offsetof(CTimelineData, zoomPercent) == 692);
static_assert(offsetof(CTimelineData, trackCount) == 696);
static_assert(offsetof(CTimelineData, reserved700) == 700);
static_assert(offsetof(CTimelineData, loop) == 708);
static_assert(offsetof(CTimelineData, markIn) == 709);
static_assert(offsetof(CTimelineData, markOut) == 717);
static_assert(offsetof(CTimelineData, playFrame) == 725);
static_assert(offsetof(CTimelineData, markCount) == 733);
static_assert(offsetof(CTimelineData, timesAreDoubles) == 737);
static_assert(offsetof(CTimelineData, reserved741) == 741);
static_assert(offsetof(CTimelineData, TimelineKind) == 749);
static_assert(offsetof(CTimelineData, reserved750) == 750);
static_assert(sizeof(CRepositoryData) == 964);
static_assert(offsetof(CRepositoryData, type) == 656);
static_assert(offsetof(CRepositoryData, clipCount) == 660);
static_assert(offsetof(CRepositoryData, savedListMode) == 664);
static_assert(offsetof(CRepositoryData, columnCount) == 665);
static_assert(offsetof(CRepositoryData, columnWidths) == 669);
static_assert(offsetof(CRepositoryData, columnOrder) == 765);
static_assert(offsetof(CRepositoryData, columnVisible) == 789);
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
    static CTrack* Clone(const CTrack& item) {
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

    // Far more tracks than the program lets a timeline have of all kinds
    // together: a file claiming more is refused before anything is read.
    static constexpr int32_t kMaxTracks = 1024;
    // What a timeline file may hold and make its reader allocate, set by what
    // a real show holds. Every record the program writes is whole, and whole
    // records cost at most 2.8 times their stored bytes in memory (a clip:
    // 1006 bytes stored, about 2.8 KB made); 4 times leaves room for an older
    // program's shorter records. Only records cut to a few bytes each, which
    // no program writes, ask for more; the file is refused before they are
    // made. The size cap is some 30,000 whole clips with their envelopes,
    // several times the longest show's timeline: a timeline near it already
    // takes the program the best part of a minute and a gigabyte to open
    // with its windows (64 MB took 105 s and 1.9 GB), so a file past it is
    // refused by its size before it is read.
    static constexpr int64_t kMaxFileBytes = INT64_C(32) << 20;
    static constexpr int64_t kReadAllowanceFloor = INT64_C(16) << 20;
    static constexpr int64_t kReadAllowancePerByte = 4;

    CTimeline& CopyFrom(const CTimeline& source);
    // CopyFrom, except that a clip of source that alike holds alike (a track
    // at the same place with the same id, a clip there with the same id and
    // content) is not copied: this timeline holds alike's clip itself, shared
    // (CComponent::Share). Passing source as alike shares every clip. Meant
    // for timelines nobody edits (undo snapshots): their shared clips stay
    // unchanged. alike is read without its locks: the caller keeps it from
    // changing meanwhile (the project's timelines: the project's list lock).
    CTimeline& CopyFromSharing(const CTimeline& source, const CTimeline& alike);
    // What CopyFrom would copy, handed over instead: this timeline ends as a
    // deep copy of source would, source ends with no tracks and no marks.
    // Nothing is cloned, so an undo entry costs one copy, not three.
    CTimeline& TakeFrom(CTimeline& source);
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
    int32_t workCopied = 0;  // carried by CopyFrom

    // The store this timeline was last fetched from as a whole and the
    // store's revision read before the copy began: while the store is still
    // at that revision and nobody changed this copy since, the two hold the
    // same timeline and a fetch would change nothing. The store sets it;
    // anything that replaces the whole timeline (CopyFrom, CopyFromSharing,
    // TakeFrom, Read) clears it, and code that changes the copy in place
    // keeps it current or clears it. Never copied.
    struct FetchStamp {
        const void* store = nullptr;
        uint64_t revision = 0;
    };
    FetchStamp fetched;
};

// Puts a private copy in place of every shared clip of the list or timeline
// (CComponent::Share), so that its clips may be changed in place.
void UnshareClips(CComponentList* clips);
void UnshareClips(CTimeline* timeline);

// The given clips by id (the first of each id), for ApplyClipsById.
using ClipsById = std::vector<std::pair<ObjectId, CComponent*>>;
ClipsById SortClipsById(const CComponentList& clips);

// Walks timeline's tracks in order: every clip whose id is in given takes
// the given clip through apply(slot, givenClip) and, with moveToTrack, then
// moves to the end of the track the given clip's trackIndex names (where
// that track exists), as storing clips into a timeline places them. The
// caller holds the timeline's track list.
template <class Apply>
void ApplyClipsById(CTimeline& timeline, const ClipsById& given, bool moveToTrack, Apply apply) {
    auto& tracks = timeline.tracks.RawArray();
    const int trackCount = static_cast<int>(tracks.size());
    // The walk meets the ids mostly in ascending order (clips keep the order
    // they were made in): each search starts where the last one ended, and
    // searches the whole list only when the id does not belong there.
    size_t next = 0;
    const auto find = [&given, &next](ObjectId id) -> CComponent* {
        const size_t at = LowerBoundFrom(
            given, next, id, [](const auto& entry, ObjectId key) { return entry.first < key; });
        next = at;
        if (at == given.size() || given[at].first != id) return nullptr;
        next = at + 1;
        return given[at].second;
    };
    for (int j = 0; j < trackCount; ++j) {
        CTrack* track = tracks[static_cast<size_t>(j)];
        if (!track) continue;
        auto& clips = track->clips.RawArray();
        for (size_t k = 0; k < clips.size();) {
            CComponent* match = nullptr;
            if (const CComponent* c = clips[k]) match = find(c->header.id);
            if (!match) {
                ++k;
                continue;
            }
            apply(clips[k], *match);
            const int target = match->trackIndex;
            if (moveToTrack && target != j && target >= 0 && target < trackCount &&
                tracks[static_cast<size_t>(target)]) {
                CComponent* detached = nullptr;
                track->clips.DetachAt(static_cast<int>(k), &detached);
                tracks[static_cast<size_t>(target)]->clips.Add(detached);
                continue;
            }
            ++k;
        }
    }
}

struct CTimelineTraits : CLockedListTraits<CTimeline> {
    static CTimeline* Clone(const CTimeline& item) {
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
    static CRepository* Clone(const CRepository& item) {
        auto* r = new CRepository();
        r->CopyFrom(item);
        return r;
    }
};

class CRepositoryList : public CLockedList<CRepository, CRepositoryTraits> {};
