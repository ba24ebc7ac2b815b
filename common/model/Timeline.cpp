#include "common/model/Timeline.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/core/MemFileStream.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadHeaderRecord;
using hx::model::ReadListItems;
using hx::model::ReadRaw;
using hx::model::UpgradeHeaderTimes;
using hx::model::WriteListItems;
using hx::model::WriteRaw;
using hx::model::WriteSizedRecord;

namespace {
constexpr int kTrackTimeOffsets[] = {offsetof(CTrackData, trackStart),
                                     offsetof(CTrackData, trackEnd)};
constexpr int kTimelineTimeOffsets[] = {
    offsetof(CTimelineData, timecodeOffset),  offsetof(CTimelineData, length),
    offsetof(CTimelineData, activeAreaStart), offsetof(CTimelineData, activeAreaLength),
    offsetof(CTimelineData, markIn),          offsetof(CTimelineData, markOut),
    offsetof(CTimelineData, playFrame)};

// Empties list without destroying its objects, which the caller gets.
template <class List>
std::vector<typename List::Element*> TakeItems(List& list) {
    std::vector<typename List::Element*> items;
    CLockGuard b(list.m_LockB, 0);
    items.swap(list.RawArray());
    list.IncrementModCount();
    return items;
}

// Appends deep copies of from's entries to into. The objects of spare take
// the copies in turn (their CopyFrom sets everything they hold) and only the
// rest are cloned, so refreshing a copy from its master allocates next to
// nothing; the spare objects left over are destroyed. A null entry stays
// null when keepNulls, else it is left out.
template <class Traits, class T>
void CopyOntoSpare(std::vector<T*>& into, const std::vector<T*>& from, std::vector<T*>& spare,
                   bool keepNulls) {
    size_t next = 0;
    into.reserve(into.size() + from.size());
    for (const T* item : from) {
        if (!item) {
            if (keepNulls) into.push_back(nullptr);
            continue;
        }
        T* reused = nullptr;
        while (!reused && next < spare.size()) reused = spare[next++];
        if (reused)
            reused->CopyFrom(*item);
        else
            reused = Traits::Clone(*item);
        into.push_back(reused);
    }
    for (; next < spare.size(); ++next)
        if (spare[next]) Traits::Destroy(spare[next]);
    spare.clear();
}

// Moves src's objects into dst, whose own are destroyed; a null entry is
// dropped, as a copy drops it. Locks as a copy takes them.
template <class List>
void HandOverItems(List& dst, List& src) {
    CLockGuard a(dst.m_LockA, 0);
    dst.RemoveAll();
    CLockGuard sa(src.m_LockA, 0);
    CLockGuard sb(src.m_LockB, 0);
    CLockGuard b(dst.m_LockB, 0);
    for (auto* item : src.RawArray())
        if (item) dst.RawArray().push_back(item);
    src.RawArray().clear();
    src.IncrementModCount();
}

// Deep copy of a clip list: destination lock A, source lock A, destination
// lock B.
void CopyClips(CComponentList& dst, const CComponentList& src) {
    CLockGuard a(dst.m_LockA, 0);
    std::vector<CComponent*> spare = TakeItems(dst);
    CLockGuard sa(src.m_LockA, 0);
    CLockGuard b(dst.m_LockB, 0);
    CopyOntoSpare<CComponentTraits>(dst.RawArray(), src.RawArray(), spare, true);
}
}  // namespace

void CTrackData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    size = sizeof(CTrackData);
    reserved210 = 1.0f;
    height = 30;
    volume = 20.0f;
    timesAreDoubles = 1;
}

void CTimelineData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    size = sizeof(CTimelineData);
    zoomLevel = 2;
    zoomPercent = 50;
    reserved700 = 30;
    reserved704 = 30;
    timesAreDoubles = 1;
}

void CRepositoryData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    size = sizeof(CRepositoryData);
    extensionPresent = 1;
}

// ---------------------------------------------------------------- track

CTrack::CTrack() {
    header.SetDefaults();
    header.id = NewObjectId(kObjectKindTrack);
}

CTrack::~CTrack() {
    clips.RemoveAll();
    lock.Close();
}

CTrack& CTrack::CopyFrom(const CTrack& source) {
    if (&source == this) return *this;
    header = source.header;
    CopyClips(clips, source.clips);
    return *this;
}

int CTrack::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    header.clipCount = clips.GetSize();
    if (WriteSizedRecord(stream, &header, sizeof header) != 0) return -1;
    return clips.WriteItems(stream);
}

int CTrack::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CTrackData h;
    if (ReadHeaderRecord(stream, h, kObjectKindTrack) != 0) return -1;
    UpgradeHeaderTimes(h, kTrackTimeOffsets);
    header = h;
    const int rc = clips.ReadItems(stream, h.clipCount);
    h.clipCount = clips.GetSize();
    header = h;
    return rc;
}

int CTrackList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

int CTrackList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount);
}

// ---------------------------------------------------------------- timeline

CTimeline::CTimeline() {
    header.SetDefaults();
    header.id = NewObjectId(kObjectKindTimeline);
}

CTimeline::~CTimeline() {
    tracks.RemoveAll();
    marks.RemoveAll();
    lock.Close();
}

CTimeline& CTimeline::CopyFrom(const CTimeline& source) {
    if (&source == this) return *this;
    header = source.header;
    {
        // The tracks this timeline already has take the copies in turn, as
        // their clips do.
        CLockGuard a(tracks.m_LockA, 0);
        std::vector<CTrack*> spare = TakeItems(tracks);
        CLockGuard sa(source.tracks.m_LockA, 0);
        CLockGuard sb(source.tracks.m_LockB, 0);
        CLockGuard b(tracks.m_LockB, 0);
        CopyOntoSpare<CTrackTraits>(tracks.RawArray(), source.tracks.RawArray(), spare, false);
    }
    {
        CLockGuard a(marks.m_LockA, 0);
        marks.RemoveAll();
        CLockGuard sa(source.marks.m_LockA, 0);
        CLockGuard b(marks.m_LockB, 0);
        for (const CMarkerPoint* m : source.marks.RawArray())
            if (m) marks.RawArray().push_back(new CMarkerPoint(*m));
    }
    workCopied = source.workCopied;
    return *this;
}

CTimeline& CTimeline::TakeFrom(CTimeline& source) {
    if (&source == this) return *this;
    header = source.header;
    HandOverItems(tracks, source.tracks);
    HandOverItems(marks, source.marks);
    workCopied = source.workCopied;
    return *this;
}

int CTimeline::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    header.trackCount = tracks.GetSize();
    header.markCount = marks.GetSize();
    if (WriteSizedRecord(stream, &header, sizeof header) != 0) return -1;
    if (tracks.WriteItems(stream) != 0) return -1;
    return marks.WriteItems(stream);
}

int CTimeline::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CTimelineData h;
    if (ReadHeaderRecord(stream, h, kObjectKindTimeline) != 0) return -1;
    UpgradeHeaderTimes(h, kTimelineTimeOffsets);
    header = h;
    if (tracks.ReadItems(stream, h.trackCount) != 0) return -1;
    h.trackCount = tracks.GetSize();
    if (marks.ReadItems(stream, h.markCount) != 0) return -1;
    h.markCount = marks.GetSize();
    header = h;
    return 0;
}

// ---------------------------------------------------------------- repository

CRepository::CRepository() {
    header.SetDefaults();
    header.id = NewObjectId(kObjectKindRepository);
}

CRepository::~CRepository() {
    clips.RemoveAll();
    lock.Close();
}

CRepository& CRepository::CopyFrom(const CRepository& source) {
    if (&source == this) return *this;
    header = source.header;
    std::memcpy(extension, source.extension, sizeof extension);
    CopyClips(clips, source.clips);
    return *this;
}

int CRepository::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    header.clipCount = clips.GetSize();
    header.extensionPresent = 1;
    if (WriteSizedRecord(stream, &header, sizeof header) != 0) return -1;
    if (WriteRaw(stream, extension, kRepositoryExtensionSize) != 0) return -1;
    return clips.WriteItems(stream);
}

int CRepository::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CRepositoryData h;
    if (ReadHeaderRecord(stream, h, kObjectKindRepository) != 0) return -1;
    auto ext = std::make_unique<uint8_t[]>(kRepositoryExtensionSize);
    std::memset(ext.get(), 0, kRepositoryExtensionSize);
    if (h.extensionPresent && ReadRaw(stream, ext.get(), kRepositoryExtensionSize) != 0) return -1;
    header = h;
    std::memcpy(extension, ext.get(), kRepositoryExtensionSize);
    const int rc = clips.ReadItems(stream, h.clipCount);
    h.clipCount = clips.GetSize();
    header = h;
    return rc;
}
