/*
 * Wraps the preview view in a child window with its own drawn icon. The constructor passes the
 * kernel link and project on to the view and starts it; closing only minimises, so the view and
 * its display thread go on until the frame is destroyed.
 */
#include "app/trim/PreviewTrimFrame.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "common/kit/KitTheme.h"

namespace {
// A small screen with a play triangle.
QIcon PreviewIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 220, 220), 1.2));
    p.setBrush(QColor(30, 30, 30));
    p.drawRect(QRectF(1.5, 2.5, 13, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 182, 50));
    QPolygonF tri;
    tri << QPointF(6, 5) << QPointF(11, 7.5) << QPointF(6, 10);
    p.drawPolygon(tri);
    return QIcon(pm);
}
}  // namespace

CPreviewTrimFrame::CPreviewTrimFrame(QWidget* parent,
                                     std::shared_ptr<hx::clipui::AppKernelLink> kernel,
                                     const CProject* project)
    : CChildFrame(2, QStringLiteral("Preview"), parent) {
    m_nLeftRole = kColSplit2;
    m_nBottomRole = kRowSplit;
    setWindowIcon(PreviewIcon());
    m_pView = new CPreviewTrimView(this, std::move(kernel), project);
    setWidget(m_pView);
    setActiveView(m_pView);
    m_pView->OnInitialUpdate();
}

// The thread is stopped here because Qt deletes the child widgets only later, in the base
// destructors.
CPreviewTrimFrame::~CPreviewTrimFrame() {
    if (m_pView && m_pView->Tool()) m_pView->Tool()->StopDisplayThread();
}

void CPreviewTrimFrame::closeEvent(QCloseEvent* e) {
    // An accepted close event would let Qt close the window.
    e->ignore();
    showMinimized();
}

#include "moc_PreviewTrimFrame.cpp"
