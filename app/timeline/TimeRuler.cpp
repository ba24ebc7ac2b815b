/*
 * Draws the time scale, marks, active area and markers of a timeline view, and turns mouse input
 * on them into seeks and edits. The data is the view's own timeline copy: Refresh fetches headers
 * and marks into it, and the gestures store their changes back to the project. A press chooses the
 * mode in m_Drag, moves act on that mode, and the release stores the result and resets it. Times
 * become pixels through m_Scale and m_nScrollX, so ApplyZoom has to run whenever the header's zoom
 * changes. Other parts of the program hear of changes through command ids posted to the tabs.
 */
#include "app/timeline/TimeRuler.h"
#include "app/timeline/edit/ClipLists.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/arrange/Arranger.h"
#include "app/timeline/arrange/MarkerFiles.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

using namespace hx::tl;

namespace {
// Yellow fills an ordinary marker and magenta one that pauses play; the third colour outlines and
// labels a selected marker.
const QColor kYellow(250, 250, 0), kMagenta(255, 0, 255), kSelected(255, 90, 90);
}  // namespace

CTimeRuler::CTimeRuler(QWidget* parent, CTimelineView* view, hx::CommandTarget* tabs)
    : QWidget(parent), m_pView(view), m_pTabs(tabs), m_Shared(view ? &view->Shared() : nullptr) {
    // Without tracking, moves would arrive only with a button down, and the pointing hand over a
    // marker would not show.
    setMouseTracking(true);
    ApplyZoom();
}

void CTimeRuler::SetScrollX(int x) {
    if (x == m_nScrollX) return;
    m_nScrollX = x;
    update();
}

int CTimeRuler::ScrollableWidth() const {
    if (!m_pView) return 0;
    const double frames = static_cast<double>(MsToFrame(m_pView->timeline.header.length));
    const double px = frames * static_cast<double>(m_Scale.pixelsPerFrame);
    // The 50 leaves some room past the timeline's end at full scroll: 10000 frames at 0.5 pixels
    // are 5000 pixels, so a ruler 850 wide scrolls by 5000 - 800 = 4200. A timeline that fits
    // gives 0.
    return std::max(0, static_cast<int>(px) - (width() - 50));
}

void CTimeRuler::ApplyZoom() {
    if (!m_pView) return;
    const CTimelineData& h = m_pView->timeline.header;
    m_Scale = ScaleFor(h.zoomLevel, h.zoomPercent, CTimecode().GetFps());
    update();
}

void CTimeRuler::Refresh() {
    // The ruler draws the header's scale and times and the markers: the
    // view's clips are not fetched for it.
    if (CProject* project = Project()) {
        project->FetchTimelineHeaders(&m_pView->timeline);
        project->FetchTimelineMarks(&m_pView->timeline);
    }
    // Comes after the fetch because the zoom is part of the header just read.
    ApplyZoom();
}

int CTimeRuler::FrameToX(double frame) const {
    return RulerFrameToX(m_Scale, frame, m_nScrollX);
}

int CTimeRuler::MarkerTipX(int64_t timeMs) const {
    return MarkerX(m_Scale, timeMs, m_nScrollX);
}

void CTimeRuler::Post(int id) {
    // Posted to the tabs, not sent to the view as the context menu's commands are; without tabs
    // nothing happens.
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, id);
}

// ---- painting --------------------------------------------------------------------

void CTimeRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    using hx::kit::theme;
    const int W = width(), B = height();
    p.fillRect(rect(), theme(ThemeColor::SFONDO_WINDOW));
    p.setPen(theme(ThemeColor::GRAY_LINE));
    p.drawLine(0, 0, W, 0);
    p.drawLine(0, B - 1, W, B - 1);
    p.drawLine(0, 0, 0, B);
    if (!m_pView) return;
    CTimeline& t = m_pView->timeline;
    const CTimelineData& h = t.header;
    const int64_t lengthFrames = MsToFrame(h.length);
    // The timeline's end in widget pixels: 1000 frames at 2 pixels, scrolled by 500, end at 1500.
    const int endX =
        static_cast<int>(static_cast<double>(lengthFrames) * m_Scale.pixelsPerFrame) - m_nScrollX;
    // Keeps ticks and their labels from running past the end when the end lies inside the ruler.
    if (W > endX) p.setClipRect(0, 0, endX + 1, B);

    // The scale.
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    const bool frameScale = g_ConfigStore.mainConfig.iUseFrameScale != 0;
    for (const RulerTick& tick : VisibleTicks(m_Scale, lengthFrames, m_nScrollX, W)) {
        p.setPen(theme(ThemeColor::GRAY_HILINE));
        p.drawLine(tick.x, kScaleTop, tick.x, kScaleTop + (tick.longTick ? 7 : 4));
        if (!tick.label) continue;
        QString text;
        if (frameScale) {
            text = QString::asprintf("%07lld", static_cast<long long>(tick.frame));
        } else {
            CTimecode tc;
            tc.SetFrame(static_cast<double>(tick.frame));
            // The header's offset is in milliseconds and the timecode takes microseconds, so 2500
            // becomes 2500000.
            tc.SetOffsetUs(static_cast<int64_t>(h.timecodeOffset * 1000.0));
            text = QString::fromStdString(tc.ToString());
        }
        p.setPen(theme(ThemeColor::COLOR_FG_TEXT));
        p.drawText(tick.x + 2, kScaleTop + 7 + p.fontMetrics().ascent(), text);
    }
    // The clip is for the scale only; brackets, the active area and markers may be drawn beyond
    // the end.
    p.setClipping(false);
    if (W > endX) {
        p.setPen(theme(ThemeColor::GRAY_HILINE));
        p.drawLine(endX, 0, endX, B);
    }

    // Mark in and out brackets.
    auto bracket = [&](double ms, bool in) {
        // A negative time stands for a mark that is not set.
        if (ms < 0) return;
        const double frame = static_cast<double>(MsToFrame(ms));
        // The cast cuts off the fraction, so the added 1.499 rounds and shifts right by one: frame
        // 100 at 0.5 pixels, scrolled by 10, gives 41.499 and so 41.
        const int x = static_cast<int>(frame * m_Scale.pixelsPerFrame - m_nScrollX + 1.499);
        if (x + 6 <= 0 || x - 6 >= W) return;
        p.setPen(QPen(theme(in ? ThemeColor::COLOR_MRKIN_COL : ThemeColor::COLOR_MRKOUT_COL), 2));
        // The arms point into the marked range: right from the in mark, left from the out mark.
        const int d = in ? 7 : -6;
        p.drawLine(in ? x + 1 : x, kScaleTop + 1, in ? x + 1 : x, B - 2);
        p.drawLine(x, kScaleTop + 2, x + d, kScaleTop + 2);
        p.drawLine(x, B - 2, x + d, B - 2);
    };
    bracket(h.markIn, true);
    bracket(h.markOut, false);

    // The active area: one band in its row.
    const int ax0 = FrameToX(static_cast<double>(MsToFrame(h.activeAreaStart)));
    const int ax1 =
        FrameToX(static_cast<double>(MsToFrame(h.activeAreaStart + h.activeAreaLength)));
    if (h.activeAreaLength > 0) {
        // At least one pixel wide, so a short area does not vanish when zoomed out.
        const QRect band(ax0, kAreaTop + 2, std::max(1, ax1 - ax0), kScaleTop - kAreaTop - 3);
        p.fillRect(band, theme(ThemeColor::COLOR_MRKIN_COL).darker(140));
        p.setPen(theme(ThemeColor::COLOR_FG_TEXT));
        // An outline drawn with a one-pixel pen reaches one pixel past its rectangle at the right
        // and bottom, hence the smaller rectangle.
        p.drawRect(band.adjusted(0, 0, -1, -1));
    }
    p.setPen(theme(ThemeColor::GRAY_LINE));
    p.drawLine(0, kAreaTop, W, kAreaTop);
    p.drawLine(0, kScaleTop, W, kScaleTop);

    // The markers.
    QFont small = p.font();
    small.setPixelSize(8);
    p.setFont(small);
    // Held until painting ends, so the list stays locked while the loop reads its markers.
    CLockGuard g(t.marks.m_LockB, 0);
    for (const CMarkerPoint* m : t.marks.RawArray()) {
        if (!m) continue;
        const int x = MarkerTipX(m->time);
        if (x + 8 <= 0 || x - 8 >= W) continue;
        const QColor fill = m->pauseOnMark ? kMagenta : kYellow;
        const bool selected = MarkSelected(*m) != 0;
        // A marker with a jump key gets a triangle five pixels taller, and its label is "P" and
        // the key in place of its number.
        const int b = m->jumpKey ? 45 : 40;
        QPolygon tri;
        tri << QPoint(x - 5, b) << QPoint(x + 1, 34) << QPoint(x + 7, b);
        p.setBrush(fill);
        p.setPen(selected ? kSelected : theme(ThemeColor::SFONDO_WINDOW_LOW));
        p.drawPolygon(tri);
        QString label = m->jumpKey ? QString("P%1").arg(m->jumpKey) : QString::number(m->number);
        // The description is a fixed array, and the bounded length keeps the read inside it even
        // if no terminating zero is present.
        const QString name = QString::fromUtf8(
            m->description, static_cast<int>(strnlen(m->description, sizeof m->description)));
        QRect box(x - 9, kScaleTop, 20, 8);
        if (m->showDescription && !name.isEmpty()) {
            label = (label + "-" + name).toUpper();
            const int n = static_cast<int>(name.size());
            // Ten pixels for each letter of the name, centred on the tip: a five-letter name at x
            // 200 gets a box from 176, 50 wide.
            box = QRect(x - 5 * n + 1, kScaleTop, 10 * n, 8);
        }
        p.setPen(selected ? kSelected : fill);
        p.drawText(box, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, label);
    }
    p.setBrush(Qt::NoBrush);
}

CProject* CTimeRuler::Project() const {
    // Looked up at each call and not kept, so callers test for null each time.
    return m_pView ? m_pView->Links().project : nullptr;
}

AppPlayKernel* CTimeRuler::Kernel() const {
    return m_pView ? m_pView->Links().Kernel() : nullptr;
}

// ---- mouse -----------------------------------------------------------------------

void CTimeRuler::Scrub(int x) {
    AppPlayKernel* k = Kernel();
    // A move edit in progress owns the play position, so scrubbing does nothing during one.
    if (!k || Shared().editState == hx::tl::kEditMove) return;
    const int64_t frame = RulerXToFrame(m_Scale, x, m_nScrollX);
    // The shared cursor frame takes the value as computed; only the seek below is held at 0 or
    // above.
    DragContext().cursorFrame = static_cast<double>(frame);
    k->Pause();
    // Runs on the press and again on each scrub move, while the release calls EndScrub once.
    k->BeginScrub(0);
    k->SeekFrames(static_cast<double>(std::max<int64_t>(0, frame)));
    Post(33471);
}

void CTimeRuler::StoreMarks() {
    // Project() is null without a view, so this test covers m_pView as well.
    if (CProject* project = Project()) project->StoreTimelineMarks(&m_pView->timeline);
}

void CTimeRuler::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_pView) return;
    const QPoint pt = e->position().toPoint();
    CTimeline& t = m_pView->timeline;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    // Marker and active-area drags measure their distance from this frame.
    m_dAnchorFrame = static_cast<double>(RulerXToFrame(m_Scale, pt.x(), m_nScrollX));
    // Presses in this row end here and never scrub or reach the markers.
    if (pt.y() >= kAreaTop && pt.y() < kScaleTop) {
        // The active area: an edge trims it, the body moves it.
        const CTimelineData& h = t.header;
        const int x0 = FrameToX(static_cast<double>(MsToFrame(h.activeAreaStart)));
        const int x1 =
            FrameToX(static_cast<double>(MsToFrame(h.activeAreaStart + h.activeAreaLength)));
        if (pt.x() < x0 - 3 || pt.x() > x1 + 3) return;
        // The start edge is tested first, so it wins on a narrow area: with edges at 100 and 102,
        // a press at 101 trims the start and one at 104 trims the end.
        m_Drag = std::abs(pt.x() - x0) <= 3 ? Drag::AreaIn
            : std::abs(pt.x() - x1) <= 3    ? Drag::AreaOut
                                            : Drag::AreaMove;
        Shared().editState = m_Drag == Drag::AreaIn ? hx::tl::kEditTrimIn
            : m_Drag == Drag::AreaOut               ? hx::tl::kEditTrimOut
                                                    : hx::tl::kEditMove;
        if (CProject* project = Project()) {
            // Refresh fetches only headers and marks, but the release hands the whole timeline to
            // StoreTimeline, so the rest has to be brought up to date first. The undo step must
            // come before the first change.
            project->FetchTimeline(&t);
            project->RecordUndo(&t, "Movie Change", true);
        }
        // Taken after the fetch, so the moves start from the project's current values.
        m_AreaStart = t.header;
        return;
    }
    // A press without Ctrl moves the play position at once, even on a marker; with Ctrl the
    // selection can change while the position stays.
    if (!ctrl) {
        m_Drag = Drag::Scrub;
        Scrub(pt.x());
    }
    const int hit = HitMarker(t.marks, m_Scale, m_nScrollX, pt.x(), pt.y());
    if (hit < 0) {
        // A plain or Shift press on empty ruler clears the marker selection, and the drag goes on
        // as a scrub.
        if (!ctrl) {
            for (CMarkerPoint* m : t.marks.RawArray()) MarkSelected(*m) = 0;
            StoreMarks();
        }
        update();
        return;
    }
    // Ctrl or Shift adds the marker to the selection; a plain press leaves it the only one
    // selected.
    if (!ctrl && !shift)
        for (CMarkerPoint* m : t.marks.RawArray()) MarkSelected(*m) = 0;
    MarkSelected(*t.marks.GetAt(hit)) = 1;
    // When the setting is on, markers move only with Shift held; otherwise a press can always drag
    // them.
    const bool unlocked = g_ConfigStore.mainConfig.iUseShiftToUnlock == 0 || shift;
    if (unlocked) {
        // The play position follows the marker under the pointer.
        m_Drag = Drag::Marker;
        m_nHitMarker = hit;
        // One start time for each marker, in list order, so each move works from the times at the
        // press and not from the last step.
        m_DragStart.clear();
        for (const CMarkerPoint* m : t.marks.RawArray()) m_DragStart.push_back(m->time);
        if (CProject* project = Project()) project->RecordUndo(&t, "Move Marker", true);
        Shared().editState = kEditMarkDrag;
    } else if (m_Drag == Drag::Scrub) {
        // A locked marker is selected only; the position has jumped to the press but does not
        // follow the pointer further.
        m_Drag = Drag::None;
    }
    // Stores the new selection now; the moved times follow at the release.
    StoreMarks();
    update();
}

void CTimeRuler::mouseMoveEvent(QMouseEvent* e) {
    if (!m_pView) return;
    const QPoint pt = e->position().toPoint();
    CTimeline& t = m_pView->timeline;
    switch (m_Drag) {
    case Drag::None:
        setCursor(HitMarker(t.marks, m_Scale, m_nScrollX, pt.x(), pt.y()) >= 0
                      ? Qt::PointingHandCursor
                      : Qt::ArrowCursor);
        return;
    case Drag::Scrub: Scrub(pt.x()); return;
    case Drag::Marker: {
        const double cursor = static_cast<double>(RulerXToFrame(m_Scale, pt.x(), m_nScrollX));
        const double d = std::trunc(cursor - m_dAnchorFrame);
        // The distance is converted without its sign, which is put back in the call, so left and
        // right drags round alike. At 25 frames a second, going from frame 100 to 90 gives d =
        // -10, dMs = 400 and a shift of -400.
        const auto dMs = static_cast<int64_t>(std::trunc(FrameToMs(std::fabs(d))));
        const int64_t followed = DragSelectedMarkers(
            t.marks, m_DragStart, d < 0 ? -dMs : dMs, static_cast<int64_t>(FrameToMs(1)),
            static_cast<int64_t>(t.header.length), m_nHitMarker);
        // A negative result means there is no marker time to seek to.
        if (followed >= 0)
            if (AppPlayKernel* k = Kernel())
                k->SeekFrames(static_cast<double>(MsToFrame(static_cast<double>(followed))));
        update();
        Post(32841);
        return;
    }
    default: {
        double cursor = static_cast<double>(RulerXToFrame(m_Scale, pt.x(), m_nScrollX));
        // The area is put back to its state at the press and the whole distance applied again, so
        // rounding does not add up over many moves.
        t.header.activeAreaStart = m_AreaStart.activeAreaStart;
        t.header.activeAreaLength = m_AreaStart.activeAreaLength;
        // 0 moves the whole area, 1 trims its start and 2 its end.
        const int kind = m_Drag == Drag::AreaMove ? 0 : m_Drag == Drag::AreaIn ? 1 : 2;
        DragActiveArea(t.header, kind, m_dAnchorFrame, &cursor, m_Scale.pixelsPerFrame);
        update();
        return;
    }
    }
}

void CTimeRuler::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const Drag drag = m_Drag;
    m_Drag = Drag::None;
    // Called after any kind of drag, since a marker drag may also have begun with a scrub.
    if (AppPlayKernel* k = Kernel()) k->EndScrub();
    if (drag == Drag::Marker) {
        StoreMarks();
    } else if (drag == Drag::AreaMove || drag == Drag::AreaIn || drag == Drag::AreaOut) {
        // The undo step was recorded at the press, so only the result is stored, and the kernel is
        // told after that.
        if (CProject* project = Project()) project->StoreTimeline(&m_pView->timeline);
        if (AppPlayKernel* k = Kernel()) k->NotifyClipsChanged();
    }
    // Clears the state the press set for an area or marker drag; left in kEditMove, it would block
    // Scrub.
    Shared().editState = 0;
    Post(33077);
    update();
}

void CTimeRuler::mouseDoubleClickEvent(QMouseEvent* e) {
    if (!m_pView) return;
    const QPoint pt = e->position().toPoint();
    const int hit = HitMarker(m_pView->timeline.marks, m_Scale, m_nScrollX, pt.x(), pt.y());
    // Set on a miss too, so the shared context does not keep the hit of an earlier double click.
    DragContext().pointHit = hit >= 0 ? 1 : 0;
    if (hit < 0) return;
    DragContext().editMarkerIndex = hit;
    // Qt delivers a press and release before the double click, so the marker is already selected
    // by now.
    EditMarker(hit);
}

void CTimeRuler::contextMenuEvent(QContextMenuEvent* e) {
    if (!m_pView) return;
    QMenu menu(this);
    const struct {
        const char* text;
        int id;
    } kItems[] = {{"Add new Marker at cursor point", 33251},
                  {"Remove Marker at cursor point", 33254},
                  {"Remove Selected Markers", 33263},
                  {"Remove All Markers", 33255}};
    for (const auto& item : kItems) {
        QAction* a = menu.addAction(QString::fromStdString(hx::translateText(item.text)));
        const int id = item.id;
        // These four commands go straight to the view, which carries them out; the two exports
        // below run in the ruler itself.
        connect(a, &QAction::triggered, this,
                [this, id] { hx::CommandBus::instance().send(m_pView, id); });
    }
    menu.addSeparator();
    connect(menu.addAction(QString::fromStdString(hx::translateText("Export Chapter to MRK File"))),
            &QAction::triggered, this, [this] { ExportChapters(false); });
    connect(menu.addAction(QString::fromStdString(
                hx::translateText("Export Chapters to MRK File(Dvds Format)"))),
            &QAction::triggered, this, [this] { ExportChapters(true); });
    menu.exec(e->globalPos());
}

// ---- chapters and the marker editor ------------------------------------------------

bool CTimeRuler::ExportChapters(bool dvd) {
    CProject* const owner = Project();
    if (!owner) return false;
    CTimeline& t = m_pView->timeline;
    // The chapters are gathered into a list of their own, which is what gets written.
    CMarkerPointList chapters;
    ChapterMarkers(t, chapters);
    hx::FileDialogRequest req;
    req.owner = window();
    req.title = dvd ? "Export Chapters to MRK File(Dvds Format)" : "Export Chapter to MRK File";
    // Zeroed, so the buffer reads as an empty string if nothing is written into it.
    char folder[260] = {};
    owner->GetMiscFolder(folder);
    req.folder = folder;
    char project[260] = {};
    owner->GetProjectFileName(project);
    req.fileName = ProposedMarkerName(project);
    req.filters = {"Chapter Markers File|*.MRK"};
    const auto path = hx::chooseSaveFile(req);
    // A cancelled file dialog returns false, just as a missing project or a failed write does.
    if (!path) return false;
    return WriteMarkerFile(chapters, *path, dvd);
}

bool CTimeRuler::EditMarker(int index) {
    if (!m_pView) return false;
    CTimeline& t = m_pView->timeline;
    // Fetched before the index is checked, because the fetch may change how many markers there
    // are.
    if (CProject* project = Project()) project->FetchTimelineMarks(&t);
    if (index < 0 || index >= t.marks.GetSize()) return false;
    CMarkerPoint& m = *t.marks.GetAt(index);
    hx::clipui::MarkerEditorDialog dialog(window());
    dialog.m_strDescription.assign(m.description, strnlen(m.description, sizeof m.description));
    dialog.m_nShowDescription = m.showDescription;
    dialog.m_nPausePlay = m.pauseOnMark;
    // Only 0 to 9 are valid, and 0 means no jump key; the same limits apply when the value is read
    // back.
    dialog.m_nSpecialPosition = std::clamp(static_cast<int>(m.jumpKey), 0, 9);
    CTimecode tc;
    tc.SetMs(static_cast<double>(m.time));
    // The same offset as in the ruler's labels, so the dialog shows the time the scale shows.
    tc.SetOffsetUs(static_cast<int64_t>(t.header.timecodeOffset * 1000.0));
    std::string timecode(1, ' ');
    timecode += tc.ToNominalString();
    dialog.m_strTimecode = std::move(timecode);
    // A caller can set runModal to run the dialog its own way; either way, any result but 1 leaves
    // the marker unchanged.
    const int r = runModal ? runModal(dialog, "MarkerEditor") : dialog.DoModal();
    if (r != 1) return false;
    // Clearing first and copying at most one byte less than the array holds keeps a terminating
    // zero; a longer text is cut.
    std::memset(m.description, 0, sizeof m.description);
    std::memcpy(m.description, dialog.m_strDescription.data(),
                std::min(dialog.m_strDescription.size(), sizeof m.description - 1));
    m.showDescription = dialog.m_nShowDescription ? 1 : 0;
    m.pauseOnMark = dialog.m_nPausePlay ? 1 : 0;
    m.jumpKey = static_cast<uint8_t>(std::clamp(dialog.m_nSpecialPosition, 0, 9));
    StoreMarks();
    if (CProject* project = Project()) project->StoreTimeline(&t);
    update();
    // Posted after the stores, so whoever handles it finds the new values in the project.
    Post(32840);
    return true;
}

#include "moc_TimeRuler.cpp"
