/*
 * Clip commands that need no window: copying a DMX clip's key groups by channel family, working
 * out pointer and seek positions, and pasting a transition. The first three only read the clip
 * they are given. PasteTransition goes from finding an effect track, through the overlap of the
 * picture clips on either side and a collision test, to building the clip, recording undo and
 * adding it. It changes no clip before all its refusals are past, though the working copy is
 * refetched at the start.
 */
#include "app/timelinecore/arrange/ClipTools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/model/Project.h"
#include "common/model/Fixture.h"

namespace hx::tl {

namespace {

bool IsPicture(int kind) {
    return kind == kClipVideo || kind == kClipImage || kind == 5 || kind == 9;
}

bool IsTransitionClip(const CComponent& c) {
    // A clip counts as a transition by the kind of its first effect alone; an effect clip without
    // effects does not.
    if (c.header.kind != kClipGpuEffect) return false;
    const CEffect* e = const_cast<CComponent&>(c).effects.GetAt(0);
    if (!e) return false;
    const int k = e->kind;
    return k == 1 || k == 2 || k == 3 || k == 23;
}

}  // namespace

bool InCopyFamily(int command, const char* name) {
    const std::string_view n(name);
    switch (command) {
    case kCopyColorSettings:
        for (const char* c : {"COLOR R", "COLOR G", "COLOR B", "COLOR C", "COLOR M", "COLOR Y"})
            if (n == c) return true;
        return false;
    case kCopyWhiteSettings: return n == "COLOR W";
    case kCopyAmberSettings: return n == "AMBER";
    case kCopyPanTiltSettings: return n == "TILT" || n == "PAN";
    case kCopyZoomSettings: return n == "ZOOM";
    case kCopyAllSettings: return true;
    default: return false;
    }
}

bool CopyFixtureSettings(const CComponent& clicked, int command, CKeyGroupList& clipboard) {
    // Emptied before anything is tested, so a refusal does not leave an earlier copy to be pasted.
    clipboard.RemoveAll();
    auto& clip = const_cast<CComponent&>(clicked);
    CKeyGroupList picked;
    // Disabled fixtures count here, though the loop skips them: a DMX clip whose fixtures are all
    // disabled still returns true, with an empty clipboard.
    const int fixtures = clip.fixtures.GetSize();
    {
        // The block ends the lock on the fixture list before the clipboard is written.
        CLockGuard g(clip.fixtures.m_Lock, 0);
        for (CFixture* f : clip.fixtures.RawArray()) {
            if (!f || f->disabled) continue;
            for (CKeyGroup* k : f->keyGroups.RawArray()) {
                if (!k || k->disabled) continue;
                // The name field is not always terminated: compare what fits.
                const std::string name(k->name, strnlen(k->name, sizeof k->name));
                if (!InCopyFamily(command, name.c_str())) continue;
                auto* copy = new CKeyGroup();
                copy->CopyFrom(*k);
                picked.Add(copy);
            }
        }
    }
    if (fixtures == 0 || clicked.header.kind != kClipDmx) return false;
    clipboard.CopyFrom(picked);
    return true;
}

int64_t PointerFrameOnClip(const CComponent& clip, double cursorFrame) {
    const double in = clip.header.timelineStart;
    const double length = clip.header.mediaLength;
    const int64_t first = MsToFrame(in);
    const int64_t last = MsToFrame(in + length);
    // For a clip over frames 100 to 200 a cursor at 200 is kept, while one at 201 gives the
    // middle, about frame 150.
    if (cursorFrame >= static_cast<double>(first) && cursorFrame <= static_cast<double>(last))
        return static_cast<int64_t>(cursorFrame);
    return MsToFrame(in + length / 2);
}

int64_t MatchFrameSeekTime(const CComponent& clip, double positionMs) {
    const auto ms = [](double v) { return static_cast<int64_t>(std::trunc(v)); };
    // The factor turns ms into units of 100 ns. Media in 2000.4, position 6500.9 and timeline
    // start 5000 give 2000 + 6500 - 5000 = 3500 ms, so 35000000.
    return (ms(clip.header.mediaIn) + ms(positionMs) - ms(clip.header.timelineStart)) * 10000;
}

uint8_t TransitionDirection(const CEffect& effect) {
    // The offset counts from the CEffectData part of the effect, so the pointer is cast to that
    // base before it is read as bytes. SetTransitionDirection must address the byte in the same
    // way.
    return reinterpret_cast<const uint8_t*>(
        static_cast<const CEffectData*>(&effect))[kEffectReverseOffset];
}

void SetTransitionDirection(CEffect& effect, uint8_t reverse) {
    reinterpret_cast<uint8_t*>(static_cast<CEffectData*>(&effect))[kEffectReverseOffset] = reverse;
}

TransitionPaste PasteTransition(ClipEditor& editor, const CComponent* source, int row, double atMs,
                                ObjectId* added) {
    CTimeline& t = editor.Working();
    // Refetched first, because the track array, its size and the clips read below all come from
    // the working copy.
    editor.Refetch();
    auto& tracks = t.tracks.RawArray();
    const int count = static_cast<int>(tracks.size());
    auto isEffect = [&](int i) {
        return i >= 0 && i < count && tracks[i] && tracks[i]->header.kind == kTrackEffect;
    };
    // A row that is out of range or no effect track falls back to the effect track with the lowest
    // index.
    int fx = isEffect(row) ? row : -1;
    for (int i = 0; fx < 0 && i < count; ++i)
        if (isEffect(i)) fx = i;
    if (fx < 0) return TransitionPaste::NoEffectTrack;

    // The picture clip under atMs on the nearest video track in a direction.
    struct Hit {
        int track = -1;
        double in = 0, out = 0;
    };
    auto nearest = [&](int from, int step) {
        // A video track without a picture clip under atMs does not end the search; it goes on to
        // the next track outward. The clip's end is excluded, so where one clip ends and another
        // starts at 3000, an atMs of 3000 finds the second.
        for (int i = from; i >= 0 && i < count; i += step) {
            CTrack* tr = tracks[i];
            if (!tr || tr->header.kind != kTrackVideo) continue;
            for (CComponent* c : tr->clips.RawArray())
                if (c && IsPicture(c->header.kind) && c->header.timelineStart <= atMs &&
                    atMs < c->header.timelineEnd)
                    return Hit{i, c->header.timelineStart, c->header.timelineEnd};
        }
        return Hit{};
    };
    const Hit below = nearest(fx - 1, -1), above = nearest(fx + 1, 1);
    if (below.track < 0 || above.track < 0) return TransitionPaste::NoOverlap;
    // With the lower clip at 0 to 5000 and the upper at 4000 to 9000 the transition covers 4000 to
    // 5000, and the lower clip is the outgoing one because it starts first.
    const double from = std::trunc(std::max(below.in, above.in));
    const double to = std::trunc(std::min(below.out, above.out));
    if (to - from < 1) return TransitionPaste::NoOverlap;
    // The clip that starts first is the one the transition leaves; a tie
    // leaves the one that ends first.
    const bool outgoingBelow =
        below.in < above.in || (below.in == above.in && below.out <= above.out);

    // Clips that only touch do not collide: an effect clip ending at 4000 leaves room for a
    // transition starting there.
    for (CComponent* c : tracks[fx]->clips.RawArray())
        if (c && c->header.timelineStart < to && from < c->header.timelineEnd)
            return TransitionPaste::Collision;

    auto clip = std::make_unique<CComponent>();
    const int64_t length = static_cast<int64_t>(to - from);
    if (source && IsTransitionClip(*source)) {
        clip->CopyFrom(*source);
        const auto old = static_cast<int64_t>(std::trunc(source->header.mediaLength));
        for (CEffect* e : clip->effects.RawArray()) {
            if (!e) continue;
            // The level times are rescaled from the source's length to that of the overlap, so a
            // copy made from a 1000 ms transition fits one of 2000 ms. A source without length has
            // no ratio to scale by and keeps its times.
            for (CKeyGroup* k : e->keyGroups.RawArray())
                if (k && old > 0) k->levels.ScaleTimes(old, length);
            e->duration = length;
        }
    } else {
        clip->header.kind = kClipGpuEffect;
        std::snprintf(clip->header.name, sizeof clip->header.name, "%s", "Dissolve");
        auto* dissolve = new CEffectDissolve();
        dissolve->kind = 1;
        std::snprintf(dissolve->name, sizeof dissolve->name, "%s", "Dissolve");
        dissolve->CreateChannels(length);
        clip->effects.Add(dissolve);
        clip->header.effectCount = 1;
    }
    // Both ways meet here. Place, length, speed and link are overwritten, so a copied source
    // passes on its effects but not its position or its family.
    clip->header.timelineStart = from;
    clip->header.timelineEnd = to;
    clip->header.mediaIn = 0;
    clip->header.mediaLength = static_cast<double>(length);
    clip->header.speed = 1.0f;
    clip->header.linkId = 0;
    if (CEffect* first = clip->effects.GetAt(0))
        SetTransitionDirection(*first, outgoingBelow ? 1 : 0);
    clip->trackIndex = fx;

    // The snapshot is fetched from the project by id into a timeline of its own, before the new
    // clip is added. Without a project the clip is added with no undo entry.
    if (CProject* p = editor.Project()) {
        CTimeline before;
        before.header.id = t.header.id;
        p->FetchTimeline(&before);
        p->RecordUndo(&before, "Paste Transition", true);
    }
    CComponentList list;
    list.Add(clip.release());
    editor.AddClipsToTimeline(&list, true);
    // The pointer was released into the list, so the id has to be read through the list.
    if (added) *added = list.GetAt(0)->header.id;
    return TransitionPaste::Pasted;
}

}  // namespace hx::tl
