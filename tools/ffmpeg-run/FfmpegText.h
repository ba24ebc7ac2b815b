// How the tools read what ffmpeg prints and hand it paths: its output cut
// into lines, its clock texts, the input's duration and the encoded time of
// its own status lines (never a file's tags, which it prints indented and
// whose text may read anything), and paths it cannot take for options.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Cuts one delivered piece of child output into text lines: a line feed or a
// carriage return ends a line, other control bytes and bytes of 128 or more
// are dropped, a line ends after 2000 characters and at the end of the piece.
// Lines of more than 4 characters reach fn.
void CutOutputLines(const char* bytes, unsigned count,
                    const std::function<void(std::string_view)>& fn);

// "hh:mm:ss.cc" (hours and the fraction optional) in milliseconds; the digits
// after the point are a decimal fraction of a second. Nothing for a text that
// is not a time.
std::optional<int64_t> ParseClockText(std::string_view text);

// The total of the input's "  Duration: hh:mm:ss.cc" line (indented by at
// most two); nothing for any other line or a duration that is no time.
std::optional<int64_t> FfmpegDuration(std::string_view line);
// The time reached (ms): "out_time_us=" of the -progress output, or " time="
// of a status line (one that starts "frame=" or "size="); nothing for any
// other line or a time that is not known.
std::optional<int64_t> FfmpegTime(std::string_view line);

// A path ffmpeg reads as a file: absolute, so that a name starting with '-'
// is no option and one with a colon no protocol.
std::string SafePathArgument(const std::string& path);
