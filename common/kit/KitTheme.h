// Qt side of the theme: colours as QColor, the themed background rule shared by
// every kit window and control, and the colour policy for child controls
// (expressed as a palette, Qt's answer to per-control colour requests).
#pragma once

#include <QColor>
#include <QPalette>
#include <QRect>

#include "common/kit/ThemeColors.h"

class QPainter;
class QWidget;

namespace hx::kit {

inline QColor toQColor(hx::ColorRef c) {
    return QColor(hx::redOf(c), hx::greenOf(c), hx::blueOf(c));
}
inline QColor theme(ThemeColor c) {
    return toQColor(ThemeColors::get(c));
}
inline hx::ColorRef fromQColor(const QColor& c) {
    return hx::rgb(c.red(), c.green(), c.blue());
}

// Text of greyed items (menus, disabled controls, disabled icons): a little
// over halfway from the theme's window colour to its text colour, flat and
// readable (contrast above 4.5:1) on the menus and the bars.
inline QColor disabledTextColor() {
    const QColor a = theme(ThemeColor::COLOR_FG_TEXT), b = theme(ThemeColor::SFONDO_WINDOW);
    auto mix = [](int fg, int bg) { return (fg * 11 + bg * 9) / 20; };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// Background modes held by every themed window class.
enum BackgroundMode : int { kBkNone = -1, kBkSolid = 0, kBkGradientH = 1, kBkGradientV = 2 };

// Fixed gradient pair of the panels, dialogs, views and window-less children.
inline const QColor kGradientStart{219, 219, 219};
inline const QColor kGradientEnd{106, 106, 106};

// What one class supplies to the background rule.
struct Background {
    int mode = kBkSolid;
    QColor solid;
    QColor from = kGradientStart;
    QColor to = kGradientEnd;
};

// The themed background: -1 paints nothing, 0 fills with the solid colour,
// 1 and 2 draw the horizontal / vertical gradient over the whole rectangle.
void paintBackground(QPainter& p, const QRect& rect, const Background& bk);

// One two-colour gradient over rect: from at the left (top when vertical) to
// to at the right (bottom).
void DrawGradientRect(QPainter& p, const QRect& rect, const QColor& from, const QColor& to,
                      bool vertical);

// Colours a class answers to its children.
struct ColorPolicy {
    QColor editBack;  // edit controls' background (and brush)
    QColor editText;  // edit controls' text
    QColor controlBack;  // buttons and statics
    QColor controlText;
    QColor dialogBack;  // the window itself when it is a dialog
    QColor dialogText;
};

// The theme policy of panels, views and themed controls.
ColorPolicy themePolicy();
// The fixed policy of the modal dialogs.
ColorPolicy customDialogPolicy();

// The palette that gives a window's children the policy's colours.
QPalette makePalette(const ColorPolicy& policy, const QPalette& base);

// Applies the policy to a window (its palette propagates to its children).
void applyPolicy(QWidget* w, const ColorPolicy& policy);

}  // namespace hx::kit
