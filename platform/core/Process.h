// hx::Process: child processes started with an argument vector through
// posix_spawn (never a shell), with a timed wait and termination.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Event.h"  // kInfinite

namespace hx {

struct SpawnOptions {
    std::string workingDir;  // empty: inherit
    std::vector<std::string>
        extraEnv;  // "NAME=value", added to / replacing the inherited environment
    std::string stdinPath;  // empty: inherit; else opened read-only (e.g. "/dev/null")
    std::string stdoutPath;  // empty: inherit; else created/truncated
    std::string stderrPath;  // empty: inherit; "&1" joins stdout
    int outputFd = -1;  // >= 0: becomes the child's stdout and stderr (overrides the paths)
    // Descriptors handed down: each {ours, theirs} becomes the child's
    // descriptor theirs (3 and up), open in the child only (ours stays as
    // it was, close-on-exec or not).
    std::vector<std::pair<int, int>> handDown;
    bool searchPath = true;  // argv[0] without '/' is looked up in $PATH
};

enum class WaitResult { Exited, Timeout, Failed };

class Process {
public:
    Process() = default;
    ~Process();  // never kills: a running child lives on and is reaped when it ends
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;

    // argv[0] is the program (path, or a name looked up in $PATH); every
    // element reaches the child verbatim. False (see error()) when the program
    // cannot be started.
    bool start(const std::vector<std::string>& argv, const SpawnOptions& options = {});

    // Waits up to timeoutMs (0 = poll) for the child to end.
    // Exited: exitCode() is valid. Timeout: still running. Failed: no child.
    WaitResult wait(uint32_t timeoutMs = kInfinite);

    // Exit status: the exit code, or 128 + signal number when it was killed
    // by a signal (then signalled() is true and termSignal() names it).
    int exitCode() const { return exitCode_; }
    bool signalled() const { return termSignal_ != 0; }
    int termSignal() const { return termSignal_; }

    // Sends SIGTERM (terminate) or SIGKILL (kill). True when the signal was sent.
    bool terminate();
    bool kill();
    // SIGKILL to the child and to every process below it (each stopped first,
    // so none starts another meanwhile): what the child started would go on
    // writing after its owner gave up on it. True when the child was signalled.
    bool killTree();

    bool running();  // started and not yet reaped (polls)
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

private:
    bool reap(bool block);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int exitCode_ = -1;
    int termSignal_ = 0;
    bool exited_ = false;
    std::string error_;
};

// Runs argv to completion, collecting stdout and stderr (merged) into
// *output when given. Returns the exit code, or -1 when it could not start
// or did not finish within timeoutMs (then it is killed with what it started).
int runProcess(const std::vector<std::string>& argv, uint32_t timeoutMs = kInfinite,
               std::string* output = nullptr, const SpawnOptions& options = {});

}  // namespace hx
