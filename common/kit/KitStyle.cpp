/*
 * Paints menus, tabs and sliders in theme colours over the Fusion style, which still handles
 * whatever the overrides pass on. It also builds the application palette and runs context menus.
 * Both popups refresh the enabled state of their items before showing and pass the chosen action's
 * command id to DispatchMenuCommand, which posts it on the command bus. An id of 0 stands for no
 * command along that whole path.
 */
#include "common/kit/KitStyle.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <memory>

#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"

using namespace hx::kit;

HlxVisualManager::HlxVisualManager()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QRect HlxVisualManager::SliderChannelRect(const QRect& r, bool shrink) {
    if (!shrink) return r;
    // Integer division leaves the remainder in the channel: a height of 20 gives a third of 6, so
    // 6 pixels go at each side and 8 remain.
    const int third = r.height() / 3;
    return r.adjusted(0, third, 0, -third);
}

QColor HlxVisualManager::SliderThumbColor(bool highlighted, bool pressed) {
    if (highlighted) return QColor(100, 150, 255);
    if (pressed) return QColor(150, 200, 255);
    return QColor(120, 120, 120);
}

QColor HlxVisualManager::MenuTextColor(bool highlighted) {
    return highlighted ? theme(ThemeColor::GRAY_HILINE) : theme(ThemeColor::COLOR_FG_TEXT);
}

void HlxVisualManager::polish(QPalette& pal) {
    // The incoming palette is replaced, not adjusted, so nothing set in it earlier survives.
    pal = ApplicationPalette();
}

void HlxVisualManager::polish(QWidget* w) {
    QProxyStyle::polish(w);
}

void HlxVisualManager::drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                                     const QWidget* w) const {
    switch (pe) {
    case PE_PanelMenu:
    case PE_FrameMenu:
        p->fillRect(opt->rect, theme(ThemeColor::SFONDO_WINDOW));
        p->setPen(theme(ThemeColor::SFONDO_WINDOW_LOW));
        // A one-pixel outline covers one pixel more than the rectangle's width and height.
        // Shrinking by 1 keeps the right and bottom edges inside the option's rectangle.
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        return;
    case PE_PanelMenuBar:
    case PE_PanelToolBar: p->fillRect(opt->rect, theme(ThemeColor::SFONDO_WINDOW)); return;
    case PE_FrameTabBarBase: return;  // no base line under plain tab bars
    default: QProxyStyle::drawPrimitive(pe, opt, p, w);
    }
}

void HlxVisualManager::drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p,
                                   const QWidget* w) const {
    switch (ce) {
    case CE_MenuBarEmptyArea: p->fillRect(opt->rect, theme(ThemeColor::SFONDO_WINDOW)); return;
    case CE_MenuItem:
    case CE_MenuBarItem: {
        auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
        // An option of another type leaves the switch and gets the base style's drawing at the end
        // of the method.
        if (item == nullptr) break;
        // The option is const, so the colours are changed in a copy and apply to this one draw
        // only.
        QStyleOptionMenuItem o(*item);
        const bool highlighted = (o.state & State_Selected) && (o.state & State_Enabled);
        const QColor text = MenuTextColor(highlighted);
        // setColor without a group writes the active, inactive and disabled groups alike. The
        // disabled greys therefore have to be set after these lines, or they would be overwritten.
        o.palette.setColor(QPalette::ButtonText, text);
        o.palette.setColor(QPalette::WindowText, text);
        o.palette.setColor(QPalette::Text, text);
        o.palette.setColor(QPalette::HighlightedText, text);
        o.palette.setColor(QPalette::Highlight, theme(ThemeColor::SFONDO_WINDOW_LOW));
        o.palette.setColor(QPalette::Window, theme(ThemeColor::SFONDO_WINDOW));
        o.palette.setColor(QPalette::Button, theme(ThemeColor::SFONDO_WINDOW));
        // Greyed items: flat grey text, readable on the dark menu.
        for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text,
                          QPalette::HighlightedText})
            o.palette.setColor(QPalette::Disabled, role, disabledTextColor());
        // Colour lookups that name no group use the current one, so this is what brings the greys
        // set above into effect.
        if (!(o.state & State_Enabled)) o.palette.setCurrentColorGroup(QPalette::Disabled);
        if (ce == CE_MenuBarItem) p->fillRect(o.rect, theme(ThemeColor::SFONDO_WINDOW));
        QProxyStyle::drawControl(ce, &o, p, w);
        return;
    }
    case CE_TabBarTabShape: {
        auto* tab = qstyleoption_cast<const QStyleOptionTab*>(opt);
        if (tab == nullptr) break;
        const bool active = tab->state & State_Selected;
        p->save();
        p->setPen(active ? QColor(180, 180, 180) : QColor(200, 200, 200));
        p->setBrush(active ? QColor(255, 255, 255) : QColor(230, 230, 230));
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        p->restore();
        return;
    }
    case CE_TabBarTabLabel: {
        auto* tab = qstyleoption_cast<const QStyleOptionTab*>(opt);
        if (tab == nullptr) break;
        const bool active = tab->state & State_Selected;
        p->save();
        // The widget's own font is preferred; without a widget the painter's current font serves.
        // The copy is made bold for the selected tab, so the widget's font stays as it is.
        QFont f = w != nullptr ? w->font() : p->font();
        if (active) f.setBold(true);
        p->setFont(f);
        p->setPen(active ? QColor(0, 0, 0) : QColor(80, 80, 80));
        p->drawText(opt->rect, Qt::AlignCenter | Qt::TextSingleLine, tab->text);
        p->restore();
        return;
    }
    default: break;
    }
    QProxyStyle::drawControl(ce, opt, p, w);
}

void HlxVisualManager::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt,
                                          QPainter* p, const QWidget* w) const {
    if (cc == CC_Slider) {
        auto* s = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        if (s != nullptr) {
            // Both rectangles come from the inherited geometry, which this class does not
            // override, so the handle is painted where the base style places it.
            const QRect groove = subControlRect(cc, opt, SC_SliderGroove, w);
            const QRect handle = subControlRect(cc, opt, SC_SliderHandle, w);
            p->save();
            QRect channel = groove;
            if (s->orientation == Qt::Horizontal) {
                channel = SliderChannelRect(groove, true);
            } else {
                // SliderChannelRect trims only the height, so a vertical slider trims its width
                // here in the same way: 18 wide loses 6 on each side and keeps 6.
                const int third = groove.width() / 3;
                channel = groove.adjusted(third, 0, -third, 0);
            }
            p->fillRect(channel, QColor(200, 200, 200));
            const bool pressed =
                (s->activeSubControls & SC_SliderHandle) && (s->state & State_Sunken);
            const bool highlighted =
                (s->activeSubControls & SC_SliderHandle) && (s->state & State_MouseOver);
            p->setPen(QColor(80, 80, 80));
            // When the handle is both pressed and under the mouse, both flags are set and the
            // highlighted colour is used.
            p->setBrush(SliderThumbColor(highlighted, pressed));
            p->drawRect(handle.adjusted(0, 0, -1, -1));
            p->restore();  // no tick marks
            return;
        }
    }
    QProxyStyle::drawComplexControl(cc, opt, p, w);
}

int HlxVisualManager::pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const {
    switch (m) {
    // Matches the one-pixel frame that drawPrimitive paints around a menu.
    case PM_MenuPanelWidth: return 1;
    case PM_ToolBarFrameWidth: return 0;
    case PM_ToolBarItemMargin: return 3;
    default: return QProxyStyle::pixelMetric(m, opt, w);
    }
}

int HlxVisualManager::styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w,
                                QStyleHintReturn* ret) const {
    // With no button named here, a click in the slider's groove does not make the handle jump
    // straight to that position.
    if (sh == SH_Slider_AbsoluteSetButtons) return 0;
    // Disabled text is drawn flat, never embossed or dithered.
    if (sh == SH_EtchDisabledText || sh == SH_DitherDisabledText) return 0;
    return QProxyStyle::styleHint(sh, opt, w, ret);
}

QIcon HlxVisualManager::standardIcon(StandardPixmap sp, const QStyleOption* opt,
                                     const QWidget* w) const {
    // Only the title-bar pixmaps leave this switch and go on to the cache; the others return from
    // the base style directly.
    switch (sp) {
    case SP_TitleBarMenuButton:
    case SP_TitleBarMinButton:
    case SP_TitleBarMaxButton:
    case SP_TitleBarCloseButton:
    case SP_TitleBarNormalButton:
    case SP_TitleBarShadeButton:
    case SP_TitleBarUnshadeButton:
    case SP_TitleBarContextHelpButton: break;
    default: return QProxyStyle::standardIcon(sp, opt, w);
    }
    // Without an option these depend on nothing but the layout direction.
    if (opt != nullptr) return QProxyStyle::standardIcon(sp, opt, w);
    // Doubling leaves room for the direction bit, so no two pairs share a key: pixmap 3 gives 6
    // left to right and 7 right to left.
    const int key = sp * 2 + (QGuiApplication::layoutDirection() == Qt::RightToLeft ? 1 : 0);
    auto it = m_TitleBarIcons.constFind(key);
    // The first request fills the entry, and later callers get that same icon whichever widget
    // they pass.
    if (it == m_TitleBarIcons.constEnd())
        it = m_TitleBarIcons.insert(key, QProxyStyle::standardIcon(sp, nullptr, w));
    return *it;
}

namespace hx::kit {

QPalette ApplicationPalette() {
    QPalette pal = makePalette(themePolicy(), QPalette());
    // The disabled group is left out, so it keeps what makePalette gave it, apart from the
    // highlight set after the loop.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Highlight, QColor(255, 182, 50));
        pal.setColor(group, QPalette::HighlightedText, theme(ThemeColor::COLOR_BK_TEXT_EDIT));
        pal.setColor(group, QPalette::Light, theme(ThemeColor::GRAY_HILINE));
        pal.setColor(group, QPalette::Midlight, theme(ThemeColor::BORDER_HILINE));
        pal.setColor(group, QPalette::Mid, theme(ThemeColor::COLOR_GRAY_TEXT));
        pal.setColor(group, QPalette::Dark, theme(ThemeColor::GRAY_LINE));
        pal.setColor(group, QPalette::Shadow, theme(ThemeColor::BORDER_LOWLINE));
        pal.setColor(group, QPalette::BrightText, theme(ThemeColor::LAST_SELECTED_LINE));
        pal.setColor(group, QPalette::Link, theme(ThemeColor::COLOR_CHPTMRK_COL));
    }
    pal.setColor(QPalette::Disabled, QPalette::Highlight, theme(ThemeColor::COLOR_GRAY_TEXT));
    return pal;
}

void InstallKitStyle(QApplication& app) {
    // The application takes ownership of the style object, so it is not deleted here.
    app.setStyle(new HlxVisualManager());
    app.setPalette(ApplicationPalette());
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    app.setFont(f);
}

void DispatchMenuCommand(QWidget* owner, int commandId) {
    if (commandId == 0) return;
    // The cast gives null both for a null owner and for a widget that is no command target.
    auto* target = dynamic_cast<hx::CommandTarget*>(owner);
    hx::CommandBus::instance().post(target, commandId);
}

namespace {
int commandOf(const QAction* a) {
    // An action without data, or with data that is no number, also yields 0.
    return a != nullptr ? a->data().toInt() : 0;
}
}  // namespace

void RefreshMenuCommands(QMenu* menu, QWidget* owner) {
    if (menu == nullptr) return;
    auto* target = dynamic_cast<hx::CommandTarget*>(owner);
    for (QAction* a : menu->actions()) {
        if (QMenu* sub = a->menu()) RefreshMenuCommands(sub, owner);
        // Items without a command, such as separators, keep the enabled state they had. The others
        // get the state as it is at this moment; it is not updated while the menu is open.
        if (const int id = commandOf(a))
            a->setEnabled(hx::CommandBus::instance().queryUi(target, id).enabled);
    }
}

void TrackContextMenu(QMenu* menu, QWidget* owner) {
    if (menu == nullptr) return;
    RefreshMenuCommands(menu, owner);
    // popup returns at once, so the owner may be destroyed while the menu is still open. The guard
    // then reads as null and the command is posted without a target.
    QPointer<QWidget> guard(owner);
    // One choice per popup: the connection goes once the menu has closed (a
    // chosen action is triggered after the menu hides, hence the queued drop).
    auto chosen = std::make_shared<QMetaObject::Connection>();
    *chosen = QObject::connect(menu, &QMenu::triggered, menu, [guard, chosen](QAction* a) {
        QObject::disconnect(*chosen);
        DispatchMenuCommand(guard.data(), commandOf(a));
    });
    // Covers a menu closed without a choice. If the handler stayed connected, showing the same
    // menu again would post one choice twice.
    QObject::connect(
        menu, &QMenu::aboutToHide, menu, [chosen] { QObject::disconnect(*chosen); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    menu->popup(QCursor::pos());
}

QPoint PlainMenuPosition(const QPoint& mouse, const QSize& menuSize) {
    // With the mouse at (500, 300) and a menu 120 wide, the top left corner is (440, 298).
    return QPoint(mouse.x() - menuSize.width() / 2, mouse.y() - 2);
}

int TrackPlainContextMenu(QMenu* menu, QWidget* owner) {
    if (menu == nullptr) return 0;
    RefreshMenuCommands(menu, owner);
    const QPoint at = PlainMenuPosition(QCursor::pos(), menu->sizeHint());
    // exec blocks until the menu closes and returns null when nothing was chosen, which commandOf
    // turns into 0 and DispatchMenuCommand ignores.
    const int id = commandOf(menu->exec(at));
    DispatchMenuCommand(owner, id);
    // The command has already been posted here, so a caller that also carries out the returned id
    // would run it twice.
    return id;
}

}  // namespace hx::kit

#include "moc_KitStyle.cpp"
