#include "app/devices/dmxmonitor/DmxWindowDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"
#include "common/kit/WindowPlacement.h"
#include "platform/ui/StringTable.h"

DmxWindowDlg* g_pDmxWindow = nullptr;

namespace {

constexpr int kChannels = 512;
constexpr int kPerRow = 32;
constexpr int kCell = 24;
constexpr int kMaxFirstRow = 28;

// COLORREF (0x00BBGGRR) to a colour.
QColor FromColorRef(uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QColor Grey(int v) {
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

DmxWindowDlg::DmxWindowDlg(QWidget* parent, PlayKernel* kernel)
    : CChildDialog(kTemplateId, parent), m_pKernel(kernel), m_bOwnKernel(kernel != nullptr) {
    RegisterTexts();
    setWindowTitle(QStringLiteral("DMX  Window"));
    g_pDmxWindow = this;
}

DmxWindowDlg::~DmxWindowDlg() {
    if (m_pTimer) m_pTimer->stop();
    // The program's kernel may be gone already (it is cleared before it is
    // deleted); removal waits for a render in progress.
    if (m_bSubscribed && m_pKernel && (m_bOwnKernel || m_pKernel == g_pPlayKernel))
        m_pKernel->RemoveLiveDmxCallback(this);
    if (g_pDmxWindow == this) g_pDmxWindow = nullptr;
}

void DmxWindowDlg::OnInitDialog() {
    auto* box = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Selected Universe"), this));
    m_pUniverse = new QComboBox(this);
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
    connect(m_pUniverse, &QComboBox::activated, this, [this] { Poll(); });

    if (!m_pKernel) m_pKernel = g_pPlayKernel;
    if (m_pKernel) m_bSubscribed = m_pKernel->AddLiveDmxCallback(&OnUniverses, this) == 0;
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
    std::lock_guard<std::mutex> g(self->m_IncomingLock);
    std::memcpy(self->m_Incoming.data(), universes, static_cast<size_t>(bytes));
}

void DmxWindowDlg::SelectUniverse(int universe) {
    if (m_pUniverse) m_pUniverse->setCurrentIndex(universe);
}

int DmxWindowDlg::Universe() const {
    const int u = m_pUniverse ? m_pUniverse->currentIndex() : 0;
    return u >= 0 && u < 4 ? u : 0;
}

bool DmxWindowDlg::Poll() {
    if (!isVisible() || !m_pGrid) return false;
    const int u = Universe();
    {
        std::lock_guard<std::mutex> g(m_IncomingLock);
        std::memcpy(m_Values.data(), m_Incoming.data() + u * kChannels, kChannels);
    }
    if (auto* app = dynamic_cast<AppPlayKernel*>(m_pKernel))
        app->ReadDmxAuxUniverse(m_Second.data(), kChannels, u);
    if (m_Values == m_PrevValues && m_Second == m_PrevSecond) return false;
    m_pGrid->repaint();
    m_PrevValues = m_Values;
    m_PrevSecond = m_Second;
    ++m_nRepaints;
    return true;
}

void SaveToolWindowPlacement(QWidget* window, int presetIndex) {
    if (!window || !g_pProject || !window->isVisible() || presetIndex < 0 || presetIndex > 9)
        return;
    auto* dialog = qobject_cast<CChildDialog*>(window);
    const QRect g =
        hx::kit::ClientRelativeGeometry(window, dialog ? dialog->StoredParent() : nullptr);
    if (g.width() <= 0 || g.height() <= 0) return;
    ProjectFrameRect& r = g_pProject->m_Header.m_FrameRects[presetIndex];
    r.left = g.left();
    r.right = g.left() + g.width();
    r.top = g.top();
    r.bottom = g.top() + g.height();
    r.reserved = 0;
}

void RestoreDmxWindowPlacement(DmxWindowDlg* window) {
    if (!window || !g_pProject) return;
    // Kept relative to the main window's client area, so it opens over it.
    const ProjectFrameRect r = g_pProject->m_Header.m_FrameRects[DmxWindowDlg::kPresetSlot];
    const QPoint at = r.InUse() ? QPoint(r.left, r.top) : QPoint(0, 0);
    hx::kit::PlaceInClientArea(window, window->StoredParent(), QRect(at, window->size()));
    window->hide();
}

// ---- the grid ------------------------------------------------------------------

DmxGridView::DmxGridView(DmxWindowDlg* owner) : QWidget(owner), m_pOwner(owner) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kPerRow * kCell + 30, 4 * 23 + 10);
}

QSize DmxGridView::sizeHint() const {
    return QSize(kPerRow * kCell + 30, (kChannels / kPerRow) * kCell + 40);
}

QRect DmxGridView::area() const {
    return rect().adjusted(5, 3, 0, 0);
}

int DmxGridView::VisibleRows() const {
    return area().height() / 23;
}

int DmxGridView::LastChannelShown() const {
    const int first = std::min(m_pOwner->m_nFirstRow, kMaxFirstRow) * kPerRow;
    return std::min(kChannels, first + VisibleRows() * kPerRow);
}

void DmxGridView::paintEvent(QPaintEvent*) {
    ++m_nPaints;
    QPainter p(this);
    const QRect a = area();
    p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    QFont small(QStringLiteral("Arial"));
    small.setPixelSize(12);
    QFont large(QStringLiteral("Arial"));
    large.setPixelSize(14);
    const QColor text = hx::kit::theme(ThemeColor::COLOR_FG_TEXT);
    const int rows = VisibleRows();
    const int first = std::min(m_pOwner->m_nFirstRow, kMaxFirstRow) * kPerRow;
    const auto& values = m_pOwner->m_Values;
    const auto& second = m_pOwner->m_Second;
    for (int row = 0; row < rows; ++row) {
        const int y = a.top() + 16 + row * kCell;
        for (int col = 0; col < kPerRow; ++col) {
            const int i = first + row * kPerRow + col;
            if (i >= kChannels) break;
            const int x = a.left() + 5 + col * kCell;
            const int v = values[static_cast<size_t>(i)];
            if (second[static_cast<size_t>(i)] != 0) {
                p.fillRect(QRect(x, y - 11, 23, 23), Grey(v));
                p.setPen(Grey(v));
                p.drawLine(x, y, x + 23, y);
                p.fillRect(QRect(x, y - 11, 3, 3), FromColorRef(0x64F0FA));
            }
            p.setFont(small);
            p.setPen(Grey((v - 128) & 0xFF));
            p.drawText(QRect(x, y - 11, 23, 11), Qt::AlignCenter, QString::asprintf("%03d", i + 1));
            p.setFont(large);
            p.setPen(v != 0 ? FromColorRef(0x0000FF) : text);
            p.drawText(QRect(x, y, 23, 14), Qt::AlignCenter, QString::asprintf("%03d", v));
        }
    }
    p.setPen(FromColorRef(0xBEBEBE));
    for (int row = 0; row <= rows; ++row) {
        const int y = a.top() + 5 + row * kCell;
        p.drawLine(a.left() + 4, y, a.left() + 4 + kPerRow * kCell, y);
    }
    for (int k = 0; k <= kPerRow; ++k) {
        const int x = a.left() + 4 + k * kCell;
        p.drawLine(x, a.top() + 5, x, a.top() + 5 + rows * kCell);
    }
}
