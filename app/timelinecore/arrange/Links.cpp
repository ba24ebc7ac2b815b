// Groups and link families: select a group, dissolve groups, make a new
// group, take a family out of sync and realign it.
#include <algorithm>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {
namespace {

// The first selected clip, lowest track first.
const CComponent* FirstSelected(CComponentList& s) {
    // The comparison is strict, so of two clips on one track the earlier in the list wins. An
    // empty list gives null; both callers return early on an empty selection before they
    // dereference the result.
    const CComponent* best = nullptr;
    for (const CComponent* c : s.RawArray())
        if (!best || c->trackIndex < best->trackIndex) best = c;
    return best;
}

}  // namespace

// The group is taken from the clip GetFirstSelectedClip reports, or failing that from the head of
// the selection list. Group 0, the value Unlink writes, means no group and leaves the selection
// untouched.
void Arranger::SelectGroup() {
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return;
    CComponent clicked;
    const int group = m_E.GetFirstSelectedClip(&clicked) ? clicked.header.linkGroup
                                                         : s.GetAt(0)->header.linkGroup;
    if (group <= 0) return;
    CComponentList all;
    m_E.CollectAllClips(&all);
    for (const CComponent* c : all.RawArray()) {
        // A member already selected keeps its selection value, which need not be 1; clips outside
        // the group are deselected.
        if (c->header.linkGroup == group)
            m_E.SetSelection(c->header.id, c->selection != 0 ? c->selection : 1);
        else
            m_E.SetSelection(c->header.id, 0);
    }
    Repaint();
}

void Arranger::Unlink() {
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return;
    m_E.Refetch();
    RecordUndo("Unlink");
    for (CComponent* c : s.RawArray()) c->header.linkGroup = 0;
    Commit(s, false);
    Repaint();
}

void Arranger::Link() {
    CComponentList s;
    CProject* p = m_E.Project();
    if (m_E.CollectSelectedClips(&s, false) == 0 || !p) return;
    m_E.Refetch();
    RecordUndo("Link");
    // One above the project's maximum keeps the new group apart from existing ones: a maximum of 4
    // gives 5. A clip holds a single number, so linking also takes it out of its former group.
    const int group = p->MaxClipGroup() + 1;
    for (CComponent* c : s.RawArray()) c->header.linkGroup = group;
    Commit(s, false);
    Repaint();
}

void Arranger::Unsync() {
    if (m_E.Working().header.TimelineKind == 23) return;
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return;
    CComponent first;
    first.CopyFrom(*FirstSelected(s));
    if (m_E.Project()) {
        m_E.Refetch();
        RecordUndo("Unsink");
        // Here linked = 1 marks a clip as out of sync, and Resync sets it back to 0. Clips without
        // both video streams and audio channels are passed over.
        for (CComponent* c : s.RawArray())
            if (c->header.videoStreams > 0 && c->header.audioChannels > 0) c->header.linked = 1;
        Commit(s, false);
        Notify();
        m_E.NotifyKernelOfClips(&s);
        if (m_E.hooks.pauseKernel) m_E.hooks.pauseKernel();
        Repaint();
    }
    // This part runs without a project too: the selection becomes the lead clip's whole link
    // family.
    m_E.UnselectAllClips();
    CComponentList family;
    m_E.CollectLinkedClips(first.header.id, first.header.linkId, first.header.kind, &family, false);
    m_E.ReselectClips(family);
}

void Arranger::Resync() {
    if (m_E.Working().header.TimelineKind == 23 || !m_E.Project()) return;
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return;
    CComponent p;
    p.CopyFrom(*FirstSelected(s));
    CComponentList u;
    m_E.CollectSelectedClips(&u, true);
    m_E.Refetch();
    if (!IsUnsynced(p)) return;
    CComponentList family;
    m_E.CollectLinkedClips(p.header.id, p.header.linkId, 0, &family, false);
    if (family.GetSize() < 3) return;
    RecordUndo("ReSink");
    const CComponentData& h = p.header;
    // Out-of-sync members take over the lead's media range, place and speed; members still in sync
    // are left as they are.
    for (CComponent* c : family.RawArray()) {
        if (!IsUnsynced(*c)) continue;
        CComponentData& d = c->header;
        d.linked = 0;
        d.mediaIn = h.mediaIn;
        d.mediaLength = h.mediaLength;
        d.sourceIn = h.sourceIn;
        d.mediaMissing = h.mediaMissing;
        d.timelineStart = h.timelineStart;
        d.timelineEnd = h.timelineEnd;
        d.reverse = h.reverse;
        d.reserved922 = h.reserved922;
        d.reserved923 = h.reserved923;
        d.speed = h.speed;
    }
    // The family is tested against what stays where it is.
    CComponentList others;
    // Unselected family members are in u as well, at their old places. They must be left out, or a
    // sound moved from 1200 back to 1000 would collide with its own former self.
    for (const CComponent* c : u.RawArray()) {
        bool inFamily = false;
        for (const CComponent* f : family.RawArray()) inFamily |= f->header.id == c->header.id;
        if (inFamily) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        others.Add(copy);
    }
    int64_t extend = 0;
    // A collision returns before Commit, so the realigned times are not stored.
    if (m_E.CheckOverlaps(&family, &others, &extend, false) != 0) {
        Warn(kObjectCollision);
        DragContext().status = 0;
        return;
    }
    Commit(family, false);
    Notify();
    m_E.NotifyKernelOfClips(&family);
    if (m_E.hooks.pauseKernel) m_E.hooks.pauseKernel();
    m_E.ReselectClips(family);
    Repaint();
}

}  // namespace hx::tl
