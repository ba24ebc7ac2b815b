// Clips handed to a timeline from outside it: a repository browser's drag
// (prepared when it starts, placed where it is released on a track) and the
// send-to-timeline commands of the repository and the trim window (placed at
// the play position). The clips come in SelectedClipList() with their times
// relative to each other; they keep those times, go to the tracks of their
// family, keep a picture's sound beside it, and are added with new ids so
// that the same clips can be placed again. Runs on a timeline view's clip
// editor, without windows. Main thread only.
#pragma once

#include <functional>

#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {

// Command ids of the exchange.
inline constexpr int kCmdRepositoryStartMoveBegin = 33323;  // "REPOSITORY_START_MOVE_BEGIN"
inline constexpr int kCmdCopyFromRepository = 33610;  // "CopyFromRepository"
inline constexpr int kCmdShowTimelineWindow = 32924;
inline constexpr int kCmdMoveClipsApplyTransitions = 33585;

class RepositoryPaste {
public:
    explicit RepositoryPaste(ClipEditor& editor) : m_E(editor), m_A(editor) {}

    // A repository drag begins: the timeline's clips become the drag's
    // obstacles and each dragged clip gets the first track of its family.
    void StartMoveBegin();

    // Places the handed-over clips at DragContext().clickFrame on the track
    // under the pointer (cursorTrack), recording "Paste". Returns the number
    // of clips left out because they collided (0: all placed) or 2 when the
    // sound of a picture ran out of audio tracks (nothing placed). With
    // trial set, nothing is placed unless everything fits.
    int PasteDraggedClips(bool trial);

    // The release of a repository drag on a track: the clips land where the
    // drag's outline showed them (the pointer's frame after snapping), then
    // as PasteDraggedClips(false).
    int PasteDropped();

    // Places the handed-over clips at the play position with the options of
    // RepositoryCopyMode(): inside a clip that is in the way, they go to its
    // end instead. True when they were placed.
    bool CopyFromRepository();

    // The play range after the timeline was lengthened (0..length ms).
    std::function<void(double lengthMs)> setPlayRange;
    // Marks the clips whose media file is missing.
    std::function<void(CComponentList&)> markMissing;

private:
    // Lengthens the timeline by spanMs when fromMs + spanMs reaches its end.
    bool LengthenFor(double fromMs, double spanMs);
    bool ApplySpeedOptions(int mode);

    ClipEditor& m_E;
    Arranger m_A;
};

}  // namespace hx::tl
