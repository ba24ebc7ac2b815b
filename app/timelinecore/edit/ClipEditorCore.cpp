// Working copy, selection, collectors, conflict tests, clip-list operations,
// clipboard and the speed of clips copied in from a repository.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ConflictIndex.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"

namespace hx::tl {

// Keeps an editable copy of the project's timeline and carries changes between the two. Refetch
// brings the project's state in; edits then work either on annotated clip copies gathered by the
// collectors or on the working copy itself, and reach the project through the store methods. A
// store that should spare a complete fetch is bracketed by StartStore before it and FinishStore
// after it, which decide whether the working copy still counts as current. Selection lives only in
// the working copy's clips, so code that overwrites a clip puts its state back. Positions are held
// in milliseconds, while bounds, snapping and speed are reckoned in frames.
double FrameToMs(double frame) {
    CTimecode tc;
    tc.SetFrame(frame);
    return tc.GetMs();
}

// The project may be null: fetches, stores and undo records are then skipped, while methods that
// only read or change m_Timeline still work.
ClipEditor::ClipEditor(CTimeline& working, CProject* project)
    : m_Timeline(working), m_pProject(project) {}

// ---------------------------------------------------------------- working copy

void ClipEditor::Refetch() {
    if (!m_pProject) return;
    // The selection states by id in one sorted array (a long timeline's
    // selection may hold thousands of clips); the last clip of an id wins.
    // The states are cleared meanwhile: a selected clip the project holds
    // unchanged (unselected) is then kept by the fetch, not copied again.
    IdIndex states;
    // The index holds positions in this array, not the states themselves, so Add has to come
    // before the matching push_back, while size() is still the new entry's position.
    std::vector<int> values;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.selection == 0) return true;
        states.Add(c.header.id, values.size());
        values.push_back(c.selection);
        c.selection = 0;
        return true;
    });
    // Lookups by id need the array in order, so the sort stands after the last Add and before the
    // first Last.
    states.Sort();
    m_pProject->FetchTimeline(&m_Timeline);
    // Written only where it changes: a long timeline's clips are large, and a
    // write to each one would send every one of them back to memory.
    ForEachClip([&](int, CTrack&, CComponent& c) {
        // A clip without a saved state ends at 0, so clips new to the working copy arrive
        // unselected, and so does a clip the project happens to hold as selected. With nothing
        // saved the search is skipped altogether.
        const size_t at = values.empty() ? IdIndex::npos : states.Last(c.header.id);
        const int state = at == IdIndex::npos ? 0 : values[at];
        if (c.selection != state) c.selection = state;
        return true;
    });
}

bool ClipEditor::FetchedLatest() const {
    return m_pProject && m_pProject->HoldsLatest(m_Timeline);
}

// To be called before the project is changed. It notes the revision at that moment and whether the
// working copy was fetched at it; FinishStore needs both to judge the result.
ClipEditor::StoreStart ClipEditor::StartStore() const {
    if (!m_pProject) return {};
    const uint64_t revision = m_pProject->TimelineRevision();
    // The stamp names the project as well as the revision, since two projects can reach the same
    // revision number with different contents.
    const CTimeline::FetchStamp& f = m_Timeline.fetched;
    return {f.store == m_pProject && f.revision == revision, revision};
}

// Stamps the working copy as current if it was current before and the store was the only change
// since. With start.revision 41, a revision of 42 now gives a new stamp; 43 means something else
// changed too, so the stamp is cleared and the next StartStore reports the copy as not latest.
void ClipEditor::FinishStore(const StoreStart& start) {
    if (!m_pProject) return;
    // Another change landing beside the store leaves the copy behind it.
    const uint64_t now = m_pProject->TimelineRevision();
    if (start.latest && now == start.revision + 1)
        m_Timeline.fetched = {m_pProject, now};
    else
        m_Timeline.fetched = {};
}

// The same walk as the project's store makes over its timeline: each clip
// takes the first given clip of its id and moves to the end of the track the
// given clip names. The working copy's clips keep their selection, as a
// fetch keeps it.
void ClipEditor::ApplyStoredClips(CComponentList& clips, bool moveToTrack,
                                  const StoreStart& start) {
    if (!m_pProject) return;
    // A copy that was already behind lacks other changes besides these clips. Applying the clips
    // alone would leave those out, so the whole timeline is fetched.
    if (!start.latest) {
        Refetch();
        return;
    }
    ClipsById given;
    {
        // The list's lock is held only while the clips are sorted by id; the block ends it before
        // the timeline's track lock is taken.
        CLockGuard g(clips.m_LockA, 0);
        given = SortClipsById(clips);
    }
    m_pProject->FetchTimelineHeaders(&m_Timeline);
    CLockGuard ta(m_Timeline.tracks.m_LockA, 0);
    ApplyClipsById(m_Timeline, given, moveToTrack, [](CComponent*& slot, CComponent& match) {
        // CopyFrom brings in the given clip's selection too, so the working copy's own state is
        // set aside first and put back afterwards.
        const int state = slot->selection;
        slot->CopyFrom(match);
        slot->selection = state;
    });
    m_bCountValid = false;
    FinishStore(start);
}

// The first clip with this id decides. An id that no clip has gives 0, which callers cannot tell
// from an unselected clip.
int ClipEditor::SelectionOf(ObjectId id) {
    int state = 0;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.header.id != id) return true;
        state = c.selection;
        return false;
    });
    return state;
}

// The walk goes on after a match, so all clips carrying this id get the state. The cached count is
// dropped so that the next query counts again.
void ClipEditor::SetSelection(ObjectId id, int state) {
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.header.id == id) c.selection = state;
        return true;
    });
    m_bCountValid = false;
}

// Clips whose id is not in the map keep their state. An empty map changes nothing, and therefore
// leaves the cached count valid.
void ClipEditor::SetSelections(const std::unordered_map<ObjectId, int>& states) {
    if (states.empty()) return;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        // The unary plus makes a plain temporary of the id, so find binds its reference to that
        // and not to the field inside the header. The same form is used elsewhere when ids go into
        // containers.
        auto it = states.find(+c.header.id);
        if (it != states.end()) c.selection = it->second;
        return true;
    });
    m_bCountValid = false;
}

// Selects the timeline's clips that are named in the list and leaves the others as they are. A
// listed clip with state 0 still counts as selected: listed states 2 and 0 become 2 and 1. For a
// repeated id the last entry wins.
void ClipEditor::ReselectClips(CComponentList& clips) {
    IdIndex states;
    std::vector<int> values;
    for (CComponent* c : clips.RawArray())
        if (c) {
            states.Add(c->header.id, values.size());
            values.push_back(c->selection != 0 ? c->selection : 1);
        }
    states.Sort();
    ForEachClip([&](int, CTrack&, CComponent& c) {
        const size_t at = states.Last(c.header.id);
        if (at != IdIndex::npos) c.selection = values[at];
        return true;
    });
    m_bCountValid = false;
}

int ClipEditor::TrackCount() {
    return m_Timeline.tracks.GetSize();
}

// The header holds the length in milliseconds; the conflict tests compare frames, and this value
// is their upper bound.
int64_t ClipEditor::TimelineFrames() {
    return MsToFrame(m_Timeline.header.length);
}

// Without an audio track the result is the number of tracks, one past the last index, so check it
// against TrackCount before using it as an index.
int ClipEditor::FirstAudioTrack() {
    const auto& tracks = m_Timeline.tracks.RawArray();
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] && tracks[i]->header.kind == kTrackAudio) return static_cast<int>(i);
    return static_cast<int>(tracks.size());
}

int ClipEditor::AudioTrackCount() {
    int n = 0;
    for (const CTrack* t : m_Timeline.tracks.RawArray())
        if (t && t->header.kind == kTrackAudio) ++n;
    return n;
}

// Gives a copy what it would otherwise lose outside its track: the row and the track's kind, mute
// and lock flags. Any earlier conflict mark is reset to 0. These are values from the time of
// copying and do not follow later track changes.
void ClipEditor::Annotate(CComponent& copy, int track, const CTrack& t, int state) {
    copy.trackIndex = track;
    copy.selection = state;
    TrackKindOf(copy) = t.header.kind;
    TrackMuteOf(copy) = t.header.flags[0];
    TrackLockOf(copy) = t.header.flags[1];
    ConflictOf(copy) = 0;
}

// ---------------------------------------------------------------- hooks

void ClipEditor::Notify() {
    // Each hook is optional and an unset one is passed over. The kernel is reloaded first, then
    // the VU display is refreshed.
    if (hooks.reloadKernel) hooks.reloadKernel();
    if (hooks.refreshVu) hooks.refreshVu();
}

void ClipEditor::Warn(const std::string& text) {
    if (hooks.warn) hooks.warn(text);
}

void ClipEditor::Post(int command) {
    if (hooks.postToTabView) hooks.postToTabView(command);
}

void ClipEditor::Repaint() {
    if (hooks.repaint) hooks.repaint();
}

// The lock covers the target only; the caller has to keep the source unchanged while it is copied.
void ClipEditor::CopyClipList(CComponentList& target, CComponentList& source) {
    CLockGuard g(target.m_LockA, 0);
    target.CopyFrom(source);
}

bool ClipEditor::KeyDown(int vk) {
    return keyDown && keyDown(vk);
}

// The rows of the view show edits before they reach the project, and so
// does the working copy here: the snapshot is the project's timeline, which
// is still as it was before the edit.
void ClipEditor::RecordUndo(const char* name) {
    if (!m_pProject) return;
    m_pProject->RecordMasterUndo(m_Timeline.header.id, name, true);
}

// Stores the listed clips and then fetches the entire timeline, so the working copy also picks up
// whatever else changed in the project. ApplyStoredClips is the lighter way when the copy was
// current.
void ClipEditor::StoreAndRefetch(CComponentList& clips, bool moveToTrack) {
    if (!m_pProject) return;
    m_pProject->StoreClips(&clips, moveToTrack);
    Refetch();
}

// The project is written before the hooks run, so a kernel reload finds the new state there. The
// hooks run even without a project.
void ClipEditor::StoreTimelineAndNotify() {
    if (m_pProject) m_pProject->StoreTimeline(&m_Timeline);
    Notify();
}

// ---------------------------------------------------------------- collectors

int ClipEditor::CollectSelectedClips(CComponentList* out, bool unselected) {
    // A null list gives -1, so 0 always means that nothing matched. Earlier contents of the list
    // are dropped.
    if (!out) return -1;
    out->RemoveAll();
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        // One comparison serves both cases: with unselected false it takes clips whose state is
        // not 0, with true those whose state is 0.
        if ((c.selection == 0) == unselected) {
            // The copy is handed over to the list by Add; nothing here frees it. Changes to it
            // reach the timeline only when it is written back or stored.
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, i, t, c.selection);
            out->Add(copy);
        }
        return true;
    });
    return out->GetSize();
}

int ClipEditor::CollectAllClips(CComponentList* out) {
    return CollectAllClipsWhere(nullptr, out);
}

int ClipEditor::CollectAllClipsWhere(const std::function<bool(const CComponent&)>& keep,
                                     CComponentList* out) {
    if (!out) return -1;
    out->RemoveAll();
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        // An empty predicate keeps each clip. The predicate sees the timeline's own clip before
        // Annotate has run, so it should not count on the track fields that Annotate fills in on
        // the copy.
        if (keep && !keep(c)) return true;
        auto* copy = new CComponent();
        copy->CopyFrom(c);
        Annotate(*copy, i, t, c.selection);
        out->Add(copy);
        return true;
    });
    return out->GetSize();
}

int ClipEditor::CollectClipsNotInList(CComponentList* exclude, CComponentList* out) {
    if (!exclude || !out) return -1;
    std::unordered_set<ObjectId> ids;
    // The ids are gathered before the output is cleared, so the same list may be passed for both
    // parameters.
    for (const CComponent* c : exclude->RawArray())
        if (c) ids.insert(+c->header.id);
    out->RemoveAll();
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        if (!ids.count(+c.header.id)) {
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, i, t, c.selection);
            out->Add(copy);
        }
        return true;
    });
    return out->GetSize();
}

int ClipEditor::CollectLinkedClips(ObjectId id, ObjectId id2, int kind, CComponentList* out,
                                   bool append) {
    if (!out) return -1;
    // With append the list grows across several calls. The return value therefore counts the clips
    // added by this call, not the size of the list.
    if (!append) out->RemoveAll();
    int n = 0;
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        const ObjectId cid = c.header.id, link = c.header.linkId;
        // A hit is a clip with either id or one linked to either. A zero id2 means there is no
        // second id, and a zero link means unlinked; without these tests, id2 = 0 would match all
        // clips that have no link.
        const bool hit = cid == id || (id2 != 0 && cid == id2) ||
            (link != 0 && (link == id || (id2 != 0 && link == id2)));
        // The kind filter narrows only unsynced clips; other hits pass whatever their kind. Kind 0
        // switches the filter off.
        if (hit && (!IsUnsynced(c) || kind == 0 || kind == c.header.kind)) {
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, i, t, c.selection);
            out->Add(copy);
            ++n;
        }
        return true;
    });
    return n;
}

int ClipEditor::CollectClipsById(ObjectId id, CComponentList* out) {
    if (!out) return -1;
    out->RemoveAll();
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        // Links are followed one way. Id 5 finds clip 5 and the clips whose linkId is 5, but the
        // id of one of those followers does not lead back to clip 5 through that link.
        if (c.header.id == id || (c.header.linkId != 0 && c.header.linkId == id)) {
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, i, t, c.selection);
            out->Add(copy);
        }
        return true;
    });
    return out->GetSize();
}

int ClipEditor::CollectTrackClipsInRange(CComponentList* out, int64_t fromMs, int64_t toMs,
                                         int row) {
    // Unlike the other collectors this one does not clear the list, so calls for several ranges
    // add up, and it returns 0 rather than a count. Read the list's size instead.
    if (!out) return -1;
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        // The clip must lie wholly within the range, both ends included. For 1000 to 2000, a clip
        // at 1000 to 2000 is taken and one at 900 to 1500 is not. A negative row means all tracks.
        if ((row < 0 || i == row) && c.header.timelineStart >= static_cast<double>(fromMs) &&
            c.header.timelineEnd <= static_cast<double>(toMs)) {
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            Annotate(*copy, i, t, c.selection);
            out->Add(copy);
        }
        return true;
    });
    return 0;
}

void ClipEditor::TrackClipsInRange(std::vector<const CComponent*>* out, int64_t fromMs,
                                   int64_t toMs, int row) {
    // The pointers lead into the working copy, without copying or annotation. Use them before
    // anything removes or replaces clips there, such as Refetch. Results are appended to what the
    // vector already holds.
    if (!out) return;
    ForEachClip([&](int i, CTrack&, CComponent& c) {
        if ((row < 0 || i == row) && c.header.timelineStart >= static_cast<double>(fromMs) &&
            c.header.timelineEnd <= static_cast<double>(toMs))
            out->push_back(&c);
        return true;
    });
}

int ClipEditor::CollectAllClipsInRange(CComponentList* out, int64_t fromMs, int64_t toMs) {
    return CollectTrackClipsInRange(out, fromMs, toMs, -1);
}

// Only selection state 2 counts here; clips selected with another state are passed over. The
// output may be null when just the answer is wanted, and it stays untouched if no such clip
// exists.
bool ClipEditor::GetFirstSelectedClip(CComponent* out) {
    bool found = false;
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        if (c.selection != 2) return true;
        if (out) {
            out->CopyFrom(c);
            Annotate(*out, i, t, c.selection);
        }
        found = true;
        return false;
    });
    return found;
}

// Also empties the program-wide selected list, so that it does not go on holding copies of clips
// that are no longer selected.
void ClipEditor::UnselectAllClips() {
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.selection != 0) c.selection = 0;  // an unchanged clip is not written
        return true;
    });
    m_bCountValid = false;
    SelectedClipList().RemoveAll();
}

// Copies the given clips over the working copy's clips of the same id, without touching the
// project: storing is up to the caller. Given clips that the timeline does not have are ignored.
void ClipEditor::WriteBackClips(CComponentList& clips) {
    if (clips.IsEmpty()) return;
    const auto& given = clips.RawArray();
    IdIndex byId;
    byId.Reserve(given.size());
    for (size_t i = 0; i < given.size(); ++i)
        if (given[i]) byId.Add(given[i]->header.id, i);
    byId.Sort();
    ForEachClip([&](int i, CTrack&, CComponent& c) {
        // If an id is given twice the first entry counts, unlike Refetch, where the last one does.
        const size_t at = byId.First(c.header.id);
        if (at == IdIndex::npos) return true;
        const int state = c.selection;
        c.CopyFrom(*given[at]);
        c.selection = state;
        // The clip stays on the track it is on, even if the given copy names another, so the index
        // is set to the actual row.
        c.trackIndex = i;
        return true;
    });
}

// Counts at most about ten times a second unless the cache was invalidated. A selection state
// written directly into a clip may go unnoticed for up to 100 ms; code that needs the new count at
// once clears m_bCountValid.
int ClipEditor::CountSelectedClipsCached() {
    const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
    // The unsigned subtraction stays right when the 32-bit millisecond counter wraps: 20 minus
    // 4294967290 gives 26 ms.
    if (m_bCountValid && now - m_nCountTime < 100) return m_nCachedCount;
    int n = 0;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.selection != 0) ++n;
        return true;
    });
    m_nCachedCount = n;
    m_nCountTime = now;
    m_bCountValid = true;
    return n;
}

// Returns 0 if no play position is to be had or no clip lies there. Where clips on several tracks
// cover the position, the first one in walk order is returned.
ObjectId ClipEditor::FindClipAtPlayPosition() {
    double ms = 0;
    if (!hooks.playPositionMs || !hooks.playPositionMs(&ms)) return 0;
    const double p = std::trunc(ms);
    ObjectId found = 0;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        // The end does not belong to the clip, so adjoining clips never both match. With clips at
        // 0 to 1000 and 1000 to 2000, position 1000.7 is cut to 1000 and finds the second.
        if (c.header.timelineStart <= p && p < c.header.timelineEnd) {
            found = c.header.id;
            return false;
        }
        return true;
    });
    return found;
}

// Gives the end, in whole milliseconds, of the first clip covering timeMs. In a gap the time comes
// back unchanged; -1 means that no play position is available.
double ClipEditor::ClipEndAt(double timeMs) {
    double ms = 0;
    if (!hooks.playPositionMs || !hooks.playPositionMs(&ms)) return -1;
    double end = timeMs;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.header.timelineStart <= timeMs && timeMs < c.header.timelineEnd) {
            end = std::trunc(c.header.timelineEnd);
            return false;
        }
        return true;
    });
    return end;
}

// ---------------------------------------------------------------- conflicts

bool ClipEditor::TestClipConflict(CComponentList& list, CComponent& clip, int64_t minFrame,
                                  int64_t maxFrame, bool skipWhileMoving, int64_t* extendMs,
                                  bool sameIdCounts) {
    // The index is built anew on each call. To test many clips against one list, build it once and
    // reuse it, as CheckOverlaps does.
    ConflictIndex index(list);
    return index.Test(clip, minFrame, maxFrame, skipWhileMoving && EditState() == kEditMove,
                      extendMs, sameIdCounts);
}

// The edited clips against the timeline's bounds and, unless they are being
// moved, against each other; their conflict states start at 0.
bool ClipEditor::FirstPassConflicts(const std::vector<CComponent*>& edited, int64_t* extendMs) {
    const int64_t T = TimelineFrames();
    const bool moving = EditState() == kEditMove;
    bool any = false;
    ConflictIndex self(edited);
    for (CComponent* c : edited) {
        if (!c) continue;
        ConflictOf(*c) = 0;
        // The loop does not stop at the first conflict, so all the edited clips are tested. The
        // last argument is false because the index was built from these same clips and each would
        // otherwise meet itself.
        if (self.Test(*c, 0, T, moving, extendMs, false)) any = true;
    }
    return any;
}

int ClipEditor::CheckOverlaps(CComponentList* edited, CComponentList* other, int64_t* extendMs,
                              bool sameIdCounts) {
    if (!edited || edited->IsEmpty()) return 0;
    const int64_t T = TimelineFrames();
    bool any = FirstPassConflicts(edited->RawArray(), extendMs);
    if (!any && other) {
        // Reached only if the first pass found nothing. The moving argument is false here: moved
        // clips may be excused from each other, but not from the clips of the other list.
        ConflictIndex index(*other);
        for (CComponent* c : edited->RawArray())
            if (c && index.Test(*c, 0, T, false, extendMs, sameIdCounts)) any = true;
    }
    return any ? 2 : 0;
}

int ClipEditor::CheckOverlapsWithUnselected(CComponentList* edited, int64_t* extendMs,
                                            bool sameIdCounts) {
    if (!edited) return 0;
    return CheckOverlapsWithUnselected(edited->RawArray(), extendMs, sameIdCounts);
}

int ClipEditor::CheckOverlapsWithUnselected(const std::vector<CComponent*>& edited,
                                            int64_t* extendMs, bool sameIdCounts) {
    if (edited.empty()) return 0;
    const int64_t T = TimelineFrames();
    bool any = FirstPassConflicts(edited, extendMs);
    if (!any) {
        // The index is built straight from the working copy, without copying clips. Selected clips
        // are left out, so the edited copies are not tested against selected originals still at
        // their old places.
        ConflictIndex index(m_Timeline, [](const CComponent& c) { return c.selection == 0; });
        for (CComponent* c : edited)
            if (c && index.Test(*c, 0, T, false, extendMs, sameIdCounts)) any = true;
    }
    return any ? 2 : 0;
}

int ClipEditor::CheckMoveOverlaps(CComponentList* moved, CSortDataListArray& obstacles,
                                  int64_t* extendMs) {
    if (!moved || moved->IsEmpty()) return 0;
    // A conflict with the bounds or within the moved clips settles the result, and the obstacles
    // are then not looked at.
    if (FirstPassConflicts(moved->RawArray(), extendMs)) return 2;
    bool any = false;
    for (CComponent* c : moved->RawArray())
        if (c && ObstacleOverlap(obstacles, *c)) {
            // ObstacleOverlap gives only a yes or no here, so the mark is set by hand: 1 for an
            // overlap, as in RetimeClipsForPaste, where 2 stands for out of bounds.
            ConflictOf(*c) = 1;
            any = true;
        }
    return any ? 2 : 0;
}

int ClipEditor::RetimeClipsForPaste(CComponentList* pasted, CComponentList* existing,
                                    bool sameIdCounts) {
    if (!pasted) return 0;
    const int64_t T = TimelineFrames();
    // The clips' times stay as they are: those that do not fit are taken out of the list. The
    // result is the drop in size, so partners removed along with a clip are counted too.
    const int before = pasted->GetSize();
    const bool moving = EditState() == kEditMove;
    for (bool again = true; again;) {
        again = false;
        // Each removal changes the list, and may take several clips at once, so the index is
        // rebuilt and the walk starts over. With A at frames 0 to 50 and B at 40 to 90, A is
        // dropped first; in the next round B overlaps nothing and stays.
        ConflictIndex self(*pasted);
        for (CComponent* c : pasted->RawArray()) {
            if (!c) continue;
            const int64_t s = MsToFrame(c->header.timelineStart);
            const int64_t e = MsToFrame(c->header.timelineEnd);
            bool drop = false;
            // Ending exactly on the last frame is allowed: with T = 1000, frames 950 to 1000 stay
            // and 951 to 1001 go. The bounds are tested before overlaps, so a clip failing both is
            // marked 2.
            if (s < 0 || e > T) {
                ConflictOf(*c) = 2;
                drop = true;
            } else if (!moving && self.Overlaps(*c, false)) {
                ConflictOf(*c) = 1;
                drop = true;
            }
            if (drop) {
                pasted->RemoveById(c->header.id, true);
                again = true;
                break;
            }
        }
    }
    if (existing) {
        ConflictIndex index(*existing);
        // Ids are noted first and removed after the loop, because RemoveById changes the very
        // array being walked.
        std::vector<ObjectId> hit;
        for (CComponent* c : pasted->RawArray())
            if (c && index.Test(*c, 0, T, false, nullptr, sameIdCounts))
                hit.push_back(ObjectId{c->header.id});
        // A colliding clip takes its partners along: none is left linked to
        // a clip that was not pasted.
        for (ObjectId id : hit) pasted->RemoveById(id, true);
    }
    return before - pasted->GetSize();
}

// Filter 0 lets all kinds move, and the picture kinds count as one group, so a filter for one of
// them takes the others along.
static bool KindMoves(int kind, int filter) {
    return filter == 0 || kind == filter || (IsPictureKind(kind) && IsPictureKind(filter));
}

int ClipEditor::FindTrackForClip(CComponentList* list, int* trackOffset, int kindFilter) {
    if (!list || !trackOffset) return 0;
    std::vector<int> kinds;
    std::vector<bool> locked;
    for (const CTrack* t : m_Timeline.tracks.RawArray()) {
        // An empty track slot still gets an entry, as kind -1 and locked, so that positions in
        // both vectors match the track rows.
        kinds.push_back(t ? t->header.kind : -1);
        locked.push_back(!t || t->header.flags[1] != 0);
    }
    const int n = static_cast<int>(kinds.size());
    const int requested = *trackOffset;
    if (n == 0) {
        *trackOffset = 0;
        return 2;
    }
    // Tests one offset for all clips the filter lets move: 0 fits, 1 means a track of the wrong
    // kind, 2 means outside the tracks or locked. The clips move together, so a single misfit
    // rejects the offset.
    auto attempt = [&](int d) {
        int result = 0;
        for (const CComponent* c : list->RawArray()) {
            if (!c || !KindMoves(c->header.kind, kindFilter)) continue;
            const int target = c->trackIndex + d;
            if (target < 0 || target >= n || locked[static_cast<size_t>(target)]) return 2;
            if (!TrackAcceptsClipKind(kinds[static_cast<size_t>(target)], c->header.kind))
                result = 1;
        }
        return result;
    };
    int d = requested;
    // Walks from the requested offset towards 0 and takes the first that fits: 3 is followed by 2,
    // 1, 0, and -2 by -1, 0. At most as many offsets are tried as there are tracks. The result is
    // 0 for the requested offset, 1 for a nearer one, and 2 with offset 0 if none fitted.
    for (int tries = 0;; ++tries) {
        if (attempt(d) == 0) {
            *trackOffset = d;
            return d == requested ? 0 : 1;
        }
        if (d == 0 || tries + 1 >= n) break;
        d += d > 0 ? -1 : 1;
    }
    *trackOffset = 0;
    return 2;
}

int ClipEditor::RenewPastedClipIds(CComponentList* list, int* firstTrack, int* lastTrack,
                                   int64_t* firstStartFrame, int* firstKind) {
    if (!list) return 0;
    int count = 0;
    int lo = 0, hi = 0;
    int64_t start = 0;
    bool first = true;
    auto& arr = list->RawArray();
    for (CComponent* c : arr) {
        if (!c) continue;
        if (c->header.linkId == 0) ++count;
        if (IsUnsynced(*c)) {
            // Saved before the inner loop, which overwrites this clip's own link as well;
            // comparing with the field itself would lose the remaining partners.
            const ObjectId old = c->header.linkId;
            const int kind = c->header.kind;
            const ObjectId fresh = NewObjectId(kObjectKindClip);
            for (CComponent* m : arr)
                if (m && IsUnsynced(*m) && m->header.linkId == old && m->header.kind == kind) {
                    m->header.linkId = fresh;
                    m->header.linkRef = 0;
                    ++count;
                }
        }
        const int64_t s = MsToFrame(c->header.timelineStart);
        // The first clip sets the starting values; otherwise the zeros would pass for a real track
        // and start. firstKind is the kind of the first clip in the list, not of the earliest, and
        // stays unwritten for a list without clips.
        if (first) {
            lo = hi = c->trackIndex;
            start = s;
            if (firstKind) *firstKind = c->header.kind;
            first = false;
        } else {
            lo = std::min(lo, c->trackIndex);
            hi = std::max(hi, c->trackIndex);
            start = std::min(start, s);
        }
    }
    if (firstTrack) *firstTrack = lo;
    if (lastTrack) *lastTrack = hi;
    if (firstStartFrame) *firstStartFrame = start;
    return count;
}

double ClipEditor::FindSnapFrame(double frame, CComponentList* list) {
    // Seven pixels expressed in frames, so the pull feels alike at each zoom: 14 frames at 0.5
    // pixels per frame, 3.5 at 2. A scale of 0 is taken as 1 to avoid dividing by zero.
    const double tolerance = 7.0 / (pixelsPerFrame == 0 ? 1.0 : pixelsPerFrame);
    double best = tolerance;
    double result = -1;
    // Markers come first and later candidates must be strictly nearer, so a marker wins over a
    // clip edge at the same distance. A distance of exactly the tolerance does not snap; with no
    // target the result stays -1.
    for (const CMarkerPoint* m : m_Timeline.marks.RawArray()) {
        if (!m) continue;
        const double f = static_cast<double>(MsToFrame(static_cast<double>(m->time)));
        if (std::fabs(f - frame) < best) {
            best = std::fabs(f - frame);
            result = f;
        }
    }
    if (!list) return result;
    for (const CComponent* c : list->RawArray()) {
        if (!c) continue;
        const double s = static_cast<double>(MsToFrame(c->header.timelineStart));
        const double e = static_cast<double>(MsToFrame(c->header.timelineEnd));
        const double ds = std::fabs(s - frame), de = std::fabs(e - frame);
        // The end is taken only if it is strictly nearer than the start. For frame 100 and a clip
        // from 96 to 103, the distances are 4 and 3, giving 103; at equal distances the start
        // wins.
        if (de < best && de < ds) {
            best = de;
            result = e;
        } else if (ds < best) {
            best = ds;
            result = s;
        }
        // A firework's ignition point is a target of its own.
        if (c->header.kind == kClipFirework) {
            // The delay is in seconds: a start at 4000 ms with a delay of 2.5 gives a target at
            // 6500 ms.
            const double delayMs = hx::lv::FireworkIgnitionDelay(*c) * 1000.0;
            const double cue = static_cast<double>(MsToFrame(c->header.timelineStart + delayMs));
            if (std::fabs(cue - frame) < best) {
                best = std::fabs(cue - frame);
                result = cue;
            }
        }
    }
    return result;
}

void ClipEditor::NotifyKernelOfClips(CComponentList* list) {
    if (!list || !hooks.rebindClip) return;
    for (CComponent* c : list->RawArray())
        if (c) hooks.rebindClip(*c);
}

bool ClipEditor::PasteFixtureSettings(CComponentList* targets, CKeyGroupList* groups) {
    // Changes the listed DMX clips only; true tells the caller that there is something to store.
    // Disabled fixtures and key groups are passed over.
    if (!targets || targets->IsEmpty() || !groups || groups->IsEmpty()) return false;
    RecordUndo("Paste Fixture Settings");
    // The clip the settings were copied from supplies the media range that the copied levels
    // belong to.
    const CComponentData& src = FixtureSettingsSourceClip().header;
    bool pasted = false;
    for (CComponent* clip : targets->RawArray()) {
        if (!clip || clip->header.kind != kClipDmx) continue;
        CLockGuard g(clip->fixtures.m_Lock, 0);
        for (CFixture* f : clip->fixtures.RawArray()) {
            if (!f || f->disabled) continue;
            for (CKeyGroup* k : f->keyGroups.RawArray()) {
                if (!k || k->disabled) continue;
                for (const CKeyGroup* from : groups->RawArray()) {
                    // The loop goes on after a match, so if several copied groups have the same
                    // settings the last one stands.
                    if (!from || !k->SameSettings(from)) continue;
                    k->levels.CopyFrom(from->levels);
                    // The levels are copied whole and then cropped, going by the media ranges of
                    // the source and target clips, so the copy has to come first.
                    k->levels.CropToRange(static_cast<int64_t>(src.mediaIn),
                                          static_cast<int64_t>(src.mediaLength),
                                          static_cast<int64_t>(clip->header.mediaIn),
                                          static_cast<int64_t>(clip->header.mediaLength),
                                          static_cast<int64_t>(clip->header.fileDuration));
                    pasted = true;
                }
            }
        }
    }
    return pasted;
}

CKeyGroupList* ClipEditor::CopyKeyGroups(CKeyGroupList* target, CKeyGroupList* source) {
    // Replaces the target's contents with copies of its own, leaving the source's groups where
    // they are. The target is emptied before the source is read, so the two must be different
    // lists. A null source just empties the target.
    if (!target) return target;
    target->RemoveAll();
    if (source) {
        CLockGuard g(target->m_LockA, 0);
        for (const CKeyGroup* k : source->RawArray())
            if (k) {
                auto* copy = new CKeyGroup();
                copy->CopyFrom(*k);
                target->Add(copy);
            }
    }
    target->IncrementModCount();
    return target;
}

int ClipEditor::RebindImageAndTitleClips(CComponentList* list) {
    if (!list || !hooks.rebindClip) return -1;
    for (CComponent* c : list->RawArray())
        if (c && (c->header.kind == kClipImage || c->header.kind == kClipTitle))
            hooks.rebindClip(*c);
    return 0;
}

int ClipEditor::AddClipsToTimeline(CComponentList* list, bool newIds) {
    if (!list || list->IsEmpty()) return 0;
    // The whole timeline is stored at the end, so the clips must be added to the project's latest
    // state; from an older copy, the store would undo changes made since.
    Refetch();
    std::unordered_map<ObjectId, ObjectId> renamed;
    std::vector<CComponent*> added;
    auto& tracks = m_Timeline.tracks.RawArray();
    int w = 0, h = 0;
    const bool autoScale =
        autoScaleClip != 0 && pictureSize && pictureSize(&w, &h) && w > 0 && h > 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        CTrack* t = tracks[i];
        if (!t) continue;
        for (CComponent* listed : list->RawArray()) {
            // Clips are placed by their trackIndex. One that names no existing track is not added
            // and is missing from the returned count.
            if (!listed || listed->trackIndex != static_cast<int>(i)) continue;
            auto* clip = new CComponent();
            // A new clip comes with an id of its own; it is noted here because CopyFrom overwrites
            // it on the next line.
            const ObjectId fresh = clip->header.id;
            clip->CopyFrom(*listed);
            if (newIds) {
                const ObjectId old = listed->header.id;
                clip->header.id = fresh;
                // The caller's list takes the new id too, so its entries go on naming the clips
                // now on the timeline.
                listed->header.id = fresh;
                renamed[old] = fresh;
                // Partners not yet added follow through the list. If leader 5 becomes 90, a
                // partner on a later row is copied with link 90, while one already added from an
                // earlier row still has 5 and is corrected by the last loop.
                for (CComponent* other : list->RawArray())
                    if (other && other->header.linkId == old) other->header.linkId = fresh;
            }
            // Added clips come in unselected, whatever state their list entries have.
            clip->selection = 0;
            // A clip without a scale mode of its own takes the timeline's.
            if (autoScale && hx::lv::AutoScale(*clip) == 0) {
                hx::lv::AutoScale(*clip) = static_cast<uint8_t>(autoScaleClip);
                hx::lv::ArCorrection(*clip) = static_cast<uint8_t>(autoArCorrection);
            }
            t->clips.Add(clip);
            added.push_back(clip);
        }
    }
    // A partner placed before its leader was given the old id: follow it too.
    for (CComponent* c : added) {
        auto it = renamed.find(+c->header.linkId);
        if (it != renamed.end()) c->header.linkId = it->second;
    }
    // The working copy is what the project now holds: no fetch needed.
    StoreTimelineAndNotify();
    Repaint();
    return static_cast<int>(added.size());
}

int ClipEditor::RemoveInvalidClips() {
    Refetch();
    const double length = m_Timeline.header.length;
    int removed = 0;
    for (CTrack* t : m_Timeline.tracks.RawArray()) {
        if (!t) continue;
        for (int i = 0; i < t->clips.GetSize();) {
            const CComponent* c = t->clips.GetAt(i);
            const CComponentData& d = c->header;
            // Both ends are tested against the length, and reaching it exactly is fine: at a
            // length of 10000, a clip ending at 10000 stays and one ending at 10001 goes. Clips of
            // no or negative duration go as well.
            const bool bad = d.mediaLength <= 0 || d.timelineStart < 0 || d.timelineEnd < 0 ||
                d.timelineStart >= d.timelineEnd || d.timelineStart > length ||
                d.timelineEnd > length;
            if (bad) {
                // The next clip moves into the freed place, so the index is not advanced after a
                // removal.
                t->clips.RemoveAt(i);
                ++removed;
                continue;
            }
            ++i;
        }
    }
    // The project is written and the user warned only if something was removed; a timeline without
    // such clips costs just the fetch.
    if (removed > 0) {
        StoreTimelineAndNotify();
        Warn(kInvalidObjects);
    }
    return removed;
}

void ClipEditor::RemoveClipsFromTimeline(CComponentList& clips, bool tell) {
    // Only clips whose own id is listed are removed. Partners linked to them stay unless the list
    // holds them too.
    if (clips.IsEmpty()) return;
    std::vector<ObjectId> ids;
    ids.reserve(static_cast<size_t>(clips.GetSize()));
    for (const CComponent* c : clips.RawArray())
        if (c) ids.push_back(+c->header.id);
    // binary_search below needs the ids in order, and the project is handed the same list without
    // repeats.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The removal below keeps the working copy and the project alike only
    // from a working copy that is the project's timeline: fetched again when
    // the project changed since (a long timeline's fetch compares every clip).
    StoreStart start = StartStore();
    if (!start.latest) {
        Refetch();
        // Taken again after the fetch: the earlier value says the copy was behind, and FinishStore
        // would then clear the stamp although both sides agree.
        start = StartStore();
    }
    for (CTrack* t : m_Timeline.tracks.RawArray()) {
        if (!t) continue;
        for (int i = 0; i < t->clips.GetSize();) {
            if (std::binary_search(ids.begin(), ids.end(), +t->clips.GetAt(i)->header.id)) {
                t->clips.RemoveAt(i);
                continue;
            }
            ++i;
        }
    }
    // The working copy was the project's timeline just now: the project
    // loses the same clips and the two stay alike, with no copy either way.
    if (m_pProject) {
        m_pProject->RemoveTimelineClips(m_Timeline.header.id, ids);
        FinishStore(start);
    }
    m_bCountValid = false;
    // With tell false the removal is complete but silent; the kernel and the view hear of it once
    // the caller notifies them.
    if (!tell) return;
    Notify();
    Repaint();
}

// ---------------------------------------------------------------- clipboard

void ClipEditor::Copy() {
    CComponent clicked;
    // Without a clip in state 2, the clicked clip from an earlier copy stays in place.
    if (GetFirstSelectedClip(&clicked)) ClipboardClickedClip().CopyFrom(clicked);
    TrackBase& base = ClipboardTrackBase();
    base.video = FirstTrackOfKind(&m_Timeline, kTrackVideo);
    base.audio = FirstTrackOfKind(&m_Timeline, kTrackAudio);
    base.dmx = FirstTrackOfKind(&m_Timeline, kTrackDmx);
    // Collected straight into the program-wide lists: a long timeline's
    // unselected clips are copied once, not twice.
    CollectSelectedClips(&ClipClipboard(), false);
    {
        // The collector empties and fills this shared list in one go, so the lock is held for the
        // whole collection.
        CComponentList& u = UnselectedClipList();
        CLockGuard g(u.m_LockA, 0);
        CollectSelectedClips(&u, true);
    }
    GestureStartClipList().RemoveAll();
}

void ClipEditor::UpdateStartMove() {
    // Both sets are gathered into local lists first, so the shared lists are locked only for the
    // final copying. The block ends the first lock before the second is taken; the two are not
    // held together.
    CComponentList a, b;
    CollectSelectedClips(&a, false);
    CollectSelectedClips(&b, true);
    {
        CComponentList& s = SelectedClipList();
        CLockGuard g(s.m_LockA, 0);
        s.CopyFrom(a);
    }
    CComponentList& u = UnselectedClipList();
    CLockGuard g(u.m_LockA, 0);
    u.CopyFrom(b);
}

void ClipEditor::ApplySpeed(CComponentList* list, bool chain, double factor, int varMode, int trim,
                            int keepDuration) {
    // The frame mode is the header's field mode, which the player hands to
    // the clip's source on every pass; the trim value is kept with it.
    for (int i = 0; i < list->GetSize();) {
        // Audio clips are taken out of the caller's list, not just skipped, so afterwards it holds
        // only the clips whose speed was changed.
        if (list->GetAt(i)->header.kind == kClipAudio) {
            list->RemoveAt(i);
            continue;
        }
        ++i;
    }
    double prevOut = 0;
    bool first = true;
    for (CComponent* c : list->RawArray()) {
        CComponentData& d = c->header;
        if (chain && !first) {
            // Moves the clip, in list order, to where the one before it now ends, keeping its
            // length. After an end at 5000, a clip at 7000 to 9000 shifts by -2000 to 5000 to
            // 7000.
            const double shift = std::trunc(prevOut - d.timelineStart);
            d.timelineStart += shift;
            d.timelineEnd += shift;
        }
        // Read after the chain shift, so the new end is reckoned from the clip's shifted start.
        const int64_t in = MsToFrame(d.timelineStart);
        const int64_t out = MsToFrame(d.timelineEnd);
        const int64_t media = MsToFrame(d.fileDuration);
        const int64_t duration = MsToFrame(d.mediaLength);
        d.speed = static_cast<float>(factor);
        d.fieldMode = static_cast<uint8_t>(std::clamp(varMode, 0, 3));
        hx::lv::SetSpeedTrimValue(*c, trim);
        if (keepDuration) {
            // The place on the timeline stays and the amount of media used changes: 100 frames at
            // factor 2 use 200. Adding 0.4999 rounds to the nearest frame with halves going down,
            // so 37.5 gives 37. A known file length caps the result, and at least one frame
            // remains.
            int64_t frames = static_cast<int64_t>(static_cast<double>(out - in) * factor + 0.4999);
            if (media > 0) frames = std::min(frames, media);
            frames = std::max<int64_t>(frames, 1);
            d.mediaLength = FrameToMs(static_cast<double>(frames));
        } else {
            // At least one frame: a fast clip never vanishes from the timeline.
            const auto frames = std::max<int64_t>(
                static_cast<int64_t>(static_cast<double>(duration) / factor + 0.4999), 1);
            // Here the media stays and the end moves: 100 media frames at factor 2 take 50 on the
            // timeline, so a start at frame 30 ends at 80.
            d.timelineEnd = FrameToMs(static_cast<double>(in + frames));
        }
        // The new end, not the old one, is what the next chained clip is attached to.
        prevOut = d.timelineEnd;
        first = false;
    }
}

int ClipEditor::CopyFromRepositoryWithSpeed(CComponentList* list, bool chain) {
    // Only a null list gives -1. An empty list, a missing dialog and a cancelled one all return 0,
    // just as a change that was applied.
    if (!list) return -1;
    if (list->IsEmpty() || !hooks.askSpeed) return 0;
    SpeedChoice choice;
    const CComponent* first = list->GetAt(0);
    // A stored speed of 0 is shown as 100 %. The first clip supplies the dialog's starting values
    // for the whole list.
    const float speed = first->header.speed == 0.0f ? 1.0f : first->header.speed;
    choice.currentPercent = choice.percent = static_cast<double>(speed) * 100.0;
    choice.frameMode = first->header.fieldMode;
    choice.trimValue = hx::lv::SpeedTrimValue(*first);
    if (hooks.askSpeed(choice) != 1) return 0;
    // Keeps the factor between 0.01 and 200, because ApplySpeed divides by it.
    const double percent = std::clamp(choice.percent, 1.0, 20000.0);
    ApplySpeed(list, chain, percent / 100.0, choice.frameMode, choice.trimValue,
               choice.keepDuration);
    return 0;
}

int ClipEditor::LoadSpeedDialogDefaults(CComponentList* list, bool chain) {
    if (!list) return -1;
    CRegistryAccess r;
    r.SetBaseKey("Software");
    const char* key = "DmxHalvex\\Configuration\\SpeedDialog";
    // The stored value counts in ten-thousandths: 10000 is normal speed, 5000 half. It is read as
    // signed further down, so a value with the top bit set turns negative and ends at the lower
    // limit of 0.01.
    const uint32_t stored = r.ReadDword(key, "iDefaultSpeedChange", 10000);
    // The dialog keeps its speed within 1 .. 20000 %; a stored value outside
    // that (or 0) would stop the clip or divide by zero.
    const double factor =
        std::clamp(static_cast<double>(static_cast<int32_t>(stored)) / 10000.0, 0.01, 200.0);
    const int trim = static_cast<int>(r.ReadDword(key, "m_CurTrimVal", 0));
    const int mode = static_cast<int>(r.ReadDword(key, "m_VarSpeedMode", 0));
    const int keep = static_cast<int>(r.ReadDword(key, "m_KeepDur", 0));
    // Applied without asking. With nothing stored, the speed is normal, trim and mode are 0, and
    // the clip's end follows from its media length.
    ApplySpeed(list, chain, factor, mode, trim, keep);
    return 0;
}

}  // namespace hx::tl
