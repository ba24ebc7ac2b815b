#include "tools/ffmpeg-run/ConsoleProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace {

int64_t NowMs() {
    return hx::hiresNowNs() / 1000000;
}

// How long the output may pause before the bytes of an unfinished line are
// handed over as a piece of their own (a prompt, or a line cut by a slow pipe).
constexpr int kPauseFlushMs = 100;
// Steps of the watch loop: how soon a stop or the child's end is seen.
constexpr uint32_t kWatchStepMs = 50;
// After the child has ended: how long the reader may take to hand over what
// is left in the pipe (a grandchild may keep it open).
constexpr uint32_t kReaderDrainMs = 2000;

}  // namespace

ConsoleProcessRunner::ConsoleProcessRunner() = default;

ConsoleProcessRunner::~ConsoleProcessRunner() {
    Close();
}

int ConsoleProcessRunner::SetArguments(std::vector<std::string> argv) {
    if (argv.empty()) return -1;
    m_Argv = std::move(argv);
    return 0;
}

int ConsoleProcessRunner::Start() {
    if (m_bStarted) return 0;
    m_bStarted = true;
    if (!m_Watch.start([this](hx::Event& stop) { WatchThread(stop); }, "runner-watch"))
        m_bStarted = false;
    return 0;
}

int ConsoleProcessRunner::Stop() {
    if (!m_bStarted) return 0;
    hx::sleepMs(0);
    // finish(): a watch thread that overruns the wait is still waited for,
    // since its callbacks use this runner and the owner frees it next.
    m_Watch.finish(kStopWaitMs);
    return 0;
}

int ConsoleProcessRunner::Close() {
    return Stop();
}

void ConsoleProcessRunner::Deliver(const char* bytes, unsigned count) {
    if (count > 0 && m_pLine) m_pLine(bytes, count, m_pLineUser);
}

void ConsoleProcessRunner::ReaderThread(hx::Event& stop, int fd) {
    char piece[kPieceSize];
    unsigned used = 0;
    char buffer[4096];
    for (;;) {
        if (stop.isSet()) break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, used > 0 ? kPauseFlushMs : 100);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) {
            // A pause: what has arrived of an unfinished line goes now.
            Deliver(piece, used);
            used = 0;
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // the output closed
        m_nLastOutputMs = NowMs();
        for (ssize_t i = 0; i < got; ++i) {
            piece[used++] = buffer[i];
            if (buffer[i] == '\n' || buffer[i] == '\r' || used == kPieceSize) {
                Deliver(piece, used);
                used = 0;
            }
        }
    }
    Deliver(piece, used);
}

void ConsoleProcessRunner::WatchThread(hx::Event& stop) {
    m_nState = kStarting;
    int fds[2] = {-1, -1};
    hx::Process child;
    bool started = false;
    if (!m_Argv.empty() && ::pipe2(fds, O_CLOEXEC) == 0) {
        hx::SpawnOptions options;
        options.stdinPath = "/dev/null";
        options.outputFd = fds[1];
        started = child.start(m_Argv, options);
        ::close(fds[1]);
        if (!started) ::close(fds[0]);
    }
    if (!started) {
        m_nState = kStartFailed;
        if (m_pError) m_pError(kErrorStart, m_pEndUser);
        return;
    }

    m_nLastOutputMs = NowMs();
    hx::Thread reader;
    const int readFd = fds[0];
    reader.start([this, readFd](hx::Event& readerStop) { ReaderThread(readerStop, readFd); },
                 "runner-reader");
    m_nState = kRunning;
    if (m_pStart) m_pStart(1, m_pStartUser);

    for (;;) {
        if (stop.isSet()) {
            child.killTree();
            break;
        }
        if (child.wait(kWatchStepMs) == hx::WaitResult::Exited) {
            m_nExitCode = child.exitCode();
            if (child.exitCode() != 0 && m_pError) m_pError(kErrorExitCode, m_pEndUser);
            break;
        }
        if (NowMs() - m_nLastOutputMs.load() > static_cast<int64_t>(m_nIdleLimitMs)) {
            if (m_pError) m_pError(kErrorSilent, m_pEndUser);
            child.killTree();
            break;
        }
    }
    if (child.wait(kStopWaitMs) == hx::WaitResult::Exited && m_nExitCode.load() < 0)
        m_nExitCode = child.exitCode();
    // Every byte the child wrote reaches the owner before the end callback.
    if (!reader.join(kReaderDrainMs)) reader.finish(1000);
    ::close(readFd);
    m_nState = kEnded;
    if (m_pEnd) m_pEnd(2, m_pEndUser);
}
