// The program's look for the widgets Qt draws itself (menus, menu bars, tool
// bars, plain tab bars, sliders): a proxy style over Fusion with the theme's
// colours and geometry, plus the dark application palette. Installed once at
// start-up, after the colour file is loaded.
//
// Context menus show a menu at the mouse position; the chosen action's data()
// (an int) is the command id, posted through the command bus to the owner
// when it is a command target, else to the application.
#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QProxyStyle>
#include <QRect>

class QApplication;
class QMenu;

class HlxVisualManager : public QProxyStyle {
    Q_OBJECT
public:
    HlxVisualManager();

    // Slider channel: with shrink set, a third of the height comes off at the
    // top and at the bottom (the centre stays).
    static QRect SliderChannelRect(const QRect& r, bool shrink);
    // Thumb fill: highlighted wins over pressed.
    static QColor SliderThumbColor(bool highlighted, bool pressed);
    // Menu item text colour.
    static QColor MenuTextColor(bool highlighted);

    void polish(QPalette& pal) override;
    void polish(QWidget* w) override;
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                       const QWidget* w) const override;
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p,
                     const QWidget* w) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override;
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override;
    int styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w,
                  QStyleHintReturn* ret) const override;
    // The title-bar icons every document window asks for when it is made
    // are read from their image files once, then shared.
    QIcon standardIcon(StandardPixmap sp, const QStyleOption* opt, const QWidget* w) const override;

private:
    mutable QHash<int, QIcon> m_TitleBarIcons;  // by pixmap and layout direction; UI thread
};

namespace hx::kit {

// The dark palette of the whole application.
QPalette ApplicationPalette();
// Installs HlxVisualManager, the palette and the kit font on the application.
void InstallKitStyle(QApplication& app);

// Framework popup at the mouse position (returns at once; the popup deletes
// nothing of the caller's and the command is posted when an item is chosen).
void TrackContextMenu(QMenu* menu, QWidget* owner);
// Plain popup: centred horizontally on the mouse, its top 2 pixels above it;
// returns when the menu has closed, with the chosen command id (0: none).
int TrackPlainContextMenu(QMenu* menu, QWidget* owner);
// Where TrackPlainContextMenu puts a menu of that size.
QPoint PlainMenuPosition(const QPoint& mouse, const QSize& menuSize);
// Posts the command of a chosen action to owner (or the application).
void DispatchMenuCommand(QWidget* owner, int commandId);
// Enables each item of menu (and its sub-menus) whose command (the action's
// data) owner's route takes, as its update handlers say; an item nobody
// there takes is greyed. Both popups above do this before they show.
void RefreshMenuCommands(QMenu* menu, QWidget* owner);

}  // namespace hx::kit
