/*
 * Brings one track's clips in line with another's by matching ids, so that unchanged clips keep
 * their objects and addresses. SyncTrackCopy indexes the old clips, then builds a new pointer
 * array in source order, using SameClipContent to decide whether a matched clip needs copying. The
 * array is swapped in at the end, once the unmatched clips are destroyed.
 */
#include "app/timeline/ClipCopySync.h"

#include <cstring>
#include <vector>

namespace hx::tl {
namespace {

// Equal bytes mean equal content; padding that differs only makes a copy.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename List>
bool SamePoints(const List& a, const List& b) {
    // Points are compared by position, so the same points in another order count as different. Two
    // null entries are equal, a null and a point are not.
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == y[i]) continue;
        if (!x[i] || !y[i] || !SameBytes(*x[i], *y[i])) return false;
    }
    return true;
}

bool SameWorkingFields(const CComponent& a, const CComponent& b) {
    return a.trackIndex == b.trackIndex && a.selection == b.selection &&
        a.rowValueA == b.rowValueA && a.rowValueB == b.rowValueB && a.rowValueC == b.rowValueC &&
        SameBytes(a.work, b.work) && SameBytes(a.work8, b.work8) && a.work64 == b.work64 &&
        a.work32 == b.work32 && a.workFlag1 == b.workFlag1 && a.workFlag2 == b.workFlag2;
}

bool NoNestedContent(const CComponent& c) {
    return c.effects.RawArray().empty() && c.fixtures.RawArray().empty() &&
        c.subFireworks.RawArray().empty() &&
        (!c.firework.children || c.firework.children->RawArray().empty());
}

}  // namespace

bool SameClipContent(const CComponent& a, const CComponent& b) {
    // An object equals itself even with nested content; the tests below are for two distinct
    // clips.
    if (&a == &b) return true;
    return SameBytes(a.header, b.header) && SameWorkingFields(a, b) && SameBytes(a.dmx, b.dmx) &&
        NoNestedContent(a) && NoNestedContent(b) && SameBytes(a.firework.data, b.firework.data) &&
        a.firework.stateValue == b.firework.stateValue && SamePoints(a.levels, b.levels) &&
        SamePoints(a.marks, b.marks);
}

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
    // The index holds positions in the old array, which is not reordered until the final swap, so
    // they stay valid throughout the loop.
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
            // Emptying the slot marks the clip as taken: the clean-up loop skips it, and a second
            // source clip with the same id finds null here and is cloned. With old ids 1, 2, 3 and
            // source ids 3, 1, 4, clips 3 and 1 are reused, 4 is cloned and 2 is destroyed.
            mine[at] = nullptr;
            // A clip that only moved still counts as a change.
            changed = changed || at != i;
            if (!SameClipContent(*kept, *s)) {
                kept->CopyFrom(*s);
                changed = true;
            }
        } else {
            kept = CComponentTraits::Clone(*s);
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
