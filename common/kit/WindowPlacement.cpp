#include "common/kit/WindowPlacement.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace hx::kit {

namespace {

const QWidget* ownerOrMain(const QWidget* owner) {
    if (owner == nullptr) return FindMainWindow();
    return owner->window();
}

// Pulls r inside area, shrinking it when it does not fit.
QRect pullInside(QRect r, const QRect& area) {
    if (area.isEmpty()) return r;
    r.setWidth(std::min(r.width(), area.width()));
    r.setHeight(std::min(r.height(), area.height()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    return r;
}

// The area in window's own coordinate system (global for a top-level window,
// its parent's for a child).
QRect areaFor(const QWidget* window, const QWidget* owner) {
    QRect area = ClientAreaOnScreen(owner);
    if (window->isWindow()) {
        // Never beyond the owner's screen.
        if (const QScreen* s = owner->screen()) area &= s->availableGeometry();
        return area;
    }
    const QWidget* parent = window->parentWidget();
    return QRect(parent->mapFromGlobal(area.topLeft()), area.size());
}

// Top-level geometry is the content without a frame: the frame a window
// manager adds follows it.
void apply(QWidget* window, const QRect& r) {
    window->setGeometry(r);
}

}  // namespace

QWidget* FindMainWindow() {
    QWidget* first = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(w) == nullptr) continue;
        if (w->isVisible()) return w;
        if (first == nullptr) first = w;
    }
    return first;
}

QRect ClientAreaOnScreen(const QWidget* owner) {
    if (owner == nullptr) return {};
    const QWidget* top = owner->window();
    const QWidget* client = top;
    if (auto* main = qobject_cast<const QMainWindow*>(top);
        main != nullptr && main->centralWidget() != nullptr)
        client = main->centralWidget();
    return QRect(client->mapToGlobal(QPoint(0, 0)), client->size());
}

void PlaceOverOwner(QWidget* window, const QWidget* owner, bool centre) {
    if (window == nullptr) return;
    owner = ownerOrMain(owner);
    if (owner == nullptr || owner == window) return;
    const QRect area = areaFor(window, owner);
    QSize size = window->size();
    if (!window->testAttribute(Qt::WA_Resized)) size = size.expandedTo(window->sizeHint());
    // The content's place: pos() of a shown top-level window is its frame's,
    // and taking that for the content would move it by the frame on every show.
    QRect r(window->geometry().topLeft(), size);
    if (centre) r.moveCenter(area.center());
    apply(window, pullInside(r, area));
}

void PlaceInClientArea(QWidget* window, const QWidget* owner, const QRect& clientRect) {
    if (window == nullptr) return;
    owner = ownerOrMain(owner);
    if (owner == nullptr || owner == window) return;
    const QRect area = areaFor(window, owner);
    apply(window, pullInside(clientRect.translated(area.topLeft()), area));
}

QRect ClientRelativeGeometry(const QWidget* window, const QWidget* owner) {
    if (window == nullptr) return {};
    owner = ownerOrMain(owner);
    if (owner == nullptr) return window->geometry();
    const QRect area = areaFor(window, owner);
    return window->geometry().translated(-area.topLeft());
}

void KeepAboveOwner(QWidget* window, const QWidget* owner) {
    if (window == nullptr || !window->isWindow()) return;
    if (owner == nullptr) {
        QWidget* modal = QApplication::activeModalWidget();
        owner = modal != nullptr && modal != window ? modal : FindMainWindow();
    }
    if (owner == nullptr) return;
    const QWidget* top = owner->window();
    QWindow* above = top->windowHandle();
    if (top == window || above == nullptr) return;
    if (window->windowHandle() == nullptr) window->winId();  // makes the native window
    QWindow* own = window->windowHandle();
    if (own == nullptr || own->transientParent() == above) return;
    // Never a loop: the owner must not itself be kept above this window.
    for (const QWindow* w = above; w != nullptr; w = w->transientParent())
        if (w == own) return;
    own->setTransientParent(above);
}

}  // namespace hx::kit
