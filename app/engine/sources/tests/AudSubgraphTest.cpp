// The audio clip source on generated files: what it delivers frame by frame
// against the file decoded by the ffmpeg program, silence for a missing file,
// seeks while running, and the choice of graph by extension.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/engine/StartWaits.h"
#include "app/engine/sources/AudSubgraph.h"
#include "app/engine/CompPlayerBind.h"
#include "common/media/tests/TestMedia.h"
#include "common/model/Component.h"
#include "platform/core/Clock.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;
using media_test::dir;

namespace {

constexpr int64_t kFrame = 400000;  // 25 fps
constexpr int kFrameBytes = 1920 * 4;

// Polls until done() holds (or the hang limit).
bool waitForAudio(const std::function<bool()>& done) {
    return hx::testing::WaitFor(done);
}

class AudioSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_test::registerFilters();
        media_test::writeCounterWav(dir() / "counter.wav", 3 * 48000, 48000, 2);
        media_test::ffmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=192000:duration=20", "-af",
             "volume=0.5", "-ac", "2", "-c:a", "pcm_s32le", (dir() / "tone192k.wav").string()});
        const std::string tone = "sine=frequency=440:sample_rate=48000:duration=2";
        media_test::ffmpeg(
            {"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "aac", (dir() / "tone.mp4").string()});
        media_test::ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame",
                            (dir() / "tone.mp3").string()});
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f",
                            "lavfi", "-i", tone, "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2",
                            (dir() / "tone.avi").string()});
        media_test::ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le", "-f", "wav",
                            (dir() / "disguised.mp3.wav").string()});
        for (const char* name : {"tone.mov", "tone.mkv"})
            media_test::ffmpeg(
                {"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "aac", (dir() / name).string()});
        media_test::ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "mp2", "-f", "mpegts",
                            (dir() / "tone.mts").string()});
        for (const char* rate : {"44100", "4000"})
            media_test::ffmpeg(
                {"-f", "lavfi", "-i",
                 std::string("sine=frequency=440:duration=2:sample_rate=") + rate, "-ac", "2",
                 "-c:a", "pcm_s16le",
                 (dir() / (std::string(rate) == "4000" ? "tone4k.wav" : "tone44.wav")).string()});
    }

    void SetUp() override {
        hx::setEngineStartWaitFloorMs(hx::testing::kHangLimitMs);  // a slow start is no failure
        clip.header.speed = 1.0f;
        bind.start = 0;
        bind.inPoint = 0;
        bind.outPoint = 3000;
        bind.end = 3000;
    }

    // Opens, attaches at 0 and runs.
    void start(AudSubgraph& s, const fs::path& file, float speed = 1.0f) {
        s.SetFrameQuantum(static_cast<double>(kFrame));
        ASSERT_EQ(s.Open(file.string().c_str(), 0, 0), 0);
        ASSERT_EQ(s.Attach(&clip, &bind, 0), 1);
        s.Run(speed);
    }

    // Pulls frames [first, first + count) as the audio mixer does, each once
    // it is decoded (or the stream has ended).
    static std::vector<int16_t> pull(AudSubgraph& s, int first, int count) {
        std::vector<int16_t> pcm;
        // A source that did not start has its failure recorded already:
        // waiting out the hang limit for each of its frames would only hold
        // the run past its own time-out.
        if (HasFatalFailure()) return pcm;
        for (int i = first; i < first + count; ++i) {
            const int64_t start = i * kFrame, stop = start + kFrame;
            if (!waitForAudio([&] {
                    return s.AudioChains() == 0 || s.DecodedUntilMs() + 0.5 >= stop / 10000.0 ||
                        s.EndOfStream();
                })) {
                ADD_FAILURE() << "frame " << i << " was never decoded";
                return pcm;
            }
            MixFrame* f = nullptr;
            EXPECT_EQ(s.GetAudioBlock(&f, start, stop), 0);
            if (!f) return pcm;
            EXPECT_EQ(f->audioBytes, kFrameBytes);
            EXPECT_EQ(f->isAudio, 1);
            EXPECT_EQ(f->audioFormat.samplesPerSec, 48000u);
            EXPECT_EQ(f->audioFormat.channels, 2);
            const auto* p = reinterpret_cast<const int16_t*>(f->data);
            pcm.insert(pcm.end(), p, p + f->audioBytes / 2);
        }
        return pcm;
    }

    static int counterAt(const std::vector<int16_t>& pcm, size_t frame) {
        return (static_cast<uint16_t>(pcm[frame * 2]) << 16) |
            static_cast<uint16_t>(pcm[frame * 2 + 1]);
    }

    CComponent clip;
    CompPlayerBind bind;
};

}  // namespace

TEST_F(AudioSource, DeliversTheWholeFileFrameByFrame) {
    AudSubgraph s;
    start(s, dir() / "counter.wav");
    EXPECT_EQ(s.AudioChains(), 1);
    EXPECT_EQ(s.GetState(), 2);
    const auto pcm = pull(s, 0, 75);  // 3 s
    const auto expected = media_test::decodePcm(dir() / "counter.wav", 48000, 2);
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(pcm == expected) << "first difference at sample "
                                 << (std::mismatch(pcm.begin(), pcm.end(), expected.begin()).first -
                                     pcm.begin()) /
            2;
    s.Close();
}

// An export keeps no clock: pulled frame after frame as fast as it asks,
// with no wait of its own, the source still hands over every frame's sound,
// also from a file that is slow to decode (192 kHz in 32 bits). A live
// output's pull takes silence where decoding has not got to yet.
TEST_F(AudioSource, AnExportPulledFlatOutGetsEveryFramesSound) {
    AudSubgraph s;
    s.Flags().exportMode = 1;
    bind.outPoint = bind.end = 20000;
    start(s, dir() / "tone192k.wav");
    ASSERT_TRUE(waitForAudio([&] { return s.GetState() == 2; }));
    std::vector<int> silent;
    for (int i = 0; i < 500; ++i) {
        MixFrame* f = nullptr;
        ASSERT_EQ(s.GetAudioBlock(&f, i * kFrame, (i + 1) * kFrame), 0);
        ASSERT_NE(f, nullptr);
        const auto* p = reinterpret_cast<const int16_t*>(f->data);
        int peak = 0;
        for (int k = 0; k < f->audioBytes / 2; ++k) peak = std::max(peak, std::abs(int(p[k])));
        if (peak < 100) silent.push_back(i);
    }
    EXPECT_TRUE(silent.empty()) << silent.size() << " of 500 frames silent, the first "
                                << (silent.empty() ? -1 : silent[0]);
    s.Close();
}

TEST_F(AudioSource, CompressedAudioIsDecodedBeforeTheChain) {
    for (const char* name :
         {"tone.mp4", "tone.mp3", "tone.avi", "tone.mov", "tone.mkv", "tone.mts"}) {
        SCOPED_TRACE(name);
        AudSubgraph s;
        start(s, dir() / name);
        ASSERT_EQ(s.AudioChains(), 1);
        const auto pcm = pull(s, 0, 25);
        const auto expected = media_test::decodePcm(dir() / name, 48000, 2);
        ASSERT_GE(expected.size(), pcm.size());
        // Past the first 20 ms (where a decoder warms up after the container's
        // priming cut) every sample matches the reference decode.
        size_t far = 0;
        for (size_t i = 960 * 2; i < pcm.size(); ++i) far += std::abs(pcm[i] - expected[i]) > 2;
        EXPECT_EQ(far, 0u);
        s.Close();
    }
}

// Played a while, then sought back to its start, a compressed clip sounds as
// it did from the start: the decoder forgets what it decoded before the seek
// (AAC shapes its first frame by the frames before it). Opening a clip starts
// its stream before seeking it to the clip's position, so without this the
// first frames of a clip depended on how far the stream got before that seek.
TEST_F(AudioSource, ASeekBackToTheStartSoundsAsTheStart) {
    for (const char* name : {"tone.mkv", "tone.mp3"}) {
        SCOPED_TRACE(name);
        AudSubgraph s;
        start(s, dir() / name);
        ASSERT_FALSE(pull(s, 0, 10).empty());
        s.Seek(0, 2000, 0, 0);
        const auto pcm = pull(s, 0, 25);
        const auto expected = media_test::decodePcm(dir() / name, 48000, 2);
        ASSERT_GE(expected.size(), pcm.size());
        size_t far = 0;
        for (size_t i = 960 * 2; i < pcm.size(); ++i) far += std::abs(pcm[i] - expected[i]) > 2;
        EXPECT_EQ(far, 0u);
        s.Close();
    }
}

TEST_F(AudioSource, MissingFileDeliversSilence) {
    AudSubgraph s;
    s.SetFrameQuantum(static_cast<double>(kFrame));
    ASSERT_EQ(s.Open((dir() / "gone.wav").string().c_str(), 0, 0), 0);
    EXPECT_EQ(s.MissingFile(), 1);
    EXPECT_EQ(s.Attach(&clip, &bind, 0), 1);
    s.Run(1.0f);
    for (int i = 0; i < 3; ++i) {
        MixFrame* f = nullptr;
        ASSERT_EQ(s.GetAudioBlock(&f, i * kFrame, (i + 1) * kFrame), 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->audioBytes, kFrameBytes);
        EXPECT_TRUE(
            std::all_of(f->data, f->data + f->audioBytes, [](uint8_t b) { return b == 0; }));
    }
    s.Close();
}

TEST_F(AudioSource, SeekWhileRunningLandsOnTheSample) {
    AudSubgraph s;
    start(s, dir() / "counter.wav");
    auto first = pull(s, 0, 30);  // to 1200 ms
    ASSERT_EQ(counterAt(first, 0), 0);
    for (int64_t targetMs : {320, 2200, 40}) {  // frame starts, as the mixer asks
        SCOPED_TRACE(targetMs);
        s.Seek(targetMs * 10000, 2000, 0, 0);
        const int frame = static_cast<int>(targetMs / 40);
        auto after = pull(s, frame, 2);
        ASSERT_FALSE(after.empty());
        EXPECT_NEAR(counterAt(after, 0), targetMs * 48, 1920);
        // Consecutive frames carry consecutive samples.
        EXPECT_EQ(counterAt(after, 1920), counterAt(after, 0) + 1920);
    }
    s.Close();
}

TEST_F(AudioSource, SpeedOtherThanOneDeliversNothing) {
    AudSubgraph s;
    clip.header.speed = 2.0f;
    start(s, dir() / "counter.wav", 2.0f);
    hx::sleepMs(200);
    EXPECT_EQ(s.DecodedUntilMs(), 0);
    s.Close();
}

TEST_F(AudioSource, GraphFollowsTheExtension) {
    // A WAV whose name holds ".mp3" is read as WAV, and the chain is built,
    // also in a folder whose path is longer than the old 260-byte buffers.
    fs::path deep = dir();
    while (deep.string().size() < 400) deep /= std::string(60, 'e');
    fs::create_directories(deep);
    fs::copy_file(dir() / "disguised.mp3.wav", deep / "disguised.mp3.wav",
                  fs::copy_options::overwrite_existing);
    AudSubgraph s;
    start(s, deep / "disguised.mp3.wav");
    EXPECT_EQ(s.AudioChains(), 1);
    const auto pcm = pull(s, 0, 10);
    EXPECT_EQ(pcm.size(), 10u * 1920 * 2);
    s.Close();
}

TEST_F(AudioSource, OtherRatesAreResampled) {
    AudSubgraph s;
    start(s, dir() / "tone44.wav");
    EXPECT_TRUE(s.UsesResampler());
    ASSERT_EQ(s.AudioChains(), 1);
    const auto pcm = pull(s, 0, 25);
    ASSERT_EQ(pcm.size(), 25u * 1920 * 2);
    // A 440 Hz sine at 48 kHz: 440 rising zero crossings a second on each
    // channel, and the level of the file.
    int crossings = 0, peak = 0;
    for (size_t i = 2; i < pcm.size(); i += 2) {
        crossings += pcm[i - 2] < 0 && pcm[i] >= 0;
        peak = std::max(peak, std::abs(int(pcm[i])));
    }
    EXPECT_NEAR(crossings, 440, 3);
    const auto original = media_test::decodePcm(dir() / "tone44.wav", 44100, 2);
    int originalPeak = 0;
    for (int16_t v : original) originalPeak = std::max(originalPeak, std::abs(int(v)));
    EXPECT_NEAR(peak, originalPeak, originalPeak / 50);
    s.Close();
}

TEST_F(AudioSource, AChainThatDoesNotConnectIsNotCounted) {
    // 4 kHz is below what the resampler takes: no chain, and silence.
    AudSubgraph s;
    start(s, dir() / "tone4k.wav");
    EXPECT_EQ(s.AudioChains(), 0);
    const auto pcm = pull(s, 0, 10);
    ASSERT_EQ(pcm.size(), 10u * 1920 * 2);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; }));
    s.Close();
}

// A source made to save its graph saves it, once built, into the folder it
// was handed, named after its file; a source made without saves nothing.
TEST_F(AudioSource, SavesItsGraphOnlyWhenMadeTo) {
    const fs::path folder = dir() / "graphs";
    fs::remove_all(folder);
    {
        AudSubgraph plain;
        ASSERT_EQ(plain.Open((dir() / "counter.wav").string().c_str(), 0, 0), 0);
        plain.Close();
    }
    EXPECT_FALSE(fs::exists(folder));
    SourceOptions options;
    options.graphSave = true;
    options.graphFolder = folder.string();
    AudSubgraph s(options);
    ASSERT_EQ(s.Open((dir() / "counter.wav").string().c_str(), 0, 0), 0);
    EXPECT_TRUE(fs::exists(folder / "COUNTER.WAV[AUD].grf"));
    s.Close();
}
