// Fades: DMX fade handles and audio fades in the clips' envelopes, video
// fades as a dissolve effect, the automatic crossfade of overlapping audio
// clips, and the end of a level drag with its spread to linked channels.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>

#include "app/model/Project.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

namespace {

bool IsPicture(int kind) {
    return kind == kClipVideo || kind == kClipImage || kind == kClipTitle || kind == kClipLive;
}

// The media after the clip's trimmed end (ms); below 5 it counts as 0.
int64_t TailOf(double end, const CComponentData& h) {
    const auto tail = static_cast<int64_t>(end - h.mediaLength - h.mediaIn);
    return tail < 5 ? 0 : tail;
}

// A dissolve effect whose one channel runs at full level from 0 to end.
CEffect* NewDissolve(int64_t end) {
    auto* e = new CEffect();
    e->kind = 1;
    CopyFixedText(e->name, sizeof e->name, "Dissolve");
    e->duration = 10000;
    e->bypass = 100;  // the byte after the level: the renderer's full amount
    auto* k = new CKeyGroup();
    CopyFixedText(k->name, sizeof k->name, "DISSOLVE");
    k->minPercent = k->maxPercent = 100.0f;
    k->startValue = k->endValue = 100.0f;
    auto a = std::make_unique<CLevelPoint>();
    a->anchorKind = kAnchorStart;
    a->level = 100.0f;
    k->levels.Add(a.release());
    auto b = std::make_unique<CLevelPoint>();
    b->anchorKind = kAnchorEnd;
    b->time = end;
    b->level = 100.0f;
    k->levels.Add(b.release());
    e->keyGroups.Add(k);
    return e;
}

// Takes the clip's first dissolve out of its effect list.
void RemoveFirstDissolve(CComponent& c) {
    CLockGuard g(c.effects.m_LockB, 0);
    auto& a = c.effects.RawArray();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] && a[i]->kind == 1) {
            delete a[i];
            a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
            c.effects.IncrementModCount();
            return;
        }
}

// The dissolve fade of one picture clip. The envelope ends at the used
// length for images and titles (and for live clips when trimLive) and at the
// media length otherwise; the fade dialog's command also scales by speed.
void FadePicture(CComponent& c, int64_t in, int64_t out, bool fromDialog) {
    const CComponentData& h = c.header;
    const bool trim =
        h.kind == kClipImage || h.kind == kClipTitle || (fromDialog && h.kind == kClipLive);
    double length = std::trunc(trim ? h.mediaLength : h.fileDuration);
    double start = std::trunc(h.mediaIn);
    double tail = std::trunc(length - h.mediaLength - h.mediaIn);
    if (fromDialog && h.speed != 0.0f && h.speed != 1.0f) {
        length /= h.speed;
        start /= h.speed;
        tail /= h.speed;
    }
    if (tail < 5) tail = 0;
    RemoveFirstDissolve(c);
    CEffect* e = NewDissolve(static_cast<int64_t>(length));
    CLevelPointList& l = e->keyGroups.GetAt(0)->levels;
    if (in > 0) l.SetFadeIn(in, static_cast<int64_t>(start), 1, 0);
    if (out > 0) l.SetFadeOut(out, static_cast<int64_t>(tail), 1, 0, 0);
    c.effects.Add(e);
}

// A DMX fade out is dark one frame before the end, also when the clip
// uses its media up to the end (the list then has no mark there).
void EndOneFrameEarly(CLevelPointList& l) {
    int64_t last = 0;
    {
        CLockGuard g(l.m_LockB, 0);
        for (const CLevelPoint* p : l.RawArray())
            if (p) last = std::max(last, p->time);
    }
    auto p = std::make_unique<CLevelPoint>();
    p->time = static_cast<int64_t>(static_cast<double>(last) - DefaultFrameMs());
    p->fadeMark = kFadeOut;
    p->fadeKept = 1;
    l.InsertSorted(std::move(p));
}

}  // namespace

void LevelCommands::ApplyFade(const FadeChoice& f, int kind) {
    CComponentList l;
    if (Collect(l) == 0) return;
    FadeChoice asked = f;
    if (!prompts.askFade || !Ok(prompts.askFade(asked))) return;
    if (kind == kClipDmx) {
        // One clip without a driving list stops the whole command.
        for (CComponent* c : l.RawArray()) {
            float mx = 255, mn = 0;
            if (!c->GetMainLevelList(&mx, &mn, false)) return;
        }
    }
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kind) continue;
        float mx = 255, mn = 0;
        CLevelPointList* d = kind == kClipDmx ? c->GetMainLevelList(&mx, &mn, false) : &c->levels;
        c->ResetLevelAnchors();
        const int64_t tail = TailOf(c->header.fileDuration, c->header);
        if (asked.inMs > 0) d->SetFadeIn(asked.inMs, static_cast<int64_t>(c->header.mediaIn), 1, 0);
        if (asked.outMs > 0 &&
            d->SetFadeOut(asked.outMs, tail, 1, 0, kind == kClipDmx ? 1 : 0) == 0 &&
            kind == kClipDmx && tail == 0)
            EndOneFrameEarly(*d);
    }
    if (!HasProject()) return;
    RecordUndo("Fade change");
    StoreTail(l);
}

void LevelCommands::DmxFade() {
    ApplyFade(FadeChoice{1, 1000, 1000}, kClipDmx);
}

void LevelCommands::AudioFade() {
    ApplyFade(FadeChoice{0, 1000, 1000}, kClipAudio);
}

void LevelCommands::VideoFade(bool ask) {
    CComponentList l;
    FadeChoice f{2, 1000, 1000};
    if (ask) {
        if (Collect(l) == 0) return;
        if (!prompts.askFade || !Ok(prompts.askFade(f))) return;
        if (!HasProject()) return;
    } else {
        if (!HasProject()) return;
        if (prompts.fadeDefaults) f = prompts.fadeDefaults(2);
        if (Collect(l) == 0) return;
    }
    RecordUndo("Fade change");
    for (CComponent* c : l.RawArray())
        if (IsPicture(c->header.kind)) FadePicture(*c, f.inMs, f.outMs, true);
    m_Editor.NotifyKernelOfClips(&l);
    StoreTail(l, false);
}

void LevelCommands::VideoFadeOnly(bool in) {
    if (!HasProject()) return;
    CComponentList l;
    if (Collect(l) == 0) return;
    FadeChoice f{2, 1000, 1000};
    if (prompts.fadeDefaults) f = prompts.fadeDefaults(2);
    if (in)
        f.outMs = 0;
    else
        f.inMs = 0;
    RecordUndo("Fade change");
    for (CComponent* c : l.RawArray())
        if (IsPicture(c->header.kind)) FadePicture(*c, f.inMs, f.outMs, false);
    m_Editor.NotifyKernelOfClips(&l);
    StoreTail(l, false);
}

void LevelCommands::AudioFadeOnly(bool in) {
    CComponentList l;
    if (Collect(l) == 0) return;
    FadeChoice f{0, 1000, 1000};
    if (prompts.fadeDefaults) f = prompts.fadeDefaults(0);
    const int64_t length = in ? f.inMs : f.outMs;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kClipAudio) continue;
        c->ResetLevelAnchors();
        if (length <= 0) continue;
        if (in)
            c->levels.SetFadeIn(length, static_cast<int64_t>(c->header.mediaIn), 1, 0);
        else
            c->levels.SetFadeOut(length, TailOf(c->header.fileDuration, c->header), 1, 0, 0);
    }
    if (!HasProject()) return;
    RecordUndo("Fade change");
    StoreTail(l);
}

void LevelCommands::AudioAutoFade() {
    CComponentList l;
    if (Collect(l) < 2) return;
    auto& a = l.RawArray();
    for (CComponent* p : a) {
        if (p->header.kind != kClipAudio) continue;
        const auto f = static_cast<int64_t>(p->header.timelineStart);
        const auto e = static_cast<int64_t>(p->header.timelineEnd);
        const auto s = static_cast<int64_t>(p->header.mediaIn);
        const int64_t tail = TailOf(p->header.fileDuration, p->header);
        p->ResetLevelAnchors();
        for (CComponent* q : a) {
            if (q == p || q->header.kind != kClipAudio || q->header.id == p->header.id ||
                q->header.id == p->header.linkId || q->trackIndex == p->trackIndex)
                continue;
            const auto m = static_cast<int64_t>(q->header.timelineStart);
            const auto n = static_cast<int64_t>(q->header.timelineEnd);
            if (!(m < e && n > f)) continue;
            if (f < m) p->levels.SetFadeOut(e - m, tail, 1, 0, 0);
            if (n < e) p->levels.SetFadeIn(n - f, s, 1, 0);
        }
    }
    if (!HasProject()) return;
    RecordUndo("Auto Fade change");
    StoreTail(l);
}

void LevelCommands::EndLevelMove() {
    m_Editor.SetEditState(0);
    if (!HasProject()) return;
    if (!EditedClipCopy().header.levelsUnlinked) SpreadLevelsToLinkedAudio();
    // The views committed their points as they were dragged; the working
    // copy takes the project's state again.
    m_Editor.Refetch();
    Reload(false);
}

void LevelCommands::SpreadLevelsToLinkedAudio() {
    CComponent src;
    src.CopyFrom(EditedClipCopy());
    CComponentList l;
    if (Collect(l) == 0 || src.header.kind != kClipAudio) return;
    const ObjectId family = src.header.linkId ? src.header.linkId : src.header.id;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kClipAudio) continue;
        if (c->header.linkId == family || (!c->header.linkId && c->header.id == family))
            c->levels.CopyFrom(src.levels);
    }
    if (!HasProject()) return;
    // Part of the gesture that changed the levels (a drag, a point added or
    // removed), whose undo step was taken at its start: none of its own.
    StoreTail(l);
}

}  // namespace hx::lv
