// A peer program (melt, ffmpeg) timed on the same stretch of work as our
// road: the child's progress output is read as it comes, and the stretch runs
// from the first report at or past one frame to the first at or past another.
// Its wall time and the child's CPU time (from /proc, sampled at the two
// reports) give the steady figures; the whole run's wall time is kept too, so
// a whole-run figure can stand beside a whole-run figure of ours.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace benchpeer {

struct Stretch {
    bool ok = false;
    std::string error;
    int firstFrame = 0, lastFrame = 0;  // the frames the two reports named
    double seconds = 0;  // wall time of the stretch
    double cpuSeconds = 0;  // the child's CPU time over the stretch
    double wholeSeconds = 0;  // exec to exit
    int framesDone = 0;  // the last frame reported
    double peakMb = 0;  // the child's VmHWM at its last report

    double Fps() const { return seconds > 0 ? (lastFrame - firstFrame) / seconds : 0; }
    double CpuMsPerFrame() const {
        return lastFrame > firstFrame ? cpuSeconds * 1000 / (lastFrame - firstFrame) : 0;
    }
};

// CPU time (user + system, every thread) of a running process, in seconds.
inline double ProcessCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // The command name may hold spaces: fields count from after its ')'.
    const char* p = static_cast<const char*>(memrchr(buf, ')', n));
    if (!p) return 0;
    unsigned long long utime = 0, stime = 0;
    // Fields 3.. after ')': state, ppid, pgrp, session, tty, tpgid, flags,
    // minflt, cminflt, majflt, cmajflt, utime (14), stime (15).
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double ProcessPeakMb(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

// How long a peer may take: the whole run, and the longest spell without
// progress (no later frame reported, whatever else it prints). A peer past
// either is killed and reported as hung, so one that stops making progress
// costs the run seconds, not the whole limit.
struct Limits {
    uint32_t wholeMs = 240000;
    uint32_t stalledMs = 30000;
};

// Runs argv with stdout and stderr on one pipe. frameOf reads one line of
// progress (lines end at '\n' or '\r') and returns the frame it reports done,
// or -1. The stretch is [from, to].
inline Stretch Run(const std::vector<std::string>& argv,
                   const std::function<int(std::string_view)>& frameOf, int from, int to,
                   Limits limits = {}) {
    Stretch r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = "no pipe";
        return r;
    }
    hx::SpawnOptions options;
    options.outputFd = fds[1];
    options.stdinPath = "/dev/null";
    hx::Process child;
    const int64_t start = hx::hiresNowNs();
    const bool started = child.start(argv, options);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        r.error = "cannot start " + argv[0] + ": " + child.error();
        return r;
    }
    const int64_t giveUp = start + int64_t(limits.wholeMs) * 1000000;
    int64_t t0 = 0, moved = start;
    double c0 = 0;
    std::string line, tail;
    char buf[4096];
    for (;;) {
        const int64_t now = hx::hiresNowNs();
        const bool stalled = now - moved >= int64_t(limits.stalledMs) * 1000000;
        if (now >= giveUp || stalled) {
            child.killTree();
            r.error = argv[0] + " hung: " +
                (stalled ? "no progress for " + std::to_string(limits.stalledMs / 1000) + " s"
                         : "not done after " + std::to_string(limits.wholeMs / 1000) + " s") +
                " (last frame reported " + std::to_string(r.framesDone) + ")";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buf[i];
            if (ch != '\n' && ch != '\r') {
                if (line.size() < 4096) line += ch;
                continue;
            }
            const int frame = frameOf(line);
            if (!line.empty()) tail = line;
            line.clear();
            if (frame < 0) continue;
            if (frame > r.framesDone) moved = hx::hiresNowNs();
            r.framesDone = std::max(r.framesDone, frame);
            r.peakMb = std::max(r.peakMb, ProcessPeakMb(child.pid()));
            if (!t0 && frame >= from) {
                t0 = hx::hiresNowNs();
                c0 = ProcessCpuSeconds(child.pid());
                r.firstFrame = frame;
            } else if (t0 && !r.lastFrame && frame >= to) {
                r.seconds = double(hx::hiresNowNs() - t0) / 1e9;
                r.cpuSeconds = ProcessCpuSeconds(child.pid()) - c0;
                r.lastFrame = frame;
            }
        }
    }
    close(fds[0]);
    // Its output closed: an exit is due; one that does not come is a hang too.
    if (child.wait(limits.stalledMs) != hx::WaitResult::Exited) {
        child.killTree();
        child.wait(5000);
        if (r.error.empty()) r.error = argv[0] + " hung after closing its output";
    }
    r.wholeSeconds = double(hx::hiresNowNs() - start) / 1e9;
    if (r.error.empty() && child.exitCode() != 0)
        r.error = argv[0] + " failed (" + std::to_string(child.exitCode()) + "): " + tail;
    if (r.error.empty() && !r.lastFrame)
        r.error = argv[0] + " reported no frame " + std::to_string(to);
    r.ok = r.error.empty();
    return r;
}

// "Current Frame:   240, percentage:   96" (melt -progress).
inline int MeltFrame(std::string_view line) {
    const size_t at = line.find("Current Frame:");
    if (at == std::string_view::npos) return -1;
    return std::atoi(std::string(line.substr(at + 14)).c_str());
}

// "frame=240" (ffmpeg -progress).
inline int FfmpegFrame(std::string_view line) {
    if (line.rfind("frame=", 0) != 0) return -1;
    return std::atoi(std::string(line.substr(6)).c_str());
}

}  // namespace benchpeer
