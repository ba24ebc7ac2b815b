// Keeping a shown copy of clips in step with their source without copying
// what did not change: a refresh after an edit then costs what the edit
// touched, not the size of the timeline.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "common/core/LowerBoundFrom.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"
#include "common/core/SortUnlessSorted.h"

namespace hx::tl {

// Positions by object id: collected, sorted once, then looked up by binary
// search; unlike a hash map it allocates nothing per entry, which counts
// when every clip of a long timeline is indexed on each refresh. Lookups
// remember where they ended, so one index is not for several threads.
class IdIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    void Reserve(size_t n) { m_Items.reserve(n); }
    void Add(ObjectId id, size_t position) { m_Items.emplace_back(id, position); }
    // Positions are added in order, and ids mostly are too (clips keep the
    // order they were made in): such an index needs only the check.
    void Sort() { SortUnlessSorted(m_Items.begin(), m_Items.end()); }
    // After Sort: the first or the last position added for id, or npos.
    size_t First(ObjectId id) const {
        const size_t at = LowerBound(id);
        m_Next = at;
        if (at == m_Items.size() || m_Items[at].first != id) return npos;
        m_Next = at + 1;
        return m_Items[at].second;
    }
    size_t Last(ObjectId id) const {
        const size_t at = LowerBound(id);
        m_Next = at;
        if (at == m_Items.size() || m_Items[at].first != id) return npos;
        size_t end = at + 1;
        if (end < m_Items.size() && m_Items[end].first == id)
            end = static_cast<size_t>(
                std::upper_bound(m_Items.begin() + static_cast<std::ptrdiff_t>(end), m_Items.end(),
                                 Item(id, npos)) -
                m_Items.begin());
        m_Next = end;
        return m_Items[end - 1].second;
    }

private:
    using Item = std::pair<ObjectId, size_t>;
    // Where id's items start (or would). Ids are mostly asked for in the
    // order they were added (a second walk over the same clips): the place
    // after the last answer is tried first, a binary search only when id
    // does not belong there.
    size_t LowerBound(ObjectId id) const {
        return LowerBoundFrom(m_Items, m_Next, Item(id, 0), std::less<Item>());
    }
    std::vector<Item> m_Items;
    mutable size_t m_Next = 0;  // the lookups' starting guess, no part of the index
};

// True when a holds exactly what a deep copy of b would hold: the model's
// own comparison (CComponent::SameContent), so that the view and the
// project's copies never disagree about what changed.
inline bool SameClipContent(const CComponent& a, const CComponent& b) {
    return a.SameContent(b);
}

// The same for a copy kept in step with b: a copy that took b's revision at
// the last sync and is unchanged since answers without a comparison, and
// one at the revision b had before b was only shifted in time takes b's
// times and says so; one found equal takes b's revision for the next sync.
inline bool SyncedClipContent(CComponent& a, const CComponent& b) {
    if (a.TakeRetime(b)) return true;
    if (!a.SameContentSynced(b)) return false;
    a.AdoptRevision(b);
    return true;
}

// dst ends as a deep copy of src would: header and clips in src's order.
// Clips of dst whose id is still in src are kept and copied into only when
// they differ (each then carries its source's revision); the others are deleted, new ones cloned. The list's
// modification count moves when anything changed.
void SyncTrackCopy(CTrack& dst, const CTrack& src);

}  // namespace hx::tl
