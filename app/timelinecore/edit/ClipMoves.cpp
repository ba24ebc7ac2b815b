// The move engine: a drag moves copies of the selected clips, snaps them,
// changes tracks, tests them for collisions, rescues a video clip's linked
// audio, and keeps the last valid placement; the drop writes it back,
// inserts into a gap or replaces the clip under the pointer.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

namespace {

// Decides whether a clip changes track together with the dragged one. A dragKind of 0 lets any
// kind through, and the picture kinds 1, 4, 5 and 9 count as one: in a drag of kind 1, a clip of
// kind 4 follows, while one of kind 2 keeps its track.
bool KindMatchesDrag(int kind, int dragKind) {
    return dragKind == 0 || kind == dragKind || (IsPictureKind(kind) && IsPictureKind(dragKind));
}
}  // namespace

// Sorts the unselected clips per track and adds their ends in frames, since start and end arrive
// in milliseconds. It reads UnselectedClipList, so it has to run after that list is refilled;
// otherwise a drag would be tested against the clips of the previous one.
void ClipEditor::BuildObstacles() {
    CSortDataListArray& obstacles = DragObstacles();
    SortComponentsByTime(&obstacles, &UnselectedClipList());
    for (CSortDataList* list : obstacles.RawArray())
        if (list)
            for (CSortData* d : list->RawArray())
                if (d) {
                    d->startFrame = MsToFrame(static_cast<double>(d->start));
                    d->endFrame = MsToFrame(static_cast<double>(d->end));
                }
}

// Starts a fresh drag record and sets the selection marks: 2 for the pressed clip, 1 or 0 for the
// others. The edge offsets are relative to the pointer and serve the snapping in OnUpdateMove. For
// a clip on frames 100 to 200 pressed at 130, in is -30 and out is 70, so the start is the near
// edge; on a tie the start wins too.
void ClipEditor::PressClip(ObjectId id, double frame, int track, bool ctrl) {
    TimelineDragContext& ctx = DragContext();
    ctx = TimelineDragContext{};
    ctx.anchorFrame = ctx.cursorFrame = frame;
    ctx.startTrack = ctx.cursorTrack = track;
    // Read before the loop, which overwrites the marks. Pressing a clip that is already selected
    // must keep the others, or a multiple selection could not be dragged.
    const bool wasSelected = SelectionOf(id) != 0;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.header.id == id) {
            ctx.pressedKind = c.header.kind;
            const double in = static_cast<double>(MsToFrame(c.header.timelineStart)) - frame;
            const double out = static_cast<double>(MsToFrame(c.header.timelineEnd)) - frame;
            const bool inNearer = std::fabs(in) <= std::fabs(out);
            ctx.nearEdgeOffset = inNearer ? in : out;
            ctx.farEdgeOffset = inNearer ? out : in;
            c.selection = 2;
        } else if (!ctrl && !wasSelected) {
            c.selection = 0;  // a plain press on a new clip drops the others
        } else if (c.selection == 2) {
            // The clip pressed earlier steps down to 1, so only the new one carries the 2.
            c.selection = 1;
        }
        return true;
    });
    m_bCountValid = false;
    UpdateParentSelection();
}

// Splits the clips into those that move and those that stand still, and fills the lists that
// OnUpdateMove and EndMove work on. The anchor frame must already be in the drag record.
void ClipEditor::StartMove() {
    TimelineDragContext& ctx = DragContext();
    // A move still open is ended first, because its placement lives in the shared lists that are
    // refilled below.
    if (EditState() == kEditMove) EndMove();
    double ms = 0;
    // Without a player position the anchor frame stands in. ReplaceClips seeks the player back to
    // this frame when it ends.
    ctx.playFrame = hooks.playPositionMs && hooks.playPositionMs(&ms)
        ? static_cast<double>(MsToFrame(ms))
        : ctx.anchorFrame;
    CComponent clicked;
    const bool hasClicked = GetFirstSelectedClip(&clicked);
    ctx.dragKind = hasClicked ? clicked.header.kind : 0;
    ctx.groupMoveFlag = 2;
    ctx.playFrame64 = static_cast<int64_t>(ctx.playFrame);

    CComponentList s, u;
    CollectSelectedClips(&s, false);
    CollectSelectedClips(&u, true);
    // Counts a video with its linked audio as one clip: the audio carries the video's id in linkId
    // and is skipped here.
    int n = 0;
    for (const CComponent* c : s.RawArray())
        if (c && c->header.linkId == 0) ++n;
    std::unordered_set<int32_t> groups;
    for (const CComponent* c : s.RawArray())
        if (c && c->header.linkGroup != 0) groups.insert(+c->header.linkGroup);
    std::vector<CComponent*> group;
    if (!groups.empty())
        for (int i = 0; i < u.GetSize();) {
            // Unselected clips that share a link group with a selected one join the move. They
            // must leave u, or they would be obstacles to their own group. After a detach i stays
            // put, since the next clip has slid into that slot.
            CComponent* c = u.GetAt(i);
            if (groups.count(+c->header.linkGroup)) {
                CComponent* taken = nullptr;
                u.DetachAt(i, &taken);
                group.push_back(taken);
                ++n;
                continue;
            }
            ++i;
        }
    for (CComponent* c : group) s.Add(c);
    SetEditState(kEditMove);
    // UpdateDropMode and ApplyClipMove compare this duration with the gap under the pointer. The
    // zeroes in the other branch rule out an insert.
    if (!s.IsEmpty() && n == 1) {
        ctx.singleClip = 1;
        ctx.singleDuration = s.GetAt(s.GetSize() - 1)->header.mediaLength;
        ctx.singleKind = ctx.dragKind;
        ctx.singleId = hasClicked ? clicked.header.id : 0;
    } else {
        ctx.singleClip = 0;
        ctx.singleDuration = 0;
        ctx.singleKind = 0;
        ctx.singleId = 0;
    }
    // BuildObstacles sorts UnselectedClipList, so the list has to be filled first.
    CopyClipList(UnselectedClipList(), u);
    BuildObstacles();
    // The three lists start out equal. SelectedClipList keeps the original placement as the base
    // of each update, MovedClipList follows the pointer, and GestureStartClipList holds the last
    // valid placement, so a release without any movement writes the clips back where they were.
    CopyClipList(SelectedClipList(), s);
    CopyClipList(MovedClipList(), s);
    CopyClipList(GestureStartClipList(), s);
    m_nLastCursorFrame = m_nLastCursorTrack = -1;
}

// Stores the raw pointer position. OnUpdateMove may replace cursorFrame with a snapped frame, so
// code that reads it afterwards sees the corrected value.
void ClipEditor::DragTo(double frame, int track) {
    TimelineDragContext& ctx = DragContext();
    ctx.cursorFrame = frame;
    ctx.cursorTrack = track;
    OnUpdateMove();
}

// Works out what a drop at this row and frame would do and returns the matching cursor number. An
// insert is offered only after the ordinary move was refused (status 2), for a single clip that is
// longer than the gap. The choice stays in dropMode, where EndMove picks it up.
int ClipEditor::UpdateDropMode(int row, double frame) {
    constexpr int kCursorMove = 104, kCursorInsert = 1102;
    TimelineDragContext& ctx = DragContext();
    CTrack* track = row >= 0 && row < TrackCount() ? m_Timeline.tracks.GetAt(row) : nullptr;
    int64_t start = 0, end = 0;
    ObjectId prev = 0, next = 0;
    const auto at = static_cast<int64_t>(std::trunc(frame));
    // A row outside the tracks counts as covered, which rules out an insert.
    const int covered = track ? ClipTimesAt(track, at, &start, &end, &prev, &next) : 1;
    const int64_t length = end > start ? end - start : start - end;
    // The middle zone reaches a fifth of the gap to either side. For a gap from 200 to 300, mid is
    // 250 and fifth is 20, so frames 231 to 269 count as near the middle.
    const int64_t mid = start + length / 2, fifth = length / 5;
    ctx.gapNearMiddle = mid - fifth < at && at < mid + fifth ? 1 : 0;
    ctx.gapPrevClipId = prev;
    ctx.gapNextClipId = next;
    // Cleared on each call, so an insert offered at an earlier pointer position cannot carry over
    // to the drop.
    ctx.dropMode = 0;
    ctx.gapStartFrame = ctx.gapEndFrame = 0;
    if (!(ctx.status > 1 && ctx.singleClip != 0 && ctx.singleDuration > 0 && track &&
          TrackAcceptsClip(track, ctx.singleKind)))
        return kCursorMove;
    const double gapMs = std::trunc(FrameToMs(static_cast<double>(length)));
    // A frame inside a clip is no gap: nothing would fit there.
    if (covered || ctx.externalSource != 0 || ctx.singleId == next || ctx.singleId == prev ||
        !(ctx.singleDuration > gapMs))
        return kCursorMove;
    ctx.dropMode = 1;
    ctx.gapStartFrame = static_cast<double>(start);
    ctx.gapEndFrame = static_cast<double>(end);
    return kCursorInsert;
}

// Recomputes the drag at the pointer: it snaps, shifts copies of the starting clips in time,
// changes their tracks and retries after a collision. Because it begins again from
// SelectedClipList, successive pointer moves do not add up.
void ClipEditor::OnUpdateMove() {
    TimelineDragContext& ctx = DragContext();
    if (static_cast<int>(std::trunc(ctx.cursorFrame)) == m_nLastCursorFrame &&
        ctx.cursorTrack == m_nLastCursorTrack)
        return;
    CComponentList work;
    {
        CComponentList& s = SelectedClipList();
        CLockGuard g(s.m_LockA, 0);
        work.CopyFrom(s);
    }

    const bool alt = KeyDown(kVkAlt);
    bool noSnap = KeyDown(kVkControl) || ctx.nudgeNoSnap != 0;
    // Used up by this update, so the next one can snap again.
    if (ctx.suppressSnapOnce) {
        noSnap = true;
        ctx.suppressSnapOnce = 0;
    }
    // Alt reverses disableHorizontalMove. When the two together lock the time, snapping is off, as
    // cursorFrame is put back to the anchor further down. Clips from outside ignore the lock and
    // still snap.
    if (disableHorizontalMove ? !alt : alt) noSnap = true;
    if (ctx.externalSource != 0 || !noSnap) {
        CComponentList& targets = UnselectedClipList();
        // The near edge goes first; the far edge and the cue are tried only when it finds nothing,
        // shown by a negative answer. Subtracting the offset turns the snapped edge back into a
        // pointer frame: with an offset of -30 and the pointer at 143 the edge is at 113, and a
        // hit at 110 moves the pointer to 140.
        const double s1 = FindSnapFrame(std::trunc(ctx.nearEdgeOffset + ctx.cursorFrame), &targets);
        if (s1 >= 0) {
            ctx.cursorFrame = s1 - ctx.nearEdgeOffset;
        } else {
            const double s2 =
                FindSnapFrame(std::trunc(ctx.farEdgeOffset + ctx.cursorFrame), &targets);
            if (s2 > 0) ctx.cursorFrame = s2 - ctx.farEdgeOffset;
            if (ctx.hasCueOffset) {
                const double s3 =
                    FindSnapFrame(std::trunc(ctx.cueOffset + ctx.cursorFrame), &targets);
                if (s3 > 0) ctx.cursorFrame = s3 - ctx.cueOffset;
            }
        }
    }

    // A video clip with its linked audio: a pair or a trio.
    enum { kNone, kPair, kTrio } shape = kNone;
    const int count = work.GetSize();
    CComponent* c0 = work.GetAt(0);
    CComponent* c1 = count > 1 ? work.GetAt(1) : nullptr;
    CComponent* c2 = count > 2 ? work.GetAt(2) : nullptr;
    // The pair or trio is recognised only when the clip that the audio is linked to comes first in
    // the list.
    auto audioOf = [&](const CComponent* c) {
        return c && c0 && c->header.kind == kClipAudio && c->header.linkId == c0->header.id;
    };
    if (count == 2 && audioOf(c1)) shape = kPair;
    if (count == 3 && audioOf(c1) && audioOf(c2)) shape = kTrio;
    // When the audio itself was pressed, its track follows the pointer, so the search for another
    // audio track is switched off.
    if (ctx.pressedKind == kClipAudio) shape = kNone;
    const int firstTrack = c0 ? c0->trackIndex : 0;

    if ((alt != disableHorizontalMove) && ctx.externalSource == 0)
        ctx.cursorFrame = ctx.anchorFrame;
    // The shift is in whole frames, and one millisecond value serves all the clips, which keeps
    // their distances. From anchor 130 to 140.6 it is 10 frames, or 400 ms at 25 frames per
    // second.
    const auto frameShift = static_cast<int64_t>(std::trunc(ctx.cursorFrame - ctx.anchorFrame));
    const double timeShift = std::trunc(FrameToMs(static_cast<double>(frameShift)));

    const int firstAudio = FirstAudioTrack();
    const int audioEnd = firstAudio + AudioTrackCount();
    int delta = ctx.cursorTrack - ctx.startTrack;
    int pass = 0, up = 1, down = 1;
    bool shifted = false, saved = false, valid = false;
    // Upper bound on the retries: with 8 tracks it is 4 + 2 * 9 = 22 passes.
    const int passLimit = 4 + 2 * (TrackCount() + 1);
    for (; pass < passLimit;) {
        ctx.status = 0;
        int answer = 0;
        // Noted before the call, because FindTrackForClip gets delta by address and may change it.
        // An answer of 2 skips both the shift and the collision test for this pass.
        const bool hadDelta = delta != 0;
        if (hadDelta) answer = FindTrackForClip(&work, &delta, ctx.dragKind);
        if (!hadDelta || answer != 2) {
            for (CComponent* c : work.RawArray()) {
                if (!c) continue;
                // The work list is carried from pass to pass, so the time shift goes in only once;
                // a second time would double it.
                if (!shifted) {
                    c->header.timelineStart += timeShift;
                    c->header.timelineEnd += timeShift;
                }
                // A video from outside takes delta in the first pass only. The rescue below does
                // not return it to firstTrack, so adding delta again would carry it further with
                // each retry.
                if (KindMatchesDrag(c->header.kind, ctx.dragKind) &&
                    !(ctx.externalSource != 0 && c->header.kind == kClipVideo && pass > 0))
                    c->trackIndex += delta;
            }
            shifted = true;
            if (CheckMoveOverlaps(&work, DragObstacles(), nullptr) == 0) {
                valid = true;
                break;
            }
        }
        if (shape != kNone) {
            CComponent* last = shape == kPair ? c1 : c2;
            // The tracks are saved once, before the first rescue shift. Later offsets count from
            // these values, so the tries do not add up.
            if (!saved) {
                for (CComponent* c : work.RawArray())
                    if (c && (c != c0 || ctx.externalSource == 0 || c0->header.kind != kClipVideo))
                        ScratchTrackOf(*c) = c->trackIndex;
                saved = true;
            }
            // All tracks upwards are tried before any downwards; the first audio clip bounds the
            // way up and the last one the way down. With audio tracks 4 to 7 and a pair's audio on
            // 6 that keeps colliding, the order is 5, 4, 7, and then the search gives up.
            const bool upOk = ScratchTrackOf(*c1) - up >= firstAudio;
            const bool downOk = ScratchTrackOf(*last) + down < audioEnd;
            if (!upOk && !downOk) break;
            int offset;
            if (upOk) {
                offset = -up;
                ++up;
            } else {
                offset = down;
                ++down;
            }
            if (shape == kPair) {
                // The next pass adds delta again, so the picture clip has to go back to its first
                // track now.
                if (IsPictureKind(c0->header.kind) &&
                    !(c0->header.kind == kClipVideo && ctx.externalSource != 0))
                    c0->trackIndex = firstTrack;
                // Another audio track helps only when audio is what overlaps. If just the video
                // collides, the audio stays where it is and the passes run on until both
                // directions are used up, which ends in a refusal.
                const bool collides =
                    ConflictOf(*c1) == 1 || (c0->header.kind == kClipAudio && ConflictOf(*c0) == 1);
                if (collides && c0->trackIndex < audioEnd && c1->trackIndex < audioEnd - 1) {
                    c1->trackIndex = ScratchTrackOf(*c1) + offset;
                    if (c0->header.kind == kClipAudio)
                        c0->trackIndex = ScratchTrackOf(*c0) + offset;
                }
            } else {
                if (c0->header.kind == kClipVideo && ctx.externalSource == 0)
                    c0->trackIndex = firstTrack;
                if (ConflictOf(*c1) == 1 || ConflictOf(*c2) == 1) {
                    // Both audio clips take the same offset, which keeps the distance between
                    // their tracks.
                    c1->trackIndex = ScratchTrackOf(*c1) + offset;
                    c2->trackIndex = ScratchTrackOf(*c2) + offset;
                }
            }
            ++pass;
            continue;
        }
        // Without linked audio there is one retry, and only for a shift of one track. If delta 1
        // was applied and collided, the second pass adds -1, which puts the clips back on their
        // own tracks at the new time, unless FindTrackForClip changes the value.
        if (delta == 0 || pass > 0 || delta > 1 || delta < -1) break;
        delta = -delta;
        ++pass;
    }
    // An invalid position leaves the last valid placement untouched for the drop. Status 2 is what
    // lets UpdateDropMode offer an insert. MovedClipList takes the result either way, so the
    // ghosts stay with the pointer.
    if (valid)
        CopyClipList(GestureStartClipList(), work);
    else
        ctx.status = 2;
    CopyClipList(MovedClipList(), work);
    const int frameNow = static_cast<int>(std::trunc(ctx.cursorFrame));
    if (frameNow != m_nLastCursorFrame || ctx.cursorTrack != m_nLastCursorTrack) Repaint();
    m_nLastCursorFrame = frameNow;
    m_nLastCursorTrack = ctx.cursorTrack;
    Post(kCmdUpdateTimeBand);
}

// Ends the drag and writes its result. A plain drop writes the last valid placement, so a release
// over an obstacle puts the clips where they last fitted. Inserting and replacing start from the
// original clips instead and do their own storing. The undo step is recorded first, while the
// timeline still has its old state.
void ClipEditor::EndMove() {
    TimelineDragContext& ctx = DragContext();
    ctx.groupMoveFlag = 0;
    ctx.groupMoveByte = 0;
    RecordUndo("Move");
    if (ctx.dropMode == 1) {
        ApplyClipMove();
        return;
    }
    if (ctx.dropMode == 2) {
        ReplaceClips();
        return;
    }
    CComponentList moved;
    moved.CopyFrom(GestureStartClipList());
    WriteBackClips(moved);
    SetEditState(kEditIdle);
    StoreAndRefetch(moved, true);
    ctx.status = 0;
    Notify();
    ReselectClips(moved);
    Repaint();
    Post(kCmdUpdateTimeBand);
}

// Inserts the dragged clip into a gap that is too short, by the way the user picks: modes 0 and 1
// push clips on all tracks, 2 and 3 push those of the pointer's track with their linked clips, and
// the others trim the clip. A clip of 5000 ms over a gap from 4000 to 7000 gives a missing value
// of 2000.
void ClipEditor::ApplyClipMove() {
    TimelineDragContext& ctx = DragContext();
    CComponentList sel, uns;
    sel.CopyFrom(SelectedClipList());
    uns.CopyFrom(UnselectedClipList());
    const double gapStart = std::trunc(FrameToMs(ctx.gapStartFrame));
    const double gapEnd = std::trunc(FrameToMs(ctx.gapEndFrame));
    const double missing = std::trunc(ctx.singleDuration - (gapEnd - gapStart));
    const double length = std::trunc(m_Timeline.header.length);

    // Starting from the gap's own edges gives the right room even when no clip lies on one side of
    // it.
    double latestAll = gapEnd, earliestAll = gapStart, latestTrack = gapEnd,
           earliestTrack = gapStart;
    for (const CComponent* c : uns.RawArray()) {
        const double in = std::trunc(c->header.timelineStart);
        const double out = std::trunc(c->header.timelineEnd);
        latestAll = std::max(latestAll, out);
        earliestAll = std::min(earliestAll, in);
        if (c->trackIndex == ctx.cursorTrack) {
            latestTrack = std::max(latestTrack, out);
            earliestTrack = std::min(earliestTrack, in);
        }
    }
    InsertChoice choice;
    // Pushing right needs free time after the last clip, pushing left needs it before the first.
    // With missing at 2000, a timeline of 60000 whose last clip ends at 59000 cannot take mode 0.
    choice.available[0] = !(length - latestAll < missing);
    choice.available[1] = !(earliestAll < missing);
    choice.available[2] = !(length - latestTrack < missing);
    choice.available[3] = !(earliestTrack < missing);
    choice.mode = 0;

    CComponentList changed, unchanged;
    // A cancelled dialog, or none at all, leaves the changed list empty, and then nothing is
    // stored in the project.
    const bool ok = hooks.askInsert && hooks.askInsert(choice) == 1;
    if (ok && !sel.IsEmpty()) {
        const int trackDelta = ctx.cursorTrack - ctx.startTrack;
        // Sets the clip against one edge of the gap. For the 5000 ms clip and the gap from 4000 to
        // 7000, mode 0 places it at 4000 to 9000 and mode 1 at 2000 to 7000, the side from which
        // the other clips have been pushed away.
        auto place = [&](CComponent& c, bool atStart) {
            if (atStart) {
                c.header.timelineStart = gapStart;
                c.header.timelineEnd = gapStart + c.header.mediaLength;
            } else {
                c.header.timelineEnd = gapEnd;
                c.header.timelineStart = gapEnd - c.header.mediaLength;
            }
            if (ClipKindsCompatible(c.header.kind, ctx.dragKind)) c.trackIndex += trackDelta;
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            changed.Add(copy);
        };
        auto shift = [&](const CComponent& c, double by) {
            auto* copy = new CComponent();
            copy->CopyFrom(c);
            copy->header.timelineStart += by;
            copy->header.timelineEnd += by;
            changed.Add(copy);
        };
        CComponent& moved = *sel.GetAt(0);
        const int mode = choice.mode;
        if (mode == 0 || mode == 1) {
            for (const CComponent* c : uns.RawArray()) {
                // A clip on another track that reaches across the gap's edge is neither after nor
                // before it and stays in place. The overlap check at the end has the last word on
                // the result.
                const bool after = c->header.timelineStart >= gapEnd;
                const bool before = c->header.timelineEnd <= gapStart;
                if (mode == 0 && after)
                    shift(*c, missing);
                else if (mode == 1 && before)
                    shift(*c, -missing);
                else {
                    auto* copy = new CComponent();
                    copy->CopyFrom(*c);
                    unchanged.Add(copy);
                }
            }
            place(moved, mode == 0);
        } else if (mode == 2 || mode == 3) {
            // The ids are gathered before anything is shifted. A linked clip may sit on another
            // track or be reached more than once, and the set makes sure it is shifted a single
            // time.
            std::unordered_set<ObjectId> moving;
            for (const CComponent* c : uns.RawArray()) {
                if (c->trackIndex != ctx.cursorTrack) continue;
                const bool hit = mode == 2 ? c->header.timelineStart >= gapEnd
                                           : c->header.timelineEnd <= gapStart;
                if (!hit) continue;
                CComponentList family;
                CollectLinkedClips(c->header.id, c->header.linkId, c->header.kind, &family, false);
                moving.insert(+c->header.id);
                for (const CComponent* f : family.RawArray()) moving.insert(+f->header.id);
            }
            for (const CComponent* c : uns.RawArray()) {
                if (moving.count(+c->header.id)) {
                    shift(*c, mode == 2 ? missing : -missing);
                } else {
                    auto* copy = new CComponent();
                    copy->CopyFrom(*c);
                    unchanged.Add(copy);
                }
            }
            place(moved, mode == 2);
        } else {
            // The reference points into sel, a local copy, so trimming leaves SelectedClipList
            // alone. With 2000 missing from 5000, mode 4 moves mediaIn on by 2000 and cuts the
            // head, mode 6 moves it by 1000 and cuts both ends, and any other mode here cuts the
            // tail; 3000 remain.
            CComponentData& d = moved.header;
            if (missing < d.mediaLength) {
                if (mode == 4) d.mediaIn += missing;
                if (mode == 6) d.mediaIn += static_cast<double>(static_cast<int64_t>(missing) / 2);
                d.mediaLength -= missing;
            }
            place(moved, true);
            // The trimmed clip must still fit between its neighbours: a gap
            // of no length leaves it untrimmed, and it would overlap them.
            unchanged.CopyFrom(uns);
        }
    }
    // Set before the overlap check, so that a refused insert also ends the gesture.
    SetEditState(kEditIdle);
    if (CheckOverlaps(&changed, &unchanged, nullptr, false) == 2) {
        Warn(kObjectCollision);
        ctx.status = 0;
        return;
    }
    CopyClipList(GestureStartClipList(), changed);
    ctx.status = 0;
    WriteBackClips(changed);
    if (m_pProject && !changed.IsEmpty()) {
        StoreAndRefetch(changed, true);
        Notify();
    }
    Repaint();
}

// Replaces the target's effects with copies of the source's, with the envelopes fitted to the
// target's part of the media. The two must be different clips, as the target's effects are removed
// before the source's are read.
void ClipEditor::CopyEffectsInRange(const CComponent& source, CComponent& target) {
    // A clip's window on its media, in timeline milliseconds.
    struct Window {
        int64_t in, length;
    };
    // Media time divided by speed gives timeline time, and a speed of 0 counts as 1. A mediaIn of
    // 4000 and a length of 10000 at speed 2 give an in of 2000 and a length of 5000.
    auto windowOf = [](const CComponentData& h) {
        const double s = h.speed == 0.0f ? 1.0 : static_cast<double>(h.speed);
        return Window{static_cast<int64_t>(h.mediaIn / s), static_cast<int64_t>(h.mediaLength / s)};
    };
    const Window from = windowOf(source.header), to = windowOf(target.header);
    const CComponentData& t = target.header;
    const double ts = t.speed == 0.0f ? 1.0 : static_cast<double>(t.speed);
    const bool ownLength = t.kind == kClipImage || t.kind == kClipLive;
    // Images and live clips are limited by their own length and not by fileDuration. The limit
    // never falls short of the end of the target's window.
    const int64_t limit = std::max(
        static_cast<int64_t>((ownLength ? t.mediaLength : t.fileDuration) / ts), to.in + to.length);
    const bool same = from.in == to.in && from.length == to.length;
    CLockGuard owner(target.effects.m_LockA, 0);
    target.effects.RemoveEffects(true);
    std::vector<CEffect*> copies;
    {
        CLockGuard g(source.effects.m_LockA, 0);
        for (const CEffect* e : source.effects.RawArray()) {
            if (!e || e->kind == 12 || e->kind == 13) continue;
            auto* copy = new CEffect();
            copy->CopyFrom(*e);
            copies.push_back(copy);
        }
    }
    // The envelopes follow the media: what the source showed at a frame of
    // its media, the target shows at the same frame.
    for (CEffect* copy : copies) {
        if (!same)
            for (CKeyGroup* k : copy->keyGroups.RawArray())
                if (k) k->levels.CropToRange(from.in, from.length, to.in, to.length, limit);
        target.effects.Add(copy);
    }
}

// Puts the dragged clips in the place of the target and its linked clips, matching them by kind.
// The local function finish closes the edit, also when there is no target or the user cancels; a
// collision returns without it and leaves the timeline as it was.
void ClipEditor::ReplaceClips() {
    TimelineDragContext& ctx = DragContext();
    CComponentList d, o;
    d.CopyFrom(SelectedClipList());
    o.CopyFrom(UnselectedClipList());
    CComponentList placed, group;
    int replaced = 0;
    CComponent* target = o.FindById(ctx.replaceTargetId);
    auto finish = [&] {
        // Clips from outside are added to the timeline before they are written back, and the
        // replaced ones are removed only after the new ones are stored.
        if (ctx.externalSource != 0 && !placed.IsEmpty()) AddClipsToTimeline(&placed, true);
        WriteBackClips(placed);
        SetEditState(kEditIdle);
        if (m_pProject && !placed.IsEmpty()) StoreAndRefetch(placed, true);
        if (replaced > 0)
            RemoveClipsFromTimeline(group);
        else
            Refetch();
        Notify();
        Repaint();
        SeekPlayer(ctx.playFrame64);
        if (hooks.syncRepository) hooks.syncRepository();
    };
    if (!target) {
        finish();
        return;
    }
    const double tIn = std::trunc(target->header.timelineStart);
    const double tOut = std::trunc(target->header.timelineEnd);
    // Looks for the nearest neighbours on the target's track; the timeline's own ends stand in
    // where there is none. Neighbours ending at 1000 and starting at 9000 leave room for 8000, so
    // a clip of 8500 cannot keep its own duration.
    double prevEnd = 0, nextStart = std::trunc(m_Timeline.header.length);
    for (const CComponent* c : o.RawArray()) {
        if (c->trackIndex != target->trackIndex) continue;
        if (tIn > c->header.timelineStart && tIn >= c->header.timelineEnd &&
            c->header.timelineEnd > prevEnd)
            prevEnd = c->header.timelineEnd;
        if (c->header.timelineStart >= tOut && c->header.timelineEnd > tOut &&
            nextStart > c->header.timelineStart)
            nextStart = c->header.timelineStart;
    }
    const double room = nextStart - prevEnd;
    CollectLinkedClips(target->header.id, target->header.linkId, target->header.kind, &group,
                       false);
    const CComponent* r0 = group.GetAt(0);
    const double targetLen = r0 ? r0->header.timelineEnd - r0->header.timelineStart : 0;
    const CComponent* s0 = d.GetAt(0);
    const double srcLen = s0 ? s0->header.timelineEnd - s0->header.timelineStart : 0;
    const bool s0Effects = s0 && s0->header.kind != kClipAudio && !s0->effects.IsEmpty();

    ReplaceChoice choice;
    if (room < ctx.singleDuration) choice.sourceDurationAllowed = false;
    // The media left after mediaIn must cover the target's length: a file of 10000 with mediaIn
    // 7000 has 3000 left, too little for a target of 4000. Images and titles have no such limit.
    if (s0 && s0->header.kind != kClipImage && s0->header.kind != kClipTitle &&
        s0->header.fileDuration - s0->header.mediaIn < targetLen)
        choice.targetDurationAllowed = false;
    // There is nothing to ask when the lengths are equal and neither side has effects to choose
    // between.
    if (!(srcLen == targetLen && !s0Effects && target->effects.IsEmpty())) {
        if (!hooks.askReplace || hooks.askReplace(choice) != 1) {
            group.RemoveAll();
            finish();
            return;
        }
    } else {
        choice.durationMode = 0;
    }

    // Matched clips are taken out of both copies. That way the overlap check ignores the clips
    // being replaced, and two dragged clips cannot claim the same one. The list o stays whole,
    // because target points into it.
    CComponentList o2, r2;
    o2.CopyFrom(o);
    r2.CopyFrom(group);
    const bool tooMany = d.GetSize() > group.GetSize();
    for (const CComponent* s : d.RawArray()) {
        CComponent* x = nullptr;
        for (CComponent* c : r2.RawArray())
            if (ClipKindsCompatible(c->header.kind, s->header.kind)) {
                x = c;
                break;
            }
        if (!x) continue;
        auto* n = new CComponent();
        n->CopyFrom(*s);
        n->header.timelineStart = tIn;
        if (choice.durationMode == 1) {
            double len = targetLen;
            // Stops 1 ms short of the media's end: a file of 10000 with mediaIn 6000 gives 3999
            // for a target of 5000.
            if (n->header.kind != kClipImage && n->header.kind != kClipTitle)
                len = std::min(len, n->header.fileDuration - n->header.mediaIn - 1);
            n->header.mediaLength = len;
        }
        n->header.timelineEnd = tIn + n->header.mediaLength;
        n->trackIndex = x->trackIndex;
        placed.Add(n);
        ++replaced;
        // The id is copied out first, because x lies in r2 and is removed from it here.
        const ObjectId xid = x->header.id;
        o2.RemoveById(xid, false);
        r2.RemoveById(xid, false);
    }
    if (tooMany || CheckOverlaps(&placed, &o2, nullptr, false) == 2) {
        Warn(kObjectCollision);
        ctx.status = 0;
        SetEditState(kEditIdle);
        return;
    }
    ctx.status = 0;
    for (CComponent* m : placed.RawArray()) {
        if (m->header.kind == kClipAudio) continue;
        // Option 0 takes over the target's effects, option 1 keeps those of the first dragged
        // clip, and any other drops them. The speed is set before the copy, since
        // CopyEffectsInRange computes the clip's window from it.
        if (choice.effectsOption == 0) {
            if (target->header.speed != 1.0f && m->header.kind != kClipImage &&
                m->header.kind != kClipTitle)
                m->header.speed = target->header.speed;
            CopyEffectsInRange(*target, *m);
        } else if (choice.effectsOption == 1 && s0 && s0->header.kind != kClipAudio) {
            CopyEffectsInRange(*s0, *m);
        } else {
            m->effects.RemoveAll();
        }
        m->header.effectCount = m->effects.GetSize();
        if (hooks.rebindClip) hooks.rebindClip(*m);
    }
    CopyClipList(MovedClipList(), placed);
    finish();
}

// Selects the clips that start at or after the pointer, on tracks whose flags[1] is 0, and starts
// moving them together. A clip that the pointer's frame cuts through stays behind.
void ClipEditor::EndMoveGroup() {
    TimelineDragContext& ctx = DragContext();
    UnselectAllClips();
    RecordUndo("Move Group");
    const double t = FrameToMs(ctx.cursorFrame);
    const double length = m_Timeline.header.length;
    int n = 0;
    for (CTrack* track : m_Timeline.tracks.RawArray()) {
        if (!track || track->header.flags[1] != 0) continue;
        for (CComponent* c : track->clips.RawArray())
            if (c && c->header.timelineStart >= t && c->header.timelineEnd <= length) {
                c->selection = 1;
                ++n;
            }
    }
    m_bCountValid = false;
    if (n == 0) return;
    ctx.anchorFrame = ctx.playFrame = ctx.cursorFrame;
    // The anchor becomes the earliest selected start, with -1 meaning none found yet. With the
    // pointer at 100 and clips starting at 120 and 300, it is 120, so movement is measured from
    // the first clip.
    int64_t first = -1;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (c.selection != 0) {
            const int64_t f = MsToFrame(c.header.timelineStart);
            if (first < 0 || f < first) first = f;
        }
        return true;
    });
    ctx.cursorFrame = ctx.anchorFrame = static_cast<double>(first);
    StartMove();
}

// Moves the selection by a few frames by running the drag code with a made-up pointer. Starting at
// frame 2 keeps the pointer above zero for a step back: -1 gives 1, and +1 gives 3. The caller's
// drag record is saved and put back at the end.
void ClipEditor::Nudge(int step) {
    if (!m_pProject) return;
    TimelineDragContext& ctx = DragContext();
    const TimelineDragContext saved = ctx;
    ctx = TimelineDragContext{};
    ctx.anchorFrame = ctx.cursorFrame = 2.0;
    ctx.nudge = 1;
    ctx.nudgeNoSnap = 1;
    ctx.noGhosts = 1;
    StartMove();
    m_nLastCursorFrame = 2;
    SetEditState(kEditIdle);
    ctx.cursorTrack = ctx.startTrack;
    ctx.cursorFrame = 2.0 + step;
    OnUpdateMove();
    // A step that meets an obstacle has status 2 and writes nothing, so the clips stay where they
    // are and no undo step is made.
    if (ctx.status == 0 && !GestureStartClipList().IsEmpty()) {
        CComponentList moved;
        moved.CopyFrom(GestureStartClipList());
        RecordUndo(step > 0 ? "Move Clip Next Frame" : "Move Clip Previous Frame");
        WriteBackClips(moved);
        SetEditState(kEditIdle);
        StoreAndRefetch(moved, true);
        ctx.status = 0;
        StoreTimelineAndNotify();
        ReselectClips(moved);
    }
    // Emptied so that the nudge's placement does not linger as the result of a gesture.
    GestureStartClipList().RemoveAll();
    Repaint();
    ctx = saved;
    ctx.nudge = 0;
}

void ClipEditor::StartLevelMove() {
    // A drag whose release never came ends first: the new one starts from
    // its finished state, not from its half-done one.
    if (EditState() == kEditLevel) {
        if (hooks.endLevelMove) {
            hooks.endLevelMove();
        } else {
            // With no hook to finish the old drag, the timeline is simply fetched again.
            SetEditState(kEditIdle);
            Refetch();
        }
    }
    SetEditState(kEditLevel);
    // Recorded after the old drag has ended, so that undoing this change does not bring back its
    // half-done state.
    RecordUndo("Change Level");
}

// Adds the clips touched by the rubber band to the selection; the corners may come in any order.
// Clips already selected keep their mark, including the 2 of the pressed one.
void ClipEditor::EndMultiSel(double frame1, double frame2, int row1, int row2) {
    const double f1 = std::min(frame1, frame2), f2 = std::max(frame1, frame2);
    const int r1 = std::min(row1, row2), r2 = std::max(row1, row2);
    ForEachClip([&](int i, CTrack& t, CComponent& c) {
        if (i < r1 || i > r2 || t.header.flags[1] != 0) return true;
        const auto s = static_cast<double>(MsToFrame(c.header.timelineStart));
        const auto e = static_cast<double>(MsToFrame(c.header.timelineEnd));
        // Both ends count, so a clip on frames 100 to 200 is caught by a band that begins exactly
        // at 200.
        if (s <= f2 && f1 <= e && c.selection == 0) c.selection = 1;
        return true;
    });
    m_bCountValid = false;
    ClearDragContext();
    SetEditState(kEditIdle);
    UpdateParentSelection();
    Repaint();
}

}  // namespace hx::tl
