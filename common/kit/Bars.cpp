/*
 * Implements a status bar that takes texts from any thread, a tool bar with a plain themed
 * background, and a tab bar that paints its own tabs. A status text is copied into a queue under a
 * mutex, and an event posted to the bar makes the UI thread move the queued texts into the pane
 * labels. The labels themselves have no lock, so only the UI thread may touch them. The tab bar
 * reports selection changes through SelChange, and a flag keeps a right press from reporting
 * twice.
 */
#include "common/kit/Bars.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

using namespace hx::kit;

namespace {

class ApplyQueueEvent : public QEvent {
public:
    static QEvent::Type eventType() {
        // Registered once, on first use. Initialization of a static local is thread-safe, which
        // matters because SetPaneText may create the first event on any thread.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    ApplyQueueEvent() : QEvent(eventType()) {}
    int command = CCustomStatusBar::kApplyCommand;
};

// Copies at most size-1 bytes of text into out, NUL-terminated, never ending
// inside a UTF-8 sequence.
void boundedCopy(char* out, size_t size, const char* text) {
    // Zeroing the whole buffer also supplies the final NUL, so the copy below never has to write
    // one.
    std::memset(out, 0, size);
    if (text == nullptr || size == 0) return;
    size_t n = strnlen(text, size - 1);
    // Reading text[n] is within bounds, because none of the n bytes before it was the NUL.
    if (n == size - 1 && text[n] != '\0') {
        // Cut: when the first byte left out continues a multi-byte character,
        // leave out that whole character.
        size_t k = n;
        while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        // With size 260, n starts at 259. If a three-byte character starts at byte 258, text[259]
        // is a continuation byte, k steps back to 258, and 258 bytes are copied. If text[259]
        // starts a new character, all 259 stay.
        n = k;
    }
    std::memcpy(out, text, n);
}

}  // namespace

// ---------------------------------------------------------------- CCustomStatusBar

CCustomStatusBar::CCustomStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    applyPolicy(this, themePolicy());
}

CCustomStatusBar::~CCustomStatusBar() {
    // Texts still queued are never shown.
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_Queue.clear();
}

// Replaces all panes, so earlier texts are lost and no label pointer may be kept across the call.
// An empty list leaves the bar without panes. Call it on the UI thread.
void CCustomStatusBar::SetIndicators(const std::vector<int>& widths) {
    for (QLabel* l : m_Panes) {
        removeWidget(l);
        delete l;
    }
    m_Panes.clear();
    for (size_t i = 0; i < widths.size(); ++i) {
        auto* label = new QLabel(QStringLiteral(" "), this);
        label->setMinimumWidth(widths[i]);
        label->setFrameShape(QFrame::NoFrame);
        // Text that looks like markup is shown as typed.
        label->setTextFormat(Qt::PlainText);
        // Pane 0 (the message pane) stretches; the others keep their width.
        if (i == 0)
            addWidget(label, 1);
        else
            addPermanentWidget(label, 0);
        m_Panes.push_back(label);
    }
}

bool CCustomStatusBar::SetPaneText(int pane, const char* text, bool update) {
    {
        // The lock covers only the append. It also keeps the reference to the new element valid
        // while it is filled, since no other thread can clear the queue meanwhile.
        std::lock_guard<std::mutex> lock(m_QueueLock);
        CStatusBarMsg& msg = m_Queue.emplace_back();
        msg.pane = pane;
        msg.update = update ? 1 : 0;
        boundedCopy(msg.text, sizeof msg.text, text);
    }
    if (QCoreApplication::instance() == nullptr) return false;
    // Posting is safe from any thread; only the apply, on the bar's own
    // thread, touches the panes.
    QCoreApplication::postEvent(this, new ApplyQueueEvent());
    // True means the event was posted, not that the text is already visible.
    return true;
}

bool CCustomStatusBar::event(QEvent* e) {
    if (e->type() == ApplyQueueEvent::eventType()) {
        applyQueue();
        return true;
    }
    // Everything else, painting and layout included, must reach the base class or the bar stops
    // working.
    return QStatusBar::event(e);
}

// Each SetPaneText call posts its own event, but the first one handled takes the whole queue.
// Three calls before the event loop runs give one apply pass and two empty passes. The mutex is
// not recursive and stays locked while the labels change, so nothing run from there may call
// SetPaneText or QueuedCount.
void CCustomStatusBar::applyQueue() {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (m_Queue.empty()) {
        ++m_nEmptyPasses;
        return;
    }
    ++m_nApplyPasses;
    for (const CStatusBarMsg& msg : m_Queue) setPaneTextNow(msg.pane, msg.text, msg.update != 0);
    m_Queue.clear();
    m_Queue.shrink_to_fit();
}

void CCustomStatusBar::setPaneTextNow(int pane, const char* text, bool update) {
    // A text may have been queued for a pane that does not exist, or no longer exists after
    // SetIndicators; it is dropped.
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size())) return;
    m_Panes[pane]->setText(QString::fromUtf8(text));
    // setText only schedules a paint; repaint draws at once, so the text shows even if the UI
    // thread is busy afterwards.
    if (update) m_Panes[pane]->repaint();
}

QString CCustomStatusBar::GetPaneText(int pane) const {
    if (pane < 0 || pane >= static_cast<int>(m_Panes.size())) return QString();
    return m_Panes[pane]->text();
}

int CCustomStatusBar::QueuedCount() const {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    return static_cast<int>(m_Queue.size());
}

void CCustomStatusBar::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(rect(), theme(ThemeColor::SFONDO_WINDOW));
    p.setPen(theme(ThemeColor::BORDER_LOWLINE));
    p.drawLine(0, 0, width(), 0);
    // Thin separators left of each permanent pane.
    p.setPen(theme(ThemeColor::GRAY_LINE));
    for (size_t i = 1; i < m_Panes.size(); ++i) {
        const int x = m_Panes[i]->geometry().left() - 3;
        p.drawLine(x, 3, x, height() - 3);
    }
    // The base class opens its own painter on this widget, and only one may be active at a time,
    // so this one has to end first.
    p.end();
    QStatusBar::paintEvent(e);
}

// ---------------------------------------------------------------- CCustomToolBar

CCustomToolBar::CCustomToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent) {
    applyPolicy(this, themePolicy());
}

// The base class is not called, so the style draws nothing over the fill; the buttons are child
// widgets and paint themselves.
void CCustomToolBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme(ThemeColor::SFONDO_WINDOW));
}

// ---------------------------------------------------------------- CCustomTabCtrl

CCustomTabCtrl::CCustomTabCtrl(QWidget* parent) : QTabBar(parent) {
    setDrawBase(false);
    setExpanding(false);
    setElideMode(Qt::ElideNone);
    setUsesScrollButtons(true);
    applyPolicy(this, themePolicy());
    connect(this, &QTabBar::currentChanged, this, [this](int index) {
        // A right press reports the change itself in mousePressEvent, so the report from here is
        // held back to avoid a second one.
        if (!m_bInRightPress) emit SelChange(index);
    });
}

QSize CCustomTabCtrl::tabSizeHint(int index) const {
    const QFontMetrics fm(font());
    // Leaves 12 pixels free on either side of the text and 5 above and below, as the text is drawn
    // centred.
    return QSize(fm.horizontalAdvance(tabText(index)) + 24, fm.height() + 10);
}

void CCustomTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    paintBackground(p, r,
                    Background{m_nBkMode, theme(ThemeColor::COLOR_BK_TEXT_VIDEO),
                               theme(ThemeColor::WTOOLBAR_BK_HI),
                               theme(ThemeColor::WTOOLBAR_BK_LOW)});
    const QColor outline = theme(ThemeColor::BORDER_HILINE);
    p.setPen(QPen(outline, 1));
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    p.setFont(font());
    p.setRenderHint(QPainter::Antialiasing, true);
    const int current = currentIndex();
    for (int i = 0; i < count(); ++i) {
        QRect tr = tabRect(i);
        if (!tr.intersects(r)) continue;
        tr.setBottom(tr.bottom() + 1);
        const bool selected = i == current;
        p.setPen(QPen(outline, 1));
        p.setBrush(selected ? SelectedFill() : theme(ThemeColor::SFONDO_WINDOW));
        // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the straight
        // edges sharp under antialiasing.
        p.drawRoundedRect(QRectF(tr).adjusted(0.5, 0.5, -0.5, -0.5), 5.0, 5.0);
        p.setPen(selected ? theme(ThemeColor::COLOR_BK_TEXT_EDIT)
                          : theme(ThemeColor::CLIP_3DBORDER_HI));
        p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, tabText(i).left(255));
    }
}

void CCustomTabCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::RightButton) {
        QTabBar::mousePressEvent(e);
        return;
    }
    e->accept();
    // Without tabs there is no selection to report, so the parent hears nothing.
    if (count() == 0) return;
    const int x = e->position().toPoint().x();
    int hit = -1;
    for (int i = 0; i < count(); ++i) {
        const QRect tr = tabRect(i);
        // Only x is compared, so the height of the press does not matter. For tabs at 0 and 50,
        // each 50 wide, x = 50 fits both, and the break gives it to the left one.
        if (x >= tr.left() && x <= tr.left() + tr.width()) {  // both edges count
            hit = i;
            break;
        }
    }
    // setCurrentIndex emits currentChanged before it returns, so the flag has to be set around
    // just this call.
    m_bInRightPress = true;
    if (hit >= 0) setCurrentIndex(hit);
    m_bInRightPress = false;
    // Whether or not a tab was hit, the parent hears of a selection change.
    emit SelChange(currentIndex());
}

void CCustomTabCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::RightButton) {
        QTabBar::mouseReleaseEvent(e);
        return;
    }
    e->accept();
    // On a release, buttons() holds the buttons still down, so the right button is not among them.
    emit RightButtonUp(e->buttons(), e->position().toPoint());
}

#include "moc_Bars.cpp"
