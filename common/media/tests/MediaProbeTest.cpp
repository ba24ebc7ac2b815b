// The media probe on files generated with the ffmpeg program, the grab, the
// image-sequence probe and the audio extraction graph.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "common/media/AudioExtractGraph.h"
#include "common/media/GraphHelpers.h"
#include "common/media/MediaProbe.h"
#include "common/media/tests/TestMedia.h"
#include "platform/dshow/FilterServer.h"

namespace fs = std::filesystem;
using media_test::dir;
using media_test::ffmpeg;

namespace {

// The media files are generated once for the whole suite and shared by its tests through one
// directory. Tests that need damaged or specially placed files write them under names of their
// own.
class MediaProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_test::registerFilters();
        const std::string video = "testsrc=size=160x120:rate=25:duration=2";
        const std::string tone = "sine=frequency=440:sample_rate=48000:duration=2";
        const std::vector<std::string> x264 = {"-c:v",      "libx264",  "-preset",
                                               "ultrafast", "-pix_fmt", "yuv420p"};
        // Encodes the test picture and the tone, 2 s each, into one file. The codec options stand
        // after both inputs and before the output name, because ffmpeg applies options to the next
        // file named.
        auto make = [&](const std::string& name, std::vector<std::string> codecs) {
            std::vector<std::string> args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", tone};
            args.insert(args.end(), codecs.begin(), codecs.end());
            args.push_back((dir() / name).string());
            ffmpeg(args);
        };
        make("clip.avi", {"-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le", "-ac", "2"});
        auto aac = x264;
        aac.insert(aac.end(), {"-c:a", "aac", "-ac", "2"});
        make("clip.mp4", aac);
        make("clip.mov", aac);
        make("clip.mkv", aac);
        // The container is named explicitly, so the streams are wrapped as an MPEG transport
        // stream whatever ffmpeg makes of the extension.
        make("clip.mts",
             {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-ac", "2", "-f", "mpegts"});
        ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le",
                (dir() / "clip.wav").string()});
        // One channel here, where the other files with sound have two, so that the channel count
        // must come from the file.
        ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "1", "-c:a", "libmp3lame",
                (dir() / "clip.mp3").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-pix_fmt", "rgb24",
                (dir() / "still.png").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180", "-frames:v", "1", "-pix_fmt", "rgb24",
                (dir() / "wide.png").string()});
        // This clip has no sound and lasts 1 s, half as long as the others.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-an", "-c:v",
                "mjpeg", (dir() / "silent.avi").string()});
        fs::create_directories(dir() / "seq");
        // Writes shot_0001.jpg to shot_0010.jpg, the run that the sequence probe counts.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", "10",
                "-start_number", "1", (dir() / "seq" / "shot_%04d.jpg").string()});
        // The copies share number 3 with the sequence but not its extension; they must neither
        // join the JPEG run nor be joined by it.
        fs::copy_file(dir() / "seq" / "shot_0003.jpg", dir() / "seq" / "shot_0003.png",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(dir() / "seq" / "shot_0003.jpg", dir() / "seq" / "shot_0003.tga",
                      fs::copy_options::overwrite_existing);
        // This one has the stem and the extension of the sequence but letters where the number
        // belongs.
        fs::copy_file(dir() / "seq" / "shot_0003.jpg", dir() / "seq" / "shot_extra.jpg",
                      fs::copy_options::overwrite_existing);
        // A folder, not a file, under a name that fits the sequence.
        fs::create_directories(dir() / "seq" / "shot_0020.jpg");
        std::ofstream(dir() / "lights.dmx") << "dmx";
        // The name promises an MP4 but the content has no structure at all, so a probe that trusts
        // the extension alone would wrongly succeed.
        std::ofstream(dir() / "garbage.mp4") << std::string(40000, 'x');
    }
    static std::string path(const char* name) { return (dir() / name).string(); }
};

// Mean absolute difference per colour byte of two four-byte-per-pixel pictures. The fourth byte of
// each pixel is skipped, hence the divisor: 160x120 has 76800 bytes, of which 57600 count. Empty
// pictures or unequal sizes return 1e9, which fails every closeness limit used below.
double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / (a.size() * 3 / 4);
}

}  // namespace

TEST_F(MediaProbe, ContainersReportTheirStreams) {
    // The -1 sizes of the sound-only files are what the record holds before a probe; without a
    // picture nothing replaces them. The absent sound of silent.avi, in contrast, is reported as
    // rate 0 and 0 channels.
    struct Case {
        const char* name;
        int video, audio;
        int width, height;
        int rate, channels;
        int mjpeg, mov, mts, mpeg;
    } cases[] = {
        {"clip.avi", 1, 1, 160, 120, 48000, 2, 1, 0, 0, 0},
        {"clip.mp4", 1, 1, 160, 120, 48000, 2, 0, 0, 0, 0},
        {"clip.mov", 1, 1, 160, 120, 48000, 2, 0, 1, 0, 0},
        {"clip.mkv", 1, 1, 160, 120, 48000, 2, 0, 0, 0, 0},
        {"clip.mts", 1, 1, 160, 120, 48000, 2, 0, 0, 1, 0},
        {"clip.wav", 0, 1, -1, -1, 48000, 2, 0, 0, 0, 0},
        {"clip.mp3", 0, 1, -1, -1, 48000, 1, 0, 0, 0, 0},
        {"silent.avi", 1, 0, 160, 120, 0, 0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFileInfo info;
        ASSERT_EQ(ProbeMediaFile(path(c.name).c_str(), &info, 0, false), 0);
        const double expected = std::string(c.name) == "silent.avi" ? 1000 : 2000;
        // The tolerance of 80 ms is two pictures at 25 a second, which leaves room for codecs that
        // pad the ends of a stream.
        EXPECT_NEAR(info.dDurationMs, expected, 80);
        EXPECT_EQ(info.iHasVideo, c.video);
        EXPECT_EQ(info.iHasAudio, c.audio);
        EXPECT_EQ(info.iWidth, c.width);
        EXPECT_EQ(info.iHeight, c.height);
        EXPECT_EQ(info.iSampleRate, c.rate);
        EXPECT_EQ(info.iChannels, c.channels);
        // Compressed sound also reports 16 bits, the depth of the decoded samples.
        EXPECT_EQ(info.iBitsPerSample, c.audio ? 16 : 0);
        EXPECT_EQ(info.iIsMjpeg, c.mjpeg);
        EXPECT_EQ(info.iIsMov, c.mov);
        EXPECT_EQ(info.iIsMts, c.mts);
        // For these media files the still flag keeps its initial -1. A picture sets it to 1, and
        // the lighting file further down gives 0, so code reading it has to tell three values
        // apart.
        EXPECT_EQ(info.iIsStill, -1);
        EXPECT_EQ(info.pGrabbedImage, nullptr);
        if (c.video) {
            EXPECT_NEAR(info.fFrameRate, 25.0f, 0.01f);
            // 400000 units of 100 ns are 40 ms, one picture at 25 a second.
            EXPECT_EQ(info.llFrameDuration, 400000);
            EXPECT_EQ(info.iFieldOrder, 0);
            // The depth of the decoded picture, not of the file: the x264 clips are stored as
            // yuv420p.
            EXPECT_EQ(info.iBitsPerPixel, 32);
        } else {
            EXPECT_EQ(info.iFieldOrder, 1);  // untouched without a picture
            EXPECT_EQ(info.llFrameDuration, -1);
        }
    }
}

// An MP4 whose index comes first (as a streaming export writes it) cut
// short, as a copy or a recording that stopped leaves it: its length is the
// part its samples cover, not the 10 s its index states; cut before its first
// sample, it is refused.
TEST_F(MediaProbe, AnMp4CutShortAfterItsIndexHasTheLengthItHolds) {
    const fs::path whole = dir() / "faststart.mp4";
    // The faststart flag makes ffmpeg move the index in front of the sample data. With the index
    // at the end, a cut would remove it and the file could not be opened at all.
    ASSERT_TRUE(ffmpeg(
        {"-f",          "lavfi",   "-i",        "testsrc=size=160x120:rate=25:duration=10",
         "-f",          "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:duration=10",
         "-c:v",        "libx264", "-preset",   "ultrafast",
         "-pix_fmt",    "yuv420p", "-c:a",      "aac",
         "-ac",         "2",       "-movflags", "+faststart",
         whole.string()}));
    MediaFileInfo info;
    ASSERT_EQ(ProbeMediaFile(whole.string().c_str(), &info, 0, false), 0);
    EXPECT_NEAR(info.dDurationMs, 10000, 80);

    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The four letters are the type of the box that holds the samples, so its payload starts right
    // behind them.
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    const size_t samples = mdat + 4;
    // The samples must begin within the first quarter of the file; otherwise the cuts below would
    // not test an intact index with missing samples.
    ASSERT_LT(samples, bytes.size() / 4) << "the index is not first";
    const fs::path cut = dir() / "cut.mp4";
    // Keeps everything up to the samples and two fifths of the samples themselves. Spread evenly
    // that would be about 4 s of 10, but bytes and time do not run in step, so the limits below
    // are a wide 2 s to 6 s.
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        .write(bytes.data(),
               static_cast<std::streamsize>(samples + (bytes.size() - samples) * 2 / 5));
    MediaFileInfo half;
    ASSERT_EQ(ProbeMediaFile(cut.string().c_str(), &half, 0, false), 0);
    EXPECT_GT(half.dDurationMs, 2000);
    EXPECT_LT(half.dDurationMs, 6000) << "the length the index states was taken";

    // The same file again, now ending right behind the box type: the index is complete and not one
    // sample is left.
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(samples));
    MediaFileInfo none;
    EXPECT_NE(ProbeMediaFile(cut.string().c_str(), &none, 0, false), 0);
}

TEST_F(MediaProbe, StillsAndNonMediaKinds) {
    MediaFileInfo png;
    ASSERT_EQ(ProbeMediaFile(path("still.png").c_str(), &png, 0, false), 0);
    EXPECT_EQ(png.iWidth, 64);
    EXPECT_EQ(png.iHeight, 48);
    EXPECT_EQ(png.iBitsPerPixel, 24);
    EXPECT_EQ(png.iIsStill, 1);
    EXPECT_EQ(png.iHasVideo, 1);
    EXPECT_EQ(png.dDurationMs, 0);
    // A picture's aspect is its size in lowest terms, never the 4/3 a probe
    // starts from.
    struct Aspect {
        const char* file;
        int x, y;
    };
    // 64x48 divides by 16 to 4:3, which equals the starting value and would prove nothing alone;
    // 320x180 divides by 20 to 16:9 and shows that the ratio is really computed.
    for (const Aspect& a : {Aspect{"still.png", 4, 3}, Aspect{"wide.png", 16, 9}}) {
        MediaFileInfo still;
        ASSERT_EQ(ProbeMediaFile(path(a.file).c_str(), &still, 0, false), 0) << a.file;
        EXPECT_EQ(still.iAspectX, a.x) << a.file;
        EXPECT_EQ(still.iAspectY, a.y) << a.file;
    }

    MediaFileInfo dmx;
    // The file holds just three letters, so success rests on the extension; the probe marks the
    // kind and reports no picture.
    ASSERT_EQ(ProbeMediaFile(path("lights.dmx").c_str(), &dmx, 0, false), 0);
    EXPECT_EQ(dmx.iIsDmx, 1);
    EXPECT_EQ(dmx.iHasVideo, 0);
    EXPECT_EQ(dmx.iIsStill, 0);

    MediaFileInfo bad;
    // Four ways to fail with the same -1: unreadable content, a file that does not exist, an
    // extension of no known kind, and a null path.
    EXPECT_EQ(ProbeMediaFile(path("garbage.mp4").c_str(), &bad, 0, false), -1);
    EXPECT_EQ(ProbeMediaFile(path("missing.avi").c_str(), &bad, 0, false), -1);
    EXPECT_EQ(ProbeMediaFile(path("notes.txt").c_str(), &bad, 0, false), -1);
    EXPECT_EQ(ProbeMediaFile(nullptr, &bad, 0, false), -1);
}

TEST_F(MediaProbe, PathsLongerThanTheOldBufferProbe) {
    // The length comes from many folders of 60 characters, since file systems commonly limit a
    // single name to 255 bytes. The blanks in the file name are tested along with it.
    fs::path deep = dir();
    while (deep.string().size() < 400) deep /= std::string(60, 'd');
    fs::create_directories(deep);
    const fs::path file = deep / "a clip with spaces.wav";
    fs::copy_file(dir() / "clip.wav", file, fs::copy_options::overwrite_existing);
    ASSERT_GT(file.string().size(), 400u);
    MediaFileInfo info;
    ASSERT_EQ(ProbeMediaFile(file.string().c_str(), &info, 0, false), 0);
    EXPECT_EQ(info.iHasAudio, 1);
    EXPECT_NEAR(info.dDurationMs, 2000, 80);
}

TEST_F(MediaProbe, GrabTakesThePictureAtThePosition) {
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        SCOPED_TRACE(name);
        MediaFileInfo info;
        // For a grab dFrameValue is an input, the wanted position in milliseconds; the third
        // argument of 1 asks for the picture.
        info.dFrameValue = 1000;
        ASSERT_EQ(ProbeMediaFile(path(name).c_str(), &info, 1, false), 0);
        ASSERT_NE(info.pGrabbedImage, nullptr);
        EXPECT_EQ(info.pGrabbedImage->width, 160);
        EXPECT_EQ(info.pGrabbedImage->height, 120);
        EXPECT_EQ(info.iWidth, 160);  // the format is read behind the grab too
        // At 40 ms a picture, 960 and 1040 are the direct neighbours of 1000. The limit of 3
        // allows for differences in decoding and colour conversion, while being closer to 1000
        // than to either neighbour rules out a grab that is one picture off.
        const auto at =
            meanDifference(info.pGrabbedImage->pixels, media_test::decodeFrame(path(name), 1000));
        const auto before =
            meanDifference(info.pGrabbedImage->pixels, media_test::decodeFrame(path(name), 960));
        const auto after =
            meanDifference(info.pGrabbedImage->pixels, media_test::decodeFrame(path(name), 1040));
        EXPECT_LT(at, 3.0);
        EXPECT_LT(at, before);
        EXPECT_LT(at, after);
    }
    // Beyond the end: the last picture; before the start: the first.
    MediaFileInfo late;
    // The clip lasts 2 s, so its 50th and last picture starts at 49 x 40 = 1960 ms, the reference
    // used below.
    late.dFrameValue = 60000;
    ASSERT_EQ(ProbeMediaFile(path("clip.avi").c_str(), &late, 1, false), 0);
    ASSERT_NE(late.pGrabbedImage, nullptr);
    EXPECT_LT(
        meanDifference(late.pGrabbedImage->pixels, media_test::decodeFrame(path("clip.avi"), 1960)),
        3.0);
    MediaFileInfo early;
    early.dFrameValue = -500;
    ASSERT_EQ(ProbeMediaFile(path("clip.avi").c_str(), &early, 1, false), 0);
    ASSERT_NE(early.pGrabbedImage, nullptr);
    EXPECT_LT(
        meanDifference(early.pGrabbedImage->pixels, media_test::decodeFrame(path("clip.avi"), 0)),
        3.0);
}

TEST_F(MediaProbe, ImageSequenceCountsFromThePickedNumber) {
    MediaFileInfo info;
    ASSERT_EQ(ProbeImageSequence(path("seq/shot_0005.jpg").c_str(), &info), 0);
    // Here dFrameValue is a result: the number of pictures from the picked one onwards.
    EXPECT_EQ(info.dFrameValue, 6);  // 5..10; the folder named like an image does not count
    ASSERT_EQ(ProbeImageSequence(path("seq/shot_0001.jpg").c_str(), &info), 0);
    EXPECT_EQ(info.dFrameValue, 10);
    // Only files with the picked extension count, so the PNG copy forms a sequence of one beside
    // its ten JPEG neighbours.
    ASSERT_EQ(ProbeImageSequence(path("seq/shot_0003.png").c_str(), &info), 0);
    EXPECT_EQ(info.dFrameValue, 1);
    // The picked file itself has to exist. The two names after it fail earlier, as they have no
    // number behind an underscore.
    EXPECT_EQ(ProbeImageSequence(path("seq/shot_0099.jpg").c_str(), &info), -1);
    EXPECT_EQ(ProbeImageSequence(path("clip.avi").c_str(), &info), -1);
    EXPECT_EQ(ProbeImageSequence(path("seq/shot_extra.jpg").c_str(), &info), -1);
}

TEST_F(MediaProbe, AudioExtractionWritesThePeakFile) {
    const auto out = dir() / "clip_0001_0001.wfm";
    // A file left by an earlier run could otherwise satisfy the checks on content and size below.
    fs::remove(out);
    {
        AudioExtractGraph g;
        // Release may be called with nothing built and returns 1, just as it does after a finished
        // run.
        EXPECT_EQ(g.Release(), 1);
        ASSERT_EQ(g.Build(path("clip.wav").c_str(), out.string().c_str()), 0);
        // A second Build on an object that already holds a graph is turned down with 1.
        EXPECT_EQ(g.Build(path("clip.wav").c_str(), out.string().c_str()), 1);
        ASSERT_TRUE(g.Run());
        EXPECT_EQ(g.WaitForCompletion(20000), S_OK);
        // The graph is released before the file is read, so nothing is still writing to it when
        // its size is checked.
        EXPECT_EQ(g.Release(), 1);
    }
    std::ifstream f(out, std::ios::binary);
    char magic[4] = {};
    f.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "ENVL");
    // One record of two channels per 64 sample frames of 2 s at 48 kHz.
    EXPECT_EQ(fs::file_size(out), 312u + 96000 / 64 * 2 * 4);

    AudioExtractGraph mp4;
    const auto out4 = dir() / "clip_mp4.wfm";
    ASSERT_EQ(mp4.Build(path("clip.mp4").c_str(), out4.string().c_str()), 0);
    ASSERT_TRUE(mp4.Run());
    EXPECT_EQ(mp4.WaitForCompletion(20000), S_OK);
    mp4.Release();
    // AAC can pad the sound, so the exact size is not tested. More than 1000 records of 8 bytes
    // means at least 64000 sample frames, about 1.3 of the 2 s.
    EXPECT_GT(fs::file_size(out4), 312u + 1000 * 8);

    AudioExtractGraph none;
    // A result of 0 does not promise a graph: for the MP3 file Build returns 0 and Graph() stays
    // null, so callers have to check both.
    EXPECT_EQ(none.Build(path("clip.mp3").c_str(), out.string().c_str()), 0);
    EXPECT_EQ(none.Graph(), nullptr);
    EXPECT_EQ(none.Build("", out.string().c_str()), 0);

    AudioExtractGraph silent;
    // A clip without sound does get a graph, unlike the MP3 file above.
    ASSERT_EQ(silent.Build(path("silent.avi").c_str(), (dir() / "silent.wfm").string().c_str()), 0);
    ASSERT_NE(silent.Graph(), nullptr);
    IBaseFilter* found = nullptr;
    // The sink is in the graph but has nothing to take.
    hx::ComPtr<IEnumFilters> e;
    silent.Graph()->EnumFilters(e.put());
    int unconnectedInputs = 0;
    while (e->Next(1, &found, nullptr) == S_OK) {
        int in = 0, outs = 0;
        CountFilterPins(found, &in, &outs);
        // One input and no output marks a sink. Exactly one such filter must have its input
        // unconnected, which shows that the sink was added although no sound reaches it.
        if (in == 1 && outs == 0) {
            hx::ComPtr<IPin> peer;
            unconnectedInputs += GetInputPin(found, 0)->ConnectedTo(peer.put()) != S_OK;
        }
        found->Release();
    }
    EXPECT_EQ(unconnectedInputs, 1);
}
