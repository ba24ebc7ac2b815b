// Shared set-up of the shell tests: one QApplication, a private program
// folder and show folder per test, scripted message boxes and file choosers,
// and scripted modal dialogs (each step names the dialog it expects).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/DmxHalvexApp.h"
#include "app/windows/ModalRunner.h"
#include "common/kit/KitWindows.h"
#include "common/testing/WaitFor.h"
#include "platform/ui/Dialogs.h"

class CMainFrame;
class QAction;
class CRepositoryFrame;
class CTimelineFrame;
class SetupMainDialog;

namespace shelltest {

namespace fs = std::filesystem;

QApplication& app();
// The main window of the program the running test started (null before its
// start and after its end).
CMainFrame* mainFrame();
// The running program's repository window (null before it is first shown).
CRepositoryFrame* repositoryFrame();
// The running program's timeline window (null before it is first shown).
CTimelineFrame* timelineFrame();
// The running program's settings window (null without one).
SetupMainDialog* setupWindow();
// The running program's main menu item for command id, with the state it
// shows when its menu opens (null when no menu has it).
QAction* menuItem(int id);
// Pumps the event loop until pred holds or the hang limit passed (or the
// window a test means: "nothing more comes within 200 ms").
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds limit = hx::testing::kHangLimit);

using Step = std::function<int(CCustomDialog&)>;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Queues a step for the next modal dialog, which must be `name`.
    void expectDialog(const std::string& name, Step step);
    // InitInstance with the queued steps.
    bool start();
    // Start-up that creates the project "Gala" in base (default: shows).
    bool startWithGala(const fs::path& base = {});
    void stop();  // ExitInstance and the destructor
    // Pumps the event loop until the saves asked are written and settled (a
    // save writes on its worker).
    bool savesSettled() const {
        return waitFor([this] { return !shell || shell->SavesInFlight() == 0; });
    }

    // The running program's project (null without a program) and its play
    // kernel from the kernel's start to its stop at the exit.
    CProject* project() const { return shell ? &shell->m_Program.project : nullptr; }
    AppPlayKernel* kernel() const { return shell ? shell->RunningKernel() : nullptr; }

    static uint32_t readCounter(const char* name);
    static void writeCounter(const char* name, uint32_t value);

    fs::path tmp, prog, shows;
    std::unique_ptr<hx::ScriptedDialogs> dialogs;
    std::unique_ptr<CDmxHalvexApp> shell;
    std::deque<std::pair<std::string, Step>> steps;
    std::string unexpected;
    // Plays the queued steps; start() gives it to the program's runner.
    hx::app::ModalScript script;
    // Runs the dialogs a test makes itself, with the same steps.
    hx::app::ModalRunner modals;
};

// Half a second of a 16-bit stereo 48 kHz tone, written to file.
void writeToneWav(const fs::path& file);

// Steps.
int chooseNew(CCustomDialog& d);
int chooseExit(CCustomDialog& d);
int cancel(CCustomDialog& d);
Step newProjectNamed(const std::string& name);

// Ends the processes started from program (its full path) with first as
// their first argument, as the program leaves the 3D viewer and the recode
// tool running when it goes: SIGTERM, then a wait for each to be gone, so
// none is left to be taken for the next test's (SIGKILL after the hang
// limit). False when one had to be killed.
bool EndStarted(const fs::path& program, const std::string& first);

// Writes the program's default fixture set into its folder (DEFAULT.FIX),
// the cue the Fixture Editor opens on: two fixtures (a dimmer and a moving
// head) of lengthMs.
bool WriteDefaultFixtureCue(const fs::path& folder, int lengthMs);

}  // namespace shelltest
