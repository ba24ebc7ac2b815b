// Clips held by several lists at once, and the content comparison that lets
// a list keep a shared clip instead of copying onto it.
//
// Each comparison answers whether the left object holds exactly what the
// deep copy of the right one would leave in it: the copies make plain
// objects (no kind classes), clamp a fixture's beat rate and skip null key
// groups and fixtures, so those are compared as the copy would produce them.
// Anything unusual (a null entry, a missing child list) answers "different",
// which only costs a copy.
#include <cstddef>
#include <cstring>
#include <typeinfo>

#include "common/model/ClipCompare.h"
#include "common/model/Component.h"

namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Two lists entry by entry: same(x, y) for two objects; two null entries
// match when the copy keeps nulls, else a null answers "different".
template <class List, class Same>
bool SameEntries(const List& a, const List& b, bool nullsKept, Same same) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!x[i] && !y[i] && nullsKept) continue;
        if (!x[i] || !y[i] || !same(*x[i], *y[i])) return false;
    }
    return true;
}

// A list of plain records, copied element by element (nulls kept).
template <class List>
bool SamePlainList(const List& a, const List& b) {
    return SameEntries(a, b, true, [](const auto& p, const auto& q) { return SameBytes(p, q); });
}

bool SameKeyGroups(const CKeyGroupList& a, const CKeyGroupList& b) {
    return SameEntries(a, b, false, [](const CKeyGroup& k, const CKeyGroup& l) {
        return SameBytes<CKeyGroupData>(k, l) && k.stateFlag == l.stateFlag &&
            SamePlainList(k.levels, l.levels);
    });
}

bool SameFixture(const CFixture& a, const CFixture& b) {
    if (typeid(a) != typeid(CFixture)) return false;
    CFixtureData copied;
    std::memcpy(&copied, static_cast<const CFixtureData*>(&b), sizeof copied);
    copied.effectBpm = ClampEffectBpm(copied.effectBpm);
    return SameBytes<CFixtureData>(a, copied) && std::memcmp(a.tail, b.tail, sizeof a.tail) == 0 &&
        a.stateFlag == b.stateFlag && SameKeyGroups(a.keyGroups, b.keyGroups);
}

bool SameEffect(const CEffect& e, const CEffect& f) {
    return typeid(e) == typeid(CEffect) && SameBytes<CEffectData>(e, f) &&
        std::memcmp(e.tail, f.tail, sizeof e.tail) == 0 && e.stateFlag == f.stateFlag &&
        SameKeyGroups(e.keyGroups, f.keyGroups);
}

bool SameSubFirework(const CSubFirework& s, const CSubFirework& t) {
    return typeid(s) == typeid(CSubFirework) && SameBytes<CSubFireworkData>(s, t) &&
        s.stateFlag == t.stateFlag && SameKeyGroups(s.keyGroups, t.keyGroups);
}

bool SameFirework(const CFirework& a, const CFirework& b, int depth) {
    if (depth > kMaxFireworkDepth || !a.children || !b.children) return false;
    return SameBytes(a.data, b.data) && a.stateValue == b.stateValue &&
        SameEntries(*a.children, *b.children, true,
                    [depth](const CFirework& x, const CFirework& y) {
                        return SameFirework(x, y, depth + 1);
                    });
}

// SameContent's part past the header and the working fields.
bool SameLists(const CComponent& a, const CComponent& b) {
    return SameBytes(a.dmx, b.dmx) && SamePlainList(a.levels, b.levels) &&
        SamePlainList(a.marks, b.marks) && SameEntries(a.effects, b.effects, true, SameEffect) &&
        SameEntries(a.fixtures, b.fixtures, false, SameFixture) &&
        SameFirework(a.firework, b.firework, 0) &&
        SameEntries(a.subFireworks, b.subFireworks, true, SameSubFirework);
}

}  // namespace

bool CComponent::SameContent(const CComponent& o) const {
    if (&o == this) return true;
    return SameBytes(header, o.header) && trackIndex == o.trackIndex && selection == o.selection &&
        rowValueA == o.rowValueA && rowValueB == o.rowValueB && rowValueC == o.rowValueC &&
        std::memcmp(work, o.work, sizeof work) == 0 &&
        std::memcmp(work8, o.work8, sizeof work8) == 0 && work64 == o.work64 &&
        work32 == o.work32 && workFlag1 == o.workFlag1 && workFlag2 == o.workFlag2 &&
        SameLists(*this, o);
}

bool SameContentBesidesTimes(const CComponent& a, const CComponent& b) {
    if (&a == &b) return true;
    // The header on either side of its two times.
    constexpr size_t kTimesAt = offsetof(CComponentData, timelineStart);
    constexpr size_t kTimesEnd = offsetof(CComponentData, timelineEnd) + sizeof(double);
    static_assert(kTimesEnd - kTimesAt == 2 * sizeof(double), "the times lie side by side");
    const auto* x = reinterpret_cast<const unsigned char*>(&a.header);
    const auto* y = reinterpret_cast<const unsigned char*>(&b.header);
    return std::memcmp(x, y, kTimesAt) == 0 &&
        std::memcmp(x + kTimesEnd, y + kTimesEnd, sizeof a.header - kTimesEnd) == 0 &&
        SameLists(a, b);
}

CComponent* CComponent::Share(CComponent* clip) {
    if (clip) clip->m_nHolders.fetch_add(1, std::memory_order_relaxed);
    return clip;
}

void CComponent::Release(CComponent* clip) {
    if (clip && clip->m_nHolders.fetch_sub(1, std::memory_order_acq_rel) == 0) delete clip;
}

void AssignClip(CComponent*& slot, const CComponent& from) {
    if (slot == &from) return;
    if (!slot) {
        slot = CComponentTraits::Clone(from);
    } else if (slot->SameContent(from)) {
        // Already the copy (most clips when a copy is refreshed from its
        // master after an edit): nothing to copy, nothing to replace.
    } else if (!slot->IsShared()) {
        slot->CopyFrom(from);
    } else {
        CComponent* fresh = CComponentTraits::Clone(from);
        CComponent::Release(slot);
        slot = fresh;
    }
}

void AssignSharedClip(CComponent*& slot, CComponent& from) {
    if (slot == &from || (slot && slot->SameContent(from))) return;
    CComponent::Release(slot);
    slot = CComponent::Share(&from);
}
