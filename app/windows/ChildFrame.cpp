/*
 * Moves a frame's rectangle between its Qt geometry and one slot of the project's table, and
 * reports a resize by hand once, when the button goes up. resizeEvent only notes the resize in
 * m_bUserSized; mouseReleaseEvent clears the note and emits the signal. m_bPlacing keeps the
 * resize made by PlaceFromSlot's own setGeometry from counting as the user's.
 */
#include "app/windows/ChildFrame.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>

#include "app/model/Project.h"
#include "platform/ui/StringTable.h"

CChildFrame::CChildFrame(int slot, const QString& title, QWidget* parent)
    : QMdiSubWindow(parent), m_nSlot(slot) {
    // Frames are named in English; the title is shown in the language in use.
    setWindowTitle(QString::fromStdString(hx::translateText(title.toStdString())));
    // Closing only hides the frame; the object lives on and can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CChildFrame::~CChildFrame() = default;

void CChildFrame::PlaceFromSlot(const CProject* project) {
    if (!project || m_nSlot < 0 || m_nSlot > 9) return;
    const ProjectFrameRect r = project->m_Header.m_FrameRects[m_nSlot];
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return;
    m_bPlacing = true;
    setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    m_bPlacing = false;
}

void CChildFrame::GetNormalRect(ProjectFrameRect* out) const {
    if (!out) return;
    const QRect g = geometry();
    out->left = g.left();
    out->top = g.top();
    // The right and bottom edges are exclusive: left 10 and width 300 give 310, where
    // QRect::right() would give 309.
    out->right = g.left() + g.width();
    out->bottom = g.top() + g.height();
    out->reserved = 0;
}

void CChildFrame::StorePlacement(CProject* project) {
    if (!project || !isVisible() || m_nSlot < 0 || m_nSlot > 9) return;
    ProjectFrameRect r{};
    GetNormalRect(&r);
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return;
    // GetNormalRect zeroes reserved, so the slot's own value is carried over before the whole
    // record is overwritten.
    r.reserved = project->m_Header.m_FrameRects[m_nSlot].reserved;
    project->m_Header.m_FrameRects[m_nSlot] = r;
}

void CChildFrame::resizeEvent(QResizeEvent* e) {
    QMdiSubWindow::resizeEvent(e);
    if (!m_bPlacing && isVisible() && (QApplication::mouseButtons() & Qt::LeftButton))
        m_bUserSized = true;
}

void CChildFrame::mouseReleaseEvent(QMouseEvent* e) {
    QMdiSubWindow::mouseReleaseEvent(e);
    if (m_bUserSized) {
        m_bUserSized = false;
        emit UserSized(this);
    }
}

#include "moc_ChildFrame.cpp"
