// The waveform cache: envelopes built from generated audio, sharing by key,
// damaged and short .wfm files, the build limit, removal and the drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <fstream>

#include "app/media/WaveFormServer.h"
#include "app/repository/tests/CacheTestSupport.h"
#include "common/kit/ThemeColors.h"
#include "common/media/tests/TestMedia.h"

namespace fs = std::filesystem;
using cache_test::scratch;

namespace {

// The media files are made once and shared by the tests, while each test gets its own server and
// an empty cache folder. The server runs without builder threads, so nothing is built until a test
// calls serve, and the states in between can be checked.
class WaveFormCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media() = scratch("wave-media");
        // The two channels get different peaks, 16000 and 8000, so swapped or mixed channels would
        // show in the envelope. The film below is made without a sound track.
        cache_test::writeSineWav(media() / "tone.wav", 2.0, 1000, 16000, 8000);
        media_test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-an",
                            "-c:v", "mjpeg", (media() / "silent.avi").string()});
    }
    void SetUp() override {
        folder = scratch("wave-folder");
        // The folder is set before Init. Passing false leaves the building to ProcessRequest,
        // called from the test's own thread.
        server.SetFolder(folder.string().c_str());
        server.Init(false);
    }
    // A static inside a function is created on first use, and it lets the static suite setup and
    // the tests share one path.
    static fs::path& media() {
        static fs::path p;
        return p;
    }
    std::string tone() const { return (media() / "tone.wav").string(); }
    // Takes turns until the entry reaches state 3, which means finished and not that there is
    // data. The limit of 20 turns keeps a stuck build from looping forever. A failed ASSERT here
    // leaves this helper but not the test that called it.
    void serve(CWaveForm* e) {
        for (int i = 0; i < 20 && server.GetWaveFormState(e) != 3; ++i) server.ProcessRequest();
        ASSERT_EQ(server.GetWaveFormState(e), 3);
    }
    // Plants a cache file under the name where the server looks for this media: the header as it
    // lies in memory, then a body of zeros. An earlier file of that name is replaced.
    void writeWfm(const std::string& mediaPath, const WaveFileHeader& h, size_t bodyBytes) {
        std::ofstream f(server.WaveFileName(mediaPath), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(&h), sizeof h);
        const std::vector<char> body(bodyBytes, 0);
        f.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    fs::path folder;
    WaveFormServer server;
};

TEST_F(WaveFormCache, ToneGivesTheEnvelopeOfItsSamples) {
    CWaveForm* e = server.GetWaveForm(tone().c_str(), 77, 2);
    ASSERT_NE(e, nullptr);
    // The key 77 is dropped for an audio clip (type 2), which is why a later request with key 5
    // finds the same entry.
    EXPECT_EQ(e->key, -1);
    serve(e);
    ASSERT_TRUE(e->HasData());
    const fs::path file = server.WaveFileName(tone());
    ASSERT_TRUE(fs::exists(file));
    // The header takes 312 bytes. Two seconds at 750 points are 1500 points, each with a minimum
    // and a maximum for two channels at 2 bytes a value: 1500 * 8 = 12000 bytes, 12312 in all.
    EXPECT_EQ(fs::file_size(file), 312u + 750 * 4 * 2 * 2);
    EXPECT_EQ(e->header.channels, 2);
    EXPECT_EQ(e->header.bits, 16);
    EXPECT_FLOAT_EQ(e->header.pointsPerSecond, 750.f);
    ASSERT_EQ(e->PointCount(), 1500);
    EXPECT_DOUBLE_EQ(e->DurationMs(), 2000.0);
    int worst = 0;
    for (int point = 0; point < e->PointCount(); ++point) {
        for (int ch = 0; ch < 2; ++ch) {
            int lo = 32767, hi = -32768;
            // One point covers 64 samples, as 64 * 750 = 48000 samples a second. The expected
            // peaks are worked out again from the sine itself, independently of the server.
            for (int n = point * 64; n < point * 64 + 64; ++n) {
                const int v = cache_test::sineSample(n, 1000, ch ? 8000 : 16000);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // A point holds four values in a row: minimum and maximum of the first channel, then
            // of the second. For point 10 and the second channel `at` is 42, with the maximum at
            // 43.
            const size_t at = static_cast<size_t>(point) * 4 + ch * 2;
            worst = std::max({worst, std::abs(e->data[at] - lo), std::abs(e->data[at + 1] - hi)});
        }
    }
    EXPECT_LE(worst, 1);
    // Another audio clip of the file shares the entry whatever its key; video
    // clips of one file with two keys get two entries reading one file.
    CWaveForm* same = server.GetWaveForm(tone().c_str(), 5, 2);
    EXPECT_EQ(same, e);
    CWaveForm* v1 = server.GetWaveForm(tone().c_str(), 1, 1);
    CWaveForm* v2 = server.GetWaveForm(tone().c_str(), 2, 1);
    EXPECT_NE(v1, v2);
    serve(v1);
    serve(v2);
    EXPECT_EQ(v1->PointCount(), 1500);
    // Each GetWaveForm is paired with a release, so the shared entry is released twice, once as
    // `e` and once as `same`.
    for (CWaveForm* p : {e, same, v1, v2}) server.ReleaseWaveForm(&p);
}

TEST_F(WaveFormCache, MissingMediaOrNoAudioIsReadyWithoutData) {
    // Three ways to have no waveform: a missing file, a film without sound, and a clip of type 5,
    // which gets none although its file has sound. All must still reach the ready state, or a
    // caller would wait for them forever.
    CWaveForm* gone = server.GetWaveForm("/no/such.wav", 0, 2);
    const std::string silent = (media() / "silent.avi").string();
    CWaveForm* mute = server.GetWaveForm(silent.c_str(), 0, 1);
    CWaveForm* title = server.GetWaveForm(tone().c_str(), 0, 5);
    for (CWaveForm* e : {gone, mute, title}) {
        serve(e);
        EXPECT_FALSE(e->HasData());
    }
    // A failed build leaves no cache file behind that a later run could take for a real envelope.
    EXPECT_FALSE(fs::exists(server.WaveFileName("/no/such.wav")));
    EXPECT_FALSE(fs::exists(server.WaveFileName(silent)));
    for (CWaveForm* p : {gone, mute, title}) server.ReleaseWaveForm(&p);
}

TEST_F(WaveFormCache, DamagedHeadersAreRebuiltAndShortFilesDrawNothing) {
    struct Case {
        const char* name;
        void (*spoil)(WaveFileHeader&);
    };
    const Case cases[] = {
        {"tag", [](WaveFileHeader& h) { std::memcpy(h.tag, "XXXX", 4); }},
        {"no channels", [](WaveFileHeader& h) { h.channels = 0; }},
        {"many channels", [](WaveFileHeader& h) { h.channels = 100000; }},
        {"bits", [](WaveFileHeader& h) { h.bits = 12; }},
        {"rate", [](WaveFileHeader& h) { h.pointsPerSecond = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a valid header and spoils one field, so that field alone can be
        // the reason for the rejection.
        WaveFileHeader h;
        h.channels = 2;
        h.bits = 16;
        h.pointsPerSecond = 750;
        c.spoil(h);
        // The body would hold 500 points at 8 bytes each. Finding 1500 below therefore proves that
        // the file was built anew and not read as it was.
        writeWfm(tone(), h, 4000);
        CWaveForm* e = server.GetWaveForm(tone().c_str(), 0, 2);
        e->Reset();
        serve(e);
        EXPECT_EQ(e->PointCount(), 1500);  // built again from the media
        EXPECT_EQ(fs::file_size(server.WaveFileName(tone())), 312u + 12000);
        server.ReleaseWaveForm(&e);
        server.RemoveFile(tone().c_str(), false);
    }
    // A header without a body: ready, no points, and the drawing refuses.
    WaveFileHeader h;
    h.channels = 2;
    h.bits = 16;
    h.pointsPerSecond = 750;
    // The media lasts 0.1 seconds and would give 75 points if it were built. A count of 0 shows
    // that the valid header was accepted and the empty body taken as it is.
    const fs::path other = media() / "short.wav";
    cache_test::writeSineWav(other, 0.1, 1000, 100, 100);
    writeWfm(other.string(), h, 0);
    CWaveForm* e = server.GetWaveForm(other.string().c_str(), 0, 2);
    serve(e);
    EXPECT_TRUE(e->HasData());
    EXPECT_EQ(e->PointCount(), 0);
    QImage canvas(50, 40, QImage::Format_RGB32);
    QPainter painter(&canvas);
    WaveDrawParams params;
    params.painter = &painter;
    params.area = params.range = canvas.rect();
    params.pixelsPerSecond = 100;
    EXPECT_EQ(e->Draw(params), -1);
    // The server's own drawing call returns 0 for the same entry that Draw turns down with -1.
    EXPECT_EQ(server.DrawWaveForm(e, &params), 0);
    server.ReleaseWaveForm(&e);
}

TEST_F(WaveFormCache, ABuildStoppedByItsLimitIsNotKept) {
    const fs::path longTone = media() / "long.wav";
    cache_test::writeSineWav(longTone, 120.0, 440, 1000, 1000);
    // Two minutes of sound cannot be read within one millisecond, so the build is bound to hit the
    // limit. The entry still becomes ready, but the partial envelope is dropped from memory and
    // never left on disk.
    server.SetBuildLimitMs(1);
    CWaveForm* e = server.GetWaveForm(longTone.string().c_str(), 0, 2);
    serve(e);
    EXPECT_FALSE(e->HasData());
    EXPECT_FALSE(fs::exists(server.WaveFileName(longTone.string())));
    server.ReleaseWaveForm(&e);
}

TEST_F(WaveFormCache, SameNamesInTwoFoldersGetTwoFilesAndRefreshRebuilds) {
    // The two files differ in their folder alone, so the cache name has to depend on the whole
    // path. The lengths differ too, 0.5 and 1 second giving 375 and 750 points, so a mix-up would
    // show in the counts.
    const fs::path a = media() / "a" / "song.wav", b = media() / "b" / "song.wav";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    cache_test::writeSineWav(a, 0.5, 1000, 1000, 1000);
    cache_test::writeSineWav(b, 1.0, 1000, 1000, 1000);
    CWaveForm* ea = server.GetWaveForm(a.string().c_str(), 0, 2);
    CWaveForm* eb = server.GetWaveForm(b.string().c_str(), 0, 2);
    serve(ea);
    serve(eb);
    EXPECT_NE(server.WaveFileName(a.string()), server.WaveFileName(b.string()));
    EXPECT_EQ(ea->PointCount(), 375);
    EXPECT_EQ(eb->PointCount(), 750);

    // Refresh: the file goes, the entry is built again on the next turns.
    const fs::path file = server.WaveFileName(a.string());
    // The entry is still held here, so it is not deleted: it loses its data and falls back to
    // state 1, and `ea` stays usable for the rebuild.
    EXPECT_EQ(server.RemoveFile(a.string().c_str(), true), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ea->state, 1);
    EXPECT_FALSE(ea->HasData());
    serve(ea);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ea->PointCount(), 375);
    for (CWaveForm* p : {ea, eb}) server.ReleaseWaveForm(&p);
    // Releasing an entry does not have to remove it from the cache; the sweeps drop those no
    // longer held.
    for (int i = 0; i < 11; ++i) server.SweepUnused();
    EXPECT_EQ(server.CacheSize(), 0);
}

// Pixel test: a full-scale column reaches 0.9 of the half height each way.
TEST_F(WaveFormCache, ColumnsSpanTheirPeaksInTheWaveformColour) {
    // The entry is filled by hand, without a server: three mono points as minimum and maximum
    // pairs, six values of 2 bytes, hence 12 data bytes. The canvas is six columns wide, so
    // columns 3 to 5 lie past the last point.
    CWaveForm e;
    e.header.channels = 1;
    e.header.bits = 16;
    e.header.pointsPerSecond = 100;
    e.data = {-32768, 32767, 0, 0, -16384, 16384};
    e.dataBytes = 12;
    e.m_bHasData = true;
    QImage canvas(6, 100, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    WaveDrawParams params;
    params.painter = &painter;
    params.area = QRect(0, 0, 6, 100);
    params.range = QRect(0, 0, 6, 100);
    params.pixelsPerSecond = 100;  // one point per column
    ASSERT_EQ(e.Draw(params), 0);
    painter.end();
    const hx::ColorRef c = themeColor(ThemeColor::COLOR_WAVEFORM);
    const QRgb wave = qRgb(hx::redOf(c), hx::greenOf(c), hx::blueOf(c));
    // Gives the first and last row in the waveform colour, or -1 twice if the column has none.
    // Gaps between the two rows go unnoticed.
    auto column = [&](int x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < 100; ++y)
            if (canvas.pixel(x, y) == wave) {
                if (top < 0) top = y;
                bottom = y;
            }
        return std::pair(top, bottom);
    };
    // Minima are drawn above the centre, maxima below it.
    EXPECT_EQ(column(0), std::pair(5, 94));  // 50 - 45 .. 50 + 45, end pixel left out
    EXPECT_EQ(column(1), std::pair(50, 50));  // silence: the centre pixel
    // Half scale reaches 22.5 pixels each way, from 27.5 to 72.5. Cut to whole pixels that is 27
    // to 72, and without the end pixel the last row is 71.
    EXPECT_EQ(column(2), std::pair(27, 71));
    EXPECT_EQ(column(3), std::pair(50, 50));  // past the last point
    // Reversed: column 0 shows the media time of offset W - 0 = 6 (past the end).
    canvas.fill(Qt::black);
    painter.begin(&canvas);
    params.reverse = 1;
    // The area is now two columns wide, and column x reads the point at offset 2 - x. Column 0
    // therefore shows the half-scale point 2 and column 1 the silent point 1.
    params.area = QRect(0, 0, 2, 100);
    ASSERT_EQ(e.Draw(params), 0);
    painter.end();
    EXPECT_EQ(column(0), std::pair(27, 71));  // offset 2
    EXPECT_EQ(column(1), std::pair(50, 50));  // offset 1
}

TEST(WaveFormBuilders, TheBuildersMakeTheEnvelopeOnTheirOwn) {
    const fs::path dir = scratch("wave-builders");
    cache_test::writeSineWav(dir / "tone.wav", 0.5, 1000, 1000, 1000);
    WaveFormServer server;
    server.SetFolder(dir.string().c_str());
    // Init without an argument starts the builder threads, so this test never calls ProcessRequest
    // and just waits for the state to change.
    ASSERT_EQ(server.Init(), 0);
    const std::string path = (dir / "tone.wav").string();
    CWaveForm* e = server.GetWaveForm(path.c_str(), 0, 2);
    ASSERT_TRUE(cache_test::waitFor([&] { return server.GetWaveFormState(e) == 3; }));
    // The points are read after state 3 has been seen, since a builder thread may be filling them
    // before that.
    EXPECT_EQ(e->PointCount(), 375);
    EXPECT_EQ(e->progress.load(), 100);
    server.ReleaseWaveForm(&e);
    server.StopWorkers();
    EXPECT_EQ(server.CacheSize(), 0);
    // A server that was given no folder and never initialised hands out no entry, so callers have
    // to expect null.
    WaveFormServer cold;
    EXPECT_EQ(cold.GetWaveForm(path.c_str(), 0, 2), nullptr);
}

}  // namespace
