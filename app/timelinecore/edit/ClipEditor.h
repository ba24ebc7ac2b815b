// The clip edits of one timeline view, on the view's working copy of its
// timeline: selection and clipboard, the conflict tests and clip-list
// operations the edits share, in and out points, the move engine, removal,
// moves and the selection commands. Every edit works on copies of clips,
// records its undo entry, writes the copies back into the working copy and
// into the project by object id and fetches the working copy again.
//
// The view owns one editor. The selection state of a clip (0, 1 selected,
// 2 clicked) is kept in the working copy's clips and survives every fetch;
// the view's rows show it. What the editor needs of the rest of the program
// (kernel, VU meters, message boxes, dialogs, repaints) comes through Hooks,
// so the edits run without windows. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/timelinecore/edit/ClipLists.h"
#include "common/core/Timecode.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"

class CProject;

namespace hx::tl {

// What the insert dialog is asked and answers (drop into a too short gap).
struct InsertChoice {
    bool available[4] = {true, true, true, true};  // modes 0 to 3
    int mode = 0;  // 0..6
};

// What the replace dialog is asked and answers.
struct ReplaceChoice {
    bool sourceDurationAllowed = true;  // mode 0
    bool targetDurationAllowed = true;  // mode 1
    int durationMode = 0;
    int effectsOption = 1;  // 0 target's, 1 source's, 2 none
};

// The speed chosen for clips copied in from a repository.
struct SpeedChoice {
    double percent = 100.0;  // the dialog's new speed
    double currentPercent = 100.0;
    int frameMode = 0;
    int trimValue = 0;
    int keepDuration = 0;
};

struct Hooks {
    // Kernel: all optional (no kernel: nothing happens).
    std::function<void()> reloadKernel;
    std::function<void(CComponent&)> rebindClip;
    std::function<void()> pauseKernel;
    std::function<bool(double* ms)> playPositionMs;  // false without a kernel
    std::function<void(double ms)> seekKernelMs;
    std::function<void(int64_t frame)> seekKernelFrames;
    std::function<void(CComponentList&, int edge)> setTrimBindings;  // edge -1 drops them
    std::function<void()> refreshVu;
    // Warning box (caption "Warning", exclamation icon).
    std::function<void(const std::string& text)> warn;
    // Dialogs: IDOK (1) or anything else for Cancel.
    std::function<int(InsertChoice&)> askInsert;
    std::function<int(ReplaceChoice&)> askReplace;
    std::function<int(SpeedChoice&)> askSpeed;
    // A command id posted to the timeline tab view (UpdateTimeBand 33392,
    // CenterTimelineCursor 33544).
    std::function<void(int command)> postToTabView;
    // The track area changed: repaint it.
    std::function<void()> repaint;
    // Re-sync the active repository browser.
    std::function<void()> syncRepository;
    // Show Clip Trim window: what the clicked clip opens by its kind.
    std::function<void(CComponent&)> openFixtureSettings;  // a DMX clip with fixtures
    std::function<void(CComponent&)> setDmxBaseChannels;  // a DMX clip without
    std::function<bool(CComponent&)> loadTrimWindow;  // false without a trim window
    // Ends a level drag still under way as its button release would (the
    // level commands install it).
    std::function<void()> endLevelMove;
};

// Texts the edits show.
inline constexpr const char* kObjectCollision = "Object Collision";
inline constexpr const char* kInvalidObjects = "Invalid objects detected.... removed.";

// Command ids the edits post.
inline constexpr int kCmdUpdateTimeBand = 33392;
inline constexpr int kCmdCenterTimelineCursor = 33544;

// Frames and milliseconds at the program's frame rate.
inline int64_t MsToFrame(double ms) {
    return CTimecode::FrameOfMs(ms);
}
double FrameToMs(double frame);

class ClipEditor {
public:
    explicit ClipEditor(CTimeline& working, CProject* project = nullptr);

    CTimeline& Working() { return m_Timeline; }
    CProject* Project() const { return m_pProject; }
    void SetProject(CProject* project) { m_pProject = project; }
    // The timeline state the editor reads and writes: its view's, or one of
    // its own while none is handed in (an editor made alone).
    void UseSharedState(TimelineState* state) { m_Shared.Use(state); }
    TimelineState& Shared() const { return m_Shared.Get(); }
    int EditState() const { return Shared().editState.load(); }
    void SetEditState(int state) { Shared().editState.store(state); }
    // Ties the kernel to clips (edge 0 their in points, 1 their out points)
    // for the edit state mode, which runs now: the edit state holds the
    // binding, and the mode's end, however it comes, lets it go.
    void BindForMode(int mode, CComponentList& clips, int edge);
    // A mode this editor bound for ends (its window goes).
    void EndBoundMode();

    Hooks hooks;
    double pixelsPerFrame = 1.0;  // the view's zoom
    bool disableHorizontalMove = false;  // "Disable horizontal clip movement"
    bool preservePositionOnTrim = false;  // "Preserve position on clip trimming"
    int autoScaleClip = 0, autoArCorrection = 0;  // timeline settings
    // Picture size of the kernel (AddClipsToTimeline's auto scale).
    std::function<bool(int* w, int* h)> pictureSize;
    // Key state (CTRL and ALT) as the owner reads it; without it no key is down.
    std::function<bool(int vk)> keyDown;

    // ---- working copy and selection
    // Fetches the working copy again, keeping every clip's selection.
    void Refetch();
    // Whether the working copy holds what the project's timeline holds: a
    // fetch, or an edit stored alike into both, by this editor or any other
    // on the same working copy, and since then no change to the project's
    // timelines (CProject::TimelineRevision) and no ForgetFetch. Fetching
    // it again would change nothing but selections, which a fetch keeps.
    bool FetchedLatest() const;
    // Forgets the last fetch. Code that changes the working copy in place
    // without storing the change into the project (selections aside) calls
    // it, or the edits would take the change for the project's.
    void ForgetFetch() { m_Timeline.fetched = {}; }
    // Where a store of the editor's own change starts: the project's
    // revision then, and whether the working copy held the project's
    // timeline at it (FetchedLatest).
    struct StoreStart {
        bool latest = false;
        uint64_t revision = 0;
    };
    StoreStart StartStore() const;
    // After StoreClipsShared(clips, moveToTrack) begun at start: a working
    // copy that held what the project held takes the same change, as a
    // fetch would give it, without the comparison of every clip a fetch
    // costs. Otherwise it is fetched.
    void ApplyStoredClips(CComponentList& clips, bool moveToTrack, const StoreStart& start);
    int SelectionOf(ObjectId id);
    void SetSelection(ObjectId id, int state);
    // Every listed clip takes its state in one pass (the others keep theirs).
    void SetSelections(const std::unordered_map<ObjectId, int>& states);
    // Gives the listed clips' states back to the clips of the working copy
    // (ReselectClips); the others keep theirs.
    void ReselectClips(CComponentList& clips);
    int TrackCount();
    int64_t TimelineFrames();
    int FirstAudioTrack();
    int AudioTrackCount();

    // ---- collectors (copies annotated with track index, state and flags)
    int CollectSelectedClips(CComponentList* out, bool unselected = false);
    int CollectAllClips(CComponentList* out);
    // The same for the clips keep accepts (all for an empty keep): the others
    // are not copied.
    int CollectAllClipsWhere(const std::function<bool(const CComponent&)>& keep,
                             CComponentList* out);
    int CollectClipsNotInList(CComponentList* exclude, CComponentList* out);
    int CollectLinkedClips(ObjectId id, ObjectId id2, int kind, CComponentList* out, bool append);
    // For each of seeds in turn, what CollectLinkedClips would collect for
    // it, appended to out with each clip id only once; one pass over the
    // working copy for all of them. The number appended, -1 for a null out.
    int CollectLinkedFamilies(const CComponentList& seeds, CComponentList* out);
    // The same for seeds given as clips of any list (the working copy's own
    // among them), so that they need not be copied first.
    int CollectLinkedFamilies(const std::vector<const CComponent*>& seeds, CComponentList* out);
    // A clip of the working copy with its track and the track's position.
    struct PlacedClip {
        CComponent* clip;
        CTrack* track;
        int index;
    };
    // The clips CollectLinkedFamilies would copy, in its order, as the
    // working copy's own clips (valid until the working copy is fetched).
    void FindLinkedFamilies(const std::vector<const CComponent*>& seeds,
                            std::vector<PlacedClip>* out);
    int CollectClipsById(ObjectId id, CComponentList* out);
    int CollectTrackClipsInRange(CComponentList* out, int64_t fromMs, int64_t toMs, int row);
    // What CollectTrackClipsInRange would copy, as the working copy's own
    // clips (valid until the working copy is fetched again).
    void TrackClipsInRange(std::vector<const CComponent*>* out, int64_t fromMs, int64_t toMs,
                           int row);
    int CollectAllClipsInRange(CComponentList* out, int64_t fromMs, int64_t toMs);
    // The clicked clip of the first track that has one, copied into out; false without.
    bool GetFirstSelectedClip(CComponent* out);
    void UnselectAllClips();
    void WriteBackClips(CComponentList& clips);
    int CountSelectedClipsCached();
    ObjectId FindClipAtPlayPosition();
    double ClipEndAt(double timeMs);

    // ---- conflict tests and clip-list operations
    bool TestClipConflict(CComponentList& list, CComponent& clip, int64_t minFrame,
                          int64_t maxFrame, bool skipWhileMoving, int64_t* extendMs,
                          bool sameIdCounts);
    int CheckOverlaps(CComponentList* edited, CComponentList* other, int64_t* extendMs,
                      bool sameIdCounts);
    // CheckOverlaps against the unselected clips of the working copy, read
    // in place instead of collected as copies.
    int CheckOverlapsWithUnselected(CComponentList* edited, int64_t* extendMs, bool sameIdCounts);

    // ---- retiming clips in place (an edit that only moves clips in time)
    // What collecting the clips (CollectLinkedFamilies), selecting them
    // (ReselectClips), moving the copies by deltaMs and testing them
    // (CheckOverlapsWithUnselected, no extension, other ids only) would
    // leave, done on the working copy's clips themselves: no clip is copied.
    // 0, or 2 on a conflict: the clips then keep their times and fields, and
    // only the selection stays.
    int ShiftClipsInPlace(const std::vector<PlacedClip>& clips, double deltaMs);
    // After ShiftClipsInPlace and the undo record: the project takes the
    // moved clips (CProject::StoreRetimedClips: its own clips take the new
    // times, the undo snapshots keep the old ones) and the
    // working copy keeps them as they are, as a store and a fetch would
    // leave it (Commit's StoreClipsShared and ApplyStoredClips).
    void StoreShiftedClips(const std::vector<PlacedClip>& clips);
    int CheckMoveOverlaps(CComponentList* moved, CSortDataListArray& obstacles, int64_t* extendMs);
    int RetimeClipsForPaste(CComponentList* pasted, CComponentList* existing, bool sameIdCounts);
    int FindTrackForClip(CComponentList* list, int* trackOffset, int kindFilter);
    int RenewPastedClipIds(CComponentList* list, int* firstTrack, int* lastTrack,
                           int64_t* firstStartFrame, int* firstKind);
    double FindSnapFrame(double frame, CComponentList* list);
    void NotifyKernelOfClips(CComponentList* list);
    // Pastes the level points of the source clip's key groups into the key
    // groups of the same settings of every DMX clip listed (undo entry
    // "Paste Fixture Settings"); true when one was pasted. The caller stores.
    bool PasteFixtureSettings(CComponentList* targets, CKeyGroupList* groups);
    // Runs the Fixture Editor (run) on a copy of the clicked DMX clip: OK
    // stores the edited clip under the undo entry "Fixture Change"; Cancel
    // stores the clip as it was and rebinds the kernel to it, with no entry.
    void EditFixtureSettings(const CComponent& clicked, const std::function<int(CComponent&)>& run);
    static CKeyGroupList* CopyKeyGroups(CKeyGroupList* target, CKeyGroupList* source);
    int RebindImageAndTitleClips(CComponentList* list);
    int AddClipsToTimeline(CComponentList* list, bool newIds);
    int RemoveInvalidClips();
    // Removes the clips (by id) from the working copy and the project. With
    // tell false the kernel and the view are not told: the caller goes on
    // editing and tells them once it is done.
    void RemoveClipsFromTimeline(CComponentList& clips, bool tell = true);

    // ---- clipboard and speed
    void Copy();
    void UpdateStartMove();
    int CopyFromRepositoryWithSpeed(CComponentList* list, bool chain);
    int LoadSpeedDialogDefaults(CComponentList* list, bool chain);

    // ---- in and out points
    void StartSetIn() { StartTrim(false, false); }
    void StartSetOut() { StartTrim(true, false); }
    void StartSetVarIn() { StartTrim(false, true); }
    void StartSetVarOut() { StartTrim(true, true); }
    void UpdateSetIn() { UpdateTrim(false, false); }
    void UpdateSetOut() { UpdateTrim(true, false); }
    void UpdateSetVarIn() { UpdateTrim(false, true); }
    void UpdateSetVarOut() { UpdateTrim(true, true); }
    void EndSetIn() { EndTrim(false, false); }
    void EndSetOut() { EndTrim(true, false); }
    void EndSetVarIn() { EndTrim(false, true); }
    void EndSetVarOut() { EndTrim(true, true); }
    void ReloadTrimFamily(const CComponent& trimClip);
    // Applies the trim window's trim of trimClip (loaded as loadedCopy).
    void UpdateFromTrimClip(const CComponent& trimClip, CComponent& loadedCopy);
    std::atomic<int>& VarTrimMode() { return Shared().varTrimMode; }

    // ---- the move engine
    // The press on a clip's body: records the press in the drag record and
    // updates the selection (Ctrl keeps the other clips).
    void PressClip(ObjectId id, double frame, int track, bool ctrl);
    void StartMove();
    // Sorts the clips that stay put (UnselectedClipList) into the drag's
    // obstacles (DragObstacles).
    void BuildObstacles();
    void OnUpdateMove();
    // A mouse move during the drag (sets the cursor and runs OnUpdateMove).
    void DragTo(double frame, int track);
    // Over a row during a move: a single clip whose plain placement is
    // refused is offered the free gap under the pointer when the gap is too
    // short for it (drop mode 1). Sets the drop mode and the gap; returns the
    // cursor (1102 insert into the gap, 104 move).
    int UpdateDropMode(int row, double frame);
    void EndMove();
    void ApplyClipMove();
    void ReplaceClips();
    // Gives target copies of source's effects (its own transitions, kinds
    // 12 and 13, stay; source's are not copied), their envelopes re-cut from
    // source's window on its media to target's.
    static void CopyEffectsInRange(const CComponent& source, CComponent& target);
    void EndMoveGroup();
    void MoveClipNextFrame() { Nudge(+1); }
    void MoveClipPrevFrame() { Nudge(-1); }
    void StartLevelMove();
    // The rubber band released: band in frames and rows (any corner order).
    void EndMultiSel(double frame1, double frame2, int row1, int row2);

    // ---- removal, the trim window and the commands that need a selection
    void Delete();
    void ShowClipTrimWindow();
    // The clicked clip the view keeps (the trim window's clip as loaded).
    CComponent& CurrentClip() { return m_CurrentClip; }
    bool NeedsSelectionEnabled() { return CountSelectedClipsCached() > 0; }
    // Match Frame: enabled with a selection and a clip under the play
    // position, whose id it keeps for the command.
    bool MatchFrameEnabled();
    ObjectId MatchFrameClip() const { return m_nMatchFrameClip; }
    void Cut();
    void RemoveAudio() { RemoveStream(kClipAudio); }
    void RemoveVideo() { RemoveStream(kClipVideo); }

    // ---- selection commands
    void SelectAll();
    void UpdateParentSelection();
    void FindNextClip() { FindClip(0); }
    void FindPrevClip() { FindClip(1); }
    void FindAllClips();
    int FindMatchCount() const { return m_nFindMatches; }
    int FindMatchIndex() const { return m_nFindIndex; }

private:
    // Virtual-key codes of the modifier keys the gestures read.
    static constexpr int kVkControl = 0x11;
    static constexpr int kVkAlt = 0x12;
    // Replaces the contents of a program-wide clip list under its lock.
    static void CopyClipList(CComponentList& target, CComponentList& source);

    // Calls f(track index, track, clip) for every clip of the working copy in
    // track order; f returns false to stop.
    template <class F>
    void ForEachClip(F&& f) {
        auto& tracks = m_Timeline.tracks.RawArray();
        for (size_t i = 0; i < tracks.size(); ++i) {
            CTrack* t = tracks[i];
            if (!t) continue;
            for (CComponent* c : t->clips.RawArray())
                if (c && !f(static_cast<int>(i), *t, *c)) return;
        }
    }
    void Annotate(CComponent& copy, int track, const CTrack& t, int state);
    void StoreAndRefetch(CComponentList& clips, bool moveToTrack);
    void StoreTimelineAndNotify();
    void Notify();
    void Warn(const std::string& text);
    void Post(int command);
    void Repaint();
    bool KeyDown(int vk);
    void RecordUndo(const char* name);
    bool FirstPassConflicts(const std::vector<CComponent*>& edited, int64_t* extendMs);
    int CheckOverlapsWithUnselected(const std::vector<CComponent*>& edited, int64_t* extendMs,
                                    bool sameIdCounts);
    void StartTrim(bool out, bool variable);
    void UpdateTrim(bool out, bool variable);
    void EndTrim(bool out, bool variable);
    void SeekPlayer(int64_t frame);
    void Nudge(int step);
    void RemoveStream(int kind);
    void FindClip(int mode);
    void ApplySpeed(CComponentList* list, bool chain, double factor, int varMode, int trim,
                    int keepDuration);
    bool ClipMatchesFind(const CComponent& c, const std::string& upper);

    // After a store begun at start that the working copy took alike: it
    // still holds the project's timeline when the store was the only change
    // since (every store raises the revision once).
    void FinishStore(const StoreStart& start);

    CTimeline& m_Timeline;
    CProject* m_pProject;
    mutable SharedTimelineState m_Shared;
    // Whether a binding of this editor is held (cleared by its release, on
    // whatever path it runs): only then is the state touched at the end.
    std::shared_ptr<std::atomic<bool>> m_pBound = std::make_shared<std::atomic<bool>>(false);
    int m_nLastCursorFrame = -1, m_nLastCursorTrack = -1;
    int m_nRememberedTrimFrame = -1;
    int m_nCachedCount = 0;
    uint32_t m_nCountTime = 0;
    bool m_bCountValid = false;
    int m_nFindMatches = 0, m_nFindIndex = 0;
    CComponent m_CurrentClip;
    ObjectId m_nMatchFrameClip = 0;
};

}  // namespace hx::tl
