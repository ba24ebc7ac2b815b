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

// Deep copy of a clip list: destination lock A, source lock A, destination
// lock B. The destination's own clip objects take the copies in turn (a
// clip's CopyFrom sets everything it holds) and only the rest is made or
// destroyed: refreshing a copy from its master then allocates next to
// nothing.
void CopyClips(CComponentList& dst, const CComponentList& src) {
    CLockGuard a(dst.m_LockA, 0);
    std::vector<CComponent*> spare;
    {
        CLockGuard b(dst.m_LockB, 0);
        spare.swap(dst.RawArray());
        dst.IncrementModCount();
    }
    size_t next = 0;
    {
        CLockGuard sa(src.m_LockA, 0);
        CLockGuard b(dst.m_LockB, 0);
        auto& into = dst.RawArray();
        into.reserve(src.RawArray().size());
        for (const CComponent* c : src.RawArray()) {
            if (!c) {
                into.push_back(nullptr);
                continue;
            }
            CComponent* reused = nullptr;
            while (!reused && next < spare.size()) reused = spare[next++];
            if (reused)
                reused->CopyFrom(*c);
            else
                reused = CComponentTraits::Clone(*c);
            into.push_back(reused);
        }
    }
    for (; next < spare.size(); ++next)
        if (spare[next]) CComponentTraits::Destroy(spare[next]);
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
        // their clips do (see CopyClips).
        CLockGuard a(tracks.m_LockA, 0);
        std::vector<CTrack*> spare;
        {
            CLockGuard b(tracks.m_LockB, 0);
            spare.swap(tracks.RawArray());
            tracks.IncrementModCount();
        }
        size_t next = 0;
        {
            CLockGuard sa(source.tracks.m_LockA, 0);
            CLockGuard sb(source.tracks.m_LockB, 0);
            CLockGuard b(tracks.m_LockB, 0);
            for (const CTrack* t : source.tracks.RawArray()) {
                if (!t) continue;
                CTrack* reused = nullptr;
                while (!reused && next < spare.size()) reused = spare[next++];
                if (reused)
                    reused->CopyFrom(*t);
                else
                    reused = CTrackTraits::Clone(*t);
                tracks.RawArray().push_back(reused);
            }
        }
        for (; next < spare.size(); ++next)
            if (spare[next]) CTrackTraits::Destroy(spare[next]);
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
    {
        CLockGuard a(tracks.m_LockA, 0);
        tracks.RemoveAll();
        CLockGuard sa(source.tracks.m_LockA, 0);
        CLockGuard sb(source.tracks.m_LockB, 0);
        CLockGuard b(tracks.m_LockB, 0);
        // A null entry is dropped, as the copy drops it.
        for (CTrack* t : source.tracks.RawArray())
            if (t) tracks.RawArray().push_back(t);
        source.tracks.RawArray().clear();
        tracks.IncrementModCount();
        source.tracks.IncrementModCount();
    }
    {
        CLockGuard a(marks.m_LockA, 0);
        marks.RemoveAll();
        CLockGuard sa(source.marks.m_LockA, 0);
        CLockGuard sb(source.marks.m_LockB, 0);
        CLockGuard b(marks.m_LockB, 0);
        for (CMarkerPoint* m : source.marks.RawArray())
            if (m) marks.RawArray().push_back(m);
        source.marks.RawArray().clear();
        marks.IncrementModCount();
        source.marks.IncrementModCount();
    }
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
