// Timeline-wide arranging commands on a timeline view's working copy: paste,
// ripple and gap deletes, transitions, alignment, go to start and end, cuts
// (scissor, slice, split audio, trims on the playhead, extend), groups and
// link families (unlink, link, unsync, resync), clip mark points and the
// timeline's markers. Each is built on the clip editor's collectors and
// write-back, records its undo entry in the project and reaches the rest of
// the program through the editor's hooks, so it runs without windows.
// Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/timelinecore/arrange/RulerScale.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

// Texts the arranging commands show.
inline constexpr const char* kCollidedRemoved = "Collided objects detected! (..Removed)";
inline constexpr const char* kSelectMultipleLevels =
    "First select the correct files on multiple video levels";
inline constexpr const char* kInvalidPoint = "Invalid Point Selected";
inline constexpr const char* kInvalidInOut = "Invalid In-Out Points";

// Command ids the arranging commands post.
inline constexpr int kCmdZoomChange = 32819;
inline constexpr int kCmdMarkChange = 32840;
inline constexpr int kCmdUpdateTimelineList = 33211;

class Arranger {
public:
    explicit Arranger(ClipEditor& editor) : m_E(editor) {}

    ClipEditor& Editor() { return m_E; }

    // ---- paste (the clipboard at DragContext().clickFrame / startTrack)
    void Paste();

    // ---- gaps (DragContext().deleteGapFrom..deleteGapTo, cursorTrack)
    // True when the clips after the gap were moved (the view and the kernel
    // were told); false when there was nothing to move or the move was refused.
    bool GapDelete(bool singleTrack);
    void RippleDelete(bool singleTrack);

    // ---- transitions over the selected picture clips
    void MoveClipsForTransitions(int durationMs);
    void TrimClipsForTransitions(int durationMs);
    void SwapClipsV1V2();
    void MarkSelectionRange();

    // ---- alignment and navigation
    void AlignClipsByTimecode();
    void GoToEnd();
    void GoToStart();

    // ---- cuts
    // Cuts one clip at timeMs; the right-hand piece is added to the timeline
    // (and returned in right when given). False when the time is outside the
    // clip or there is no project.
    bool ScissorAtPosition(int64_t timeMs, const CComponent& clip, ObjectId newId,
                           CComponent* right = nullptr);
    // The scissor released at DragContext().cursorFrame on the clicked clip.
    void EndScissor();
    void Slice();
    void SplitAudio();
    void TrimOnPlayhead(bool out);
    void ExtendLeft() { Extend(false); }
    void ExtendRight() { Extend(true); }

    // ---- groups and link families
    void SelectGroup();
    void Unlink();
    void Link();
    void Unsync();
    void Resync();

    // ---- clip mark points on the selected clips, at the play position
    void SetClipMarker();  // toggle
    void AddClipMarker();
    void RemoveClipMarkerAtCursor();
    void RemoveSelectedClipMarkers();
    void RemoveAllClipMarkers();
    void SplitOnClipMarkers();
    // Reads a marker text file into the clicked clip's mark points.
    bool ImportClipMarkers(const std::string& path);
    // Copies the clicked clip's mark points onto the timeline's markers.
    void CopyClipMarksToRuler();

    // ---- timeline markers at the play position
    void ToggleMarker();
    void AddMarker();
    void RemoveMarkerAtCursor();
    void RemoveSelectedMarkers();
    void RemoveAllMarkers();
    // Jumps: 0 next, 1 previous, 2..10 the marker of key 1..9. True when found.
    bool GoToMarker(int which);

private:
    friend class RepositoryPaste;  // places clips with the same helpers
    void Extend(bool right);
    bool PlayMs(double* ms);
    void SeekFrames(int64_t frame);
    void Post(int id);
    void Warn(const char* text);
    void Notify();
    void Repaint();
    void RecordUndo(const char* name);
    // Writes the clips back into the working copy and the project, fetches.
    void Commit(CComponentList& clips, bool moveToTrack);
    // The selected clips (S) and the others (U).
    void CollectSelection(CComponentList& s, CComponentList& u);
    // Commits a retimed selection after the collision test; false on a
    // collision ("Object Collision" shown, nothing stored).
    bool CommitChecked(CComponentList& s, CComponentList& u, const char* undo, bool reselect);
    // Cuts clip at t into its left piece (changed) and right piece (added),
    // the right piece bearing newId as its id (no link) or link id.
    void SplitInto(const CComponent& clip, int64_t t, ObjectId newId, CComponentList& changed,
                   CComponentList& added);
    bool MarkerCommand(int mode);
    bool ClipMarkCommand(int mode, const char* undo);

    ClipEditor& m_E;
};

// The high-light range: a stretch swept with the right button that plays at
// once; all zero when idle.
struct HighLightRange {
    int active = 0;  // a range (or a range play) is in force
    int setting = 0;  // the right button sweeps it
    double from = 0, to = 0, anchor = 0;  // frames; from may pass to while sweeping
};
HighLightRange& HighLight();

// The scissor's clip at its last cut.
CComponent& ScissorClip();

// The source timecode a clip's first used frame carries.
double SourceTimecodeOf(const CComponent& c);

// A timeline clip's length on the timeline: trim duration over speed (ms).
int64_t TimelineLengthOf(const CComponent& c);

// A pasted picture followed by one or two sounds linked to it (l, already on
// its tracks): while the sound overlaps a clip of u it steps one audio track
// down. True when it ran out of audio tracks: nothing may be pasted then.
bool FitPastedAvPair(ClipEditor& e, CComponentList& l, CComponentList& u);

}  // namespace hx::tl
