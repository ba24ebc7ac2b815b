#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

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

// Answers every modal dialog the program runs with its own event loop (a
// question an edit asks: replace, insert) with Cancel, which leaves the work
// as it was, and keeps the dialogs' titles for the test's report. For a
// test whose edits may ask anything (the random edits).
class CancelEveryQuestion : public QObject {
public:
    CancelEveryQuestion() { qApp->installEventFilter(this); }
    ~CancelEveryQuestion() override { qApp->removeEventFilter(this); }
    // The titles of the dialogs cancelled since the last call, "; " between.
    std::string Take() {
        std::string s;
        s.swap(m_Asked);
        return s;
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        auto* d = qobject_cast<QDialog*>(o);
        if (!d || !d->isWindow() || !d->isModal()) return false;
        m_Asked += (m_Asked.empty() ? "" : "; ") + d->windowTitle().toStdString();
        QPointer<QDialog> dialog(d);
        QTimer::singleShot(0, d, [dialog] {
            if (dialog) dialog->reject();
        });
        return false;
    }

private:
    std::string m_Asked;
};

}  // namespace shelltest
