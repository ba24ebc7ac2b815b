/*
 * Checks that a firework catalogue survives the trip to disk and back, and that bad input leaves
 * it empty. The helpers build file images by hand, a 1032-byte header followed by records that
 * each start with their own size, so the loader is tested against bytes the saver did not produce.
 * Saved files are compared with such images or with each other. The last test covers the
 * process-wide list of catalogues and its current selection, which it empties before and after use
 * because that state outlives a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/model/FireworkCatalog.h"

namespace fs = std::filesystem;

namespace {

// The folder is shared by the tests in this file and is not emptied between them, so a test must
// write its file before reading it. "missing.firc" and "no-folder" must not be created by any
// test.
fs::path scratch(const std::string& name) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    fs::path dir = fs::path(tmp ? tmp : "/tmp") / "firework-catalog";
    fs::create_directories(dir);
    return dir / name;
}

// A file that can't be opened gives an empty vector, so a comparison with expected bytes fails
// instead of crashing.
std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc matters because the damaged cases reuse one file name: a short case must not keep the tail
// of a longer one before it.
void writeBytes(const fs::path& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends the value's memory as it is, in the host's byte order, so T has to be a plain type such
// as int32_t.
template <class T>
void put(std::vector<char>& bytes, const T& v) {
    const char* p = reinterpret_cast<const char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
}

// A header of the file format with the three counts.
std::vector<char> header(int32_t items, int32_t categories, int32_t subTypes,
                         const char* tag = "FIRC") {
    // Layout: own size at 0, tag at 4, then the item, category and sub-type counts at 20, 24 and
    // 28. The rest stays zero, and the empty-save test demands that the saver writes zeros there
    // too.
    std::vector<char> b(1032, 0);
    const int32_t size = 1032;
    std::memcpy(b.data(), &size, 4);
    std::memcpy(b.data() + 4, tag, std::strlen(tag));
    std::memcpy(b.data() + 20, &items, 4);
    std::memcpy(b.data() + 24, &categories, 4);
    std::memcpy(b.data() + 28, &subTypes, 4);
    return b;
}

// snprintf cuts a name that is too long and still ends it with a zero byte.
std::unique_ptr<CFireworkCategory> named(int32_t key, const char* name) {
    auto r = std::make_unique<CFireworkCategory>();
    r->data.key = key;
    std::snprintf(r->data.name, sizeof r->data.name, "%s", name);
    return r;
}

}  // namespace

TEST(FireworkCatalog, EmptySaveIsTheBareHeader) {
    CFireworkCatalog c;
    const fs::path p = scratch("empty.firc");
    ASSERT_EQ(c.Save(p.c_str()), 0);
    EXPECT_EQ(bytesOf(p), header(0, 0, 0));
}

TEST(FireworkCatalog, RoundTripsEveryRecordByteForByte) {
    CFireworkCatalog c;
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<CFireworkAnag>();
        item->data.key = 100 + i;
        // The pattern wraps at 256 and is shifted by i, so the three bodies differ and a swapped
        // or displaced record shows up in the memcmp.
        for (size_t b = 0; b < sizeof item->data.body; ++b)
            item->data.body[b] = static_cast<uint8_t>(b * 7 + i);
        c.Items()->Add(std::move(item));
    }
    c.Categories()->Add(named(1, "Comete"));
    c.Categories()->Add(named(2, "Bombe"));
    c.SubTypes()->Add(named(7, "Peony"));
    // Same key as the record before: the list accepts duplicates, and the lookup below has to
    // return the first.
    c.SubTypes()->Add(named(7, "Second seven"));
    const fs::path first = scratch("full.firc");
    ASSERT_EQ(c.Save(first.c_str()), 0);
    // Each record has a 4-byte size in front: 404 + 4 = 408 for an item and 104 + 4 = 108 for a
    // name. In total 1032 + 1224 + 432 = 2688 bytes.
    EXPECT_EQ(fs::file_size(first), 1032u + 3 * 408 + 4 * 108);

    CFireworkCatalog back;
    ASSERT_EQ(back.Load(first.c_str()), 0);
    EXPECT_TRUE(back.IsLoaded());
    ASSERT_EQ(back.Items()->GetSize(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&back.Items()->GetAt(i)->data, &c.Items()->GetAt(i)->data, 404), 0);
    EXPECT_EQ(back.Items()->FindByKey(101), back.Items()->GetAt(1));
    EXPECT_EQ(back.Items()->FindByKey(5), nullptr);
    char name[100] = "x";
    EXPECT_EQ(back.Categories()->GetNameByKey(2, name), 0);
    EXPECT_STREQ(name, "Bombe");
    EXPECT_EQ(back.SubTypes()->GetNameByKey(7, name), 0);
    EXPECT_STREQ(name, "Peony");  // the first with the key
    // An unknown key is not an error: the call returns 0 and clears the buffer, which still held
    // "Peony". -1 is kept for a missing buffer.
    EXPECT_EQ(back.SubTypes()->GetNameByKey(8, name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(back.SubTypes()->GetNameByKey(7, nullptr), -1);

    const fs::path second = scratch("again.firc");
    ASSERT_EQ(back.Save(second.c_str()), 0);
    // Equal bytes show that loading lost nothing the saver writes, order and duplicate keys
    // included.
    EXPECT_EQ(bytesOf(second), bytesOf(first));
    // A smaller catalogue saved over a larger file leaves no old tail.
    ASSERT_TRUE(back.Items()->DeleteAt(0));
    EXPECT_FALSE(back.Items()->DeleteAt(5));
    ASSERT_EQ(back.Save(second.c_str()), 0);
    EXPECT_EQ(fs::file_size(second), fs::file_size(first) - 408);
}

TEST(FireworkCatalog, ShortRecordReadsWithTheRestZero) {
    std::vector<char> b = header(0, 1, 0);
    // The record claims 8 bytes, a 4-byte key and "Abc" with its zero, where a full one has 104.
    // The missing 96 bytes must read as zero, which the loop below checks.
    put<int32_t>(b, 8);
    put<int32_t>(b, 42);
    b.insert(b.end(), {'A', 'b', 'c', 0});
    const fs::path p = scratch("short.firc");
    writeBytes(p, b);
    CFireworkCatalog c;
    ASSERT_EQ(c.Load(p.c_str()), 0);
    ASSERT_EQ(c.Categories()->GetSize(), 1);
    char name[100];
    c.Categories()->GetNameByKey(42, name);
    EXPECT_STREQ(name, "Abc");
    const auto& d = c.Categories()->GetAt(0)->data;
    for (size_t i = 4; i < sizeof d.name; ++i) ASSERT_EQ(d.name[i], 0) << i;
}

// Damaged files load nothing: -1, empty lists, not loaded, and no count
// read from the file allocates more than the file can hold.
TEST(FireworkCatalog, DamagedFilesLoadNothing) {
    // 105 is one byte more than a name record can hold, so this tests the exact limit.
    std::vector<char> oversized = header(0, 1, 0);
    put<int32_t>(oversized, 105);
    oversized.resize(oversized.size() + 105, 'x');
    // The size 104 is valid in itself, but only 50 bytes follow it.
    std::vector<char> pastEnd = header(0, 0, 1);
    put<int32_t>(pastEnd, 104);
    pastEnd.resize(pastEnd.size() + 50, 'y');
    std::vector<char> negative = header(1, 0, 0);
    put<int32_t>(negative, -4);
    // The file really is 2000 bytes long, so the load has to fail on the header size and not
    // because data is missing.
    std::vector<char> longHeader = header(0, 0, 0);
    const int32_t big = 2000;
    std::memcpy(longHeader.data(), &big, 4);
    longHeader.resize(2000, 0);
    // One complete item, then five announced sub-types with no data. The item is read before the
    // fault appears, so the loader must drop it again.
    std::vector<char> goodFirst = header(1, 0, 5);
    put<int32_t>(goodFirst, 404);
    goodFirst.resize(goodFirst.size() + 404, 1);
    // Ten bytes hold the size and the tag but end before the counts at 20.
    std::vector<char> cut = header(0, 0, 0);
    cut.resize(10);

    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const Case cases[] = {
        {"another tag", header(0, 0, 0, "FIRX")}, {"header cut short", cut},
        {"header size above 1032", longHeader},   {"huge item count", header(0x7FFFFFFF, 0, 0)},
        {"negative count", header(0, -1, 0)},     {"record larger than its kind", oversized},
        {"record running past the end", pastEnd}, {"negative record size", negative},
        {"later list cut short", goodFirst},      {"empty file", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = scratch("damaged.firc");
        writeBytes(p, c.bytes);
        CFireworkCatalog cat;
        // An item added beforehand shows that a failed load also clears what the catalogue held
        // before.
        cat.Items()->Add(std::make_unique<CFireworkAnag>());
        EXPECT_EQ(cat.Load(p.c_str()), -1);
        EXPECT_FALSE(cat.IsLoaded());
        EXPECT_EQ(cat.Items()->GetSize(), 0);
        EXPECT_EQ(cat.Categories()->GetSize(), 0);
        EXPECT_EQ(cat.SubTypes()->GetSize(), 0);
    }
    CFireworkCatalog none;
    EXPECT_EQ(none.Load(nullptr), -1);
    EXPECT_EQ(none.Load(scratch("missing.firc").c_str()), -1);
    EXPECT_EQ(none.Save(nullptr), -1);
    EXPECT_EQ(none.Save((scratch("no-folder") / "x.firc").c_str()), -1);
}

TEST(FireworkCatalog, SelectionOutOfRangeTakesTheFirst) {
    auto& list = FireworkCatalogs();
    // This is a reference to the shared list, so clearing it removes the catalogues for the whole
    // process.
    list.clear();
    EXPECT_EQ(GetCurrentFireworkCatalog(), nullptr);
    list.push_back(std::make_unique<CFireworkCatalog>());
    list.push_back(std::make_unique<CFireworkCatalog>());
    EXPECT_EQ(SelectFireworkCatalog(1), 0);
    EXPECT_EQ(GetCurrentFireworkCatalog(), list[1].get());
    // Index 1 is selected when the loop begins, so getting the first catalogue for 2, one past the
    // end, proves a real fallback and not a selection left unchanged.
    for (int index : {2, -1, 99}) {
        EXPECT_EQ(SelectFireworkCatalog(index), 0);
        EXPECT_EQ(GetCurrentFireworkCatalog(), list[0].get()) << index;
    }
    list.clear();
}
