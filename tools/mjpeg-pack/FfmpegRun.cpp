/*
 * Runs one ffmpeg process at a time: Start sets up a new ConsoleProcessRunner, hooks the static
 * functions to it and launches it. While it runs, its output passes straight to the owner's
 * callbacks, and OnError only notes a failed exit or a stall in atomic flags. OnEnd reads those
 * flags with the exit status and decides whether the temporary file becomes the destination or is
 * removed. Close sets m_stopping before it stops the runner, so a stopped run ends without a
 * verdict.
 */
#include "tools/mjpeg-pack/FfmpegRun.h"

#include <filesystem>
#include <system_error>

#include "tools/ffmpeg-run/ConsoleProcessRunner.h"
#include "tools/ffmpeg-run/FfmpegText.h"

FfmpegRun::FfmpegRun(uint32_t stallMs) : m_stallMs(stallMs) {}

FfmpegRun::~FfmpegRun() {
    Close();
}

bool FfmpegRun::Running() const {
    if (!m_runner) return false;
    const int state = m_runner->GetState();
    return state != ConsoleProcessRunner::kEnded && state != ConsoleProcessRunner::kStartFailed;
}

bool FfmpegRun::Start(std::vector<std::string> argv, const std::string& output,
                      const std::string& destination, Callbacks callbacks) {
    if (Running()) return false;
    m_runner.reset();  // an ended run: its threads are done
    auto runner = std::make_unique<ConsoleProcessRunner>();
    if (callbacks.progress && !argv.empty()) {
        const std::vector<std::string> progress =
            FfmpegProgressArguments(ConsoleProcessRunner::kChannelFd);
        // Goes in right after the program name, so argv[0] must be the program.
        argv.insert(argv.begin() + 1, progress.begin(), progress.end());
        runner->m_pChannel = &FfmpegRun::OnProgress;
        runner->m_pChannelUser = this;
    }
    if (runner->SetArguments(std::move(argv)) != 0) return false;
    m_output = output;
    m_destination = destination;
    m_callbacks = std::move(callbacks);
    m_exit.store(-1);
    m_failed.store(false);
    m_silent.store(false);
    m_stopping.store(false);
    runner->SetIdleLimit(m_stallMs);
    runner->m_pLine = &FfmpegRun::OnLine;
    runner->m_pStart = &FfmpegRun::OnStart;
    runner->m_pError = &FfmpegRun::OnError;
    runner->m_pEnd = &FfmpegRun::OnEnd;
    runner->m_pLineUser = runner->m_pStartUser = runner->m_pEndUser = this;
    // Whatever OnEnd reads, m_runner included, has to be in place before the runner starts, since
    // callbacks can come at once on other threads.
    m_runner = std::move(runner);
    m_runner->Start();
    return true;
}

void FfmpegRun::Close() {
    if (!m_runner) return;
    m_stopping.store(true);
    m_runner->Close();  // waits for the runner's end, its callback included
}

void FfmpegRun::OnLine(const char* bytes, unsigned count, void* self) {
    auto* run = static_cast<FfmpegRun*>(self);
    if (run->m_callbacks.line) run->m_callbacks.line(std::string(bytes, count));
}

void FfmpegRun::OnProgress(const char* bytes, unsigned count, void* self) {
    auto* run = static_cast<FfmpegRun*>(self);
    run->m_callbacks.progress(std::string(bytes, count));
}

void FfmpegRun::OnStart(int, void* self) {
    auto* run = static_cast<FfmpegRun*>(self);
    if (run->m_callbacks.start) run->m_callbacks.start();
}

void FfmpegRun::OnError(int code, void* self) {
    auto* run = static_cast<FfmpegRun*>(self);
    if (code == ConsoleProcessRunner::kErrorStart) {
        if (run->m_callbacks.error) run->m_callbacks.error(kCreationError);
        return;
    }
    // A failed exit or a stall: reported once the run has ended.
    run->m_failed.store(true);
    if (code == ConsoleProcessRunner::kErrorSilent) run->m_silent.store(true);
}

void FfmpegRun::OnEnd(int, void* self) {
    auto* run = static_cast<FfmpegRun*>(self);
    auto removeOutput = [run] {
        std::error_code ec;
        if (!run->m_output.empty()) std::filesystem::remove(run->m_output, ec);
    };
    // Stopped by Close: the owner hears neither error nor end, and m_exit keeps the -1 set by
    // Start.
    if (run->m_stopping.load()) {
        removeOutput();
        return;
    }
    // A stalled run was killed, so its status says nothing and it counts as -1.
    const int code = run->m_silent.load() ? -1 : run->m_runner->GetExitCode();
    run->m_exit.store(code);
    bool ok = !run->m_failed.load() && code == 0;
    if (ok && !run->m_output.empty()) {
        std::error_code ec;
        // A failed rename turns a good run into a failed one: the temporary file goes and error
        // comes before end, while m_exit stays 0.
        std::filesystem::rename(run->m_output, run->m_destination, ec);
        ok = !ec;
    }
    if (!ok) {
        removeOutput();
        if (run->m_callbacks.error) run->m_callbacks.error(kConversionError);
    }
    if (run->m_callbacks.end) run->m_callbacks.end();
}
