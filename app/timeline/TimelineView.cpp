/*
 * Keeps a private working copy of a timeline and shows it as a stack of track rows with a play
 * cursor above them. The copy is fetched from the project and handed to the rows;
 * StoreTimelineAndNotify writes it back and then tells the play kernel. Screen changes are
 * collected by InvalidateContent, drawn into a cached image by Compose and copied out by
 * paintEvent. The rows are guarded by tracksLock, which is taken before the timeline's own locks
 * where both are needed. Scroll, zoom and layout changes end by placing the cursor overlay again,
 * because it is a separate widget.
 */
#include "app/timeline/TimelineView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/CursorOverlay.h"
#include "app/timeline/LevelMenus.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/ViewExtensions.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/UiThread.h"

namespace {
const QColor kTrackAreaColour(40, 40, 46);
// Added before a truncation to round to nearest. Being just under a half, it sends an exact half
// down: 10.5 + 0.499 = 10.999 gives 10, while 10.6 gives 11.
constexpr float kHalf = 0.499f;  // held in single precision, widened to double

// The error_code overload does not throw on a failed query; it returns false, so a path that
// cannot be queried counts as absent.
bool FileExists(const char* path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path), ec);
}
}  // namespace

// Callable from a worker thread: the request is then queued, and the QPointer turns it into a
// no-op if the widget is gone by the time it runs. A timeline view must go through
// InvalidateContent, since a plain update would only copy the old cached pixels again.
void InvalidateOwnerArea(QWidget* owner, const QRect& r) {
    if (!owner) return;
    QPointer<QWidget> o = owner;
    auto run = [o, r] {
        if (!o) return;
        if (auto* view = qobject_cast<CTimelineView*>(o.data()))
            view->InvalidateContent(r);
        else
            o->update(r);
    };
    if (hx::isUiThread())
        run();
    else
        hx::postToUiThread(run);
}

CTimelineView::CTimelineView(const CTimeline* source, QWidget* parent, hx::CommandTarget* owner,
                             hx::tl::TimelineLinks links)
    : CCustomFormView(138, parent),
      trackPlayInfo(kMaxPlayInfo),
      m_pOwner(owner),
      m_SharedState(links.state),
      m_Links(links) {
    // The rows receive the address of m_Links, so it must carry the state resolved by
    // m_SharedState and not the pointer that was passed in.
    m_Links.state = &m_SharedState.Get();
    if (source) timeline.CopyFrom(*source);
    // Qt does not clear the background of an opaque widget, so paintEvent has to cover every
    // exposed pixel; it does so from the cache.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The flags are stored in the project first, and the refresh then fetches them back and hands
    // them to the rows.
    onCommand(33390, [this] {
        RefreshClipStates();
        Refresh(true);
    });
    onCommand(33644, [this] { Refresh(true); });
    onCommand(33165, [this] { ReloadFromProject(); });
    onCommand(32968, [this] {
        if (AppPlayKernel* k = Kernel()) k->NotifyClipsChanged();
    });
    onCommand(33471, [this] {
        InvalidateTrackHeaders();
        UpdatePlayCursor(false);
    });
    // The selected DMX clips go to the control surface's handles.
    onCommand(33775, [this] { HandToMidiSurface(); });
    onCommand(33776, [this] { HandToMidiSurface(); });
    if (m_Links.extensions)
        for (const hx::tl::ViewCommandInstaller& install : m_Links.extensions->installers)
            if (install) install(*this);
    InstallEditCommands();
    InstallLevelCommands(this);
}

// Returns a reference, so the case without extensions needs an empty runner that outlives the
// call; hence the static.
const hx::tl::FixtureEditorRunner& CTimelineView::FixtureSettingsRunner() const {
    static const hx::tl::FixtureEditorRunner kNone;
    return m_Links.extensions ? m_Links.extensions->fixtureSettings : kNone;
}

CTimelineView::~CTimelineView() {
    // A razor or trim of this view ends with it, and lets its clips go.
    if (m_pEditor) m_pEditor->EndBoundMode();
    // Rows hold addresses of this view's links and shared state, so they are destroyed here, while
    // those members still exist.
    DeleteTracks();
    delete cursorOverlay;
}

// With a project, Refresh builds the rows from fetched data. Without one, they are built from the
// copy taken in the constructor. The kernel seek comes afterwards because the fetch may have
// replaced the header's playFrame.
void CTimelineView::OnInitialUpdate() {
    RefreshClipStates();
    if (Project())
        Refresh(true);
    else {
        BuildTracks();
        ApplyZoom();
    }
    if (AppPlayKernel* k = Kernel()) k->SeekFrames(timeline.header.playFrame);
    if (m_pOwner) hx::CommandBus::instance().post(m_pOwner, 32819);
    EnsureCursorOverlay();
    PositionCursorOverlay();
}

// ---- working copy -------------------------------------------------------------

int CTimelineView::GetTimeline(CTimeline* out) {
    if (!out) return -1;
    out->CopyFrom(timeline);
    return 0;
}

// Brings the working copy up to date and, with rebuild set, the rows too. With fetched set, only
// FetchTimelineHeaders is called and the editor's refetch is skipped. Returns -1 and changes
// nothing without a project.
int CTimelineView::Refresh(bool rebuild, bool fetched) {
    if (!Project()) return -1;
    SyncSelectionToWorking();
    m_pEditor->SetProject(Project());
    if (fetched)
        Project()->FetchTimelineHeaders(&timeline);
    else
        m_pEditor->Refetch();  // keeps every clip's selection
    if (!rebuild) return 0;
    // Existing rows are kept and given new data, so rebuild alone does not change their number;
    // BuildTracks is what creates rows.
    if (RowCount() > 0)
        UpdateTracksFromTimeline();
    else
        BuildTracks();
    const int previous = scrollX;
    // SetScrollX returns early on an unchanged value. Setting -1 first forces it to pass the old
    // position to each row again.
    scrollX = -1;
    SetScrollX(previous);
    // The working copy was fetched just now: the rows take its zoom and the
    // clips are laid out once, at the final scale and place.
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks)
            row->SetZoom(timeline.header.zoomLevel, timeline.header.zoomPercent, false);
    }
    LayoutTracks();
    return 0;
}

void CTimelineView::ReloadFromProject() {
    if (Project()) Refresh(true);
    if (AppPlayKernel* k = Kernel()) {
        k->NotifyClipsChanged();
        k->SeekFrames(timeline.header.playFrame);
    }
    if (m_pOwner) hx::CommandBus::instance().post(m_pOwner, 32819);
}

int CTimelineView::StoreTimelineAndNotify() {
    if (!Project()) return -1;
    Project()->StoreTimeline(&timeline);
    if (AppPlayKernel* k = Kernel()) k->NotifyClipsChanged();
    return 0;
}

// The position goes into both the working header and the project, so a later fetch or a seek to
// playFrame does not jump back to an older frame. The rest of the timeline is not stored.
void CTimelineView::StorePlayPosition() {
    AppPlayKernel* k = Kernel();
    if (!k || !Project()) return;
    const int64_t frames = k->GetFrame();
    timeline.header.playFrame = static_cast<double>(frames);
    Project()->SetTimelinePlayPosition(&timeline, frames);
}

// Ignored while clips are being moved, so the play position stays put during such a drag.
void CTimelineView::SeekKernel(int64_t frames) {
    AppPlayKernel* k = Kernel();
    if (!k || Shared().editState == hx::tl::kEditMove) return;
    k->BeginScrub(0);
    k->SeekFrames(static_cast<double>(frames));
}

// ---- rows -----------------------------------------------------------------------

int CTimelineView::RowCount() {
    CLockGuard g(tracksLock, 0);
    return static_cast<int>(tracks.size());
}

// An index out of range gives null. The lock ends with the call and the row stays owned by the
// view, so do not keep the pointer across DeleteTracks or BuildTracks.
CTimelineBaseTrack* CTimelineView::RowAt(int i) {
    CLockGuard g(tracksLock, 0);
    return i >= 0 && i < static_cast<int>(tracks.size()) ? tracks[static_cast<size_t>(i)].get()
                                                         : nullptr;
}

QString CTimelineView::RowLabel(int i) {
    CTimelineBaseTrack* row = RowAt(i);
    return row ? row->label : QString();
}

void CTimelineView::DeleteTracks() {
    // The rows are swapped out under the lock but destroyed after it is released, so their
    // destructors run without tracksLock held by this method, and other callers already see an
    // empty list.
    std::vector<std::unique_ptr<CTimelineBaseTrack>> old;
    {
        CLockGuard g(tracksLock, 0);
        old.swap(tracks);
    }
}

void CTimelineView::BuildTracks() {
    DeleteTracks();
    const int W = width();
    int y = 0;
    {
        // Lock order: rows, then timeline, then its track list. UpdateTracksFromTimeline uses the
        // same order; keep them equal to avoid a deadlock.
        CLockGuard g(tracksLock, 0);
        CLockGuard gt(timeline.lock, 0);
        CLockGuard gl(timeline.tracks.m_LockA, 0);
        ResetTrackTimes(&timeline);
        firstAudioRow = 0;
        int counts[5] = {};
        bool audioSeen = false;
        int index = 0;
        for (CTrack* t : timeline.tracks.RawArray()) {
            // An empty slot gets no row but still uses up an index, so trackIndex is the place in
            // the timeline's list: with slots A, null, B the two rows carry 0 and 2.
            if (!t) {
                ++index;
                continue;
            }
            auto row = CreateTrackRow(t->header.kind, this, counts);
            if (row) {
                row->UseSharedState(&Shared());
                row->UseLinks(&m_Links);
                row->trackIndex = index;
                row->SetTrackData(t, false);
                const int h = row->GetHeight();
                row->Show();
                row->SetClipDisplayValue(editRestrictions);
                // Each row is one pixel taller than its step, so neighbours overlap by a line:
                // heights 50 and 30 give rows starting at 0 and 50 with heights 51 and 31.
                row->Place(0, y - scrollY, W, h + 1, 0);
                row->BuildClipViews();
                row->SetScrollX(scrollX);
                y += h;
                // Records the first audio track's index in the timeline's list, not its row
                // number. It stays 0 when there is no audio row.
                if (t->header.kind == kTrackAudio && !audioSeen) {
                    audioSeen = true;
                    firstAudioRow = index;
                }
                tracks.push_back(std::move(row));
            }
            ++index;
        }
        audioRowCount = counts[2];
    }
    LayoutTracks();
}

void CTimelineView::UpdateTracksFromTimeline() {
    CLockGuard g(tracksLock, 0);
    CLockGuard gt(timeline.lock, 0);
    CLockGuard gl(timeline.tracks.m_LockA, 0);
    ResetTrackTimes(&timeline);
    const auto& list = timeline.tracks.RawArray();
    // Stops at the shorter of the two lists; no row is created or removed here.
    for (size_t i = 0; i < tracks.size() && i < list.size(); ++i)
        if (list[i]) tracks[i]->SetTrackData(list[i], true);
}

// Stacks the rows from their current heights, so call it after a change of height, width or zoom.
// The time origin is taken from the last row and is 0 without rows.
void CTimelineView::LayoutTracks() {
    const int W = width();
    int y = 0, origin = 0;
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks) {
            const int h = row->GetHeight();
            row->Place(0, y - scrollY, W, h + 1, 0);
            row->RelayoutClips();
            origin = row->GetTimeOrigin();
            y += h;
        }
    }
    timeOriginX = origin;
    clientWidth = W;
    // PaintOverlay ends the cursor line at tracksHeight - 2. Rows of 50 and 30 give 83 here and a
    // line down to 81.
    tracksHeight = y + 3;
    InvalidateContent(rect());
    PositionCursorOverlay();
}

void CTimelineView::SetScrollX(int x) {
    if (x == scrollX) return;
    scrollX = x;
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks) row->SetScrollX(x);
    }
    InvalidateContent(rect());
    PositionCursorOverlay();
}

void CTimelineView::ApplyZoom() {
    // Without a project the zoom already in the working copy is applied.
    if (CProject* project = Project()) project->FetchTimeline(&timeline);
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks)
            row->SetZoom(timeline.header.zoomLevel, timeline.header.zoomPercent);
    }
    InvalidateContent(rect());
    PositionCursorOverlay();
}

void CTimelineView::RepaintTrackArea() {
    if (m_pOwner) hx::CommandBus::instance().post(m_pOwner, 32841);
    // Starts at the time origin, so the row headers to its left are not repainted.
    InvalidateContent(QRect(timeOriginX, 0, width() - timeOriginX, height()));
}

int CTimelineView::GetTrackScreenRect(int row, KitRect* out) {
    if (!out) return -1;
    CTimelineBaseTrack* r = RowAt(row);
    if (!r) return -1;
    r->GetWindowRect(out);
    return 0;
}

void CTimelineView::InvalidateAllClips() {
    InvalidateContent(rect());
}

void CTimelineView::PaintHeaderPictures(int64_t positionMs) {
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks) row->PaintHeaderPicture(positionMs);
}

void CTimelineView::RepaintAllOutlines() {
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks) row->RepaintOutlines();
}

void CTimelineView::InvalidateTrackHeaders() {
    // Compose compares this counter with its stamp and rebuilds the play information when they
    // differ, so it is refreshed at the next composition, not here.
    ++playInfoChangeCount;
    CLockGuard g(tracksLock, 0);
    for (auto& row : tracks) row->InvalidateHeaderButton();
}

void CTimelineView::UnselectAll() {
    {
        CLockGuard g(tracksLock, 0);
        for (auto& row : tracks) row->UnselectAll();
    }
    InvalidateContent(rect());
}

int CTimelineView::CountSelectedClips() {
    CLockGuard g(tracksLock, 0);
    int n = 0;
    for (auto& row : tracks) n += row->CountSelected();
    return n;
}

int CTimelineView::CollectSelectedClips(CComponentList* out) {
    CLockGuard g(tracksLock, 0);
    int n = 0;
    for (size_t i = 0; i < tracks.size(); ++i)
        n += tracks[i]->CollectSelectedClips(out, static_cast<int>(i));
    return n;
}

// ---- coordinates ------------------------------------------------------------------

void CTimelineView::GetTrackScale(float* ppf, int* origin) {
    // Without rows the outputs are left untouched, so callers must preset them. Either pointer may
    // be null.
    CTimelineBaseTrack* first = RowAt(0);
    if (!first) return;
    if (ppf) *ppf = first->GetPixelsPerFrame();
    if (origin) *origin = first->GetTimeOrigin();
}

// Mode 0 gives a widget x, mode 1 adds the scroll back for a content x. With 2 pixels per frame,
// origin 100 and scroll 20, frame 30 gives 60 + 0.499 - 20, cut to 40, so x is 141, or 161 in mode
// 1.
int CTimelineView::FramesToX(double frames, int mode) {
    float p = 0;
    int x0 = 0;
    GetTrackScale(&p, &x0);
    const double s = scrollX;
    const int x =
        x0 + static_cast<int>(static_cast<double>(p) * frames + static_cast<double>(kHalf) - s) + 1;
    return mode == 1 ? x + scrollX : x;
}

int CTimelineView::PlayPositionToX(int mode) {
    AppPlayKernel* k = Kernel();
    // Matches the two modes of FramesToX: widget x 0 is content x scrollX.
    if (!k) return mode == 1 ? scrollX : 0;
    return FramesToX(static_cast<double>(k->GetShownFrame()), mode);
}

// Inverse of FramesToX in mode 0. With 2 pixels per frame, origin 100 and scroll 20, x 141 gives
// 40 / 2 + 0.499, cut to 20, plus 20 / 2 = frame 30. Left of the origin the result can be
// negative.
int64_t CTimelineView::MouseTimeToFrames(int mx) {
    float p = 0;
    int x0 = 0;
    GetTrackScale(&p, &x0);
    // The scale is still 0 when there are no rows; 1 avoids dividing by zero.
    if (p == 0) p = 1;
    const double f =
        std::trunc((mx - x0 - 1) / static_cast<double>(p) + static_cast<double>(kHalf));
    return static_cast<int64_t>(f + scrollX / static_cast<double>(p));
}

// The range is drawn in by 10 pixels on the left and 80 on the right. At 2 pixels per frame, 25
// frames per second, no scroll, origin 100 and width 1000, it runs from 10 / 2 * 40 = 200 ms to
// 820 / 2 * 40 = 16400 ms.
void CTimelineView::GetVisibleTimeRange(double* fromMs, double* toMs) {
    float p = 0;
    int x0 = 0;
    GetTrackScale(&p, &x0);
    if (p == 0) p = 1;
    const double r = CTimecode().GetFps();
    // The track area as it is shown: from the time origin to the right edge.
    if (fromMs) *fromMs = (scrollX + 10) / static_cast<double>(p) * (1000.0 / r);
    if (toMs) *toMs = (scrollX + width() - x0 - 80) / static_cast<double>(p) * (1000.0 / r);
}

// ---- missing media --------------------------------------------------------------------

int CTimelineView::RefreshClipStates() {
    if (!Project()) return -1;
    Project()->FetchTimeline(&timeline);
    // Clips often share a file, so each path is looked up on disk once per pass.
    std::unordered_map<std::string, bool> probed;  // lower-case path -> missing
    {
        CLockGuard g(timeline.lock, 0);
        for (CTrack* t : timeline.tracks.RawArray()) {
            if (!t) continue;
            CLockGuard gl(t->clips.m_LockA, 0);
            for (CComponent* c : t->clips.RawArray()) {
                if (!c) continue;
                const int k = c->header.kind;
                if (k == kClipDmx && c->header.mediaMissing != 0) {
                    c->header.mediaMissing = 0;
                    c->Touch();
                }
                if (k != kClipVideo && k != kClipAudio && k != kClipImage) continue;
                // A clip without a path keeps whatever flag it has.
                if (c->header.mediaPath[0] == 0) continue;
                std::string key(c->header.mediaPath);
                // The unsigned char parameter matters: std::tolower is undefined for negative
                // values, which a plain char can hold for non-ASCII bytes.
                std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) {
                    return static_cast<char>(std::tolower(ch));
                });
                auto it = probed.find(key);
                if (it == probed.end())
                    it = probed.emplace(key, !FileExists(c->header.mediaPath)).first;
                const uint8_t missing = it->second ? 1 : 0;
                // Touch is called only on a real change, so clips whose flag already fits are left
                // alone.
                if (c->header.mediaMissing != missing) {
                    c->header.mediaMissing = missing;
                    c->Touch();
                }
            }
        }
    }
    Project()->StoreTimeline(&timeline);
    return 0;
}

// Works on a caller's list and stores nothing in the project. Unlike RefreshClipStates it looks up
// the disk for each clip and touches every media clip with a path, changed or not.
int CTimelineView::MarkMissingMediaClips(CComponentList* list) {
    if (!list) return -1;
    CLockGuard g(list->m_LockA, 0);
    for (CComponent* c : list->RawArray()) {
        if (!c) continue;
        const int k = c->header.kind;
        if ((k == kClipVideo || k == kClipAudio || k == kClipImage) && c->header.mediaPath[0]) {
            c->header.mediaMissing = FileExists(c->header.mediaPath) ? 0 : 1;
            c->Touch();
        }
    }
    return 0;
}

// ---- painting -----------------------------------------------------------------------

int CTimelineView::RebuildTrackPlayInfo() {
    CLockGuard g(trackPlayInfoLock, 0);
    // Cleared before the kernel check, so without a kernel, or for slots past the last track, no
    // old clip information remains.
    std::fill(trackPlayInfo.begin(), trackPlayInfo.end(), TrackPlayInfo{});
    AppPlayKernel* k = Kernel();
    if (!k) return -1;
    const int n = std::min(timeline.tracks.GetCount(), kMaxPlayInfo);
    // At least one element, so that data() points to real storage even for a timeline without
    // tracks.
    std::vector<ClipAtTime> at(static_cast<size_t>(std::max(n, 1)));
    GetClipsAtTime(&timeline.tracks, k->GetPositionMs(), n, at.data());
    for (int i = 0; i < n; ++i) {
        TrackPlayInfo& info = trackPlayInfo[static_cast<size_t>(i)];
        info.trackIndex = at[static_cast<size_t>(i)].trackIndex;
        info.hasClip = at[static_cast<size_t>(i)].found;
        info.clipKind = at[static_cast<size_t>(i)].clipKind;
        info.audioChannel = at[static_cast<size_t>(i)].audioChannel;
        info.mediaFrame = at[static_cast<size_t>(i)].mediaFrame;
    }
    return 0;
}

void CTimelineView::InvalidateContent(const QRect& r) {
    // m_Dirty is what Compose must redraw in the cache; update alone only schedules a copy from
    // it. Requests add up until the next paint.
    m_Dirty += r.intersected(rect());
    update(r);
}

void CTimelineView::InvalidateContent(const QRegion& r) {
    m_Dirty += r.intersected(rect());
    update(r);
}

void CTimelineView::Compose() {
    ++m_nComposes;
    if (playInfoChangeCount != playInfoStamp) {
        playInfoStamp = playInfoChangeCount;
        RebuildTrackPlayInfo();
    }
    QPainter p(&m_Cache);
    p.setClipRegion(m_Dirty);
    const QRect bounds = m_Dirty.boundingRect();
    p.fillRect(bounds, kTrackAreaColour);
    CLockGuard g(tracksLock, 0);
    for (size_t i = 0; i < tracks.size(); ++i) {
        CTimelineBaseTrack* row = tracks[i].get();
        // Rows scrolled out of the view, or outside the dirty bounds, are skipped.
        if (row->Rect().top > height() || row->Rect().bottom < 0) continue;
        if (!bounds.intersects(QRect(row->Rect().left, row->Rect().top, row->Rect().width(),
                                     row->Rect().height())))
            continue;
        CLockGuard gi(trackPlayInfoLock, 0);
        // The play information has a fixed number of slots; rows beyond it are painted with null.
        row->Paint(&p, &bounds, i < trackPlayInfo.size() ? &trackPlayInfo[i] : nullptr);
        // Ghosts are drawn after the row's own content so that the moved clips appear on top of
        // it.
        if (Shared().editState == hx::tl::kEditMove && !hx::tl::DragContext().noGhosts)
            row->PaintDragGhosts(&p, &hx::tl::MovedClipList(), row->trackIndex);
    }
}

void CTimelineView::paintEvent(QPaintEvent* e) {
    const QSize size = this->size();
    if (m_Cache.size() != size) {
        m_Cache = QImage(size, QImage::Format_RGB32);
        // A new QImage holds undefined pixels, so the whole area has to be composed before
        // anything is copied from it.
        m_Dirty = rect();
    }
    if (!m_Dirty.isEmpty()) {
        Compose();
        m_Dirty = QRegion();
    }
    QPainter p(this);
    for (const QRect& r : e->region()) p.drawImage(r.topLeft(), m_Cache, r);
    // Gestures are drawn on the widget and not into the cache, so a plain update removes them
    // without composing the rows again.
    PaintGestures(p);
}

void CTimelineView::resizeEvent(QResizeEvent* e) {
    CCustomFormView::resizeEvent(e);
    LayoutTracks();
}

void CTimelineView::moveEvent(QMoveEvent* e) {
    CCustomFormView::moveEvent(e);
    // The overlay is a child of the parent widget, so it does not follow this view when it moves,
    // shows or hides; the three event handlers here do that.
    PositionCursorOverlay();
}

void CTimelineView::showEvent(QShowEvent* e) {
    CCustomFormView::showEvent(e);
    PositionCursorOverlay();
}

void CTimelineView::hideEvent(QHideEvent* e) {
    CCustomFormView::hideEvent(e);
    HideCursorOverlay();
}

void CTimelineView::PaintOverlay(QPainter* p) {
    const int x = PlayPositionToX(0);
    lastPaintedCursorX = x;
    const int bottom = tracksHeight - 2;
    const QColor cursor = hx::kit::theme(ThemeColor::COLOR_TIM_CURSOR);
    // Left of the time origin the cursor would run across the row headers, so it is not drawn
    // there.
    if (x > timeOriginX) {
        p->setPen(QPen(cursor, 1));
        p->drawLine(x, 0, x, bottom);
    }
}

void CTimelineView::EnsureCursorOverlay() {
    if (!parentWidget()) return;
    if (!cursorOverlay) cursorOverlay = new CTimelineCursorOverlay(parentWidget());
    cursorOverlay->Create(this);
}

void CTimelineView::PositionCursorOverlay() {
    if (!cursorOverlay) return;
    if (!isVisible() || width() <= 0 || height() <= 0) {
        cursorOverlay->hide();
        return;
    }
    const QRect g = geometry();
    // The overlay reaches up to 30 pixels above the view, but not past the parent's top edge: a
    // view at y 50 gets an overlay from 20, one at y 12 gets it from 0.
    const int margin = std::min(30, g.top());
    cursorOverlay->SetTopMargin(margin);
    cursorOverlay->setGeometry(g.left(), g.top() - margin, g.width(), g.height() + margin);
    cursorOverlay->raise();
    cursorOverlay->show();
    cursorOverlay->MoveCursor(PlayPositionToX(0), 8);
    cursorOverlay->update();
}

void CTimelineView::HideCursorOverlay() {
    if (cursorOverlay) cursorOverlay->hide();
}

void CTimelineView::UpdatePlayCursor(bool force) {
    const int x = PlayPositionToX(0);
    const int state = Shared().editState;
    // Nothing to do while the cursor stays on the same pixel, unless forced or an edit is running.
    if (x == lastPlayCursorX && !force && state == 0) return;
    const bool moved = x != lastPlayCursorX;
    lastPlayCursorX = x;
    if (!cursorOverlay || !cursorOverlay->isVisible()) {
        PositionCursorOverlay();
        if (!cursorOverlay || !cursorOverlay->isVisible()) return;
    }
    float p = 0;
    GetTrackScale(&p, nullptr);
    // The width passed on follows the size of a frame within limits: 0.5 pixels per frame gives 4
    // + 4 = 8, and 100 gives 85 + 4 = 89.
    const float w = std::clamp(p, 4.0f, 85.0f);
    if (moved || force) cursorOverlay->MoveCursor(x, static_cast<int>(w) + 4);
    // During an edit the overlay is repainted even when the cursor has not moved.
    if (state != 0) cursorOverlay->update();
}

// ---- the MIDI handles -------------------------------------------------------------------

void CTimelineView::HandToMidiSurface() {
    hx::tl::ControlSurface* surface = nullptr;
    // There is no break, so with several surfaces that drive clips the last one in the list is
    // used.
    for (hx::tl::ControlSurface* k : Shared().surfaces)
        if (k && k->DrivesClips()) surface = k;
    if (!surface) return;
    CComponentList selected;
    CollectSelectedClips(&selected);
    std::vector<const CComponent*> dmx;
    for (const CComponent* c : selected.RawArray())
        if (c && c->header.kind == kClipDmx) dmx.push_back(c);
    // With no DMX clip selected the surface is not called and keeps what it had.
    if (!dmx.empty()) surface->SetPendingClips(dmx);
}

#include "moc_TimelineView.cpp"
