// The thumbnail cache: frame grabs of generated video, stills, the default
// pictures, sharing and sweeping of entries, file removal and the index file.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/media/ThumbnailServer.h"
#include "app/repository/tests/CacheTestSupport.h"
#include "common/media/tests/TestMedia.h"

namespace fs = std::filesystem;
using cache_test::scratch;
using media_test::ffmpeg;

namespace {

// Media files are made once for the suite and shared by its tests, while each test gets its own
// ThumbnailServer. Init is called with false, so work advances only when a test calls
// ProcessRequest, directly or through serve, and states between turns can be checked without
// races.
class ThumbnailCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media() = scratch("thumb-media");
        // 12 s at 25 fps, so frame 250 lies at 10 s.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=12", "-c:v", "mjpeg",
                "-q:v", "3", (media() / "clip.avi").string()});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=346x173", "-frames:v", "1",
                (media() / "still.png").string()});
        std::ofstream(media() / "broken.png") << "not a picture";
        // Must follow the first ffmpeg call, since it reads the finished clip.avi.
        blankPictures(media() / "clip.avi", media() / "blank.avi");
    }
    // A copy of an AVI with every picture's data zeroed: the file opens and
    // seeks as before, but its decoder never delivers a picture, so a grab
    // runs out of time as a slow decode on a busy machine does.
    static void blankPictures(const fs::path& from, const fs::path& to) {
        std::ifstream in(from, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // In an AVI a video chunk is the id "00dc", a 32-bit length, then the data. The bound
        // keeps those 8 header bytes inside the string before the length is read. The search goes
        // on just behind the header, so it also works where the match was no real chunk.
        for (size_t i = data.find("00dc"); i != std::string::npos && i + 8 <= data.size();
             i = data.find("00dc", i + 8)) {
            uint32_t size = 0;
            // The length is stored little-endian and copied as it stands, so this relies on a
            // little-endian host. The copy also avoids an unaligned read.
            std::memcpy(&size, data.data() + i + 4, 4);
            // The index at the end of an AVI repeats "00dc" for every picture, but followed by
            // flags, where a key frame has 16. Read as a size that is under 100, so the index
            // stays intact and seeking still works. The second test keeps the memset inside the
            // string when a length is nonsense.
            if (size > 100 && i + 8 + size <= data.size()) std::memset(&data[i + 8], 0, size);
        }
        std::ofstream(to, std::ios::binary) << data;
    }
    void SetUp() override {
        tmp = scratch("thumb-tmp");
        server.SetFolder(tmp.string().c_str());
        server.Init(720, 576, false);
    }
    // The function-local static is returned by reference so that SetUpTestSuite can assign it and
    // later tests read the same path.
    static fs::path& media() {
        static fs::path p;
        return p;
    }
    std::string clip() const { return (media() / "clip.avi").string(); }
    // Runs worker turns until the entry is ready (bounded).
    void serve(CThumbnail* e) {
        // The limit of 50 turns makes an entry that never becomes ready fail the test instead of
        // hanging it.
        for (int i = 0; i < 50 && server.GetThumbnailState(e) != 3; ++i) server.ProcessRequest();
        // State 3 means ready, whether with the real picture or a substitute. A failed ASSERT here
        // leaves only serve, and the calling test carries on with its next line.
        ASSERT_EQ(server.GetThumbnailState(e), 3);
    }
    fs::path tmp;
    ThumbnailServer server;
};

// Mean absolute difference per colour channel, on a scale of 0 to 255: pictures that differ by 6
// in every channel of every pixel give 6.0. The second picture is scaled to the size of the first,
// so a thumbnail can be compared with a full-size frame. The first one must not be empty, as the
// sum is divided by its area.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.scaled(x.size()).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

TEST_F(ThumbnailCache, VideoFrameBecomesAGrabFileAndIsShared) {
    CThumbnail* e = server.GetThumbnail(clip().c_str(), 250, 1, false);
    ASSERT_NE(e, nullptr);
    // State 1 is an entry still waiting for its picture; nothing is made until a worker turn runs.
    EXPECT_EQ(e->state, 1);
    EXPECT_EQ(e->frame, 250);
    serve(e);
    const QImage picture = e->Picture();
    EXPECT_EQ(picture.height(), 173);
    // 173 x 4 / 3 is 230.67, and the fraction is cut off, not rounded.
    EXPECT_EQ(picture.width(), 230);  // 173 x 4:3
    const fs::path grab = server.GrabFileName(clip(), 250);
    ASSERT_TRUE(fs::exists(grab));
    EXPECT_EQ(QImage(QString::fromStdString(grab.string())).height(), 173);

    // The picture is the frame at 10 s, not the first one.
    const auto at10 = media_test::decodeFrame(media() / "clip.avi", 10000);
    const auto at0 = media_test::decodeFrame(media() / "clip.avi", 0);
    // Four bytes per pixel. The QImages below wrap these buffers without copying, so the size has
    // to be right and the buffers must outlive the images.
    ASSERT_EQ(at10.size(), 320u * 240 * 4);
    const QImage f10(at10.data(), 320, 240, QImage::Format_RGB32);
    const QImage f0(at0.data(), 320, 240, QImage::Format_RGB32);
    EXPECT_LT(meanDifference(picture, f10), 6.0);
    // Much of the test pattern looks the same at any time, so a low difference alone could also
    // come from a wrong frame. The grab must also be clearly nearer to 10 s than to the start.
    EXPECT_GT(meanDifference(picture, f0), meanDifference(picture, f10) + 1.0);

    // The same path and frame: the same entry, two references.
    CThumbnail* again = server.GetThumbnail(clip().c_str(), 250, 1, false);
    EXPECT_EQ(again, e);
    EXPECT_EQ(e->refCount, 2);
    // Another frame is another entry; a still ignores the frame.
    CThumbnail* other = server.GetThumbnail(clip().c_str(), 10, 1, false);
    EXPECT_NE(other, e);
    const std::string still = (media() / "still.png").string();
    CThumbnail* s1 = server.GetThumbnail(still.c_str(), 3, 4, false);
    CThumbnail* s2 = server.GetThumbnail(still.c_str(), 99, 4, false);
    EXPECT_EQ(s1, s2);
    // Frames 3 and 99 both become -1 for a still, which is why the two requests meet in one entry.
    EXPECT_EQ(s1->frame, -1);
    // ReleaseThumbnail clears the pointer it is given. The loop hands it the copy p, so e itself
    // stays set, and the entry can still be read because a count of 0 does not delete it; sweeping
    // does that.
    for (CThumbnail* p : {e, again, other, s1, s2}) server.ReleaseThumbnail(&p);
    EXPECT_EQ(e->refCount, 0);
}

TEST_F(ThumbnailCache, PathsDifferingInCaseOrFolderAreDifferentFiles) {
    const fs::path a = media() / "one" / "clip.avi", b = media() / "two" / "clip.avi";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    // The media folder is shared by the suite, so copies from an earlier run or test may be there
    // already and must not make the copy fail.
    fs::copy_file(media() / "clip.avi", a, fs::copy_options::overwrite_existing);
    fs::copy_file(media() / "clip.avi", b, fs::copy_options::overwrite_existing);
    EXPECT_NE(server.GrabFileName(a.string(), 5), server.GrabFileName(b.string(), 5));
    EXPECT_NE(server.GrabFileName("/m/Clip.avi", 5), server.GrabFileName("/m/clip.avi", 5));
    // Names whose bytes sum alike stay apart ("ab" and "ba").
    EXPECT_NE(server.GrabFileName("/m/ab/x.avi", 5), server.GrabFileName("/m/ba/x.avi", 5));
    // These paths need not exist: an entry is handed out before its file is opened, and no worker
    // turn runs here.
    CThumbnail* upper = server.GetThumbnail("/m/Clip.avi", 5, 1, false);
    CThumbnail* lower = server.GetThumbnail("/m/clip.avi", 5, 1, false);
    EXPECT_NE(upper, lower);
    server.ReleaseThumbnail(&upper);
    server.ReleaseThumbnail(&lower);
}

TEST_F(ThumbnailCache, KindsWithAFixedPictureGiveDefaultsWithoutReference) {
    for (int kind : {0, 2, 9, 11, 13}) {
        SCOPED_TRACE(kind);
        CThumbnail* e = server.GetThumbnail("/any/file.avi", 0, kind, false);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->isDefault);
        EXPECT_EQ(e->state, 3);
        EXPECT_TRUE(e->HasPicture());
        // Releasing a default is harmless: it returns 0 and clears the pointer, so callers need
        // not tell defaults from counted entries.
        EXPECT_EQ(server.ReleaseThumbnail(&e), 0);
        EXPECT_EQ(e, nullptr);
    }
    // With the last argument true, kind 1 gets a default at once instead of a waiting entry. It is
    // never released here, and the cache size below stays 0.
    CThumbnail* missing = server.GetThumbnail("/gone.avi", 0, 1, true);
    EXPECT_TRUE(missing->isDefault);
    EXPECT_EQ(missing->Picture().size(), QSize(250, 142));
    EXPECT_EQ(server.CacheSize(), 0);
    // Effect and DMX clips without a picture file get the FX and DMX pictures.
    EXPECT_TRUE(server.GetThumbnail("/fx/none.efx", 0, 3, false)->isDefault);
    EXPECT_TRUE(server.GetThumbnail("/dmx/none.dmx", 0, 6, false)->isDefault);
    EXPECT_FALSE(server.GetDefaultClipImage(9).isNull());
    EXPECT_TRUE(server.GetDefaultClipImage(10).isNull());
    EXPECT_EQ(server.GetThumbnail(nullptr, 0, 1, false), nullptr);
}

TEST_F(ThumbnailCache, StillsAreReducedAndUnreadableFilesGetTheVirtualPicture) {
    const std::string still = (media() / "still.png").string();
    CThumbnail* s = server.GetThumbnail(still.c_str(), 0, 4, false);
    serve(s);
    // The still is already 173 high, so it keeps its size.
    EXPECT_EQ(s->Picture().size(), QSize(346, 173));
    // Neither an image nor a video: the VIRTUAL CLIP picture.
    const std::string broken = (media() / "broken.png").string();
    CThumbnail* b = server.GetThumbnail(broken.c_str(), 0, 4, false);
    serve(b);
    EXPECT_EQ(b->Picture().size(), QSize(250, 142));
    // Here the last argument is false, so the absent file gets a normal entry and is found missing
    // only when the worker turns to it.
    CThumbnail* gone = server.GetThumbnail("/no/such.avi", 3, 1, false);
    serve(gone);
    EXPECT_EQ(gone->Picture().size(), QSize(250, 142));
    for (CThumbnail* p : {s, b, gone}) server.ReleaseThumbnail(&p);
}

TEST_F(ThumbnailCache, AGrabOutOfTimeIsAskedAgainBeforeTheVirtualPicture) {
    const std::string blank = (media() / "blank.avi").string();
    CThumbnail* e = server.GetThumbnail(blank.c_str(), 10, 1, false);
    // The first grab runs out of time: the entry waits for another one,
    // still showing the VIDEO PREVIEW picture, rather than the picture of a
    // missing file for good.
    server.ProcessRequest();
    EXPECT_EQ(e->state, 1);
    // The size tells the pictures apart: 260 x 146 is shown while waiting, 250 x 142 is the final
    // substitute.
    EXPECT_EQ(e->Picture().size(), QSize(260, 146));
    // A decoder that never delivers does not keep the worker at it.
    serve(e);
    // The tries have to be used up within the turns serve allows, or serve fails first.
    EXPECT_EQ(e->grabTries, ThumbnailServer::kGrabTries);
    EXPECT_EQ(e->Picture().size(), QSize(250, 142));
    server.ReleaseThumbnail(&e);
}

TEST_F(ThumbnailCache, UnheldEntriesGoAfterElevenSweeps) {
    CThumbnail* e = server.GetThumbnail("/m/a.avi", 1, 1, false);
    // Release clears e, so the address is kept here. After the last sweep it may point at a
    // deleted entry and is only handed to InCache, never followed by the test.
    CThumbnail* keep = e;
    server.ReleaseThumbnail(&e);
    for (int i = 0; i < 10; ++i) server.SweepUnused();
    EXPECT_TRUE(server.InCache(keep));
    // Taken again in between: the count starts over.
    CThumbnail* back = server.GetThumbnail("/m/a.avi", 1, 1, false);
    EXPECT_EQ(back, keep);
    // A sweep while the entry is held must not count. If it did, the ten sweeps after the release
    // would make eleven and the entry would already be gone at the next check.
    server.SweepUnused();
    server.ReleaseThumbnail(&back);
    for (int i = 0; i < 10; ++i) server.SweepUnused();
    EXPECT_TRUE(server.InCache(keep));
    server.SweepUnused();
    EXPECT_FALSE(server.InCache(keep));
    EXPECT_EQ(server.CacheSize(), 0);
}

TEST_F(ThumbnailCache, RemoveFileRemakesOrDeletesAndFreesHeldEntries) {
    CThumbnail* e = server.GetThumbnail(clip().c_str(), 25, 1, false);
    serve(e);
    const fs::path grab = server.GrabFileName(clip(), 25);
    ASSERT_TRUE(fs::exists(grab));
    // With false the entry stays in the cache and goes back to waiting, so a holder keeps a valid
    // pointer while the picture is made anew.
    EXPECT_EQ(server.RemoveFile(clip().c_str(), false), 0);
    EXPECT_EQ(e->state, 1);
    serve(e);

    // Read after serve, so that only the removal below can account for the rise.
    const int mods = server.ModCount();
    EXPECT_EQ(server.RemoveFile(clip().c_str(), true), 1);
    EXPECT_GT(server.ModCount(), mods);
    EXPECT_FALSE(fs::exists(grab));
    EXPECT_FALSE(server.InCache(e));
    QImage canvas(100, 80, QImage::Format_RGB32);
    QPainter painter(&canvas);
    // The test still holds e, but drawing an entry that has left the cache is refused with -1.
    EXPECT_EQ(server.DrawThumbnail(e, &painter, canvas.rect(), false), -1);
    // The holder's release frees the removed entry.
    EXPECT_EQ(server.RetiredCount(), 1);
    server.ReleaseThumbnail(&e);
    EXPECT_EQ(server.RetiredCount(), 0);
    EXPECT_EQ(server.RemoveFile(nullptr, true), -1);
}

TEST_F(ThumbnailCache, DrawingFitsThePictureIntoTheRectangle) {
    const std::string still = (media() / "still.png").string();
    CThumbnail* s = server.GetThumbnail(still.c_str(), 0, 4, false);
    serve(s);
    QImage canvas(200, 200, QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    QPainter painter(&canvas);
    ASSERT_EQ(server.DrawThumbnail(s, &painter, QRect(0, 0, 200, 200), false), 0);
    // Painting is finished before the pixels of the canvas are read.
    painter.end();
    // 2:1 picture in a square: full width, 100 high, centred vertically.
    EXPECT_EQ(canvas.pixel(100, 20), QColor(Qt::magenta).rgb());
    // The picture covers rows 50 to 149, so row 60 lies inside it, while rows 20 and 180 keep the
    // magenta background.
    EXPECT_NE(canvas.pixel(100, 60), QColor(Qt::magenta).rgb());
    EXPECT_EQ(canvas.pixel(100, 180), QColor(Qt::magenta).rgb());
    server.ReleaseThumbnail(&s);
    // A server that has had neither SetFolder nor Init gives no entry, not even a default.
    ThumbnailServer cold;
    EXPECT_EQ(cold.GetThumbnail(still.c_str(), 0, 4, false), nullptr);
}

TEST_F(ThumbnailCache, IndexFileCapsTheCountAndKeepsDefaultsForDamagedRecords) {
    const fs::path index = tmp / "ThumbNail.tmb";
    // Missing: refused, and an empty file is left.
    EXPECT_EQ(server.LoadIndex(), -1);
    EXPECT_TRUE(fs::exists(index));
    // Saving with no entries replaces the empty file by a header alone, which loads as a valid
    // index of 0 entries.
    EXPECT_EQ(server.SaveIndex(), 0);
    EXPECT_EQ(fs::file_size(index), 212u);
    EXPECT_EQ(server.LoadIndex(), 0);
    EXPECT_EQ(server.EntryCount(), 0);
    {
        // The inner block closes the stream, so everything is on disk before LoadIndex reads it.
        std::ofstream f(index, std::ios::binary | std::ios::trunc);
        CacheIndexHeader h;
        // The count claims more than the 30001 records written below and more than the 30000 the
        // server accepts, so the cap has to end the reading.
        h.count = 40000;
        f.write(reinterpret_cast<const char*>(&h), sizeof h);
        CThumbnailData rec;
        rec.state = 3;
        rec.frame = 7;
        for (int i = 0; i < 30001; ++i) {
            // Each record is its length and then its bytes. The damaged one has a wrong length and
            // no bytes, so a loader that skipped 9999 bytes would land in the middle of later
            // records.
            const int32_t len = i == 1 ? 9999 : 744;  // record 1 is damaged
            f.write(reinterpret_cast<const char*>(&len), 4);
            if (i != 1) f.write(reinterpret_cast<const char*>(&rec), sizeof rec);
        }
    }
    ASSERT_EQ(server.LoadIndex(), 0);
    EXPECT_EQ(server.EntryCount(), 30000);
    CThumbnailData first, damaged;
    std::memcpy(&first, server.Index().Records()[0].data(), sizeof first);
    std::memcpy(&damaged, server.Index().Records()[1].data(), sizeof damaged);
    EXPECT_EQ(first.frame, 7);
    // The damaged record keeps its place with default values, frame -1, so the records behind it
    // do not move up.
    EXPECT_EQ(damaged.frame, -1);
    {
        std::ofstream f(index, std::ios::binary | std::ios::trunc);
        // Five bytes are less than the 212-byte header, so the file is refused.
        f.write("short", 5);
    }
    EXPECT_EQ(server.LoadIndex(), -1);
}

TEST_F(ThumbnailCache, SaveImageFileWritesBottomUpRowsByType) {
    std::vector<uint32_t> pixels(4 * 2, 0xFF0000FF);  // blue
    for (int x = 0; x < 4; ++x) pixels[x] = 0xFFFF0000;  // first row red
    const fs::path base = tmp / "snap.xyz";
    // The row length is 16 bytes, 4 pixels of 4 bytes. The last argument picks the type, 0 for BMP
    // and 1 for JPEG, and its extension replaces the .xyz of the given name.
    ASSERT_EQ(server.SaveImageFile(base.string().c_str(), pixels.data(), 0, 16, 4, 2, 0), 0);
    const QImage bmp(QString::fromStdString((tmp / "snap.bmp").string()));
    ASSERT_FALSE(bmp.isNull());
    EXPECT_EQ(qRed(bmp.pixel(0, 1)), 255);  // the first row is the bottom one
    EXPECT_EQ(qBlue(bmp.pixel(0, 0)), 255);
    EXPECT_EQ(server.SaveImageFile(base.string().c_str(), pixels.data(), 0, 16, 4, 2, 1), 0);
    EXPECT_TRUE(fs::exists(tmp / "snap.jpg"));
    EXPECT_EQ(server.SaveImageFile(nullptr, pixels.data(), 0, 16, 4, 2, 1), -1);
}

// Unlike the fixture, this test leaves out the third argument of Init, so the server's own worker
// makes the picture and the test only waits for it.
TEST(ThumbnailWorker, TheWorkerMakesPicturesAndAnnouncesThem) {
    const fs::path tmp = scratch("thumb-worker");
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1",
            (tmp / "pic.png").string()});
    ThumbnailServer server;
    server.SetFolder(tmp.string().c_str());
    // Atomic because the hook can run on the worker's thread while the test reads the count.
    std::atomic<int> announced{0};
    // Set before Init starts the worker, so no finished picture can go unannounced.
    server.SetReadyHook([&] { ++announced; });
    server.Init(720, 576);
    const std::string pic = (tmp / "pic.png").string();
    CThumbnail* e = server.GetThumbnail(pic.c_str(), 0, 4, false);
    ASSERT_TRUE(cache_test::waitFor([&] { return server.GetThumbnailState(e) == 3; }));
    // The source is only 120 high: small pictures are enlarged to 173 as well.
    EXPECT_EQ(e->Picture().height(), 173);
    EXPECT_GE(announced.load(), 1);
    // A second reference, kept on purpose across StopWorker, which empties the cache even of held
    // entries.
    CThumbnail* held = server.GetThumbnail(pic.c_str(), 0, 4, false);
    server.ReleaseThumbnail(&e);
    server.StopWorker();
    EXPECT_EQ(server.CacheSize(), 0);
    // A view that draws or gives back its entry after the stop emptied the
    // cache touches nothing.
    QImage canvas(40, 30, QImage::Format_RGB32);
    QPainter painter(&canvas);
    EXPECT_EQ(server.DrawThumbnail(held, &painter, QRect(0, 0, 40, 30), false), -1);
    EXPECT_EQ(server.ReleaseThumbnail(&held), 0);
    EXPECT_EQ(held, nullptr);
}

}  // namespace
