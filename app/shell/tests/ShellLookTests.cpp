// The program as a user sees it, on a real X server at 1280x800: the main
// window with its tool bar, every dialog and settings page in English and in
// Italian, the crash dialog, and the screen-saver inhibit while the program
// runs. Screenshots are left in the test's output folder.
#include <QAction>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <set>

#include "app/shell/MainFrame.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/ShellStrings.h"
#include "app/standins/Windows.h"
#include "common/kit/TraceWindow.h"
#include "app/shell/setup/SequenceConfDialog.h"
#include "app/shell/setup/SetupMainDialog.h"
#include "app/shell/setup/SetupPageBase.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/kit/Bars.h"
#include "common/kit/TextFit.h"
#include "common/kit/WindowPlacement.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/ScreenSaverInhibit.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

#include "platform/ui/tests/XScreenSaverState.h"

using namespace shelltest;

namespace {

fs::path outputFolder() {
    return fs::path(std::getenv("HALVEX_TEST_TMP"));
}

// The window as the X server shows it.
QImage grab(QWidget* w) {
    waitFor([&] { return w->isVisible(); }, 3000);
    QImage shot;
    // Let the server catch up with the paint (a loaded machine may lag).
    waitFor([] { return false; }, 300);
    shot = w->screen()->grabWindow(w->winId()).toImage();
    return shot;
}

void save(const QImage& shot, const std::string& name) {
    EXPECT_FALSE(shot.isNull()) << name;
    EXPECT_TRUE(shot.save(QString::fromStdString((outputFolder() / name).string()), "PNG")) << name;
}

// Lets the window lay itself out and paint before it is judged.
void settle(QWidget& w) {
    waitFor([&] { return w.isVisible(); }, 3000);
    if (w.layout() != nullptr) w.layout()->activate();
    waitFor([] { return false; }, 150);
}

std::string join(const std::vector<QString>& faults) {
    std::string s;
    for (const QString& f : faults) s += f.toStdString() + "\n";
    return s;
}

void setLanguage(uint16_t id) {
    g_nUiLanguage.store(id);
    hx::installQtTranslations(id);
}

// Words that read the same in both languages.
const std::set<QString>& sameInBothLanguages() {
    static const std::set<QString> words = {
        "OK",       "DMX",      "Timeline", "Timelines", "Repository", "Auto",   "Min",
        "Max",      "Software", "Password", "X",         "Y",          "Fps",    "Frame",
        "Cc",       "...",      "16:9",     "4:3",       "1.85:1",     "2.35:1", "2.40:1",
        "Sequence", "Preview",  "Live",     "Letterbox"};
    return words;
}

bool hasLetters(const QString& s) {
    for (QChar c : s)
        if (c.isLetter()) return true;
    return false;
}

// A number with a unit symbol ("10ms").
bool isMeasure(const QString& s) {
    static const QRegularExpression measure(QStringLiteral("^[0-9.,]+ ?(ms|s|fps|%)$"));
    return measure.match(s).hasMatch();
}

// Opens every dialog of the shell and every settings page; calls check with
// each shown window and a name.
void walkDialogs(const std::function<void(QWidget&, const std::string&)>& check) {
    {
        NewProjectDialog d(nullptr);
        d.show();
        check(d, "new-project");
    }
    {
        CrashRecoverDialog d(nullptr);
        d.m_strSavedTime = "2026/12/13  10:02:24";
        d.m_strBackupTime = "2026/12/13  11:45:59";
        d.show();
        check(d, "crash-recover");
    }
    {
        ProjectRestoreDialog d(nullptr);
        d.show();
        check(d, "project-restore");
    }
    {
        SequenceConfDialog d(nullptr);
        d.show();
        check(d, "sequence-settings");
    }
    {
        ChangeDeviceDialog d(nullptr);
        d.show();
        check(d, "change-device");
    }
    {
        ChangeLiveDeviceDialog d(nullptr);
        d.show();
        check(d, "change-live-devices");
    }
    {
        ExportToFileDialog d(nullptr);
        d.show();
        check(d, "export-to-file");
    }
    {
        ExportProgressDialog d(nullptr);
        d.ShowInside(nullptr);
        check(d, "export-progress");
        d.HidePanel();
    }
    {
        DmxWindowDlg* shown = g_pDmxWindow;
        {
            DmxWindowDlg d(nullptr);
            d.ShowInParent(nullptr);
            check(d, "dmx-window");
            d.HidePanel();
        }
        g_pDmxWindow = shown;
    }
    {
        SetupMainDialog setup(nullptr);
        setup.ShowInParent(nullptr);
        for (int tab = 0; tab < SetupMainDialog::kPageCount; ++tab) {
            setup.ShowPage(tab);
            check(setup, "setup-tab-" + std::to_string(tab));
        }
        setup.HidePanel();
    }
}

class ShellLookTest : public ShellTest {
protected:
    void TearDown() override {
        ShellTest::TearDown();
        unsetenv("HALVEX_LANG");
        setLanguage(hx::kLangEnglish);
    }
};

}  // namespace

TEST_F(ShellLookTest, EveryDialogFitsItsTextsAndSpeaksItalian) {
    RegisterShellStrings();
    std::map<std::string, std::set<QString>> english;
    for (uint16_t lang : {hx::kLangEnglish, hx::kLangItalian}) {
        setLanguage(lang);
        walkDialogs([&](QWidget& w, const std::string& name) {
            settle(w);
            const std::vector<QString> cut = hx::kit::FindCutTexts(&w);
            EXPECT_TRUE(cut.empty())
                << name << (lang == hx::kLangItalian ? " (it)" : " (en)") << ":\n"
                << join(cut);
            for (const QString& text : hx::kit::VisibleTexts(&w)) {
                if (lang == hx::kLangEnglish) {
                    english[name].insert(text);
                    continue;
                }
                // English left over: the same wording as in English, unless
                // it is a word both languages use.
                const QString bare = QString(text).remove(QLatin1Char('&')).trimmed();
                if (!hasLetters(bare) || sameInBothLanguages().count(bare) || isMeasure(bare))
                    continue;
                EXPECT_EQ(english[name].count(text), 0u)
                    << name << ": \"" << text.toStdString() << "\" is English";
            }
        });
    }
}

TEST_F(ShellLookTest, MainWindowShowsDrawnIconsThatFollowTheCommands) {
    ASSERT_TRUE(startWithGala());
    g_pMainFrame->showMaximized();
    CCustomToolBar* bar = g_pMainFrame->ToolBar();
    ASSERT_NE(bar, nullptr);
    waitFor([&] { return bar->isVisible(); }, 3000);
    int buttons = 0;
    std::set<QString> names;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        ++buttons;
        // A drawn icon, never the text: every button its own drawing.
        EXPECT_TRUE(a->icon().name().startsWith(QStringLiteral("halvex-")))
            << a->toolTip().toStdString();
        names.insert(a->icon().name());
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // Sharp at 2x: drawn at twice the pixels, not scaled up.
        const QPixmap two = a->icon().pixmap(QSize(22, 22), 2.0);
        EXPECT_EQ(two.size(), QSize(44, 44));
    }
    EXPECT_EQ(static_cast<int>(names.size()), buttons);

    // Undo has no handler while nothing was done: button and menu item grey
    // out together (the bar refreshes on idle, the menu when it opens).
    QAction* undo = nullptr;
    for (QAction* a : bar->actions())
        if (hx::commandIdOf(a) == 57643) undo = a;
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(waitFor([&] { return !undo->isEnabled(); }, 2000));

    const QImage shot = grab(g_pMainFrame);
    save(shot, "main-window.png");
    // The icons' accent colour is on the bar: pictures, not letters.
    const QRect barRect(bar->mapTo(g_pMainFrame, QPoint(0, 0)), bar->size());
    int accent = 0;
    for (int y = barRect.top(); y <= barRect.bottom(); ++y)
        for (int x = barRect.left(); x <= barRect.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 130 && c.green() < 215 && c.blue() < 110) ++accent;
        }
    EXPECT_GT(accent, 200);
    EXPECT_TRUE(hx::kit::FindCutTexts(g_pMainFrame).empty())
        << join(hx::kit::FindCutTexts(g_pMainFrame));
}

TEST_F(ShellLookTest, ItalianSettingsWindowAndCrashDialogOnScreen) {
    setenv("HALVEX_LANG", "it", 1);
    ASSERT_TRUE(startWithGala());
    g_pMainFrame->showMaximized();
    ASSERT_NE(g_pSetupWindow, nullptr);
    hx::CommandBus::instance().send(g_pMainFrame, 32810);  // Preferences
    waitFor([] { return g_pSetupWindow->isVisible(); }, 3000);
    ASSERT_TRUE(g_pSetupWindow->isVisible());
    // Over the main window, inside its client area.
    const QRect client = hx::kit::ClientAreaOnScreen(g_pMainFrame);
    const QRect setupRect(g_pSetupWindow->mapToGlobal(QPoint(0, 0)), g_pSetupWindow->size());
    EXPECT_TRUE(client.contains(setupRect)) << setupRect.x() << "," << setupRect.y();
    for (int tab = 0; tab < SetupMainDialog::kPageCount; ++tab) {
        g_pSetupWindow->ShowPage(tab);
        settle(*g_pSetupWindow);
        EXPECT_TRUE(hx::kit::FindCutTexts(g_pSetupWindow).empty())
            << join(hx::kit::FindCutTexts(g_pSetupWindow));
        save(grab(g_pSetupWindow), "setup-tab-" + std::to_string(tab) + "-it.png");
    }
    g_pSetupWindow->HidePanel();

    CrashRecoverDialog crash(g_pMainFrame);
    crash.m_strSavedTime = "2026/12/13  10:02:24";
    crash.m_strBackupTime = "2026/12/13  11:45:59";
    crash.show();
    settle(crash);
    EXPECT_TRUE(hx::kit::FindCutTexts(&crash).empty()) << join(hx::kit::FindCutTexts(&crash));
    auto* saved = qobject_cast<QLineEdit*>(crash.GetDlgItem(1113));
    ASSERT_NE(saved, nullptr);
    EXPECT_GE(saved->width(), saved->fontMetrics().horizontalAdvance(saved->text()));
    for (int i = 0; i < 2; ++i) {
        QRadioButton* radio = crash.Radio(i);
        EXPECT_GE(radio->width(), radio->sizeHint().width()) << radio->text().toStdString();
        EXPECT_FALSE(radio->geometry().intersects(saved->geometry()))
            << radio->geometry().right() << " " << saved->geometry().left();
    }
    save(grab(&crash), "crash-dialog-it.png");
}

TEST_F(ShellLookTest, ScreenSaverInhibitHeldWhileRunningAndReleasedAtExit) {
    const int before = xstate::screenSaverTimeout();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(startWithGala());  // "Disable Screen Saver" is on by default
    EXPECT_TRUE(hx::ScreenSaverInhibitor::instance().held());
    EXPECT_EQ(xstate::screenSaverTimeout(), 0);
    stop();
    EXPECT_FALSE(hx::ScreenSaverInhibitor::instance().held());
    EXPECT_EQ(xstate::screenSaverTimeout(), before);
}

TEST_F(ShellLookTest, ToolWindowsOpenInTheClientAreaAndClosedFramesComeBack) {
    ASSERT_TRUE(startWithGala());
    g_pMainFrame->showMaximized();
    waitFor([] { return g_pMainFrame->isVisible(); }, 3000);
    settle(*g_pMainFrame);
    const QRect client = hx::kit::ClientAreaOnScreen(g_pMainFrame);
    ASSERT_GT(client.top(),
              g_pMainFrame->mapToGlobal(QPoint(0, 0)).y());  // below menu and tool bar
    struct Window {
        int command;
        QWidget* (*get)();
    };
    const Window windows[] = {
        {32923, [] { return static_cast<QWidget*>(g_pTraceWindow); }},
        {42773, [] { return static_cast<QWidget*>(g_pDmxWindow); }},
        {32810, [] { return static_cast<QWidget*>(g_pSetupWindow); }},
    };
    for (const Window& w : windows) {
        hx::CommandBus::instance().send(g_pMainFrame, w.command);
        QWidget* window = w.get();
        ASSERT_NE(window, nullptr) << w.command;
        waitFor([&] { return window->isVisible(); }, 3000);
        const QRect r(window->mapToGlobal(QPoint(0, 0)), window->size());
        EXPECT_TRUE(client.contains(r)) << w.command << " at " << r.x() << "," << r.y() << " "
                                        << r.width() << "x" << r.height();
    }

    // Auto Tile and the current preset bring closed frames back.
    ASSERT_NE(g_pTimelineFrame, nullptr);
    ASSERT_NE(g_pRepositoryFrame, nullptr);
    g_pTimelineFrame->close();
    g_pRepositoryFrame->close();
    waitFor([] { return false; }, 100);
    ASSERT_TRUE(g_pTimelineFrame == nullptr || g_pTimelineFrame->isHidden());
    hx::CommandBus::instance().send(g_pMainFrame, 32772);  // Auto Tile
    ASSERT_NE(g_pTimelineFrame, nullptr);
    ASSERT_NE(g_pRepositoryFrame, nullptr);
    EXPECT_TRUE(g_pTimelineFrame->isVisible());
    EXPECT_TRUE(g_pRepositoryFrame->isVisible());
    g_pRepositoryFrame->close();
    hx::CommandBus::instance().send(g_pMainFrame, 33115);  // Restore Current Windows Preset
    ASSERT_NE(g_pRepositoryFrame, nullptr);
    EXPECT_TRUE(g_pRepositoryFrame->isVisible());
}
