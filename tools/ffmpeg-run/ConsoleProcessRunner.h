// ConsoleProcessRunner: runs one console program (the tools' ffmpeg, ffprobe
// and other encoders) as a child process with its standard output and
// standard error piped back, and hands what it prints to its owner piece by
// piece through plain callbacks.
//
// The child is started from an argument vector (never through a shell), so a
// file name with quotes, blanks or "$(...)" stays one argument. A piece is the
// bytes up to and including a line feed or a carriage return (ffmpeg ends its
// status lines with one alone), at most 1024 bytes, or what has arrived when
// the output pauses. The reader runs until the child's output (and its
// channel, when it has one) closes; a child that prints nothing for the idle
// limit (10 s) is killed.
//
// Callbacks run on the runner's threads, never on the owner's: the line and
// channel callbacks on the reader, the others on the watch thread. They must not wait
// for the owner's thread: Stop() waits for the watch thread and the end
// callback runs during that wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Event.h"
#include "platform/core/Thread.h"

class ConsoleProcessRunner {
public:
    using LineCallback = void (*)(const char* bytes, unsigned count, void* user);
    using StartCallback = void (*)(int code, void* user);
    using ErrorCallback = void (*)(int code, void* user);
    using EndCallback = void (*)(int code, void* user);

    enum State : int { kStarting = 0, kRunning = 1, kEnded = 2, kStartFailed = -1 };
    enum Error : int { kErrorStart = -2, kErrorExitCode = -3, kErrorSilent = -4 };
    static constexpr unsigned kPieceSize = 1024;
    static constexpr uint32_t kIdleLimitMs = 10000;
    static constexpr uint32_t kStopWaitMs = 3000;

    ConsoleProcessRunner();
    ~ConsoleProcessRunner();  // Close()
    ConsoleProcessRunner(const ConsoleProcessRunner&) = delete;
    ConsoleProcessRunner& operator=(const ConsoleProcessRunner&) = delete;

    // Program first; every element reaches the child unchanged. -1 when empty.
    int SetArguments(std::vector<std::string> argv);
    const std::vector<std::string>& Arguments() const { return m_Argv; }

    // Set before Start. Any may be null.
    LineCallback m_pLine = nullptr;
    StartCallback m_pStart = nullptr;
    ErrorCallback m_pError = nullptr;
    EndCallback m_pEnd = nullptr;
    void* m_pLineUser = nullptr;
    void* m_pEndUser = nullptr;  // error and end callbacks
    void* m_pStartUser = nullptr;

    // The child's own channel beside its output (ffmpeg's "-progress
    // pipe:3"): with a callback set, the child gets a pipe as descriptor
    // kChannelFd whose pieces (cut as the output's) reach m_pChannel on the
    // reader. What the child prints, a file's tags among it, never reaches
    // it. Output on either counts against the idle limit.
    static constexpr int kChannelFd = 3;
    LineCallback m_pChannel = nullptr;
    void* m_pChannelUser = nullptr;

    // Silence after which the child is killed (error -4).
    void SetIdleLimit(uint32_t ms) { m_nIdleLimitMs = ms; }

    // Starts the watch thread, which starts the child; a failed start is
    // reported through the error callback only. A second Start does nothing.
    int Start();
    // Kills a running child (no error callback), waits up to 3 s for the
    // watch thread (its end callback included). 0.
    int Stop();
    // Stop, then releases the pipe. 0.
    int Close();

    int GetState() const { return m_nState.load(); }
    // Exit status of the ended child (-1 while unknown).
    int GetExitCode() const { return m_nExitCode.load(); }

private:
    void WatchThread(hx::Event& stop);
    void ReaderThread(hx::Event& stop, int outputFd, int channelFd);

    std::vector<std::string> m_Argv;
    hx::Thread m_Watch;
    std::atomic<int> m_nState{kStarting};
    std::atomic<int> m_nExitCode{-1};
    std::atomic<int64_t> m_nLastOutputMs{0};
    uint32_t m_nIdleLimitMs = kIdleLimitMs;
    bool m_bStarted = false;
};
