// The QApplication a plug-in test's windows need: made on first use and kept
// for the whole process (Qt's objects must outlive every test).
#pragma once

#include <QApplication>
#include <string>

inline QApplication& TestApplication(const char* name) {
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}
