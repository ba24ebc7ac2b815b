/*
 * Paints window backgrounds and turns a set of colours into a Qt palette. A window's paintEvent
 * calls paintBackground, which fills flat or hands over to DrawGradientRect. Separately, a window
 * takes themePolicy or customDialogPolicy, and applyPolicy merges it through makePalette into the
 * palette the window already has.
 */
#include "common/kit/KitTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QWidget>

namespace hx::kit {

void DrawGradientRect(QPainter& p, const QRect& rect, const QColor& from, const QColor& to,
                      bool vertical) {
    if (rect.isEmpty()) return;
    const QPointF start = rect.topLeft();
    // QRect's right() and bottom() give the last pixel inside, so one is added to reach the outer
    // edge: left 0 and width 100 give right() 99 and an end at 100.
    const QPointF end =
        vertical ? QPointF(rect.left(), rect.bottom() + 1) : QPointF(rect.right() + 1, rect.top());
    QLinearGradient g(start, end);
    g.setColorAt(0.0, from);
    g.setColorAt(1.0, to);
    p.fillRect(rect, g);
}

void paintBackground(QPainter& p, const QRect& rect, const Background& bk) {
    switch (bk.mode) {
    case kBkSolid: p.fillRect(rect, bk.solid); break;
    case kBkGradientH: DrawGradientRect(p, rect, bk.from, bk.to, false); break;
    case kBkGradientV: DrawGradientRect(p, rect, bk.from, bk.to, true); break;
    default:  // kBkNone and anything unknown: nothing painted
        break;
    }
}

ColorPolicy themePolicy() {
    ColorPolicy c;
    c.editBack = theme(ThemeColor::COLOR_BK_TEXT_EDIT);
    c.editText = QColor(245, 245, 245);
    c.controlBack = theme(ThemeColor::COLOR_BK_TEXT);
    c.controlText = theme(ThemeColor::COLOR_FG_TEXT);
    c.dialogBack = theme(ThemeColor::SFONDO_WINDOW);
    c.dialogText = theme(ThemeColor::COLOR_FG_TEXT);
    return c;
}

// dialogBack equals the solid colour CCustomDialog::paintEvent fills with; change both together or
// child backgrounds stand out from the window.
ColorPolicy customDialogPolicy() {
    ColorPolicy c;
    c.editBack = QColor(30, 30, 35);
    c.editText = QColor(245, 245, 245);
    c.controlBack = QColor(40, 40, 46);
    c.controlText = QColor(245, 245, 245);
    c.dialogBack = QColor(40, 40, 46);
    c.dialogText = QColor(245, 245, 245);
    return c;
}

QPalette makePalette(const ColorPolicy& c, const QPalette& base) {
    // Roles not set below, such as the highlight, keep the colours of base.
    QPalette pal = base;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, c.dialogBack);
        pal.setColor(group, QPalette::WindowText, c.dialogText);
        pal.setColor(group, QPalette::Base, c.editBack);
        pal.setColor(group, QPalette::AlternateBase, c.controlBack);
        pal.setColor(group, QPalette::Text, c.editText);
        pal.setColor(group, QPalette::Button, c.controlBack);
        pal.setColor(group, QPalette::ButtonText, c.controlText);
        pal.setColor(group, QPalette::ToolTipBase, c.editBack);
        pal.setColor(group, QPalette::ToolTipText, c.editText);
        // Taken from the theme, not the policy, so the fixed dialog colours do not cover it.
        pal.setColor(group, QPalette::PlaceholderText, theme(ThemeColor::COLOR_GRAY_TEXT));
    }
    // Must follow the loop, which gives the Disabled group the ordinary text colours and would
    // overwrite these greys.
    const QColor grey = theme(ThemeColor::COLOR_GRAY_TEXT);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, grey);
    pal.setColor(QPalette::Disabled, QPalette::Text, grey);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, grey);
    return pal;
}

void applyPolicy(QWidget* w, const ColorPolicy& policy) {
    if (w == nullptr) return;
    w->setPalette(makePalette(policy, w->palette()));
}

}  // namespace hx::kit
