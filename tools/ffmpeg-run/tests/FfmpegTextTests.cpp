// The readers of ffmpeg's text the tools share: output cut into lines, the
// progress channel and the analyser's durations.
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

// The progress channel's lines and the bar they give against a total: it
// never goes back, never shows 100 (only the end of the run does), and a
// time or total that is not known moves nothing.
TEST(FfmpegText, ProgressChannelTable) {
    const struct {
        const char* name;
        int64_t totalMs;
        std::vector<std::string> lines;
        std::vector<int> bar;  // each line's advance, -1 for none
    } cases[] = {
        {"blocks of a run",
         10000,
         {"frame=25", "out_time_us=2500000", "out_time=00:00:02.500000", "progress=continue",
          "out_time_us=5000000", "out_time_us=10000000", "progress=end"},
         {-1, 25, -1, -1, 50, 99, -1}},
        {"times not known or going back",
         10000,
         {"out_time_us=N/A", "out_time_us=-46000", "out_time_us=6000000", "out_time_us=3000000",
          "out_time_us=7000000"},
         {-1, -1, 60, -1, 70}},
        {"huge times stop short of the end",
         10,
         {"out_time_us=9223372036854775807", "out_time_us=99999999999999"},
         {-1, 99}},
        {"no total", 0, {"out_time_us=5000000"}, {-1}},
    };
    for (const auto& c : cases) {
        FfmpegProgress p;
        p.SetTotalMs(c.totalMs);
        std::vector<int> bar;
        for (const std::string& line : c.lines) {
            p.ParseLine(line);
            bar.push_back(p.TakeAdvance().value_or(-1));
        }
        EXPECT_EQ(bar, c.bar) << c.name;
    }
    EXPECT_EQ(FfmpegProgressArguments(3),
              (std::vector<std::string>{"-nostats", "-progress", "pipe:3"}));
}

TEST(FfmpegText, AnalyserDurationsInMilliseconds) {
    const struct {
        const char* text;
        int64_t ms;  // -1: none
    } cases[] = {
        {"12.512000", 12512},
        {"0", 0},
        {"N/A", -1},
        {"", -1},
        {"-1.5", -1},
        {"1e30", -1},
        {"inf", -1},
        {"nan", -1},
        {"3600000000", 3600000000000},
        {"3600000001", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(AnalyserDurationMs(c.text).value_or(-1), c.ms) << c.text;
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
