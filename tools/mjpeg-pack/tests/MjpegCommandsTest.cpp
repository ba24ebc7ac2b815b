/*
 * Pins the argument vectors, destination names and command-line fields as plain values, without
 * running ffmpeg or opening a window. The option fields hold list indexes rather than the values
 * ffmpeg receives, so the expected vectors also fix which index gives which value. Vectors are
 * compared whole because order counts: ffmpeg applies an option to the file named after it.
 */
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
    // The path with a space stays one element and needs no quoting. The output name ends in .part,
    // so ffmpeg cannot tell the container from its extension and -f avi has to name it.
    EXPECT_EQ(AviEncodeArgs("ffmpeg", "/in/a b.mov", "/out/x.part", o),
              (Args{"ffmpeg", "-report", "-y", "-i", "/in/a b.mov", "-vcodec", "mjpeg", "-an",
                    "-q:v", "40", "-f", "avi", "/out/x.part"}));

    // Resize and forced rate in one filter chain: both take effect.
    o = {};
    // ffmpeg uses only the last -vf given for a stream, so scale and rate share one, joined by a
    // comma. In fps=fps=30000/1001 the first fps is the filter and the second its option.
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
    // An off-list quality still yields a value, 45 for index 20, where the other two drop their
    // options.
    EXPECT_EQ(*(std::find(a.begin(), a.end(), "-q:v") + 1), "45");

    EXPECT_EQ(WavExtractArgs("ffmpeg", "/s", "/w"),
              (Args{"ffmpeg", "-y", "-i", "/s", "-vn", "-acodec", "pcm_s16le", "-ar", "48000",
                    "-map_metadata", "-1", "-f", "wav", "/w"}));
    EXPECT_EQ(MediaInfoArgs("ffmpeg", "/p"), (Args{"ffmpeg", "-i", "/p"}));
    // Relative paths go absolute: a name starting with '-' is no option then.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(MediaInfoArgs("ffmpeg", "-p.mov"), (Args{"ffmpeg", "-i", here + "/-p.mov"}));
    const Args w = WavExtractArgs("ffmpeg", "in:x.mov", "out.wav");
    // Index 3 is the source, after the program, -y and -i. Taken as it stands, ffmpeg could read
    // in: as a protocol; the folder in front prevents that.
    EXPECT_EQ(w[3], here + "/in:x.mov");
    EXPECT_EQ(w.back(), here + "/out.wav");
}

TEST(MjpegCommands, DestinationNames) {
    struct Case {
        const char *source, *vid, *avi, *aud, *wav;
    };
    // Without a folder, VidDestination and AudDestination return the name unchanged, while the
    // other two still swap the extension. A leading dot alone does not count as an extension.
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

TEST(MjpegCommands, CommandLine) {
    struct Case {
        const char* text;
        bool convert;
        const char *source, *destination;
        int quality;
    };
    // Spaces belong to the fields. A missing quality leaves the default 2, a third field that is
    // no number gives 0, and 99999999999, too large for an int, gives -1. A lone field is not kept
    // as the source.
    const Case cases[] = {
        {"/in.mov,/out.avi", true, "/in.mov", "/out.avi", 2},
        {"a,b,x", true, "a", "b", 0},
        {"a,b,20,extra", true, "a", "b", 20},
        {" a , b", true, " a ", " b", 2},
        {"a,b,99999999999", true, "a", "b", -1},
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
