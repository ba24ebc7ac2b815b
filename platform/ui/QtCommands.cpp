/*
 * Connects Qt actions to the command bus by storing two things on each action: a dynamic property
 * with the command id and a child object with the target function. A trigger evaluates the target
 * and sends the id. A refresh asks the bus about the same id and writes the answer back to the
 * action; menus do this as they open, other widgets on a timer, and both paths end in
 * refreshCommandActions. Command windows are marked with a property too, which is found by walking
 * up the parents.
 */
#include "platform/ui/QtCommands.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include "platform/ui/CommandBus.h"

namespace hx {

namespace {
// Property name that carries the command id on an action.
constexpr const char* kIdProperty = "hxCommandId";

// The target function of a bound action, kept as the action's child.
class Binding : public QObject {
public:
    Binding(QAction* action, TargetFn target) : QObject(action), target(std::move(target)) {
        setObjectName(QStringLiteral("hxCommandBinding"));
    }
    TargetFn target;
};
}  // namespace

void bindCommand(QAction* action, int id, TargetFn target) {
    if (action == nullptr) return;
    action->setProperty(kIdProperty, id);
    // The action owns the Binding and deletes it. The copy is taken here because the next
    // statement moves target into the lambda.
    new Binding(action, target);
    QObject::connect(action, &QAction::triggered, action, [id, target = std::move(target)] {
        CommandBus::instance().send(target ? target() : nullptr, id);
    });
}

CommandTarget* commandTargetOf(const QAction* action) {
    if (action == nullptr) return nullptr;
    // Binding has no Q_OBJECT macro, so only dynamic_cast can tell it from other children.
    for (QObject* child : action->children())
        if (auto* b = dynamic_cast<Binding*>(child)) return b->target ? b->target() : nullptr;
    return nullptr;
}

int commandIdOf(const QAction* action) {
    if (action == nullptr) return 0;
    bool ok = false;
    int id = action->property(kIdProperty).toInt(&ok);
    return ok ? id : 0;
}

void refreshCommandActions(QWidget* widget, const TargetFn& target) {
    if (widget == nullptr) return;
    CommandTarget* t = target ? target() : nullptr;
    for (QAction* action : widget->actions()) {
        // Done before the id test, since an action that merely opens a sub-menu may have no id of
        // its own.
        if (QMenu* sub = action->menu()) refreshCommandActions(sub, target);
        const int id = commandIdOf(action);
        if (id == 0) continue;
        CommandUi ui = CommandBus::instance().queryUi(t, id);
        action->setEnabled(ui.enabled);
        // Qt ignores setChecked on an action that is not checkable, so this comes first. The
        // action stays checkable afterwards, which lets a later refresh clear the mark.
        if (ui.checked && !action->isCheckable()) action->setCheckable(true);
        if (action->isCheckable()) action->setChecked(ui.checked);
        if (ui.text) action->setText(QString::fromStdString(*ui.text));
    }
}

namespace {
constexpr const char* kCommandWindowProperty = "hxCommandWindow";
}  // namespace

void markCommandWindow(QWidget* window) {
    if (window != nullptr) window->setProperty(kCommandWindowProperty, true);
}

QWidget* commandWindowOf(QWidget* w) {
    for (; w != nullptr; w = w->parentWidget())
        if (w->property(kCommandWindowProperty).toBool()) return w;
    return nullptr;
}

void refreshOnShow(QMenu* menu, TargetFn target) {
    if (menu == nullptr) return;
    // The menu is also the context object, so the connection ends with it and the captured pointer
    // is not used after its deletion.
    QObject::connect(menu, &QMenu::aboutToShow, menu,
                     [menu, target = std::move(target)] { refreshCommandActions(menu, target); });
}

}  // namespace hx

namespace hx {

void refreshOnIdle(QWidget* widget, TargetFn target, int periodMs) {
    if (widget == nullptr) return;
    auto* timer = new QTimer(widget);
    timer->setInterval(periodMs);
    auto refresh = [widget, target] { refreshCommandActions(widget, target); };
    QObject::connect(timer, &QTimer::timeout, widget, refresh);
    // A command may change what it and its neighbours allow: show it at once
    // (queued, so the handler has finished).
    if (auto* bar = qobject_cast<QToolBar*>(widget))
        QObject::connect(bar, &QToolBar::actionTriggered, bar,
                         [bar, refresh] { QTimer::singleShot(0, bar, refresh); });
    timer->start();
    // Sets the state now; otherwise the actions would show their initial state until the first
    // period has passed.
    refresh();
}

}  // namespace hx
