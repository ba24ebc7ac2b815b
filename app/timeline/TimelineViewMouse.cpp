// The timeline view's share of the mouse and keys: it hands each message to
// the row under the pointer (which hands it to the clip view there), runs
// the program-wide edit state machine, the gestures of the empty track area
// and the end of every drag, and connects the gestures' commands to the
// clip edits of its working copy.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/clipui/ClipEditDialogs.h"
#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timeline/CopyToRepository.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/PasteFromRepository.h"
#include "app/timeline/TimelineCursors.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineZoom.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/FixtureSettings.h"
#include "app/timelinecore/edit/KernelHooks.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "common/core/ProgramFolders.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"

using namespace hx::tl;
using namespace hx::tl::cmd;

namespace {

// The key numbers the editor passes to its keyDown hook; InstallEditCommands answers them there
// from Qt's modifiers.
constexpr int kVkControl = 0x11, kVkShift = 0x10, kVkAlt = 0x12;

// Packs Qt's modifiers and buttons into the one flag word the row handlers take. Qt leaves the
// released button out of a release event's buttons(), so a plain left release arrives at
// OnLButtonUp without kMkLButton.
unsigned FlagsOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    unsigned f = 0;
    if (mods & Qt::ControlModifier) f |= kMkControl;
    if (mods & Qt::ShiftModifier) f |= kMkShift;
    if (mods & Qt::AltModifier) f |= kMkAlt;
    if (buttons & Qt::LeftButton) f |= kMkLButton;
    if (buttons & Qt::RightButton) f |= kMkRButton;
    if (buttons & Qt::MiddleButton) f |= kMkMButton;
    return f;
}

void SendToZoomBar(int id) {
    // The cast gives null both when no zoom bar is active and when the active one is not a command
    // target; the zoom step is then dropped.
    if (auto* bar = dynamic_cast<hx::CommandTarget*>(ActiveZoomBar))
        hx::CommandBus::instance().send(bar, id);
}

}  // namespace

// ---- the editor and its commands --------------------------------------------------

void CTimelineView::InstallEditCommands() {
    // The editor comes first because the hooks and commands below are set on it or call through
    // it. The project given here is just the starting one: the edit handlers set it again before
    // they run.
    m_pEditor = std::make_unique<ClipEditor>(timeline, Project());
    m_pEditor->UseSharedState(&Shared());
    Hooks& hooks = m_pEditor->hooks;
    // A function is handed over instead of a pointer, so the kernel can be looked up when a hook
    // needs it and not once at installation.
    InstallKernelHooks(hooks, [this]() -> PlayKernel* { return Kernel(); });
    hx::clipui::InstallClipDialogs(hooks, this);
    // How much is redrawn depends on the edit state: a move redraws the ghosts' area, a trim
    // updates the trimmed clips in their rows, and other states show the whole working copy again.
    hooks.repaint = [this] {
        const int state = Shared().editState;
        if (state == kEditMove) {
            // Only the ghosts changed: where they were and where they are.
            const QRegion now = GhostRegion();
            // The union clears the ghosts at their old place and draws them at the new one. The
            // new region is then kept as the old one for the next step, so the two lines must stay
            // in this order.
            InvalidateContent(m_GhostRegion + now);
            m_GhostRegion = now;
        } else if (state == kEditTrimIn || state == kEditTrimOut || state == kEditVarIn ||
                   state == kEditVarOut) {
            // Only the trimmed clips changed.
            CComponentList& trimmed = GestureStartClipList();
            {
                // The lock covers the row updates alone and is released before the view is
                // invalidated.
                CLockGuard g(tracksLock, 0);
                for (auto& row : tracks) row->UpdateClips(&trimmed);
            }
            InvalidateContent(rect());
        } else {
            ShowWorkingCopy();
        }
    };
    // Posted and not sent, so the tab view handles the command after the edit that is running now
    // has returned.
    hooks.postToTabView = [this](int command) {
        if (m_pOwner) hx::CommandBus::instance().post(m_pOwner, command);
    };
    // The browser marks again which of its clips the timelines use.
    hooks.syncRepository = [this] {
        if (m_Links.repository) m_Links.repository->Sync();
    };
    // A DMX clip with fixtures opens the Fixture Editor; "Fixture Settings..."
    // does that for a clicked DMX clip only (the channel dialog without
    // fixtures), never the trim window.
    hooks.openFixtureSettings = [this](CComponent& clip) {
        m_pEditor->EditFixtureSettings(clip, FixtureSettingsRunner());
    };
    // The editor looks for the clicked clip in the working copy, so the rows' selection has to be
    // copied there first. With no clicked clip, or one of another kind, nothing opens.
    onCommand(hx::tl::kCmdFixtureSettingsMenu, [this] {
        SyncSelectionToWorking();
        m_pEditor->SetProject(Project());
        CComponent clicked;
        if (m_pEditor->GetFirstSelectedClip(&clicked) && clicked.header.kind == kClipDmx)
            m_pEditor->ShowClipTrimWindow();
    });
    // The trim window works on the program-wide trim clip and hands its trims
    // back in it (33028); the editor keeps the clip as it was loaded.
    hooks.loadTrimWindow = [this](CComponent& clip) {
        // The trim window gets the shared buffer itself, not the clip: the 33028 handler below
        // recognises its own trims by that buffer's address.
        TrimWindowClip().CopyFrom(clip);
        return OpenInTrimWindow(m_Links.trim, TrimWindowClip(), false, this);
    };
    InstallCopyToRepository(*this);
    InstallPasteFromRepository(*this);
    onCommand(33028, [this] {
        // Addresses are compared, not contents. When the window last loaded some other buffer, its
        // trim does not belong to a timeline clip and the command is ignored.
        if (!m_Links.trim || m_Links.trim->LastBuffer() != &TrimWindowClip()) return;
        m_pEditor->SetProject(Project());
        m_pEditor->UpdateFromTrimClip(TrimWindowClip(), m_pEditor->CurrentClip());
    });
    // The keys of the gesture under way: those of this view's last mouse event.
    m_pEditor->keyDown = [this](int vk) {
        // Keys held at the last mouse event are joined with those the system reports now. A Ctrl
        // let go since that event therefore still counts until the next mouse event replaces
        // m_LastModifiers, while a Ctrl pressed since counts at once.
        const Qt::KeyboardModifiers m = m_LastModifiers | QGuiApplication::queryKeyboardModifiers();
        if (vk == kVkControl) return (m & Qt::ControlModifier) != 0;
        if (vk == kVkShift) return (m & Qt::ShiftModifier) != 0;
        if (vk == kVkAlt) return (m & Qt::AltModifier) != 0;
        return false;
    };
    // Every edit reads the project the program has open now; a gesture's
    // start first takes the selection the rows show.
    auto edit = [this](void (ClipEditor::*fn)(), bool start = false) {
        // Makes the command handler for one editor method. Project and scale are read when the
        // command runs, because both can change between installation and the edit. The order
        // matters: selection, project and pixels per frame must be in place before the method is
        // called.
        return [this, fn, start] {
            if (start) SyncSelectionToWorking();
            m_pEditor->SetProject(Project());
            float ppf = 1;
            GetTrackScale(&ppf, nullptr);
            m_pEditor->pixelsPerFrame = ppf;
            ((*m_pEditor).*fn)();
        };
    };
    onCommand(kUnselectSingle, [this] { SetClickedStateOnAllTracks(1); });
    onCommand(32878, [this] {
        UnselectAllClips();
        SyncSelectionToWorking();
    });
    // A round trip: the rows' selection goes into the working copy, the editor changes it there,
    // and the result comes back to the rows. Without the first step the editor would work from an
    // outdated selection and the last step would put that back on the screen.
    onCommand(kUpdateParentSelection, [this] {
        SyncSelectionToWorking();
        m_pEditor->UpdateParentSelection();
        ApplySelectionFromWorking();
    });
    // Just the start takes the rows' selection; the updates and the end go on with what the
    // working copy holds from then on.
    onCommand(kStartMove, edit(&ClipEditor::StartMove, true));
    onCommand(kUpdateMove, edit(&ClipEditor::OnUpdateMove));
    onCommand(kEndMove, edit(&ClipEditor::EndMove));
    // A press on a clip's edge posts the trim's start; the release ends the
    // trim the edit state then names. A release handled before the start ran
    // (a quick click on a loaded machine) found no trim to end, and the trim
    // began with the button already up: the kernel stayed bound to the
    // clicked clips and every other clip showed black until another mode
    // came. A trim that starts after its release ends at once, as that
    // release would have ended it.
    auto startTrim = [this, edit](void (ClipEditor::*fn)()) {
        return [this, start = edit(fn, true)] {
            start();
            // False here means OnLButtonUp has already run for this press, so no further release
            // will come to end the trim. The state is checked next because a start that entered no
            // trim leaves nothing to end.
            if (m_bLeftHeld) return;
            const int state = Shared().editState;
            if (state == kEditTrimIn || state == kEditTrimOut || state == kEditVarIn ||
                state == kEditVarOut)
                hx::CommandBus::instance().send(this, EndCommandOf(state));
        };
    };
    onCommand(kStartSetIn, startTrim(&ClipEditor::StartSetIn));
    onCommand(kStartSetOut, startTrim(&ClipEditor::StartSetOut));
    onCommand(kStartSetVarIn, startTrim(&ClipEditor::StartSetVarIn));
    onCommand(kStartSetVarOut, startTrim(&ClipEditor::StartSetVarOut));
    onCommand(kUpdateSetIn, edit(&ClipEditor::UpdateSetIn));
    onCommand(kUpdateSetOut, edit(&ClipEditor::UpdateSetOut));
    onCommand(kUpdateSetVarIn, edit(&ClipEditor::UpdateSetVarIn));
    onCommand(kUpdateSetVarOut, edit(&ClipEditor::UpdateSetVarOut));
    onCommand(kEndSetIn, edit(&ClipEditor::EndSetIn));
    onCommand(kEndSetOut, edit(&ClipEditor::EndSetOut));
    onCommand(kEndSetVarIn, edit(&ClipEditor::EndSetVarIn));
    onCommand(kEndSetVarOut, edit(&ClipEditor::EndSetVarOut));
    onCommand(kEndMoveGroup, edit(&ClipEditor::EndMoveGroup));
    // The rubber band pauses playback and then lives in the shared edit state: mouse moves update
    // the band's point, PaintGestures draws it and the release sends kEndMultiSel.
    onCommand(kStartMultiSel, [this] {
        if (AppPlayKernel* k = Kernel()) k->Pause();
        Shared().editState = kEditRubberBand;
    });
    // The band changes no clip, so a plain repaint is enough and the track area need not be
    // composed again.
    onCommand(kUpdateMultiSel, [this] { update(); });
    // The rows must pick their clips before ClearDragContext, since the band's corners are kept in
    // the drag context. The selection then goes to the working copy, the editor adjusts the
    // parents there, and the rows take the result.
    onCommand(kEndMultiSel, [this] {
        SelectClipsInRubberBand();
        SyncSelectionToWorking();
        ClearDragContext();
        Shared().editState = kEditIdle;
        m_pEditor->UpdateParentSelection();
        ApplySelectionFromWorking();
    });
    // Keeps the height the row had at the start of the drag. When startTrack names no row, the
    // stored height stays as it was.
    onCommand(kStartResizeTrack, [this] {
        TimelineDragContext& ctx = DragContext();
        if (CTimelineBaseTrack* row = RowAt(ctx.startTrack))
            ctx.resizeStartHeight = row->GetHeight();
    });
    // Places the virtual pointer on the dragged group without pressing. The group then follows the
    // pointer with no button held; the next left press, right press or double click sends
    // kEndMoveGroup.
    onCommand(kGroupMove, [this] {
        const TimelineDragContext& ctx = DragContext();
        MoveMouseToTrackTime(static_cast<int64_t>(ctx.cursorFrame), ctx.startTrack, false);
        Shared().editState = kEditGroupMove;
        SetTimelineCursor(this, 161);
    });
    // Clipboard, removal and the selection commands of the clip menus and keys.
    onCommand(57634, edit(&ClipEditor::Copy, true));
    onCommand(57635, edit(&ClipEditor::Cut, true));
    // The audio clip menu's Delete is the timeline's Delete.
    for (int id : {32938, 33022}) onCommand(id, edit(&ClipEditor::Delete, true));
    onCommand(57642, edit(&ClipEditor::SelectAll));
    onCommand(33195, edit(&ClipEditor::RemoveVideo, true));
    onCommand(33196, edit(&ClipEditor::RemoveAudio, true));
    // Ctrl+Right / Ctrl+Left: the selected clips one frame on or back; the
    // rows then show the stored timeline.
    auto nudge = [this, edit](void (ClipEditor::*fn)()) {
        return [this, run = edit(fn, true)] {
            run();
            ReloadFromProject();
        };
    };
    onCommand(hx::cmd::MoveClipNextFrame, nudge(&ClipEditor::MoveClipNextFrame));
    onCommand(hx::cmd::MoveClipPrevFrame, nudge(&ClipEditor::MoveClipPrevFrame));
    // Esc (the table's cancel key) ends the gesture under way, as the key
    // does when the view has it.
    onCommand(hx::cmd::ID_CANCEL_KEY, [this] { HandleEditKey(Qt::Key_Escape); });
    // The meters changed the gains of the clips playing: the clips under the
    // play position show what the project holds now (nothing recorded).
    onCommand(hx::cmd::ClipVolumeChanged, [this] {
        AppPlayKernel* k = Kernel();
        if (!k || !Project()) return;
        // The position is cut to whole milliseconds, so 1234.9 asks for 1234. Without a clip at
        // that time the handler leaves before it touches the working copy or the rows.
        CComponentList under;
        Project()->CollectClipsByKey(timeline.header.id, &under,
                                     static_cast<int64_t>(std::trunc(k->GetPositionMs())));
        if (under.IsEmpty()) return;
        m_pEditor->WriteBackClips(under);
        ShowWorkingCopy();
    });
}

// One rectangle for each moved clip that has a row, under the moved list's lock. A clip whose
// trackIndex names no row adds nothing, so the region is empty when no ghost can be shown.
QRegion CTimelineView::GhostRegion() {
    QRegion region;
    CComponentList& moved = MovedClipList();
    CLockGuard g(moved.m_LockA, 0);
    for (const CComponent* c : moved.RawArray()) {
        if (!c) continue;
        CTimelineBaseTrack* row = RowAt(c->trackIndex);
        if (!row) continue;
        const KitRect& r = row->Rect();
        // The times are taken to whole frames first and then to screen x. Ends at x 100 and 200
        // give a rectangle that starts at 97 and is 107 wide, thus pixels 97 to 203: three spare
        // on both sides.
        const int x1 = FramesToX(static_cast<double>(MsToFrame(c->header.timelineStart)), 0);
        const int x2 = FramesToX(static_cast<double>(MsToFrame(c->header.timelineEnd)), 0);
        // The lines are drawn a pixel or two either side of the computed x.
        region += QRect(x1 - 3, r.top, x2 - x1 + 7, r.height() + 1);
    }
    return region;
}

bool CTimelineView::handleCommand(const hx::Command& cmd) {
    // The trace runs before the handlers are tried, so it also reports an id that none of them
    // takes.
    if (commandTrace) commandTrace(cmd.id);
    return CCustomFormView::handleCommand(cmd);
}

bool CTimelineView::route(const hx::Command& cmd) {
    if (CCustomFormView::route(cmd)) return true;
    // An owner that is the view itself is skipped, or a command nobody takes would route back here
    // without end. The two methods below keep the same guard.
    return m_pOwner != nullptr && m_pOwner != this && m_pOwner->route(cmd);
}

bool CTimelineView::routeUpdateUi(hx::CommandUi& ui) {
    if (CCustomFormView::routeUpdateUi(ui)) return true;
    return m_pOwner != nullptr && m_pOwner != this && m_pOwner->routeUpdateUi(ui);
}

bool CTimelineView::routeHasHandler(int id) const {
    if (CCustomFormView::routeHasHandler(id)) return true;
    // Answers along the same path as route(), so an id counts as handled when the owner's side
    // could take it. If one of the two is changed, the other has to follow.
    return m_pOwner != nullptr && m_pOwner != this && m_pOwner->routeHasHandler(id);
}

// ---- selection between the rows and the working copy -------------------------------

void CTimelineView::SyncSelectionToWorking() {
    // The last view of an id gives its state.
    std::vector<int> states;
    // Maps an id to its place in states, so the clips need no search through the views. Two views
    // of one id with states 0 and 2 are stored at places 0 and 1; Last() gives place 1 and the
    // clip gets state 2.
    hx::tl::IdIndex byId;
    {
        // tracksLock first, then the row's own lock. ApplySelectionFromWorking takes them in the
        // same order; new code must keep it, or two threads could wait for each other. Both are
        // released before the working copy is walked.
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks) {
            CLockGuard gr(row->lock, 0);
            for (auto& v : row->clipViews) {
                byId.Add(v->GetObjectId(), states.size());
                states.push_back(v->selectState);
            }
        }
    }
    // Sorted once, after the last Add and before the first lookup.
    byId.Sort();
    for (CTrack* t : timeline.tracks.RawArray()) {
        if (!t) continue;
        for (CComponent* c : t->clips.RawArray()) {
            if (!c) continue;
            const size_t at = byId.Last(c->header.id);
            // Written only where it changes: every write dirties a large clip.
            if (at != hx::tl::IdIndex::npos && c->selection != states[at])
                c->selection = states[at];
        }
    }
}

void CTimelineView::ApplySelectionFromWorking() {
    // The last clip of an id gives its state.
    std::vector<int> states;
    // The same index as in SyncSelectionToWorking, used the other way round: filled from the
    // working copy's clips and looked up by the views.
    hx::tl::IdIndex byId;
    for (CTrack* t : timeline.tracks.RawArray())
        if (t)
            for (CComponent* c : t->clips.RawArray())
                if (c) {
                    byId.Add(c->header.id, states.size());
                    states.push_back(c->selection);
                }
    byId.Sort();
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks) {
            CLockGuard gr(row->lock, 0);
            for (auto& v : row->clipViews) {
                const size_t at = byId.Last(v->GetObjectId());
                // A view whose id is not in the working copy keeps the state it has.
                if (at != hx::tl::IdIndex::npos) v->SetSelectState(states[at]);
            }
        }
    }
    InvalidateContent(rect());
}

void CTimelineView::ShowWorkingCopy() {
    // Rows first, then their places, then the repaint, as each step uses the result of the one
    // before. Clip views may be made again here, so code running inside a clip view's mouse
    // handler should use ApplySelectionFromWorking instead.
    UpdateTracksFromTimeline();
    LayoutTracks();
    RepaintTrackArea();
}

void CTimelineView::SetClickedStateOnAllTracks(int state) {
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks) row->SetStateOfClicked(state);
}

void CTimelineView::SelectByIdOnAllTracks(ObjectId id, int state) {
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks) row->SetSelectStateById(id, state);
}

void CTimelineView::UnselectAllClips() {
    // Changes the rows alone. Callers that go on to edit follow it with SyncSelectionToWorking, or
    // the working copy would still hold the old selection.
    UnselectAll();
}

int CTimelineView::SelectClipsInRubberBand() {
    CLockGuard g(tracksLock, 0);
    int n = 0;
    for (auto& row : tracks) n += row->SelectClipsInRubberBand();
    return n;
}

bool CTimelineView::GetFirstSelectedClip(CComponent* out) {
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks)
        if (row->GetFirstSelectedClip(out)) return true;
    return false;
}

// ---- rows under the pointer ------------------------------------------------------------

std::vector<CTimelineBaseTrack*> CTimelineView::RowsHit(const QPoint& pt) {
    // The pointers are borrowed: the rows stay owned by tracks and the lock ends with this call.
    // Use them for the current message and do not keep them past a rebuild of the rows.
    std::vector<CTimelineBaseTrack*> rows;
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks)
        if (row->HitTest(pt.x(), pt.y(), nullptr)) rows.push_back(row.get());
    return rows;
}

// ---- mouse ---------------------------------------------------------------------------

void CTimelineView::OnLButtonDown(unsigned flags, KitPoint pt) {
    // Set before the early returns below, because a trim start posted by this press reads it later
    // to learn whether the button is still down.
    m_bLeftHeld = true;
    TimelineDragContext& ctx = DragContext();
    const QPoint at(pt.x, pt.y);
    // A left press gives up a highlight that is still being dragged with the right button.
    if (m_bHighLightSetting) {
        m_bHighLightSetting = false;
        hx::CommandBus::instance().send(this, kClearHighLight);
    }
    const int state = Shared().editState;
    if (state == kEditExport) return SetTimelineCursor(this, 0);
    // Remembers which clip was the first clicked one before the rows take a Ctrl press; the rows
    // may change it. The id stays 0 when there was none or Ctrl is not held.
    ObjectId firstBefore = 0;
    CComponent first;
    if ((flags & kMkControl) && GetFirstSelectedClip(&first)) firstBefore = first.header.id;
    InvalidateTrackHeaders();
    // This press drops the moved group and goes no further, so the clip under the pointer is not
    // clicked by it.
    if (state == kEditGroupMove) {
        hx::CommandBus::instance().send(this, kEndMoveGroup);
        return;
    }
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(at);
    {
        // The rows are listed under the lock and called after it is released. Rows under the
        // pointer take the press; the others lose their selected level points, so a selection of
        // points does not stay behind on another row.
        std::vector<CTimelineBaseTrack*> all;
        {
            CLockGuard g(tracksLock, 0);
            for (auto& row : tracks) all.push_back(row.get());
        }
        for (CTimelineBaseTrack* row : all)
            if (std::find(hit.begin(), hit.end(), row) != hit.end())
                row->OnLButtonDown(flags, pt);
            else
                row->UnselectAllLevelPoints();
    }
    // Read again instead of using state, because the row handlers have just run and may have
    // changed it.
    if (Shared().editState == kEditZoomTool) {
        SetTimelineCursor(this, 1093);
        SendToZoomBar(kZoomIn);
        return;
    }
    if (hit.empty()) {
        // A press on the empty area clears the selection. Ctrl keeps it, and so does a level point
        // that was hit.
        if (!(flags & kMkControl) && !ctx.pointHit) {
            UnselectAllClips();
            SyncSelectionToWorking();
        }
        return;
    }
    if ((flags & kMkControl) && !ctx.pointEditA && GetFirstSelectedClip(&first)) {
        // The first clicked clip is the one from before the press, so the clips linked with it are
        // set to state 0 while the clip itself keeps its state. A clip without a linkId is looked
        // up by its own id instead.
        if (first.header.id == firstBefore) {
            SyncSelectionToWorking();
            CComponentList linked;
            m_pEditor->CollectLinkedClips(first.header.linkId != 0 ? first.header.linkId
                                                                   : first.header.id,
                                          0, first.header.kind, &linked, false);
            for (const CComponent* c : linked.RawArray())
                if (c && c->header.id != first.header.id) SelectByIdOnAllTracks(c->header.id, 0);
        }
        RepaintAllOutlines();
    }
    InvalidateContent(rect());
}

void CTimelineView::OnLButtonUp(unsigned flags, KitPoint pt) {
    m_bLeftHeld = false;
    Shared().autoScrollHoldCount = 0;
    AppPlayKernel* k = Kernel();
    // The ghosts go first: the list is emptied under its lock and the area is composed without
    // them. End commands sent further down therefore find the list already empty.
    if (MovedClipList().GetCount() > 0) {
        {
            CLockGuard g(MovedClipList().m_LockA, 0);
            MovedClipList().RemoveAll();
        }
        InvalidateContent(rect());
    }
    int state = Shared().editState;
    if (state == kEditExport) return SetTimelineCursor(this, 0);
    if (state == kEditZoomTool) {
        SetTimelineCursor(this, 1093);
        setFocus();
        return;
    }
    if (k) k->EndScrub();
    if (state == kEditMarkDrag) hx::CommandBus::instance().send(this, kMarkerEndMove);
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(QPoint(pt.x, pt.y));
    if (!hit.empty()) {
        // Over a row the release is the row's business, and this method does nothing more. What
        // follows is for a release on the empty area.
        hit.front()->OnLButtonUp(flags, pt);
        return;
    }
    // The state is read afresh here and below, since the commands sent above can have changed it.
    if (Shared().editState == kEditRubberBand) {
        hx::CommandBus::instance().send(this, kEndMultiSel);
        return;
    }
    // A release outside every row ends the running edit as a release over
    // a clip would.
    if (Shared().editState == kEditResizeTrack)
        hx::CommandBus::instance().send(this, kEndResizeTrack);
    // EndCommandOf gives 0 for a state that has no end command. The command is sent, not posted,
    // so it runs while the edit state still names the edit; the reset to idle has to come after
    // it.
    if (const int end = EndCommandOf(Shared().editState))
        hx::CommandBus::instance().send(this, end);
    Shared().editState = kEditIdle;
    Shared().varTrimMode = 0;
}

void CTimelineView::OnLButtonDblClk(unsigned flags, KitPoint pt) {
    Shared().autoScrollHoldCount = 0;
    if (Shared().editState == kEditGroupMove) {
        hx::CommandBus::instance().send(this, kEndMoveGroup);
        return;
    }
    const TimelineDragContext& ctx = DragContext();
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(QPoint(pt.x, pt.y));
    if (!hit.empty()) {
        hit.front()->OnLButtonDblClk(flags, pt);
        // ctx is a reference, so this sees what the row's handler has just found: a double click
        // on a level point does not open the trim window.
        if (ctx.pointHit || ctx.pointEditA) return;
        CComponent first;
        if (!GetFirstSelectedClip(&first)) return;
        TrimWindowClip().CopyFrom(first);
        // A live input clip is copied into the trim buffer like others, but no window opens for
        // it.
        if (first.header.liveInput) return;
        SyncSelectionToWorking();
        m_pEditor->ShowClipTrimWindow();
        return;
    }
    if (!(flags & kMkControl) && !ctx.pointHit) {
        UnselectAllClips();
        SyncSelectionToWorking();
    }
}

void CTimelineView::OnRButtonDown(unsigned flags, KitPoint pt) {
    const int state = Shared().editState;
    if (state == kEditExport) return SetTimelineCursor(this, 0);
    if (state == kEditGroupMove) {
        hx::CommandBus::instance().send(this, kEndMoveGroup);
        return;
    }
    // With a kernel, a right press starts a new highlight and drops the old one. Whether it was a
    // drag or a plain click is decided in OnRButtonUp, which compares the release with this x.
    if (Kernel()) {
        hx::CommandBus::instance().send(this, kClearHighLight);
        hx::CommandBus::instance().send(this, kStartHighLight);
        m_bHighLightSetting = true;
        m_nHighLightFrom = pt.x;
    }
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(QPoint(pt.x, pt.y));
    // The row under the pointer takes the press once: a second delivery
    // would toggle the clip it just made the clicked one back.
    for (CTimelineBaseTrack* row : hit) row->OnRButtonDown(flags, pt);
    if (state == kEditZoomTool) {
        SetTimelineCursor(this, 1093);
        SendToZoomBar(kZoomOut);
        return;
    }
    InvalidateTrackHeaders();
    if (hit.empty() && !(flags & kMkControl)) {
        UnselectAllClips();
        SyncSelectionToWorking();
    }
    InvalidateContent(rect());
}

void CTimelineView::OnRButtonUp(unsigned flags, KitPoint pt) {
    Shared().autoScrollHoldCount = 0;
    const int state = Shared().editState;
    if (state == kEditExport) return SetTimelineCursor(this, 0);
    if (state == kEditZoomTool) {
        SetTimelineCursor(this, 1093);
        setFocus();
        return;
    }
    if (m_bHighLightSetting) {
        m_bHighLightSetting = false;
        // Compared in frames and not in pixels, so a small tremble of the hand still counts as a
        // click. Two points that both fall on frame 250 clear the highlight and let the row have
        // the release; different frames end the highlight there.
        if (MouseTimeToFrames(pt.x) != MouseTimeToFrames(m_nHighLightFrom)) {
            hx::CommandBus::instance().send(this, kEndHighLight);
            return;
        }
        hx::CommandBus::instance().send(this, kClearHighLight);
    }
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(QPoint(pt.x, pt.y));
    if (!hit.empty()) hit.front()->OnRButtonUp(flags, pt);
}

void CTimelineView::OnMButtonDown(unsigned flags, KitPoint pt) {
    if (m_bHighLightSetting) {
        m_bHighLightSetting = false;
        hx::CommandBus::instance().send(this, kClearHighLight);
    }
    // The rows take a middle press through their left-press handler, but m_bLeftHeld is not set.
    // Playback then starts unless it is already running.
    for (CTimelineBaseTrack* row : RowsHit(QPoint(pt.x, pt.y))) row->OnLButtonDown(flags, pt);
    if (AppPlayKernel* k = Kernel())
        if (k->GetState() != kPlayPlaying) k->Play(0);
    InvalidateTrackHeaders();
}

void CTimelineView::OnMButtonUp(unsigned, KitPoint) {
    if (Shared().editState == kEditZoomDrag) {
        SetTimelineCursor(this, 0);
        Shared().editState = kEditIdle;
        // During a zoom drag this field holds a screen x and not a frame (see OnMouseMove), so it
        // must not be left for the next gesture.
        DragContext().anchorFrame = 0;
        setFocus();
        return;
    }
    Shared().autoScrollHoldCount = 0;
}

void CTimelineView::OnMouseMove(unsigned flags, KitPoint pt) {
    TimelineDragContext& ctx = DragContext();
    // Swallows as many moves as the counter says, one for each call, before the pointer is
    // followed again.
    if (ctx.moveSkipCount >= 1) {
        --ctx.moveSkipCount;
        return;
    }
    const int state = Shared().editState;
    if (state == kEditExport) return SetTimelineCursor(this, 0);
    if (m_bHighLightSetting) hx::CommandBus::instance().send(this, kUpdateHighLight);
    if (state == kEditZoomDrag) {
        // The drag is measured in screen x, with anchorFrame as the last turning point. From 500
        // to 540 gives d = -40: the anchor moves to 540 and the view zooms in one step. To the
        // left it zooms out; 30 pixels or fewer do nothing yet.
        const int x = mapToGlobal(QPoint(pt.x, pt.y)).x();
        const double d = ctx.anchorFrame - x;
        if (std::fabs(d) > 30) {
            ctx.anchorFrame = x;
            SendToZoomBar(d < 0 ? kZoomIn : kZoomOut);
            InvalidateContent(rect());
        }
        return SetTimelineCursor(this, 1093);
    }
    if (state == kEditZoomTool) return SetTimelineCursor(this, 1093);
    if (AppPlayKernel* k = Kernel())
        if (k->IsScrubbing()) {
            InvalidateTrackHeaders();
            // Ends a scrub whose button is no longer down, so it does not run on when the release
            // did not reach this view.
            if (!(flags & kMkLButton)) k->EndScrub();
        }
    const std::vector<CTimelineBaseTrack*> hit = RowsHit(QPoint(pt.x, pt.y));
    if (hit.empty()) {
        // Outside the rows a move still follows the pointer in time.
        if (state == kEditMove) {
            ctx.cursorFrame = static_cast<double>(MouseTimeToFrames(pt.x));
            // Posted, so the move is carried out after this mouse message and not inside it; the
            // new cursorFrame has to be set first.
            hx::CommandBus::instance().post(this, kUpdateMove);
        } else if (state == kEditRubberBand) {
            ctx.bandPoint[0] = pt.x;
            ctx.bandPoint[1] = pt.y;
            update();
        } else if (state == kEditResizeTrack) {
            // Past the last row a header drag still follows the pointer.
            ctx.resizeCurrentY = mapToGlobal(QPoint(pt.x, pt.y)).y();
            hx::CommandBus::instance().post(this, kMoveResizeTrack);
        }
        return;
    }
    hit.front()->OnMouseMove(flags, pt);
    if (state == kEditScissor && !(flags & kMkControl)) {
        CComponentList& targets = UnselectedClipList();
        // Runs after the row has handled the move and corrects the cut position. A negative result
        // means there is nothing to snap to, while 0 is a real frame, hence >= 0. Ctrl turns the
        // snapping off.
        const double snap = m_pEditor->FindSnapFrame(ctx.cursorFrame, &targets);
        if (snap >= 0) {
            ctx.cursorFrame = snap;
            SeekKernel(static_cast<int64_t>(snap));
        }
    }
    if (state == kEditRubberBand) update();
}

// ---- keys and the virtual pointer -----------------------------------------------------

bool CTimelineView::HandleEditKey(int key) {
    if (key == Qt::Key_Escape) {
        // Esc goes straight to idle and sends no end command for the edit; the highlight is
        // cleared and a scrub is ended as well.
        Shared().editState = kEditIdle;
        Shared().varTrimMode = 0;
        SetTimelineCursor(this, 0);
        m_bHighLightSetting = false;
        hx::CommandBus::instance().send(this, kClearHighLight);
        if (AppPlayKernel* k = Kernel()) k->EndScrub();
        update();
        return true;
    }
    AppPlayKernel* k = Kernel();
    // The other keys matter just while cutting and with a kernel, because the cut's position is
    // the kernel's frame.
    if (Shared().editState != kEditScissor || !k) return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter cuts where the play position is: the replayed left press goes through
        // OnLButtonDown as a real one would.
        MoveMouseToTime(k->GetFrame(), true);
        k->EndScrub();
        return true;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        MoveMouseToTime(k->GetFrame(), false);
        InvalidateTrackHeaders();
        return true;
    }
    return false;
}

void CTimelineView::MoveMouseToTime(int64_t frame, bool click) {
    // On the frame's own pixel: the play cursor's line is drawn one pixel to
    // its right, where the clip views would read the next frame at some zooms.
    const int x = FramesToX(static_cast<double>(frame), 0) - 1;
    // Keeps the height of the last pointer position, so the replay stays on the same row. Before
    // there is one, the desktop pointer's height in the view is used.
    const int y =
        m_VirtualPointer.y() > 0 ? m_VirtualPointer.y() : mapFromGlobal(QCursor::pos()).y();
    m_VirtualPointer = QPoint(x, y);
    TimelineDragContext& ctx = DragContext();
    ctx.nearEdgeOffset = 0;
    ctx.cursorFrame = ctx.anchorFrame = static_cast<double>(frame);
    // The drag context and the kernel are at the frame before the replayed move runs, as its
    // handlers read them.
    SeekKernel(frame);
    const KitPoint at{x, y};
    OnMouseMove(0, at);
    if (click) OnLButtonDown(kMkLButton, at);
}

void CTimelineView::MoveMouseToTrackTime(int64_t frame, int row, bool press) {
    float p = 0;
    int x0 = 0;
    GetTrackScale(&p, &x0);
    // Frame to screen x, one pixel to the right of the frame's start. With 2 pixels a frame,
    // origin 100 and scroll 50, frame 30 gives 60 + 100 - 50 + 1 = 111.
    const int x = static_cast<int>(static_cast<float>(frame) * p + static_cast<float>(x0) -
                                   static_cast<float>(GetScrollX()) + 1);
    int y = 0;
    // The middle of the row, so the point surely lies in it: top 40 and bottom 80 give 60. Without
    // such a row y stays 0.
    if (CTimelineBaseTrack* r = RowAt(row)) y = (r->Rect().top + r->Rect().bottom) / 2;
    m_VirtualPointer = QPoint(x, y);
    TimelineDragContext& ctx = DragContext();
    ctx.startTrack = ctx.cursorTrack = row;
    ctx.nearEdgeOffset = 0;
    ctx.cursorFrame = ctx.anchorFrame = static_cast<double>(frame);
    SeekKernel(frame);
    if (press) {
        OnLButtonDown(kMkLButton, KitPoint{x, y});
        // A move by one pixel with the button held follows the press, so the gesture gets a first
        // step as it would from a hand.
        OnMouseMove(kMkLButton, KitPoint{x + 1, y + 1});
    }
}

// ---- Qt events -----------------------------------------------------------------------

void CTimelineView::mousePressEvent(QMouseEvent* e) {
    setFocus();
    // Kept for the editor's keyDown hook, which a posted command may ask after this event is gone.
    m_LastModifiers = e->modifiers();
    const QPoint pt = e->position().toPoint();
    m_VirtualPointer = pt;
    const KitPoint at{pt.x(), pt.y()};
    const unsigned flags = FlagsOf(e->modifiers(), e->buttons());
    switch (e->button()) {
    case Qt::LeftButton: OnLButtonDown(flags, at); break;
    case Qt::RightButton: OnRButtonDown(flags, at); break;
    case Qt::MiddleButton: OnMButtonDown(flags, at); break;
    default: break;
    }
}

void CTimelineView::mouseReleaseEvent(QMouseEvent* e) {
    m_LastModifiers = e->modifiers();
    const QPoint pt = e->position().toPoint();
    const KitPoint at{pt.x(), pt.y()};
    const unsigned flags = FlagsOf(e->modifiers(), e->buttons());
    switch (e->button()) {
    case Qt::LeftButton: OnLButtonUp(flags, at); break;
    case Qt::RightButton: OnRButtonUp(flags, at); break;
    case Qt::MiddleButton: OnMButtonUp(flags, at); break;
    default: break;
    }
}

void CTimelineView::mouseMoveEvent(QMouseEvent* e) {
    m_LastModifiers = e->modifiers();
    const QPoint pt = e->position().toPoint();
    m_VirtualPointer = pt;
    OnMouseMove(FlagsOf(e->modifiers(), e->buttons()), KitPoint{pt.x(), pt.y()});
}

void CTimelineView::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends the second press of a double click here and not to mousePressEvent, so
    // OnLButtonDown does not run for it and m_bLeftHeld stays false.
    if (e->button() != Qt::LeftButton) return;
    const QPoint pt = e->position().toPoint();
    OnLButtonDblClk(FlagsOf(e->modifiers(), e->buttons()), KitPoint{pt.x(), pt.y()});
}

void CTimelineView::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    const Qt::KeyboardModifiers mods = e->modifiers();
    AppPlayKernel* k = Kernel();
    if (Shared().editState == kEditScissor && k) {
        // While cutting, the wheel steps by frames: a delta of 120 gives -1, one frame back, and
        // -120 one frame on. Less than a notch divides to 0 and stays on the frame.
        MoveMouseToTime(k->GetFrame() + delta / -120, false);
        return;
    }
    // Tested before plain Ctrl, which it contains. Off the rows it falls through to the zoom
    // below.
    if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        const std::vector<CTimelineBaseTrack*> hit = RowsHit(e->position().toPoint());
        if (!hit.empty()) {
            hit.front()->OnMouseWheel(FlagsOf(mods, e->buttons()), -delta);
            return;
        }
    }
    if (mods & Qt::ControlModifier) {
        // Ctrl zooms: away from the operator out, towards in.
        SendToZoomBar(delta < 0 ? kZoomOut : kZoomIn);
        InvalidateContent(rect());
        setFocus();
        return;
    }
    // The division cuts towards 0: 240 is two notches, 119 is none and the event ends here.
    const int notches = delta / 120;
    if (notches == 0) return;
    if (mods & Qt::ShiftModifier) {
        // Shift scrolls the timeline sideways, 100 bar units a notch.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget())
            if (auto* dialog = dynamic_cast<TimelineDialog*>(w)) {
                if (QScrollBar* bar = dialog->ScrollBar()) {
                    bar->setValue(bar->value() - notches * 100);
                    // The value is read back because the bar limits what setValue gives it to its
                    // own range; the dialog must scroll to where the bar really stands.
                    dialog->ScrollToBarPosition(bar->value());
                }
                break;
            }
        return;
    }
    // The scroll stops at both ends. With rows 900 high in a view of 600 the limit is 300, so one
    // notch down from 290 gives 320 and is held at 300. Rows lower than the view cannot scroll.
    const int maxY = std::max(0, tracksHeight - height());
    const int y = std::clamp(scrollY - notches * 30, 0, maxY);
    if (y == scrollY) return;
    scrollY = y;
    LayoutTracks();
    // The rows have moved under the cursor, so the owner is asked to update it once the layout is
    // done.
    if (m_pOwner) hx::CommandBus::instance().post(m_pOwner, kUpdateCursor);
}

void CTimelineView::keyPressEvent(QKeyEvent* e) {
    // The keys go on to the usual handling afterwards, as before.
    HandleEditKey(e->key());
    CCustomFormView::keyPressEvent(e);
}

// ---- painting of the gestures ----------------------------------------------------------

void CTimelineView::PaintGestures(QPainter& p) {
    const TimelineDragContext& ctx = DragContext();
    if (Shared().editState == kEditRubberBand && ctx.externalSource == 0) {
        // The band can be dragged in any direction from its anchor; normalized() turns corners
        // given the wrong way round into a proper rectangle. A band with an externalSource is not
        // drawn here.
        const QRect band = QRect(QPoint(ctx.bandAnchor[0], ctx.bandAnchor[1]),
                                 QPoint(ctx.bandPoint[0], ctx.bandPoint[1]))
                               .normalized();
        p.setPen(QPen(QColor(255, 255, 255), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band);
    }
}
