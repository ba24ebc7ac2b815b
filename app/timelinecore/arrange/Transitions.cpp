// Chains of picture clips laid out for transitions: each clip overlaps the
// one before it and the clips alternate between the first two video tracks
// (the mixer crosses from one to the other); their linked sound follows them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {
namespace {

bool IsPicture(const CComponent& c) {
    return c.header.kind == kClipVideo || c.header.kind == kClipImage;
}

// Indices of the first two video tracks and the first audio track in list order; -1 where there is
// none.
struct Roles {
    int v1 = -1, v2 = -1, a1 = -1;
};

Roles FindRoles(CTimeline& t) {
    Roles r;
    CLockGuard g(t.tracks.m_LockA, 0);
    const auto& tracks = t.tracks.RawArray();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!tracks[i]) continue;
        const int k = tracks[i]->header.kind;
        if (k == kTrackVideo) {
            if (r.v1 < 0)
                r.v1 = static_cast<int>(i);
            else if (r.v2 < 0)
                r.v2 = static_cast<int>(i);
        } else if (k == kTrackAudio && r.a1 < 0) {
            r.a1 = static_cast<int>(i);
        }
    }
    return r;
}

// The selected audio clips that follow a picture clip, in selection order.
std::vector<CComponent*> LinkedAudio(CComponentList& s, const CComponent& pic) {
    std::vector<CComponent*> out;
    const ObjectId id = pic.header.id, link = pic.header.linkId;
    for (CComponent* c : s.RawArray()) {
        if (!c || c == &pic || c->header.kind != kClipAudio) continue;
        const ObjectId cid = c->header.id, cl = c->header.linkId;
        // Four ways to belong together: equal ids, the picture's link naming the sound, the
        // sound's link naming the picture, or one link shared by both. A picture with id 7 and a
        // sound with link 7 match by the third. Link 0 means no link and must not match, or all
        // unlinked clips would pair up.
        const bool hit = cid == id || (link != 0 && cid == link) ||
            (cl != 0 && (cl == id || (link != 0 && cl == link)));
        // Sound marked as unsynced does not follow its picture.
        if (hit && (!IsUnsynced(*c) || c->header.kind == pic.header.kind)) out.push_back(c);
    }
    return out;
}

// A picture clip goes to a video track and its sound to the audio tracks
// from firstAudio on; with copyTrims the sound takes the picture's trims.
void Place(CComponentList& s, CComponent& pic, int track, int firstAudio, bool copyTrims) {
    pic.trackIndex = track;
    int a = firstAudio;
    for (CComponent* audio : LinkedAudio(s, pic)) {
        // Each further sound of the same picture goes one track down, so two of them take
        // firstAudio and firstAudio + 1.
        audio->trackIndex = a++;
        audio->header.timelineStart = std::trunc(pic.header.timelineStart);
        audio->header.timelineEnd = std::trunc(pic.header.timelineEnd);
        if (copyTrims) {
            audio->header.timelineStart = pic.header.timelineStart;
            audio->header.timelineEnd = pic.header.timelineEnd;
            audio->header.mediaLength = pic.header.mediaLength;
            audio->header.mediaIn = pic.header.mediaIn;
        }
    }
}

void SortByStart(CComponentList& list) {
    auto& a = list.RawArray();
    // Stable, so clips with the same start, such as a picture and its sound, keep their selection
    // order. The comparison reads both pointers, so the list must hold no null entries.
    std::stable_sort(a.begin(), a.end(), [](const CComponent* x, const CComponent* y) {
        return x->header.timelineStart < y->header.timelineStart;
    });
}

}  // namespace

// Closes the selected pictures up into one chain. Each keeps its length and is moved to start
// shortly before the end of the one before it, so gaps between them vanish; the first keeps its
// time.
void Arranger::MoveClipsForTransitions(int durationMs) {
    CComponentList s, u;
    CollectSelection(s, u);
    if (!m_E.Project() || s.IsEmpty()) return;
    SortByStart(s);
    const Roles r = FindRoles(m_E.Working());
    int64_t end = 0, prevLen = 0;
    int n = 0;
    for (CComponent* c : s.RawArray()) {
        if (!IsPicture(*c)) continue;
        const auto in = static_cast<int64_t>(c->header.timelineStart);
        const auto out = static_cast<int64_t>(c->header.timelineEnd);
        if (n == 0) {
            end = out;
            prevLen = out - in;
        } else {
            const int64_t len = out - in;
            // At most half of either clip may overlap, which leaves room for a transition at both
            // ends of a clip. With durationMs 1000, a clip at 0..4000 and a next one 1200 long, v
            // is 600 and the next lands at 3400..4600.
            const int64_t v = std::min({static_cast<int64_t>(durationMs), prevLen / 2, len / 2});
            c->header.timelineStart = static_cast<double>(end - v);
            c->header.timelineEnd = c->header.timelineStart + static_cast<double>(len);
            prevLen = len;
            end = static_cast<int64_t>(c->header.timelineEnd);
        }
        // Neighbours that overlap in time must not share a track. Their sound is kept apart too:
        // from a1 on for the even clips, from a1 + 2 on for the odd ones.
        if (n % 2 == 0)
            Place(s, *c, r.v1, r.a1, false);
        else
            Place(s, *c, r.v2, r.a1 + 2, false);
        ++n;
    }
    CommitChecked(s, u, "MoveClips", true);
}

// Makes the overlaps out of media hidden by the trims instead of closing the clips up: at each cut
// the earlier clip runs on by half the duration and the later one starts earlier by as much. A
// single picture forms no pair and is left as it is.
void Arranger::TrimClipsForTransitions(int durationMs) {
    CComponentList s, u;
    CollectSelection(s, u);
    if (!m_E.Project() || s.IsEmpty()) return;
    SortByStart(s);
    const Roles r = FindRoles(m_E.Working());
    const int g = durationMs / 2;
    CComponent* prev = nullptr;
    int k = 0;
    for (CComponent* c : s.RawArray()) {
        if (!IsPicture(*c)) continue;
        if (!prev) {
            prev = c;
            continue;
        }
        const float speed = c->header.speed == 0.0f ? 1.0f : c->header.speed;
        CComponentData& p = prev->header;
        CComponentData& h = c->header;
        // The earlier clip needs g of media after its out point and the later one g before its in
        // point. With g = 500, a 10000 file used from 1000 for 8000 has 1000 left, which is
        // enough.
        const bool room = std::trunc(p.fileDuration - p.mediaIn - p.mediaLength) >= g &&
            std::trunc(h.mediaIn) >= g;
        if (room) {
            const float t = static_cast<float>(g) * speed;
            p.mediaLength += static_cast<double>(t);
            p.timelineEnd += g;
            h.timelineStart -= static_cast<double>(t);
            h.mediaIn -= static_cast<double>(t);
            h.mediaLength += static_cast<double>(t);
        }
        // Measured after the widening above, so the added media is part of the length.
        const double len = std::trunc(h.timelineEnd - h.timelineStart);
        // With room the clips overlap by 2 * g. At speed 1 and g = 500, a cut at 5000 makes the
        // earlier clip end at 5500 and the later one start at 4500. Without room they are set edge
        // to edge.
        h.timelineStart = std::trunc(room ? p.timelineEnd - 2 * g : p.timelineEnd);
        h.timelineEnd = h.timelineStart + len;
        // A clip in the middle of the chain is placed twice, as c and then as prev, on the same
        // track both times. The second time hands its sound the trims after its end was
        // lengthened.
        CComponent* onV1 = k % 2 == 0 ? prev : c;
        CComponent* onV2 = k % 2 == 0 ? c : prev;
        Place(s, *onV1, r.v1, r.a1, true);
        Place(s, *onV2, r.v2, r.a1 + 2, true);
        prev = c;
        ++k;
    }
    int64_t extend = 0;
    // Checked before the undo step is recorded, so a refused trim commits nothing and leaves no
    // undo entry.
    if (m_E.CheckOverlaps(&s, &u, &extend, false) != 0) {
        Warn(kObjectCollision);
        DragContext().status = 0;
        return;
    }
    // The envelopes restart from the new trims.
    for (CComponent* c : s.RawArray()) {
        c->levels.RemoveInnerPoints();
        c->levels.SetAnchorTimes(0, static_cast<int64_t>(c->header.fileDuration));
    }
    RecordUndo("MoveClips");
    Commit(s, true);
    m_E.ReselectClips(s);
    Notify();
    Repaint();
}

void Arranger::SwapClipsV1V2() {
    CComponentList s, u;
    CollectSelection(s, u);
    if (!m_E.Project() || s.IsEmpty()) return;
    SortByStart(s);
    const Roles r = FindRoles(m_E.Working());
    int p = -1;
    for (CComponent* c : s.RawArray()) {
        if (!IsPicture(*c)) continue;
        // The first picture sets the pattern: from track index 0 it goes to v2, from elsewhere to
        // v1. The later ones alternate from there, whatever track they were on.
        if (p < 0) p = c->trackIndex == 0 ? 1 : 0;
        if (p % 2 == 1)
            Place(s, *c, r.v2, r.a1 + 2, false);
        else
            Place(s, *c, r.v1, r.a1, false);
        ++p;
    }
    CommitChecked(s, u, "MoveClips", false);
}

void Arranger::MarkSelectionRange() {
    m_E.Refetch();
    CComponentList s, u;
    CollectSelection(s, u);
    if (s.IsEmpty()) return;
    CTimelineData& h = m_E.Working().header;
    // Starts inside out, with from at the timeline's end and to at its beginning, so that the
    // clips pull both into place. Clips at 1000..4000 and 3000..9000 give marks 1000 and 9000.
    double from = std::trunc(h.timecodeOffset + h.length), to = std::trunc(h.timecodeOffset);
    for (const CComponent* c : s.RawArray()) {
        // Clips without any media length do not count towards the range.
        if (c->header.mediaLength <= 0) continue;
        from = std::min(from, std::trunc(c->header.timelineStart));
        to = std::max(to, std::trunc(c->header.timelineEnd));
    }
    h.markIn = from;
    h.markOut = to;
    // Without a project the marks change only in the working timeline.
    if (CProject* p = m_E.Project()) p->StoreTimeline(&m_E.Working());
    Notify();
    Post(kCmdMarkChange);
}

}  // namespace hx::tl
