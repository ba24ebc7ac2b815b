// The program's first screen on a real X server: the maximised main frame
// with menu, tool bar and status bar, and the start-up project dialog over
// it. The grab is kept as startup-screen.png in the test's temp folder.
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/shell/MainFrame.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/kit/Bars.h"

using namespace shelltest;

TEST_F(ShellTest, FirstScreenShowsFrameAndStartupDialog) {
    QImage shot;
    QPoint newButton;
    expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
        waitFor([&] { return d.isVisible() && g_pMainFrame->isVisible(); }, 3000);
        QWidget* button = d.GetDlgItem(StartupProjectDialog::kIdNew);
        if (button)
            newButton = button->mapToGlobal(QPoint(8, button->height() / 2));  // face, not text
        // Grab until the X server has the dialog painted (a loaded machine
        // may take a while); the checks below judge the last grab.
        waitFor(
            [&] {
                shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                return !newButton.isNull() && shot.valid(newButton) &&
                    shot.pixelColor(newButton).red() > 200;
            },
            8000);
        EXPECT_TRUE(d.isVisible());
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    ASSERT_FALSE(shot.isNull());
    const QString file = QString::fromStdString((tmp / "startup-screen.png").string());
    EXPECT_TRUE(shot.save(file, "PNG"));
    // The frame covers the screen and the dialog's buttons are painted on it.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_GE(g_pMainFrame->frameGeometry().width(), screen.width() * 9 / 10);
    ASSERT_FALSE(newButton.isNull());
    const QColor button = shot.pixelColor(newButton);
    EXPECT_GT(button.red(), 200) << button.name().toStdString();  // the gradient button's warm face
}
