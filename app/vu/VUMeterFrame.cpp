/*
 * Puts the meter view in a scroll area inside a child window and ties the view's life to it. The
 * constructor builds the view and then has it make its meters; the destructor has it stop its
 * workers and delete them again.
 */
#include "app/vu/VUMeterFrame.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <utility>

#include "app/vu/VuPanels.h"
#include "common/kit/KitTheme.h"

namespace {
// Two small meter bars.
QIcon MeterIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QImage& bar = vu::BarImage();
    // The second bar leaves out the top 40 rows of the image, so it looks like a lower level.
    p.drawImage(QRect(2, 1, 5, 14), bar, QRect(0, 0, 7, bar.height()));
    p.drawImage(QRect(9, 5, 5, 10), bar, QRect(0, 40, 7, bar.height() - 40));
    return QIcon(pm);
}
}  // namespace

CVUMeterFrame::CVUMeterFrame(QWidget* parent, CProject* project,
                             std::shared_ptr<VuLevelSource> levels)
    : CChildFrame(3, QStringLiteral("VU Meters"), parent) {
    m_nRightRole = kColSplit1;
    m_nBottomRole = kRowSplit;
    setWindowIcon(MeterIcon());
    m_pScroll = new QScrollArea(this);
    m_pScroll->setWidgetResizable(true);
    m_pScroll->setFrameShape(QFrame::NoFrame);
    m_pView = new CVUMeterView(m_pScroll, project, std::move(levels));
    m_pScroll->setWidget(m_pView);
    setWidget(m_pScroll);
    setActiveView(m_pView);
    m_pView->OnInitialUpdate();
}

CVUMeterFrame::~CVUMeterFrame() {
    // The view's threads end before the widgets they feed go.
    if (m_pView) m_pView->DestroyMeters();
}

void CVUMeterFrame::OnUpdate() {
    if (m_pView) m_pView->ReloadFromProject(true);
}

// The close is refused, so the view, its meters and its workers live on while the window is
// minimised.
void CVUMeterFrame::closeEvent(QCloseEvent* e) {
    e->ignore();
    showMinimized();
}

#include "moc_VUMeterFrame.cpp"
