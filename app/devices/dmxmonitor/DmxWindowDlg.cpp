/*
 * Shows one of four DMX universes as a scrolled grid of 512 numbered cells. The renderer's thread
 * copies all four universes into m_Incoming under m_IncomingLock; a timer on the window's thread
 * makes Poll copy the selected one into m_Values, fetch the ownership marks into m_Second and
 * repaint when either block differs from what was painted last. The grid view keeps no values of
 * its own: it paints from the window's arrays and derives cell positions from its scroll bars. Two
 * free functions move the window's rectangle to and from a project's preset slots.
 */
#include "app/devices/dmxmonitor/DmxWindowDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/model/Project.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"
#include "common/kit/WindowPlacement.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/QtCommands.h"

namespace {

constexpr int kChannels = 512;
constexpr int kPerRow = 32;
constexpr int kCell = 24;
constexpr int kMaxFirstRow = 28;

// COLORREF (0x00BBGGRR) to a colour.
QColor FromColorRef(uint32_t c) {
    // The lowest byte is red: 0x64F0FA gives red 250, green 240, blue 100, a pale yellow.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QColor Grey(int v) {
    // v must lie in 0 to 255, or the QColor is invalid; callers pass a byte or mask with 0xFF.
    return QColor(v, v, v);
}

void RegisterTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"DMX  Window", "Finestra  DMX"},
            {"Selected Universe", "Universo selezionato"},
            {"Show Universe 0", "Mostra universo 0"},
            {"Show Universe 1", "Mostra universo 1"},
            {"Show Universe 2", "Mostra universo 2"},
            {"Show Universe 3", "Mostra universo 3"},
            {"Close", "Chiudi"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

}  // namespace

// ---- the window ----------------------------------------------------------------

DmxWindowDlg::DmxWindowDlg(QWidget* parent, std::shared_ptr<LiveDmxSource> source)
    : CChildDialog(kTemplateId, parent), m_pSource(std::move(source)) {
    hx::markCommandWindow(this);
    RegisterTexts();
    setWindowTitle(QStringLiteral("DMX  Window"));
}

// The unsubscribe must run here in the body, while m_IncomingLock and m_Incoming still exist,
// because OnUniverses uses both from the renderer's thread.
DmxWindowDlg::~DmxWindowDlg() {
    if (m_pTimer) m_pTimer->stop();
    // Waits for a render in progress: none reaches this window afterwards.
    if (m_bSubscribed) m_pSource->Unsubscribe(this);
}

void DmxWindowDlg::OnInitDialog() {
    auto* box = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Selected Universe"), this));
    m_pUniverse = new QComboBox(this);
    // An item's index is its universe number; Universe() relies on this order.
    for (int u = 0; u < 4; ++u) m_pUniverse->addItem(QStringLiteral("Show Universe %1").arg(u));
    hx::kit::SetControlId(m_pUniverse, 1003);
    top->addWidget(m_pUniverse);
    top->addStretch();
    box->addLayout(top);
    m_pGrid = new DmxGridView(this);
    hx::kit::SetControlId(m_pGrid, 1394);
    box->addWidget(m_pGrid, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    hx::kit::SetControlId(close, 1);
    row->addWidget(close);
    box->addLayout(row);
    // activated comes only from the user's own choice, so the new universe shows at once then; a
    // change made by SelectUniverse waits for the next Poll.
    connect(m_pUniverse, &QComboBox::activated, this, [this] { Poll(); });

    // Only a subscription that succeeded is undone in the destructor. Renders may arrive from here
    // on, before the first timer tick.
    if (m_pSource) m_bSubscribed = m_pSource->Subscribe(&OnUniverses, this) == 0;
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kPollMs);
    connect(m_pTimer, &QTimer::timeout, this, [this] { Poll(); });
    m_pTimer->start();
}

void DmxWindowDlg::OnUniverses(unsigned char* universes, int length, void* context) {
    auto* self = static_cast<DmxWindowDlg*>(context);
    if (!self || !universes) return;
    // length counts the channels of one universe; the block holds all four.
    const int bytes = std::min<int>(length, kChannels) * 4;
    // With length capped at 512 the copy is at most 2048 bytes, exactly the size of m_Incoming.
    // The lock keeps Poll from reading a half-written universe.
    std::lock_guard<std::mutex> g(self->m_IncomingLock);
    std::memcpy(self->m_Incoming.data(), universes, static_cast<size_t>(bytes));
}

void DmxWindowDlg::SelectUniverse(int universe) {
    if (m_pUniverse) m_pUniverse->setCurrentIndex(universe);
}

int DmxWindowDlg::Universe() const {
    const int u = m_pUniverse ? m_pUniverse->currentIndex() : 0;
    // An empty selection has index -1 and falls back to universe 0, so Poll's offset stays inside
    // m_Incoming: universe 3 starts at byte 1536 and ends at 2047.
    return u >= 0 && u < 4 ? u : 0;
}

// Must run on the window's thread, since it paints directly. While the window is hidden it reads
// nothing, so the first look after a show picks up whatever was rendered last.
bool DmxWindowDlg::Poll() {
    if (!isVisible() || !m_pGrid) return false;
    const int u = Universe();
    {
        std::lock_guard<std::mutex> g(m_IncomingLock);
        std::memcpy(m_Values.data(), m_Incoming.data() + u * kChannels, kChannels);
    }
    // Without a renderer the marks shown last stay, as the values do.
    if (m_pSource) m_pSource->ReadOwnership(m_Second.data(), kChannels, u);
    // The comparison is by content, so switching to a universe with the same values and marks
    // paints nothing. All four arrays start at zero, so an all-zero universe without marks needs
    // no repaint either.
    if (m_Values == m_PrevValues && m_Second == m_PrevSecond) return false;
    // repaint() paints at once on an exposed window, where update() would only queue it; the grid
    // reads m_Values and m_Second during this call.
    m_pGrid->viewport()->repaint();
    m_PrevValues = m_Values;
    m_PrevSecond = m_Second;
    ++m_nRepaints;
    return true;
}

void DmxWindowDlg::ShowInParent(QWidget* parent) {
    const bool first = !m_bOpened;
    m_bOpened = true;
    CChildDialog::ShowInParent(parent);
    if (!first) return;
    // Shown as a window of its own, it draws in the fonts it has from now
    // on: the opening size follows the grid measured in them.
    ensurePolished();
    if (layout() != nullptr) layout()->activate();
    // Only ever grows the window, and each dimension separately: a side already larger than the
    // hint stays as it is.
    const QSize want = size().expandedTo(sizeHint());
    if (want != size()) {
        resize(want);
        // Placed again after the resize, since the position has to suit the new size.
        hx::kit::PlaceOverOwner(this, StoredParent(), true);
    }
}

void SaveToolWindowPlacement(QWidget* window, CProject* project, int presetIndex) {
    if (!window || !project || !window->isVisible() || presetIndex < 0 || presetIndex > 9) return;
    auto* dialog = qobject_cast<CChildDialog*>(window);
    const QRect g =
        hx::kit::ClientRelativeGeometry(window, dialog ? dialog->StoredParent() : nullptr);
    if (g.width() <= 0 || g.height() <= 0) return;
    ProjectFrameRect& r = project->m_Header.m_FrameRects[presetIndex];
    r.left = g.left();
    // Right and bottom are one past the last pixel: left 20 and width 50 store 70, where
    // QRect::right() would give 69.
    r.right = g.left() + g.width();
    r.top = g.top();
    r.bottom = g.top() + g.height();
    r.reserved = 0;
}

void RestoreDmxWindowPlacement(DmxWindowDlg* window, const CProject* project) {
    if (!window || !project) return;
    // A window never shown is left unbuilt: its first show builds it and
    // opens it over the main window at the grid's size, wherever it was
    // placed before.
    if (!window->IsCreated()) return;
    // Kept relative to the main window's client area, so it opens over it.
    const ProjectFrameRect r = project->m_Header.m_FrameRects[DmxWindowDlg::kPresetSlot];
    // Only the corner is taken from the slot; its right and bottom do not affect the window's
    // size.
    const QPoint at = r.InUse() ? QPoint(r.left, r.top) : QPoint(0, 0);
    hx::kit::PlaceInClientArea(window, window->StoredParent(), QRect(at, window->size()));
    window->hide();
}

// ---- the grid ------------------------------------------------------------------

namespace {
constexpr int kRows = kChannels / kPerRow;
constexpr int kMarginX = 9;  // left of the first cell
constexpr int kMarginY = 8;  // above the first row
// Only family and pixel size are set here. The callers resolve the font against the viewport's,
// which fills in the rest, so measuring and painting must both do that to agree.
QFont NumberFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(12);
    return f;
}
QFont ValueFont() {
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(14);
    return f;
}
}  // namespace

DmxGridView::DmxGridView(DmxWindowDlg* owner) : QAbstractScrollArea(owner), m_pOwner(owner) {
    setFrameShape(QFrame::NoFrame);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // viewport itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Comes before updateBars, whose ranges and steps are computed from the cell size.
    measure();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    updateBars();
}

void DmxGridView::measure() {
    // Cells as wide as the widest text they hold, in the fonts as this
    // widget draws them ("000" in the value font, the channel number above).
    const QFontMetrics small(NumberFont().resolve(viewport()->font()), viewport());
    const QFontMetrics large(ValueFont().resolve(viewport()->font()), viewport());
    const int textW = std::max(small.horizontalAdvance(QStringLiteral("000")),
                               large.horizontalAdvance(QStringLiteral("000")));
    // A "000" 21 pixels wide gives 27-pixel cells; one of 18 or less stays at the minimum of 24.
    m_nCellW = std::max(kCell, textW + 6);
    m_nCellH = std::max(kCell, small.height() + large.height() - 4);
}

void DmxGridView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        measure();
        updateBars();
        // The size hints depend on the cell size, so the layout is told to ask for them again.
        updateGeometry();
    }
}

QSize DmxGridView::GridSize() const {
    // With 24-pixel cells this is 9 + 32 * 24 + 6 = 783 wide and 8 + 16 * 24 + 6 = 398 high.
    return QSize(kMarginX + kPerRow * m_nCellW + 6, kMarginY + kRows * m_nCellH + 6);
}

QSize DmxGridView::sizeHint() const {
    // All 512 channels without scrolling, as far as the screen allows.
    QSize s = GridSize();
    if (const QScreen* screen = this->screen()) {
        const QSize avail = screen->availableGeometry().size();
        // Each side is limited on its own: an available area of 1920 x 1080 allows at most 1880 x
        // 920.
        s = s.boundedTo(QSize(avail.width() - 40, avail.height() - 160));
    }
    return s;
}

QSize DmxGridView::minimumSizeHint() const {
    return QSize(8 * m_nCellW, 4 * m_nCellH);
}

void DmxGridView::updateBars() {
    // The viewport as it is without bars, less the bars the grid then needs
    // (one bar can make the other needed), so a grid that fits shows none.
    const QSize grid = GridSize();
    // This size does not depend on whether bars are showing now, so the result cannot flip between
    // two states. Example: a 783 x 398 grid in 783 x 390 with 15-pixel bars is too tall; the
    // vertical bar leaves 768 of width, which calls for the horizontal one and leaves 375 of
    // height. The ranges become 0 to 15 and 0 to 23.
    QSize view = maximumViewportSize();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    bool wide = grid.width() > view.width(), tall = grid.height() > view.height();
    if (wide) view.rheight() -= bar;
    if (!tall && grid.height() > view.height()) tall = true;
    if (tall) view.rwidth() -= bar;
    if (!wide && grid.width() > view.width()) {
        wide = true;
        view.rheight() -= bar;
    }
    horizontalScrollBar()->setRange(0, std::max(0, grid.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(m_nCellW);
    verticalScrollBar()->setRange(0, std::max(0, grid.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(m_nCellH);
    // Read after setRange, which may have pulled the value back into a smaller range.
    const int first = verticalScrollBar()->value() / m_nCellH;
    m_pOwner->m_nFirstRow = std::min(first, kMaxFirstRow);
}

void DmxGridView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateBars();
}

void DmxGridView::scrollContentsBy(int, int) {
    m_pOwner->m_nFirstRow = std::min(verticalScrollBar()->value() / m_nCellH, kMaxFirstRow);
    // The whole viewport is redrawn instead of shifting pixels, because origin() places every cell
    // from the bars' values.
    viewport()->update();
}

QPoint DmxGridView::origin() const {
    return QPoint(kMarginX - horizontalScrollBar()->value(),
                  kMarginY - verticalScrollBar()->value());
}

QRect DmxGridView::CellRect(int channel) const {
    const QPoint o = origin();
    // Channel 33 is column 1 of row 1: unscrolled with 24-pixel cells it starts at (33, 32). The
    // cell is 23 pixels each way, leaving the last one for the grid line.
    return QRect(o.x() + (channel % kPerRow) * m_nCellW, o.y() + (channel / kPerRow) * m_nCellH,
                 m_nCellW - 1, m_nCellH - 1);
}

int DmxGridView::VisibleRows() const {
    // Rows whose cells show whole, from the first one at the top.
    const int top = verticalScrollBar()->value();
    // A row counts even when only its closing grid line is cut off, hence the + 1 below. With
    // 24-pixel rows and a viewport 248 high, bottom is 240 at the top position and ten rows fit.
    const int bottom = top + viewport()->height() - kMarginY;
    const int firstRow = top / m_nCellH;
    int rows = 0;
    while (firstRow + rows < kRows && (firstRow + rows + 1) * m_nCellH <= bottom + 1) ++rows;
    return rows;
}

int DmxGridView::FirstChannelShown() const {
    // A bar value of 48 with 24-pixel rows is row 2, so the first channel is 65.
    return verticalScrollBar()->value() / m_nCellH * kPerRow + 1;
}

int DmxGridView::LastChannelShown() const {
    return std::min(kChannels, FirstChannelShown() - 1 + VisibleRows() * kPerRow);
}

void DmxGridView::paintEvent(QPaintEvent*) {
    ++m_nPaints;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    const QFont small = NumberFont().resolve(viewport()->font());
    const QFont large = ValueFont().resolve(viewport()->font());
    const QColor text = hx::kit::theme(ThemeColor::COLOR_FG_TEXT);
    // Read without the lock: Poll writes these arrays on the same thread that paints, and the
    // renderer only touches m_Incoming.
    const auto& values = m_pOwner->m_Values;
    const auto& second = m_pOwner->m_Second;
    const QRect view = viewport()->rect();
    const int half = (m_nCellH - 1) / 2;
    for (int i = 0; i < kChannels; ++i) {
        const QRect cell = CellRect(i);
        if (!cell.intersects(view)) continue;
        const int v = values[static_cast<size_t>(i)];
        // A nonzero ownership byte fills the cell with the grey of its value and puts a 3 x 3 mark
        // in the corner.
        if (second[static_cast<size_t>(i)] != 0) {
            p.fillRect(cell, Grey(v));
            p.setPen(Grey(v));
            p.drawLine(cell.left(), cell.top() + half, cell.right(), cell.top() + half);
            p.fillRect(QRect(cell.left(), cell.top(), 3, 3), FromColorRef(0x64F0FA));
        }
        p.setFont(small);
        // Always 128 steps from the value's own grey, so the number stays readable on a filled
        // cell: value 0 gives 128, 200 gives 72, 255 gives 127.
        p.setPen(Grey((v - 128) & 0xFF));
        p.drawText(QRect(cell.left(), cell.top(), cell.width(), half), Qt::AlignCenter,
                   QString::asprintf("%03d", i + 1));
        p.setFont(large);
        p.setPen(v != 0 ? FromColorRef(0x0000FF) : text);
        p.drawText(QRect(cell.left(), cell.top() + half, cell.width(), cell.height() - half),
                   Qt::AlignCenter, QString::asprintf("%03d", v));
    }
    // Lines come after the cells and run one pixel before each, in the gap CellRect leaves; the <=
    // in the loops adds the closing line.
    p.setPen(FromColorRef(0xBEBEBE));
    const QPoint o = origin();
    const int right = o.x() + kPerRow * m_nCellW, bottom = o.y() + kRows * m_nCellH;
    for (int row = 0; row <= kRows; ++row) {
        const int y = o.y() + row * m_nCellH - 1;
        p.drawLine(o.x() - 1, y, right - 1, y);
    }
    for (int k = 0; k <= kPerRow; ++k) {
        const int x = o.x() + k * m_nCellW - 1;
        p.drawLine(x, o.y() - 1, x, bottom - 1);
    }
}

#include "moc_DmxWindowDlg.cpp"
