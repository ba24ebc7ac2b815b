// The stage project file: layout, identifiers, damaged files and the
// replace-on-save.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "DocumentTestUtil.h"

using namespace doctest;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller has to check the
// size before it indexes.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating matters because the damaged cases reuse one path: a short case would otherwise keep
// the tail of a longer one. The stream closes on return, before the test loads the file.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Copies the bytes because an offset in the file need not be aligned for an int. There is no range
// check: at + 4 must lie inside the vector.
int32_t IntAt(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Files stay behind between runs under fixed names, so a test must cope with its own leftovers.
std::string Path(const char* name) {
    fs::create_directories(TmpDir() + "/stage");
    return TmpDir() + "/stage/" + name;
}

TEST(StageProjectFile, ANewDocumentSavesAsItsHeaderAlone) {
    C3dProject doc;
    const std::string path = Path("new.t3pj");
    ASSERT_EQ(doc.Save(path.c_str()), 0);
    const auto b = ReadAll(path);
    // Stops the test here on a wrong size, since the checks below index up to byte 1839.
    ASSERT_EQ(b.size(), 2320u);
    EXPECT_EQ(IntAt(b, 0), 2320);
    EXPECT_EQ(IntAt(b, 1816), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[16]), "Noname.t3pj");
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[276]), "C:\\");
    EXPECT_EQ(IntAt(b, 1820), 0);
    EXPECT_EQ(IntAt(b, 1824), 50);
    EXPECT_EQ(IntAt(b, 1828), 1);
    EXPECT_EQ(IntAt(b, 1832), 50);
    EXPECT_EQ(IntAt(b, 1836), 1);
    // The current camera and the three stored ones fill 536 to 1207: four records of 168 bytes,
    // 672 in all.
    for (size_t i = 536; i < 1208; ++i) ASSERT_EQ(b[i], 0) << "camera byte " << i;
}

TEST(StageProjectFile, ObjectsRoundTripWithTheirFixturesAndIdentifiers) {
    const std::string path = Path("objects.t3pj");
    {
        // This document is gone before the load below, so what the second one holds can only come
        // from the file.
        C3dProject doc;
        Add(doc, MakeObject(100, "Bare"));
        Add(doc, MakeObject(105, "Head", {MakeFixture("Head", {"PAN", "TILT", "MAIN"}, 2)}));
        // Added after 105 on purpose: the last identifier in the list is then not the highest.
        Add(doc, MakeObject(101, "Bar"));
        doc.objects.items[1]->place.posX = 1.5f;
        std::snprintf(doc.objects.items[1]->place.modelFile, 52, "%s", "HEAD.DAE");
        // Starts from a nonzero count so that the zero after Save shows the save itself reset it.
        doc.changeCounter = 3;
        ASSERT_EQ(doc.Save(path.c_str()), 0);
        EXPECT_EQ(doc.changeCounter.load(), 0);
    }
    const auto b = ReadAll(path);
    // The first object has no fixtures: 4 + 236 + 4 + 148 bytes.
    EXPECT_EQ(IntAt(b, 2320), 236);
    // The placement's size field follows the device's size field and its 236 bytes: 4 + 236 = 240.
    EXPECT_EQ(IntAt(b, 2320 + 240), 148);
    EXPECT_EQ(IntAt(b, 2320 + 392), 236);
    int16_t fixtures = -1;
    // The device record starts at 2324, after its size field, and holds the fixture count as a
    // 16-bit value at offset 2.
    std::memcpy(&fixtures, &b[2324 + 2], 2);
    EXPECT_EQ(fixtures, 0);

    C3dProject doc;
    // Leaves one history entry, so the undo count of 0 after Load shows that loading empties the
    // history.
    doc.RecordCommand("Moving");
    ASSERT_EQ(doc.Load(path.c_str()), 0);
    EXPECT_EQ(doc.loaded.load(), 1);
    EXPECT_EQ(doc.UndoCount(), 0);
    ASSERT_EQ(doc.objects.Size(), 3u);
    const DMX_DevViewer3d& head = *doc.objects.items[1];
    EXPECT_EQ(head.Id(), 105);
    EXPECT_EQ(head.Label(), "Head");
    EXPECT_EQ(head.place.posX, 1.5f);
    EXPECT_STREQ(head.place.modelFile, "HEAD.DAE");
    ASSERT_EQ(head.fixtures.size(), 1u);
    EXPECT_EQ(head.fixtures[0]->keyGroups.GetSize(), 3);
    EXPECT_EQ(head.fixtures[0]->forceTabName, 2);
    // The highest identifier in the file is 105, though 101 was stored last, so the next one is
    // 106.
    EXPECT_EQ(doc.NextObjectId(), 106);
}

// Three bare objects take 2320 + 3 * 392 = 3496 bytes and one takes 2712, so writing in place
// without truncating would leave 784 old bytes at the end.
TEST(StageProjectFile, SavingOverALongerFileLeavesNoStaleTail) {
    const std::string path = Path("shrink.t3pj");
    C3dProject doc;
    for (int i = 0; i < 3; ++i) Add(doc, MakeObject(100 + i, "Obj"));
    ASSERT_EQ(doc.Save(path.c_str()), 0);
    doc.objects.RemoveAll();
    Add(doc, MakeObject(100, "Obj"));
    ASSERT_EQ(doc.Save(path.c_str()), 0);
    EXPECT_EQ(fs::file_size(path), 2320u + 392u);
    // The temporary file has been renamed to the project's path, so nothing remains under its own
    // name.
    EXPECT_FALSE(fs::exists(path + ".saving"));
    C3dProject again;
    ASSERT_EQ(again.Load(path.c_str()), 0);
    EXPECT_EQ(again.objects.Size(), 1u);
}

TEST(StageProjectFile, AFailedSaveKeepsTheOldFile) {
    const std::string path = Path("keep.t3pj");
    C3dProject doc;
    Add(doc, MakeObject(100, "Obj"));
    ASSERT_EQ(doc.Save(path.c_str()), 0);
    const auto before = ReadAll(path);
    // The temporary name is taken by a folder: the new content cannot be
    // written, and the project on disk is the old one, whole.
    fs::create_directories(path + ".saving");
    // The document now differs from the file, so a save that got through would change the bytes
    // compared below.
    Add(doc, MakeObject(101, "Obj"));
    EXPECT_EQ(doc.Save(path.c_str()), -1);
    EXPECT_EQ(ReadAll(path), before);
    // Left in place, the folder would make the first save of the next run fail.
    fs::remove_all(path + ".saving");
    EXPECT_EQ(doc.Save(""), -1);
}

// Damaged files: each fails the load and leaves the document cleared, and
// none makes the reader allocate for counts the file cannot hold (the test
// build runs under AddressSanitizer, which fails a huge allocation).
TEST(StageProjectFile, DamagedFilesFailAndLeaveTheDocumentCleared) {
    const std::string good = Path("good.t3pj");
    {
        C3dProject doc;
        Add(doc, MakeObject(100, "Obj"));
        // The fixture sits in the second object, so the first one has the plain 392 bytes and the
        // second starts at 2320 + 392.
        Add(doc, MakeObject(101, "Head", {MakeFixture("Head", {"PAN"})}));
        ASSERT_EQ(doc.Save(good.c_str()), 0);
    }
    const auto original = ReadAll(good);
    struct Case {
        const char* name;
        // The cases capture nothing, so their lambdas convert to this plain function pointer.
        void (*damage)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"object count 2^31",
         [](std::vector<uint8_t>& b) {
             const uint32_t n = 0x80000000u;
             // Offset 1816 is the header's objectCount, a signed field, where this bit pattern
             // reads as a negative number.
             std::memcpy(&b[1816], &n, 4);
         }},
        {"object count 2^31 - 1",
         [](std::vector<uint8_t>& b) {
             const int32_t n = 0x7FFFFFFF;
             std::memcpy(&b[1816], &n, 4);
         }},
        {"more objects than bytes",
         [](std::vector<uint8_t>& b) {
             // One more than the two objects saved, so the reader runs out of bytes at the third.
             const int32_t n = 3;
             std::memcpy(&b[1816], &n, 4);
         }},
        {"device size 237",
         [](std::vector<uint8_t>& b) {
             // One byte more than the 236 of a device record.
             const int32_t n = 237;
             std::memcpy(&b[2320], &n, 4);
         }},
        {"placement size 140",
         [](std::vector<uint8_t>& b) {
             const int32_t n = 140;
             std::memcpy(&b[2320 + 240], &n, 4);
         }},
        {"fixture count 30000",
         [](std::vector<uint8_t>& b) {
             const int16_t n = 30000;
             // The second object's fixture count: 4 bytes of size field, then offset 2 in the
             // device record, which makes 6.
             std::memcpy(&b[2320 + 392 + 6], &n, 2);
         }},
        {"fixture count -1",
         [](std::vector<uint8_t>& b) {
             const int16_t n = -1;
             std::memcpy(&b[2320 + 392 + 6], &n, 2);
         }},
        {"header size 2321",
         [](std::vector<uint8_t>& b) {
             // One more than the header structure holds; a smaller size can be valid, as the older
             // header's test shows.
             const int32_t n = 2321;
             std::memcpy(&b[0], &n, 4);
         }},
        {"cut inside the header", [](std::vector<uint8_t>& b) { b.resize(1000); }},
        {"cut inside a fixture", [](std::vector<uint8_t>& b) { b.resize(b.size() - 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = original;
        c.damage(bytes);
        const std::string path = Path("damaged.t3pj");
        WriteAll(path, bytes);
        C3dProject doc;
        // Without an object here, the size of 0 after the failed load would prove nothing about
        // clearing.
        Add(doc, MakeObject(100, "Before"));
        EXPECT_EQ(doc.Load(path.c_str()), -1);
        EXPECT_EQ(doc.objects.Size(), 0u);
        EXPECT_EQ(doc.loaded.load(), 0);
        EXPECT_STREQ(doc.GetHeader().projectName, "Noname.t3pj");
    }
}

TEST(StageProjectFile, AHugeCountInASmallFileIsRefused) {
    // After the 2320 bytes of header, 752 remain: room for one bare object of 392 bytes, not two.
    std::vector<uint8_t> bytes(3072, 0);
    const int32_t size = 2320;
    const uint32_t count = 0x80000000u;
    std::memcpy(&bytes[0], &size, 4);
    std::memcpy(&bytes[1816], &count, 4);
    const std::string path = Path("huge.t3pj");
    WriteAll(path, bytes);
    C3dProject doc;
    EXPECT_EQ(doc.Load(path.c_str()), -1);
}

TEST(StageProjectFile, AShorterOlderHeaderAndAMissingFile) {
    // 1820 bytes end right after objectCount (1816 + 4), so haze, room light and cones are absent
    // from the file, and a count of 0 means no objects follow.
    std::vector<uint8_t> bytes(1820, 0);
    const int32_t size = 1820;
    std::memcpy(&bytes[0], &size, 4);
    // Nine bytes: the eight characters and the terminating zero.
    std::memcpy(&bytes[16], "Old.t3pj", 9);
    const std::string path = Path("old.t3pj");
    WriteAll(path, bytes);
    C3dProject doc;
    ASSERT_EQ(doc.Load(path.c_str()), 0);
    EXPECT_STREQ(doc.GetHeader().projectName, "Old.t3pj");
    EXPECT_EQ(doc.objects.Size(), 0u);

    // Opening only reads: a missing project stays missing.
    const std::string missing = Path("missing.t3pj");
    // A leftover from an earlier run would make the load find a file.
    fs::remove(missing);
    EXPECT_EQ(doc.Load(missing.c_str()), -1);
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
