// The program's own dialogs answered with the keyboard through the X
// server's input, as each comes up: the dialog is clicked once where it
// holds no button when it is not the active window, and once it is, the keys
// of its turn are typed into it. The test's thread runs the program's
// command meanwhile (a dialog runs a nested event loop), so the hand acts
// from the program's own events. The texts of the message boxes shown and
// the filter each file dialog showed first are kept for the test to read.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

#include "common/testing/XTestHand.h"

namespace shelltest {

class DialogHand : public QObject {
public:
    DialogHand() { qApp->installEventFilter(this); }
    ~DialogHand() override { qApp->removeEventFilter(this); }

    bool Ready() const { return hand_.Ready(); }

    // The next dialog of that class (its metaObject's className, or one
    // derived from it) gets the text typed ('\n': Return); with selectAll
    // the keys Ctrl+A go first, so the text replaces what its field held.
    void Answer(const char* className, std::string text, bool selectAll = false) {
        turns_.push_back({className, std::move(text), selectAll});
    }
    // A message box no turn is for gets Enter (its default) too, so a
    // message the test did not foresee is read after, not waited on.
    void AnswerEveryMessage() { everyMessage_ = true; }
    // Every turn was played.
    bool Done() const { return turns_.empty(); }
    // The texts of the message boxes shown, in order.
    const std::vector<std::string>& Messages() const { return messages_; }
    // The filter each file dialog showed when it came up, in order.
    const std::vector<std::string>& Filters() const { return filters_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow()) return false;
        if (e->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                messages_.push_back(box->text().toStdString());
            if (auto* files = qobject_cast<QFileDialog*>(w))
                filters_.push_back(files->selectedNameFilter().toStdString());
            // Once it is on the screen where its layout put it.
            QPointer<QWidget> shown(w);
            QTimer::singleShot(0, this, [this, shown] {
                if (shown) Reach(shown);
            });
        } else if (e->type() == QEvent::WindowActivate) {
            Play(w);
        } else if (e->type() == QEvent::Hide && qobject_cast<QMessageBox*>(w)) {
            // The dialog under a closed message box may wait for its turn.
            QTimer::singleShot(0, this, [this] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && Fits(top)) Reach(top);
            });
        }
        return false;
    }

private:
    struct Turn {
        const char* className;
        std::string text;
        bool selectAll;
    };

    bool Fits(QWidget* w) const {
        if (!turns_.empty() && w->inherits(turns_.front().className)) return true;
        return everyMessage_ && qobject_cast<QMessageBox*>(w) != nullptr;
    }

    // The window is made the active one as a hand does it: a click on its
    // text or its name field, never on a button.
    void Reach(QWidget* w) {
        if (!Fits(w)) return;
        if (w->isActiveWindow()) return Play(w);
        QWidget* target = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!target) target = w->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!target) target = w;
        const QPoint at = target->mapToGlobal(target->rect().center());
        hand_.Click(at.x(), at.y());
    }

    void Play(QWidget* w) {
        if (!Fits(w)) return;
        Turn turn{"QMessageBox", "\n", false};
        if (!turns_.empty() && w->inherits(turns_.front().className)) {
            turn = turns_.front();
            turns_.pop_front();
        }
        if (turn.selectAll) {
            hand_.KeyDown(0xffe3);  // Control_L
            hand_.Key('a');
            hand_.KeyUp(0xffe3);
        }
        hand_.Type(turn.text);
    }

    hx::testing::XTestHand hand_;
    std::deque<Turn> turns_;
    std::vector<std::string> messages_, filters_;
    bool everyMessage_ = false;
};

}  // namespace shelltest
