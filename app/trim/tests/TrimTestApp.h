// The one application object the trim window tests share: a second
// QApplication in the same process is not allowed.
#pragma once

#include <QApplication>

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "trim_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
