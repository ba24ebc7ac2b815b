#include "common/model/Timeline.h"

#include <cstring>
#include <memory>
#include <unordered_map>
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

// Finds a clip by id among items: first at the position hint, else through an
// id index built on the first miss (the first entry of each id). Entries
// the caller nulls in items are no longer found.
class ClipFinder {
public:
    explicit ClipFinder(const std::vector<CComponent*>& items) : m_Items(items) {}

    // Position in items, or -1.
    ptrdiff_t Find(ObjectId id, size_t hint) {
        if (hint < m_Items.size() && m_Items[hint] && m_Items[hint]->header.id == id)
            return static_cast<ptrdiff_t>(hint);
        if (!m_Indexed) {
            m_Indexed = true;
            m_ById.reserve(m_Items.size());
            for (size_t i = 0; i < m_Items.size(); ++i)
                if (m_Items[i]) m_ById.emplace(+m_Items[i]->header.id, i);
        }
        auto it = m_ById.find(id);
        if (it == m_ById.end() || !m_Items[it->second] || m_Items[it->second]->header.id != id)
            return -1;
        return static_cast<ptrdiff_t>(it->second);
    }

private:
    const std::vector<CComponent*>& m_Items;
    std::unordered_map<ObjectId, size_t> m_ById;
    bool m_Indexed = false;
};

// Deep copy of a clip list (nulls kept): destination lock A, source lock A,
// destination lock B. The destination's clips take the copies: the one
// with the copy's id where there is one (a shared clip that already holds
// the copy is kept as it is, so a timeline that shares its clips with undo
// snapshots keeps sharing what an edit left alone), else any clip the
// destination holds alone; the rest are released. A clip the destination
// holds alone takes its source's revision: the two are known equal now, and
// an edit that later only shifts the copy in time can tell the source so
// without comparing them (CComponent::RetimedFromRevisionOf).
void CopyClips(CComponentList& dst, const CComponentList& src) {
    CLockGuard a(dst.m_LockA, 0);
    std::vector<CComponent*> spare = TakeItems(dst);
    CLockGuard sa(src.m_LockA, 0);
    CLockGuard b(dst.m_LockB, 0);
    const auto& from = src.RawArray();
    auto& into = dst.RawArray();
    into.reserve(from.size());
    ClipFinder byId(spare);
    size_t nextPrivate = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        const CComponent* item = from[i];
        if (!item) {
            into.push_back(nullptr);
            continue;
        }
        ptrdiff_t at = byId.Find(item->header.id, i);
        if (at < 0) {
            while (nextPrivate < spare.size() &&
                   (!spare[nextPrivate] || spare[nextPrivate]->IsShared()))
                ++nextPrivate;
            if (nextPrivate < spare.size()) at = static_cast<ptrdiff_t>(nextPrivate);
        }
        CComponent* slot = nullptr;
        if (at >= 0) std::swap(slot, spare[static_cast<size_t>(at)]);
        AssignClip(slot, *item);
        if (slot != item && !slot->IsShared()) slot->AdoptRevision(*item);
        into.push_back(slot);
    }
    for (CComponent* c : spare)
        if (c) CComponentTraits::Destroy(c);
}

// The clips of source in order (nulls kept), each one shared with alike's
// clip of the same id where that one holds the same content, else copied.
void CopyClipsSharing(CComponentList& dst, const CComponentList& src, const CComponentList* alike) {
    CLockGuard sa(src.m_LockA, 0);
    CLockGuard b(dst.m_LockB, 0);
    const auto& from = src.RawArray();
    auto& into = dst.RawArray();
    into.reserve(into.size() + from.size());
    static const std::vector<CComponent*> kNone;
    ClipFinder finder(alike ? alike->RawArray() : kNone);
    for (size_t i = 0; i < from.size(); ++i) {
        const CComponent* item = from[i];
        CComponent* kept = nullptr;
        if (item && alike) {
            const ptrdiff_t at = finder.Find(item->header.id, i);
            CComponent* candidate = at >= 0 ? alike->RawArray()[static_cast<size_t>(at)] : nullptr;
            if (candidate && candidate->SameContent(*item)) kept = CComponent::Share(candidate);
        }
        into.push_back(kept ? kept : item ? CComponentTraits::Clone(*item) : nullptr);
    }
    dst.IncrementModCount();
}

void CopyMarks(CMarkerPointList& dst, const CMarkerPointList& src) {
    CLockGuard a(dst.m_LockA, 0);
    dst.RemoveAll();
    CLockGuard sa(src.m_LockA, 0);
    CLockGuard b(dst.m_LockB, 0);
    for (const CMarkerPoint* m : src.RawArray())
        if (m) dst.RawArray().push_back(new CMarkerPoint(*m));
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
    fetched = {};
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
    CopyMarks(marks, source.marks);
    workCopied = source.workCopied;
    return *this;
}

CTimeline& CTimeline::CopyFromSharing(const CTimeline& source, const CTimeline& alike) {
    if (&source == this) return *this;
    fetched = {};
    header = source.header;
    {
        CLockGuard a(tracks.m_LockA, 0);
        tracks.RemoveAll();
        CLockGuard sa(source.tracks.m_LockA, 0);
        CLockGuard sb(source.tracks.m_LockB, 0);
        const auto& from = source.tracks.RawArray();
        const auto& others = alike.tracks.RawArray();
        for (size_t j = 0; j < from.size(); ++j) {
            const CTrack* t = from[j];
            if (!t) continue;
            // The track at the same place in alike, when it is the same track.
            const CTrack* o = j < others.size() ? others[j] : nullptr;
            if (o && o->header.id != t->header.id) o = nullptr;
            auto* copy = new CTrack();
            copy->header = t->header;
            CopyClipsSharing(copy->clips, t->clips, o ? &o->clips : nullptr);
            CLockGuard b(tracks.m_LockB, 0);
            tracks.RawArray().push_back(copy);
        }
        tracks.IncrementModCount();
    }
    CopyMarks(marks, source.marks);
    workCopied = source.workCopied;
    return *this;
}

CTimeline& CTimeline::TakeFrom(CTimeline& source) {
    if (&source == this) return *this;
    fetched = {};
    source.fetched = {};
    header = source.header;
    HandOverItems(tracks, source.tracks);
    HandOverItems(marks, source.marks);
    workCopied = source.workCopied;
    return *this;
}

void UnshareClips(CComponentList* clips) {
    if (!clips) return;
    CLockGuard b(clips->m_LockB, 0);
    for (CComponent*& c : clips->RawArray())
        if (c && c->IsShared()) {
            CComponent* own = CComponentTraits::Clone(*c);
            CComponent::Release(c);
            c = own;
        }
}

ClipsById SortClipsById(const CComponentList& clips) {
    ClipsById byId;
    byId.reserve(clips.RawArray().size());
    for (CComponent* c : clips.RawArray())
        if (c) byId.emplace_back(+c->header.id, c);
    std::stable_sort(byId.begin(), byId.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return byId;
}

void UnshareClips(CTimeline* timeline) {
    if (!timeline) return;
    CLockGuard a(timeline->tracks.m_LockA, 0);
    for (CTrack* t : timeline->tracks.RawArray())
        if (t) UnshareClips(&t->clips);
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
    fetched = {};
    CTimelineData h;
    if (ReadHeaderRecord(stream, h, kObjectKindTimeline) != 0) return -1;
    UpgradeHeaderTimes(h, kTimelineTimeOffsets);
    header = h;
    if (h.trackCount < 0 || h.trackCount > kMaxTracks) return -1;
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
