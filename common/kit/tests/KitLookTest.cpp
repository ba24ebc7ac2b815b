// The kit's look: drawn icons, flat disabled text, texts that fit, windows
// placed over the main window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPainter>
#include <QPushButton>
#include <cmath>
#include <memory>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QMenu>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include "common/kit/KitStyle.h"
#include "common/kit/KitTheme.h"
#include "common/kit/KitWindows.h"
#include "common/kit/TextFit.h"
#include "common/kit/ToolIcons.h"
#include "common/kit/WindowPlacement.h"
#include "common/kit/tests/KitTestSupport.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {

using kittest::app;

// Relative luminance contrast of two colours (1..21).
double contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto ch = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(KitLook, ToolIconsAreDistinctDrawingsAndGreyWhenDisabled) {
    app();
    const int ids[] = {32787, 32806, 32808, 32810, 57635, 57634, 57637, 57643,
                       57644, 32811, 32908, 32812, 32813, 32933, 32912, 32913,
                       32916, 32771, 42769, 42778, 42773, 32923, 194};
    std::vector<QImage> drawn;
    for (int id : ids) {
        const QIcon icon = hx::kit::ToolIcon(id);
        ASSERT_FALSE(icon.isNull()) << id;
        EXPECT_EQ(icon.name(), QString::fromLatin1(hx::kit::ToolIconName(id)));
        const QImage one = icon.pixmap(QSize(22, 22), 1.0).toImage();
        const QImage two = icon.pixmap(QSize(22, 22), 2.0).toImage();
        EXPECT_EQ(two.size(), QSize(44, 44)) << id;
        // Drawn anew at 2x: not the 1x picture blown up.
        EXPECT_NE(two, one.scaled(44, 44)) << id;
        for (const QImage& other : drawn) EXPECT_NE(one, other) << id;
        drawn.push_back(one);
        // Disabled: flat grey, no colour left.
        const QImage grey = icon.pixmap(QSize(22, 22), QIcon::Disabled).toImage();
        int painted = 0;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x) {
                const QColor c = grey.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                ++painted;
                EXPECT_LE(std::abs(c.red() - c.blue()), 12) << id;
            }
        EXPECT_GT(painted, 10) << id;
    }
    EXPECT_TRUE(hx::kit::ToolIcon(1).isNull());
}

// The title-bar icons, read once and shared by every document window, look
// as Fusion draws them, each its own.
TEST(KitLook, TitleBarIconsLookAsFusionDrawsThem) {
    app();
    HlxVisualManager style;
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_NE(fusion, nullptr);
    auto image = [](const QStyle& s, QStyle::StandardPixmap sp) {
        return s.standardIcon(sp, nullptr, nullptr).pixmap(16, 16).toImage();
    };
    for (int pass = 0; pass < 2; ++pass)  // as read, then as shared
        for (auto sp : {QStyle::SP_TitleBarMenuButton, QStyle::SP_TitleBarMinButton,
                        QStyle::SP_TitleBarMaxButton, QStyle::SP_TitleBarCloseButton,
                        QStyle::SP_TitleBarNormalButton}) {
            EXPECT_FALSE(image(style, sp).isNull()) << sp;
            EXPECT_EQ(image(style, sp), image(*fusion, sp)) << sp;
        }
    EXPECT_NE(image(style, QStyle::SP_TitleBarMinButton),
              image(style, QStyle::SP_TitleBarMaxButton));
}

TEST(KitLook, DisabledMenuTextIsFlatAndReadable) {
    app();
    HlxVisualManager style;
    EXPECT_EQ(style.styleHint(QStyle::SH_EtchDisabledText, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(style.styleHint(QStyle::SH_DitherDisabledText, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(contrast(hx::kit::disabledTextColor(), hx::kit::theme(ThemeColor::SFONDO_WINDOW)),
              4.5);
    // A greyed item draws in that colour only: no lighter copy beside it.
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    QMenu menu;
    QStyleOptionMenuItem opt;
    opt.initFrom(&menu);
    opt.rect = image.rect();
    opt.text = QStringLiteral("Greyed Out");
    opt.menuItemType = QStyleOptionMenuItem::Normal;
    opt.state &= ~QStyle::State_Enabled;
    opt.palette = hx::kit::ApplicationPalette();
    {
        QPainter p(&image);
        style.drawControl(QStyle::CE_MenuItem, &opt, &p, &menu);
    }
    const QColor text = hx::kit::disabledTextColor();
    int textPixels = 0, brighter = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - text.red()) < 10 && std::abs(c.green() - text.green()) < 10)
                ++textPixels;
            if (c.lightness() > text.lightness() + 12) ++brighter;
        }
    EXPECT_GT(textPixels, 20);
    EXPECT_EQ(brighter, 0);
}

TEST(KitLook, PlacedControlsWidenToTheirTextAndNeighboursMove) {
    app();
    QWidget page;
    page.resize(400, 100);
    auto* label = new QLabel(QStringLiteral("A rather long caption that does not fit"), &page);
    label->setGeometry(8, 8, 60, 16);
    auto* list = new QComboBox(&page);
    list->addItems({QStringLiteral("One"), QStringLiteral("Two")});
    list->setGeometry(70, 6, 90, 20);
    auto* below = new QLabel(QStringLiteral("Short"), &page);
    below->setGeometry(8, 40, 60, 16);
    auto* belowList = new QComboBox(&page);
    belowList->addItem(QStringLiteral("Three"));
    belowList->setGeometry(70, 38, 90, 20);
    page.show();
    EXPECT_FALSE(hx::kit::FindCutTexts(&page).empty());  // cut and running under the list

    hx::kit::FitTexts(&page);
    EXPECT_TRUE(hx::kit::FindCutTexts(&page).empty())
        << hx::kit::FindCutTexts(&page)[0].toStdString();
    EXPECT_GE(label->width(), hx::kit::RequiredTextWidth(label));
    EXPECT_GE(list->x(), label->x() + label->width());
    EXPECT_EQ(belowList->x(), list->x());  // the column stays aligned
    EXPECT_EQ(below->width(), 60);  // fits already
    EXPECT_EQ(belowList->x(),
              label->x() + label->width() + 2);  // moved once, by what the long label needed
}

// A hidden list at the window's left edge holding long texts (a store of
// paths) shows nothing: the buttons placed right of it stay where they are,
// inside the window, before and after the window is shown.
TEST(KitLook, AHiddenControlNeitherWidensNorPushesItsNeighbours) {
    app();
    QWidget dialog;
    dialog.setFixedSize(250, 220);
    auto* store = new QComboBox(&dialog);
    store->setGeometry(0, 0, 24, 110);
    store->hide();
    store->addItem(QStringLiteral("/home/operator/Shows/Gala 2026/Gala 2026.hxpj"));
    auto* button = new QPushButton(QStringLiteral("New Project"), &dialog);
    button->setGeometry(35, 11, 180, 26);
    hx::kit::FitTexts(&dialog);
    EXPECT_EQ(button->geometry(), QRect(35, 11, 180, 26));
    EXPECT_EQ(store->width(), 24);
    dialog.show();
    EXPECT_TRUE(dialog.rect().contains(button->geometry()));
}

TEST(KitLook, ItalianTextsReplaceTheEnglishOnesAndCountsKeepTheirNumber) {
    app();
    static const hx::TextPair kPairs[] = {{"Seconds", "secondi"},
                                          {"Show Frames", "Mostra i frame"}};
    hx::registerTextPairs(kPairs, 2);
    g_nUiLanguage.store(hx::kLangItalian);
    EXPECT_EQ(hx::translateText("Show Frames"), "Mostra i frame");
    EXPECT_EQ(hx::translateText("10 Seconds"), "10 secondi");
    EXPECT_EQ(hx::translateText("Unknown words"), "Unknown words");
    QWidget w;
    auto* l = new QLabel(QStringLiteral("Show Frames"), &w);
    auto* c = new QComboBox(&w);
    c->addItems({QStringLiteral("2 Seconds"), QStringLiteral("Show Frames")});
    hx::kit::TranslateTexts(&w);
    EXPECT_EQ(l->text(), QStringLiteral("Mostra i frame"));
    EXPECT_EQ(c->itemText(0), QStringLiteral("2 secondi"));
    g_nUiLanguage.store(hx::kLangEnglish);
    EXPECT_EQ(hx::translateText("Show Frames"), "Show Frames");
}

TEST(KitLook, ToolWindowsAreCentredInTheMainWindowsClientArea) {
    app();
    QMainWindow main;
    main.setGeometry(20, 20, 600, 400);  // inside the screen
    auto* central = new QWidget(&main);
    main.setCentralWidget(central);
    main.show();
    const QRect client = hx::kit::ClientAreaOnScreen(&main);
    QWidget tool;
    tool.resize(300, 200);
    hx::kit::PlaceOverOwner(&tool, &main, true);
    EXPECT_TRUE(client.contains(tool.geometry()));
    EXPECT_EQ(tool.geometry().center(), client.center());
    // Too large: shrunk into the area. A stored slot outside is pulled in.
    QWidget big;
    big.resize(2000, 2000);
    hx::kit::PlaceOverOwner(&big, &main, false);
    EXPECT_TRUE(client.contains(big.geometry()));
    QWidget slot;
    hx::kit::PlaceInClientArea(&slot, &main, QRect(-50, -50, 100, 100));
    EXPECT_EQ(slot.geometry().topLeft(), client.topLeft());
    EXPECT_EQ(hx::kit::ClientRelativeGeometry(&slot, &main).topLeft(), QPoint(0, 0));
}

// A window stored or moved partly off the screen (above it, where its title
// bar cannot be reached, past a corner, or wider than the screen) comes back
// whole onto its owner's screen; one that is on it stays where it is.
TEST(KitLook, AToolWindowsWholeFrameLandsOnTheScreen) {
    app();
    QWidget owner;
    owner.setGeometry(20, 20, 300, 200);
    owner.show();
    const QRect area = owner.screen()->availableGeometry();
    const QRect cases[] = {
        {area.left() - 40, area.top() - 30, 200, 100},
        {area.right() - 50, area.bottom() - 20, 200, 100},
        {area.left() + 10, area.top() + 10, area.width() + 300, 100},
        {area.left() + 30, area.top() + 40, 200, 100},  // on the screen: stays
    };
    for (const QRect& at : cases) {
        QWidget tool;
        tool.setGeometry(at);
        hx::kit::KeepFrameOnScreen(&tool, &owner);
        EXPECT_TRUE(area.contains(tool.frameGeometry()))
            << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
        if (area.contains(at)) {
            EXPECT_EQ(tool.geometry(), at);
        }
    }
}

TEST(KitLook, APanelShownAgainOpensWhereItStood) {
    app();
    QMainWindow main;
    main.setGeometry(20, 20, 700, 500);
    main.setCentralWidget(new QWidget(&main));
    main.show();
    CChildDialog panel(0, nullptr);
    panel.resize(240, 160);
    panel.CreateHidden(nullptr);
    panel.ShowInParent(nullptr);
    QCoreApplication::processEvents();
    // Moved by the user, then hidden and shown a few times: it stays put.
    panel.move(panel.pos() + QPoint(30, 20));
    QCoreApplication::processEvents();
    const QRect stood = panel.geometry();
    for (int i = 0; i < 3; ++i) {
        panel.HidePanel();
        panel.ShowInParent(nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(panel.geometry(), stood) << i;
    }
}

}  // namespace
