#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mjpeg-pack/MjpegCommands.h"
#include "tools/mjpeg-pack/MjpegDialog.h"

using Args = std::vector<std::string>;

TEST(MjpegCommands, AviEncodeArguments) {
    MjpegOptions o;
    o.report = 1;
    o.noAudio = 1;
    o.quality = 14;
    EXPECT_EQ(AviEncodeArgs("ffmpeg", "/in/a b.mov", "/out/x.part", o),
              (Args{"ffmpeg", "-report", "-y", "-i", "/in/a b.mov", "-vcodec", "mjpeg", "-an",
                    "-q:v", "40", "-f", "avi", "/out/x.part"}));

    // Resize and forced rate in one filter chain: both take effect.
    o = {};
    o.resize = 12;
    o.fps = 4;
    o.quality = 2;
    EXPECT_EQ(AviEncodeArgs("ffmpeg", "/s", "/d", o),
              (Args{"ffmpeg", "-y", "-i", "/s", "-vf", "scale=1920:1080,fps=fps=30000/1001",
                    "-aspect", "1920:1080", "-r", "30000/1001", "-vcodec", "mjpeg", "-acodec",
                    "pcm_s16le", "-q:v", "3", "-f", "avi", "/d"}));

    // Indexes off the lists (from the settings store) add no empty filter.
    o = {};
    o.resize = 20;
    o.fps = 9;
    o.quality = 20;
    const Args a = AviEncodeArgs("ffmpeg", "s", "d", o);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-vf"), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-r"), 0);
    EXPECT_EQ(*(std::find(a.begin(), a.end(), "-q:v") + 1), "45");

    EXPECT_EQ(WavExtractArgs("ffmpeg", "/s", "/w"),
              (Args{"ffmpeg", "-y", "-i", "/s", "-vn", "-acodec", "pcm_s16le", "-ar", "48000",
                    "-map_metadata", "-1", "-f", "wav", "/w"}));
    EXPECT_EQ(MediaInfoArgs("ffmpeg", "/p"), (Args{"ffmpeg", "-i", "/p"}));
    // Relative paths go absolute: a name starting with '-' is no option then.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(MediaInfoArgs("ffmpeg", "-p.mov"), (Args{"ffmpeg", "-i", here + "/-p.mov"}));
    const Args w = WavExtractArgs("ffmpeg", "in:x.mov", "out.wav");
    EXPECT_EQ(w[3], here + "/in:x.mov");
    EXPECT_EQ(w.back(), here + "/out.wav");
}

TEST(MjpegCommands, DestinationNames) {
    struct Case {
        const char *source, *vid, *avi, *aud, *wav;
    };
    const Case cases[] = {
        {"/clips/take1.mov", "/clips/VIDEO.AVI", "/clips/take1.AVI", "/clips/AUDIO.WAV",
         "/clips/take1.WAV"},
        {"D:\\clips\\take1.mov", "D:\\clips\\VIDEO.AVI", "D:\\clips\\take1.AVI",
         "D:\\clips\\AUDIO.WAV", "D:\\clips\\take1.WAV"},
        // A dot in a folder's name is no extension.
        {"/my.shows/take", "/my.shows/VIDEO.AVI", "/my.shows/take", "/my.shows/AUDIO.WAV",
         "/my.shows/take"},
        {"take.mov", "take.mov", "take.AVI", "take.mov", "take.WAV"},
        {"/a/.hidden", "/a/VIDEO.AVI", "/a/.hidden", "/a/AUDIO.WAV", "/a/.hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(VidDestination(c.source), c.vid);
        EXPECT_EQ(AviDestination(c.source), c.avi);
        EXPECT_EQ(AudDestination(c.source), c.aud);
        EXPECT_EQ(WavDestination(c.source), c.wav);
    }
    EXPECT_EQ(WavFileOf("/x/VIDEO.H264.mov"), "/x/AUDIO.WAV");
    EXPECT_EQ(WavFileOf("/x/take.mov"), "/x/take.WAV");
    EXPECT_EQ(WavFileOf("/x.y/take"), "/x.y/take");
}

namespace {
// One delivery of ffmpeg's output cut into lines as the dialog cuts it.
std::vector<std::string> Pieces(const std::string& delivery) {
    std::vector<std::string> pieces;
    CutOutputLines(delivery.data(), static_cast<unsigned>(delivery.size()),
                   [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}
}  // namespace

TEST(MjpegCommands, PiecesTimesAndProgress) {
    const std::string delivery = std::string("frame=   10 fps=0.0 time=00:00:10.00 bitrate=1\r") +
        "abcd\r\x01\x02\xC3\xA9" + "Duration: 00:00:40.00, start\n";
    const auto pieces = Pieces(delivery);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], "frame=   10 fps=0.0 time=00:00:10.00 bitrate=1");
    EXPECT_EQ(pieces[1], "Duration: 00:00:40.00, start");

    // The digits after the point are hundredths of a second.
    int64_t duration = 0, current = 0;
    ParseTimes("  Duration: 00:01:23.45, start: 0.000", &duration, &current);
    EXPECT_EQ(duration, 83450);
    ParseTimes("frame=1 time=N/A bitrate=N/A", &duration, &current);
    EXPECT_EQ(current, 0);

    MjpegProgress p;
    EXPECT_EQ(p.Update(), 0);  // no duration yet
    for (const auto& piece : pieces) ParseTimes(piece, &p.durationMs, &p.currentMs);
    EXPECT_EQ(p.Update(), 25);
    ParseTimes("frame=  125 time=00:00:05.00", &p.durationMs, &p.currentMs);
    EXPECT_EQ(p.Update(), 25);  // never back
    ParseTimes("frame=  986 time=00:00:39.44", &p.durationMs, &p.currentMs);  // 98.6 %
    EXPECT_EQ(p.Update(), 100);
}

// ffmpeg's output as the runner hands it over (one line each, ended by a
// line feed or a carriage return) and the values the bar takes: a file's
// tags never move it, a zero duration leaves it, huge times stop at 100, and
// it never goes back.
TEST(MjpegCommands, ProgressFromEncoderTextTable) {
    const std::vector<std::string> tags = {
        "  Metadata:\n", "    title           : time=99:59:59.99 Duration: 00:00:00.01\n",
        "    comment         : frame= 1 time=00:00:09.00\n"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = tags;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<int> bar;
    } cases[] = {
        {"tags name a duration and a time",
         with({"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
               "frame=   25 fps=25 q=2.0 size=1kB time=00:00:02.50 bitrate=1.0kbits/s\r",
               "frame=   50 fps=25 q=2.0 size=2kB time=00:00:05.00 bitrate=1.0kbits/s\r",
               "frame=  250 fps=25 q=2.0 Lsize=9kB time=00:00:10.00 bitrate=1.0kbits/s\n"}),
         {0, 0, 0, 0, 25, 50, 100}},
        {"zero duration after progress",
         {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame=   50 time=00:00:05.00 b\r", "  Duration: 00:00:00.00, start: 0.000000\n",
          "frame=   60 time=00:00:06.00 b\r"},
         {0, 50, 50, 50}},
        {"huge time against a tiny duration",
         {"  Duration: 00:00:00.01, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame=    1 time=99:59:59.99 bitrate=1\r"},
         {0, 100}},
        {"time going back",
         {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n",
          "frame= 100 time=00:00:06.00 b\r", "frame= 50 time=00:00:03.00 b\r",
          "frame= 60 time=N/A b\r"},
         {0, 60, 60, 60}},
        {"the machine-readable progress",
         {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s\n", "out_time_us=2500000\n",
          "out_time_us=9223372036854775807\n"},
         {0, 25, 100}},
    };
    for (const auto& c : cases) {
        MjpegProgress p;
        std::vector<int> bar;
        for (const std::string& line : c.lines) {
            for (const std::string& piece : Pieces(line))
                ParseTimes(piece, &p.durationMs, &p.currentMs);
            bar.push_back(p.Update());
        }
        EXPECT_EQ(bar, c.bar) << c.name;
    }
}

TEST(MjpegCommands, CommandLine) {
    struct Case {
        const char* text;
        bool convert;
        const char *source, *destination;
        int quality;
    };
    const Case cases[] = {
        {"/in.mov,/out.avi", true, "/in.mov", "/out.avi", 2},
        {"a,b,x", true, "a", "b", 0},
        {"a,b,20,extra", true, "a", "b", 20},
        {" a , b", true, " a ", " b", 2},
        {"a", false, "", "", 2},
        {"", false, "", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MjpegCommandLine m = ParseMjpegCommandLine(c.text);
        EXPECT_EQ(m.convert, c.convert);
        EXPECT_EQ(m.source, c.source);
        EXPECT_EQ(m.destination, c.destination);
        EXPECT_EQ(m.quality, c.quality);
    }
}
