// Usage: test-reaper <program> [arguments...]
// Runs one test program and makes sure no process it started outlives it.
// The reaper is a child subreaper: whatever the test leaves behind (a server
// it did not end, a child of a child that crashed) is handed to it rather
// than to init. When the test program ends, a process still running is named
// on stderr and ended with everything below it, and a test that passed fails
// for it. A test killed by a signal ends the same way (its status is passed
// on); a crash thus ends its servers too. CTest's own end of a hung test
// kills this process's tree, the adopted processes with it.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t g_test = 0;

void Forward(int sig) {
    if (g_test > 0) ::kill(g_test, sig);
}

struct Child {
    pid_t pid;
    std::string name;
};

// This process's children that still run (zombies are only waiting to be
// reaped).
std::vector<Child> RunningChildren() {
    std::vector<Child> out;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid != self || state == 'Z' || state == 'X') continue;
        out.push_back(
            {static_cast<pid_t>(std::atol(id.c_str())), line.substr(open + 1, close - open - 1)});
    }
    return out;
}

void ReapFinished() {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {}
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::fprintf(stderr, "test-reaper: cannot adopt orphans: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction forward {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &forward, nullptr);

    pid_t test = 0;
    const int spawned = ::posix_spawnp(&test, argv[1], nullptr, nullptr, argv + 1, environ);
    if (spawned != 0) {
        std::fprintf(stderr, "test-reaper: cannot start %s: %s\n", argv[1], std::strerror(spawned));
        return 127;
    }
    g_test = test;

    // Orphans that end while the test runs are reaped as they end.
    int status = 0;
    for (;;) {
        int s = 0;
        const pid_t ended = ::waitpid(-1, &s, 0);
        if (ended == test) {
            status = s;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            std::fprintf(stderr, "test-reaper: lost the test: %s\n", std::strerror(errno));
            return 1;
        }
    }
    g_test = 0;

    // A process the test ended just before it ended itself may still be on
    // its way out: a short bound, then what runs has outlived the test.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<Child> left = RunningChildren();
    while (!left.empty() && std::chrono::steady_clock::now() < grace) {
        ReapFinished();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = RunningChildren();
    }
    const bool outlived = !left.empty();
    for (const Child& c : left)
        std::fprintf(stderr, "test-reaper: process %d (%s) outlived the test; ended\n",
                     static_cast<int>(c.pid), c.name.c_str());
    // Ended with everything below it: each stopped first so that none starts
    // another meanwhile; the children of an ended one come here next round.
    while (!left.empty()) {
        for (const Child& c : left) ::kill(c.pid, SIGSTOP);
        for (const Child& c : left) ::kill(c.pid, SIGKILL);
        for (const Child& c : left) {
            int s = 0;
            while (::waitpid(c.pid, &s, 0) < 0 && errno == EINTR) {}
        }
        left = RunningChildren();
    }
    ReapFinished();

    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return 128 + sig;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return code == 0 && outlived ? 1 : code;
}
