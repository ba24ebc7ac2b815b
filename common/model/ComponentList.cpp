/*
 * Keeps the ordered clip list of a project: streaming it, measuring its time span, placing dropped
 * clips on tracks, finding, removing and sorting clips, and grouping them per track by start time.
 * Clips are tied together by linkId, which holds the id of a leader clip: ExpandStreams creates
 * such followers, RemoveLinkedClips and RemoveById take them out, and LayoutForDrop copies the
 * leader's times to them. Before a drop, ExpandStreams sets the track offsets that LayoutForDrop
 * later adds to the first free audio track. FindById goes through a sorted id index that can fall
 * behind the list and is checked on use.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

#include "common/core/MemFileStream.h"
#include "common/model/Component.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadListItems;
using hx::model::WriteListItems;

namespace {

// Media files carry at most this many streams of a kind worth a track each;
// larger counts come from damaged headers and would flood the list.
constexpr int kMaxExpandedStreams = 16;

// Ignores case and stops at a terminator or after n characters, so a fixed-size field that is
// filled to its last byte is not read past its end.
int CompareText(const char* a, const char* b, size_t n) {
    return strncasecmp(a, b, n);
}

// Needs only operator<. A NaN on either side yields 0, so such a clip counts as equal to its
// neighbour in SortBy.
template <class T>
int CompareValue(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// < 0, 0, > 0 as r's key compares to p's; 0 for columns without a key.
int CompareByColumn(const CComponent& r, const CComponent& p, int column) {
    const CComponentData& a = r.header;
    const CComponentData& b = p.header;
    switch (column) {
    case 0: return CompareText(a.mediaPath, b.mediaPath, sizeof a.mediaPath);
    case 1: return CompareText(a.name, b.name, sizeof a.name);
    case 2: return CompareValue<int32_t>(a.kind, b.kind);
    case 3: return CompareValue<int64_t>(a.id, b.id);
    case 4: return CompareValue<double>(a.mediaIn, b.mediaIn);
    // The out point of the media: in plus length.
    case 5: return CompareValue<double>(a.mediaIn + a.mediaLength, b.mediaIn + b.mediaLength);
    case 6: return CompareValue<double>(a.mediaLength, b.mediaLength);
    case 7: return CompareText(a.reelName, b.reelName, sizeof a.reelName);
    case 9: return CompareValue<double>(a.mediaTimecode, b.mediaTimecode);
    case 10: return CompareValue<double>(a.timelineStart, b.timelineStart);
    case 11: return CompareValue<double>(a.timelineEnd, b.timelineEnd);
    default: return 0;
    }
}

// Copies the leader's whole header, then puts back the id the new component was constructed with.
// Without that step both clips would share one id and lookups by id could not tell them apart.
// Only the header is copied; trackIndex is left for the caller to set.
CComponent* NewFollower(const CComponent& leader) {
    auto* f = new CComponent();
    const ObjectId own = f->header.id;
    f->header = leader.header;
    f->header.id = own;
    f->header.linkId = leader.header.id;
    return f;
}

}  // namespace

int CComponentList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

// Replaces the contents: the present clips are removed first, so what is read is not appended to
// them.
int CComponentList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount);
}

// Gives the smallest and largest clip time, cut to whole units. Both ends of a clip feed both
// limits, so a clip whose end lies before its start is still covered. With no clips the result is
// 0 to 0. Either pointer may be null.
int CComponentList::GetTimeRange(int64_t* first, int64_t* last) {
    CLockGuard g(m_LockB, 0);
    int64_t lo = 0, hi = 0;
    bool any = false;
    for (const CComponent* c : m_Array) {
        if (!c) continue;
        const auto s = static_cast<int64_t>(c->header.timelineStart);
        const auto e = static_cast<int64_t>(c->header.timelineEnd);
        if (!any) {
            lo = std::min(s, e);
            hi = std::max(s, e);
            any = true;
        } else {
            lo = std::min({lo, s, e});
            hi = std::max({hi, s, e});
        }
    }
    if (first) *first = lo;
    if (last) *last = hi;
    return 0;
}

// Spans all clips and then widens the span to take in from..to; equal from and to mean no extra
// span. Clips at 100..200 with from 50 and to 150 give 50..200. With no clips the values already
// in range are kept and widened, so the caller must fill range beforehand.
int CComponentList::GetTimeRangeWith(int64_t range[2], int64_t from, int64_t to) {
    if (!range) return -1;
    {
        CLockGuard g(m_LockB, 0);
        bool any = false;
        for (const CComponent* c : m_Array) {
            if (!c) continue;
            const auto s = static_cast<int64_t>(c->header.timelineStart);
            const auto e = static_cast<int64_t>(c->header.timelineEnd);
            // The first clip overwrites whatever the caller passed in; later clips only widen it.
            range[0] = any ? std::min(range[0], s) : s;
            range[1] = any ? std::max(range[1], e) : e;
            any = true;
        }
    }
    if (from != to) {
        range[0] = std::min(range[0], from);
        range[1] = std::max(range[1], to);
    }
    return 0;
}

// Without monoSetup each audio clip gets routing 255. With it only single-channel clips change,
// and audio clips with other channel counts keep their routing and pan. No lock is taken here.
void CComponentList::InitAudioPanning(bool monoSetup) {
    for (CComponent* c : m_Array) {
        if (!c || c->header.kind != kClipAudio) continue;
        if (!monoSetup) {
            c->header.audioRouting = 255;
        } else if (c->header.audioChannels == 1) {
            c->header.audioRouting = 2;
            c->header.panEnabled = 1;
            c->header.pan = 50.0f;
        }
    }
}

// Turns clip times relative to the drop into timeline times and lays unlinked clips one after
// another. Works in three passes over the same array: find the first track above the pictures, put
// audio there, then assign times. A clip without a slot for its track keeps its times unless it is
// linked.
int CComponentList::LayoutForDrop(int64_t dropTime) {
    constexpr int kTracks = 31;
    double ends[kTracks];
    // Every track starts out ending at the drop time, so the first clip lands exactly there, apart
    // from frame snapping.
    std::fill(std::begin(ends), std::end(ends), static_cast<double>(dropTime));
    int p = 0;
    bool anyPicture = false;
    for (const CComponent* c : m_Array) {
        if (!c) continue;
        const int k = c->header.kind;
        if (k == kClipVideo || k == kClipGpuEffect || k == kClipImage || k == kClipTitle ||
            k == kClipLive) {
            // p becomes one more than the highest picture track: pictures on tracks 0 and 1 give
            // 2, and an audio clip with trackOffset 1 then goes to track 3. Without pictures p
            // stays 0.
            p = anyPicture ? std::max(p, c->trackIndex + 1) : c->trackIndex + 1;
            anyPicture = true;
        }
    }
    for (CComponent* c : m_Array)
        if (c && c->header.kind == kClipAudio) c->trackIndex = p + c->header.trackOffset;
    // Track indexes outside 0..30 have no end slot and are left where they are.
    auto slot = [](int track) { return track >= 0 && track < 30; };
    for (CComponent* c : m_Array) {
        if (!c) continue;
        // A follower takes its leader's times as they stand at this moment, so the leader has to
        // come earlier in the list to have been placed already. ExpandStreams keeps that order by
        // adding followers right behind their leader.
        if (c->header.linkId != 0) {
            const CComponent* leader = nullptr;
            for (const CComponent* o : m_Array)
                if (o && o->header.id == c->header.linkId) {
                    leader = o;
                    break;
                }
            // A follower whose leader is not in the list keeps its times.
            if (!leader) continue;
            c->header.timelineStart = leader->header.timelineStart;
            c->header.timelineEnd = leader->header.timelineEnd;
            if (slot(c->trackIndex) && slot(leader->trackIndex))
                ends[c->trackIndex] = ends[leader->trackIndex];
        } else if (slot(c->trackIndex)) {
            // The latest end over all tracks is used, not that of the clip's own track, so clips
            // on different tracks also follow each other. Dropped at 1000, clips of 0..100 and
            // 0..50 become 1000..1100 and 1100..1150 when those times already lie on frames.
            const double start = *std::max_element(std::begin(ends), std::end(ends));
            const double ns = SnapToFrame(start + c->header.timelineStart);
            const double ne = SnapToFrame(start + c->header.timelineEnd);
            c->header.timelineStart = ns;
            c->header.timelineEnd = ne;
            ends[c->trackIndex] = start + (ne - ns);
        }
    }
    return 0;
}

// Takes the entry out without destroying it; the caller receives the pointer and is responsible
// for it from then on. An index out of range returns -1 and leaves *detached untouched.
int CComponentList::DetachAt(int index, CComponent** detached) {
    CComponent* c = nullptr;
    {
        CLockGuard g(m_LockB, 0);
        if (index < 0 || static_cast<size_t>(index) >= m_Array.size()) return -1;
        c = m_Array[static_cast<size_t>(index)];
        m_Array.erase(m_Array.begin() + index);
    }
    if (detached) *detached = c;
    return 0;
}

// Fills the index with (id, position) pairs and sorts them by id, then position. Null entries are
// left out. Takes no lock itself; FindById calls it with m_LockB held.
void CComponentList::RebuildIdIndex() {
    m_IdIndex.clear();
    m_IdIndex.reserve(m_Array.size());
    for (size_t i = 0; i < m_Array.size(); ++i)
        if (m_Array[i]) {
            const ObjectId id = m_Array[i]->header.id;  // a packed field: copied, not bound
            m_IdIndex.emplace_back(id, static_cast<int32_t>(i));
        }
    // Equal ids keep their list order, so the first of them is found first.
    std::sort(m_IdIndex.begin(), m_IdIndex.end());
    m_IdIndexStale = false;
}

CComponent* CComponentList::FindById(ObjectId id) {
    CLockGuard g(m_LockB, 0);
    auto scan = [&]() -> CComponent* {
        for (CComponent* c : m_Array)
            if (c && c->header.id == id) return c;
        return nullptr;
    };
    // Short lists are scanned directly and never touch the index.
    if (m_Array.size() < kIdIndexFrom) return scan();
    // The list is edited through many paths (inserts, removals, sorts, ids
    // assigned in place), so the index is never trusted blindly: a hit must
    // still hold that id at that place, and the index is rebuilt once when it
    // does not. Ids an index misses are looked for in the list itself.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_IdIndexStale) RebuildIdIndex();
        // INT32_MIN sorts before every real position, so the search stops at the first pair with
        // this id, not in the middle of a run of equal ids.
        auto it = std::lower_bound(m_IdIndex.begin(), m_IdIndex.end(),
                                   std::pair<ObjectId, int32_t>{id, INT32_MIN});
        if (it == m_IdIndex.end() || it->first != id) break;
        const size_t pos = static_cast<size_t>(it->second);
        if (pos < m_Array.size() && m_Array[pos] && m_Array[pos]->header.id == id)
            return m_Array[pos];
        // The entry no longer matches the list, so the second attempt rebuilds the index before
        // searching again.
        m_IdIndexStale = true;
    }
    // Reached when the index has no entry for the id, for instance because the clip was added
    // after the last rebuild. A clip found here proves the index is behind, so the next lookup
    // rebuilds it. An unknown id costs a full scan on each call.
    CComponent* c = scan();
    if (c) m_IdIndexStale = true;
    return c;
}

// Appends to out without clearing it. The pointers still belong to the list, and no lock is taken
// here.
int CComponentList::CollectLinked(ObjectId id, ObjectId id2, int kind,
                                  std::vector<CComponent*>* out) {
    if (!out) return -1;
    for (CComponent* c : m_Array) {
        if (!c) continue;
        // The kind filter only holds back clips whose linked flag is set; a clip with linked 0
        // passes whatever its kind, and kind 0 lets all through.
        const bool candidate = c->header.linked == 0 || kind == 0 || kind == c->header.kind;
        if (!candidate) continue;
        const ObjectId cid = c->header.id;
        const ObjectId link = c->header.linkId;
        // A linkId of 0 means no leader, so it is never compared; otherwise id 0 would match every
        // unlinked clip. id2 is optional and ignored when 0.
        if (id == cid || (link != 0 && id == link) || (id2 != 0 && (id2 == cid || id2 == link)))
            out->push_back(c);
    }
    return 0;
}

// Clips are taken out under the lock but destroyed after it is released, so no destructor runs
// while the list is held.
void CComponentList::RemoveById(ObjectId id, bool withLinked) {
    std::vector<CComponent*> removed;
    {
        CLockGuard g(m_LockB, 0);
        ObjectId leader = 0;
        for (size_t i = 0; i < m_Array.size();) {
            CComponent* c = m_Array[i];
            if (c && (c->header.id == id || (withLinked && c->header.linkId == id))) {
                // Remembers the leader of a removed follower. If clip 11 has linkId 10, removing
                // 11 with withLinked sets leader to 10 and the second pass removes clip 10. If id
                // was the leader itself, it is already gone by then and that pass finds nothing.
                if (c->header.linkId != 0) leader = c->header.linkId;
                removed.push_back(c);
                m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(i));
                ++m_nModCount;
                // The next clip has moved into place i, so i must not advance.
                continue;
            }
            ++i;
        }
        if (withLinked && leader != 0) {
            for (size_t i = 0; i < m_Array.size();) {
                CComponent* c = m_Array[i];
                if (c && c->header.id == leader) {
                    removed.push_back(c);
                    m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(i));
                    ++m_nModCount;
                    continue;
                }
                ++i;
            }
        }
    }
    for (CComponent* c : removed) CComponentTraits::Destroy(c);
}

void CComponentList::RemoveLinkedClips() {
    std::vector<CComponent*> removed;
    {
        CLockGuard g(m_LockB, 0);
        // Partitioning keeps the order of the remaining clips and leaves the pointers of the
        // followers intact at the back, where they are collected for destruction. Null entries
        // stay in the list.
        auto it = std::stable_partition(m_Array.begin(), m_Array.end(),
                                        [](CComponent* c) { return !c || c->header.linkId == 0; });
        removed.assign(it, m_Array.end());
        m_Array.erase(it, m_Array.end());
        if (!removed.empty()) ++m_nModCount;
    }
    for (CComponent* c : removed) CComponentTraits::Destroy(c);
}

int CComponentList::SortBy(int column, int descending) {
    sortColumn = column;
    sortDirection = descending;
    CLockGuard g(m_LockB, 0);
    // The array is emptied into rest and refilled in order. Positions held by the id index are
    // outdated afterwards; FindById notices this by checking each hit.
    std::vector<CComponent*> rest;
    std::vector<CComponent*> sorted;
    rest.swap(m_Array);
    sorted.reserve(rest.size());
    // Selection sort: only a strictly better key replaces the current choice,
    // so equal keys keep their order in both directions.
    while (!rest.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < rest.size(); ++i) {
            const CComponent* r = rest[best];
            const CComponent* p = rest[i];
            // A null entry is never chosen ahead of a clip, but once it is first in rest nothing
            // can replace it and it is moved over at once.
            if (!r || !p) continue;
            const int cmp = CompareByColumn(*r, *p, column);
            // Sorting the names b, a, A upwards picks a first; A compares equal and does not
            // replace it, so the result is a, A, b.
            if (descending ? cmp < 0 : cmp > 0) best = i;
        }
        sorted.push_back(rest[best]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
    }
    m_Array.swap(sorted);
    return 0;
}

// Gives further streams of a clip their own linked clips, inserted right behind it. Mode 0 expands
// only clips whose linked flag is 0, mode 1 all unlinked ones; other modes add nothing. Followers
// from an earlier run are removed first, so repeated calls do not pile them up.
int CComponentList::ExpandStreams(int mode) {
    RemoveLinkedClips();
    CLockGuard g(m_LockB, 0);
    std::vector<CComponent*> order;
    order.reserve(m_Array.size());
    for (CComponent* c : m_Array) {
        order.push_back(c);
        if (!c || c->header.linkId != 0) continue;
        const bool qualifies = (mode == 0 && c->header.linked == 0) || mode == 1;
        if (!qualifies) continue;
        // The unary plus makes a temporary int, since std::min takes references and these header
        // fields are packed.
        const int audio = std::min(+c->header.audioChannels, kMaxExpandedStreams);
        if (c->header.kind == kClipAudio) {
            // Starts at 1 because the clip itself stands for the first channel: 4 channels add
            // three followers, on tracks 1 to 3.
            for (int ch = 1; ch < audio; ++ch) {
                CComponent* f = NewFollower(*c);
                f->header.audioChannelIndex = ch;
                f->trackIndex = ch;
                f->header.trackOffset = ch;
                f->EnsureDefaultLevels();
                f->header.freeLength = c->header.freeLength;
                order.push_back(f);
            }
        } else {
            const int v = std::min(+c->header.videoStreams, kMaxExpandedStreams);
            for (int s = 1; s < v; ++s) {
                CComponent* f = NewFollower(*c);
                f->header.videoStreamIndex = s;
                f->trackIndex = s;
                f->header.trackOffset = s;
                order.push_back(f);
            }
            for (int ch = 0; ch < audio; ++ch) {
                CComponent* f = NewFollower(*c);
                f->header.kind = kClipAudio;
                f->header.audioChannelIndex = ch;
                // Audio goes on the tracks after the video streams. Two video streams and two
                // channels give a video follower on track 1 and audio on tracks 2 and 3, with
                // offsets 0 and 1. A negative stream count is treated as 0 here.
                f->trackIndex = std::max(v, 0) + ch;
                f->header.trackOffset = ch;
                f->EnsureDefaultLevels();
                order.push_back(f);
            }
        }
    }
    // Clips are only ever added in this loop, so an equal size means that nothing changed.
    if (order.size() != m_Array.size()) ++m_nModCount;
    m_Array.swap(order);
    return 0;
}

// Lists each device addressed by the clips once. Entries already present and those added during
// this run are both searched, so clips sharing a device produce a single entry.
int CComponentList::CollectDmxDevices(DmxDevViewerList* devices) {
    if (!devices) return -1;
    const size_t n = m_Array.size();
    for (size_t i = 0; i < n; ++i) {
        CComponent* c = m_Array[i];
        if (!c) continue;
        const int u = c->header.dmxUniverse;
        const int groups = c->dmx.groupCount;
        if (groups < 0) continue;
        // One base channel plus at most 40 groups: 3 groups give 4 rounds, 50 groups give 41.
        // Round 0 uses the header's base channel and round k uses group k - 1.
        const int channels = 1 + std::min(groups, 40);
        for (int k = 0; k < channels; ++k) {
            const int b = k == 0 ? c->header.dmxBaseChannel : c->dmx.groupChannels[k - 1];
            bool matched = false;
            for (DMX_DevViewer* e : devices->entries)
                if (c->MatchesViewerDevice(e, b, u)) {
                    matched = true;
                    break;
                }
            if (matched) continue;
            auto* entry = new DMX_DevViewer();
            c->FillViewerDevice(entry, b, u);
            entry->data.universe = static_cast<int16_t>(u);
            entry->data.clipValue = c->header.reserved988;
            devices->entries.push_back(entry);
        }
    }
    return 0;
}

// Puts entries in ascending order of start; equal starts keep their order and a null entry counts
// as start 0. Column 8 is the one recorded for this order.
int CSortDataList::SortByStart(int mode) {
    sortColumn = 8;
    sortDirection = mode;
    if (m_Array.size() >= 2)
        std::stable_sort(m_Array.begin(), m_Array.end(),
                         [](const CSortData* a, const CSortData* b) {
                             const int64_t sa = a ? a->start : 0;
                             const int64_t sb = b ? b->start : 0;
                             return sa < sb;
                         });
    return 0;
}

// Rebuilds out as one list per track, each ordered by start time. Clips on tracks 0, 1, 0 give two
// lists, the first holding positions 0 and 2. Holds the clip list's m_LockA throughout.
int SortComponentsByTime(CSortDataListArray* out, CComponentList* clips) {
    if (!clips) return -1;
    if (!out) return -1;
    out->RemoveAll();
    CLockGuard g(clips->m_LockA, 0);
    auto& arr = clips->RawArray();
    for (size_t i = 0; i < arr.size(); ++i) {
        const CComponent* c = arr[i];
        if (!c) continue;
        CSortDataList* list = nullptr;
        auto& lists = out->RawArray();
        for (auto it = lists.rbegin(); it != lists.rend(); ++it)
            if (*it && (*it)->trackIndex == c->trackIndex) {
                list = *it;
                break;
            }
        if (!list) {
            list = new CSortDataList();
            list->trackIndex = c->trackIndex;
            // The kind is that of the first clip met on the track; later clips do not change it.
            list->kind = c->header.kind;
            list->sortColumn = 8;
            list->sortDirection = 0;
            out->Add(list);
        }
        auto* d = new CSortData{};
        d->SetFromComponent(*c);
        // Index of the clip in the unsorted clip array, kept so that an entry can be traced back
        // after sorting. It holds only until that array is reordered or edited.
        d->position = static_cast<int32_t>(i);
        list->Add(d);
    }
    for (CSortDataList* l : out->RawArray())
        if (l) l->SortByStart(0);
    return 0;
}
