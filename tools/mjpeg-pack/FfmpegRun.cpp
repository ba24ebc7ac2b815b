#include "tools/mjpeg-pack/FfmpegRun.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {
constexpr size_t kLineBytes = 1024;
constexpr int kPollMs = 100;
}  // namespace

FfmpegRun::~FfmpegRun() {
    Close();
}

bool FfmpegRun::Start(std::vector<std::string> argv, const std::string& output,
                      const std::string& destination, Callbacks callbacks) {
    if (m_thread.running()) return false;
    m_thread.join(hx::kInfinite);
    m_argv = std::move(argv);
    m_output = output;
    m_destination = destination;
    m_callbacks = std::move(callbacks);
    m_exit.store(-1);
    return m_thread.start([this](hx::Event& stop) { Body(stop); }, "ffmpeg-run");
}

void FfmpegRun::Close() {
    m_thread.finish(10000);
}

void FfmpegRun::Body(hx::Event& stop) {
    auto removeOutput = [this] {
        std::error_code ec;
        if (!m_output.empty()) std::filesystem::remove(m_output, ec);
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (m_callbacks.error) m_callbacks.error(kCreationError);
        return;
    }
    hx::Process child;
    hx::SpawnOptions options;
    options.stdinPath = "/dev/null";
    options.outputFd = fds[1];
    const bool started = child.start(m_argv, options);
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        if (m_callbacks.error) m_callbacks.error(kCreationError);
        return;
    }
    if (m_callbacks.start) m_callbacks.start();

    std::string line;
    auto deliver = [&] {
        if (m_callbacks.line) m_callbacks.line(line);
        line.clear();
    };
    uint32_t silentMs = 0;
    bool stalled = false, stopped = false;
    char buffer[4096];
    for (;;) {
        if (stop.isSet()) {
            stopped = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0) {
            silentMs += kPollMs;
            if (silentMs > m_stallMs) {
                stalled = true;
                break;
            }
            continue;
        }
        if (ready < 0) continue;  // EINTR
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed its output: it is ending
        silentMs = 0;
        for (ssize_t i = 0; i < n; ++i) {
            line.push_back(buffer[i]);
            // ffmpeg ends its status lines with a carriage return alone.
            if (buffer[i] == '\n' || buffer[i] == '\r' || line.size() >= kLineBytes) deliver();
        }
    }
    if (!line.empty()) deliver();
    ::close(fds[0]);
    if (stalled || stopped) child.kill();
    // The output is closed; the child ends at once (a kill is immediate).
    if (child.wait(30000) != hx::WaitResult::Exited) {
        child.kill();
        child.wait(hx::kInfinite);
    }
    const int code = (stalled || stopped) ? -1 : child.exitCode();
    m_exit.store(code);
    if (stopped) {
        removeOutput();
        return;
    }
    bool ok = code == 0;
    if (ok && !m_output.empty()) {
        std::error_code ec;
        std::filesystem::rename(m_output, m_destination, ec);
        ok = !ec;
    }
    if (!ok) {
        removeOutput();
        if (m_callbacks.error) m_callbacks.error(kConversionError);
    }
    if (m_callbacks.end) m_callbacks.end();
}
