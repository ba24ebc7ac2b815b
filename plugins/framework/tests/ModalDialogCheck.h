// Opens a modal dialog through open(), closes it as soon as it shows and
// tells what it was shown over, for checks that a device's settings open
// over the window that asked for them.
#pragma once

#include <QApplication>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>

struct ShownModal {
    QWidget* parent = nullptr;
    QRect frame;
};

inline ShownModal ShowModalAndClose(const std::function<void()>& open) {
    ShownModal shown;
    QTimer::singleShot(0, [&shown] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            shown.parent = w->parentWidget();
            shown.frame = w->frameGeometry();
            w->close();
        }
    });
    open();
    return shown;
}
