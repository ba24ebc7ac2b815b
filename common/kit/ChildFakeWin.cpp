/*
 * Keeps a child's rectangle in owner coordinates and derives hit tests, repaint requests and
 * window-style geometry from it. Place must run first, since the rectangle starts empty at (0, 0).
 * Repaint requests go to the owner's update, so painting happens later, in the owner's own paint
 * pass.
 */
#include "common/kit/ChildFakeWin.h"

#include <QWidget>

int CChildFakeWin::Place(int x, int y, int width, int height, int tag) {
    m_rc = KitRect{x, y, x + width, y + height};
    m_nTag = tag;
    return 1;
}

int CChildFakeWin::HitTest(int x, int y, KitPoint* local) const {
    if (m_bVisible == 0) return 0;
    // A child placed at x 10 with width 5 still hits at x 15 and reports local x 5; a neighbour
    // placed at 15 hits there too.
    if (x < m_rc.left || x > m_rc.right || y < m_rc.top || y > m_rc.bottom) return 0;
    if (local != nullptr) *local = KitPoint{x - m_rc.left, y - m_rc.top};
    return 1;
}

void CChildFakeWin::InvalidateArea(const KitRect* area) {
    if (m_pOwner == nullptr) return;
    if (area == nullptr) {
        Invalidate();
        return;
    }
    // The area is shifted but not clipped to the child.
    m_pOwner->update(
        QRect(area->left + m_rc.left, area->top + m_rc.top, area->width(), area->height()));
}

void CChildFakeWin::Invalidate() {
    if (m_pOwner == nullptr) return;
    m_pOwner->update(QRect(m_rc.left, m_rc.top, m_rc.width(), m_rc.height()));
}

int CChildFakeWin::GetWindowPlacement(KitWindowPlacement* placement) const {
    if (placement == nullptr) return 0;
    *placement = KitWindowPlacement{};
    placement->normalPosition = m_rc;
    return 1;
}

int CChildFakeWin::GetWindowRect(KitRect* out) const {
    if (out == nullptr) return 0;
    QPoint origin(0, 0);
    if (m_pOwner != nullptr) origin = m_pOwner->mapToGlobal(QPoint(0, 0));
    *out = KitRect{m_rc.left + origin.x(), m_rc.top + origin.y(), m_rc.right + origin.x(),
                   m_rc.bottom + origin.y()};
    return 1;
}

void CChildFakeWin::GetClientRect(KitRect* out) const {
    if (out == nullptr) return;
    *out = KitRect{0, 0, m_rc.width(), m_rc.height()};
}
