#include "common/kit/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>

// Xlib after Qt: its macros clash with Qt's names (those met below go).
#include <X11/Xlib.h>
#undef FocusIn
#undef FocusOut
#undef None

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

// Windows kept above windows kept above the owner: a few levels at most.
constexpr int kOwnedDepth = 8;

// Puts w just above owner: above its owner only, never above the windows
// of other programs that stand over the owner (a viewer the operator works
// in keeps the owner's tool windows behind it). Raised to the top where the
// windows cannot be stacked one against the other.
void stackAboveOwner(QWindow* w, const QWindow* owner) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    ::Display* d = x11 != nullptr ? x11->display() : nullptr;
    if (d == nullptr || w->handle() == nullptr || owner->handle() == nullptr) {
        w->raise();
        return;
    }
    XWindowChanges change{};
    change.sibling = static_cast<::Window>(owner->winId());
    change.stack_mode = Above;
    XConfigureWindow(d, static_cast<::Window>(w->winId()), CWSibling | CWStackMode, &change);
    XFlush(d);
}

void raiseOwnedOf(const QWindow* owner, int depth) {
    if (owner == nullptr || depth > kOwnedDepth) return;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w == owner || w->transientParent() != owner || !w->isVisible()) continue;
        const Qt::WindowType type = w->type();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) continue;
        stackAboveOwner(w, owner);
        raiseOwnedOf(w, depth + 1);
    }
}

// Marks an owner's top-level native window: a press anywhere in it (its
// native child windows included) or its activation, both of which come after
// a window manager raised it, raises the windows kept above it again once
// the events of the moment are through. One filter on the application sees
// them all, whichever native window of the owner they reach.
constexpr const char* kOwnerMark = "hx-keeps-owned-windows-above";

class OwnedWindowsKeeper : public QObject {
public:
    explicit OwnedWindowsKeeper(QObject* app) : QObject(app) { app->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* e) override {
        const QEvent::Type type = e->type();
        if ((type != QEvent::MouseButtonPress && type != QEvent::FocusIn) ||
            !watched->isWindowType())
            return false;
        QWindow* top = static_cast<QWindow*>(watched);
        while (top->parent() != nullptr) top = top->parent();
        if (top->findChild<QObject*>(QLatin1String(kOwnerMark), Qt::FindDirectChildrenOnly) ==
            nullptr)
            return false;
        QPointer<QWindow> owner(top);
        QMetaObject::invokeMethod(
            this,
            [owner] {
                if (owner) raiseOwnedOf(owner, 0);
            },
            Qt::QueuedConnection);
        return false;
    }
};

void keepOwnedAbove(QWindow* owner) {
    if (owner->findChild<QObject*>(QLatin1String(kOwnerMark), Qt::FindDirectChildrenOnly) ==
        nullptr) {
        auto* mark = new QObject(owner);
        mark->setObjectName(QLatin1String(kOwnerMark));
    }
    // The one filter, made with the first owner; it goes with the application.
    static QPointer<OwnedWindowsKeeper> keeper;
    if (!keeper && QCoreApplication::instance() != nullptr)
        keeper = new OwnedWindowsKeeper(QCoreApplication::instance());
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
    QRect area(client->mapToGlobal(QPoint(0, 0)), client->size());
    // A window with a menu bar of its own (not a main window): below it.
    if (client == top)
        if (auto* bar = top->findChild<const QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
            bar != nullptr && bar->isVisible())
            area.setTop(bar->mapToGlobal(QPoint(0, bar->height())).y());
    return area;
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
    if (own == nullptr) return;
    keepOwnedAbove(above);
    if (own->transientParent() == above) return;
    // Never a loop: the owner must not itself be kept above this window.
    for (const QWindow* w = above; w != nullptr; w = w->transientParent())
        if (w == own) return;
    own->setTransientParent(above);
}

void RaiseOwnedWindows(const QWidget* owner) {
    if (owner == nullptr) return;
    raiseOwnedOf(owner->window()->windowHandle(), 0);
}

void KeepFrameOnScreen(QWidget* window, const QWidget* owner) {
    if (window == nullptr || !window->isWindow()) return;
    owner = ownerOrMain(owner);
    const QScreen* screen = owner != nullptr ? owner->screen() : window->screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // The frame's margins: the window's own once a manager framed it, else
    // what the same manager put around the owner.
    const QRect content = window->geometry();
    QMargins frame;
    if (window->isVisible()) {
        const QRect f = window->frameGeometry();
        frame = QMargins(content.left() - f.left(), content.top() - f.top(),
                         f.right() - content.right(), f.bottom() - content.bottom());
    }
    if (frame.isNull() && owner != nullptr && owner != window) {
        const QRect o = owner->geometry(), f = owner->frameGeometry();
        frame = QMargins(o.left() - f.left(), o.top() - f.top(), f.right() - o.right(),
                         f.bottom() - o.bottom());
    }
    const QRect placed = pullInside(content.marginsAdded(frame), area).marginsRemoved(frame);
    if (placed != content) window->setGeometry(placed);
}

}  // namespace hx::kit
