// The busy cursor over the program while a long command runs; nothing
// without an application object (command tests run without one).
#pragma once

#include <QApplication>

struct WaitCursor {
    WaitCursor() {
        if (QApplication::instance()) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor() {
        if (QApplication::instance()) QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
