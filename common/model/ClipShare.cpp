// Clips held by several lists at once, and the content comparison that lets
// a list keep a shared clip instead of copying onto it.
//
// Each comparison answers whether the left object holds exactly what the
// deep copy of the right one would leave in it: the copies make plain
// objects (no kind classes), clamp a fixture's beat rate and skip null key
// groups and fixtures, so those are compared as the copy would produce them.
// Anything unusual (a null entry, a missing child list) answers "different",
// which only costs a copy.
#include <cstring>
#include <typeinfo>

#include "common/model/Component.h"

namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A list of plain records, copied element by element (nulls kept).
template <class List>
bool SamePlainList(const List& a, const List& b) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == y[i]) continue;
        if (!x[i] || !y[i] || !SameBytes(*x[i], *y[i])) return false;
    }
    return true;
}

bool SameKeyGroups(const CKeyGroupList& a, const CKeyGroupList& b) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const CKeyGroup* k = x[i];
        const CKeyGroup* l = y[i];
        if (!k || !l) return false;
        if (!SameBytes<CKeyGroupData>(*k, *l) || k->stateFlag != l->stateFlag ||
            !SamePlainList(k->levels, l->levels))
            return false;
    }
    return true;
}

bool SameFixture(const CFixture& a, const CFixture& b) {
    if (typeid(a) != typeid(CFixture)) return false;
    CFixtureData copied;
    std::memcpy(&copied, static_cast<const CFixtureData*>(&b), sizeof copied);
    copied.effectBpm = ClampEffectBpm(copied.effectBpm);
    return SameBytes<CFixtureData>(a, copied) && std::memcmp(a.tail, b.tail, sizeof a.tail) == 0 &&
        a.stateFlag == b.stateFlag && SameKeyGroups(a.keyGroups, b.keyGroups);
}

bool SameFixtures(const CFixtureList& a, const CFixtureList& b) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!x[i] || !y[i] || !SameFixture(*x[i], *y[i])) return false;
    return true;
}

bool SameEffects(const CEffectList& a, const CEffectList& b) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const CEffect* e = x[i];
        const CEffect* f = y[i];
        if (!e && !f) continue;
        if (!e || !f || typeid(*e) != typeid(CEffect)) return false;
        if (!SameBytes<CEffectData>(*e, *f) || std::memcmp(e->tail, f->tail, sizeof e->tail) != 0 ||
            e->stateFlag != f->stateFlag || !SameKeyGroups(e->keyGroups, f->keyGroups))
            return false;
    }
    return true;
}

bool SameSubFireworks(const CSubFireworkList& a, const CSubFireworkList& b) {
    const auto& x = a.RawArray();
    const auto& y = b.RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        const CSubFirework* s = x[i];
        const CSubFirework* t = y[i];
        if (!s && !t) continue;
        if (!s || !t || typeid(*s) != typeid(CSubFirework)) return false;
        if (!SameBytes<CSubFireworkData>(*s, *t) || s->stateFlag != t->stateFlag ||
            !SameKeyGroups(s->keyGroups, t->keyGroups))
            return false;
    }
    return true;
}

bool SameFirework(const CFirework& a, const CFirework& b, int depth) {
    if (depth > kMaxFireworkDepth || !a.children || !b.children) return false;
    if (!SameBytes(a.data, b.data) || a.stateValue != b.stateValue) return false;
    const auto& x = a.children->RawArray();
    const auto& y = b.children->RawArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!x[i] && !y[i]) continue;
        if (!x[i] || !y[i] || !SameFirework(*x[i], *y[i], depth + 1)) return false;
    }
    return true;
}

}  // namespace

bool CComponent::SameContent(const CComponent& o) const {
    if (&o == this) return true;
    return SameBytes(header, o.header) && trackIndex == o.trackIndex && selection == o.selection &&
        rowValueA == o.rowValueA && rowValueB == o.rowValueB && rowValueC == o.rowValueC &&
        std::memcmp(work, o.work, sizeof work) == 0 &&
        std::memcmp(work8, o.work8, sizeof work8) == 0 && work64 == o.work64 &&
        work32 == o.work32 && workFlag1 == o.workFlag1 && workFlag2 == o.workFlag2 &&
        SameBytes(dmx, o.dmx) && SamePlainList(levels, o.levels) && SamePlainList(marks, o.marks) &&
        SameEffects(effects, o.effects) && SameFixtures(fixtures, o.fixtures) &&
        SameFirework(firework, o.firework, 0) && SameSubFireworks(subFireworks, o.subFireworks);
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
    } else if (!slot->IsShared()) {
        slot->CopyFrom(from);
    } else if (!slot->SameContent(from)) {
        CComponent* fresh = CComponentTraits::Clone(from);
        CComponent::Release(slot);
        slot = fresh;
    }
}
