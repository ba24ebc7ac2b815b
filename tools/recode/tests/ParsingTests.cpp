#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/recode/MediaAnalysis.h"

namespace {

MediaAnalysis Parse(const std::string& report) {
    MediaAnalysis m;
    ProbeParser parser(&m);
    CutOutputLines(report.data(), static_cast<unsigned>(report.size()),
                   [&](std::string_view line) { parser.ParseLine(line); });
    return m;
}

TEST(MediaAnalysis, ReadsAVideoStreamSection) {
    const MediaAnalysis m =
        Parse("[STREAM]\r\ncodec_name=h264\r\ncodec_type=video\r\nwidth=1920\r\nheight=1080\r\n"
              "pix_fmt=yuv420p\r\navg_frame_rate=30000/1001\r\nfield_order=tt\r\n"
              "display_aspect_ratio=16:9\r\nduration=12.512000\r\n[/STREAM]\r\n");
    EXPECT_EQ(m.videoStreams, 1);
    EXPECT_EQ(m.audioStreams, 0);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_EQ(m.width, 1920);
    EXPECT_EQ(m.height, 1080);
    EXPECT_EQ(m.bitsPerPixel, 24);
    EXPECT_EQ(m.components, 3);
    EXPECT_NEAR(m.frameRate, 29.97, 0.005);
    EXPECT_EQ(m.fieldOrder, 1);
    EXPECT_EQ(m.videoDuration, 12.0);
    EXPECT_EQ(m.aspectX, 16);
    EXPECT_EQ(m.aspectY, 9);
    EXPECT_FALSE(m.IsStill());
}

TEST(MediaAnalysis, StreamsOfSeveralKindsAndOddRates) {
    const MediaAnalysis m =
        Parse("[STREAM]\ncodec_name=mjpeg\ncodec_type=video\navg_frame_rate=25\nfield_order=bb\n"
              "[/STREAM]\n[STREAM]\ncodec_name=pcm_s16le\ncodec_type=audio\nsample_rate=48000\n"
              "channels=2\nsample_fmt=s16\nduration=9.5\n[/STREAM]\n"
              // A subtitle stream's lines land on the last audio stream.
              "[STREAM]\ncodec_name=mov_text\ncodec_type=subtitle\nduration=3.25\n[/STREAM]\n"
              // Outside a section nothing counts.
              "codec_type=video\nwidth=1\n");
    EXPECT_EQ(m.videoStreams, 1);
    EXPECT_EQ(m.audioStreams, 1);
    EXPECT_EQ(m.frameRate, 25.0f);
    EXPECT_EQ(m.fieldOrder, 2);
    EXPECT_EQ(m.audioCodec, "pcm_s16le");
    EXPECT_EQ(m.sampleRate, 48000);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.bitsPerSample, 16);
    EXPECT_EQ(m.audioDuration, 3.25);
    EXPECT_EQ(m.width, 0);

    // 0/0 leaves a still picture.
    const MediaAnalysis still =
        Parse("[STREAM]\ncodec_name=png\ncodec_type=video\navg_frame_rate=0/0\n[/STREAM]\n");
    EXPECT_TRUE(still.IsStill());
    EXPECT_EQ(still.videoCodec, "png");
    // The analyser gives a single picture its default rate: the container
    // tells.
    const MediaAnalysis picture =
        Parse("[STREAM]\ncodec_type=video\navg_frame_rate=25/1\n[/STREAM]\n[FORMAT]\n"
              "format_name=png_pipe\n[/FORMAT]\n");
    EXPECT_TRUE(picture.IsStill());
    const MediaAnalysis movie =
        Parse("[STREAM]\ncodec_type=video\navg_frame_rate=25/1\n[/STREAM]\n[FORMAT]\n"
              "format_name=mov,mp4,m4a,3gp,3g2,mj2\n[/FORMAT]\n");
    EXPECT_FALSE(movie.IsStill());
}

// ffmpeg's output as the runner delivers it (each string one delivery), and
// the bar values it shows: only ffmpeg's own Duration and status lines move
// the bar, never a file's tags; it only moves forward; a zero duration moves
// nothing; huge times stop at 100.
TEST(MediaAnalysis, ProgressFromEncoderTextTable) {
    const std::string tags = "Input #0, mov, from 'a.mov':\n  Metadata:\n"
                             "    title           : time=99:59:59.99 Duration: 00:00:00.01\n"
                             "    comment         : frame= 1 time=00:00:09.00\n";
    const struct {
        const char* name;
        std::vector<std::string> deliveries;
        std::vector<int> bar;
    } cases[] = {
        {"tags name a duration and a time",
         {tags + "  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame=   25 fps=25 q=2.0 size=1kB time=00:00:02.50 bitrate=1.0kbits/s speed=1x\r",
          "frame=   50 fps=25 q=2.0 size=2kB time=00:00:05.00 bitrate=1.0kbits/s speed=1x\r",
          "frame=  250 fps=25 q=2.0 Lsize=9kB time=00:00:10.00 bitrate=1.0kbits/s speed=1x\n"},
         {25, 50, 100}},
        {"tags before any duration",
         {tags, "frame=   50 fps=25 q=2.0 size=2kB time=00:00:05.00 bitrate=1.0kbits/s\r"},
         {}},
        {"zero duration",
         {"  Duration: 00:00:00.00, start: 0.000000, bitrate: N/A\n",
          "frame=    1 fps=0.0 q=2.0 size=1kB time=00:00:00.04 bitrate=1.0kbits/s\r"},
         {}},
        {"carriage returns in one delivery",
         {"  Duration: 00:00:04.00, start: 0.000000, bitrate: 2000 kb/s\n"
          "frame=1 time=00:00:01.00 bitrate=1\rframe=2 time=00:00:03.00 bitrate=1\r"},
         {25, 75}},
        {"huge time against a tiny duration",
         {"  Duration: 00:00:00.01, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame=    1 time=99:59:59.99 bitrate=1\r", "size=  1kB time=999999999:59:59.99 x\r"},
         {100}},
        {"time going back and not known",
         {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame= 100 time=00:00:06.00 b\r", "frame= 50 time=00:00:03.00 b\r",
          "frame= 60 time=N/A b\r", "frame= 70 time=00:00:07.00 b\r"},
         {60, 70}},
        {"the machine-readable progress",
         {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame=25\nout_time_us=2500000\nout_time=00:00:02.500000\nprogress=continue\n",
          "out_time_us=9223372036854775807\nprogress=end\n"},
         {25, 100}},
    };
    for (const auto& c : cases) {
        ProgressReader p;
        std::vector<int> bar;
        for (const std::string& d : c.deliveries)
            CutOutputLines(d.data(), static_cast<unsigned>(d.size()), [&](std::string_view line) {
                p.ParseLine(line, true);
                if (auto v = p.TakeAdvance()) bar.push_back(*v);
            });
        EXPECT_EQ(bar, c.bar) << c.name;
    }
    EXPECT_EQ(ProgressPercent(INT64_MAX, 1), 100);
    EXPECT_EQ(ProgressPercent(5, 0), 0);
    EXPECT_EQ(ProgressPercent(-5, 10), 0);
}

TEST(MediaAnalysis, ProgressMovesForwardOnly) {
    ProgressReader p;
    p.ParseLine("  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s", true);
    EXPECT_EQ(p.TotalMs(), 10000);
    p.ParseLine("frame=  100 fps=50 q=2.0 size=1024kB time=00:00:04.00 bitrate=1.0kbits/s", true);
    EXPECT_EQ(p.CurrentMs(), 4000);
    EXPECT_EQ(p.TakeAdvance(), 40);
    EXPECT_EQ(p.TakeAdvance(), std::nullopt);
    p.ParseLine("frame=   50 time=00:00:02.00", true);
    EXPECT_EQ(p.TakeAdvance(), std::nullopt);  // never back
    p.ParseLine("frame=  100 time=N/A", true);
    EXPECT_EQ(p.Percent(), 20);
    p.ParseLine("frame=  250 time=00:00:09.99", true);
    EXPECT_EQ(p.TakeAdvance(), 99);

    ProgressReader other;
    other.ParseLine("MSG_OUT: progress ADV=55 of the file", false);
    EXPECT_EQ(other.TakeAdvance(), 55);
    other.ParseLine("MSG_OUT:CONVERSION RESULT=OK", false);
    EXPECT_TRUE(other.ResultOk());
}

}  // namespace
