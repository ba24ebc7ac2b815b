// Menus opened as a hand opens them: the title clicked through the X
// server's input, then the item once its menu shows.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QString>

#include "app/shell/tests/ShellTestSupport.h"
#include "common/testing/XTestHand.h"

namespace shelltest {

// Clicks the item of that text (its English text, without "&" and the key
// after a tab) in bar's menus; false when no menu holds it or it never shows.
inline bool ClickMenu(hx::testing::XTestHand& hand, QMenuBar* bar, const QString& text) {
    if (!bar) return false;
    for (QAction* top : bar->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        for (QAction* item : menu->actions()) {
            if (item->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) != text)
                continue;
            const QPoint title = bar->mapToGlobal(bar->actionGeometry(top).center());
            // Clicked once the title is what shows there (no window over it,
            // no menu still closing).
            if (!waitFor(
                    [&] { return QApplication::widgetAt(title) == bar && !menu->isVisible(); })) {
                QWidget* at = QApplication::widgetAt(title);
                ADD_FAILURE() << "the menu's title is under "
                              << (at ? at->window()->metaObject()->className() : "nothing");
                return false;
            }
            hand.Click(title.x(), title.y());
            if (!waitFor([&] { return menu->isVisible(); })) return false;
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(item).center());
            hand.Click(at.x(), at.y());
            return true;
        }
    }
    return false;
}

}  // namespace shelltest
