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

namespace {

// One pipe the reader drains: its unfinished piece and where pieces go.
struct ReadEnd {
    int fd = -1;
    ConsoleProcessRunner::LineCallback deliver = nullptr;
    void* user = nullptr;
    char piece[ConsoleProcessRunner::kPieceSize];
    unsigned used = 0;

    void Flush() {
        if (used > 0 && deliver) deliver(piece, used, user);
        used = 0;
    }
    void Take(const char* bytes, ssize_t n) {
        for (ssize_t i = 0; i < n; ++i) {
            piece[used++] = bytes[i];
            if (bytes[i] == '\n' || bytes[i] == '\r' || used == ConsoleProcessRunner::kPieceSize)
                Flush();
        }
    }
};

}  // namespace

void ConsoleProcessRunner::ReaderThread(hx::Event& stop, int outputFd, int channelFd) {
    ReadEnd ends[2];
    ends[0].fd = outputFd;
    ends[0].deliver = m_pLine;
    ends[0].user = m_pLineUser;
    ends[1].fd = channelFd;
    ends[1].deliver = m_pChannel;
    ends[1].user = m_pChannelUser;
    char buffer[4096];
    // Until every pipe has closed: the child's output and its channel.
    while (!stop.isSet() && (ends[0].fd >= 0 || ends[1].fd >= 0)) {
        pollfd p[2] = {{ends[0].fd, POLLIN, 0}, {ends[1].fd, POLLIN, 0}};
        const bool pending = ends[0].used > 0 || ends[1].used > 0;
        const int n = ::poll(p, 2, pending ? kPauseFlushMs : 100);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) {
            // A pause: what has arrived of an unfinished line goes now.
            for (ReadEnd& e : ends) e.Flush();
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || p[i].revents == 0) continue;
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                ends[i].Flush();
                ends[i].fd = -1;  // closed: the owner closes the descriptor
                continue;
            }
            m_nLastOutputMs = NowMs();
            ends[i].Take(buffer, got);
        }
    }
    for (ReadEnd& e : ends) e.Flush();
}

void ConsoleProcessRunner::WatchThread(hx::Event& stop) {
    m_nState = kStarting;
    int fds[2] = {-1, -1};
    int channel[2] = {-1, -1};
    hx::Process child;
    bool started = false;
    const bool piped =
        ::pipe2(fds, O_CLOEXEC) == 0 && (m_pChannel == nullptr || ::pipe2(channel, O_CLOEXEC) == 0);
    if (!m_Argv.empty() && piped) {
        hx::SpawnOptions options;
        options.stdinPath = "/dev/null";
        options.outputFd = fds[1];
        if (channel[1] >= 0) options.handDown.emplace_back(channel[1], kChannelFd);
        started = child.start(m_Argv, options);
    }
    // The child holds its own ends now (or never will).
    for (int fd : {fds[1], channel[1]})
        if (fd >= 0) ::close(fd);
    if (!started) {
        for (int fd : {fds[0], channel[0]})
            if (fd >= 0) ::close(fd);
        m_nState = kStartFailed;
        if (m_pError) m_pError(kErrorStart, m_pEndUser);
        return;
    }

    m_nLastOutputMs = NowMs();
    hx::Thread reader;
    const int readFd = fds[0], channelFd = channel[0];
    reader.start([this, readFd, channelFd](
                     hx::Event& readerStop) { ReaderThread(readerStop, readFd, channelFd); },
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
    if (channelFd >= 0) ::close(channelFd);
    m_nState = kEnded;
    if (m_pEnd) m_pEnd(2, m_pEndUser);
}
