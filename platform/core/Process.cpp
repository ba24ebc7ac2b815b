/*
 * Starts child programs with posix_spawn, waits for them and kills them, alone or with their
 * descendants. A Process holds at most one child: start sets pid_ and, where the kernel offers it,
 * a pidfd that wait can poll. reap turns waitpid's answer into the exit code, the signal and
 * exited_; start, wait, running and the destructor go through it. Once exited_ is set, pid_ stays
 * but is no longer signalled. runProcess puts the steps together: start, drain the output, wait,
 * and kill the tree when time runs out.
 */
#include "platform/core/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/core/Clock.h"

extern char** environ;

namespace hx {
namespace {

std::vector<std::string> buildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& add : extra) {
        const size_t eq = add.find('=');
        // The key keeps its '=', so "PATH=/x" replaces "PATH=..." but not "PATHEXT=...". An entry
        // without '=' is matched against the whole name by the test below and replaces the
        // variable with the bare text.
        const std::string key = add.substr(0, eq == std::string::npos ? add.size() : eq + 1);
        bool replaced = false;
        for (std::string& cur : env) {
            if (cur.compare(0, key.size(), key) == 0 &&
                (eq != std::string::npos || cur.size() == key.size() || cur[key.size()] == '=')) {
                cur = add;
                replaced = true;
                break;
            }
        }
        if (!replaced) env.push_back(add);
    }
    return env;
}

// The result points into the strings of v, so v must outlive it and stay unchanged. The closing
// null is how the spawn calls find the end of the list.
std::vector<char*> cStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    // Without a descriptor the child still works; wait then checks at intervals instead of
    // polling.
    return -1;
}

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // /proc also holds entries that are not processes; only names that are numbers throughout
        // pass.
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[512];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0) continue;
        text[got] = '\0';
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const char* close = std::strrchr(text, ')');
        char state = 0;
        long ppid = 0;
        // Scanning starts after the last ')', so a name such as "a) S 1" cannot be taken for the
        // state and parent fields. A process that ended in the meantime was already skipped when
        // its file could not be opened or read.
        if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 &&
            ppid == parent)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

void killDescendants(pid_t pid) {
    // Each child is stopped before its own children are listed, so that it does not start more
    // meanwhile. It is killed only after them: once it is dead, its children get another parent
    // and childrenOf(child) would no longer find them.
    for (const pid_t child : childrenOf(pid)) {
        ::kill(child, SIGSTOP);
        killDescendants(child);
        ::kill(child, SIGKILL);
    }
}

}  // namespace

Process::~Process() {
    if (pid_ > 0 && !exited_ && !reap(false)) {
        // Still running: it outlives this object (like closing a process
        // handle), and a small waiter reaps it so no zombie stays behind.
        const pid_t pid = pid_;
        // Creating a thread can throw, and an exception must not leave a destructor. In that case
        // the child simply goes unwaited.
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            }).detach();
        } catch (const std::system_error&) {}
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

// The source is left with pid_ and pidfd_ at -1, so its destructor neither waits for the child nor
// closes the descriptor that now belongs here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exitCode_(other.exitCode_),
      termSignal_(other.termSignal_),
      exited_(other.exited_),
      error_(std::move(other.error_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        exitCode_ = other.exitCode_;
        termSignal_ = other.termSignal_;
        exited_ = other.exited_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Process::start(const std::vector<std::string>& argvIn, const SpawnOptions& options) {
    // A child that has ended unnoticed is collected here, so the object can be started again
    // without a wait in between.
    if (pid_ > 0 && !exited_ && !reap(false)) {
        error_ = "a child is still running";
        return false;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    pid_ = -1;
    exited_ = false;
    exitCode_ = -1;
    termSignal_ = 0;
    error_.clear();
    if (argvIn.empty() || argvIn[0].empty()) {
        error_ = "no program given";
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask.
    sigset_t none, all;
    sigemptyset(&none);
    // The full set includes SIGKILL and SIGSTOP, whose handling cannot be changed, so they are
    // taken out again.
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // These calls return their error number instead of setting errno. The first failure in rc
    // skips the later steps and the spawn, while the actions and attributes are still destroyed
    // below.
    int rc = 0;
    // The child carries out the actions in the order they are added, so relative paths for its
    // standard streams are resolved from workingDir.
    if (!options.workingDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    if (rc == 0 && !options.stdinPath.empty())
        rc = posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
    // outputFd takes both output streams and overrides stdoutPath and stderrPath.
    if (rc == 0 && options.outputFd >= 0) {
        rc = posix_spawn_file_actions_adddup2(&actions, options.outputFd, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, options.outputFd, 2);
    } else if (rc == 0) {
        if (!options.stdoutPath.empty())
            rc = posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 1 is already redirected when this copy is made, so both streams share one
        // open file and one write position instead of overwriting each other.
        if (rc == 0 && options.stderrPath == "&1")
            rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else if (rc == 0 && !options.stderrPath.empty())
            rc = posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    // Each descriptor handed down goes through a copy of its own numbered
    // above the ones asked for: a dup2 onto the same number would keep its
    // close-on-exec flag, and the copies never meet another's target.
    std::vector<int> copies;
    for (const auto& [ours, theirs] : options.handDown) {
        if (rc != 0) break;
        // Example: handing down 5 as 3 and 3 as 4 gives highest 4, so the copies are numbered from
        // 5 up. Copying directly would overwrite 3 before it had been passed on as 4.
        int highest = 2;
        for (const auto& h : options.handDown) highest = std::max(highest, h.second);
        const int copy = ::fcntl(ours, F_DUPFD_CLOEXEC, highest + 1);
        if (copy < 0 || theirs < 3) {
            rc = copy < 0 ? errno : EINVAL;
            break;
        }
        copies.push_back(copy);
        rc = posix_spawn_file_actions_adddup2(&actions, copy, theirs);
    }

    // The spawn calls want arrays of non-const char pointers, so argv and envp point into local
    // copies that live until the call returns.
    std::vector<std::string> argvCopy = argvIn;
    std::vector<char*> argv = cStrings(argvCopy);
    std::vector<std::string> envCopy = buildEnvironment(options.extraEnv);
    std::vector<char*> envp = cStrings(envCopy);

    pid_t pid = -1;
    if (rc == 0) {
        // A name containing '/' is a path already and is not looked up in PATH.
        const bool usePath = options.searchPath && argvIn[0].find('/') == std::string::npos;
        rc = usePath ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                     : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int copy : copies) ::close(copy);
    if (rc != 0) {
        error_ = "cannot start " + argvIn[0] + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    pidfd_ = openPidFd(pid);
    return true;
}

// True means there is nothing more to wait for, false that the child still runs or none was
// started. With block false it returns at once.
bool Process::reap(bool block) {
    if (pid_ <= 0) return false;
    if (exited_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // This happens, for instance, when the child was already collected elsewhere. Marking it as
    // exited keeps later waits from trying again; the exit code stays unknown at -1.
    if (r < 0) {
        error_ = std::string("waitpid: ") + std::strerror(errno);
        exited_ = true;  // nothing left to wait for
        exitCode_ = -1;
        return true;
    }
    exited_ = true;
    if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
        // Follows the shell's convention: a child killed by SIGKILL (9) reports 137.
        exitCode_ = 128 + termSignal_;
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    return true;
}

WaitResult Process::wait(uint32_t timeoutMs) {
    if (pid_ <= 0) return WaitResult::Failed;
    if (exited_) return WaitResult::Exited;
    if (timeoutMs == kInfinite) return reap(true) ? WaitResult::Exited : WaitResult::Failed;
    if (reap(false)) return WaitResult::Exited;
    if (timeoutMs == 0) return WaitResult::Timeout;
    const int64_t deadline = hiresNowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
    if (pidfd_ >= 0) {
        for (;;) {
            const int64_t left = deadline - hiresNowNs();
            if (left <= 0) break;
            pollfd p{pidfd_, POLLIN, 0};
            // Rounded up to whole milliseconds: 0.4 ms left becomes 1. Rounding down would give
            // poll a timeout of 0 and spin until the deadline.
            const int n = ::poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
            if (n > 0 || (n < 0 && errno != EINTR)) break;
        }
        // The child may end right at the deadline, so one last check decides, not the way the loop
        // ended.
        return reap(false) ? WaitResult::Exited : WaitResult::Timeout;
    }
    // Without a pidfd the pauses grow from 1 to 20 ms: short children are noticed quickly, long
    // ones cost few wake-ups.
    uint32_t step = 1;
    while (hiresNowNs() < deadline) {
        sleepMs(step);
        if (reap(false)) return WaitResult::Exited;
        if (step < 20) ++step;
    }
    return reap(false) ? WaitResult::Exited : WaitResult::Timeout;
}

bool Process::terminate() {
    // After the child is collected its number may be given to an unrelated process, so exited_ has
    // to rule out the signal.
    return pid_ > 0 && !exited_ && ::kill(pid_, SIGTERM) == 0;
}

bool Process::kill() {
    return pid_ > 0 && !exited_ && ::kill(pid_, SIGKILL) == 0;
}

bool Process::killTree() {
    if (pid_ <= 0 || exited_) return false;
    // Stopped, the child starts nothing more; its children still name it as
    // their parent until it is reaped.
    ::kill(pid_, SIGSTOP);
    killDescendants(pid_);
    // SIGKILL also ends a stopped process. The child is not collected here; a later wait or
    // running does that.
    return ::kill(pid_, SIGKILL) == 0;
}

// Asking also collects a finished child, so exitCode is valid once this returns false for a
// started one.
bool Process::running() {
    return pid_ > 0 && !reap(false);
}

int runProcess(const std::vector<std::string>& argv, uint32_t timeoutMs, std::string* output,
               const SpawnOptions& optionsIn) {
    SpawnOptions options = optionsIn;
    int fds[2] = {-1, -1};
    if (output != nullptr) {
        output->clear();
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        options.outputFd = fds[1];
    }
    Process p;
    const bool started = p.start(argv, options);
    // The parent's write end must be closed before reading, or the pipe would never report its
    // end.
    if (fds[1] >= 0) ::close(fds[1]);
    if (!started) {
        if (fds[0] >= 0) ::close(fds[0]);
        if (output) *output = p.error();
        return -1;
    }
    const int64_t deadline = timeoutMs == kInfinite
        ? INT64_MAX
        : hiresNowNs() + static_cast<int64_t>(timeoutMs) * 1000000LL;
    bool timedOut = false;
    if (fds[0] >= 0) {
        char buf[4096];
        // Output is drained before waiting, since a child blocked on a full pipe would never exit.
        // The loop ends with the pipe or the deadline, not with the child: a grandchild that
        // inherited the write end keeps it going.
        for (;;) {
            int waitMs = -1;
            if (deadline != INT64_MAX) {
                const int64_t left = deadline - hiresNowNs();
                if (left <= 0) {
                    timedOut = true;
                    break;
                }
                waitMs = static_cast<int>((left + 999999) / 1000000);
            }
            pollfd pfd{fds[0], POLLIN, 0};
            const int n = ::poll(&pfd, 1, waitMs);
            if (n < 0 && errno == EINTR) continue;
            // A timed-out poll goes back to the top, where the deadline check sets timedOut.
            if (n == 0) continue;
            const ssize_t got = ::read(fds[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // every writer closed
            output->append(buf, static_cast<size_t>(got));
        }
        ::close(fds[0]);
    }
    if (!timedOut) {
        const int64_t left = deadline == INT64_MAX ? -1 : deadline - hiresNowNs();
        // A deadline that has just passed gives 0, which still lets wait notice a child that has
        // already exited.
        const uint32_t waitMs = left < 0 ? (deadline == INT64_MAX ? kInfinite : 0)
                                         : static_cast<uint32_t>((left + 999999) / 1000000);
        if (p.wait(waitMs) == WaitResult::Exited) return p.exitCode();
    }
    // Out of time: the whole tree is killed, then the child is collected so that the destructor
    // has nothing to wait for. Output read so far stays in output.
    p.killTree();
    p.wait(kInfinite);
    return -1;
}

}  // namespace hx
