// The DMX level point commands: the target clip's point at the play
// position, or its neighbours, changed or visited without the mouse.
#include <algorithm>
#include <cmath>

#include "app/model/Project.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

namespace {

// Changes the target clip's DMX level points around the play position, or moves the play position
// to one of them. Both commands start with TargetAtPlayPosition, which makes the target the
// clicked clip and converts the play position to a time in its level list. ChangeTargetPoint then
// edits points, held to 0..255 by SetClamped, and stores the clip; GoToTargetPoint just seeks.
void SetClamped(CLevelPoint& p, float level) {
    p.level = std::clamp(level, 0.0f, 255.0f);
}

// Index 0 (the start anchor) when the list has no such point.
CLevelPoint* Neighbour(CLevelPointList& l, int64_t t, bool after) {
    int index = 0;
    float level = 0;
    if (after)
        l.IndexAfter(t, &index, &level);
    else
        l.IndexBefore(t, &index, &level);
    // Both callers rule out an empty list first, as index 0 needs a point to exist.
    if (index < 0 || index >= l.GetSize()) index = 0;
    return l.GetAt(index);
}

}  // namespace

bool LevelCommands::TargetAtPlayPosition(CComponent& c, int64_t* t, bool record) {
    const ObjectId target = DmxLevelTargetClip();
    const auto& h = m_Editor.hooks;
    double position = 0;
    if (target == 0 || !HasProject() || !h.playPositionMs || !h.playPositionMs(&position))
        return false;
    CComponentList all;
    m_Editor.CollectAllClips(&all);
    // Clips in state 2 drop to 1 first, so the target alone holds it when Clicked is asked.
    for (CComponent* clip : all.RawArray())
        if (clip->selection == 2) m_Editor.SetSelection(clip->header.id, 1);
    m_Editor.SetSelection(target, 2);
    if (!Clicked(c) || c.header.id != target) return false;
    // The undo step waits until the target is confirmed, yet comes before the caller's edit.
    if (record) RecordUndo("Change DMX Levels");
    const double media =
        std::trunc(std::trunc(position) - c.header.timelineStart + c.header.mediaIn);
    *t = static_cast<int64_t>(std::trunc(std::trunc(media) * c.header.speed) + 0.499);
    return true;
}

void LevelCommands::ChangeTargetPoint(PointChange how) {
    CComponent c;
    int64_t t = 0;
    if (!TargetAtPlayPosition(c, &t, true)) return;
    CLevelPointList& l = c.levels;
    const float value = static_cast<float>(DmxLevelTargetValue());
    auto change = [&](CLevelPoint* p) {
        // Near sets the value outright; otherwise it is added to the level as a step.
        if (p) SetClamped(*p, how == PointChange::Near ? value : p->level + value);
    };
    if (!l.IsEmpty()) {
        float level = 0;
        if (how == PointChange::Next) {
            change(Neighbour(l, t, true));
        } else if (how == PointChange::Prev) {
            change(Neighbour(l, t, false));
        } else if (l.LevelNear(t, &level)) {
            change(l.FindNear(t));
        } else {
            CLevelPoint* before = Neighbour(l, t, false);
            CLevelPoint* after = Neighbour(l, t, true);
            change(before);
            // Both searches can end at the same point, for instance through the fallback to index
            // 0; it must not be stepped twice.
            if (after != before) change(after);
        }
    }
    CComponentList one;
    auto* copy = new CComponent();
    copy->CopyFrom(c);
    one.Add(copy);
    StoreTail(one, false);
}

void LevelCommands::GoToTargetPoint(bool next) {
    CComponent c;
    int64_t t = 0;
    if (!TargetAtPlayPosition(c, &t, false) || c.levels.IsEmpty()) return;
    const CLevelPoint* p = Neighbour(c.levels, t, next);
    if (!p) return;
    double at =
        std::trunc(static_cast<double>(p->time) + c.header.timelineStart - c.header.mediaIn);
    // A forward jump to the end anchor stops 25 ms ahead of it.
    if (next && p->anchorKind == kAnchorEnd) at -= 25;
    const auto& h = m_Editor.hooks;
    if (h.pauseKernel) h.pauseKernel();
    if (h.seekKernelMs) h.seekKernelMs(at);
}

}  // namespace hx::lv
