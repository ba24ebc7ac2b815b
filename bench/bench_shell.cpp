// Application shell: start-up to a responsive main window (the whole
// InitInstance up to the start-up dialog, with the default project), its
// shutdown, and the window-preset tiling that runs on every resize.
// Runs off screen (QT_QPA_PLATFORM=offscreen unless set) with a private
// settings store and program folder below the system's temp folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/shell/DmxHalvexApp.h"
#include "app/shell/MainFrame.h"
#include "app/windows/ModalRunner.h"
#include "app/shell/Notices.h"
#include "app/shell/StartupProjectDialog.h"
#include "app/shell/WinPresetManager.h"

namespace fs = std::filesystem;

namespace {
fs::path benchFolder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("bench_shell_" + std::to_string(::getpid()));
        fs::create_directories(d / "prog");
        fs::create_directories(d / "run");
        fs::permissions(d / "run", fs::perms::owner_all);
        ::setenv("HALVEX_REGISTRY", (d / "registry.sqlite").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (d / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        fs::current_path(d);
        return d;
    }();
    return dir;
}

QApplication& app() {
    benchFolder();
    static int argc = 1;
    static char name[] = "bench_shell";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Answers the shell's start-up dialog with Exit once the main window is up.
void exitAtStartupDialog(CDmxHalvexApp& shell) {
    shell.Modals().SetScript([](CCustomDialog& d, const std::string&) {
        auto& s = dynamic_cast<StartupProjectDialog&>(d);
        s.OnExitProgram();
        return s.result();
    });
}
}  // namespace

static void BM_StartupToMainWindow(benchmark::State& state) {
    app();
    double mainWindowMs = 0;
    std::map<std::string, double> phaseMs;  // where the start-up's time goes
    for (auto _ : state) {
        CDmxHalvexApp shell;
        exitAtStartupDialog(shell);
        shell.m_strProgramFolder = (benchFolder() / "prog").string();
        const bool ok = shell.InitInstance();
        mainWindowMs += shell.Times().TotalMs();
        for (const auto& [name, ms] : shell.Times().phases) phaseMs[name] += ms;
        state.PauseTiming();
        shell.ExitInstance();
        state.ResumeTiming();
        if (!ok) state.SkipWithError("start-up failed");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["startup_ms"] = benchmark::Counter(mainWindowMs / runs);
    for (const auto& [name, ms] : phaseMs) state.counters[name] = benchmark::Counter(ms / runs);
}
BENCHMARK(BM_StartupToMainWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_AutoTileAndRelayout(benchmark::State& state) {
    app();
    CDmxHalvexApp shell;
    exitAtStartupDialog(shell);
    shell.m_strProgramFolder = (benchFolder() / "prog").string();
    shell.InitInstance();
    shell.MainFrame()->showNormal();
    shell.MainFrame()->resize(1203, 1046);
    for (auto _ : state) {
        shell.Presets()->ApplyRects(nullptr);
        shell.Presets()->Relayout();
    }
    shell.ExitInstance();
}
BENCHMARK(BM_AutoTileAndRelayout);
