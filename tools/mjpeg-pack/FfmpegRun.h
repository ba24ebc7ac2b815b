#pragma once
// One run of ffmpeg for the MJPEG transcoder on the tools' console runner:
// started with an argument vector, its output handed over a line at a time
// (a line ends at a newline, a carriage return or after 1024 bytes). A run
// that prints nothing for the stall limit is killed. When the run writes a
// file, it writes under a temporary name and the destination is replaced only
// after ffmpeg ended with status 0.
//
// Callbacks run on the runner's threads; they must not wait for the owner's
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ConsoleProcessRunner;

class FfmpegRun {
public:
    // Error codes of the error callback.
    enum : int { kCreationError = -2, kConversionError = -3 };

    struct Callbacks {
        std::function<void(const std::string& line)> line;
        // ffmpeg's progress channel, a line at a time: set, the run is given
        // "-nostats -progress" on a pipe of its own (its log then carries
        // no status lines).
        std::function<void(const std::string& line)> progress;
        std::function<void()> start;
        std::function<void()> end;  // after start, also after an error -3
        std::function<void(int code)> error;  // -2 (no start, no end follows) or -3
    };

    // stallMs: the longest silence before ffmpeg counts as hung.
    explicit FfmpegRun(uint32_t stallMs = 40000);
    ~FfmpegRun();  // Close
    FfmpegRun(const FfmpegRun&) = delete;
    FfmpegRun& operator=(const FfmpegRun&) = delete;

    // argv: ffmpeg's arguments, writing to output (empty: the run writes no
    // file) which becomes destination once the run succeeded. False when a
    // run is going on already.
    bool Start(std::vector<std::string> argv, const std::string& output,
               const std::string& destination, Callbacks callbacks);
    // Stops ffmpeg (killed) and waits for the runner; the temporary file goes.
    void Close();
    bool Running() const;
    // The exit status of the last run (-1 while running or when none started).
    int ExitCode() const { return m_exit.load(); }

private:
    static void OnLine(const char* bytes, unsigned count, void* self);
    static void OnProgress(const char* bytes, unsigned count, void* self);
    static void OnStart(int, void* self);
    static void OnError(int code, void* self);
    static void OnEnd(int, void* self);

    const uint32_t m_stallMs;
    std::unique_ptr<ConsoleProcessRunner> m_runner;
    std::string m_output, m_destination;
    Callbacks m_callbacks;
    std::atomic<int> m_exit{-1};
    std::atomic<bool> m_failed{false}, m_silent{false}, m_stopping{false};
};
