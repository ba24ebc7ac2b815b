// The main program idle after its start: the start-up project dialog shown
// over the empty default project, nothing played. Its resident memory, the
// anonymous part of it and where that lies (by kind of mapping, from
// /proc/<pid>/smaps), beside the same figures of a Qt hello-world run the
// same way in the same run (bench/qt_hello.cpp). Both run from the build's
// folders with a private home, settings store and XDG folders; on the X
// display of the run when there is one, else off screen.
//
// Each program is measured once its first window has painted and its
// resident size has stood still (within 1 % for 2 s, at most 30 s).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/bench_idle_memory_XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        dir = d ? fs::path(d) : fs::temp_directory_path();
        for (const char* sub : {"home", "config", "data", "cache", "run"})
            fs::create_directories(dir / sub);
        fs::permissions(dir / "run", fs::perms::owner_all);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One figure of /proc/<pid>/status in kB ("VmRSS", "RssAnon"...); -1 when absent.
long statusKb(pid_t pid, const char* field) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

int threadCount(pid_t pid) {
    int n = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// The kind of a mapping, by its name, place and size.
std::string kindOf(const std::string& name, unsigned long from, unsigned long bytes) {
    const auto has = [&](const char* s) { return name.find(s) != std::string::npos; };
    if (name == "[heap]") return "heap (main arena)";
    if (name == "[stack]") return "main stack";
    if (name.empty()) {
        // glibc reserves 64 MB, on a 64 MB boundary, for each malloc arena
        // of the threads (the part in use is the mapping at its start);
        // thread stacks are 8 MB; larger blocks of malloc, GL's buffers and
        // the frames get mappings of their own.
        if (from % (64ul << 20) == 0 && bytes <= (64ul << 20)) return "thread malloc arenas";
        if (bytes == (8ul << 20) || bytes == (8ul << 20) + 4096) return "thread stacks";
        return "other anonymous (large blocks, GL)";
    }
    if (has("/dev/dri") || has("memfd:") || has("/dev/shm") || has("SYSV")) return "shared, GPU";
    if (has("libLLVM") || has("_dri.so") || has("gallium") || has("mesa") || has("libGL") ||
        has("libEGL") || has("libglapi"))
        return "libraries: Mesa, LLVM, GL";
    if (has("libQt6") || has("/qt6/")) return "libraries: Qt";
    if (has("libav") || has("libsw") || has("libpostproc")) return "libraries: FFmpeg";
    if (has("libicu")) return "libraries: ICU";
    if (has(".ttf") || has(".otf") || has(".pcf") || has("fontconfig")) return "fonts";
    if (has("/bin/") || has("MixDevices") || has("ExpDevices") || has("Pixmill") ||
        has("Shadewright") || has("Filters") || has("Resamplex"))
        return "program and its plug-ins";
    return "libraries: other";
}

struct Usage {
    long rssKb = 0, anonKb = 0, fileKb = 0;
    int threads = 0;
    std::map<std::string, std::pair<long, long>> byKind;  // kind: Rss, Anonymous (kB)
};

Usage measure(pid_t pid) {
    Usage u;
    u.rssKb = statusKb(pid, "VmRSS");
    u.anonKb = statusKb(pid, "RssAnon");
    u.fileKb = statusKb(pid, "RssFile");
    u.threads = threadCount(pid);
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line, kind;
    while (std::getline(in, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        int nameAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &from, &to, perms, &nameAt) >=
                3 &&
            line.find('-') < 17 && line.find(':') > 17) {
            std::string name = nameAt > 0 ? line.substr(static_cast<size_t>(nameAt)) : "";
            while (!name.empty() && name.back() == ' ') name.pop_back();
            kind = kindOf(name, from, to - from);
            continue;
        }
        if (line.rfind("Rss:", 0) == 0)
            u.byKind[kind].first += std::strtol(line.c_str() + 4, nullptr, 10);
        if (line.rfind("Anonymous:", 0) == 0)
            u.byKind[kind].second += std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return u;
}

// Starts argv with the private folders, waits for its painted line and for
// its resident size to stand still, measures it and ends it.
bool runIdle(const std::vector<std::string>& argv, const std::string& painted, Usage* out,
             std::string* error) {
    const fs::path dir = scratch().dir;
    const fs::path log = dir / (fs::path(argv[0]).filename().string() + ".txt");
    hx::SpawnOptions o;
    o.workingDir = (dir / "home").string();
    o.stdoutPath = log.string();
    o.stderrPath = "&1";
    o.stdinPath = "/dev/null";
    o.extraEnv = {"HOME=" + (dir / "home").string(),
                  "XDG_CONFIG_HOME=" + (dir / "config").string(),
                  "XDG_DATA_HOME=" + (dir / "data").string(),
                  "XDG_CACHE_HOME=" + (dir / "cache").string(),
                  "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                  "HALVEX_REGISTRY=" + (dir / "registry.sqlite").string()};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) o.extraEnv.push_back("QT_QPA_PLATFORM=offscreen");
    hx::Process p;
    if (!p.start(argv, o)) {
        *error = p.error();
        return false;
    }
    using clock = std::chrono::steady_clock;
    const auto limit = clock::now() + std::chrono::seconds(120);
    while (slurp(log).find(painted) == std::string::npos) {
        if (!p.running() || clock::now() > limit) {
            *error = argv[0] + " did not paint: " + slurp(log).substr(0, 400);
            p.killTree();
            p.wait(5000);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still: within 1 % over 2 s.
    const auto settleLimit = clock::now() + std::chrono::seconds(30);
    long last = statusKb(p.pid(), "VmRSS");
    auto since = clock::now();
    while (clock::now() < settleLimit && clock::now() - since < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = statusKb(p.pid(), "VmRSS");
        if (std::labs(now - last) * 100 > last) {
            last = now;
            since = clock::now();
        }
    }
    *out = measure(p.pid());
    p.terminate();
    if (p.wait(60000) != hx::WaitResult::Exited) {
        p.killTree();
        p.wait(5000);
    }
    return true;
}

double mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

void report(benchmark::State& state, const Usage& u, const std::string& prefix) {
    state.counters[prefix + "rss_mb"] = mb(u.rssKb);
    state.counters[prefix + "anon_mb"] = mb(u.anonKb);
    state.counters[prefix + "file_mb"] = mb(u.fileKb);
    state.counters[prefix + "threads"] = u.threads;
}

void printTable(const Usage& program, const Usage& hello) {
    std::map<std::string, std::pair<long, long>> kinds = program.byKind;
    for (const auto& [k, v] : hello.byKind) kinds.emplace(k, std::pair<long, long>{0, 0});
    std::printf("\n%-38s %12s %12s %12s %12s\n", "where (idle after start)", "program RSS",
                "program anon", "hello RSS", "hello anon");
    for (const auto& [kind, v] : kinds) {
        const auto h = hello.byKind.count(kind) ? hello.byKind.at(kind) : std::pair<long, long>{};
        std::printf("%-38s %9.1f MB %9.1f MB %9.1f MB %9.1f MB\n", kind.c_str(), mb(v.first),
                    mb(v.second), mb(h.first), mb(h.second));
    }
    std::printf("%-38s %9.1f MB %9.1f MB %9.1f MB %9.1f MB\n", "total (status)", mb(program.rssKb),
                mb(program.anonKb), mb(hello.rssKb), mb(hello.anonKb));
    std::printf("%-38s %12d %12s %12d\n\n", "threads", program.threads, "", hello.threads);
}

void BM_IdleAfterStart(benchmark::State& state) {
    const fs::path bin = fs::path(hx::executableDir()) / ".." / "bin";
    const fs::path bench = fs::path(hx::executableDir());
    Usage program, hello;
    for (auto _ : state) {
        std::string error;
        if (!runIdle({(bench / "qt_hello").string()}, "hello is painted", &hello, &error) ||
            !runIdle({(bin / "DmxHalvex").string()}, "start-up project dialog is painted", &program,
                     &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    report(state, program, "");
    report(state, hello, "hello_");
    for (const auto& [kind, v] : program.byKind) {
        std::string key = kind;
        for (char& c : key)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        state.counters["anon_mb_" + key] = mb(v.second);
    }
    printTable(program, hello);
}
BENCHMARK(BM_IdleAfterStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
