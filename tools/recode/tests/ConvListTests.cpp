#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tools/recode/ConvList.h"

namespace fs = std::filesystem;

namespace {

fs::path TempDir() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    fs::path dir = fs::path(t ? t : "/tmp") / "convlist";
    fs::create_directories(dir);
    return dir;
}

std::unique_ptr<XDbConv> Item(const std::string& name, int status = kConvWaiting) {
    auto item = std::make_unique<XDbConv>();
    item->SetId(NewConvItemId());
    item->SetFileName(name);
    item->SetSourcePath("/media/" + name);
    item->status = status;
    return item;
}

// A list file written by hand: a header with count, then records given as
// (stored length, bytes).
void WriteList(const fs::path& path, int32_t count,
               const std::vector<std::pair<int32_t, std::string>>& records) {
    ConvListFileHeader h{};
    h.headerSize = 112;
    std::memcpy(h.tag, "DAY", 4);
    h.count = count;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    for (const auto& [length, bytes] : records) {
        out.write(reinterpret_cast<const char*>(&length), 4);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

std::string RecordBytes(const XDbConvData& r, size_t n = sizeof(XDbConvData)) {
    return std::string(reinterpret_cast<const char*>(&r), n);
}

TEST(ConvList, SavesAndLoadsItemsWithoutAddresses) {
    XDbConvList list;
    list.Append(Item("a.mov", kConvSuccess));
    list.Append(Item("b.mov", kConvError));
    list.Append(Item("c.mov"));
    {
        XDbConv b;
        ASSERT_TRUE(list.FirstUnfinished(&b));
        EXPECT_STREQ(b.fileName, "c.mov");
    }
    const fs::path file = TempDir() / "three.RECO";
    // A longer list there before is replaced whole.
    XDbConvList ten;
    for (int i = 0; i < 10; ++i) ten.Append(Item("old" + std::to_string(i)));
    ASSERT_EQ(ten.SaveToFile(file.string()), 0);
    ASSERT_EQ(list.SaveToFile(file.string()), 0);
    EXPECT_EQ(fs::file_size(file), 112u + 3 * (4 + 1130));

    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(4, 4), std::string("DAY\0", 4));
    for (int i = 0; i < 3; ++i) {
        const size_t record = 112 + i * 1134;
        int32_t length = 0;
        std::memcpy(&length, bytes.data() + record, 4);
        EXPECT_EQ(length, 1130);
        EXPECT_EQ(bytes.substr(record + 4, 8), std::string(8, '\0')) << "object header " << i;
    }

    XDbConvList loaded;
    ASSERT_EQ(loaded.LoadFromFile(file.string()), 0);
    const auto items = loaded.Snapshot();
    const auto original = list.Snapshot();
    ASSERT_EQ(items.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(items[i].id, original[i].id);
        EXPECT_STREQ(items[i].fileName, original[i].fileName);
        EXPECT_STREQ(items[i].sourcePath, original[i].sourcePath);
        EXPECT_EQ(+items[i].status, +original[i].status);
    }
}

TEST(ConvList, ReadsShortMissingAndRefusedRecords) {
    XDbConvData full;
    full.SetId("full-1");
    full.SetSourcePath("/media/full.mov");
    full.SetFileName("full.mov");
    full.status = kConvSuccess;
    full.errorCount = 3;
    XDbConvData older = full;
    older.SetId("older-1");
    XDbConvData last = full;
    last.SetId("last-1");
    const fs::path file = TempDir() / "mixed.RECO";
    WriteList(file, 5,
              {{1130, RecordBytes(full)},
               // An older, shorter layout: id, status, paths; the error
               // count (byte 655) keeps its default.
               {600, RecordBytes(older, 600)},
               // A record longer than ours is refused and skipped by its length.
               {1200, std::string(1200, 'z')},
               {1130, RecordBytes(last)}});
    XDbConvList list;
    ASSERT_EQ(list.LoadFromFile(file.string()), 0);
    const auto items = list.Snapshot();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].errorCount, 3);
    EXPECT_STREQ(items[1].id, "older-1");
    EXPECT_STREQ(items[1].fileName, "full.mov");
    EXPECT_EQ(+items[1].status, kConvSuccess);
    EXPECT_EQ(items[1].errorCount, 0);
    EXPECT_EQ(+items[2].status, kConvWaiting);  // the refused record: defaults
    EXPECT_STREQ(items[2].sourcePath, "");
    EXPECT_STREQ(items[3].id, "last-1");  // the next record read in its place
    EXPECT_EQ(+items[4].status, kConvWaiting);  // counted but missing
    // Items are found by id: each has one of its own.
    std::set<std::string> ids;
    for (const auto& item : items) ids.insert(item.id);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(""), 0u);
}

TEST(ConvList, RefusesCountsTheFileCannotHoldAndEndsTexts) {
    const fs::path file = TempDir() / "bad.RECO";
    XDbConvList list;
    list.Append(Item("keep.mov"));
    for (int32_t count : {INT32_MIN, -1, 1000, 1 << 30}) {
        WriteList(file, count, {{4, "abcd"}});
        EXPECT_EQ(list.LoadFromFile(file.string()), -1) << count;
        EXPECT_EQ(list.Count(), 1u) << count;
    }
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc).write("\x70\0\0\0DA", 6);
        EXPECT_EQ(list.LoadFromFile(file.string()), -1);
    }
    EXPECT_EQ(list.LoadFromFile((TempDir() / "missing.RECO").string()), -1);
    EXPECT_FALSE(fs::exists(TempDir() / "missing.RECO"));

    // Texts that fill their fields end inside them.
    XDbConvData r;
    std::memset(r.id, 'i', sizeof r.id);
    std::memset(r.sourcePath, 's', sizeof r.sourcePath);
    std::memset(r.fileName, 'f', sizeof r.fileName);
    WriteList(file, 1, {{1130, RecordBytes(r)}});
    ASSERT_EQ(list.LoadFromFile(file.string()), 0);
    const XDbConv item = list.Snapshot().at(0);
    EXPECT_EQ(strnlen(item.id, sizeof item.id), sizeof item.id - 1);
    EXPECT_EQ(strnlen(item.sourcePath, sizeof item.sourcePath), sizeof item.sourcePath - 1);
    EXPECT_EQ(strnlen(item.fileName, sizeof item.fileName), sizeof item.fileName - 1);
}

// Empty 4-byte records are the cheapest items a file can claim: a list at
// the stated limit loads, one item past it is refused with the limit named,
// and a count the remaining bytes cannot hold is refused as such. A refused
// file leaves the list as it was.
TEST(ConvList, ItemCountsAreBoundedByTheLimitAndTheFile) {
    const fs::path file = TempDir() / "many.RECO";
    const int32_t limit = XDbConvList::kMaxItems;
    const struct {
        int32_t count, records;
        bool loads;
        const char* why;
    } cases[] = {
        {limit, limit, true, ""},
        {limit + 1, limit + 1, false, "a list holds at most 10000"},
        {1000000, 1000000, false, "a list holds at most 10000"},
        {3, 2, false, "more than the file can hold"},
    };
    for (const auto& c : cases) {
        WriteList(file, c.count, std::vector<std::pair<int32_t, std::string>>(c.records, {0, ""}));
        XDbConvList list;
        list.Append(Item("keep.mov"));
        EXPECT_EQ(list.LoadFromFile(file.string()), c.loads ? 0 : -1) << c.count;
        EXPECT_EQ(list.Count(), c.loads ? static_cast<size_t>(c.count) : 1u) << c.count;
        EXPECT_NE(list.LastError().find(c.why), std::string::npos) << list.LastError();
    }
}

}  // namespace
