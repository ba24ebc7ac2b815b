// Control ids and the notifications kit controls post to their parents.
//
// Windows of the program find their controls by dialog control id; in Qt the
// id is a property of the widget. Notifications that controls post to their
// parent (the slider's moves and release) arrive as a KitMessageEvent on the
// parent's event queue, after the control's own event has finished.
#pragma once

#include <QEvent>
#include <cstdint>

class QObject;
class QWidget;

namespace hx::kit {

// Private window messages of the kit (WM_USER = 0x400).
inline constexpr unsigned kWmUser = 0x0400;
inline constexpr unsigned kMsgSliderMoving = kWmUser + 9425;  // 10449: wParam id, lParam position
inline constexpr unsigned kMsgSliderReleased = kWmUser + 9426;  // 10450: wParam id, lParam position

// Standard dialog control ids.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;

void SetControlId(QWidget* w, int id);
// 0 when the widget has none.
int ControlId(const QObject* w);
// The first descendant of root (depth first) with the id, or null.
QWidget* FindControl(const QWidget* root, int id);

class KitMessageEvent : public QEvent {
public:
    static QEvent::Type eventType();
    KitMessageEvent(unsigned message, intptr_t wParam, intptr_t lParam)
        : QEvent(eventType()), m_message(message), m_wParam(wParam), m_lParam(lParam) {}
    unsigned message() const { return m_message; }
    intptr_t wParam() const { return m_wParam; }
    intptr_t lParam() const { return m_lParam; }

private:
    unsigned m_message;
    intptr_t m_wParam;
    intptr_t m_lParam;
};

// Queues the message for target; it is delivered on target's thread after the
// current event has finished, and dropped when target is deleted first.
// Safe from any thread. Nothing for a null target.
void PostKitMessage(QObject* target, unsigned message, intptr_t wParam, intptr_t lParam);

}  // namespace hx::kit
