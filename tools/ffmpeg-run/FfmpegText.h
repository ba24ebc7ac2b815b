// How the tools read what ffmpeg prints and hand it paths: its output cut
// into lines, its progress channel, the analyser's durations, and paths it
// cannot take for options.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cuts one delivered piece of child output into text lines: a line feed or a
// carriage return ends a line, other control bytes and bytes of 128 or more
// are dropped, a line ends after 2000 characters and at the end of the piece.
// Lines of more than 4 characters reach fn.
void CutOutputLines(const char* bytes, unsigned count,
                    const std::function<void(std::string_view)>& fn);

// ffmpeg's progress channel: "-progress pipe:N" makes it write blocks of
// key=value lines to descriptor N; "-nostats" keeps its status lines off its
// log. Only ffmpeg writes there, so no file's tags can pose as its progress,
// as they can in its log, where a tag's text starts lines of its own.
std::vector<std::string> FfmpegProgressArguments(int fd);

// One run's progress bar: the time the channel says was encoded against
// the total the analyser gave. The total may be given while lines are read
// (on another thread); lines are read on one thread.
class FfmpegProgress {
public:
    // A new run: nothing known, nothing shown. Not while lines are read.
    void Reset() {
        m_nTotalMs = 0;
        m_nReachedMs = -1;
        m_nShown = 0;
    }
    // 0 or less: not known, and the bar stays where it is.
    void SetTotalMs(int64_t ms) { m_nTotalMs.store(ms); }
    int64_t TotalMs() const { return m_nTotalMs.load(); }
    // One line of the channel: "out_time_us=" gives the time encoded.
    void ParseLine(std::string_view line);
    // Milliseconds encoded; -1 while not known.
    int64_t ReachedMs() const { return m_nReachedMs.load(); }
    // The whole percentage reached, 0 while the total or the time is not
    // known and 99 at most: only the encoder's successful end makes it 100.
    int Percent() const;
    // The percentage to show when it moved forward since the last one
    // taken, else nothing: the bar never goes back within a run.
    std::optional<int> TakeAdvance();

private:
    std::atomic<int64_t> m_nTotalMs{0};
    std::atomic<int64_t> m_nReachedMs{-1};
    int m_nShown = 0;
};

// The duration the analyser gives in seconds ("duration=12.500000", a
// "[FORMAT]" or "[STREAM]" entry) in milliseconds; nothing for a value that
// is not a finite, non-negative time below a million hours.
std::optional<int64_t> AnalyserDurationMs(std::string_view value);

// A path ffmpeg reads as a file: absolute, so that a name starting with '-'
// is no option and one with a colon no protocol.
std::string SafePathArgument(const std::string& path);
