// Shared set-up of the kit's widget tests: one QApplication for the program,
// and a parent widget that records the kit messages posted to it.
#pragma once

#include <QApplication>
#include <QWidget>
#include <vector>

#include "common/kit/KitMessages.h"

namespace kittest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kit_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

struct Posted {
    unsigned message;
    intptr_t wParam;
    intptr_t lParam;
};

class Recorder : public QWidget {
public:
    std::vector<Posted> posted;

protected:
    bool event(QEvent* e) override {
        if (e->type() == hx::kit::KitMessageEvent::eventType()) {
            auto* m = static_cast<hx::kit::KitMessageEvent*>(e);
            posted.push_back({m->message(), m->wParam(), m->lParam()});
            return true;
        }
        return QWidget::event(e);
    }
};

}  // namespace kittest
