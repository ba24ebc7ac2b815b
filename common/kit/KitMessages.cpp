/*
 * Tags widgets with a number kept in a dynamic Qt property, finds them again by walking the child
 * tree, and sends notifications as custom events through Qt's event queue. Id 0 means none, so it
 * can't be searched for.
 */
#include "common/kit/KitMessages.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace hx::kit {

namespace {
constexpr const char* kIdProperty = "hxControlId";
}

void SetControlId(QWidget* w, int id) {
    if (w != nullptr) w->setProperty(kIdProperty, id);
}

int ControlId(const QObject* w) {
    if (w == nullptr) return 0;
    const QVariant v = w->property(kIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

QWidget* FindControl(const QWidget* root, int id) {
    if (root == nullptr || id == 0) return nullptr;
    for (QObject* child : root->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr) continue;
        // The id is tested before the window check, so a child window can be found itself although
        // its contents are not searched.
        if (ControlId(w) == id) return w;
        // Do not look into other top-level windows parented here.
        if (w->isWindow()) continue;
        if (QWidget* found = FindControl(w, id)) return found;
    }
    return nullptr;
}

QEvent::Type KitMessageEvent::eventType() {
    // Registered on the first call and then kept, since each registration hands out a new type
    // number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostKitMessage(QObject* target, unsigned message, intptr_t wParam, intptr_t lParam) {
    if (target == nullptr) return;
    QCoreApplication::postEvent(target, new KitMessageEvent(message, wParam, lParam));
}

}  // namespace hx::kit
