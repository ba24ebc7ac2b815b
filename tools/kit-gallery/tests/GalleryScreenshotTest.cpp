// Draws the kit gallery off screen, saves the picture in the test's temp
// folder and probes the pixels that show the theme: the dark background, the
// gradient buttons' fills, the painted tabs and the bitmap slider.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <cstdlib>

#include "common/kit/Bars.h"
#include "common/kit/BitmapSlider.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitStyle.h"
#include "common/kit/KitTheme.h"
#include "tools/kit-gallery/KitGallery.h"

using namespace hx::kit;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "gallery_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* created = new QApplication(argc, argv);
        InstallKitStyle(*created);
        return created;
    }();
    return *a;
}

class GalleryShot : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        gallery = BuildKitGallery();
        gallery->window->show();
        QCoreApplication::processEvents();
        shot = gallery->window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        path = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") +
            QStringLiteral("/kit-gallery.png");
    }
    // Colour of the screenshot at a point of a widget.
    QColor at(const QWidget* w, QPoint p) const {
        const QPoint g = w->mapTo(gallery->window, p);
        return shot.pixelColor(g);
    }
    std::unique_ptr<KitGallery> gallery;
    QImage shot;
    QString path;
};

TEST_F(GalleryShot, ShowsTheDarkThemeAndTheKitColours) {
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(path, "PNG"));
    EXPECT_EQ(at(gallery->surface, QPoint(3, 3)), QColor(40, 40, 46));  // SFONDO_WINDOW

    // Gradient buttons: fills left of the caption, inside the border.
    auto fill = [&](GradientButton* b) { return at(b, QPoint(8, b->height() / 2)); };
    EXPECT_EQ(fill(gallery->normalButton), QColor(255, 182, 50));
    EXPECT_EQ(fill(gallery->hoverButton), QColor(255, 205, 108));
    EXPECT_EQ(fill(gallery->pressedButton), QColor(255, 223, 170));
    EXPECT_EQ(fill(gallery->disabledButton), QColor(150, 150, 150));
    // The border is the theme's light border line.
    const GradientButton* b = gallery->normalButton;
    EXPECT_EQ(at(b, QPoint(b->width() / 2, 1)), theme(ThemeColor::BORDER_HILINE));

    // Tabs: the selected one in 255,205,108, the others in the window colour.
    const CCustomTabCtrl* tabs = gallery->tabs;
    const int sel = tabs->currentIndex();
    const QRect selected = tabs->tabRect(sel);
    const QRect other = tabs->tabRect(sel == 0 ? 1 : 0);
    EXPECT_EQ(at(tabs, QPoint(selected.left() + 4, selected.center().y())), QColor(255, 205, 108));
    EXPECT_EQ(at(tabs, QPoint(other.left() + 4, other.center().y())),
              theme(ThemeColor::SFONDO_WINDOW));

    // Bitmap slider: the thumb sits where its position says, over the channel.
    const CBitmapSlider* s = gallery->slider;
    const int c = s->PositionToPixel(s->GetPos());
    const QImage thumb = MakeFaderThumbImage(12, 24, false, false);
    const QImage channel = MakeFaderChannelImage(220, 24, false, false);
    EXPECT_EQ(at(s, QPoint(c - 3, 12)), thumb.pixelColor(6 - 3, 12));
    EXPECT_EQ(at(s, QPoint(c + 40, 12)), channel.pixelColor(c + 40, 12));
    EXPECT_EQ(at(s, QPoint(c - 40, 12)), channel.pixelColor(c - 40, 12));

    // Status bar texts arrived through the queue.
    EXPECT_EQ(gallery->statusBar->GetPaneText(3), QStringLiteral("Device: Monitor"));
}

}  // namespace
