/*
 * Makes one track's clips match another's while keeping the clip objects whose ids occur in both,
 * so pointers to those stay valid. An id index finds each source clip's partner; clips without one
 * are cloned, and leftovers are destroyed. The modification count rises only if something
 * differed.
 */
#include "app/timeline/edit/ClipCopySync.h"

#include <vector>

namespace hx::tl {

void SyncTrackCopy(CTrack& dst, const CTrack& src) {
    if (&dst == &src) return;
    dst.header = src.header;
    CComponentList& to = dst.clips;
    const CComponentList& from = src.clips;
    CLockGuard a(to.m_LockA, 0);
    CLockGuard sa(from.m_LockA, 0);
    CLockGuard b(to.m_LockB, 0);
    std::vector<CComponent*>& mine = to.RawArray();
    const std::vector<CComponent*>& theirs = from.RawArray();
    IdIndex byId;
    byId.Reserve(mine.size());
    for (size_t i = 0; i < mine.size(); ++i)
        if (mine[i]) byId.Add(mine[i]->header.id, i);
    byId.Sort();
    std::vector<CComponent*> next;
    next.reserve(theirs.size());
    bool changed = mine.size() != theirs.size();
    for (size_t i = 0; i < theirs.size(); ++i) {
        const CComponent* s = theirs[i];
        if (!s) {
            changed = changed || (i < mine.size() && mine[i]);
            next.push_back(nullptr);
            continue;
        }
        CComponent* kept = nullptr;
        const size_t at = byId.First(s->header.id);
        if (at != IdIndex::npos && mine[at]) {
            kept = mine[at];
            // Emptying the slot marks the clip as taken: a second source clip with this id gets a
            // clone, and the loop below destroys only what nobody took.
            mine[at] = nullptr;
            // A clip that only changed places counts as a change too.
            changed = changed || at != i;
            if (!SyncedClipContent(*kept, *s)) {
                kept->CopyFrom(*s);
                kept->AdoptRevision(*s);
                changed = true;
            }
        } else {
            kept = CComponentTraits::Clone(*s);
            kept->AdoptRevision(*s);
            changed = true;
        }
        next.push_back(kept);
    }
    for (CComponent* left : mine) {
        if (!left) continue;
        CComponentTraits::Destroy(left);
        changed = true;
    }
    mine.swap(next);
    if (changed) to.IncrementModCount();
}

}  // namespace hx::tl
