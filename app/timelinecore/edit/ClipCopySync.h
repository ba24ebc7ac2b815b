// Keeping a shown copy of clips in step with their source without copying
// what did not change: a refresh after an edit then costs what the edit
// touched, not the size of the timeline.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "common/model/Component.h"
#include "common/model/Timeline.h"

namespace hx::tl {

// Positions by object id: collected, sorted once, then looked up by binary
// search; unlike a hash map it allocates nothing per entry, which counts
// when every clip of a long timeline is indexed on each refresh.
class IdIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    void Reserve(size_t n) { m_Items.reserve(n); }
    void Add(ObjectId id, size_t position) { m_Items.emplace_back(id, position); }
    void Sort() { std::sort(m_Items.begin(), m_Items.end()); }
    // After Sort: the first or the last position added for id, or npos.
    size_t First(ObjectId id) const {
        auto it = std::lower_bound(m_Items.begin(), m_Items.end(), Item(id, 0));
        return it != m_Items.end() && it->first == id ? it->second : npos;
    }
    size_t Last(ObjectId id) const {
        auto it = std::upper_bound(m_Items.begin(), m_Items.end(), Item(id, npos));
        return it != m_Items.begin() && (it - 1)->first == id ? (it - 1)->second : npos;
    }

private:
    using Item = std::pair<ObjectId, size_t>;
    std::vector<Item> m_Items;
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
