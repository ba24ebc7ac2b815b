/*
 * Connects the timeline view's menu and keyboard command numbers to the code that carries them
 * out. Edits pass through Run, which hands the rows' selection to the clip editor, performs one
 * arranger step and lets Refresh bring the view and its selection up to date. Commands that only
 * move the play position talk to the play kernel directly, while those that change the timeline
 * header fetch it from the project, alter it and store it again. The editor reaches the kernel,
 * the tab view and the message box through hooks set in the constructor. Scene detection is the
 * one job on a worker thread, and its results come back through the UI thread.
 */
#include "app/timeline/TimelineCommands.h"
#include "app/timelinecore/edit/ClipLists.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "app/clipui/ClipInfoDialog.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipCopySync.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/TimelineClipTools.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineZoom.h"
#include "app/timelinecore/arrange/ActiveArea.h"
#include "app/timelinecore/arrange/MarkerFiles.h"
#include "app/timelinecore/arrange/SceneMarkers.h"
#include "app/timelinecore/arrange/TrackHeights.h"
#include "common/core/RegistryAccess.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiThread.h"

using namespace hx::tl;

namespace {

const std::string kConfigKey = "DmxHalvex\\Configuration";

// Accepts a missing kernel and stops at frame 0, so callers may subtract freely: paging back 400
// frames from frame 100 asks for -300 and lands on 0.
void SeekFrames(AppPlayKernel* k, int64_t frame) {
    if (k) k->SeekFrames(static_cast<double>(std::max<int64_t>(0, frame)));
}

}  // namespace

// Runs its body once per process; each further CTimelineCommands calls it again without
// registering the pairs twice.
void RegisterTimelineCommandTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"Warning", "Attenzione"},
            {"Warning..", "Attenzione.."},
            {"Warning....", "Attenzione...."},
            {"Object Collision", "Collisione tra oggetti"},
            {"Collided objects detected! (..Removed)",
             "Rilevati oggetti in collisione! (..Rimossi)"},
            {"First select the correct files on multiple video levels",
             "Selezionare prima i file corretti su più livelli video"},
            {"Invalid Point Selected", "Punto selezionato non valido"},
            {"Invalid In-Out Points", "Punti In-Out non validi"},
            {"The time of day lies outside the timeline.", "L'ora attuale è fuori dalla timeline."},
            {"Go To", "Vai a"},
            {"Transition duration", "Durata della transizione"},
            {"Searching scene changes...", "Ricerca dei cambi di scena..."},
            {"Cancel", "Annulla"},
            {"No marker file can be made for a media file without an extension:",
             "Non si può creare un file di marcatori per un file senza estensione:"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

CTimelineCommands::CTimelineCommands(CTimelineView* view, hx::CommandTarget* tabs)
    : QObject(view), m_pView(view), m_pTabs(tabs) {
    RegisterTimelineCommandTexts();
    // Order matters here: the arranger takes the editor by reference, so the editor has to exist
    // first, and the hooks below are set on that same editor.
    m_pEditor = std::make_unique<ClipEditor>(view->timeline, m_pView->Project());
    m_pEditor->UseSharedState(&view->Shared());
    m_pArranger = std::make_unique<hx::tl::Arranger>(*m_pEditor);
    Hooks& h = m_pEditor->hooks;
    // The hooks ask the view for its kernel at the moment they are called instead of keeping a
    // pointer, so a kernel that is absent now or replaced later is handled. Without one they do
    // nothing.
    h.reloadKernel = [this] {
        if (AppPlayKernel* k = m_pView->Kernel()) k->NotifyClipsChanged();
    };
    h.pauseKernel = [this] {
        if (AppPlayKernel* k = m_pView->Kernel()) k->Pause();
    };
    // Returns false without a kernel and leaves *ms untouched, so the caller must test the result
    // before using the position.
    h.playPositionMs = [this](double* ms) {
        AppPlayKernel* k = m_pView->Kernel();
        if (!k) return false;
        *ms = k->GetPositionMs();
        return true;
    };
    h.seekKernelFrames = [this](int64_t frame) { SeekFrames(m_pView->Kernel(), frame); };
    h.seekKernelMs = [this](double ms) {
        if (AppPlayKernel* k = m_pView->Kernel()) k->Seek(ms, 1);
    };
    h.warn = [this](const std::string& text) { Warn(text, hx::mb::ICONWARNING); };
    h.postToTabView = [this](int id) {
        if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, id);
    };
    h.repaint = [this] { m_pView->InvalidateAllClips(); };
    // Whole seconds since midnight, the milliseconds cut off by the integer division. It is a
    // replaceable callable, which GoToTimeOfDay reads.
    timeOfDay = [] { return QTime::currentTime().msecsSinceStartOfDay() / 1000; };
    // Has to come last: Register takes the raw arranger pointer and captures it in the handlers,
    // so the arranger must already be in place.
    Register();
}

// The cancel flag is raised before the thread is stopped, because the detector call is given that
// flag and the loop tests it between jobs. Work already posted to the UI thread holds a QPointer
// to this object and skips the marker step once it is gone.
CTimelineCommands::~CTimelineCommands() {
    // A detector still running is stopped; its late work co-owns the run.
    if (m_pSceneRun) m_pSceneRun->cancel = true;
    if (m_pSceneThread) m_pSceneThread->stop(5000);
}

void CTimelineCommands::Warn(const std::string& text, unsigned icon) {
    hx::messageBox(m_pView->window(), hx::translateText(text), hx::translateText("Warning"),
                   hx::mb::OK | icon);
}

// The frame around an edit: selection in, one step, view refreshed. The step runs before this
// returns, which is why callers may capture their locals by reference and read them afterwards. An
// empty step is also useful, as it just hands the selection to the editor.
void CTimelineCommands::Run(const std::function<void()>& step) {
    m_pEditor->SetProject(m_pView->Project());
    // The rows hold the selection: the working copy takes it.
    m_pEditor->UnselectAllClips();
    // Only views with a nonzero state are entered. Where several views carry the same id, the one
    // visited last decides, the same rule Refresh uses on the way back.
    std::unordered_map<ObjectId, int> selected;
    // Each row's views read under one hold of its lock: a long timeline has
    // tens of thousands of them.
    for (int i = 0; i < m_pView->RowCount(); ++i) {
        CTimelineBaseTrack* row = m_pView->RowAt(i);
        if (!row) continue;
        // Held for this row only and released before the next one is taken, so two row locks are
        // not held together here.
        CLockGuard g(row->lock, 0);
        for (const auto& v : row->clipViews) {
            const int state = v ? v->GetSelectState() : 0;
            if (state != 0) selected[v->GetObjectId()] = state;
        }
    }
    // The working copy is not fetched again here: the editor knows whether
    // it still holds the project's timeline (a long timeline's fetch
    // compares every clip), and the edits that need it fetch it when not.
    m_pEditor->SetSelections(selected);
    step();
    Refresh();
}

// The way back from Run: the selection an edit left on the timeline's clips is copied onto the
// clip views. The states are gathered before the view is refreshed and applied after it, when the
// rows show the edited timeline.
void CTimelineCommands::Refresh() {
    // The selected clips by id in one sorted array (an edit may leave
    // thousands selected); the last clip of an id gives its state.
    hx::tl::IdIndex byId;
    std::vector<int> states;
    for (CTrack* t : m_pView->timeline.tracks.RawArray())
        for (const CComponent* c : t ? t->clips.RawArray() : std::vector<CComponent*>{})
            if (c && c->selection != 0) {
                // The index stores the place the state is about to take, so this must precede the
                // push_back. If clip 7 has state 1 and clip 9 has state 2, they get places 0 and
                // 1, and looking up 9 later yields states[1], which is 2.
                byId.Add(c->header.id, states.size());
                states.push_back(c->selection);
            }
    // Sorting comes after the last Add and before the first lookup, since Last searches the sorted
    // array.
    byId.Sort();
    // A step that stored its edit into the working copy and the project
    // alike left nothing to fetch.
    m_pView->Refresh(true, m_pEditor->FetchedLatest());
    // Without a project there is no stored timeline to work from, so the rows are brought in line
    // with the one in memory.
    if (!m_pView->Project()) m_pView->UpdateTracksFromTimeline();
    // Each clip view looks its own id up: asking every row for every
    // selected id walked all clips once per selected clip.
    if (!states.empty())
        for (int i = 0; i < m_pView->RowCount(); ++i)
            if (CTimelineBaseTrack* row = m_pView->RowAt(i)) {
                CLockGuard g(row->lock, 0);
                for (const auto& v : row->clipViews)
                    if (v) {
                        // A view whose id is not in the index keeps the state it already has; only
                        // clips the edit left selected are written.
                        const size_t at = byId.Last(v->GetObjectId());
                        if (at != hx::tl::IdIndex::npos) v->SetSelectState(states[at]);
                    }
            }
    m_pView->RepaintTrackArea();
}

// Called once from the constructor. The handlers outlive this function, so they capture this, the
// view and the arranger by value and nothing local by reference.
void CTimelineCommands::Register() {
    CTimelineView* v = m_pView;
    hx::tl::Arranger* a = m_pArranger.get();
    // Turns a plain arranger call into a handler that goes through Run. The inner lambda keeps its
    // own copy of f, because the parameter is gone by the time the command arrives.
    auto run = [this](std::function<void()> f) { return [this, f] { Run(f); }; };
    // Arranging.
    v->onCommand(57637, run([a] { a->Paste(); }));
    v->onCommand(33618, run([a] { a->RippleDelete(false); }));
    v->onCommand(33619, run([a] { a->RippleDelete(true); }));
    v->onCommand(33616, run([a] { a->GapDelete(false); }));
    v->onCommand(33620, run([a] { a->GapDelete(true); }));
    v->onCommand(33585, [this] {
        // The length is asked for before Run starts, so Cancel leaves the timeline and the
        // selection alone. The second Run, for copy modes with bit 0x20, is separate so that it
        // works on the selection as the first one left it.
        int ms = 0;
        if (!AskTransition(&ms, true)) return;
        Run([this, ms] { m_pArranger->MoveClipsForTransitions(ms); });
        if ((RepositoryCopyMode() & 0x20) != 0) Run([this] { m_pArranger->MarkSelectionRange(); });
    });
    v->onCommand(33592, [this] {
        int ms = 0;
        if (AskTransition(&ms, false))
            Run([this, ms] { m_pArranger->TrimClipsForTransitions(ms); });
    });
    v->onCommand(33588, run([a] { a->SwapClipsV1V2(); }));
    v->onCommand(33653, run([a] { a->MarkSelectionRange(); }));
    v->onCommand(33517, run([a] { a->AlignClipsByTimecode(); }));
    // The edit state is reset inside the step, after the move and before Run refreshes the view.
    v->onCommand(33059, run([a, v] {
                     a->GoToEnd();
                     v->Shared().editState = 0;
                 }));
    v->onCommand(33064, run([a] { a->GoToStart(); }));
    v->onCommand(32935, run([a] { a->EndScissor(); }));
    v->onCommand(33326, run([a] { a->Slice(); }));
    v->onCommand(33327, run([a] { a->SplitAudio(); }));
    v->onCommand(33548, run([a] { a->TrimOnPlayhead(false); }));
    v->onCommand(33549, run([a] { a->TrimOnPlayhead(true); }));
    v->onCommand(32812, run([a] { a->ExtendLeft(); }));
    v->onCommand(32813, run([a] { a->ExtendRight(); }));
    v->onCommand(33108, run([a] { a->SelectGroup(); }));
    // The transport bar's find buttons: the clips whose names hold the find
    // box's text; the bar shows the found clip's place among the matches.
    auto find = [this](void (ClipEditor::*fn)()) {
        // An empty find text reports 0 of 0 and skips the search. Otherwise the match count and
        // place are read after Run, since the search fills them. The wait cursor is pushed and
        // popped in pairs, as Qt keeps override cursors on a stack.
        return [this, fn] {
            if (hx::tl::FindText().empty()) {
                CTimelineTool::PublishFind(0, 0);
                return;
            }
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            Run([this, fn] { ((*m_pEditor).*fn)(); });
            QGuiApplication::restoreOverrideCursor();
            CTimelineTool::PublishFind(m_pEditor->FindMatchCount(), m_pEditor->FindMatchIndex());
        };
    };
    v->onCommand(33728, find(&ClipEditor::FindNextClip));
    v->onCommand(33729, find(&ClipEditor::FindPrevClip));
    v->onCommand(33782, find(&ClipEditor::FindAllClips));
    v->onCommand(32913, run([a] { a->Unlink(); }));
    v->onCommand(32912, run([a] { a->Link(); }));
    v->onCommand(32910, run([a] { a->Unsync(); }));
    v->onCommand(32911, run([a] { a->Resync(); }));
    // Clip mark points.
    v->onCommand(33241, run([a] { a->SetClipMarker(); }));
    v->onCommand(33248, run([a] { a->AddClipMarker(); }));
    v->onCommand(33249, run([a] { a->RemoveClipMarkerAtCursor(); }));
    v->onCommand(33261, run([a] { a->RemoveSelectedClipMarkers(); }));
    v->onCommand(33247, run([a] { a->RemoveAllClipMarkers(); }));
    v->onCommand(33484, run([a] { a->SplitOnClipMarkers(); }));
    v->onCommand(33482, run([a] { a->CopyClipMarksToRuler(); }));
    // Timeline markers.
    v->onCommand(33239, run([a] { a->ToggleMarker(); }));
    v->onCommand(33251, run([a] { a->AddMarker(); }));
    v->onCommand(33254, run([a] { a->RemoveMarkerAtCursor(); }));
    v->onCommand(33263, run([a] { a->RemoveSelectedMarkers(); }));
    v->onCommand(33255, run([a] { a->RemoveAllMarkers(); }));
    // Marker jumps change no clip, so they skip Run and its refresh. The editor still has to be
    // given the current project first, because the arranger works through it. Only the jump
    // numbered 1 begins a scrub.
    auto jump = [this, v](int which) {
        return [this, v, which] {
            m_pEditor->SetProject(m_pView->Project());
            if (which == 1)
                if (AppPlayKernel* k = m_pView->Kernel()) k->BeginScrub(40);
            m_pArranger->GoToMarker(which);
            v->InvalidateTrackHeaders();
            v->UpdatePlayCursor(false);
        };
    };
    v->onCommand(33264, jump(0));
    v->onCommand(33265, jump(1));
    // The nine numbered commands follow the two above: 33797 calls GoToMarker(2) and 33805 calls
    // GoToMarker(10).
    for (int k = 1; k <= 9; ++k) v->onCommand(33796 + k, jump(1 + k));
    // Mark in and out.
    v->onCommand(33352, [this] { SetMark(0); });
    v->onCommand(33353, [this] { SetMark(1); });
    v->onCommand(33717, [this] { SetMark(2); });
    v->onCommand(1073, [this] { GoToMark(false); });
    v->onCommand(1074, [this] { GoToMark(true); });
    // Navigation and zoom.
    auto step = [v](bool forward) {
        return [v, forward] {
            AppPlayKernel* k = v->Kernel();
            if (!k) return;
            k->BeginScrub(20);
            k->Pause();
            if (forward)
                k->StepForward(1);
            else
                k->StepBackward(1);
            v->InvalidateTrackHeaders();
            v->UpdatePlayCursor(false);
        };
    };
    v->onCommand(33043, step(true));
    v->onCommand(33044, step(false));
    v->onCommand(33062, [this] { StepPage(-1); });
    v->onCommand(33066, [this] { StepPage(1); });
    v->onCommand(33573, [this] { GoToTimecode(); });
    v->onCommand(33693, [this] { GoToTimeOfDay(); });
    // The zoom bar does the zooming and is looked up at each call, as it may not exist yet when
    // the handlers are registered. The view is repainted after the command was sent, then takes
    // the keyboard focus.
    auto zoom = [v](int id) {
        return [v, id] {
            if (!ActiveZoomBar) return;
            hx::CommandBus::instance().send(ActiveZoomBar, id);
            v->InvalidateAllClips();
            v->setFocus();
        };
    };
    v->onCommand(33311, zoom(1035));
    v->onCommand(33312, zoom(1037));
    v->onCommand(33837, zoom(33837));
    // Track heights.
    for (int id = 32827; id <= 32831; ++id) v->onCommand(id, [this, id] { ApplyPreset(id); });
    // Export menu: the format chosen is remembered for the dialog.
    const std::pair<int, int> kExports[] = {{33346, 0},  {33342, 1}, {33171, 2}, {33173, 3},
                                            {33412, 4},  {33344, 5}, {33339, 6}, {33175, 7},
                                            {33676, -1}, {32917, -1}};
    // The number is the format to remember; -1 opens the same dialog but leaves the remembered
    // format as it was.
    for (const auto& [id, device] : kExports)
        v->onCommand(id, [this, device = device] { ExportTimeline(device); });
    v->onCommand(33279, [] {});  // voice over: nothing in this system
    // The active area.
    v->onCommand(32894, [this] { EditActiveArea(); });
    // Wraps a change to the active area. The change returns nullptr when it succeeded, an empty
    // text to be refused without a message, or a text to show; ChangeArea acts on that.
    auto area = [this](std::function<const char*(CTimelineData&)> change) {
        return [this, change] { ChangeArea(change); };
    };
    // Without a kernel there is no play position to take, so the change is refused silently and
    // nothing is stored.
    v->onCommand(33356, area([v](CTimelineData& h) {
                     AppPlayKernel* k = v->Kernel();
                     return k ? SetAreaStartAt(h, k->GetPositionMs()) : "";
                 }));
    v->onCommand(33357, area([v](CTimelineData& h) {
                     AppPlayKernel* k = v->Kernel();
                     return k ? SetAreaEndAt(h, k->GetPositionMs()) : "";
                 }));
    v->onCommand(33363, area([](CTimelineData& h) { return SetAreaToMarks(h); }));
    v->onCommand(33361, area([v](CTimelineData& h) {
                     double from = 0, to = 0;
                     v->GetVisibleTimeRange(&from, &to);
                     return SetAreaToRange(h, from, to) ? nullptr : "";
                 }));
    // Uses the whole timeline and reports success whatever ExtendAreaOnClips returns, while the
    // command for selected clips below treats false as a silent refusal.
    v->onCommand(32898, area([v](CTimelineData& h) {
                     CComponentList all;
                     CollectTimelineClips(v->timeline, all);
                     ExtendAreaOnClips(h, all, true);
                     return static_cast<const char*>(nullptr);
                 }));
    v->onCommand(32897, area([v](CTimelineData& h) {
                     CComponentList selected;
                     v->CollectSelectedClips(&selected);
                     return ExtendAreaOnClips(h, selected, false) ? nullptr : "";
                 }));
    v->onCommand(32899, area([v](CTimelineData& h) {
                     CComponentList all;
                     CollectTimelineClips(v->timeline, all);
                     return ExtendAreaEndToLastClip(h, all) ? nullptr : "";
                 }));
    // Clip information and the clicked clip's media and marks.
    v->onCommand(32925, [this] { ShowClipInfo(); });
    v->onCommand(33270, [this] { ExportClipMarks(); });
    // The file is chosen before Run, so a cancelled dialog touches nothing. Without a project the
    // folder stays an empty string. The path is copied into the step.
    v->onCommand(33272, [this] {
        hx::FileDialogRequest req;
        req.owner = m_pView->window();
        req.title = "Markers File";
        char folder[260] = {};
        if (CProject* project = m_pView->Project()) project->GetMiscFolder(folder);
        req.folder = folder;
        req.fileName = "*.MRK";
        req.filters = {"Markers File|*.MRK;*.Mrk;*.mrk"};
        const auto path = hx::chooseOpenFile(req);
        if (path) Run([this, p = *path] { m_pArranger->ImportClipMarkers(p); });
    });
    v->onCommand(33491, [this] { AddSceneMarkers(); });
    // The clip tools: header drag, razor, variable speed, Match Frame, fixture
    // settings, the 3D viewer, Paste Transition, the key list and segments.
    new CTimelineClipTools(v, this, m_pTabs);
    // The high-light range and range plays.
    v->onCommand(33421, [this] { StartHighLight(); });
    v->onCommand(33427, [this] { UpdateHighLight(); });
    v->onCommand(33423, [this] { EndHighLight(); });
    v->onCommand(33430, [this] { ClearHighLight(); });
    v->onCommand(42771, [this] { PlayInOut(); });
    v->onCommand(33507, [this] { PlayToNextMark(); });
    v->onCommand(32836, [this] { EditTimelineInfo(); });
    v->onCommand(32837, [this] { EditTimelineInfo(); });
    // The empty Run only passes the rows' selection to the editor; without it GetFirstSelectedClip
    // would answer from an older selection.
    v->onCommand(33274, [this] {
        Run([] {});
        CComponent clicked;
        if (!m_pEditor->GetFirstSelectedClip(&clicked)) return;
        // The path sits in a fixed array that may be filled to its end, so strnlen bounds the read
        // instead of relying on a terminator.
        const std::string path(clicked.header.mediaPath,
                               strnlen(clicked.header.mediaPath, sizeof clicked.header.mediaPath));
        if (!path.empty()) hx::clipui::RevealFileHook()(path);
    });
}

// The single way the active area is altered. The newest timeline is fetched first so that storing
// it does not put back older values, and the change works on a copy of the header, so a refusal
// leaves the timeline as fetched.
void CTimelineCommands::ChangeArea(const std::function<const char*(CTimelineData&)>& change) {
    CTimeline& t = m_pView->timeline;
    if (CProject* project = m_pView->Project()) project->FetchTimeline(&t);
    CTimelineData h = t.header;
    const char* refused = change(h);
    if (refused) {
        // An empty text: refused silently.
        if (*refused) Warn(refused, hx::mb::ICONERROR);
        return;
    }
    // Only these two fields are taken from the copy; whatever else the change did to it is
    // dropped.
    t.header.activeAreaStart = h.activeAreaStart;
    t.header.activeAreaLength = h.activeAreaLength;
    if (CProject* project = m_pView->Project()) {
        project->StoreTimeline(&t);
        m_pView->Refresh(true);
    }
    if (AppPlayKernel* k = m_pView->Kernel()) k->NotifyClipsChanged();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdMarkChange);
}

// Shows the area as texts and applies them through ChangeArea, which fetches the timeline anew
// after the dialog has closed. Start and duration are read back; the stop text is not.
void CTimelineCommands::EditActiveArea() {
    CTimeline& t = m_pView->timeline;
    if (CProject* project = m_pView->Project()) project->FetchTimeline(&t);
    const AreaTexts texts = FormatArea(t.header);
    hx::clipui::MovieEditDialog dialog(m_pView->window());
    dialog.m_strStart = texts.start;
    dialog.m_strDuration = texts.duration;
    dialog.m_strStop = texts.stop;
    if (Modal(dialog, "ActiveArea") != 1) return;
    ChangeArea([&dialog](CTimelineData& h) {
        ReadArea(h, dialog.m_strStart, dialog.m_strDuration);
        return static_cast<const char*>(nullptr);
    });
}

// Runs in two passes: the first copies the clicked clip out, the second stores it. The dialog
// between them works on the copy through its pointer, so leaving it with anything but 1 changes
// nothing. Firework clips do not open it.
void CTimelineCommands::ShowClipInfo() {
    if (!m_pView->Project()) return;
    CComponent clicked;
    bool found = false;
    Run([this, &clicked, &found] { found = m_pEditor->GetFirstSelectedClip(&clicked); });
    if (!found || clicked.header.kind == kClipFirework) return;
    hx::clipui::ClipInfoDialog dialog(m_pView->window(), &clicked);
    dialog.m_nReferenceMs = static_cast<int64_t>(m_pView->timeline.header.timecodeOffset);
    if (Modal(dialog, "ClipInfo") != 1) return;
    // The edits only, no move; one undo step takes them back.
    Run([this, &clicked] {
        // The list gets a heap copy because clicked is a local of the enclosing function. The undo
        // step is recorded before the clip is written, so that it holds the earlier state; then
        // the working copy and the project are both updated and the editor fetches again.
        CComponentList one;
        auto* copy = new CComponent();
        copy->CopyFrom(clicked);
        one.Add(copy);
        m_pView->Project()->RecordMasterUndo(m_pEditor->Working().header.id, "Clip Info", true);
        m_pEditor->WriteBackClips(one);
        m_pView->Project()->StoreClips(&one, false);
        m_pEditor->Refetch();
        if (AppPlayKernel* k = m_pView->Kernel()) k->NotifyClipsChanged();
    });
}

// The detector runs on a worker, one clip after the other, each bounded in
// time; the window shows the progress and can stop it. The marks reach the
// clips on the UI thread at the end.
void CTimelineCommands::AddSceneMarkers() {
    // One detection at a time: a second command is ignored while the worker runs, because the
    // thread object and the run record are reused.
    if (!m_pView->Project() || (m_pSceneThread && m_pSceneThread->running())) return;
    CComponentList selected;
    Run([this, &selected] { m_pEditor->CollectSelectedClips(&selected, false); });
    std::vector<std::string> refused;
    // Clips are sorted into jobs and refused media. A refusal costs one message each and does not
    // stop the rest; with no job left no window opens.
    std::vector<SceneJob> jobs = PlanSceneJobs(selected, &refused);
    for (const std::string& media : refused)
        Warn(
            hx::translateText("No marker file can be made for a media file without an extension:") +
                "\n" + media,
            hx::mb::ICONWARNING);
    if (jobs.empty()) return;
    // The cancel flag lives in a shared record held by this object, the progress window's
    // connection and the worker. Whichever goes first, the others can still read or set it.
    auto run = std::make_shared<SceneRun>();
    m_pSceneRun = run;
    auto* progress =
        new QProgressDialog(QString::fromStdString(hx::translateText("Searching scene changes...")),
                            QString::fromStdString(hx::translateText("Cancel")), 0,
                            static_cast<int>(jobs.size()), m_pView->window());
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, [run] { run->cancel = true; });
    // Both pointers turn null when their object is destroyed. They are tested only in the
    // functions posted to the UI thread, where these objects live, so a test cannot race with a
    // deletion.
    QPointer<CTimelineCommands> self(this);
    QPointer<QProgressDialog> bar(progress);
    // The tool path and the limit are copied into locals so that the worker does not read members
    // of an object that may be destroyed meanwhile.
    const std::string tool = sceneTool.empty() ? SceneToolPath() : sceneTool;
    const uint32_t limit = sceneToolLimitMs;
    if (!m_pSceneThread) m_pSceneThread = std::make_unique<hx::Thread>();
    m_pSceneThread->start(
        [run, jobs, tool, limit, self, bar](hx::Event& stop) {
            for (size_t i = 0; i < jobs.size(); ++i) {
                // Leaves the loop, not the function: the closing step below is still posted, so
                // the window goes away after a cancel too.
                if (run->cancel || stop.isSet()) break;
                RunSceneTool(tool, jobs[i], limit, run->cancel);
                // The bar counts finished jobs: after the first of four, i is 0 and it shows 1.
                // Widgets may be touched only on the UI thread, hence the post.
                hx::postToUiThread([bar, i] {
                    if (bar) bar->setValue(static_cast<int>(i + 1));
                });
            }
            hx::postToUiThread([self, bar, jobs, run] {
                // Closing the progress window counts as its Cancel: read
                // the operator's choice first.
                const bool cancelled = run->cancel;
                if (bar) bar->close();
                if (self && !cancelled) self->ApplySceneMarkers(jobs);
            });
        },
        "SceneMarkers");
}

// Runs on the UI thread after an uncancelled detection. All jobs share one Run and one undo
// record, so a single undo takes back the marks of all the clips.
void CTimelineCommands::ApplySceneMarkers(const std::vector<SceneJob>& jobs) {
    Run([this, &jobs] {
        CComponentList changed;
        for (const SceneJob& job : jobs) {
            CComponentList family;
            // The clip may have been deleted while the detector was working; its job is then
            // passed over.
            if (m_pEditor->CollectClipsById(job.clip, &family) <= 0) continue;
            for (CComponent* c : family.RawArray()) {
                // The collected family can hold clips with other ids, which must keep their marks;
                // each clip with the job's id is updated.
                if (c->header.id != job.clip) continue;
                if (!ReadSceneMarkers(*c, job.markers)) {
                    Warn("CreateSceeneMarkers Error: Cannot open File\n" + job.markers,
                         hx::mb::ICONWARNING);
                    // A marker file that cannot be read leaves this clip with an empty mark list,
                    // which is stored like any other result, and the loop goes on.
                    c->marks.RemoveAll();
                }
                auto* copy = new CComponent();
                copy->CopyFrom(*c);
                changed.Add(copy);
            }
        }
        CProject* project = m_pView->Project();
        if (project && !changed.IsEmpty())
            project->RecordMasterUndo(m_pEditor->Working().header.id,
                                      "Add Markers on Scene Changes", true);
        m_pEditor->WriteBackClips(changed);
        if (project) project->StoreClips(&changed, false);
        m_pEditor->Refetch();
    });
    // Counts completed applications, including those that changed no clip; a cancelled run does
    // not get here.
    ++sceneRuns;
}

// Starts a sweep with from, to and anchor on the cursor frame, so its length is zero until the
// pointer moves. The setting flag is what lets UpdateHighLight and EndHighLight act; both return
// at once without it.
void CTimelineCommands::StartHighLight() {
    if (!m_pView->Kernel() || m_pView->Shared().editState == hx::tl::kEditZoomTool) return;
    HighLightRange& r = HighLight();
    const double a = DragContext().cursorFrame;
    r = {1, 1, a, a, a};
}

void CTimelineCommands::UpdateHighLight() {
    HighLightRange& r = HighLight();
    if (!m_pView->Kernel() || !r.setting) return;
    r.to = DragContext().cursorFrame;
    // The end is stored on each move, but the area is repainted only when it differs from the
    // anchor.
    if (r.to != r.anchor) m_pView->RepaintTrackArea();
}

// The sweep plays at once, whichever way it went.
void CTimelineCommands::EndHighLight() {
    HighLightRange& r = HighLight();
    AppPlayKernel* k = m_pView->Kernel();
    if (!k || !r.setting) return;
    r.setting = 0;
    r.to = DragContext().cursorFrame;
    m_pView->RepaintTrackArea();
    // Sorted and cut to whole frames: a sweep from 250.7 back to 100.2 plays from 100 to 250.
    const double lo = std::trunc(std::min(r.from, r.to)), hi = std::trunc(std::max(r.from, r.to));
    k->Pause();
    k->SeekFrames(lo);
    k->PlayRange(FrameToMs(lo), FrameToMs(hi), 2);
}

// Besides clearing the range on screen, the kernel must get the whole timeline back as its play
// range, or it would keep the limits of the last range played.
void CTimelineCommands::ClearHighLight() {
    HighLight() = {};
    m_pView->RepaintTrackArea();
    if (AppPlayKernel* k = m_pView->Kernel()) k->SetPlayRange(0, m_pView->timeline.header.length);
}

// Works with the marks in either order: with in at frame 125 and out at frame 50 the range is 50
// to 125. Going through frames and back to milliseconds puts both ends on frame positions.
void CTimelineCommands::PlayInOut() {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    const auto m = static_cast<double>(MsToFrame(m_pView->timeline.header.markIn));
    const auto n = static_cast<double>(MsToFrame(m_pView->timeline.header.markOut));
    HighLight() = {1, 0, std::min(m, n), std::max(m, n), 0};
    k->Pause();
    k->SeekFrames(std::min(m, n));
    k->PlayRange(FrameToMs(std::min(m, n)), FrameToMs(std::max(m, n)), 2);
    m_pView->RepaintTrackArea();
}

// Does nothing while a range is active, and sets one itself on success, so a repeat has no effect
// until ClearHighLight has run.
void CTimelineCommands::PlayToNextMark() {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k || !m_pView->Project() || HighLight().active) return;
    m_pView->Project()->FetchTimelineMarks(&m_pView->timeline);
    k->Pause();
    const int64_t p = MsToFrame(k->GetPositionMs());
    k->SeekFrames(static_cast<double>(p));
    int64_t next = -1;
    // The search starts two frames on, so that a mark at or just after the position is not found
    // again: at frame 100 it looks from the time of frame 102. If nothing later is found, playback
    // stays paused at the current frame.
    const auto from = static_cast<int64_t>(FrameToMs(static_cast<double>(p + 2)));
    if (m_pView->timeline.marks.NextTime(from, &next) != 0 || next <= from) return;
    const int64_t q = MsToFrame(static_cast<double>(next));
    // Marks the range as active with both ends at 0: the flag blocks a repeat, while no stretch is
    // given to show.
    HighLight() = {1, 0, 0, 0, 0};
    k->PlayRange(FrameToMs(static_cast<double>(std::min(p, q))),
                 FrameToMs(static_cast<double>(std::max(p, q))), 3);
}

// The dialog is filled from the freshly fetched header, and the view's own header is written only
// after it returns 1, so any other result leaves the fetched values in place.
void CTimelineCommands::EditTimelineInfo() {
    if (!m_pView->Project()) return;
    CTimeline& t = m_pView->timeline;
    m_pView->Project()->FetchTimeline(&t);
    CTimelineData& h = t.header;
    NewTimelineDialog dialog(m_pView->window(), 1);
    dialog.m_strName.assign(h.name, strnlen(h.name, sizeof h.name));
    dialog.m_strTitle.assign(h.title, strnlen(h.title, sizeof h.title));
    dialog.m_strNotes.assign(h.notes, strnlen(h.notes, sizeof h.notes));
    CTimecode start;
    start.SetMs(h.timecodeOffset);
    dialog.m_strStart = start.ToNominalString();
    CTimecode length;
    length.SetMs(h.length);
    dialog.m_strDuration = length.ToString();
    int video = 0, audio = 0, clips = 0;
    for (const CTrack* tr : t.tracks.RawArray()) {
        if (!tr) continue;
        // Each comparison adds 1 or 0. Tracks of other kinds are in neither total, but their clips
        // still count as objects.
        video += tr->header.kind == kTrackVideo;
        audio += tr->header.kind == kTrackAudio;
        clips += tr->clips.GetSize();
    }
    char info[500];
    std::snprintf(info, sizeof info,
                  " Total Video Tracks............\t%02d \r\n Total Audio Tracks............\t%02d "
                  "\r\n Total Timeline Objects........\t%d",
                  video, audio, clips);
    dialog.m_strInfo = info;
    if (Modal(dialog, "TimelineInfo") != 1) return;
    // Clears the whole field before copying, so no rest of a longer old text remains, and keeps
    // the last byte for the terminator: a field of 4 bytes given "abcdef" holds "abc".
    auto put = [](char* out, size_t size, const std::string& text) {
        std::memset(out, 0, size);
        std::memcpy(out, text.data(), std::min(text.size(), size - 1));
    };
    put(h.name, sizeof h.name, dialog.m_strName);
    put(h.title, sizeof h.title, dialog.m_strTitle);
    put(h.notes, sizeof h.notes, dialog.m_strNotes);
    // Each text is read back at the rate it was shown with.
    start.Parse(dialog.m_strStart);
    h.timecodeOffset = start.GetMs();
    length.ParseNominal(dialog.m_strDuration);
    h.length = length.GetMs();
    m_pView->Project()->StoreTimeline(&t);
    m_pView->Refresh(true);
    if (AppPlayKernel* k = m_pView->Kernel()) {
        // The kernel keeps its own play range, so a changed length has to be passed on; the zoom
        // and the tab view's timeline list are brought up to date after it.
        k->SetPlayRange(0, h.length);
        k->Pause();
    }
    m_pView->ApplyZoom();
    if (m_pTabs) {
        hx::CommandBus::instance().post(m_pTabs, kCmdZoomChange);
        hx::CommandBus::instance().post(m_pTabs, kCmdUpdateTimelineList);
    }
}

// Writes the marks from a copy of the first selected clip, taken inside Run, so the timeline is
// not altered. The proposed file name is derived from the clip's media path.
void CTimelineCommands::ExportClipMarks() {
    if (!m_pView->Project()) return;
    CComponent clicked;
    bool found = false;
    Run([this, &clicked, &found] { found = m_pEditor->GetFirstSelectedClip(&clicked); });
    if (!found) return;
    hx::FileDialogRequest req;
    req.owner = m_pView->window();
    req.title = "Export MRK File";
    char folder[260] = {};
    m_pView->Project()->GetMiscFolder(folder);
    req.folder = folder;
    req.fileName = ProposedMarkerName(
        std::string(clicked.header.mediaPath, strnlen(clicked.header.mediaPath, 260)));
    req.filters = {"Markers File|*.MRK"};
    const auto path = hx::chooseSaveFile(req);
    if (path) WriteMarkerFile(clicked.marks, *path, false);
}

// The one door for the dialogs opened here: when runModal is set it answers in place of the real
// dialog. Callers take 1 as accepted and anything else as cancelled.
int CTimelineCommands::Modal(CCustomDialog& dialog, const std::string& name) {
    return runModal ? runModal(dialog, name) : dialog.DoModal();
}

// Returns false when the dialog was not accepted, with *ms unchanged. The stored value is used
// without asking only if the caller allows it and the copy mode has bit 0x20 or 0x08 set; 1000 ms
// stands in when none is stored.
bool CTimelineCommands::AskTransition(int* ms, bool allowStored) {
    // The repository's copy run chains with the stored default, unasked.
    if (allowStored && (RepositoryCopyMode() & 0x28) != 0) {
        CRegistryAccess reg;
        reg.SetBaseKey("Software\\");
        *ms = static_cast<int>(
            reg.ReadDword(kConfigKey + "\\TransitionDialog", "iDefaultTransitionDurValue", 1000));
        return true;
    }
    hx::clipui::ClipTransitionDurDialog dialog(m_pView->window());
    if (Modal(dialog, "ClipTransitionDur") != 1) return false;
    CTimecode tc;
    tc.Parse(dialog.m_strDuration);
    *ms = static_cast<int>(tc.GetMs());
    return true;
}

// Moves by about two thirds of the visible width, leaving some of the old picture in sight. The
// division is in integers: 1000 pixels give 333 * 2 = 666, and at 2 pixels per frame the step is
// 333 frames. The sign is -1 for back and 1 for forward.
void CTimelineCommands::StepPage(int sign) {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    float p = 1;
    m_pView->GetTrackScale(&p, nullptr);
    // Keeps the division below from dividing by zero or reversing the direction.
    if (p <= 0) p = 1;
    const int page = static_cast<int>(static_cast<float>(m_pView->width() / 3 * 2) / p);
    SeekFrames(k, k->GetFrame() + sign * page);
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdZoomChange);
}

void CTimelineCommands::GoToMark(bool out) {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    k->Pause();
    k->Seek(out ? m_pView->timeline.header.markOut : m_pView->timeline.header.markIn, 1);
    m_pView->InvalidateTrackHeaders();
    m_pView->UpdatePlayCursor(false);
    m_pView->RepaintTrackArea();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdCenterTimelineCursor);
}

// 0 sets the in mark, 1 the out mark, and 2 pauses and sets the out mark later by the configured
// seconds: at 10000 ms with an offset of 5 it becomes 15000. The pause precedes reading the
// position, so the mark matches where playback stopped.
void CTimelineCommands::SetMark(int which) {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    if (which == 2) k->Pause();
    const double t = k->GetPositionMs();
    // Fetched before the mark is set, since fetching afterwards would overwrite it, and storing an
    // old copy would undo other changes to the timeline.
    if (CProject* project = m_pView->Project()) project->FetchTimeline(&m_pView->timeline);
    CTimelineData& h = m_pView->timeline.header;
    if (which == 0)
        h.markIn = t;
    else
        h.markOut = which == 1 ? t : t + g_ConfigStore.mainConfig.iMarkoutOffsetSec * 1000.0;
    if (CProject* project = m_pView->Project()) project->StoreTimeline(&m_pView->timeline);
    k->NotifyClipsChanged();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdMarkChange);
}

void CTimelineCommands::GoToTimecode() {
    AppPlayKernel* k = m_pView->Kernel();
    if (!k) return;
    CTimecode tc;
    // Milliseconds to microseconds in 64 bits: an offset of one hour is 3,600,000,000, too large
    // for a 32-bit integer. The same offset goes into the shown and the parsed timecode, so the
    // operator reads and types times on the same scale.
    const auto offsetUs = static_cast<int64_t>(m_pView->timeline.header.timecodeOffset * 1000.0);
    tc.SetOffsetUs(offsetUs);
    tc.SetMs(k->GetPositionMs());
    hx::clipui::GotoSelTcDialog dialog(m_pView->window());
    dialog.m_strTimecode = tc.ToNominalString();
    if (Modal(dialog, "GotoSelTc") != 1) return;
    CTimecode target;
    target.SetOffsetUs(offsetUs);
    target.ParseRelative(dialog.m_strTimecode);
    k->Pause();
    k->Seek(target.GetMs(), 1);
    m_pView->RepaintTrackArea();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdCenterTimelineCursor);
}

// Treats the timeline as running on the clock: the time of day, taken relative to the timeline's
// start timecode, becomes a position. Returns false, with a warning, when that falls before the
// start or past the end.
bool CTimelineCommands::GoToTimeOfDay() {
    AppPlayKernel* k = m_pView->Kernel();
    CRegistryAccess reg;
    reg.SetBaseKey("Software\\");
    const uint32_t lead = reg.ReadDword(kConfigKey, "iGotoCurTimecodeDiff", 4000);
    // Writing the value straight back creates the registry entry with its default of 4000 when it
    // was missing, so it can be found and edited there.
    reg.WriteDword(kConfigKey, "iGotoCurTimecodeDiff", lead);
    const int s = timeOfDay ? timeOfDay() : 0;
    CTimecode tc;
    // Splits the seconds of the day: 45296 gives 12 hours, 34 minutes and 56 seconds.
    tc.SetHmsf(s / 3600, s / 60 % 60, s % 60, 0);
    CTimecode rel;
    rel.SetOffsetUs(static_cast<int64_t>(m_pView->timeline.header.timecodeOffset * 1000.0));
    rel.ParseRelative(tc.ToString());
    const double t = rel.GetMs();
    if (t < 0 || t > m_pView->timeline.header.length) {
        Warn("The time of day lies outside the timeline.", hx::mb::ICONWARNING);
        return false;
    }
    // The time lies inside the timeline, so the answer is true even though there is no kernel to
    // move.
    if (!k) return true;
    k->Pause();
    // Lands ahead of the computed time by the lead: 60000 ms with a lead of 4000 seeks to 56000.
    // The range test above was made on the time without the lead.
    k->Seek(t - lead, 1);
    m_pView->RepaintTrackArea();
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, kCmdCenterTimelineCursor);
    return true;
}

// The command number selects the table entry, so it must lie between 32827 and 32831, as
// registered; 32829 gives index 2, CollapseAll. The order of the table is therefore tied to the
// command numbers.
void CTimelineCommands::ApplyPreset(int command) {
    static constexpr HeightPreset kPresets[] = {
        HeightPreset::CollapseAudio, HeightPreset::CollapseVideo, HeightPreset::CollapseAll,
        HeightPreset::ExpandAll, HeightPreset::ResetDefault};
    CTimeline& t = m_pView->timeline;
    if (m_pView->Project()) {
        m_pView->Project()->FetchTimeline(&t);
        // Recorded after the fetch and before the heights change, so that undo returns to the
        // project's latest heights.
        m_pView->Project()->RecordUndo(&t, "Resize Track", true);
    }
    ApplyHeightPreset(t, kPresets[command - 32827], ConfiguredHeights());
    if (m_pView->Project()) {
        m_pView->Project()->StoreTimeline(&t);
        if (AppPlayKernel* k = m_pView->Kernel()) k->NotifyClipsChanged();
        m_pView->Refresh(true);
    } else {
        m_pView->UpdateTracksFromTimeline();
        m_pView->LayoutTracks();
    }
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, 32841);
}

// Prepares the export and asks for its settings; the export itself is started by the command
// posted to the tab view, and only if the dialog returned 1.
void CTimelineCommands::ExportTimeline(int lastExportDevice) {
    if (!m_pView->Project()) return;
    if (lastExportDevice >= 0) {
        CRegistryAccess reg;
        reg.SetBaseKey("Software\\");
        reg.WriteDword("DmxHalvex", "lastExportDevice", static_cast<uint32_t>(lastExportDevice));
    }
    CTimeline& t = m_pView->timeline;
    m_pView->Project()->FetchTimeline(&t);
    // The export plug-ins read the output format from here.
    const CDeviceMode& mode = m_pView->Project()->m_OutputMode;
    CRegistryAccess reg;
    reg.SetBaseKey("Software\\");
    const std::string key = "HALVEX\\tmp\\CUR_EXP_OUT_VALS";
    // Zero and negative values count as not set and are replaced, which also keeps a negative
    // number from turning into a huge unsigned one. A width of 0 is written as 720.
    auto orDefault = [](int v, int d) { return static_cast<uint32_t>(v > 0 ? v : d); };
    reg.WriteDword(key, "iAspectRatioX", orDefault(mode.data.aspectX, 4));
    reg.WriteDword(key, "iAspectRatioY", orDefault(mode.data.aspectY, 3));
    reg.WriteDword(key, "iCurOutResX", orDefault(mode.data.width, 720));
    reg.WriteDword(key, "iCurOutResY", orDefault(mode.data.height, 576));
    reg.WriteDword(key, "iTotAudioChannels", 2);
    ExportToFileDialog dialog(m_pView->window(), m_pView->Links().devices);
    char folder[260] = {};
    // The export lands in the project's media folder unless the operator
    // picks another one ("...").
    m_pView->Project()->GetAvFolder(folder);
    dialog.m_strFolderA = dialog.m_strExportDir = folder;
    m_pView->Project()->GetGraphicsFolder(folder);
    dialog.m_strFolderB = folder;
    // The dialog proposes the active area, converted from start and length to start and end: 5000
    // with a length of 10000 gives 5000 to 15000.
    dialog.m_nStartMs = static_cast<int64_t>(t.header.activeAreaStart);
    dialog.m_nEndMs = static_cast<int64_t>(t.header.activeAreaStart + t.header.activeAreaLength);
    const int result = Modal(dialog, "ExportToFile");
    if (result == 1 && m_pTabs) hx::CommandBus::instance().post(m_pTabs, kStartExportToFile);
}

#include "moc_TimelineCommands.cpp"
