// The settings file held by another program while the operator works in
// Preferences: the setting changed through its control is not saved, and
// the notice says which, above the Preferences window it belongs to (owned
// by it, so a window manager keeps it there). The pointer goes through the
// X server's test input; a window manager that raises what maps and what is
// clicked runs on the test's X server.
#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <iterator>

#include "app/setup/SetupMainDialog.h"
#include "app/setup/SetupPageBase.h"
#include "app/setup/SetupProgram.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/HandMenus.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/testing/TinyWindowManager.h"
#include "common/testing/XTestHand.h"
#include "platform/core/Process.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"

// Xlib after Qt: its macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace shelltest;
using hx::testing::TinyWindowManager;
using hx::testing::XTestHand;

namespace {

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The window the server's WM_TRANSIENT_FOR of window names (what a window
// manager keeps it above); 0 when none.
unsigned long TransientFor(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    Window owner = 0;
    if (!XGetTransientForHint(d, window, &owner)) owner = 0;
    XCloseDisplay(d);
    return owner;
}

// What the notice showed while it was up.
struct NoticeSeen {
    bool shown = false;
    bool above = false;  // above Preferences in the server's stacking order
    unsigned long transientFor = 0;
    std::string text;
    bool answered = false;
};

}  // namespace

TEST_F(ShellTest, ASettingNotSavedIsToldAbovePreferencesAndNamed) {
    ASSERT_TRUE(startWithGala());
    XTestHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    TinyWindowManager wm;
    ASSERT_TRUE(wm.Ready()) << "no window manager could start";
    CMainFrame* main = mainFrame();
    ASSERT_TRUE(main);
    ASSERT_TRUE(waitFor([&] { return hand.StackPosition(main->winId()) >= 0; }));

    ASSERT_TRUE(ClickMenu(hand, main->menuBar(), QStringLiteral("Preferences...")));
    SetupMainDialog* setup = setupWindow();
    ASSERT_TRUE(waitFor([&] {
        return setup && setup->isVisible() && hand.StackPosition(setup->winId()) >= 0;
    })) << "Preferences did not open";
    ASSERT_TRUE(setup->ProgramPage() && setup->ProgramPage()->isVisible());
    auto* showFrames = qobject_cast<QAbstractButton*>(setup->ProgramPage()->GetDlgItem(1266));
    ASSERT_TRUE(showFrames);
    const bool wasChecked = showFrames->isChecked();

    // Another program takes the settings file's write lock.
    const std::string store = hx::SettingsStore::instance().path();
    hx::SpawnOptions o;
    o.extraEnv = {"HALVEX_REGISTRY=" + store};
    o.stdoutPath = (tmp / "holder.txt").string();
    hx::Process holder;
    ASSERT_TRUE(holder.start({HX_REGISTRY_HELPER, "hold", "600"}, o));
    ASSERT_TRUE(waitFor([&] {
        return fileText(o.stdoutPath).find("held") != std::string::npos || !holder.running();
    }));
    ASSERT_NE(fileText(o.stdoutPath).find("held"), std::string::npos);

    // The notices show as the operator sees them, not as the test's script.
    hx::installDialogProvider(nullptr);
    // The notice is modal: what it shows is looked at from inside its own
    // loop, and it is answered as the operator does, with its OK button.
    NoticeSeen seen;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (seen.answered) return;
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        if (!box || hand.StackPosition(box->winId()) < 0) return;
        seen.shown = true;
        seen.text = box->text().toStdString();
        seen.transientFor = TransientFor(box->winId());
        seen.above = hand.StackPosition(box->winId()) > hand.StackPosition(setup->winId());
        // Mapped and raised by the manager in one go; read again until it
        // shows above, or answered as it is once the pointer is there.
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (!ok || !ok->isVisible()) return;
        const QPoint at = ok->mapToGlobal(ok->rect().center());
        if (QApplication::widgetAt(at) != ok) return;
        hand.Click(at.x(), at.y());
        seen.answered = true;
    });
    look.start();
    const QPoint click = showFrames->mapToGlobal(showFrames->rect().center());
    hand.Click(click.x(), click.y());
    const bool answered = waitFor([&] {
        if (!seen.answered) return false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible()) return false;
        return true;
    });
    look.stop();
    hx::installDialogProvider(dialogs.get());
    holder.kill();
    holder.wait(hx::testing::kHangLimitMs);

    ASSERT_TRUE(seen.shown) << "no notice came";
    EXPECT_TRUE(answered) << "the notice could not be answered";
    EXPECT_NE(showFrames->isChecked(), wasChecked) << "the click did not reach the control";
    EXPECT_TRUE(seen.above) << "the notice opened behind Preferences";
    EXPECT_EQ(seen.transientFor, setup->winId()) << "the notice is not owned by Preferences";
    // It names the setting that was not saved, and the file.
    EXPECT_NE(seen.text.find("iEnableFrameInOverlay"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(store), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find("held by another program"), std::string::npos) << seen.text;
    EXPECT_TRUE(setup->isVisible());

    // Free again: the same control saves.
    const QPoint again = showFrames->mapToGlobal(showFrames->rect().center());
    hand.Click(again.x(), again.y());
    ASSERT_TRUE(waitFor([&] { return showFrames->isChecked() == wasChecked; }));
    EXPECT_TRUE(waitFor([&] {
        return hx::SettingsStore::instance().getDword("DmxHalvex\\Configuration\\Player",
                                                      "iEnableFrameInOverlay") ==
            static_cast<uint32_t>(wasChecked ? 1 : 0);
    }));
    EXPECT_EQ(dialogs->messages().size(), 0u) << dialogs->messages()[0].text;
}
