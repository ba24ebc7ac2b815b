#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace shelltest {

// Answers the next modal dialog of type D (run by the program with its own
// event loop) once it shows: step sets its choices, the dialog ends with
// what step returns.
template <class D>
class ModalAnswer : public QObject {
public:
    explicit ModalAnswer(std::function<int(D&)> step) : m_Step(std::move(step)) {
        qApp->installEventFilter(this);
    }
    ~ModalAnswer() override { qApp->removeEventFilter(this); }
    bool answered = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && !answered)
            if (auto* d = dynamic_cast<D*>(o)) {
                answered = true;
                QPointer<D> dialog(d);
                QTimer::singleShot(0, d, [this, dialog] {
                    if (dialog) dialog->done(m_Step(*dialog));
                });
            }
        return false;
    }

private:
    std::function<int(D&)> m_Step;
};

}  // namespace shelltest
