// Fetch and store by ObjectId: deep copies between a caller's objects and
// the project's masters, the collectors and the in-place clip updates.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/model/MasterWalk.h"
#include "app/model/Project.h"
#include "common/model/DmxDevViewer.h"

namespace {

// First master (in list order) with the id, under the list's lock A.
template <class List, class Fn>
bool WithFirstMaster(List* list, ObjectId id, int tag, Fn fn) {
    // The lock stays held while fn runs, so fn works on the master with the list locked. A second
    // master with the same id is never reached, and the result tells a caller whether fn ran at
    // all, which the stores use to decide about their counters.
    CLockGuard a(list->m_LockA, tag);
    const int n = list->GetSize();
    for (int i = 0; i < n; ++i) {
        auto* m = list->GetAt(i);
        if (m && m->header.id == id) {
            fn(m);
            return true;
        }
    }
    return false;
}

}  // namespace

using hx::project::ForEachMasterTrack;

// The id to look for comes from the caller's own object. An unknown id leaves that object as it
// was and still gives 0; only a null pointer gives -1, so the return value doesn't tell whether a
// master was found.
int CProject::FetchTimeline(CTimeline* copy) {
    if (!copy) return -1;
    // Read before the copy: a change made meanwhile raises it past this.
    const uint64_t revision = TimelineRevision();
    WithFirstMaster(m_pTimelines, copy->header.id, 47, [&](CTimeline* m) {
        copy->CopyFrom(*m);
        // Stamped only when a master was copied, under the same list lock, so a copy with an
        // unknown id keeps the stamp it had.
        copy->fetched = {this, revision};
    });
    return 0;
}

// The edit generation rises only when a master took the content, but TimelinesChanged is called
// even for an unknown id.
int CProject::StoreTimeline(const CTimeline* copy) {
    if (!copy) return -1;
    if (WithFirstMaster(m_pTimelines, copy->header.id, 41,
                        [&](CTimeline* m) { m->CopyFrom(*copy); }))
        ++m_nEditGeneration;
    TimelinesChanged();
    return 0;
}

int CProject::FetchTimelineHeaders(CTimeline* copy) {
    if (!copy) return -1;
    WithFirstMaster(m_pTimelines, copy->header.id, 47, [&](CTimeline* m) {
        copy->header = m->header;
        // Both track lists stay locked while they are paired, the caller's first and the master's
        // second, inside the lock of the project's list.
        CLockGuard ta(copy->tracks.m_LockA, 0);
        CLockGuard ma(m->tracks.m_LockA, 0);
        auto& mine = copy->tracks.RawArray();
        const auto& theirs = m->tracks.RawArray();
        // Tracks are paired by position and then checked by id, so a track that stands elsewhere
        // in the master keeps its old header. With ids 5, 6, 7 in the copy and 5, 7 in the master,
        // only the first is refreshed: 6 meets 7, and the third has no partner.
        for (size_t j = 0; j < mine.size() && j < theirs.size(); ++j)
            if (mine[j] && theirs[j] && mine[j]->header.id == theirs[j]->header.id)
                mine[j]->header = theirs[j]->header;
    });
    return 0;
}

int CProject::StoreTimelineHeader(const CTimeline* copy) {
    if (!copy) return -1;
    if (WithFirstMaster(m_pTimelines, copy->header.id, 41,
                        [&](CTimeline* m) { m->header = copy->header; }))
        ++m_nEditGeneration;
    TimelinesChanged();
    return 0;
}

int CProject::FetchTimelineMarks(CTimeline* copy) {
    if (!copy) return -1;
    WithFirstMaster(m_pTimelines, copy->header.id, 47, [&](CTimeline* m) {
        // The count lives in the header and the marks in a list of their own; both are taken under
        // one lock so that they come from the same state.
        copy->header.markCount = m->header.markCount;
        copy->marks.CopyFrom(m->marks);
    });
    return 0;
}

int CProject::StoreTimelineMarks(const CTimeline* copy) {
    if (!copy) return -1;
    if (WithFirstMaster(m_pTimelines, copy->header.id, 41, [&](CTimeline* m) {
            m->header.markCount = copy->header.markCount;
            m->marks.CopyFrom(copy->marks);
        })) {
        // Both counters rise only when a master with the id took the marks.
        ++m_nUnsavedChanges;
        ++m_nEditGeneration;
    }
    TimelinesChanged();
    return 0;
}

namespace {
// Serves both directions: a fetch passes the caller's copy as the target, a store passes the
// master. Only the two fields below are written, and the rest of each track header stays.
void CopyLayout(CTimeline* to, const CTimeline* from) {
    auto& a = to->tracks.RawArray();
    const auto& b = from->tracks.RawArray();
    // Tracks are matched by position alone, without comparing ids, so timelines with different
    // track counts are left untouched rather than paired wrongly.
    if (a.size() != b.size()) return;
    for (size_t j = 0; j < a.size(); ++j)
        if (a[j] && b[j]) {
            a[j]->header.volume = b[j]->header.volume;
            a[j]->header.reserved235 = b[j]->header.reserved235;
        }
}
}  // namespace

int CProject::FetchTrackLayout(CTimeline* copy) {
    if (!copy) return -1;
    WithFirstMaster(m_pTimelines, copy->header.id, 43, [&](CTimeline* m) { CopyLayout(copy, m); });
    return 0;
}

int CProject::StoreTrackLayout(const CTimeline* copy) {
    if (!copy) return -1;
    WithFirstMaster(m_pTimelines, copy->header.id, 44, [&](CTimeline* m) { CopyLayout(m, copy); });
    TimelinesChanged();
    return 0;
}

// Only the id is read from the given timeline; its own playFrame does not change. The position is
// kept as a double, which is exact for whole numbers up to 2^53.
int CProject::SetTimelinePlayPosition(const CTimeline* timeline, int64_t position) {
    if (!timeline) return -1;
    WithFirstMaster(m_pTimelines, timeline->header.id, 46,
                    [&](CTimeline* m) { m->header.playFrame = static_cast<double>(position); });
    TimelinesChanged();
    return 0;
}

int CProject::FetchRepository(CRepository* copy) {
    if (!copy) return -1;
    WithFirstMaster(m_pRepositories, copy->header.id, 48,
                    [&](CRepository* m) { copy->CopyFrom(*m); });
    return 0;
}

// The id is passed separately, so out need not carry it beforehand. When no repository has it, out
// stays as it was and the result is still 0.
int CProject::FetchRepositoryById(ObjectId id, CRepository* out) {
    if (!out) return -1;
    WithFirstMaster(m_pRepositories, id, 48, [&](CRepository* m) { out->CopyFrom(*m); });
    return 0;
}

int CProject::StoreRepository(const CRepository* copy) {
    if (!copy) return -1;
    if (WithFirstMaster(m_pRepositories, copy->header.id, 42,
                        [&](CRepository* m) { m->CopyFrom(*copy); }))
        ++m_nEditGeneration;
    return 0;
}

int CProject::FetchTrack(CTrack* copy) {
    if (!copy) return -1;
    const ObjectId id = copy->header.id;
    CTimeline* last = nullptr;
    // The check against last relies on the walk finishing one timeline's tracks before it starts
    // the next. If the id stands twice in the first timeline and once in the second, the copy is
    // filled from the first of the two and then again from the second timeline.
    ForEachMasterTrack(m_pTimelines, 82, 83, 84, [&](CTimeline* t, int, CTrack* track) {
        // The first track with the id in each timeline; a later timeline wins.
        if (t != last && track->header.id == id) {
            copy->CopyFrom(*track);
            last = t;
        }
    });
    return 0;
}

// Writes into each timeline that has the id, not just one, and raises both counters once per track
// replaced.
int CProject::StoreTrack(const CTrack* copy) {
    if (!copy) return -1;
    const ObjectId id = copy->header.id;
    CTimeline* last = nullptr;
    ForEachMasterTrack(m_pTimelines, 79, 80, 81, [&](CTimeline* t, int, CTrack* track) {
        // The first track with the id in each timeline.
        if (t != last && track->header.id == id) {
            track->CopyFrom(*copy);
            last = t;
            ++m_nUnsavedChanges;
            ++m_nEditGeneration;
        }
    });
    TimelinesChanged();
    return 0;
}

int CProject::FetchClip(CComponent* clip) {
    if (!clip) return -1;
    // The working clip is asked first: with a matching id it answers without a walk of the
    // timelines, even if a master clip has the same id.
    if (clip->header.id == m_WorkingClip.header.id) {
        clip->CopyFrom(m_WorkingClip);
        return 0;
    }
    // A read: it changes no master, so it raises no change counter.
    const ObjectId id = clip->header.id;
    // The walk does not stop at a match, so with several clips of this id the last one met is what
    // the caller gets.
    ForEachMasterTrack(m_pTimelines, 73, 74, 75, [&](CTimeline*, int, CTrack* track) {
        for (CComponent* c : track->clips.RawArray())
            if (c && c->header.id == id) clip->CopyFrom(*c);
    });
    return 0;
}

int CProject::StoreClip(const CComponent* clip) {
    if (!clip) return -1;
    const ObjectId id = clip->header.id;
    ForEachMasterTrack(m_pTimelines, 70, 71, 72, [&](CTimeline*, int, CTrack* track) {
        // The loop binds the slot itself, not a copy of the pointer, so a pointer AssignClip puts
        // there stays in the list.
        for (CComponent*& c : track->clips.RawArray())
            if (c && c->header.id == id) {
                AssignClip(c, *clip);
                ++m_nUnsavedChanges;
                ++m_nEditGeneration;
                // Ends the search in this track only. The walk goes on, so a clip with the same id
                // on another track is stored there too and raises the counters again.
                break;
            }
    });
    TimelinesChanged();
    return 0;
}

int CProject::StoreClips(CComponentList* clips, bool moveToTrack) {
    return StoreClipsImpl(clips, moveToTrack, false);
}

int CProject::StoreClipsShared(CComponentList* clips, bool moveToTrack) {
    return StoreClipsImpl(clips, moveToTrack, true);
}

int CProject::StoreClipsImpl(CComponentList* clips, bool moveToTrack, bool share) {
    if (!clips) return -1;
    // Held to the end because givenById points at the clips of this list. The order is the given
    // list, the project's list, then each timeline and its tracks; CollectClipsByKey also locks
    // the caller's list before the project's.
    CLockGuard given(clips->m_LockA, 55);
    if (clips->RawArray().empty()) {
        // Raised even so: a caller that stored into its copy alike tells
        // its own store from another one by a raise of exactly one.
        TimelinesChanged();
        return 0;
    }
    // The first given clip of each id, found by a binary search in one
    // sorted array instead of a walk of the given list per master clip.
    const ClipsById givenById = SortClipsById(*clips);
    CLockGuard a(m_pTimelines->m_LockA, 56);
    const int n = m_pTimelines->GetSize();
    for (int i = 0; i < n; ++i) {
        CTimeline* t = m_pTimelines->GetAt(i);
        if (!t) continue;
        CLockGuard tl(t->lock, 57);
        CLockGuard ta(t->tracks.m_LockA, 58);
        // A moved clip already has the given clip's trackIndex, its target.
        ApplyClipsById(*t, givenById, moveToTrack, [&](CComponent*& slot, CComponent& match) {
            if (share)
                AssignSharedClip(slot, match);
            else
                AssignClip(slot, match);
            // Raised per clip applied: three clips stored raise each counter by three.
            ++m_nUnsavedChanges;
            ++m_nEditGeneration;
        });
    }
    TimelinesChanged();
    return 0;
}

// ids must be sorted in ascending order, since each clip is looked up by binary search; in an
// unsorted list some ids would be missed. The result is the number of clips removed, and 0 also
// stands for an unknown timeline.
int CProject::RemoveTimelineClips(ObjectId timelineId, const std::vector<ObjectId>& ids) {
    int removed = 0;
    const bool found = WithFirstMaster(m_pTimelines, timelineId, 41, [&](CTimeline* m) {
        CLockGuard tl(m->lock, 57);
        CLockGuard ta(m->tracks.m_LockA, 58);
        for (CTrack* track : m->tracks.RawArray()) {
            if (!track) continue;
            CLockGuard ca(track->clips.m_LockA, 0);
            for (int i = 0; i < track->clips.GetSize();) {
                const CComponent* c = track->clips.GetAt(i);
                if (c && std::binary_search(ids.begin(), ids.end(), +c->header.id)) {
                    // The index stays put, because the next clip moves into this place. With clips
                    // 10, 11, 12 and ids 10, 11, the index is 0 for both removals and only
                    // advances past 12.
                    track->clips.RemoveAt(i);
                    ++removed;
                    continue;
                }
                ++i;
            }
        }
    });
    // Raised once per call when the timeline exists, even if none of its clips matched.
    if (found) ++m_nEditGeneration;
    TimelinesChanged();
    return removed;
}

int CProject::CollectClipsByKey(ObjectId timelineId, CComponentList* out, int64_t time) {
    if (!out) return -1;
    CLockGuard o(out->m_LockA, 59);
    out->RemoveAll();
    const double at = static_cast<double>(time);
    CLockGuard a(m_pTimelines->m_LockA, 60);
    const int n = m_pTimelines->GetSize();
    for (int i = 0; i < n; ++i) {
        CTimeline* t = m_pTimelines->GetAt(i);
        if (!t || t->header.id != timelineId) continue;
        CLockGuard tl(t->lock, 61);
        CLockGuard ta(t->tracks.m_LockA, 62);
        // Both ends count as inside: at time 20, a clip from 10 to 20 and one from 20 to 30 are
        // both collected. The list receives clones, so changing them leaves the masters alone.
        for (CTrack* track : t->tracks.RawArray())
            if (track)
                for (CComponent* c : track->clips.RawArray())
                    if (c && c->header.timelineStart <= at && c->header.timelineEnd >= at)
                        out->Add(CComponentTraits::Clone(*c));
    }
    return 0;
}

int CProject::CollectAllClips(CComponentList* out) {
    if (!out) return -1;
    out->RemoveAll();
    CLockGuard o(out->m_LockA, 76);
    ForEachMasterTrack(m_pTimelines, 77, 78, 0, [&](CTimeline*, int, CTrack* track) {
        for (CComponent* c : track->clips.RawArray())
            if (c) out->Add(CComponentTraits::Clone(*c));
    });
    return 0;
}

int CProject::CollectDmxDevices(DmxDevViewerList* devices) {
    if (!devices) return -1;
    // Emptied first, so the count returned covers this call's devices only.
    FreeDmxDevViewerList(devices);
    ForEachMasterTrack(m_pTimelines, 60, 61, 62, [&](CTimeline*, int, CTrack* track) {
        if (track->header.kind == kTrackDmx) track->clips.CollectDmxDevices(devices);
    });
    return static_cast<int>(devices->entries.size());
}

// ---------------------------------------------------------------- in-place updates

int UpdateTrackClips(CTrack* track, const CComponent* clip) {
    // Works on the given track alone, under its clip lock, and raises none of the project's
    // counters. Each clip with the id is updated, and 0 is returned even when there is none.
    if (!track || !clip) return -1;
    CLockGuard a(track->clips.m_LockA, 4);
    for (CComponent*& c : track->clips.RawArray())
        if (c && c->header.id == clip->header.id) AssignClip(c, *clip);
    return 0;
}

namespace {
int UpdateFrom(CComponentList& target, CComponentList* clips, int tagGiven, int tagTarget) {
    if (!clips) return -1;
    CLockGuard g(clips->m_LockA, tagGiven);
    if (clips->RawArray().empty()) return 0;
    CLockGuard t(target.m_LockA, tagTarget);
    // Given clips are applied in list order, so of two with the same id the later one wins,
    // whereas StoreClipsImpl uses the first. Each given clip walks the whole target, so the cost
    // grows with the product of both lengths.
    for (const CComponent* given : clips->RawArray())
        if (given)
            for (CComponent*& c : target.RawArray())
                if (c && c->header.id == given->header.id) AssignClip(c, *given);
    return 0;
}
}  // namespace

int UpdateTrackClipsFrom(CTrack* track, CComponentList* clips) {
    return track ? UpdateFrom(track->clips, clips, 5, 6) : -1;
}

int UpdateRepositoryClipsFrom(CRepository* repository, CComponentList* clips) {
    return repository ? UpdateFrom(repository->clips, clips, 21, 22) : -1;
}
