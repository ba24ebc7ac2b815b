// The program's first screen on a real X server: the maximised main frame
// with menu, tool bar and status bar, and the start-up project dialog over
// it. The grab is kept as startup-screen.png in the test's temp folder.
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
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
        waitFor([&] { return d.isVisible() && mainFrame()->isVisible(); });
        QWidget* button = d.GetDlgItem(StartupProjectDialog::kIdNew);
        if (button)
            newButton = button->mapToGlobal(QPoint(8, button->height() / 2));  // face, not text
        // Grab until the X server has the dialog painted (a loaded machine
        // may take a while); the checks below judge the last grab.
        waitFor([&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return !newButton.isNull() && shot.valid(newButton) &&
                shot.pixelColor(newButton).red() > 200;
        });
        EXPECT_TRUE(d.isVisible());
        return chooseExit(d);
    });
    ASSERT_TRUE(start());
    ASSERT_FALSE(shot.isNull());
    const QString file = QString::fromStdString((tmp / "startup-screen.png").string());
    EXPECT_TRUE(shot.save(file, "PNG"));
    // The frame covers the screen and the dialog's buttons are painted on it.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_GE(mainFrame()->frameGeometry().width(), screen.width() * 9 / 10);
    ASSERT_FALSE(newButton.isNull());
    const QColor button = shot.pixelColor(newButton);
    EXPECT_GT(button.red(), 200) << button.name().toStdString();  // the gradient button's warm face
}

// The program started again against the same settings store, after a first
// run that made a project (so the recent list holds its long path): the
// start-up dialog is drawn with all its buttons inside it, and a click on
// the screen where "Exit" shows reaches that button.
TEST_F(ShellTest, SecondStartDrawsTheStartupDialogAndTakesClicks) {
    ASSERT_TRUE(startWithGala());
    stop();

    QImage shot;
    QPoint face;
    expectDialog("StartupProjectDialog", [&](CCustomDialog& d) {
        auto& s = dynamic_cast<StartupProjectDialog&>(d);
        waitFor([&] { return d.isVisible() && mainFrame()->isVisible(); });
        EXPECT_TRUE(s.RecentEnabled());  // the first run's project is offered
        for (int id : {StartupProjectDialog::kIdNew, StartupProjectDialog::kIdLoad,
                       StartupProjectDialog::kIdDemo, StartupProjectDialog::kIdRecent,
                       StartupProjectDialog::kIdExit}) {
            QWidget* b = d.GetDlgItem(id);
            EXPECT_NE(b, nullptr) << id;
            if (b) {
                EXPECT_TRUE(b->isVisible()) << id;
                EXPECT_TRUE(d.rect().contains(b->geometry()))
                    << id << " at " << b->x() << "," << b->y() << " in " << d.width() << "x"
                    << d.height();
            }
        }
        QWidget* exit = d.GetDlgItem(StartupProjectDialog::kIdExit);
        if (exit == nullptr) return chooseExit(d);
        face = exit->mapToGlobal(QPoint(8, exit->height() / 2));  // face, not text
        // Drawn: the X server shows the button's warm face there.
        waitFor([&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return shot.valid(face) && shot.pixelColor(face).red() > 200;
        });
        // Clicked: what is on screen there is the button, and it takes the click.
        QWidget* under = QApplication::widgetAt(face);
        EXPECT_EQ(under, exit);
        if (under != nullptr) {
            const QPoint local = under->mapFromGlobal(face);
            QMouseEvent press(QEvent::MouseButtonPress, local, face, Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(under, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, local, face, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(under, &release);
        }
        EXPECT_EQ(s.m_nStartChoice, StartupProjectDialog::StartChoiceExit);
        if (s.m_nStartChoice != StartupProjectDialog::StartChoiceExit) s.OnExitProgram();
        return s.result();
    });
    ASSERT_TRUE(start());
    EXPECT_TRUE(shell->QuitRequested());
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString((tmp / "second-start.png").string()), "PNG"));
    EXPECT_GT(shot.pixelColor(face).red(), 200) << shot.pixelColor(face).name().toStdString();
}
