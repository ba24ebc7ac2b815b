// The clip: a packed 1002-byte header stored unchanged in every timeline,
// repository and project file, plus its envelope, marks, effects, fixtures,
// DMX channel block and firework cues; and the clip lists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/core/LockedList.h"
#include "common/core/ObjectId.h"
#include "common/model/Firework.h"
#include "common/model/Fixture.h"
#include "common/model/LevelPoints.h"
#include "common/model/MarkerPoints.h"

class CMemFileStream;
struct DMX_DevViewer;
class DmxDevViewerList;

// Clip kinds.
enum ClipKind : int32_t {
    kClipVideo = 1,
    kClipAudio = 2,
    kClipGpuEffect = 3,
    kClipImage = 4,
    kClipTitle = 5,
    kClipDmx = 6,
    kClipMovie = 7,
    kClipLive = 9,
    kClipEditableEffect = 10,
    kClipFirework = 11,
    kClipEffectLayer = 13,
};

#pragma pack(push, 1)
struct CComponentData {
    int32_t size;  // 1002
    ObjectId id;  // kind 2
    int32_t kind;
    char sourceKey[50];
    char name[127];
    uint8_t mediaMissing;
    double mediaIn;  // ms, media time
    double mediaLength;  // ms, media time; length of the envelope axis
    float speed;  // media time per timeline time; 0 counts as 1
    double timelineStart;  // ms
    double timelineEnd;  // ms
    double mediaTimecode;  // ms
    ObjectId linkId;  // clip this one is linked to, 0: none
    int32_t linked;  // 1: follows its leader
    int32_t streamIndex;
    char mediaPath[260];
    char notes[200];
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t audioBits;
    int32_t bitrate;
    int32_t sampleRate;
    double frameDuration;  // 100-ns units
    int32_t audioChannels;
    int32_t videoStreams;
    int32_t audioChannelIndex;  // channel an audio follower plays
    double sourceIn;  // ms
    double fileDuration;  // ms
    char reelName[100];
    int32_t levelCount;
    float levelMaximum;  // 100 audio/effects, 255 DMX cues
    int32_t levelValue;
    uint8_t levelByte;
    float levelOffset;  // 20.0; the player's level offset (truncated)
    int32_t reserved891;
    int32_t dmxBaseChannel;  // 0-based
    int32_t videoStreamIndex;
    int32_t trackOffset;
    int32_t reserved907;
    uint8_t reserved911;
    int32_t fieldOrder;
    uint8_t reserved916;
    int32_t effectCount;
    uint8_t reverse;
    uint8_t reserved922;
    float reserved923;
    int32_t linkGroup;
    int64_t linkRef;
    uint8_t levelsUnlinked;
    uint8_t reserved940;
    uint8_t reserved941;
    float reserved942;
    uint8_t reserved946;
    int32_t markCount;
    uint8_t soundMute;
    uint8_t panEnabled;
    float pan;  // 50 = centre
    uint8_t timesAreDoubles;  // 0 in older records (times stored as int64)
    uint8_t used;
    uint8_t reserved959;
    uint8_t aspectX;
    uint8_t aspectY;
    uint8_t reserved962;
    uint8_t liveInput;
    uint8_t freeLength;
    uint8_t pictureMute;
    int32_t splitChannel;  // 0: never split
    int8_t audioChannel;
    int32_t fixtureCount;
    int8_t lastFixture;
    uint8_t disabled;  // "Enable/Disable Clip"; the render skips a set clip
    uint8_t sequence;
    uint8_t dmxBlockPresent;
    uint8_t reserved979;
    uint8_t audioRouting;  // 255 default, 2 mono duplicated
    uint8_t fireworkPresent;
    int32_t subFireworkCount;
    uint8_t reserved986;
    uint8_t fieldMode;  // given to the clip's source on every player pass
    int32_t reserved988;  // handed to the viewer's device record
    int8_t dmxUniverse;
    uint8_t reserved993[9];

    // Defaults of a new clip, without drawing an id.
    void SetDefaults();
};

// The DMX channel block: the base channel is copied to every group channel.
struct CDmxChannelBlock {
    int16_t groupCount;  // 0..40
    int16_t groupChannels[40];  // 0-based
    uint8_t reserved82[200];
};
#pragma pack(pop)

static_assert(sizeof(CComponentData) == 1002);
static_assert(offsetof(CComponentData, id) == 4);
static_assert(offsetof(CComponentData, kind) == 12);
static_assert(offsetof(CComponentData, sourceKey) == 16);
static_assert(offsetof(CComponentData, name) == 66);
static_assert(offsetof(CComponentData, mediaMissing) == 193);
static_assert(offsetof(CComponentData, mediaIn) == 194);
static_assert(offsetof(CComponentData, mediaLength) == 202);
static_assert(offsetof(CComponentData, speed) == 210);
static_assert(offsetof(CComponentData, timelineStart) == 214);
static_assert(offsetof(CComponentData, timelineEnd) == 222);
static_assert(offsetof(CComponentData, mediaTimecode) == 230);
static_assert(offsetof(CComponentData, linkId) == 238);
static_assert(offsetof(CComponentData, linked) == 246);
static_assert(offsetof(CComponentData, streamIndex) == 250);
static_assert(offsetof(CComponentData, mediaPath) == 254);
static_assert(offsetof(CComponentData, notes) == 514);
static_assert(offsetof(CComponentData, width) == 714);
static_assert(offsetof(CComponentData, sampleRate) == 734);
static_assert(offsetof(CComponentData, frameDuration) == 738);
static_assert(offsetof(CComponentData, audioChannels) == 746);
static_assert(offsetof(CComponentData, videoStreams) == 750);
static_assert(offsetof(CComponentData, audioChannelIndex) == 754);
static_assert(offsetof(CComponentData, sourceIn) == 758);
static_assert(offsetof(CComponentData, fileDuration) == 766);
static_assert(offsetof(CComponentData, reelName) == 774);
static_assert(offsetof(CComponentData, levelCount) == 874);
static_assert(offsetof(CComponentData, levelMaximum) == 878);
static_assert(offsetof(CComponentData, levelValue) == 882);
static_assert(offsetof(CComponentData, levelByte) == 886);
static_assert(offsetof(CComponentData, levelOffset) == 887);
static_assert(offsetof(CComponentData, dmxBaseChannel) == 895);
static_assert(offsetof(CComponentData, videoStreamIndex) == 899);
static_assert(offsetof(CComponentData, trackOffset) == 903);
static_assert(offsetof(CComponentData, reserved911) == 911);
static_assert(offsetof(CComponentData, fieldOrder) == 912);
static_assert(offsetof(CComponentData, effectCount) == 917);
static_assert(offsetof(CComponentData, reverse) == 921);
static_assert(offsetof(CComponentData, linkGroup) == 927);
static_assert(offsetof(CComponentData, linkRef) == 931);
static_assert(offsetof(CComponentData, levelsUnlinked) == 939);
static_assert(offsetof(CComponentData, reserved942) == 942);
static_assert(offsetof(CComponentData, markCount) == 947);
static_assert(offsetof(CComponentData, soundMute) == 951);
static_assert(offsetof(CComponentData, panEnabled) == 952);
static_assert(offsetof(CComponentData, pan) == 953);
static_assert(offsetof(CComponentData, timesAreDoubles) == 957);
static_assert(offsetof(CComponentData, used) == 958);
static_assert(offsetof(CComponentData, aspectX) == 960);
static_assert(offsetof(CComponentData, liveInput) == 963);
static_assert(offsetof(CComponentData, freeLength) == 964);
static_assert(offsetof(CComponentData, pictureMute) == 965);
static_assert(offsetof(CComponentData, splitChannel) == 966);
static_assert(offsetof(CComponentData, audioChannel) == 970);
static_assert(offsetof(CComponentData, fixtureCount) == 971);
static_assert(offsetof(CComponentData, lastFixture) == 975);
static_assert(offsetof(CComponentData, disabled) == 976);
static_assert(offsetof(CComponentData, sequence) == 977);
static_assert(offsetof(CComponentData, dmxBlockPresent) == 978);
static_assert(offsetof(CComponentData, audioRouting) == 980);
static_assert(offsetof(CComponentData, fireworkPresent) == 981);
static_assert(offsetof(CComponentData, subFireworkCount) == 982);
static_assert(offsetof(CComponentData, fieldMode) == 987);
static_assert(offsetof(CComponentData, reserved988) == 988);
static_assert(offsetof(CComponentData, dmxUniverse) == 992);
static_assert(sizeof(CDmxChannelBlock) == 282);

inline constexpr int kMaxDmxCopies = 40;  // base channel plus group channels
inline constexpr int kDmxUniverseSize = 512;

class CComponent {
public:
    CComponent();  // new id of kind 2
    ~CComponent();
    CComponent(const CComponent&) = delete;
    CComponent& operator=(const CComponent&) = delete;

    // Deep copy (the id is the source's).
    CComponent& CopyFrom(const CComponent& src);
    // Whether this clip holds exactly what CopyFrom(other) would leave in it:
    // the header, the working fields and every list and block. False when in
    // doubt (a null entry in a list, say), never true for a difference.
    bool SameContent(const CComponent& other) const;

    // Content revisions. Every clip starts with a revision of its own and
    // draws a fresh one on every deep copy onto it and on Touch(). A list
    // kept in step with another (the timeline's rows, their clip views, a
    // list copied onto another) gives its clip the source's revision once it
    // has found or made them equal;
    // while neither is changed, the next sync then knows them equal without
    // comparing them. Code that changes a clip in place calls Touch().
    uint64_t Revision() const { return m_nRevision; }
    void Touch();
    void AdoptRevision(const CComponent& from) {
        m_nRevision = from.m_nRevision;
        m_nRetimedFrom = from.m_nRetimedFrom;
    }
    // SameContent, answered at once for a clip that took other's revision and
    // still has its times, selection and working fields (what edits change
    // in place most often, so a change there is seen even without Touch()).
    bool SameContentSynced(const CComponent& other) const;
    // A shift in time of a clip otherwise left as it was: a fresh revision,
    // and the clip keeps the revision it had just before, so that a copy
    // still at that revision can take the new times alone (TakeRetime)
    // instead of a comparison and a deep copy.
    void Retime();
    // For a copy at the revision other had before it was only shifted in
    // time since: takes other's times, selection and working fields (all
    // that can differ then) and its revision; false, with nothing done, for
    // any other copy.
    bool TakeRetime(const CComponent& other);
    // Whether this clip is a copy at other's revision that was only shifted
    // in time since (Retime): besides its times and working fields it holds
    // what other holds, as far as revisions tell (Touch()).
    bool RetimedFromRevisionOf(const CComponent& other) const {
        return m_nRetimedFrom != 0 && m_nRetimedFrom == other.m_nRevision;
    }

    // Sharing. A clip may be held by several lists at once (a project
    // timeline and the undo snapshots taken of it); it is then never changed
    // in place: its holders put a copy in its place before they change it.
    // Share adds a holder and gives the clip back; Release drops one and
    // destroys the clip with its last holder (CComponentTraits::Destroy).
    bool IsShared() const { return m_nHolders.load(std::memory_order_acquire) > 0; }
    static CComponent* Share(CComponent* clip);
    static void Release(CComponent* clip);

    // Clips are made and dropped by the thousand on an edit of a long
    // timeline: they live in slabs of their own, and a dropped clip's memory
    // is handed to the next clip made (ClipMemory.cpp).
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    // Bytes the clip slabs map (beside the heap), and the part of them held
    // for clips to come, holding no clip.
    static int64_t ClipSlabBytes();
    static int64_t IdleClipBytes();

    // Heap the constructor allocates besides the object (its firework's
    // child list), counted when clips are read from a stream.
    static const int64_t kOwnedHeapBytes;

    int Write(CMemFileStream* stream);
    // Reads one stored clip; -1 on a damaged or truncated record (the clip
    // then holds what was read before the damage and must be discarded).
    int Read(CMemFileStream* stream);

    // Timing.
    int64_t GetMediaDuration() const;
    int64_t TimelineToMediaFrame(double timelineMs) const;
    int64_t TimelineToFileFrame(double timelineMs) const;
    double LimitVarOut(int64_t timelineMs);
    double LimitVarIn(int64_t timelineMs);
    double SetTrimOut(int64_t timelineMs);
    double SetTrimIn(int64_t timelineMs);
    int EnsureDefaultLevels();
    int ResetLevelAnchors();
    int SetSequenceRate(double fps);
    // "1,5,9" (maxItems 0) or "001,005 ..." (at most maxItems group channels).
    int DmxChannelText(char* out, int outSize, int maxItems) const;
    int ParseDmxChannels(char* text);
    bool IsMovieContainer() const;

    // DMX: current channel values (envelopes at clip time 0) at the base
    // channel and every group channel; values are clamped, never wrapped.
    int RenderDmxValues(uint8_t* values, uint8_t* mask, int length);
    // The playback render of one clip at timeline time t (ms) into one
    // universe of kDmxUniverseSize slots: envelopes at the play position,
    // fixture effects applied, additive fixtures summed (capped at 255).
    int RenderDmxAt(uint8_t* universe, int64_t t);
    CLevelPointList* GetMainLevelList(float* outMax, float* outMin, bool singleChannelOnly);
    void FitEffectKeyGroups();
    void PruneLevelsToMedia();
    void DropLevelsOutsideMedia();
    bool MatchesViewerDevice(const DMX_DevViewer* device, int baseChannel, int universe);
    int FillViewerDevice(DMX_DevViewer* device, int baseChannel, int universe);

    CComponentData header{};
    CLockObj lock;
    CLevelPointList levels;
    CMarkerPointList marks;
    CEffectList effects;
    CDmxChannelBlock dmx{};
    CFixtureList fixtures;
    CFirework firework;
    CSubFireworkList subFireworks;

    // Working fields, never stored, copied by the deep copy.
    int32_t trackIndex = 0;
    int32_t selection = 0;
    int32_t rowValueA = 0;
    int32_t rowValueB = 0;
    int32_t rowValueC = 0;
    int32_t work[4] = {0, 1, 1, 1};
    int32_t work8[8] = {};
    int64_t work64 = 0;
    int32_t work32 = 0;
    uint8_t workFlag1 = 0;
    uint8_t workFlag2 = 0;

private:
    void CopyWorkingFields(const CComponent& src);
    void RetimeChannelEnvelopes();

    // Holders besides the first; 0 for a clip that one list owns alone.
    std::atomic<int32_t> m_nHolders{0};
    uint64_t m_nRevision = 0;
    // The revision just before the last shift in time; 0: changed since.
    uint64_t m_nRetimedFrom = 0;
};

// A time rounded to whole frames at the default rate.
double SnapToFrame(double ms);

struct CComponentTraits : CLockedListTraits<CComponent> {
    static void Destroy(CComponent* item) { CComponent::Release(item); }
    static CComponent* Clone(const CComponent& item) {
        auto* c = new CComponent();
        c->CopyFrom(item);
        return c;
    }
};

// Makes slot hold what a deep copy of from holds: a clip held by this slot
// alone is copied onto in place; a shared one is kept when it already holds
// that content, else released and replaced by a fresh copy.
void AssignClip(CComponent*& slot, const CComponent& from);
// The same, except that a slot that must change takes from itself, shared
// (CComponent::Share) instead of a copy: from's holders then never change it
// in place.
void AssignSharedClip(CComponent*& slot, CComponent& from);

class CComponentList : public CLockedList<CComponent, CComponentTraits> {
public:
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count);

    int GetTimeRange(int64_t* first, int64_t* last);
    int GetTimeRangeWith(int64_t range[2], int64_t from, int64_t to);
    void InitAudioPanning(bool monoSetup);
    int LayoutForDrop(int64_t dropTime);
    // Takes the clip out without destroying it (the caller owns it then):
    // 0, or -1 when index is outside the list.
    int DetachAt(int index, CComponent** detached = nullptr);
    // The first clip with that id, or null. Long lists answer from an id
    // index built on first use; every answer is checked against the list, so
    // inserts, removals, reordering and clips given new ids are seen without
    // being announced.
    CComponent* FindById(ObjectId id);
    int CollectLinked(ObjectId id, ObjectId id2, int kind, std::vector<CComponent*>* out);
    void RemoveById(ObjectId id, bool withLinked);
    void RemoveLinkedClips();

    // Stable selection sort by a column (see the column table of the views).
    int SortBy(int column, int descending);
    int ExpandStreams(int mode);
    int CollectDmxDevices(DmxDevViewerList* devices);

    int32_t sortColumn = -1;
    int32_t sortDirection = 0;

private:
    // Lists shorter than this are searched directly.
    static constexpr size_t kIdIndexFrom = 32;
    void RebuildIdIndex();
    // (id, position of its first clip), sorted; read and written under lock B.
    std::vector<std::pair<ObjectId, int32_t>> m_IdIndex;
    bool m_IdIndexStale = true;
};

#pragma pack(push, 1)
struct CSortData {
    int32_t trackIndex;
    int32_t position;  // index of the clip in its source list
    int32_t streamIndex;
    int32_t linked;
    int32_t reserved16;
    int32_t rowValueB;
    int32_t kind;
    ObjectId id;
    int64_t start;  // ms
    int64_t end;  // ms
    int64_t startFrame;
    int64_t endFrame;

    void SetFromComponent(const CComponent& clip);
};
#pragma pack(pop)

struct CSortDataTraits : CLockedListTraits<CSortData> {
    static constexpr bool kRemoveAllCounts = false;
};

class CSortDataList : public CLockedList<CSortData, CSortDataTraits> {
public:
    int SortByStart(int mode);

    int32_t trackIndex = 0;  // source track of the list
    int32_t kind = 0;  // kind of the clip that opened it
    int32_t sortColumn = -1;
    int32_t sortDirection = 0;
};

struct CSortDataListTraits : CLockedListTraits<CSortDataList> {
    static CSortDataList* Clone(const CSortDataList&) { return nullptr; }
    static constexpr bool kRemoveAllCounts = false;
};

class CSortDataListArray : public CLockedList<CSortDataList, CSortDataListTraits> {};

// Splits clips into one sort list per source track, each ordered by start.
int SortComponentsByTime(CSortDataListArray* out, CComponentList* clips);
