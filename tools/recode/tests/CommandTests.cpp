/*
 * Pins down the argument lists, output names and start-up choices of the recode tool without
 * running the analyser or the encoder. The command tests compare argument lists in their exact
 * order, and the start tests parse command lines and read a language file written for the purpose.
 * The long argument test changes one settings record step by step, so an expectation there depends
 * on the assignments above it. The language test touches the environment and the global language,
 * and resets both at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "tools/recode/RecodeCommands.h"
#include "tools/recode/RecodeStart.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// The stored settings of an AVI recode device that never saved any.
RecodeEncodeSettings ReaderDefaults() {
    // The three values are what ReadDeviceSettings yields for an empty key. They are repeated by
    // hand, so a default changed there has to be changed here as well.
    RecodeEncodeSettings s;
    s.iEnableAudio = 1;
    s.iVideoQuality = 500;
    s.FpsVal = 25;
    return s;
}

TEST(RecodeCommands, AnalyserAndEncoderArguments) {
    // Only the entries the parser reads: never the file's tags.
    const Args probe = ProbeArguments("/p/ffprobe.bin", "/m/a b.mov");
    // An assertion, not an expectation: the lines below index up to 5 and must not run on a
    // shorter list.
    ASSERT_EQ(probe.size(), 6u);
    // Entry 4, the list of values to show, is left out here and checked by content below, so its
    // wording may change as long as it asks for no tags and still names the format and duration.
    EXPECT_EQ((Args{probe[0], probe[1], probe[2], probe[3], probe[5]}),
              (Args{"/p/ffprobe.bin", "-v", "quiet", "-show_entries", "/m/a b.mov"}));
    EXPECT_EQ(probe[4].find("tags"), std::string::npos);
    EXPECT_NE(probe[4].find(":format=format_name,duration"), std::string::npos);
    // For ffmpeg, -vn drops the picture, -y overwrites without asking, and -map_metadata -1 keeps
    // the source's tags out of the result.
    EXPECT_EQ(WavArguments("/p/ffmpeg.bin", "/m/a.mov", "/o/a.WAV"),
              (Args{"/p/ffmpeg.bin", "-i", "/m/a.mov", "-vn", "-acodec", "pcm_s16le", "-ar",
                    "48000", "-y", "-map_metadata", "-1", "/o/a.WAV"}));

    const std::string e = "/p/ffmpeg.bin";
    const Args head = {e, "-y", "-i", "/m/a.mov"};
    // Puts the four arguments shared by the encodes before a case's own, on a copy, so head stays
    // as it is for the next case.
    auto with = [&](Args tail) {
        Args a = head;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    RecodeEncodeSettings s = ReaderDefaults();
    // The bit rate is in Mbit/s, so 500 becomes "500M". Audio mode 1 puts 48 kHz PCM into the
    // file; no size and no thread count are set, so neither argument appears.
    EXPECT_EQ(EncodeArguments(e, "/m/a.mov", "/o/a.AVI", s, false),
              with({"-acodec", "pcm_s16le", "-ar", "48000", "-vcodec", "mjpeg", "-b:v", "500M",
                    "-r", "25.00", "-f", "avi", "/o/a.AVI"}));
    // Each change shows in the result: choice 7 gives 25.00, thread index 9 gives 16, audio mode 2
    // turns the audio arguments into -an, and size preset 7 gives 1280:720 for both scale and
    // aspect.
    s.FpsVal = 7;
    s.iMP4TuningMode = 9;
    s.iEnableAudio = 2;
    s.OutSetResize = 7;
    EXPECT_EQ(EncodeArguments(e, "/m/a.mov", "/o/a.AVI", s, false),
              with({"-an", "-vcodec", "mjpeg", "-b:v", "500M", "-vf", "scale=1280:720", "-aspect",
                    "1280:720", "-r", "25.00", "-f", "avi", "-threads", "16", "/o/a.AVI"}));
    // Zero for rate and threads leaves out -r and -threads altogether instead of passing a zero.
    // The audio mode is still 2 from the step before, hence -an.
    s.FpsVal = 0;
    s.iMP4TuningMode = 0;
    s.OutSetResize = 1;  // the custom size
    s.OutCustomX = 800;
    s.OutCustomY = 600;
    EXPECT_EQ(EncodeArguments(e, "/m/a.mov", "/o/a.AVI", s, false),
              with({"-an", "-vcodec", "mjpeg", "-b:v", "500M", "-vf", "scale=800:600", "-aspect",
                    "800:600", "-f", "avi", "/o/a.AVI"}));
    // With the last parameter true only the pixel format and the size remain; codec, bit rate,
    // audio and container arguments drop out.
    EXPECT_EQ(EncodeArguments(e, "/m/a.mov", "/o/a.PNG", s, true),
              with({"-pix_fmt", "bgra", "-vf", "scale=800:600", "-aspect", "800:600", "/o/a.PNG"}));
    // A size without numbers gives no "-vf" at all.
    for (int resize : {1, 12, -3}) {
        s.OutSetResize = resize;
        // One missing side is enough: OutCustomY is still 600, yet the custom size is dropped.
        s.OutCustomX = 0;
        EXPECT_TRUE(SizeArguments(s).empty()) << resize;
    }
}

TEST(RecodeCommands, RatesAndThreadsTables) {
    const struct {
        int fps;
        const char* text;
    } rates[] = {{0, ""},       {1, "5.00"},    {5, "23.98"},  {7, "25.00"}, {8, "29.97"},
                 {11, "59.94"}, {14, "120.00"}, {15, "25.00"}, {-2, "25.00"}};
    // Choice 0 gives an empty text, which stands for no -r; 15 and -2 lie outside the table and
    // fall back to 25.00.
    for (const auto& r : rates) EXPECT_EQ(FrameRateText(r.fps), r.text) << r.fps;
    // Indices 1, 3 and 6 double, but 7 gives 16, not 14, and 9 stays there; zero and below give 0,
    // meaning no -threads.
    const int threads[][2] = {{-1, 0}, {0, 0}, {1, 2}, {3, 6}, {6, 12}, {7, 16}, {9, 16}};
    for (const auto& t : threads) EXPECT_EQ(ThreadCountOf(t[0]), t[1]) << t[0];
}

TEST(RecodeCommands, OutputNamesCutOnlyTheFileNamesLastDot) {
    EXPECT_EQ(OutputPathFor("/out", "clip.take.mov", ".AVI"), "/out/clip.take.AVI");
    // The dot in the folder v1.2 must not count as the start of an extension: clip has none, so
    // .AVI is simply added.
    EXPECT_EQ(OutputPathFor("/out.d/v1.2", "clip", ".AVI"), "/out.d/v1.2/clip.AVI");
    EXPECT_EQ(OutputPathFor("/out/", "clip.mov", ".WAV"), "/out/clip.WAV");
    // A leading dot belongs to the name, so nothing is cut.
    EXPECT_EQ(OutputPathFor("/out", ".hidden", ".AVI"), "/out/.hidden.AVI");
    // Folder parts inside the given name are dropped, which keeps the result in the output folder.
    EXPECT_EQ(OutputPathFor("/out", "../../etc/x.mov", ".AVI"), "/out/x.AVI");
    EXPECT_EQ(TemporaryOutputPath("/out/clip.take.AVI"), "/out/.clip.take.recoding.AVI");
    // Names an encoder would read as an option or a protocol.
    EXPECT_EQ(SafePathArgument("/m/-y.mov"), "/m/-y.mov");
    EXPECT_EQ(SafePathArgument("-y.mov").front(), '/');
    EXPECT_EQ(SafePathArgument("http:x.mov").front(), '/');
}

TEST(RecodeStart, CommandLineFields) {
    // Fields are split at commas, without their quotes or the blank after a comma, and a third
    // field is ignored. notify follows from the line not being empty, even where the folder is.
    const struct {
        const char* line;
        const char* folder;
        const char* list;
        bool notify;
    } cases[] = {
        {"\"/tmp/o\"", "/tmp/o", "", true},
        {"/tmp/o, /tmp/l.RECO", "/tmp/o", "/tmp/l.RECO", true},
        {"\"/media/AV_In/\",\"/tmp/l.RECO\",extra", "/media/AV_In/", "/tmp/l.RECO", true},
        {"", "", "", false},
        {",/tmp/l.RECO", "", "/tmp/l.RECO", true},
    };
    for (const auto& c : cases) {
        const RecodeCommandLine r = ParseRecodeCommandLine(c.line);
        EXPECT_EQ(r.outputFolder, c.folder) << c.line;
        EXPECT_EQ(r.listFile, c.list) << c.line;
        EXPECT_EQ(r.notify, c.notify) << c.line;
    }
}

TEST(RecodeStart, LanguageComesFromTheLanguageFileOnly) {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    const fs::path dir = fs::path(t ? t : "/tmp") / "lang";
    fs::create_directories(dir);
    setenv("HALVEX_LANG", "it", 1);  // the main program's other sources do not count
    // Blanks around the value do not matter; an unlisted language and a missing file both end in
    // English.
    const struct {
        const char* value;
        uint16_t id;
    } cases[] = {{" Italiano ", hx::kLangItalian},
                 {"fr", hx::kLangEnglish},
                 {"en", hx::kLangEnglish},
                 {nullptr, hx::kLangEnglish}};
    for (const auto& c : cases) {
        // The previous case's file has to go, or the null case would still find a language.
        fs::remove(dir / "HalvexLanguage.ini");
        if (c.value)
            std::ofstream(dir / "HalvexLanguage.ini")
                << "[Localization]\r\nLanguage=" << c.value << "\r\n";
        EXPECT_EQ(SelectRecodeLanguage(dir.string()), c.id) << (c.value ? c.value : "no file");
        EXPECT_EQ(g_nUiLanguage.load(), c.id);
    }
    unsetenv("HALVEX_LANG");
    // The global outlives this test, so it is put back for those that run after it.
    g_nUiLanguage = hx::kLangEnglish;
}

}  // namespace
