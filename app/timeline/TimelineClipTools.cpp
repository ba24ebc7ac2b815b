/*
 * Binds command ids of a timeline view to the tools that work on its tracks and clips: the header
 * resize, razor, variable speed, match frame, fixture settings, viewer sync, transition paste and
 * edit steps. The constructor registers the handlers, and control then arrives by command. Input
 * comes from the view's selection and from the shared drag record that the track rows fill during
 * mouse gestures. Results go to the project, the kernel or shared clips such as the scissor and
 * trim window clips. A resize touches just the rows while the drag runs and reaches the timeline
 * at its end.
 */
#include "app/timeline/TimelineClipTools.h"

#include <QApplication>
#include <algorithm>
#include <iterator>
#include <mutex>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/setup/SetupPages.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timeline/TimelineCursors.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/arrange/Arranger.h"
#include "app/timelinecore/arrange/ClipTools.h"
#include "app/timelinecore/arrange/TrackHeights.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

using namespace hx::tl;
using hx::lv::EffectFileClip;
using hx::lv::FixtureSettingsClipboard;
using hx::lv::kFixtureSettingsNotFound;

namespace {

// Windows virtual key codes, the form in which the editor's keyDown is asked.
constexpr int kVkControl = 0x11, kVkShift = 0x10;

}  // namespace

void RegisterClipToolTexts() {
    static std::once_flag once;
    // The texts are registered once per process, however many views build their own tools.
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {kFixtureSettingsNotFound, "Impostazioni delle fixture non trovate!"},
            {kNoTransitionOverlap,
             "Qui non si sovrappongono due clip sulle tracce video ai due lati della traccia "
             "effetti."},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

// The view becomes the QObject parent and so deletes this object with its other children. The
// handlers below hold a bare this, so they must not be run after that.
CTimelineClipTools::CTimelineClipTools(CTimelineView* view, CTimelineCommands* commands,
                                       hx::CommandTarget* tabs)
    : QObject(view), m_pView(view), m_pCommands(commands), m_pTabs(tabs) {
    RegisterClipToolTexts();
    CTimelineView* v = view;
    v->onCommand(cmd::kMoveResizeTrack, [this] { MoveResizeTrack(); });
    v->onCommand(cmd::kEndResizeTrack, [this] { EndResizeTrack(); });
    v->onCommand(32811, [this] { Razor(); });
    v->onCommand(32908, [this] { VariableSpeed(); });
    v->onCommand(32918, [this] { MatchFrame(); });
    // One method serves these ids; id is captured by value so that each handler passes on its own.
    for (int id : {kCopyWhiteSettings, kCopyColorSettings, kCopyAmberSettings, kCopyPanTiltSettings,
                   kCopyZoomSettings, kCopyAllSettings})
        v->onCommand(id, [this, id] { CopyFixtureSettings(id); });
    v->onCommand(33821, [this] { SyncViewer(2); });
    v->onCommand(33822, [this] { SyncViewer(4); });
    v->onCommand(33823, [this] { SyncViewer(1); });
    v->onCommand(33465, [this] { PasteTransition(); });
    v->onCommand(33678, [this] { ExportKeyList(); });
    v->onCommand(1062, [this] { StepSegment(false); });
    v->onCommand(1070, [this] { StepSegment(true); });
    v->onUpdateUi(32918, [v](hx::CommandUi& ui) { ui.enabled = v->Editor().MatchFrameEnabled(); });
}

void CTimelineClipTools::Warn(const char* text, const char* caption) {
    hx::messageBox(m_pView->window(), hx::translateText(text), hx::translateText(caption),
                   hx::mb::OK | hx::mb::ICONWARNING);
}

// ---- the header drag -------------------------------------------------------------------

void CTimelineClipTools::MoveResizeTrack() {
    const TimelineDragContext& ctx = DragContext();
    if (ctx.startTrack < 0 || ctx.resizeCurrentY == ctx.resizeStartY) return;
    CTimelineBaseTrack* row = m_pView->RowAt(ctx.startTrack);
    if (!row) return;
    // Measured from the height and position at the press, not from the last move, so skipped or
    // repeated moves do not add up to an error.
    const int h = ResizedHeight(ctx.resizeStartHeight, ctx.resizeCurrentY - ctx.resizeStartY);
    if (h == row->GetHeight()) return;
    row->SetHeight(h);
    m_pView->LayoutTracks();
    // Rows above the dragged one keep their place, so the clips are laid out again from that row
    // down, after LayoutTracks has placed the rows.
    for (int i = ctx.startTrack; i < m_pView->RowCount(); ++i)
        if (CTimelineBaseTrack* r = m_pView->RowAt(i)) r->RelayoutClips();
    m_pView->RepaintTrackArea();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, cmd::kUpdateCursor);
}

void CTimelineClipTools::EndResizeTrack() {
    const TimelineDragContext& ctx = DragContext();
    if (ctx.startTrack < 0) return;
    CTimeline& t = m_pView->timeline;
    CProject* project = m_pView->Project();
    // Comes before EndResize changes the heights in t; the drag itself set them on the rows' own
    // copies.
    if (project) project->RecordUndo(&t, "Resize Track", true);
    if (ctx.resizeCurrentY == ctx.resizeStartY) return;
    // Takes the project's present timeline, so that storing it below does not write back an older
    // copy held by the view.
    if (project) project->FetchTimeline(&t);
    ClipEditor& e = m_pView->Editor();
    // keyDown can be empty, which counts as neither key held. The keys are read at the end of the
    // drag, not at the press.
    const bool ctrl = e.keyDown && e.keyDown(kVkControl);
    const bool shift = e.keyDown && e.keyDown(kVkShift);
    const int h = ResizedHeight(ctx.resizeStartHeight, ctx.resizeCurrentY - ctx.resizeStartY);
    EndResize(t, ctx.startTrack, h, ctrl, shift);
    if (project) {
        project->StoreTimeline(&t);
        if (AppPlayKernel* k = m_pView->Kernel()) k->NotifyClipsChanged();
    }
    // The rows get their track data from the finished timeline before they are laid out and
    // painted, which replaces the heights set during the drag.
    m_pView->UpdateTracksFromTimeline();
    m_pView->LayoutTracks();
    m_pView->RepaintTrackArea();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, cmd::kUpdateCursor);
}

// ---- keyboard tools ----------------------------------------------------------------------

bool CTimelineClipTools::FirstSelected(CComponent* out) {
    CComponentList selected;
    m_pView->CollectSelectedClips(&selected);
    const CComponent* first = nullptr;
    // The lowest track index wins and the strict comparison keeps the earlier entry on a tie: for
    // tracks 3, 1, 1 it is the second entry.
    for (const CComponent* c : selected.RawArray())
        if (c && (!first || c->trackIndex < first->trackIndex)) first = c;
    if (!first) return false;
    // Copied because the list is local and ends with this call.
    out->CopyFrom(*first);
    out->trackIndex = first->trackIndex;
    return true;
}

void CTimelineClipTools::PlacePointer(const CComponent& clip) {
    const int64_t frame = PointerFrameOnClip(clip, DragContext().cursorFrame);
    m_pView->MoveMouseToTrackTime(frame, clip.trackIndex, false);
}

void CTimelineClipTools::Razor() {
    CComponent first;
    if (!FirstSelected(&first)) return;
    m_pView->SyncSelectionToWorking();
    ClipEditor& e = m_pView->Editor();
    // The list is shared and outlives this call, so old entries are removed before it is filled
    // again.
    UnselectedClipList().RemoveAll();
    e.CollectSelectedClips(&UnselectedClipList(), true);
    ScissorClip().CopyFrom(first);
    // A firework clip is not cut: the scissor state is not entered, though the shared lists and
    // the scissor clip are already filled.
    if (first.header.kind == kClipFirework) return;
    PlacePointer(first);
    // From here on the rows' OnMouseMove posts kUpdateScissor, so the state is set after the
    // pointer has been placed on the clip.
    m_pView->Shared().editState = kEditScissor;
    SetTimelineCursor(m_pView, 160);
    CComponentList selected;
    e.CollectSelectedClips(&selected);
    e.BindForMode(kEditScissor, selected, 0);
}

void CTimelineClipTools::VariableSpeed() {
    CComponent first;
    if (!FirstSelected(&first)) return;
    ScissorClip().CopyFrom(first);
    PlacePointer(first);
    // Unlike Razor this leaves editState alone and sets just the mode flag.
    m_pView->Shared().varTrimMode = 1;
}

void CTimelineClipTools::MatchFrame() {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    // Read once, up front, so the seek time worked out at the end belongs to the position at which
    // the command was given.
    const double position = k->GetPositionMs();
    CComponent match;
    bool found = false;
    m_pCommands->Run([&] {
        ClipEditor& e = m_pCommands->Editor();
        // A clip already selected is used as it is; the play position is searched when there is
        // none.
        if (e.GetFirstSelectedClip(&match)) {
            found = true;
            return;
        }
        ClearDragContext();
        e.UnselectAllClips();
        const ObjectId id = e.FindClipAtPlayPosition();
        if (id == 0) return;
        CComponentList family;
        e.CollectClipsById(id, &family);
        // The clip found gets state 2 and the rest of its family 1, so the call below picks that
        // clip and not a partner.
        for (const CComponent* c : family.RawArray())
            if (c) e.SetSelection(c->header.id, c->header.id == id ? 2 : 1);
        found = e.GetFirstSelectedClip(&match);
    });
    if (!found) return;
    TrimWindowClip().CopyFrom(match);
    m_pView->Editor().CurrentClip().CopyFrom(match);
    // The trim window shows it at the position's media time.
    if (hx::tl::TrimWindowLink* trim = m_pView->Links().trim)
        trim->Match(TrimWindowClip(), MatchFrameSeekTime(match, position), m_pView);
}

// ---- fixture settings, the viewer and transitions ---------------------------------------

void CTimelineClipTools::CopyFixtureSettings(int command) {
    CComponent clicked;
    m_pView->GetFirstSelectedClip(&clicked);  // an empty clip without one
    FixtureSettingsSourceClip().CopyFrom(clicked);
    // The qualified name is needed: inside this method the plain name would find the member
    // itself.
    if (!hx::tl::CopyFixtureSettings(clicked, command, FixtureSettingsClipboard()))
        Warn(kFixtureSettingsNotFound, "Warning..");
}

void CTimelineClipTools::SyncViewer(int mode) {
    CComponentList selected;
    m_pView->CollectSelectedClips(&selected);
    const auto& viewerSync = m_pView->Links().viewerSync;
    // viewerSync is a callable that may be unset; an empty selection leaves the viewer as it is.
    if (selected.IsEmpty() || !viewerSync) return;
    // In timeline order, whatever order they were selected in.
    auto& a = selected.RawArray();
    // Stable, so clips with the same start, such as a picture and its sound, keep their collected
    // order.
    std::stable_sort(a.begin(), a.end(), [](const CComponent* x, const CComponent* y) {
        return x->header.timelineStart < y->header.timelineStart;
    });
    viewerSync(&selected, mode);
}

void CTimelineClipTools::PasteTransition() {
    TransitionPaste result = TransitionPaste::Pasted;
    m_pCommands->Run([&] {
        const TimelineDragContext& ctx = DragContext();
        CComponent& source = EffectFileClip();
        // The track and frame were stored by CTimelineEffectTrack::OnRButtonUp when its menu
        // opened; the frame is turned into milliseconds for the editor.
        result = hx::tl::PasteTransition(m_pCommands->Editor(), &source, ctx.startTrack,
                                         FrameToMs(ctx.clickFrame));
    });
    // The warnings wait until Run has returned, so no message box opens in the middle of the edit.
    if (result == TransitionPaste::Collision) Warn(kObjectCollision, "Warning");
    if (result == TransitionPaste::NoOverlap) Warn(kNoTransitionOverlap, "Warning");
}

// ---- the key list and the segment steps ---------------------------------------------------

void CTimelineClipTools::ExportKeyList() {
    hx::setup::ExportHotKeyList(m_pView->window(), m_pView->Links().keys);
}

void CTimelineClipTools::StepSegment(bool next) {
    if (AppPlayKernel* k = m_pView->Kernel()) {
        k->Pause();
        if (next)
            k->GoToNextEdit();
        else
            k->GoToPrevEdit();
        // Keeps the drag record in step with the kernel, as PlacePointer and later scrubs start
        // from cursorFrame.
        DragContext().cursorFrame = static_cast<double>(k->GetFrame());
    }
    // Posted even without a kernel, so the view is still centred on the cursor.
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdCenterTimelineCursor);
}

#include "moc_TimelineClipTools.cpp"
