/*
 * Hosts one timeline: zoom bar and ruler on top, the view below, the length button and scroll bar
 * at the bottom, all working on the dialog's own copy of the timeline. OnInitDialog builds them
 * and starts a 50 ms timer, whose tick reads the play position and from it drives the play cursor,
 * the header pictures and auto scroll. User scrolling and auto scroll both end in SetOffset; a
 * hold count in the shared state keeps the second quiet for a while after the first. Play keys
 * arrive through an event filter on the view or through the dialog's own key handler.
 */
#include "app/timeline/TimelineDialog.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/TimeRuler.h"
#include "app/timeline/TimelineCommands.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineZoom.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandBus.h"

// Starts at -1, below the bar's range of 0 to 30000, so the first auto scroll sets the bar even at
// position 0.
int LastAutoScrollBarPosition = -1;

TimelineDialog::TimelineDialog(QWidget* parent, const CTimeline* t, hx::CommandTarget* tabs,
                               hx::tl::TimelineLinks links)
    : CChildDialog(128, parent), m_pTabs(tabs), m_SharedState(links.state), m_Links(links) {
    // Must precede OnInitDialog, which passes m_Links to the view: the view then works on the
    // state held here.
    m_Links.state = &m_SharedState.Get();
    m_bClosable = 0;
    if (t) timeline.CopyFrom(*t);
    setOwnerTarget(tabs);
    for (int id :
         {32788, 32789, 32791, 32856, 32857, 32938, 33043, 33044, 33311, 33312, 33326, 33327,
          33352, 33353, 33469, 33471, 33548, 33549, 33717, 33728, 33729, 33782, 33784, 33837})
        onCommand(id, [this, id] { ForwardToParent(id); });
    onCommand(33077, [this] { FocusToTimeline(); });
}

TimelineDialog::~TimelineDialog() {
    StopPollingThread();
    if (zoomBar && ActiveZoomBar == zoomBar) ActiveZoomBar = nullptr;
    ActiveZoomBar = nullptr;
}

void TimelineDialog::ForwardToParent(int id) {
    if (m_pTabs) hx::CommandBus::instance().post(m_pTabs, id);
}

// The order matters: ruler and commands take the view as an argument, and the layout needs the
// bottom controls as well.
void TimelineDialog::OnInitDialog() {
    view = new CTimelineView(&timeline, this, m_pTabs, m_Links);
    zoomBar = new CTimelineZoom(this, &timeline, 20246, this, &Shared(), m_Links.project);
    zoomBar->ShowInParent(this);
    ruler = new CTimeRuler(this, view, m_pTabs);
    commands = new CTimelineCommands(view, m_pTabs);
    m_pLength = new QPushButton(this);
    CTimecode tc;
    tc.SetMs(timeline.header.length);
    m_pLength->setText(QString::fromStdString(tc.ToString()));
    m_pLength->setFocusPolicy(Qt::NoFocus);
    hx::kit::SetControlId(m_pLength, 1033);
    m_pScroll = new TimeLineScrollBar(this, &Shared());
    // The range stays the same for every timeline length and zoom; scrollUnitPixels, set in
    // UpdateScrollBar, says how many pixels one bar unit is worth.
    m_pScroll->setRange(0, 30000);
    hx::kit::SetControlId(m_pScroll, 1011);
    // Qt emits actionTriggered before the bar's value changes, so OnHScroll still reads the old
    // value and applies its own step in place of Qt's. Drags are left to sliderMoved below.
    connect(m_pScroll, &QScrollBar::actionTriggered, this, [this](int action) {
        Shared().autoScrollHoldCount = 5;
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnHScroll(0, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: OnHScroll(1, 0); break;
        case QAbstractSlider::SliderPageStepSub: OnHScroll(2, 0); break;
        case QAbstractSlider::SliderPageStepAdd: OnHScroll(3, 0); break;
        default: break;
        }
    });
    connect(m_pScroll, &QScrollBar::sliderMoved, this, [this](int p) { OnHScroll(5, p); });
    view->installEventFilter(this);
    view->show();
    // Comes after all controls exist, since a resize event runs LayoutControls, which tests only
    // view and zoomBar before using the others.
    resize(std::max(width(), 600), std::max(height(), 300));
    LayoutControls();
    view->OnInitialUpdate();
    UpdateScrollBar();
    StartPollingThread();
}

// Uses a timer on the dialog's own thread, not a second thread, so a tick cannot run in the middle
// of another handler's code. A repeated call restarts the timer without connecting it twice.
void TimelineDialog::StartPollingThread() {
    if (!m_pTimer) {
        m_pTimer = new QTimer(this);
        m_pTimer->setInterval(50);
        connect(m_pTimer, &QTimer::timeout, this, [this] { UpdateTick(); });
    }
    m_pTimer->start();
}

void TimelineDialog::StopPollingThread() {
    if (m_pTimer) m_pTimer->stop();
}

void TimelineDialog::resizeEvent(QResizeEvent* e) {
    CChildDialog::resizeEvent(e);
    LayoutControls();
}

// The view takes the full width, header column included, while the ruler starts right of that
// column. At 600 by 300, with h1 49 and h2 16, the ruler is 462 wide and the view 235 high.
void TimelineDialog::LayoutControls() {
    if (!view || !zoomBar) return;
    const int cx = width(), cy = height();
    const int w1 = 138;  // the track header column
    const int h1 = std::max(zoomBar->sizeHint().height(), 49);  // the ruler's rows and labels
    const int h2 = m_pScroll->sizeHint().height();
    zoomBar->setGeometry(0, 0, w1, h1);
    ruler->setGeometry(w1, 0, std::max(0, cx - w1), h1);
    view->setGeometry(0, h1, cx, std::max(0, cy - h1 - h2));
    const int lw = std::max(m_pLength->sizeHint().width(),
                            m_pLength->fontMetrics().horizontalAdvance(m_pLength->text()) + 24);
    m_pLength->setGeometry(0, cy - h2, lw, h2);
    m_pScroll->setGeometry(lw, cy - h2, std::max(0, cx - lw), h2);
    UpdateScrollBar();
}

int TimelineDialog::GetTimeline(CTimeline* out) {
    if (!out) return -1;
    out->CopyFrom(timeline);
    return 0;
}

int TimelineDialog::SetTimeline(const CTimeline* source) {
    if (!source) return -1;
    timeline.CopyFrom(*source);
    return 0;
}

// Without full only the timeline copy is fetched again, and nothing is repainted.
void TimelineDialog::Reload(bool full) {
    if (m_Links.project) m_Links.project->FetchTimeline(&timeline);
    if (!full) return;
    if (zoomBar) zoomBar->Refresh(true);
    if (!view) {
        RefreshRuler();
        return;
    }
    // The ruler reads the view's timeline, which the view's refresh has just
    // fetched with its marks: fetched once, not once more for the ruler.
    view->Refresh(true);
    if (ruler) ruler->ApplyZoom();
}

void TimelineDialog::ReloadViewFromProject() {
    if (view) view->ReloadFromProject();
}

// The ruler goes before the scroll bar, whose scale is computed from the ruler's scrollable width.
void TimelineDialog::ApplyZoomAndRepaint(bool) {
    if (view) view->ApplyZoom();
    if (ruler) ruler->ApplyZoom();
    UpdateScrollBar();
}

void TimelineDialog::InvalidateRuler() {
    if (ruler) ruler->update();
}

void TimelineDialog::RefreshRuler() {
    if (m_Links.project) m_Links.project->FetchTimeline(&timeline);
    if (ruler) ruler->Refresh();
}

void TimelineDialog::UpdatePlayCursor() {
    if (IsShown() && view) view->UpdatePlayCursor(true);
}

// Returns to the position UpdateTick read last, which is the last one seen while this dialog was
// shown.
void TimelineDialog::RestorePlayPosition() {
    AppPlayKernel* k = m_Links.Kernel();
    if (!k) return;
    k->Seek(static_cast<double>(playPositionMs), 0);
    k->Pause();
}

void TimelineDialog::FocusToTimeline() {
    if (view) view->setFocus();
    ActiveZoomBar = zoomBar;
}

int TimelineDialog::RulerScrollableWidth() const {
    return ruler ? ruler->ScrollableWidth() : 0;
}

void TimelineDialog::UpdateScrollBar() {
    if (!m_pScroll) return;
    const int extent = ruler ? RulerScrollableWidth() + 100 : 0;
    // The page comes from the scale of the previous call. With an extent of 10100 and the minimum
    // page of 330, one bar unit becomes 10100 / 29670, about 0.34 pixels.
    const int page = std::max(330, static_cast<int>(100.0f / scrollUnitPixels + 0.499f));
    scrollUnitPixels = static_cast<float>(extent) / static_cast<float>(30000 - page);
    // The scale is a divisor here and in the scroll methods, so the zero that results without a
    // ruler must not stay.
    if (scrollUnitPixels == 0.0f) scrollUnitPixels = 1.0f;
    m_pScroll->setPageStep(page);
    if (extent > 100) {
        m_pScroll->setEnabled(true);
    } else {
        m_pScroll->setEnabled(false);
        scrollOffset = 0;
    }
}

// Ruler and view have to get the same offset, or the time labels would no longer stand above their
// clips.
void TimelineDialog::SetOffset(int offset) {
    if (ruler) ruler->SetScrollX(offset);
    if (view) view->SetScrollX(offset);
}

void TimelineDialog::ScrollToBarPosition(int position) {
    const int offset = static_cast<int>(static_cast<float>(position) * scrollUnitPixels);
    scrollOffset = offset;
    SetOffset(offset);
}

// Codes 0 and 2 step back, 1 and 3 step forward, 4 and 5 take the given position. A step is worth
// about 100 pixels at any zoom: at 0.34 pixels per unit it is some 294 units. The value is read
// back after setValue because the bar clamps it to its range.
void TimelineDialog::OnHScroll(int code, int position) {
    Shared().autoScrollHoldCount = 5;
    if (!m_pScroll) return;
    const float step = std::max(1.0f, 100.0f / scrollUnitPixels);
    switch (code) {
    case 4:
    case 5:
        m_pScroll->setValue(position);
        ScrollToBarPosition(m_pScroll->value());
        break;
    case 0:
    case 2:
        m_pScroll->setValue(static_cast<int>(static_cast<float>(m_pScroll->value()) - step));
        ScrollToBarPosition(m_pScroll->value());
        break;
    case 1:
    case 3:
        m_pScroll->setValue(static_cast<int>(static_cast<float>(m_pScroll->value()) + step));
        ScrollToBarPosition(m_pScroll->value());
        break;
    default: break;
    }
}

void TimelineDialog::CenterPlayCursor() {
    if (!ruler || !view) return;
    const int extent = RulerScrollableWidth();
    const int x = view->PlayPositionToX(0);
    int x0 = 0;
    view->GetTrackScale(nullptr, &x0);
    // Example: width 1138, x0 138, scroll 200 and x 900 give 200 + 900 - 500 = 600, which brings
    // the play cursor to x 500. Near the start of the timeline the offset stops at 0.
    const int offset = std::max(0, view->GetScrollX() + x - (width() - x0) / 2);
    SetOffset(offset);
    if (extent > 0)
        m_pScroll->setValue(static_cast<int>(static_cast<float>(offset) / scrollUnitPixels));
    update();
}

void TimelineDialog::AutoScroll() {
    if (!ruler || !m_Links.Kernel()) return;
    // Each call uses up one count. A user scroll sets 5 and calls come about every 200 ms, so auto
    // scroll pauses for roughly a second.
    if (Shared().autoScrollHoldCount > 0) {
        --Shared().autoScrollHoldCount;
        return;
    }
    if (Shared().autoScrollHoldCount < 0) Shared().autoScrollHoldCount = 0;
    const int state = Shared().editState;
    if (RulerScrollableWidth() == 0 || g_ConfigStore.mainConfig.isAutoScrollEnabled == 0 ||
        state == 2 || state == 3 || state == 4 || state == 8 || state == 12 || !view)
        return;
    int x0 = 0;
    view->GetTrackScale(nullptr, &x0);
    const int L = 0, R = width();
    const int w = R - L - x0;
    const int x = view->PlayPositionToX(0);
    // Scrolls only near the edges. With R 1138 and x0 138, w is 1000 and x must lie in 139 to 217
    // or 1059 to 1387; a play cursor further away is not followed.
    if (x <= x0 || x >= R + w / 4 || (x0 + 80 <= x && x <= R - 80)) return;
    const int size = g_ConfigStore.mainConfig.iAutoScrollSize;
    const float factor = static_cast<float>(size > 0 ? size : 100) / 100.0f;
    // Moves a third of the way per call, so the view glides over several calls. With x 1100, w
    // 1000, size 100 and scroll 400, the step is 600 / 3 = 200 and the offset 600.
    const int offset = std::max(0,
                                static_cast<int>(static_cast<float>(x - w / 2) / 3.0f * factor +
                                                 static_cast<float>(view->GetScrollX())));
    SetOffset(offset);
    const int position = static_cast<int>(static_cast<float>(offset) / scrollUnitPixels);
    if (position != LastAutoScrollBarPosition) {
        LastAutoScrollBarPosition = position;
        // Blocked so that moving the bar from here is not taken for a user scroll, which would set
        // the hold count again.
        const QSignalBlocker block(m_pScroll);
        m_pScroll->setValue(position);
    }
}

void TimelineDialog::UpdateTick() {
    if (!IsShown()) return;
    if (clipRefreshTicks > 50) {
        clipRefreshTicks = 0;
        // The caches tell no change count yet: the clips are drawn from their own copies.
    }
    bool playing = false;
    if (AppPlayKernel* k = m_Links.Kernel()) {
        playPositionMs = static_cast<int64_t>(k->GetShownPositionMs());
        playing = k->GetState() == kPlayPlaying;
    }
    // While playing, the cursor is updated here only on the tick that also scrolls; otherwise on
    // each tick. The test must stay ahead of the reset of scrollTicks below.
    if (view && (!playing || scrollTicks == 4)) view->UpdatePlayCursor(false);
    if (scrollTicks == 4) {
        scrollTicks = 0;
        AutoScroll();
    }
    if (pictureTicks > 1) {
        pictureTicks = 0;
        if (m_Links.Kernel() && view) view->PaintHeaderPictures(playPositionMs);
    }
    if (outlineTicks > 5) {
        outlineTicks = 0;
        if (view && !playing) view->RepaintAllOutlines();
    }
    // Comes due about every 40 seconds while shown (801 ticks of 50 ms). If playback is running
    // then, the post is skipped and the count starts over.
    if (autosaveTicks > 800) {
        autosaveTicks = 0;
        if (!playing && m_pTabs) hx::CommandBus::instance().post(m_pTabs, 33217);
    }
    // Counting after the checks makes a reset counter start the next tick at 1: scrolling runs
    // every 4 ticks, pictures every 2, outlines every 6.
    ++outlineTicks;
    ++clipRefreshTicks;
    ++scrollTicks;
    ++autosaveTicks;
    ++pictureTicks;
}

// True means the key is used up, which holds for the shuttle keys alone. Space toggles play but
// returns false, so the key still travels on to the view and its parents.
bool TimelineDialog::HandlePlayKey(int key, Qt::KeyboardModifiers mods) {
    AppPlayKernel* k = m_Links.Kernel();
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    const int combo = (shift ? 1 : 0) + (ctrl ? 2 : 0);  // 0 none, 1 Shift, 2 Ctrl, 3 both
    if (key == Qt::Key_Space) {
        if (k) {
            if (k->GetState() == kPlayPlaying)
                k->Pause();
            else
                k->Play(0);
        }
        ForwardToParent(33471);
        return false;
    }
    const int step = k ? k->ShuttleStep() : 0;
    int next;
    switch (key) {
    case Qt::Key_J: {
        static constexpr int kBack[4] = {0, -2, -1, -3};
        // Plain J lowers the current step by one on each press: 0, -1, -2. With a modifier the
        // step is fixed instead: Shift -2, Ctrl -1, both -3. L mirrors this upwards.
        next = combo == 0 ? step - 1 : kBack[combo];
        break;
    }
    case Qt::Key_K: next = 0; break;
    case Qt::Key_L: {
        static constexpr int kFwd[4] = {0, 2, 1, 3};
        next = combo == 0 ? step + 1 : kFwd[combo];
        break;
    }
    case Qt::Key_P: {
        static constexpr int kSteps[4] = {4, 6, 5, 7};
        next = kSteps[combo];
        break;
    }
    case Qt::Key_U: {
        static constexpr int kSteps[4] = {-4, -6, -5, -7};
        next = kSteps[combo];
        break;
    }
    default: return false;
    }
    SetShuttleStep(k, next);
    return true;
}

bool TimelineDialog::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(e);
        // Returning true keeps the key from the view.
        if (HandlePlayKey(ke->key(), ke->modifiers())) return true;
    } else if (e->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        // Releasing the left button ends the hold, so the next AutoScroll call may scroll again.
        Shared().autoScrollHoldCount = 0;
    }
    return CChildDialog::eventFilter(watched, e);
}

void TimelineDialog::keyPressEvent(QKeyEvent* e) {
    // A key the view had goes on to its parents, this dialog among them,
    // when nobody took it: the filter on the view has handled it already,
    // and Space handled twice would start play and stop it at once.
    const QWidget* focus = QApplication::focusWidget();
    // A key that a child of the view ignores passes through the view as well, so the filter has
    // seen it too.
    const bool seen = view && focus && (focus == view || view->isAncestorOf(focus));
    if (!seen && HandlePlayKey(e->key(), e->modifiers())) return;
    CChildDialog::keyPressEvent(e);
}

#include "moc_TimelineDialog.cpp"
