/*
 * Checks a file stream that loads a file into memory, serves reads and writes by byte range there,
 * and reaches the disk again only through Save or Free. Each test starts with an empty folder,
 * prepares files with ordinary streams, works on the memory stream, then reads the file back
 * independently. The dirty count links the steps: writes raise it, a successful save clears it,
 * and a failed save must keep both it and the data.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/MemFileStream.h"

namespace fs = std::filesystem;

namespace {

// Wipes the folder before each test, not after, so leftovers of an earlier run cannot matter and
// the last test's files stay for inspection.
class MemFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        dir_ = fs::path(tmp ? tmp : "/tmp") / "memstream";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    // Reads from disk, past the stream under test, so it shows what was really saved.
    static std::string ReadAll(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

TEST_F(MemFileStreamTest, LoadModes) {
    CMemFileStream ro;
    // Opening for reading must not create a missing file; opening for writing does, as shown
    // below.
    EXPECT_EQ(ro.Load(Path("missing").c_str(), true), -1);
    EXPECT_FALSE(fs::exists(Path("missing")));

    CMemFileStream rw;
    ASSERT_EQ(rw.Load(Path("new").c_str(), false), 0);
    EXPECT_TRUE(fs::exists(Path("new")));
    EXPECT_EQ(rw.GetLength(), 0);
    EXPECT_EQ(rw.GetCapacity(), 4096000);
}

// A file loaded only to be read gets a buffer of its own size; one loaded
// for writing keeps the headroom its writes need.
TEST_F(MemFileStreamTest, ReadOnlyBufferIsSizedFromTheFile) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // Load.
    std::ofstream(Path("small"), std::ios::binary) << "0123456789abcde";
    CMemFileStream ro;
    ASSERT_EQ(ro.Load(Path("small").c_str(), true), 0);
    EXPECT_EQ(ro.GetLength(), 15);
    EXPECT_EQ(ro.GetCapacity(), 15);
    char buf[16] = {};
    EXPECT_EQ(ro.ReadRange(0, 15, buf), 15);
    EXPECT_EQ(std::string(buf), "0123456789abcde");

    std::ofstream(Path("empty"), std::ios::binary).close();
    CMemFileStream none;
    ASSERT_EQ(none.Load(Path("empty").c_str(), true), 0);
    EXPECT_EQ(none.GetLength(), 0);
    // An empty file may have no buffer at all or one of a single byte.
    EXPECT_LE(none.GetCapacity(), 1);

    CMemFileStream rw;
    ASSERT_EQ(rw.Load(Path("small").c_str(), false), 0);
    EXPECT_EQ(rw.GetCapacity(), 4096000);
}

TEST_F(MemFileStreamTest, ReadAndWriteRanges) {
    std::ofstream(Path("f"), std::ios::binary) << "0123456789abcde";  // 15 bytes
    CMemFileStream s;
    ASSERT_EQ(s.Load(Path("f").c_str(), false), 0);
    char buf[32] = {};
    // The end is cut to the length: of 10 to 20 only 10 to 15 exists. The cursor stops where the
    // read did.
    EXPECT_EQ(s.ReadRange(10, 20, buf), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(s.GetCursor(), 15);
    EXPECT_EQ(s.ReadRange(15, 20, buf), 0);
    EXPECT_EQ(s.GetCursor(), 15);
    // A negative start counts as 0, so -3 to 2 gives the two bytes 0 and 1. A range whose end lies
    // before its start gives nothing.
    EXPECT_EQ(s.ReadRange(-3, 2, buf), 2);
    EXPECT_EQ(s.ReadRange(5, 0, buf), 0);

    EXPECT_EQ(s.WriteRange(20, 22, "XY"), 2);  // past the end: gap is zeros
    EXPECT_EQ(s.GetLength(), 22);
    // Five zero bytes at 15 to 19, then "XY". The expected text needs its explicit length, or it
    // would end at the first zero.
    EXPECT_EQ(s.ReadRange(15, 22, buf), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0\0XY", 7));
    EXPECT_EQ(s.WriteRange(5, 5, "x"), 0);

    std::vector<char> big(5000000, 'z');
    CMemFileStream g;
    ASSERT_EQ(g.Load(Path("big").c_str(), false), 0);
    EXPECT_EQ(g.WriteRange(0, 5000000, big.data()), 5000000);
    // Growth adds the size of the write to the old capacity: 4096000 + 5000000.
    EXPECT_EQ(g.GetCapacity(), 9096000);
}

TEST_F(MemFileStreamTest, SaveOnceThenNothing) {
    CMemFileStream s;
    ASSERT_EQ(s.Load(Path("f").c_str(), false), 0);
    s.WriteRange(0, 3, "abc");
    s.WriteRange(3, 6, "def");
    s.WriteRange(6, 9, "ghi");
    // Counts writes, not bytes.
    EXPECT_EQ(s.GetDirty(), 3);
    EXPECT_EQ(s.Save(), 0);
    EXPECT_EQ(s.GetDirty(), 0);
    EXPECT_EQ(s.GetCursor(), 9);
    EXPECT_EQ(ReadAll(Path("f")), "abcdefghi");
    // With the file gone, a save that wrote anything would bring it back.
    fs::remove(Path("f"));
    EXPECT_EQ(s.Save(), 0);  // not dirty: writes nothing
    EXPECT_FALSE(fs::exists(Path("f")));
}

TEST_F(MemFileStreamTest, ShorterRewriteTruncates) {
    // A loaded file rewritten from the start with less content.
    std::ofstream(Path("f"), std::ios::binary) << std::string(1000, 'o');
    CMemFileStream s;
    ASSERT_EQ(s.Load(Path("f").c_str(), false), 0);
    ASSERT_EQ(s.GetLength(), 1000);
    // Without this the new five bytes would be followed by 995 old ones.
    ASSERT_EQ(s.SetLength(0), 0);
    s.WriteRange(0, 5, "short");
    ASSERT_EQ(s.Free(), 0);
    EXPECT_EQ(ReadAll(Path("f")), "short");

    // A file that grew after the load is cut to the stream's content.
    CMemFileStream t;
    ASSERT_EQ(t.Load(Path("g").c_str(), false), 0);
    t.WriteRange(0, 3, "abc");
    // Changes the file behind the stream's back. The save must cut it to the stream's three bytes,
    // not just overwrite the start.
    std::ofstream(Path("g"), std::ios::binary) << std::string(1000, 'x');
    ASSERT_EQ(t.Save(), 0);
    EXPECT_EQ(ReadAll(Path("g")), "abc");
}

TEST_F(MemFileStreamTest, FailedSaveKeepsDataDirty) {
    const std::string sub = Path("sub");
    fs::create_directories(sub);
    const std::string file = sub + "/f";
    CMemFileStream s;
    ASSERT_EQ(s.Load(file.c_str(), false), 0);
    s.WriteRange(0, 4, "data");
    // The file and its folder vanish: neither "rb+" nor "wb+" can open it.
    fs::remove_all(sub);
    EXPECT_EQ(s.Save(), -1);
    EXPECT_EQ(s.GetDirty(), 1);
    // Free saves first and, if that fails, keeps the buffer, so the caller can mend the cause and
    // call it again.
    EXPECT_EQ(s.Free(), -1);
    EXPECT_TRUE(s.HasBuffer());
    // Once the folder is back, the same data is saved.
    fs::create_directories(sub);
    EXPECT_EQ(s.Free(), 0);
    EXPECT_EQ(ReadAll(file), "data");
    EXPECT_FALSE(s.HasBuffer());
}

TEST_F(MemFileStreamTest, ReadOnlyStreamDoesNotPretendToSave) {
    std::ofstream(Path("f"), std::ios::binary) << "abc";
    CMemFileStream s;
    ASSERT_EQ(s.Load(Path("f").c_str(), true), 0);
    // The write changes the memory and raises the dirty count, but Save must report failure, since
    // the file was opened only for reading.
    s.WriteRange(0, 3, "xyz");
    EXPECT_EQ(s.Save(), -1);
    EXPECT_EQ(s.GetDirty(), 1);
    EXPECT_EQ(ReadAll(Path("f")), "abc");
}

// On Linux /dev/full opens normally and fails writes as a full disk does. With buffered output the
// error may surface only at the flush, so a save must check that too.
TEST_F(MemFileStreamTest, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CMemFileStream s;
    ASSERT_EQ(s.Load("/dev/full", false), 0);
    s.WriteRange(0, 4, "data");
    EXPECT_EQ(s.Save(), -1);
    EXPECT_EQ(s.GetDirty(), 1);
}

}  // namespace
