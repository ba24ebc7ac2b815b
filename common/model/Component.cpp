/*
 * Keeps a timeline clip's header, lists and times consistent while it is copied, streamed, trimmed
 * and retimed. Header times are milliseconds held as doubles, but the trim methods convert them to
 * whole frames with FrameOf(), do their limits there and go back through TimeOf(), so edges land
 * on frames. Touch() and Retime() stamp a change with a fresh revision, which TakeRetime() and
 * SameContentSynced() use to avoid full copies and comparisons. Write() and Read() must agree on
 * the order of the parts, and the header's counts tell Read() how many entries each list has.
 */
#include "common/model/Component.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/core/MemFileStream.h"
#include "common/core/Timecode.h"
#include "common/model/RecordStream.h"

using hx::model::ReadHeaderRecord;
using hx::model::ReadRaw;
using hx::model::UpgradeHeaderTimes;
using hx::model::WriteRaw;
using hx::model::WriteSizedRecord;

namespace {

int64_t FrameOf(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.GetFrame();
}

// TimeOf(1) serves below as the length of one frame.
double TimeOf(int64_t frame) {
    CTimecode tc;
    tc.SetFrame(static_cast<double>(frame));
    return tc.GetMs();
}

// A speed of zero counts as normal speed, which keeps the divisions by it defined.
double SpeedOf(const CComponentData& h) {
    return h.speed == 0.0f ? 1.0 : static_cast<double>(h.speed);
}

// Frame counts of the media axis expressed in timeline frames.
int64_t Scaled(int64_t frames, double s) {
    // Adding 0.4999 rounds to the nearest frame with an exact half going down: 101 media frames at
    // speed 2 give 50.5 + 0.4999, so 50. A zero speed leaves the count as it is.
    return s != 0.0 ? static_cast<int64_t>(static_cast<double>(frames) / s + 0.4999) : frames;
}

// Goes back from timeline to media frames with the same rounding. The round trip can lose a frame:
// 101 media frames at speed 2 became 50, which comes back as 100.
int64_t Unscaled(int64_t frames, double s) {
    return s != 0.0 ? static_cast<int64_t>(s * static_cast<double>(frames) + 0.4999) : frames;
}

// Name of a key group as a terminated string.
struct GroupName {
    // The name may fill its array with no terminator, so text must stay at least one byte longer
    // than CKeyGroup's name.
    explicit GroupName(const CKeyGroup& k) {
        std::memcpy(text, k.name, sizeof k.name);
        text[sizeof k.name] = 0;
    }
    char text[31];
};

// Read() hands these header fields to UpgradeHeaderTimes() before the header is stored in the
// clip.
constexpr int kClipTimeOffsets[] = {
    offsetof(CComponentData, mediaIn),       offsetof(CComponentData, mediaLength),
    offsetof(CComponentData, timelineStart), offsetof(CComponentData, timelineEnd),
    offsetof(CComponentData, mediaTimecode), offsetof(CComponentData, frameDuration),
    offsetof(CComponentData, sourceIn),      offsetof(CComponentData, fileDuration)};

}  // namespace

// Rounds to a frame boundary, a half going down. With frames of 40 ms, 60 gives 1.5 + 0.4999 and
// so 40, while 61 gives 80. A frame length of zero returns x unchanged instead of dividing by it.
double SnapToFrame(double x) {
    const double f = TimeOf(1);
    if (f == 0.0) return x;
    return static_cast<double>(static_cast<int64_t>(x / f + 0.4999)) * f;
}

void CComponentData::SetDefaults() {
    // Clearing the whole record also zeroes the bytes no line below sets, which matters because
    // SameContent() compares headers with memcmp.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    size = sizeof(CComponentData);
    speed = 1.0f;
    levelMaximum = 100.0f;
    levelOffset = 20.0f;
    pan = 50.0f;
    timesAreDoubles = 1;
}

const int64_t CComponent::kOwnedHeapBytes = sizeof(CFireworkList) + hx::model::kHeapBlockOverhead;

namespace {
// Revisions are unique across all clips, so that two clips answer the same
// one only when one of them adopted it from the other.
uint64_t NextClipRevision() {
    // Counting starts at 1, which leaves 0 free to mean "not retimed" in m_nRetimedFrom. Relaxed
    // order is enough, since only the uniqueness of the numbers counts.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

CComponent::CComponent() : m_nRevision(NextClipRevision()) {
    header.SetDefaults();
    header.id = NewObjectId(kObjectKindClip);
}

// Forgetting the retime makes TakeRetime() refuse this clip as a source, because more than its
// times may have changed.
void CComponent::Touch() {
    m_nRevision = NextClipRevision();
    m_nRetimedFrom = 0;
}

// Remembers the revision from which only times and working fields differ. If revision 7 becomes
// 12, a copy still at 7 can catch up through TakeRetime(). After a second Retime() the remembered
// one is 12, and the copy at 7 needs a full copy.
void CComponent::Retime() {
    m_nRetimedFrom = m_nRevision;
    m_nRevision = NextClipRevision();
}

// Works only while this clip still stands at the revision o was retimed from. On false nothing has
// changed here, and the caller has to copy or compare in full.
bool CComponent::TakeRetime(const CComponent& o) {
    if (&o == this || o.m_nRetimedFrom == 0 || m_nRevision != o.m_nRetimedFrom) return false;
    header.timelineStart = o.header.timelineStart;
    header.timelineEnd = o.header.timelineEnd;
    CopyWorkingFields(o);
    AdoptRevision(o);
    return true;
}

// An equal revision stands in for the lists and the rest of the header, while times and working
// fields are still compared one by one. Differing revisions alone do not mean different content:
// the full comparison then decides.
bool CComponent::SameContentSynced(const CComponent& o) const {
    const bool synced = m_nRevision == o.m_nRevision &&
        header.timelineStart == o.header.timelineStart &&
        header.timelineEnd == o.header.timelineEnd && trackIndex == o.trackIndex &&
        selection == o.selection && rowValueA == o.rowValueA && rowValueB == o.rowValueB &&
        rowValueC == o.rowValueC && std::memcmp(work, o.work, sizeof work) == 0 &&
        std::memcmp(work8, o.work8, sizeof work8) == 0 && work64 == o.work64 &&
        work32 == o.work32 && workFlag1 == o.workFlag1 && workFlag2 == o.workFlag2;
    return synced || SameContent(o);
}

CComponent::~CComponent() {
    lock.Close();
}

// These fields lie outside the header, so assigning the header does not carry them. A new working
// field has to be added here and to the comparisons in SameContent() and SameContentSynced().
void CComponent::CopyWorkingFields(const CComponent& src) {
    trackIndex = src.trackIndex;
    selection = src.selection;
    rowValueA = src.rowValueA;
    rowValueB = src.rowValueB;
    rowValueC = src.rowValueC;
    std::memcpy(work, src.work, sizeof work);
    std::memcpy(work8, src.work8, sizeof work8);
    work64 = src.work64;
    work32 = src.work32;
    workFlag1 = src.workFlag1;
    workFlag2 = src.workFlag2;
}

namespace {
// Most clips have no levels, effects or marks: an empty list copied onto an
// empty one is left alone instead of being emptied and refilled. The fixture
// list is always copied: its change count tells the DMX render plans that
// the clip was copied onto.
template <class List>
void CopyList(List& dst, const List& src) {
    if (dst.RawArray().empty() && src.RawArray().empty()) return;
    dst.CopyFrom(src);
}
}  // namespace

// Copying onto itself returns before Touch() and keeps the revision. Any other copy gets a
// revision of its own, not the source's, but takes over the source's object id with the header.
// The count of holders stays with this object.
CComponent& CComponent::CopyFrom(const CComponent& src) {
    if (&src == this) return *this;
    Touch();
    header = src.header;
    CopyWorkingFields(src);
    CopyList(levels, src.levels);
    CopyList(effects, src.effects);
    dmx = src.dmx;
    fixtures.CopyFrom(src.fixtures);
    firework.CopyFrom(src.firework);
    CopyList(subFireworks, src.subFireworks);
    CopyList(marks, src.marks);
    return *this;
}

// ---------------------------------------------------------------- stream

int CComponent::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    // The counts are set only where they differ: a clip shared with undo
    // snapshots may be read by another thread while a save writes it.
    if (const int n = levels.GetSize(); header.levelCount != n) header.levelCount = n;
    if (const int n = effects.GetSize(); header.effectCount != n) header.effectCount = n;
    if (const int n = fixtures.GetSize(); header.fixtureCount != n) header.fixtureCount = n;
    if (const int n = subFireworks.GetSize(); header.subFireworkCount != n)
        header.subFireworkCount = n;
    if (const int n = marks.GetSize(); header.markCount != n) header.markCount = n;
    // The flag is only raised here, not lowered: a header that already has it set writes the block
    // even with no groups.
    if (dmx.groupCount > 0 && header.dmxBlockPresent != 1) header.dmxBlockPresent = 1;
    // The header goes first because Read() needs its counts and flags to know what follows. A
    // failure further on leaves the parts already written in the stream.
    if (WriteSizedRecord(stream, &header, sizeof header) != 0) return -1;
    // Read() takes the parts in this same order: levels, effects, fixtures, marks, DMX block,
    // firework, sub-fireworks. Changing one side alone breaks the other.
    if (levels.WriteItems(stream) != 0 || effects.WriteItems(stream) != 0 ||
        fixtures.WriteItems(stream) != 0 || marks.WriteItems(stream) != 0)
        return -1;
    if (header.dmxBlockPresent && WriteRaw(stream, &dmx, sizeof dmx) != 0) return -1;
    if (header.fireworkPresent && firework.Write(stream) != 0) return -1;
    return subFireworks.WriteItems(stream);
}

int CComponent::Read(CMemFileStream* stream) {
    // The revision changes even when the read fails, since a failure midway can leave some parts
    // replaced and others not.
    Touch();
    if (!stream) return -1;
    CComponentData h;
    if (ReadHeaderRecord(stream, h, kObjectKindClip) != 0) return -1;
    UpgradeHeaderTimes(h, kClipTimeOffsets);
    header = h;
    if (levels.ReadItems(stream, h.levelCount) != 0) return -1;
    // From here on each count is replaced by what its list really holds after reading. The
    // corrected counts reach the clip only with the last header assignment, so an early return
    // leaves the record's own counts.
    h.levelCount = levels.GetSize();
    if (effects.ReadItems(stream, h.effectCount) != 0) return -1;
    h.effectCount = effects.GetSize();
    if (fixtures.ReadItems(stream, h.fixtureCount) != 0) return -1;
    h.fixtureCount = fixtures.GetSize();
    if (marks.ReadItems(stream, h.markCount) != 0) return -1;
    h.markCount = marks.GetSize();
    if (h.dmxBlockPresent) {
        // Reading into a local block keeps dmx as it was when the stream ends too early.
        CDmxChannelBlock block{};
        if (ReadRaw(stream, &block, sizeof block) != 0) return -1;
        dmx = block;
    }
    if (h.fireworkPresent && firework.Read(stream) != 0) return -1;
    if (subFireworks.ReadItems(stream, h.subFireworkCount) != 0) return -1;
    h.subFireworkCount = subFireworks.GetSize();
    header = h;
    return 0;
}

// ---------------------------------------------------------------- timing

int64_t CComponent::GetMediaDuration() const {
    // Answers timeline milliseconds, cut to a whole number: a 10000 ms file at speed 2 lasts 5000.
    // Images go by mediaLength, editable effects by the longer of both lengths, other kinds by the
    // file.
    const double s = SpeedOf(header);
    const double a = header.fileDuration / s;
    const double b = header.mediaLength / s;
    double r = a;
    if (header.kind == kClipEditableEffect)
        r = b >= a ? b : a;
    else if (header.kind == kClipImage)
        r = b;
    return static_cast<int64_t>(r);
}

// Counts in the media's own timecode, by adding mediaTimecode, where TimelineToFileFrame() counts
// from the start of the file. Neither clamps x, so a time outside the clip gives a frame outside
// its media range.
int64_t CComponent::TimelineToMediaFrame(double x) const {
    const double s = SpeedOf(header);
    double m;
    if (header.reverse)
        m = header.mediaLength + header.mediaIn + header.mediaTimecode -
            (x - header.timelineStart) * s - TimeOf(1) / 2.0;
    else
        m = (x - header.timelineStart) * s + header.mediaTimecode + header.mediaIn;
    return FrameOf(m);
}

int64_t CComponent::TimelineToFileFrame(double x) const {
    const double s = SpeedOf(header);
    double m;
    // Reversed, the clip's start shows the end of the media range. The half frame moves the time
    // off the boundary into the frame before it: with mediaIn 1000, mediaLength 2000 and 40 ms
    // frames, the clip's start gives 2980, inside the last frame, which begins at 2960.
    if (header.reverse)
        m = header.mediaLength + header.mediaIn - (x - header.timelineStart) * s - TimeOf(1) / 2.0;
    else
        m = (x - header.timelineStart) * s + header.mediaIn;
    return FrameOf(m);
}

static bool IsVideoOrAudio(const CComponentData& h) {
    return h.kind == kClipVideo || h.kind == kClipAudio;
}

// After a trim edge moved: media clips keep their media and change speed;
// others get media of the new length (spanFrames) from their start.
static void FitMediaToSpan(CComponentData& h, int64_t spanFrames) {
    if (IsVideoOrAudio(h)) {
        // The media length stays and the speed takes up the difference: 4000 ms of media over a
        // span of 2000 ms gives speed 2. An empty span falls back to speed 1.
        const double d = h.timelineEnd - h.timelineStart;
        h.speed = d == 0.0 ? 1.0f : static_cast<float>(h.mediaLength / d);
    } else {
        h.mediaLength = TimeOf(spanFrames);
        h.mediaIn = 0;
    }
}

// Takes milliseconds, with negative values read as 0, and keeps the clip at least one frame long:
// with the start at frame 10, a request for frame 5 puts the end at frame 11. Unlike SetTrimOut(),
// it changes the speed of video and audio instead of the media range.
double CComponent::LimitVarOut(int64_t t) {
    const int64_t b = FrameOf(static_cast<double>(std::max<int64_t>(t, 0)));
    const int64_t c = FrameOf(header.timelineStart);
    const int64_t end = std::max(b, c + 1);
    header.timelineEnd = TimeOf(end);
    FitMediaToSpan(header, end - c);
    return header.timelineEnd;
}

double CComponent::LimitVarIn(int64_t t) {
    const int64_t b = FrameOf(static_cast<double>(std::max<int64_t>(t, 0)));
    const int64_t d = FrameOf(header.timelineEnd);
    // The start stays at least one frame before the end, which does not move.
    const int64_t start = std::min(b, d - 1);
    header.timelineStart = TimeOf(start);
    FitMediaToSpan(header, d - start);
    return header.timelineStart;
}

// Fits the key points of effects and fixtures to mediaLength, so the new length must be in the
// header before the call. The clip's own levels are left alone.
void CComponent::RetimeChannelEnvelopes() {
    const auto len = static_cast<int64_t>(header.mediaLength);
    for (CEffect* e : effects.RawArray())
        if (e)
            for (CKeyGroup* k : e->keyGroups.RawArray())
                if (k) k->levels.ScaleTimesKeepFades(len);
    CLockGuard g(fixtures.m_Lock, 0);
    for (CFixture* f : fixtures.RawArray())
        if (f)
            for (CKeyGroup* k : f->keyGroups.RawArray())
                if (k) k->levels.ScaleTimesKeepFades(len);
}

// For these clips fileDuration follows a trim instead of limiting it. A clip with freeLength
// counts whatever its kind.
static bool IsGeneratedKind(const CComponentData& h) {
    return h.kind == kClipImage || h.kind == kClipTitle || h.kind == kClipDmx ||
        h.kind == kClipEffectLayer || h.freeLength;
}

double CComponent::SetTrimOut(int64_t t) {
    Touch();
    const double s = header.speed;
    int64_t b = FrameOf(static_cast<double>(std::max<int64_t>(t, 0)));
    const int64_t c = FrameOf(header.timelineStart);
    const int64_t d = FrameOf(header.timelineEnd);
    // File and media lengths are brought to timeline frames here, so that they can be compared
    // with the edges. Unscaled() takes the results back to media frames.
    const int64_t e = Scaled(FrameOf(header.fileDuration), s);
    const int64_t f = Scaled(FrameOf(header.mediaLength), s);
    const int64_t g = Scaled(FrameOf(header.mediaIn), s);
    b = std::max(b, c + 1);
    if (IsVideoOrAudio(header) && !header.freeLength) {
        if (!header.reverse) {
            // The clip can't run past the end of the file. At speed 2, a file of 200 frames with
            // mediaIn at 40 gives e = 100 and g = 20: from start 10, a request for 120 is cut to
            // 80 frames, so the end is 90 and the media length 160 frames.
            const int64_t len = std::min(b - c, e - g);
            header.mediaLength = TimeOf(Unscaled(len, s));
            header.timelineEnd = TimeOf(c + len);
        } else {
            // Reversed, the right edge shows the beginning of the media, so extending it uses up
            // mediaIn and can add at most g frames. The media's end stays fixed: with f = 50, g =
            // 20, d = 60 and e = 100, a request for 90 becomes 80, giving length 70 and in point
            // 0.
            b = std::min(b, d + g);
            const int64_t len = std::min(f + b - d, e);
            const int64_t in = std::max<int64_t>(f + g - len, 0);
            header.mediaLength = TimeOf(Unscaled(len, s));
            header.mediaIn = TimeOf(Unscaled(in, s));
            header.timelineEnd = TimeOf(b);
        }
    } else {
        header.timelineEnd = TimeOf(b);
        header.mediaLength = TimeOf(FrameOf(header.timelineEnd) - c);
        header.mediaIn = 0;
        if (IsGeneratedKind(header)) {
            // The length is set first because RetimeChannelEnvelopes() reads it from the header.
            header.fileDuration = header.mediaLength;
            RetimeChannelEnvelopes();
        }
    }
    return header.timelineEnd;
}

double CComponent::SetTrimIn(int64_t t) {
    Touch();
    const double s = header.speed;
    int64_t b = FrameOf(static_cast<double>(std::max<int64_t>(t, 0)));
    const int64_t c = FrameOf(header.timelineStart);
    const int64_t d = FrameOf(header.timelineEnd);
    const int64_t e = Scaled(FrameOf(header.mediaIn), s);
    const int64_t f = Scaled(FrameOf(header.mediaLength), s);
    const int64_t g = Scaled(FrameOf(header.fileDuration), s);
    b = std::min(b, d - 1);
    if (!(IsVideoOrAudio(header) && !header.freeLength)) {
        header.timelineStart = TimeOf(b);
        header.mediaLength = TimeOf(d - FrameOf(header.timelineStart));
        header.mediaIn = 0;
        if (IsGeneratedKind(header)) {
            header.fileDuration = header.mediaLength;
            RetimeChannelEnvelopes();
        }
    } else if (!header.reverse) {
        // The start can move left only as far as there is media before the in point. With c = 30,
        // d = 80, e = 20, f = 50 and g = 100, a request for 0 stops at 10: the length is 70 and
        // the in point 0.
        const int64_t len = std::min(d - std::max(b, c - e), g);
        const int64_t in = std::max<int64_t>(f + e - len, 0);
        header.mediaLength = TimeOf(Unscaled(len, s));
        header.mediaIn = TimeOf(Unscaled(in, s));
        header.timelineStart = TimeOf(d - len);
    } else {
        // Reversed, the left edge shows the end of the media, so the in point stays and v is the
        // start at which the file's remaining frames run out. With c = 30, e = 20, f = 50 and g =
        // 100, v is 0.
        const int64_t v = f + e + c - g;
        const int64_t len = std::min(c + f - std::max(b, v), g);
        const int64_t in = std::max<int64_t>(e, 0);
        header.mediaLength = TimeOf(Unscaled(len, s));
        header.mediaIn = TimeOf(Unscaled(in, s));
        header.timelineStart = TimeOf(d - len);
    }
    return header.timelineStart;
}

int CComponent::EnsureDefaultLevels() {
    Touch();
    CLockGuard g(levels.m_LockA, 0);
    // A list that already has points is left alone, as are kinds without a case below, though the
    // revision has changed by then.
    if (!levels.IsEmpty()) return 0;
    float startLevel, endLevel;
    switch (header.kind) {
    case kClipAudio:
        header.levelMaximum = 100.0f;
        header.levelByte = 0;
        startLevel = 80.0f;
        endLevel = 80.0f;
        break;
    case kClipDmx:
        header.levelMaximum = 255.0f;
        header.levelByte = 128;
        startLevel = 80.0f;
        endLevel = 128.0f;
        break;
    case kClipEditableEffect:
        header.levelMaximum = 100.0f;
        startLevel = 0.0f;
        endLevel = 100.0f;
        break;
    default: return 0;
    }
    // The points get anchor kinds but no times here; ResetLevelAnchors() is what places anchors.
    // They must come from new, since DropInnerOutside() deletes the points it takes out.
    auto* s = new CLevelPoint();
    s->level = startLevel;
    s->anchorKind = kAnchorStart;
    auto* e = new CLevelPoint();
    e->level = endLevel;
    e->anchorKind = kAnchorEnd;
    levels.Add(s);
    levels.Add(e);
    return 0;
}

// Sets the anchors of one driving list to 0 and fileDuration. That is the clip's own list when
// there are no fixtures, else the list of an enabled fixture with exactly one enabled key group:
// the first with a main channel name, or failing that the first found. Answers -1 when none
// qualifies.
int CComponent::ResetLevelAnchors() {
    Touch();
    levels.CollapseFadeMarks();
    CLevelPointList* driving = nullptr;
    if (fixtures.GetSize() == 0) {
        driving = &levels;
    } else {
        CLockGuard g(fixtures.m_Lock, 0);
        for (CFixture* f : fixtures.RawArray()) {
            if (!f || f->disabled || f->keyGroups.GetSize() != 1) continue;
            CKeyGroup* k = f->keyGroups.RawArray()[0];
            if (!k || k->disabled) continue;
            if (IsMainChannelName(GroupName(*k).text)) {
                driving = &k->levels;
                break;
            }
            if (!driving) driving = &k->levels;
        }
    }
    if (!driving) return -1;
    CLockGuard g(driving->m_LockA, 0);
    driving->SetAnchorTimes(0, static_cast<int64_t>(header.fileDuration));
    return 0;
}

int CComponent::SetSequenceRate(double fps) {
    Touch();
    // Written as negated comparisons so that NaN is refused along with zero and negative values.
    if (!(header.frameDuration > 0.0) || !(fps > 0.0)) return -1;
    // Keeps the number of frames and changes how long each lasts, with frameDuration in units of
    // 100 ns. 4000 ms at 400000 are 100 frames; at 50 fps frameDuration becomes 200000 and the
    // duration 2000 ms.
    const double n = header.fileDuration * 10000000.0 / header.frameDuration / 1000.0;
    header.sourceIn = 0;
    header.frameDuration = 10000000.0 / fps;
    header.fileDuration = header.frameDuration * n / 10000.0;
    if (header.videoStreams > 0 && header.audioChannels > 0) header.linked = 1;
    header.timelineEnd = header.mediaLength = header.fileDuration;
    header.timelineStart = header.mediaIn = 0;
    header.speed = 1.0f;
    header.sequence = 1;
    // The calls below read the media range from the header, so they come after the new times.
    // Levels inside the range are zeroed before the anchors move, and points outside it are
    // dropped again afterwards.
    PruneLevelsToMedia();
    ResetLevelAnchors();
    DropLevelsOutsideMedia();
    FitEffectKeyGroups();
    return 0;
}

bool CComponent::IsMovieContainer() const {
    if (header.kind != kClipVideo) return false;
    // The path may fill its array without a terminator, so the length is bounded by the array
    // size.
    std::string path(header.mediaPath, strnlen(header.mediaPath, sizeof header.mediaPath));
    // toupper() is undefined for negative values, hence the cast for bytes above 127.
    for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return path.find(".DPS") != std::string::npos || path.find(".DVA") != std::string::npos ||
        path.find(".MOV") != std::string::npos || path.find(".MP4") != std::string::npos;
}

// Prefers the first group with a main channel name and otherwise takes the first usable one,
// looking only at the first group of each fixture. Without fixtures outMax and outMin are not
// written, so the caller has to preset them. With fixtures but no usable group the result is null,
// and they hold the header's values.
CLevelPointList* CComponent::GetMainLevelList(float* outMax, float* outMin,
                                              bool singleChannelOnly) {
    Touch();  // the list is handed out to be changed
    if (fixtures.GetSize() == 0) return &levels;
    if (outMax) *outMax = header.levelMaximum;
    if (outMin) *outMin = static_cast<float>(header.levelValue);
    CLevelPointList* chosen = nullptr;
    CLockGuard g(fixtures.m_Lock, 0);
    for (CFixture* f : fixtures.RawArray()) {
        if (!f || f->disabled) continue;
        const auto& groups = f->keyGroups.RawArray();
        if (groups.empty() || (singleChannelOnly && groups.size() != 1)) continue;
        CKeyGroup* k = groups[0];
        if (!k || k->disabled) continue;
        const bool main = IsMainChannelName(GroupName(*k).text) != 0;
        if (chosen && !main) continue;
        chosen = &k->levels;
        if (outMax) *outMax = k->maxPercent;
        if (outMin) *outMin = k->minPercent;
        if (main) break;
    }
    return chosen;
}

void CComponent::FitEffectKeyGroups() {
    Touch();
    double len = header.fileDuration;
    if (header.kind == kClipEditableEffect)
        len = std::max(+header.mediaLength, +header.fileDuration);
    else if (header.kind == kClipImage)
        len = header.mediaLength;
    const auto l = static_cast<int64_t>(len);
    CLockGuard g(effects.m_LockA, 0);
    for (CEffect* e : effects.RawArray()) {
        if (!e) continue;
        for (CKeyGroup* k : e->keyGroups.RawArray()) {
            if (!k) continue;
            k->levels.ScaleTimesKeepFades(l);
            k->levels.SetAnchorTimes(0, l);
        }
    }
}

// Takes out inner points outside from..to, both ends included in the range: with 1000 to 3000, a
// point at 3000 stays and one at 3001 goes. Anchor points and null entries are kept wherever they
// are.
static void DropInnerOutside(CLevelPointList& list, double from, double to, bool zeroInside) {
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard a(list.m_LockA, 0);
        CLockGuard b(list.m_LockB, 0);
        auto& arr = list.RawArray();
        for (size_t i = 0; i < arr.size();) {
            CLevelPoint* p = arr[i];
            if (p && p->anchorKind == kAnchorInner) {
                const double t = static_cast<double>(p->time);
                if (t < from || t > to) {
                    removed.push_back(p);
                    arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(i));
                    // The next point has moved into this place, so the index must not advance.
                    continue;
                }
                if (zeroInside) p->level = 0.0f;
            }
            ++i;
        }
    }
    // The points are deleted only after they have left the list, both locks are released and the
    // change is counted.
    if (!removed.empty()) list.IncrementModCount();
    for (CLevelPoint* p : removed) delete p;
}

void CComponent::PruneLevelsToMedia() {
    Touch();
    // Besides dropping the points outside the media range, this sets the inner ones that remain to
    // level 0; DropLevelsOutsideMedia() keeps their levels.
    DropInnerOutside(levels, header.mediaIn, header.mediaIn + header.mediaLength, true);
}

void CComponent::DropLevelsOutsideMedia() {
    Touch();
    DropInnerOutside(levels, header.mediaIn, header.mediaIn + header.mediaLength, false);
}

void CSortData::SetFromComponent(const CComponent& clip) {
    trackIndex = clip.trackIndex;
    streamIndex = clip.header.streamIndex;
    linked = clip.header.linked;
    rowValueB = clip.rowValueB;
    kind = clip.header.kind;
    id = clip.header.id;
    start = static_cast<int64_t>(clip.header.timelineStart);
    end = static_cast<int64_t>(clip.header.timelineEnd);
    // Frames are taken from the times already cut to whole milliseconds, so 33.37 ms is looked up
    // as 33. The values are a snapshot, and later edits of the clip do not reach them.
    startFrame = FrameOf(static_cast<double>(start));
    endFrame = FrameOf(static_cast<double>(end));
}
