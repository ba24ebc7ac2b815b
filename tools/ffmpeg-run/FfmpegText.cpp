/*
 * Turns the text of ffmpeg and its analyser into lines, progress and durations, and prepares
 * arguments for ffmpeg. ParseLine stores the time reached, Percent sets it against the total, and
 * TakeAdvance passes on only growth. Both times are atomic, but the last shown percentage is not,
 * so TakeAdvance belongs to one thread at a time.
 */
#include "tools/ffmpeg-run/FfmpegText.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

void CutOutputLines(const char* bytes, unsigned count,
                    const std::function<void(std::string_view)>& fn) {
    if (bytes == nullptr) return;
    constexpr size_t kMaxLine = 2000;
    std::string line;
    line.reserve(128);
    // Clearing even a line too short to deliver keeps its characters out of the next one. The
    // empty line between "\r" and "\n" vanishes here too.
    auto flush = [&] {
        if (line.size() > 4) fn(line);
        line.clear();
    };
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n' || c == '\r') {
            flush();
            continue;
        }
        if (c < 10 || c >= 128) continue;
        line.push_back(static_cast<char>(c));
        if (line.size() >= kMaxLine) flush();
    }
    flush();
}

std::vector<std::string> FfmpegProgressArguments(int fd) {
    return {"-nostats", "-progress", "pipe:" + std::to_string(fd)};
}

void FfmpegProgress::ParseLine(std::string_view line) {
    constexpr std::string_view key = "out_time_us=";
    if (line.substr(0, key.size()) != key) return;
    // At most 15 digits (31 years): "N/A" and negative times are not known.
    int64_t v = 0;
    size_t i = key.size();
    while (i < line.size() && i - key.size() < 15 && line[i] >= '0' && line[i] <= '9')
        v = v * 10 + (line[i++] - '0');
    // A line without digits, or with anything after them, leaves the earlier time standing.
    if (i == key.size() || i != line.size()) return;
    m_nReachedMs = v / 1000;
}

int FfmpegProgress::Percent() const {
    const int64_t total = m_nTotalMs.load(), reached = m_nReachedMs.load();
    if (total <= 0 || reached <= 0) return 0;
    const double p = static_cast<double>(reached) / static_cast<double>(total) * 100.0;
    // Capping before the cast matters: a huge time against a 10 ms total gives a percentage no int
    // can hold.
    return p >= 99.0 ? 99 : static_cast<int>(p);
}

std::optional<int> FfmpegProgress::TakeAdvance() {
    const int p = Percent();
    // After 60, a drop to 30 yields nothing and 70 is the next advance.
    if (p <= m_nShown) return std::nullopt;
    m_nShown = p;
    return p;
}

std::optional<int64_t> AnalyserDurationMs(std::string_view value) {
    // strtod wants a terminated text; a duration is a short number.
    if (value.empty() || value.size() > 40) return std::nullopt;
    const std::string text(value);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    constexpr double kMaxSeconds = 3600.0 * 1e6;
    // strtod also accepts "inf" and "nan", hence the finite check; the upper bound keeps the
    // milliseconds well inside int64_t.
    if (end == text.c_str() || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxSeconds)
        return std::nullopt;
    return static_cast<int64_t>(seconds * 1000.0);
}

std::string SafePathArgument(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // If the absolute path cannot be had, "./" still keeps "-y.mov" from reading as an option.
    return ec ? "./" + path : abs.string();
}
