// The timeline's markers at the play position and the clips' own mark points.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/edit/MediaTimes.h"

namespace hx::tl {
namespace {

// The number is one above the list's maximum (5 gives 6), so that RemoveNumber can later pick out
// this mark by it.
void AddMark(CMarkerPointList& marks, int64_t time) {
    auto m = std::make_unique<CMarkerPoint>();
    m->time = time;
    m->number = marks.MaxNumber() + 1;
    marks.InsertSorted(std::move(m));
}

// Works in two passes: the numbers are gathered first, because removing marks during the loop
// would change the array being walked. The predicate is a plain function pointer, so a lambda
// passed here cannot capture anything.
void RemoveIf(CMarkerPointList& marks, bool (*pred)(const CMarkerPoint&)) {
    std::vector<int> numbers;
    for (const CMarkerPoint* m : marks.RawArray())
        if (m && pred(*m)) numbers.push_back(m->number);
    for (int n : numbers) marks.RemoveNumber(n);
}

// The media time of the play position in a clip (whole ms, at least 0):
// the instant of the file that plays there, which is where the clip view
// draws the mark and where Split on Mark Points cuts.
int64_t MarkTimeIn(const CComponent& c, double playMs) {
    const double m = std::trunc(TimelineToMediaMs(c, std::trunc(playMs)));
    return static_cast<int64_t>(std::max(0.0, m));
}

}  // namespace

// Shared body of the five ruler marker commands: 0 toggles, 1 adds, 2 removes at the play
// position, 3 removes the selected marks and other values clear the list. False means no project
// or no play position; true does not promise that a mark changed.
bool Arranger::MarkerCommand(int mode) {
    CProject* p = m_E.Project();
    double t = 0;
    if (!p || !PlayMs(&t)) return false;
    CTimeline& w = m_E.Working();
    // The working copy and its marks are brought up to date before the edit, since both are stored
    // back whole afterwards.
    m_E.Refetch();
    p->FetchTimelineMarks(&w);
    RecordUndo("Change Mark Point");
    const auto now = static_cast<int64_t>(t);
    CMarkerPointList& marks = w.marks;
    switch (mode) {
    case 0:  // toggle
        if (CMarkerPoint* m = marks.FindAtFrame(now))
            marks.RemoveNumber(m->number);
        else
            AddMark(marks, now);
        break;
    case 1:
        if (!marks.FindAtFrame(now)) AddMark(marks, now);
        break;
    case 2:
        if (CMarkerPoint* m = marks.FindAtFrame(now)) marks.RemoveNumber(m->number);
        break;
    case 3: RemoveIf(marks, [](const CMarkerPoint& m) { return MarkSelected(m) != 0; }); break;
    default: marks.RemoveAll(); break;
    }
    // The count in the header must match the list before the two stores below.
    w.header.markCount = marks.GetSize();
    p->StoreTimelineMarks(&w);
    p->StoreTimeline(&w);
    Notify();
    Post(kCmdMarkChange);
    return true;
}

void Arranger::ToggleMarker() {
    MarkerCommand(0);
}
void Arranger::AddMarker() {
    MarkerCommand(1);
}
void Arranger::RemoveMarkerAtCursor() {
    MarkerCommand(2);
}
void Arranger::RemoveSelectedMarkers() {
    MarkerCommand(3);
}
void Arranger::RemoveAllMarkers() {
    MarkerCommand(4);
}

// Here 0 seeks the next marker, 1 the previous, and higher values a marker by key, offset by one:
// 2 asks for key 1, 4 for key 3. When there is no such marker it returns false, with playback and
// position left alone.
bool Arranger::GoToMarker(int which) {
    CProject* p = m_E.Project();
    double t = 0;
    if (!p || !PlayMs(&t)) return false;
    p->FetchTimelineMarks(&m_E.Working());
    CMarkerPointList& marks = m_E.Working().marks;
    const auto now = static_cast<int64_t>(t);
    int64_t found = -1;
    bool ok = false;
    if (which == 0) {
        // The strict test keeps a marker at the play position itself from counting as the next
        // one.
        ok = marks.NextTime(now, &found) == 0 && found > now;
    } else if (which == 1) {
        ok = marks.PrevTime(now, &found) == 0 && found < now;
    } else {
        ok = marks.TimeOfKey(which - 1, &found) == 0;
    }
    if (!ok) return false;
    if (m_E.hooks.pauseKernel) m_E.hooks.pauseKernel();
    SeekFrames(MsToFrame(static_cast<double>(found)));
    Post(kCmdCenterTimelineCursor);
    return true;
}

// ---- clip mark points

bool Arranger::ClipMarkCommand(int mode, const char* undo) {
    double t = 0;
    if (!m_E.Project() || !PlayMs(&t)) return false;
    CComponentList s;
    if (m_E.CollectSelectedClips(&s, false) == 0) return false;
    if (mode != 0) RecordUndo(undo);
    for (CComponent* c : s.RawArray()) {
        CMarkerPointList& marks = c->marks;
        // The time is worked out per clip: one play position falls on different instants of the
        // media in clips that are trimmed or sped differently.
        const int64_t m = MarkTimeIn(*c, t);
        switch (mode) {
        case 0:
            if (CMarkerPoint* at = marks.FindAtFrame(m))
                marks.RemoveNumber(at->number);
            else
                AddMark(marks, m);
            break;
        case 1:
            if (!marks.FindAtFrame(m)) AddMark(marks, m);
            break;
        case 2:
            if (CMarkerPoint* at = marks.FindAtFrame(m)) marks.RemoveNumber(at->number);
            break;
        case 3:
            RemoveIf(marks, [](const CMarkerPoint& mk) { return MarkSelected(mk) != 0; });
            break;
        default: marks.RemoveAll(); break;
        }
    }
    m_E.WriteBackClips(s);
    if (mode == 0) RecordUndo(undo);
    Commit(s, false);
    Repaint();
    return true;
}

void Arranger::SetClipMarker() {
    ClipMarkCommand(0, "Change Mark Point");
}
void Arranger::AddClipMarker() {
    ClipMarkCommand(1, "Add Mark Point");
}
void Arranger::RemoveClipMarkerAtCursor() {
    ClipMarkCommand(2, "Remove Mark Point");
}
void Arranger::RemoveSelectedClipMarkers() {
    ClipMarkCommand(3, "Remove Mark Point");
}
void Arranger::RemoveAllClipMarkers() {
    ClipMarkCommand(4, "Remove Mark Point");
}

// Cuts the first selected clip, with its link family, at its own marks. From left to right, each
// successful cut hands its right piece to the next: cuts at 2000 and 3000 in a clip from 1000 to
// 5000 first leave 2000 to 5000, which is then cut at 3000.
void Arranger::SplitOnClipMarkers() {
    CComponent q;
    if (!m_E.Project() || !m_E.GetFirstSelectedClip(&q) || q.marks.IsEmpty()) return;
    RecordUndo("Split on Mark Points");
    // Speed 0 counts as 1, which also keeps the division below from dividing by zero.
    const double s = q.header.speed == 0.0f ? 1.0 : static_cast<double>(q.header.speed);
    // Each mark cuts where its instant of the media plays: past the trimmed
    // start, at the clip's speed, and mirrored on a reversed clip (whose
    // later marks then lie further left).
    std::vector<int64_t> cuts;
    for (const CMarkerPoint* m : q.marks.RawArray())
        if (m)
            cuts.push_back(static_cast<int64_t>(
                std::round(MediaToTimelineMs(q, static_cast<double>(m->time)))));
    // Ascending order is required, as the loop carries just the right piece forward and could not
    // return to a left one.
    std::sort(cuts.begin(), cuts.end());
    // Each cut goes into the piece that holds it: the right piece of the
    // cut before.
    ObjectId head = q.header.id, headLink = q.header.linkId;
    const int kind = q.header.kind;
    for (int64_t e : cuts) {
        const double in = q.header.timelineStart;
        // A linked clip is cut only if it is stream 0, out of sync, and the cut lies strictly
        // inside it. With start 1000, media length 4000 and speed 2, that means between 1000 and
        // 3000. A clip with link id 0 skips this test.
        if (q.header.linkId != 0 &&
            !(q.header.streamIndex == 0 && IsUnsynced(q) && in < static_cast<double>(e) &&
              static_cast<double>(e) < in + std::trunc(q.header.mediaLength / s)))
            continue;
        const ObjectId fresh = NewObjectId(kObjectKindClip);
        CComponentList family, changed, added;
        m_E.CollectLinkedClips(head, headLink, kind, &family, false);
        for (const CComponent* f : family.RawArray()) {
            const auto fin = static_cast<int64_t>(f->header.timelineStart);
            // A cut on an edge would leave an empty piece. This also drops the second of two marks
            // that round to the same millisecond, since the right piece already starts there.
            if (e <= fin || e >= fin + TimelineLengthOf(*f)) continue;
            SplitInto(*f, e, fresh, changed, added);
        }
        if (changed.IsEmpty()) continue;
        Commit(changed, false);
        // The next head is the added piece of the same kind that has the fresh id or links to it.
        // q is replaced with it, so the range test above then sees the new start and length.
        for (const CComponent* r : added.RawArray())
            if (r->header.kind == kind && (r->header.id == fresh || r->header.linkId == fresh)) {
                head = r->header.id;
                headLink = r->header.linkId;
                q.CopyFrom(*r);
            }
        m_E.AddClipsToTimeline(&added, false);
    }
    DragContext().status = 0;
    m_E.SetEditState(kEditIdle);
    Repaint();
    Notify();
    m_E.UnselectAllClips();
}

bool Arranger::ImportClipMarkers(const std::string& path) {
    CComponent q;
    if (!m_E.Project() || !m_E.GetFirstSelectedClip(&q)) return false;
    // The file is opened and read before RecordUndo, so a path that cannot be opened leaves no
    // undo step.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    CMarkerPointList read;
    read.ReadMrkFile(f);
    std::fclose(f);
    RecordUndo("Import Markers");
    // The marks read replace the clip's own; they are not merged.
    q.marks.CopyFrom(read);
    q.header.markCount = q.marks.GetSize();
    CComponentList one;
    auto* copy = new CComponent();
    copy->CopyFrom(q);
    one.Add(copy);
    Commit(one, false);
    Repaint();
    return true;
}

void Arranger::CopyClipMarksToRuler() {
    CProject* p = m_E.Project();
    // The play position serves only as a precondition here; its value is not used.
    double unused = 0;
    CComponent q;
    if (!p || !PlayMs(&unused) || !m_E.GetFirstSelectedClip(&q) || q.marks.IsEmpty()) return;
    CTimeline& w = m_E.Working();
    p->FetchTimelineMarks(&w);
    RecordUndo("Copy Mark Points");
    for (const CMarkerPoint* m : q.marks.RawArray()) {
        if (!m) continue;
        const auto t =
            static_cast<int64_t>(std::round(MediaToTimelineMs(q, static_cast<double>(m->time))));
        // Marks in trimmed-away media fall outside the clip and are skipped, while both edges
        // count as inside: for a clip from 2000 to 6000, 6000 is copied and 6001 is not. The
        // lookup also sees marks added earlier in this loop, so coinciding marks give one ruler
        // marker.
        if (static_cast<double>(t) < q.header.timelineStart ||
            static_cast<double>(t) > q.header.timelineEnd || w.marks.FindAtFrame(t))
            continue;
        AddMark(w.marks, t);
    }
    w.header.markCount = w.marks.GetSize();
    p->StoreTimelineMarks(&w);
    Post(kCmdMarkChange);
}

}  // namespace hx::tl
