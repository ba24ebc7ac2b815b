/*
 * Steps shared by the arranging commands: reading and moving the play position, telling the rest
 * of the program, recording undo and storing changed clips. Each hook is tested before it is
 * called, so a command still runs where one is not set. A command that retimes clips collects the
 * selected and the other clips, then hands both lists to CommitChecked, which tests, records,
 * stores and notifies in that order.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/model/Project.h"
#include "app/timelinecore/arrange/Arranger.h"

namespace hx::tl {

double SourceTimecodeOf(const CComponent& c) {
    return c.header.mediaTimecode + c.header.mediaIn;
}

int64_t TimelineLengthOf(const CComponent& c) {
    // A speed of 0 counts as 1, which avoids a division by zero; 6000 ms of media at speed 2 takes
    // 3000 ms on the timeline.
    const double s = c.header.speed == 0.0f ? 1.0 : static_cast<double>(c.header.speed);
    return static_cast<int64_t>(c.header.mediaLength / s);
}

bool Arranger::PlayMs(double* ms) {
    return m_E.hooks.playPositionMs && m_E.hooks.playPositionMs(ms);
}

void Arranger::SeekFrames(int64_t frame) {
    // The frame hook is preferred because it needs no conversion; the ms hook is only the
    // fallback.
    if (m_E.hooks.seekKernelFrames)
        m_E.hooks.seekKernelFrames(frame);
    else if (m_E.hooks.seekKernelMs)
        m_E.hooks.seekKernelMs(FrameToMs(static_cast<double>(frame)));
}

void Arranger::Post(int id) {
    if (m_E.hooks.postToTabView) m_E.hooks.postToTabView(id);
}

void Arranger::Warn(const char* text) {
    if (m_E.hooks.warn) m_E.hooks.warn(text);
}

void Arranger::Notify() {
    if (m_E.hooks.reloadKernel) m_E.hooks.reloadKernel();
    if (m_E.hooks.refreshVu) m_E.hooks.refreshVu();
}

void Arranger::Repaint() {
    if (m_E.hooks.repaint) m_E.hooks.repaint();
}

// The snapshot is the project's timeline, still as it was before the edit.
void Arranger::RecordUndo(const char* name) {
    CProject* p = m_E.Project();
    if (!p) return;
    p->RecordMasterUndo(m_E.Working().header.id, name, true);
}

void Arranger::Commit(CComponentList& clips, bool moveToTrack) {
    CProject* p = m_E.Project();
    if (!p) {
        m_E.WriteBackClips(clips);
        return;
    }
    // The project takes the clips themselves (callers only read them after)
    // and the working copy takes the same change, selection kept.
    const ClipEditor::StoreStart start = m_E.StartStore();
    // The start must be taken before this store, and it goes with the same clips to the working
    // copy afterwards.
    p->StoreClipsShared(&clips, moveToTrack);
    m_E.ApplyStoredClips(clips, moveToTrack, start);
}

void Arranger::CollectSelection(CComponentList& s, CComponentList& u) {
    m_E.CollectSelectedClips(&s, false);
    m_E.CollectSelectedClips(&u, true);
}

bool Arranger::CommitChecked(CComponentList& s, CComponentList& u, const char* undo,
                             bool reselect) {
    int64_t extend = 0;
    // The test comes before the undo entry, so a refused move leaves neither a stored clip nor an
    // entry behind. RecordUndo in turn has to precede Commit, which changes the timeline it takes
    // its snapshot from.
    if (m_E.CheckOverlaps(&s, &u, &extend, false) != 0) {
        Warn(kObjectCollision);
        DragContext().status = 0;
        return false;
    }
    RecordUndo(undo);
    Commit(s, true);
    if (reselect) m_E.ReselectClips(s);
    Notify();
    Repaint();
    return true;
}

}  // namespace hx::tl
