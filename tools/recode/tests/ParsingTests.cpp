/*
 * Checks how the analyser's text report becomes a MediaAnalysis. Each test hands a hand-written
 * report to Parse, which cuts it into lines and feeds them to a ProbeParser in order. The order
 * matters, because section marks decide which stream a line belongs to and whether it counts at
 * all. The cases cover ordinary streams, still pictures, numbers too large for their fields and
 * the choice of the duration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ffmpeg-run/FfmpegText.h"
#include "tools/recode/MediaAnalysis.h"

namespace {

// The parser writes into m through a pointer, so m has to outlive it. Every call starts with fresh
// objects, and nothing carries over from one report to the next.
MediaAnalysis Parse(const std::string& report) {
    MediaAnalysis m;
    ProbeParser parser(&m);
    CutOutputLines(report.data(), static_cast<unsigned>(report.size()),
                   [&](std::string_view line) { parser.ParseLine(line); });
    return m;
}

TEST(MediaAnalysis, ReadsAVideoStreamSection) {
    // This report ends its lines with CR LF and the later ones with LF alone; a CR left on a value
    // would break the codec comparison.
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
    // 30000/1001 is 29.97003, hence a tolerance instead of an exact comparison.
    EXPECT_NEAR(m.frameRate, 29.97, 0.005);
    // The field order tt is stored as 1; the next test has bb stored as 2.
    EXPECT_EQ(m.fieldOrder, 1);
    // A video stream's duration loses its fraction, 12.512 becoming 12. An audio stream's keeps
    // it, as the 3.25 in the next test shows.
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
    // A rate without a slash is taken as it stands.
    EXPECT_EQ(m.frameRate, 25.0f);
    EXPECT_EQ(m.fieldOrder, 2);
    EXPECT_EQ(m.audioCodec, "pcm_s16le");
    EXPECT_EQ(m.sampleRate, 48000);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.bitsPerSample, 16);
    // The audio stream gave 9.5, and the subtitle section's 3.25 then replaced it.
    EXPECT_EQ(m.audioDuration, 3.25);
    // The width line comes after the section was closed, so the field keeps its initial 0.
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
    // The stream lines are the same as for the picture above; the container's name alone makes the
    // difference.
    EXPECT_FALSE(movie.IsStill());
}

// The analyser's numbers are the file's: each is kept only when it fits its
// field, so no conversion overflows; what does not fit counts as not given.
TEST(MediaAnalysis, NumbersOutOfRangeCountAsNotGiven) {
    // Each row is one report line with the values expected in three fields. A refused number
    // leaves 0, and the zeros beside an accepted one show that it reached no other field. The
    // width rows test the 32-bit limits: 2147483647 is the largest value that fits, and
    // -2147483649 is one below the smallest.
    const struct {
        const char* line;
        double videoDuration;
        float frameRate;
        int32_t width;
    } cases[] = {
        {"duration=1e30", 0, 0, 0},
        {"duration=inf", 0, 0, 0},
        {"duration=-nan", 0, 0, 0},
        {"duration=999999999999.5", 999999999999.0, 0, 0},
        {"avg_frame_rate=1e300/1e-300", 0, 0, 0},
        {"avg_frame_rate=inf/1", 0, 0, 0},
        {"avg_frame_rate=99999999999", 0, 0, 0},
        {"avg_frame_rate=50/2", 0, 25, 0},
        {"width=99999999999", 0, 0, 0},
        {"width=-2147483649", 0, 0, 0},
        {"width=2147483647", 0, 0, 2147483647},
    };
    for (const auto& c : cases) {
        const MediaAnalysis m =
            Parse(std::string("[STREAM]\ncodec_type=video\n") + c.line + "\n[/STREAM]\n");
        // Exact comparison works here because the expected values, 999999999999 included, have
        // exact floating-point forms.
        EXPECT_EQ(m.videoDuration, c.videoDuration) << c.line;
        EXPECT_EQ(m.frameRate, c.frameRate) << c.line;
        EXPECT_EQ(m.width, c.width) << c.line;
    }
    const MediaAnalysis audio =
        Parse("[STREAM]\ncodec_type=audio\nduration=1e308\nsample_rate=4294967296\n[/STREAM]\n"
              "[FORMAT]\nduration=inf\n[/FORMAT]\n");
    EXPECT_EQ(audio.audioDuration, 0);
    EXPECT_EQ(audio.sampleRate, 0);
    // Both durations were refused, so the result is 0. Had 1e308 seconds been kept, turning it
    // into milliseconds would exceed the range of a double.
    EXPECT_EQ(audio.DurationMs(), 0);
}

// How long a source plays: the container's duration, else the longest
// stream's.
TEST(MediaAnalysis, DurationOfTheContainerFirst) {
    // The stream's N/A counts as no duration, and the container's 1.96 seconds give 1960 ms.
    EXPECT_EQ(Parse("[STREAM]\ncodec_type=video\nduration=N/A\n[/STREAM]\n[FORMAT]\n"
                    "format_name=nut\nduration=1.960000\n[/FORMAT]\n")
                  .DurationMs(),
              1960);
    // Without a container section the longer stream decides: 6.25 seconds of sound against 4.5 of
    // video give 6250 ms.
    EXPECT_EQ(Parse("[STREAM]\ncodec_type=video\nduration=4.5\n[/STREAM]\n[STREAM]\n"
                    "codec_type=audio\nduration=6.25\n[/STREAM]\n")
                  .DurationMs(),
              6250);
}

}  // namespace
