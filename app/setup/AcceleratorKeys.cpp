#include "app/setup/AcceleratorKeys.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <set>
#include <vector>

#include "platform/ui/CommandBus.h"

namespace hx::accel {
namespace {

int qtKeyOfVirtual(uint16_t key, bool* keypad) {
    *keypad = false;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return key;  // Qt uses the same codes
    if (key >= 112 && key <= 135) return Qt::Key_F1 + (key - 112);
    if (key >= 96 && key <= 105) {
        *keypad = true;
        return Qt::Key_0 + (key - 96);
    }
    switch (key) {
    case 8: return Qt::Key_Backspace;
    case 13: return Qt::Key_Return;
    case 27: return Qt::Key_Escape;
    case 32: return Qt::Key_Space;
    case 33: return Qt::Key_PageUp;
    case 34: return Qt::Key_PageDown;
    case 35: return Qt::Key_End;
    case 36: return Qt::Key_Home;
    case 37: return Qt::Key_Left;
    case 38: return Qt::Key_Up;
    case 39: return Qt::Key_Right;
    case 40: return Qt::Key_Down;
    case 41: return Qt::Key_Select;
    case 42: return Qt::Key_Print;
    case 43: return Qt::Key_Execute;
    case 44: return Qt::Key_Print;
    case 45: return Qt::Key_Insert;
    case 46: return Qt::Key_Delete;
    case 47: return Qt::Key_Help;
    case 106: *keypad = true; return Qt::Key_Asterisk;
    case 107: *keypad = true; return Qt::Key_Plus;
    case 109: *keypad = true; return Qt::Key_Minus;
    case 110: *keypad = true; return Qt::Key_Period;
    case 111: *keypad = true; return Qt::Key_Slash;
    case 187: return Qt::Key_Plus;
    case 189: return Qt::Key_Minus;
    default: return 0;
    }
}

// Before Qt matches a key against the window's shortcuts it offers the key
// to the focused control (ShortcutOverride). There every shortcut action
// takes the state the command route gives its command now: a key whose
// command nobody in the active window's chain takes is disabled, so Qt hands
// it to the focused control (the repository grid keeps its arrows) instead
// of running a command another window would do.
class ShortcutStates : public QObject {
public:
    ShortcutStates(QWidget* window, hx::TargetFn target)
        : QObject(window), window_(window), target_(std::move(target)) {
        qApp->installEventFilter(this);
    }
    ~ShortcutStates() override {
        if (qApp) qApp->removeEventFilter(this);
    }
    void add(QAction* action, int id) { actions_.push_back({action, id}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride && window_ && window_->isActiveWindow())
            refresh();
        return QObject::eventFilter(watched, event);
    }

private:
    void refresh() {
        hx::CommandTarget* target = target_ ? target_() : nullptr;
        for (const auto& [action, id] : actions_)
            if (action) action->setEnabled(hx::CommandBus::instance().queryUi(target, id).enabled);
    }
    QPointer<QWidget> window_;
    hx::TargetFn target_;
    std::vector<std::pair<QPointer<QAction>, int>> actions_;
};

}  // namespace

QKeySequence KeySequenceOf(const Entry& e) {
    int key = 0;
    bool keypad = false;
    if (e.flags & kVirtKey) {
        key = qtKeyOfVirtual(e.key, &keypad);
    } else if (e.key > 32 && e.key < 127) {
        // Printable characters have the same code as Qt's key for them.
        key = e.key;
    }
    if (key == 0) return {};
    Qt::KeyboardModifiers mods;
    if (e.flags & kAlt) mods |= Qt::AltModifier;
    if (e.flags & kShift) mods |= Qt::ShiftModifier;
    if (e.flags & kControl) mods |= Qt::ControlModifier;
    if (keypad) mods |= Qt::KeypadModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(key)));
}

int InstallShortcuts(QWidget* window, const std::vector<Entry>& table, hx::TargetFn target) {
    if (window == nullptr) return 0;
    std::set<int> taken;
    int added = 0;
    auto* states = new ShortcutStates(window, target);
    for (const Entry& e : table) {
        if (e.command == 0) continue;
        const QKeySequence seq = KeySequenceOf(e);
        if (seq.isEmpty() || !taken.insert(seq[0].toCombined()).second) continue;
        auto* action = new QAction(window);
        action->setShortcut(seq);
        action->setShortcutContext(Qt::WindowShortcut);
        hx::bindCommand(action, e.command, target);
        window->addAction(action);
        states->add(action, e.command);
        ++added;
    }
    return added;
}

}  // namespace hx::accel
