// Clips shifted in time, stored without copies: a gap closed on a long
// timeline moves thousands of clips, and each one stored as a copy cost an
// allocation and a deep copy although only its times changed. The project's
// own clip takes the new times in place instead; the undo and redo
// snapshots that share it keep the times it had, and give a copy of their
// own the moment they are handed out.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "app/model/Project.h"
#include "common/core/LowerBoundFrom.h"
#include "common/model/ClipCompare.h"
#include "common/core/SortUnlessSorted.h"

CRetimedClip CRetimedClip::Of(const CComponent& c) {
    CRetimedClip r;
    r.clip = &c;
    r.start = c.header.timelineStart;
    r.end = c.header.timelineEnd;
    r.trackIndex = c.trackIndex;
    r.selection = c.selection;
    r.rowValueA = c.rowValueA;
    r.rowValueB = c.rowValueB;
    r.rowValueC = c.rowValueC;
    std::memcpy(r.work, c.work, sizeof r.work);
    std::memcpy(r.work8, c.work8, sizeof r.work8);
    r.work64 = c.work64;
    r.work32 = c.work32;
    r.workFlag1 = c.workFlag1;
    r.workFlag2 = c.workFlag2;
    return r;
}

void CRetimedClip::PutInto(CComponent& c) const {
    c.Touch();
    c.header.timelineStart = start;
    c.header.timelineEnd = end;
    c.trackIndex = trackIndex;
    c.selection = selection;
    c.rowValueA = rowValueA;
    c.rowValueB = rowValueB;
    c.rowValueC = rowValueC;
    std::memcpy(c.work, work, sizeof work);
    std::memcpy(c.work8, work8, sizeof work8);
    c.work64 = work64;
    c.work32 = work32;
    c.workFlag1 = workFlag1;
    c.workFlag2 = workFlag2;
}

const CRetimedClip* FindRetimedClip(const CUndoData& entry, const CComponent* clip) {
    for (const auto& list : entry.retimed) {
        if (!list) continue;
        auto it =
            std::lower_bound(list->begin(), list->end(), clip,
                             [](const CRetimedClip& r, const CComponent* c) { return r.clip < c; });
        if (it != list->end() && it->clip == clip) return &*it;
    }
    return nullptr;
}

void PutBackRetimedClips(CTimeline* snapshot, const CUndoData& entry) {
    if (!snapshot || entry.retimed.empty()) return;
    for (CTrack* t : snapshot->tracks.RawArray()) {
        if (!t) continue;
        CLockGuard b(t->clips.m_LockB, 0);
        for (CComponent*& slot : t->clips.RawArray()) {
            const CRetimedClip* kept = slot ? FindRetimedClip(entry, slot) : nullptr;
            if (!kept) continue;
            CComponent* own = CComponentTraits::Clone(*slot);
            kept->PutInto(*own);
            CComponent::Release(slot);
            slot = own;
        }
    }
}

namespace {

// How a project clip takes the given clip of its id.
enum class RetimeWay : uint8_t {
    kKeep,  // it holds that already
    kInPlace,  // its times and working fields change in place
    kCopy,  // it is replaced by a copy
};

struct RetimeDecision {
    const CComponent* clip;  // the project's clip when found
    CTimeline* owner;
    CComponent** slot;  // where it stood
    const CComponent* from;  // the given clip of its id
    RetimeWay way;
};

// Whether p's times and working fields are those of a copy of w with no
// selection. The times are compared as bytes, as SameContent compares them.
bool SameTimesAsUnselected(const CComponent& p, const CComponent& w) {
    return p.selection == 0 &&
        std::memcmp(&p.header.timelineStart, &w.header.timelineStart, sizeof(double)) == 0 &&
        std::memcmp(&p.header.timelineEnd, &w.header.timelineEnd, sizeof(double)) == 0 &&
        p.trackIndex == w.trackIndex && p.rowValueA == w.rowValueA && p.rowValueB == w.rowValueB &&
        p.rowValueC == w.rowValueC && std::memcmp(p.work, w.work, sizeof p.work) == 0 &&
        std::memcmp(p.work8, w.work8, sizeof p.work8) == 0 && p.work64 == w.work64 &&
        p.work32 == w.work32 && p.workFlag1 == w.workFlag1 && p.workFlag2 == w.workFlag2;
}

// How p takes w: one comparison of everything but the times and working
// fields (what a shift changes and an in-place retime writes), then those
// fields alone. A w known to be p's copy only shifted since skips the
// comparison, which reads every byte of both clips.
RetimeWay WayToTake(const CComponent& p, const CComponent& w, bool trustRevisions) {
    const bool shiftedCopy = trustRevisions && w.RetimedFromRevisionOf(p);
    if (!shiftedCopy && !SameContentBesidesTimes(p, w)) return RetimeWay::kCopy;
    return SameTimesAsUnselected(p, w) ? RetimeWay::kKeep : RetimeWay::kInPlace;
}

// Whether p already holds what a copy of w with no selection would hold.
bool HoldsAlready(CComponent& p, const CComponent& w) {
    if (p.selection != 0) return false;
    p.selection = w.selection;
    const bool same = p.SameContent(w);
    p.selection = 0;
    return same;
}

// Whether clip has no holders besides its first one and the given number
// of others found: dropped that many times it is no longer shared. (Each
// found holder is real, so the count never reaches the last holder and
// nothing is destroyed; the holders are given back at once. The caller
// holds the locks of every list that could share or drop the clip.)
bool HeldOnlyByFound(CComponent* clip, int32_t found) {
    for (int32_t i = 0; i < found; ++i) CComponent::Release(clip);
    const bool only = !clip->IsShared();
    for (int32_t i = 0; i < found; ++i) CComponent::Share(clip);
    return only;
}

}  // namespace

int CProject::StoreRetimedClips(const std::vector<const CComponent*>& clips, bool fromLatestCopy) {
    if (clips.empty()) {
        TimelinesChanged();  // every store raises it once (StoreClipsShared)
        return 0;
    }
    // The first given clip of each id.
    ClipsById given;
    given.reserve(clips.size());
    for (const CComponent* c : clips)
        if (c) given.emplace_back(+c->header.id, const_cast<CComponent*>(c));
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // The walks below meet the ids mostly in their sorted order (a track's
    // clips in the order they were made): each lookup starts where the last
    // one ended.
    size_t nextGiven = 0;
    const auto givenOf = [&given, &nextGiven](ObjectId id) -> const CComponent* {
        const size_t at = LowerBoundFrom(given, nextGiven, id,
                                         [](const auto& e, ObjectId key) { return e.first < key; });
        nextGiven = at;
        if (at == given.size() || given[at].first != id) return nullptr;
        nextGiven = at + 1;
        return given[at].second;
    };
    CLockGuard a(m_pTimelines->m_LockA, 56);
    // What each project clip of a given id takes, where it stands, and which
    // of them other lists hold besides the project. The list lock held all
    // along keeps every other store out, so the slots stay where they are.
    std::vector<RetimeDecision> decisions;
    std::vector<const CComponent*> shared;
    std::vector<ObjectId> timelines;
    bool moves = false;
    for (CTimeline* t : m_pTimelines->RawArray()) {
        if (!t) continue;
        CLockGuard tl(t->lock, 57);
        CLockGuard ta(t->tracks.m_LockA, 58);
        bool any = false;
        const auto& tracks = t->tracks.RawArray();
        const int trackCount = static_cast<int>(tracks.size());
        for (int j = 0; j < trackCount; ++j) {
            CTrack* track = tracks[static_cast<size_t>(j)];
            if (!track) continue;
            for (CComponent*& p : track->clips.RawArray()) {
                const CComponent* w = p ? givenOf(p->header.id) : nullptr;
                if (!w) continue;
                any = true;
                const int target = w->trackIndex;
                if (target != j && target >= 0 && target < trackCount &&
                    tracks[static_cast<size_t>(target)])
                    moves = true;
                const RetimeWay way = WayToTake(*p, *w, fromLatestCopy);
                decisions.push_back({p, t, &p, w, way});
                if (way == RetimeWay::kInPlace && p->IsShared()) shared.push_back(p);
            }
        }
        if (any) timelines.push_back(+t->header.id);
    }
    // Clips made one after another mostly lie in memory in the order they
    // are met: such a list needs only the check.
    SortUnlessSorted(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    std::vector<const CComponent*> demoted;  // shared with a holder not on the stacks
    if (!shared.empty()) {
        // A shared clip changes in place only when every other holder is a
        // snapshot on the stacks, which then keeps what the clip held;
        // anything else holding it (a list being stored, say) gets a copy
        // put in the project instead.
        CLockGuard g(m_UndoLock, 0);
        std::vector<int32_t> found(shared.size(), 0);
        std::vector<CUndoData*> holders;
        for (auto* stack : {&m_UndoList, &m_RedoList})
            for (CUndoData* e : *stack) {
                if (!e ||
                    std::find(timelines.begin(), timelines.end(), +e->snapshot.header.id) ==
                        timelines.end())
                    continue;
                bool holds = false;
                size_t next = 0;
                for (const CTrack* track : e->snapshot.tracks.RawArray()) {
                    if (!track) continue;
                    for (const CComponent* c : track->clips.RawArray()) {
                        const size_t at =
                            LowerBoundFrom(shared, next, c, std::less<const CComponent*>());
                        next = at;
                        if (at == shared.size() || shared[at] != c) continue;
                        next = at + 1;
                        ++found[at];
                        holds = true;
                    }
                }
                if (holds) holders.push_back(e);
            }
        // One list for every entry that holds any of the clips: what each
        // clip held, in clip order as shared is. An entry that does not
        // hold a clip never asks for it.
        auto kept = std::make_shared<std::vector<CRetimedClip>>();
        kept->reserve(shared.size());
        for (size_t i = 0; i < shared.size(); ++i) {
            if (HeldOnlyByFound(const_cast<CComponent*>(shared[i]), found[i]))
                kept->push_back(CRetimedClip::Of(*shared[i]));
            else
                demoted.push_back(shared[i]);  // in clip order, as shared is
        }
        if (!kept->empty())
            for (CUndoData* e : holders) e->retimed.push_back(kept);
    }
    for (RetimeDecision& d : decisions)
        if (d.way == RetimeWay::kInPlace &&
            std::binary_search(demoted.begin(), demoted.end(), d.clip))
            d.way = RetimeWay::kCopy;
    const auto apply = [this](CComponent*& slot, const CComponent& match, RetimeWay way) {
        ++m_nUnsavedChanges;
        ++m_nEditGeneration;
        if (way == RetimeWay::kKeep) return;
        // The project's clip now holds what the given one holds (its
        // selection aside, which a synced comparison still reads): it takes
        // its revision, so that the copy the clip came from, shifted again,
        // is known for a copy at this one's revision without a comparison.
        if (way == RetimeWay::kInPlace) {
            CRetimedClip::Of(match).PutInto(*slot);
            slot->selection = 0;
            slot->AdoptRevision(match);
            return;
        }
        CComponent* copy = CComponentTraits::Clone(match);
        copy->selection = 0;
        copy->AdoptRevision(match);
        CComponent::Release(slot);
        slot = copy;
    };
    if (!moves) {
        // Every clip stays on its track (a shift in time): the slots found
        // take their clips where they stand.
        for (size_t i = 0; i < decisions.size();) {
            CTimeline* t = decisions[i].owner;
            CLockGuard tl(t->lock, 57);
            CLockGuard ta(t->tracks.m_LockA, 58);
            for (; i < decisions.size() && decisions[i].owner == t; ++i)
                apply(*decisions[i].slot, *decisions[i].from, decisions[i].way);
        }
        TimelinesChanged();
        return 0;
    }
    // Clips that change tracks move as StoreClips moves them, each taking
    // its clip on the way (a clip moved to a later track is met again there
    // and then holds its clip already).
    const auto byClip = [](const RetimeDecision& x, const RetimeDecision& y) {
        return x.clip < y.clip;
    };
    std::sort(decisions.begin(), decisions.end(), byClip);
    for (CTimeline* t : m_pTimelines->RawArray()) {
        if (!t) continue;
        CLockGuard tl(t->lock, 57);
        CLockGuard ta(t->tracks.m_LockA, 58);
        ApplyClipsById(*t, given, true, [&](CComponent*& slot, CComponent& match) {
            auto it = std::lower_bound(decisions.begin(), decisions.end(),
                                       RetimeDecision{slot, nullptr, nullptr, nullptr, {}}, byClip);
            const bool known = it != decisions.end() && it->clip == slot;
            apply(slot, match,
                  known                            ? it->way
                      : HoldsAlready(*slot, match) ? RetimeWay::kKeep
                                                   : RetimeWay::kCopy);
        });
    }
    TimelinesChanged();
    return 0;
}
