/*
 * Keeps a cursor column and repaints only the strips around its old and new places. Create has to
 * bind a view first; until then MoveCursor and paintEvent return at once. A move stores the column
 * and queues updates, and the later paint draws the ruler tick and hands the rest to the view's
 * PaintOverlay.
 */
#include "app/timeline/CursorOverlay.h"

#include <QPainter>
#include <QPaintEvent>
#include <algorithm>

#include "app/timeline/TimelineView.h"
#include "common/kit/KitTheme.h"

CTimelineCursorOverlay::CTimelineCursorOverlay(QWidget* parent) : QWidget(parent) {
    // Clicks and moves go to the rows below; nothing behind is erased.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setFocusPolicy(Qt::NoFocus);
}

CTimelineCursorOverlay::~CTimelineCursorOverlay() = default;

int CTimelineCursorOverlay::Create(CTimelineView* v) {
    if (!v) return 0;
    if (view) return 1;
    view = v;
    return 2;
}

void CTimelineCursorOverlay::MoveCursor(int x, int halfWidth) {
    if (!view) return;
    const int w = std::max(halfWidth, 2);
    const QRect client = rect();
    m_LastStrips.clear();
    auto strip = [&](int at) {
        if (at < client.left() || at > client.right()) return;
        const QRect r(at - w, 0, 2 * w + 1, client.height());
        m_LastStrips.push_back(r);
        update(r);
    };
    // Queued before cursorX is overwritten, or the old line would stay on screen; the initial -1
    // lies outside the client and is skipped.
    strip(cursorX);
    cursorX = x;
    strip(x);
}

void CTimelineCursorOverlay::paintEvent(QPaintEvent*) {
    if (!view || cursorX < 0) return;
    QPainter p(this);
    const QColor cursor = hx::kit::theme(ThemeColor::COLOR_TIM_CURSOR);
    p.setPen(QPen(cursor, 1));
    if (topMargin > 0) p.drawLine(cursorX, 10, cursorX, topMargin);
    p.translate(0, topMargin);
    view->PaintOverlay(&p);
}

#include "moc_CursorOverlay.cpp"
