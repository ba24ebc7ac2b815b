// The readers of ffmpeg's text the tools share: output cut into lines, clock
// texts, and which lines give a duration or a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ffmpeg-run/FfmpegText.h"

namespace {

TEST(FfmpegText, OutputIsCutIntoLines) {
    std::vector<std::string> lines;
    auto collect = [&](std::string_view l) { lines.emplace_back(l); };
    const std::string piece =
        "abc\nframe=1 time=00:00:01.00\rframe=2 time=00:00:02.00\r\n\x01\xC3z\n";
    CutOutputLines(piece.data(), static_cast<unsigned>(piece.size()), collect);
    // Three characters are too short; a carriage return ends a progress line;
    // control bytes and bytes of 128 or more are dropped.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"frame=1 time=00:00:01.00", "frame=2 time=00:00:02.00"}));
    lines.clear();
    const std::string longLine(4500, 'a');
    CutOutputLines(longLine.data(), static_cast<unsigned>(longLine.size()), collect);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 2000u);
    EXPECT_EQ(lines[2].size(), 500u);
}

TEST(FfmpegText, ClockTextsReadHundredths) {
    const struct {
        const char* text;
        int64_t ms;  // -1: not a time
    } cases[] = {
        {"00:01:23.45", 83450},
        {"00:00:10.00", 10000},
        {"01:00:00.5", 3600500},
        {"00:00:04.00, start", 4000},
        {"N/A", -1},
        {"-00:00:00.02", -1},
        {"00:61:00.00", -1},
        {"12.5", 12500},
        {"", -1},
    };
    for (const auto& c : cases) {
        const auto ms = ParseClockText(c.text);
        EXPECT_EQ(ms.value_or(-1), c.ms) << c.text;
    }
}

// Only ffmpeg's own lines give a duration or a time: a file's tags (printed
// indented, reading anything) never do, nor a time that is not known.
TEST(FfmpegText, DurationAndTimeOnlyFromFfmpegsOwnLines) {
    const struct {
        const char* line;
        int64_t duration, time;  // -1: none
    } cases[] = {
        {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s", 10000, -1},
        {"Duration: 00:01:00.50", 60500, -1},
        {"    title           : time=99:59:59.99 Duration: 00:00:00.01", -1, -1},
        {"    Duration: 00:00:05.00", -1, -1},
        {"frame=   25 fps=25 q=2.0 size=1kB time=00:00:02.50 bitrate=1.0kbits/s", -1, 2500},
        {"size=  1kB time=999999999:59:59.99 x", -1, 3599999999999990},
        {"frame= 60 time=N/A b", -1, -1},
        {"    comment         : frame= 1 time=00:00:09.00", -1, -1},
        {"out_time_us=2500000", -1, 2500},
        {"out_time_us=9223372036854775807", -1, 922337203685},
        {"out_time_us=N/A", -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FfmpegDuration(c.line).value_or(-1), c.duration) << c.line;
        EXPECT_EQ(FfmpegTime(c.line).value_or(-1), c.time) << c.line;
    }
}

TEST(FfmpegText, PathsReachFfmpegAbsolute) {
    EXPECT_EQ(SafePathArgument("/m/a.mov"), "/m/a.mov");
    EXPECT_EQ(SafePathArgument(""), "");
    for (const char* relative : {"-y.mov", "http:x.mov", "a b.mov"}) {
        const std::string arg = SafePathArgument(relative);
        EXPECT_EQ(arg.front(), '/') << relative;
        EXPECT_EQ(arg.substr(arg.size() - std::string(relative).size()), relative);
    }
}

}  // namespace
