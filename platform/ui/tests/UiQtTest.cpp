/*
 * Exercises the command bus, the hand-over of work to the GUI thread, the dialogs and the
 * command-bound menus and toolbars against a real QApplication. The test body runs on the GUI
 * thread, so queued work, timers and repaints only progress while it spins the event loop or sits
 * inside a modal dialog. Worker threads start calls that need that loop, and the body pumps until
 * an atomic shows the result. Dialogs are answered by a scripted provider or, with none installed,
 * by a timer that presses the real widgets. The bus, the dialog provider and the UI language are
 * process-wide, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/UiThread.h"
#include "common/testing/WaitForEvents.h"

namespace {

// Created on the first call and never deleted. QApplication keeps a reference to argc and uses
// argv for its whole life, which is why both are static. The thread that makes the first call
// becomes the GUI thread, so each test calls this before it starts a worker.
QApplication& app() {
    static int argc = 1;
    static char name[] = "ui_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Spins the event loop until done() holds (bounded, so a fault fails the
// test instead of hanging it).
bool pumpUntil(const std::function<bool()>& done) {
    return hx::testing::WaitForEvents(done);
}

// Posting must not wait for the GUI thread: the worker is joined before the event loop is pumped,
// so a post that blocked would hang at the join.
TEST(UiQt, PostFromWorkerRunsOnTheGuiThread) {
    app();
    EXPECT_TRUE(hx::isUiThread());
    hx::CommandTarget application;
    hx::CommandBus::instance().setApplication(&application);
    hx::CommandFrame frame;
    // Atomic because a command that ran on the worker, the very failure looked for, would
    // otherwise be a data race as well.
    std::atomic<int> count{0};
    std::atomic<bool> offThread{false};
    frame.onCommand(hx::cmd::SWOWBACKUPTIME, [&] {
        if (QThread::currentThread() != app().thread()) offThread = true;
        ++count;
    });
    std::atomic<int> appCount{0};
    application.onCommand(hx::cmd::AUTOSAVE, [&] { ++appCount; });

    std::thread worker([&] {
        EXPECT_FALSE(hx::isUiThread());
        for (int i = 0; i < 50; ++i)
            hx::CommandBus::instance().post(&frame, hx::cmd::SWOWBACKUPTIME);
        hx::CommandBus::instance().post(nullptr, hx::cmd::AUTOSAVE);  // to the application
    });
    worker.join();
    // Nothing ran through the loop during the join, so the 50 frame commands and the one
    // application command are delivered here. A lost command leaves the condition false until the
    // bound ends the wait.
    EXPECT_TRUE(pumpUntil([&] { return count == 50 && appCount == 1; }));
    EXPECT_FALSE(offThread);
    // The target is a local of this test; the bus must not keep pointing at it once the test
    // returns.
    hx::CommandBus::instance().setApplication(nullptr);
}

TEST(UiQt, SendFromWorkerRunsOnTheGuiThreadAndWaits) {
    app();
    hx::CommandPanel panel;
    bool onGui = false;
    panel.onCommand(hx::cmd::AppendByFilename,
                    [&] { onGui = QThread::currentThread() == app().thread(); });
    // Three states: -1 while the send is still waiting, then 1 if the command was handled or 0 if
    // it was not.
    std::atomic<int> result{-1};
    std::thread worker([&] {
        result = hx::CommandBus::instance().send(&panel, hx::cmd::AppendByFilename) ? 1 : 0;
    });
    // The loop has to be pumped before the join here, the reverse of the post test: send returns
    // only after the GUI thread has run the handler, so joining first would deadlock.
    EXPECT_TRUE(pumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(onGui);
}

TEST(UiQt, RunOnUiThreadFromWorkerReturnsAfterTheWorkRan) {
    app();
    std::atomic<bool> finished{false};
    bool ranOnGui = false;
    int value = 0;
    std::thread worker([&] {
        EXPECT_TRUE(hx::runOnUiThread([&] {
            ranOnGui = QThread::currentThread() == app().thread();
            value = 7;
        }));
        // A plain int is enough: the call returns after the work has run, which orders the write
        // on the GUI thread before this read.
        EXPECT_EQ(value, 7);  // visible once the call returned
        finished = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnGui);
    // On the UI thread it runs inline.
    int inlineValue = 0;
    // Called from the GUI thread itself with no pumping in between, so work that was merely queued
    // would leave the value at 0.
    EXPECT_TRUE(hx::runOnUiThread([&] { inlineValue = 1; }));
    EXPECT_EQ(inlineValue, 1);
}

TEST(UiQt, ScriptedDialogsAnswerInOrderAndRecordTheQuestions) {
    app();
    hx::ScriptedDialogs outer;
    {
        hx::ScriptedDialogs script;
        // Message answers and file answers are taken by the matching kind of question. The file
        // answers go in order: the path to the open dialog, the cancel to the save dialog, the two
        // paths to the multiple open. The folder dialog then finds none left.
        script.answerMessage(hx::IDNO);
        script.answerFile("/shows/a.hxpj");
        script.answerCancel();
        script.answerFiles({"/m/a.hdmx", "/m/b.hdmx"});

        EXPECT_EQ(hx::messageBox(nullptr, "Would you like to save project first?", "DmxHalvex",
                                 hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION),
                  hx::IDNO);
        hx::FileDialogRequest open;
        open.title = "Open Project";
        open.filters = {"*.hxpj"};
        open.fileName = "*.hxpj";
        EXPECT_EQ(hx::chooseOpenFile(open).value_or(""), "/shows/a.hxpj");
        EXPECT_FALSE(hx::chooseSaveFile(open).has_value());
        auto many = hx::chooseOpenFiles(open);
        ASSERT_TRUE(many.has_value());
        EXPECT_EQ(many->size(), 2u);
        EXPECT_FALSE(hx::chooseFolder(open).has_value());  // nothing left: cancelled

        ASSERT_EQ(script.fileRequests().size(), 4u);
        EXPECT_EQ(script.fileRequests()[0].mode, hx::FileDialogRequest::Mode::Open);
        EXPECT_EQ(script.fileRequests()[1].mode, hx::FileDialogRequest::Mode::Save);
        EXPECT_EQ(script.fileRequests()[2].mode, hx::FileDialogRequest::Mode::OpenMultiple);
        EXPECT_EQ(script.fileRequests()[3].mode, hx::FileDialogRequest::Mode::Folder);
        EXPECT_EQ(script.fileRequests()[0].title, "Open Project");
        EXPECT_EQ(script.messages()[0].type, hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION);
        // Only the folder question counts as unanswered; the scripted cancel was an answer,
        // although both came back without a value.
        EXPECT_EQ(script.unanswered(), 1);
        EXPECT_EQ(hx::installedDialogProvider(), &script);
    }
    // The inner script put the outer one back.
    EXPECT_EQ(hx::installedDialogProvider(), &outer);
    // The question went to the innermost script only; it was not passed on to the outer one.
    EXPECT_TRUE(outer.messages().empty());
}

TEST(UiQt, MenuActionsSendCommandsAndFollowUpdateUi) {
    app();
    hx::CommandTarget application;
    hx::CommandBus::instance().setApplication(&application);
    hx::CommandFrame frame;
    const char* t = std::getenv("HALVEX_TEST_TMP");
    hx::ScriptedDialogs script;  // the restart notice
    hx::installLanguageCommands(application, {t != nullptr ? t : "/tmp", {}});
    int saves = 0;
    frame.onCommand(hx::cmd::FILE_SAVE, [&] { ++saves; });
    // The target is looked up through a function, so an action is not tied to one fixed object
    // when it is bound.
    hx::TargetFn target = [&]() -> hx::CommandTarget* { return &frame; };

    QMenu menu;
    QMenu* language = menu.addMenu(QStringLiteral("Language"));
    QAction* english = language->addAction(QStringLiteral("English"));
    QAction* italian = language->addAction(QStringLiteral("Italiano"));
    QAction* save = menu.addAction(QStringLiteral("&Save"));
    QAction* orphan = menu.addAction(QStringLiteral("Nobody"));
    hx::bindCommand(english, hx::cmd::LANG_ENGLISH, target);
    hx::bindCommand(italian, hx::cmd::LANG_ITALIAN, target);
    hx::bindCommand(save, hx::cmd::FILE_SAVE, target);
    // No handler exists for 4242 in the frame or the application, which is what makes the refresh
    // grey this item out below.
    hx::bindCommand(orphan, 4242, target);
    EXPECT_EQ(hx::commandIdOf(save), hx::cmd::FILE_SAVE);

    save->trigger();
    EXPECT_EQ(saves, 1);
    // Set directly, not through the command, so the check marks must come from reading the current
    // language at the refresh: 1033 ticks English and clears Italian.
    g_nUiLanguage = 1033;
    hx::refreshCommandActions(&menu, target);
    EXPECT_TRUE(english->isChecked());
    EXPECT_FALSE(italian->isChecked());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(orphan->isEnabled());

    italian->trigger();  // frame -> application handles the language command
    hx::refreshCommandActions(&menu, target);
    EXPECT_TRUE(italian->isChecked());
    EXPECT_FALSE(english->isChecked());
    // Only the switch to Italian raised a notice; saving and refreshing asked nothing.
    EXPECT_EQ(script.messages().size(), 1u);
    // The language is a global, so the value set above is restored for the tests that follow.
    g_nUiLanguage = 1033;
    hx::CommandBus::instance().setApplication(nullptr);
}

// Closes the modal dialog that appears next with the given action, which
// says whether the dialog was one it answers. The action is taken again on
// later ticks for as long as that dialog stays open (one that came up while
// still settling may ignore it), and the timer stops for good once the
// dialog is gone, so it can never act on the dialog of the next question.
void whenModal(std::function<bool(QWidget*)> act) {
    // The timer outlives this function and ends itself, with the application as parent in case it
    // never fires its last tick.
    auto* timer = new QTimer(&app());
    struct Answered {
        bool yet = false;
        QPointer<QWidget> dialog;  // null once it is gone
    };
    // Shared because the lambda is stored by the connection and must keep its state from tick to
    // tick after this function has returned.
    auto answered = std::make_shared<Answered>();
    QObject::connect(timer, &QTimer::timeout, [timer, act, answered] {
        QWidget* w = QApplication::activeModalWidget();
        if (!answered->yet) {
            // A dialog that the action refuses leaves the state untouched, so the next tick looks
            // again at whichever dialog is modal then.
            if (w != nullptr && act(w)) {
                answered->yet = true;
                answered->dialog = w;
            }
            return;
        }
        if (answered->dialog && answered->dialog->isVisible()) {
            // Acts again only if the answered dialog is still the modal one; another dialog on top
            // of it is left alone.
            if (w == answered->dialog.data()) act(w);
            return;
        }
        timer->stop();
        timer->deleteLater();
    });
    timer->start(20);
}

// The timer must be armed before each question, because the call that shows the dialog blocks this
// thread in a nested event loop, and only a tick inside that loop can press a button.
TEST(UiQt, ProductionDialogsMapButtonsAndReturnChosenFiles) {
    app();
    // With a scripted provider still installed no real dialog would appear.
    ASSERT_EQ(hx::installedDialogProvider(), nullptr);
    whenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || box->button(QMessageBox::No) == nullptr) return false;
        box->button(QMessageBox::No)->click();
        return true;
    });
    EXPECT_EQ(hx::messageBox(nullptr, "Question?", "DmxHalvex",
                             hx::mb::YESNOCANCEL | hx::mb::ICONQUESTION),
              hx::IDNO);

    // Enter presses the button the type names as the default: the first, or
    // the second or third one with DEFBUTTON2 or DEFBUTTON3.
    const struct {
        unsigned type;
        QMessageBox::StandardButton wanted;
        int answer;
    } defaults[] = {
        {hx::mb::YESNO, QMessageBox::Yes, hx::IDYES},
        {hx::mb::YESNO | hx::mb::DEFBUTTON2, QMessageBox::No, hx::IDNO},
        {hx::mb::OKCANCEL | hx::mb::DEFBUTTON2, QMessageBox::Cancel, hx::IDCANCEL},
        {hx::mb::YESNOCANCEL | hx::mb::DEFBUTTON3, QMessageBox::Cancel, hx::IDCANCEL},
        {hx::mb::OK | hx::mb::DEFBUTTON2, QMessageBox::Ok, hx::IDOK},  // no second button
    };
    for (const auto& d : defaults) {
        QMessageBox::StandardButton shown = QMessageBox::NoButton;
        whenModal([&shown](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box == nullptr || box->defaultButton() == nullptr) return false;
            // Read before the click, which closes the box. For YESNOCANCEL with DEFBUTTON3 the
            // order is Yes, No, Cancel, so the third button, Cancel, is recorded and IDCANCEL
            // comes back. OK with DEFBUTTON2 has no second button and falls back to the first.
            shown = box->standardButton(box->defaultButton());
            box->defaultButton()->click();
            return true;
        });
        EXPECT_EQ(hx::messageBox(nullptr, "Remove them?", "DmxHalvex", d.type), d.answer)
            << std::hex << d.type;
        EXPECT_EQ(shown, d.wanted) << std::hex << d.type;
    }

    // Asked from a worker, the box still lives on the GUI thread.
    whenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || box->thread() != app().thread() ||
            box->button(QMessageBox::Ok) == nullptr)
            return false;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    std::atomic<int> fromWorker{-1};
    std::thread worker(
        [&] { fromWorker = hx::messageBox(nullptr, "Play Stopped on Frame Lost.", "DmxHalvex"); });
    // Pumping serves two needs: it lets the worker's question reach the GUI thread, and it lets
    // the timer tick that answers it. The join has to wait until the answer is in.
    EXPECT_TRUE(pumpUntil([&] { return fromWorker.load() != -1; }));
    worker.join();
    EXPECT_EQ(fromWorker.load(), hx::IDOK);

    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    const std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/dlg";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/show.hxpj";
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before the dialog looks for it.
    std::ofstream(file) << "x";
    whenModal([file](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) return false;
        // The name is typed into the name field: selectFile leaves the field
        // alone once it has the keyboard focus, and an accept with an empty
        // field keeps the dialog open.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return false;
        name->setText(QString::fromStdString(file));
        // QFileDialog declares accept as protected; calling it by name through the meta-object
        // reaches it all the same.
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
    hx::FileDialogRequest r;
    r.title = "Open Project";
    r.folder = folder;
    r.filters = {"Projects|*.hxpj"};
    auto chosen = hx::chooseOpenFile(r);
    ASSERT_TRUE(chosen.has_value());
    // Compared in canonical form, since a symbolic link in the temporary path could give the same
    // file two spellings.
    EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(file));

    whenModal([](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) return false;
        dialog->reject();
        return true;
    });
    EXPECT_FALSE(hx::chooseOpenFile(r).has_value());
}

}  // namespace

namespace {

// The flag is the single source of the state: running the command clears it, the update handler
// copies it into the UI state, and both actions are bound to that same command.
TEST(UiQt, ToolBarButtonGreysOutWithItsMenuItemOnIdle) {
    app();
    hx::CommandFrame frame;
    bool allowed = true;
    int undone = 0;
    frame.onCommand(hx::cmd::EDIT_UNDO, [&] {
        ++undone;
        allowed = false;  // nothing more to undo
    });
    frame.onUpdateUi(hx::cmd::EDIT_UNDO, [&](hx::CommandUi& ui) { ui.enabled = allowed; });
    hx::TargetFn target = [&frame]() -> hx::CommandTarget* { return &frame; };

    QWidget window;
    QMenu menu(&window);
    QAction* item = menu.addAction(QStringLiteral("Undo"));
    hx::bindCommand(item, hx::cmd::EDIT_UNDO, target);
    hx::refreshOnShow(&menu, target);
    QToolBar bar(&window);
    QAction* button = bar.addAction(QStringLiteral("Undo"));
    hx::bindCommand(button, hx::cmd::EDIT_UNDO, target);
    hx::refreshOnIdle(&bar, target);
    EXPECT_TRUE(button->isEnabled());

    // The command runs through the bus; the bar follows without any menu
    // being opened, and the menu shows the same state when it opens.
    EXPECT_TRUE(hx::CommandBus::instance().send(&frame, hx::cmd::EDIT_UNDO));
    EXPECT_EQ(undone, 1);
    EXPECT_TRUE(pumpUntil([&] { return !button->isEnabled(); }));
    // Emitting the signal by hand triggers the refresh that opening the menu would, without a
    // popup that would need closing.
    emit menu.aboutToShow();
    EXPECT_FALSE(item->isEnabled());

    allowed = true;
    // No command is sent this time; only the flag changed, so the button can come back solely
    // through the idle refresh.
    EXPECT_TRUE(pumpUntil([&] { return button->isEnabled(); }));
}

}  // namespace

namespace {

TEST(UiQt, QtsOwnButtonsFollowTheLanguage) {
    app();
    // The standard buttons of message boxes take their texts from Qt's own
    // translations.
    ASSERT_TRUE(hx::installQtTranslations(hx::kLangItalian));
    // Looks the text up in the translation context Qt uses for its standard buttons, so no message
    // box has to be shown.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Sì"));
    EXPECT_TRUE(hx::installQtTranslations(hx::kLangEnglish));
    // Back in English the lookup yields the source text again, which shows that the Italian
    // translation no longer applies and leaves the later tests unaffected.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
