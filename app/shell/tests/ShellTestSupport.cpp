/*
 * Runs the whole application object inside the test process and answers its modal dialogs from a
 * queue. SetUp prepares fresh folders and resets the stored counters and recent list, expectDialog
 * fills the queue, and start gives a new program the script that drains it. Free functions such as
 * mainFrame reach that program through a pointer to the fixture's member, so they follow every
 * start and stop. TearDown ends the program and reports steps left over or dialogs out of turn as
 * failures. Further helpers write input files and end processes found through /proc.
 */
#include "common/testing/WaitFor.h"
#include "app/engine/StartWaits.h"
#include "app/shell/tests/ShellTestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/fixtures/file/FixFile.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/MainFrame.h"
#include "app/shell/Notices.h"
#include "app/shell/ProjectDialogs.h"
#include "app/shell/StartupProjectDialog.h"
#include "common/testing/WaitForEvents.h"
#include "common/core/RegistryAccess.h"
#include "common/model/FixtureKinds.h"
#include "platform/ui/QtCommands.h"
#include "platform/ui/UiLanguage.h"

namespace shelltest {

namespace {
// The application of the test running now (its fixture's member).
const std::unique_ptr<CDmxHalvexApp>* runningShell = nullptr;
}  // namespace

CMainFrame* mainFrame() {
    return runningShell && *runningShell ? (*runningShell)->MainFrame() : nullptr;
}

SetupMainDialog* setupWindow() {
    return mainFrame() ? mainFrame()->SetupWindow() : nullptr;
}

CRepositoryFrame* repositoryFrame() {
    return mainFrame() ? mainFrame()->RepositoryFrame() : nullptr;
}

CTimelineFrame* timelineFrame() {
    return mainFrame() ? mainFrame()->TimelineFrame() : nullptr;
}

QAction* menuItem(int id) {
    if (!mainFrame()) return nullptr;
    for (QAction* top : mainFrame()->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (!menu) continue;
        // The menu is not opened here, so the signal is sent by hand to let its handlers refresh
        // the items before one is returned. Submenus are not searched.
        emit menu->aboutToShow();
        for (QAction* a : menu->actions())
            if (hx::commandIdOf(a) == id) return a;
    }
    return nullptr;
}

QApplication& app() {
    // QApplication keeps references to argc and argv, so both must outlive it; the object itself
    // is made on the first call and is never deleted.
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return hx::testing::WaitForEvents(pred, limit);
}

namespace {
CRegistryAccess reg() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}
}  // namespace

uint32_t ShellTest::readCounter(const char* name) {
    return reg().ReadDword("DmxHalvex", name, 0);
}
void ShellTest::writeCounter(const char* name, uint32_t value) {
    reg().WriteDword("DmxHalvex", name, value);
}

void ShellTest::SetUp() {
    app();
    // The address of the member, not of the program: start and stop replace what shell holds, and
    // the accessors still see the current one.
    runningShell = &shell;
    hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
    // A test whose main frame closed called QCoreApplication::exit, which
    // makes every later event loop (a modal dialog's) end at once; an
    // application loop of its own clears that, as a program start would.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    // Blocks until the timer queued above fires, so the timer has to come first.
    QCoreApplication::exec();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // HALVEX_TEST_TMP must be set. Each test gets its own folder, such as
    // ShellTest_ItalianLanguageGivesItalianMenus, and what an earlier run left there is removed
    // before use.
    tmp = fs::path(std::getenv("HALVEX_TEST_TMP")) /
        (std::string(info->test_suite_name()) + "_" + info->name());
    fs::remove_all(tmp);
    prog = tmp / "prog";
    shows = tmp / "Shows";
    fs::create_directories(prog);
    // The program folder's plug-ins: the generic renderer of the build.
    if (const char* bin = std::getenv("HALVEX_BIN_DIR")) {
        const fs::path renderer = fs::path(bin) / "MixDevices" / "Device_GpuWindowOut.so";
        std::error_code ec;
        fs::create_directories(prog / "MixDevices", ec);
        if (fs::exists(renderer, ec))
            fs::create_symlink(renderer, prog / "MixDevices" / renderer.filename(), ec);
    }
    fs::create_directories(shows);
    fs::current_path(tmp);
    // A clean start: counters equal, no recent projects, new projects in shows.
    writeCounter("iCurOpenProjectCount", 0);
    writeCounter("iLastOpenProjectCount", 0);
    for (int i = 1; i <= 8; ++i)
        reg().WriteString("DmxHalvex\\Recent File List", "File" + std::to_string(i), "");
    reg().WriteString("DmxHalvex", "NewProjectPath", shows.string() + "/");
    dialogs = std::make_unique<hx::ScriptedDialogs>();
    script = [this](CCustomDialog& d, const std::string& name) {
        // A dialog nobody queued is noted and answered with 2, so the test goes on to fail in
        // TearDown instead of waiting for input.
        if (steps.empty()) {
            unexpected += name + ";";
            return 2;
        }
        // The step leaves the queue before it runs, so a dialog opened from within it meets the
        // next step. A mismatch uses up its step too: with A and B queued, an unexpected X
        // consumes A, and a following A is then compared with B.
        auto [expected, step] = std::move(steps.front());
        steps.pop_front();
        if (expected != name) {
            unexpected += name + " (expected " + expected + ");";
            return 2;
        }
        return step(d);
    };
    modals.SetScript(script);
}

void ShellTest::TearDown() {
    // The program ends before the queue is checked, because dialogs shown during the exit also
    // take steps.
    stop();
    runningShell = nullptr;
    dialogs.reset();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty queue.
    EXPECT_TRUE(steps.empty()) << steps.size() << " dialog steps left, first "
                               << steps.front().first;
    EXPECT_EQ(unexpected, "");
}

void ShellTest::expectDialog(const std::string& name, Step step) {
    steps.emplace_back(name, std::move(step));
}

bool ShellTest::start() {
    shell = std::make_unique<CDmxHalvexApp>();
    // Script and program folder must be in place before InitInstance, which already shows dialogs.
    shell->Modals().SetScript(script);
    shell->m_strProgramFolder = prog.string();
    return shell->InitInstance();
}

bool ShellTest::startWithGala(const fs::path& base) {
    if (!base.empty()) {
        fs::create_directories(base);
        // Replaces the folder SetUp stored, and stays in force for later starts in the same test.
        reg().WriteString("DmxHalvex", "NewProjectPath", base.string() + "/");
    }
    expectDialog("StartupProjectDialog", chooseNew);
    expectDialog("NewProjectDialog", newProjectNamed("Gala"));
    return start();
}

void ShellTest::stop() {
    // Lets a test stop the program itself, or reset shell, before TearDown calls this again.
    if (!shell) return;
    shell->ExitInstance();
    shell.reset();
}

int chooseNew(CCustomDialog& d) {
    // The cast to a reference throws std::bad_cast if the dialog is of another class.
    auto& s = dynamic_cast<StartupProjectDialog&>(d);
    s.OnNewProject();
    return s.result();
}

int chooseExit(CCustomDialog& d) {
    auto& s = dynamic_cast<StartupProjectDialog&>(d);
    s.OnExitProgram();
    return s.result();
}

int cancel(CCustomDialog&) {
    return 2;
}

Step newProjectNamed(const std::string& name) {
    // The name is captured by value because the step runs long after this call returned.
    return [name](CCustomDialog& d) {
        auto& n = dynamic_cast<NewProjectDialog&>(d);
        n.NameEdit()->setText(QString::fromStdString(name));
        n.OnSave();
        return n.result();
    };
}

bool WriteDefaultFixtureCue(const fs::path& folder, int lengthMs) {
    CComponent clip;
    clip.header.kind = kClipDmx;
    clip.header.timelineEnd = clip.header.mediaLength = lengthMs;
    for (int kind : {1, 103}) {
        std::unique_ptr<CFixture> f = CreateFixtureOfKind(kind);
        // Channels are created over the full cue length, the same lengthMs that sets the clip's
        // end.
        f->CreateChannels(lengthMs);
        clip.fixtures.Add(f.release());
    }
    return hx::fixtures::WriteFixFile(clip, (folder / "DEFAULT.FIX").string()) == 0;
}

void writeToneWav(const fs::path& file) {
    // 24000 frames at 48000 per second last half a second; at 4 bytes a frame, data is 96000 and
    // the RIFF size below 96036.
    const uint32_t frames = 24000, data = frames * 4;
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    // Writes the bytes in host order, which matches the little-endian WAV format only on a
    // little-endian machine.
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    put32(36 + data);
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    f.write("data", 4);
    put32(data);
    for (uint32_t n = 0; n < frames; ++n) {
        // A sawtooth that repeats every 96 frames, so 500 Hz, rising from -14400 to 14100 in steps
        // of 300 and staying within 16 bits.
        const int16_t v = static_cast<int16_t>((n % 96) * 300 - 14400);
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v));
    }
}

namespace {

// Waits up to limitMs for the process behind pidfd to end.
bool EndsWithin(int pidfd, int limitMs) {
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left: 40 ms into a limit of 100, it waits 60 more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever; 0 still checks once. The descriptor
        // becomes readable when the process ends.
        const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (r >= 0 || errno != EINTR) return r > 0;
    }
}

}  // namespace

bool EndStarted(const fs::path& program, const std::string& first) {
    // Every match is signalled first and waited for afterwards, so the processes shut down side by
    // side. With no match the result is true.
    std::vector<int> ends;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // Arguments in cmdline are separated by NUL bytes. Entries of /proc that are no process,
        // and processes with an empty command line, have none and are skipped.
        const size_t nul = line.find('\0');
        if (nul == std::string::npos || line.substr(0, nul) != program.string()) continue;
        if (line.compare(nul + 1, first.size(), first) != 0) continue;
        const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
        // Held by a descriptor, so a number reused meanwhile is never signalled.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;  // gone already
        if (::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0)
            ends.push_back(fd);
        else
            ::close(fd);
    }
    bool clean = true;
    for (int fd : ends) {
        if (!EndsWithin(fd, hx::testing::kHangLimitMs)) {
            clean = false;
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
            // SIGKILL takes effect asynchronously, so this waits again for the process to be gone;
            // the result is already false.
            EndsWithin(fd, hx::testing::kHangLimitMs);
        }
        ::close(fd);
    }
    return clean;
}

}  // namespace shelltest
