/*
 * Tests the folder file list, file times, the screen saver switch, the INI reader and
 * registry-style settings access. The file tests build real files in a folder from MakeTestDir and
 * set modification times explicitly, so that sort order and date text are predictable. The
 * registry tests share one SettingsStore instance with the code under test: they write through one
 * side and check through the other, after a fixture has cleared the main key.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/core/FileEntryList.h"
#include "common/core/IniReader.h"
#include "common/core/RegistryAccess.h"
#include "common/core/tests/TestDir.h"
#include "platform/registry/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

void SetMtime(const fs::path& p, time_t t) {
    struct utimbuf u {
        t, t
    };
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(utime(p.c_str(), &u), 0);
}

// A time on 7 March 2024, local because the expected date text is local too. Months count from 0
// and years from 1900; tm_isdst -1 lets mktime work out daylight saving.
time_t LocalTime(int h, int m, int s) {
    struct tm tmv {};
    tmv.tm_year = 2024 - 1900;
    tmv.tm_mon = 2;
    tmv.tm_mday = 7;
    tmv.tm_hour = h;
    tmv.tm_min = m;
    tmv.tm_sec = s;
    tmv.tm_isdst = -1;
    return mktime(&tmv);
}

// File names in the list's current order, so one comparison checks both content and sorting.
std::vector<std::string> Names(FileEntryObjList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i) out.push_back(list.GetAt(i)->m_szFileName);
    return out;
}

TEST(FileEntryList, FillModesAndNewestFirst) {
    const fs::path dir = MakeTestDir("filelist");
    WriteTextFile(dir / "p.bk1", "a");
    WriteTextFile(dir / "p.bk2", "b");
    WriteTextFile(dir / "p.bk3", "c");
    // This name and the folder below both match "*.bk*", so their absence from the mode 0 result
    // shows that hidden files and folders are left out by rule, not by pattern.
    WriteTextFile(dir / ".hidden.bk4", "d");
    fs::create_directories(dir / "x.bk9");
    // The seconds 5, 1 and 9 deliberately disagree with name order; newest first must therefore
    // give p.bk3, p.bk1, p.bk2.
    SetMtime(dir / "p.bk1", LocalTime(10, 0, 5));
    SetMtime(dir / "p.bk2", LocalTime(10, 0, 1));
    SetMtime(dir / "p.bk3", LocalTime(10, 0, 9));

    FileEntryObjList list;
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.bk*", 0, 0), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"p.bk1", "p.bk2", "p.bk3"}));
    EXPECT_STREQ(list.GetAt(0)->m_szDateText, "2024/03/07  10:00:05");
    EXPECT_EQ(std::string(list.GetAt(2)->m_szFullPath), (dir / "p.bk3").string());

    list.SortNewestFirst();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"p.bk3", "p.bk1", "p.bk2"}));
    // m_nIndex keeps the position from before the sort: p.bk3 was listed third, so it carries 2 at
    // the front.
    EXPECT_EQ(list.GetAt(0)->m_nIndex, 2);
    EXPECT_EQ(list.GetAt(1)->m_nIndex, 0);
    EXPECT_EQ(list.GetAt(2)->m_nIndex, 1);

    // Mode 1 lists folders instead of files. Each fill replaces the former content, as the single
    // name shows.
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.bk*", 1, 0), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"x.bk9"}));
    // An unknown mode succeeds with an empty list, and so does a missing folder below; a null
    // folder is the one that answers -1.
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.bk*", 7, 0), 0);
    EXPECT_EQ(list.GetSize(), 0);
    EXPECT_EQ(list.FillFromFolder(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(list.FillFromFolder((dir / "none").c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(list.GetSize(), 0);
    // With its final separator the folder gives the same paths.
    ASSERT_EQ(list.FillWithFiles((dir.string() + "/").c_str(), "p.bk1", 0), 0);
    EXPECT_EQ(std::string(list.GetAt(0)->m_szFullPath), (dir / "p.bk1").string());
}

TEST(FileEntryList, EqualDatesKeepOrderAndNameSortIsByteWise) {
    const fs::path dir = MakeTestDir("filelist2");
    for (const char* n : {"a.Prst", "B.Prst", "c.Prst"}) {
        WriteTextFile(dir / n, n);
        SetMtime(dir / n, LocalTime(9, 0, 0));
    }
    FileEntryObjList list;
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.prst", 0, 0), 0);  // case-insensitive pattern
    const std::vector<std::string> listed = Names(list);
    list.SortNewestFirst();
    // With all dates equal the sort must leave the listed order alone. It is compared with what
    // the fill returned, so the test does not depend on the order in which the folder is read.
    EXPECT_EQ(Names(list), listed);
    list.SortByName();
    // Bytes decide, not the alphabet: 'B' is 0x42 and 'a' is 0x61, so the capital comes first.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"B.Prst", "a.Prst", "c.Prst"}));

    FileEntryObjList copy;
    copy.CopyFrom(list);
    ASSERT_EQ(copy.GetSize(), 3);
    // Different pointers with equal text: the copy has its own entries instead of sharing those of
    // the source.
    EXPECT_NE(copy.GetAt(0), list.GetAt(0));
    EXPECT_STREQ(copy.GetAt(0)->m_szDateText, list.GetAt(0)->m_szDateText);
}

TEST(FileEntryList, RequireReadableAndFileTimes) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const fs::path dir = MakeTestDir("filelist3");
    WriteTextFile(dir / "ok.txt", "x");
    WriteTextFile(dir / "locked.txt", "x");
    // Mode 0 takes away every permission. The last argument of FillFromFolder then decides: 1
    // drops the unreadable file, 0 still lists it.
    chmod((dir / "locked.txt").c_str(), 0);
    FileEntryObjList list;
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.txt", 0, 1), 0);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"ok.txt"}));
    ASSERT_EQ(list.FillFromFolder(dir.c_str(), "*.txt", 0, 0), 0);
    EXPECT_EQ(list.GetSize(), 2);
}

TEST(FileEntryList, FileTimesAndScreenSaver) {
    const fs::path dir = MakeTestDir("filetimes");
    WriteTextFile(dir / "f", "x");
    SetMtime(dir / "f", 1000000000);  // 2001-09-09 01:46:40 UTC
    int64_t c = 0, a = 0, w = 0;
    ASSERT_EQ(GetFileTimes((dir / "f").c_str(), &c, &a, &w), 0);
    // Unix seconds become 100-ns units and are shifted to the earlier epoch: 1000000000 s is
    // expected as 126444736000000000.
    EXPECT_EQ(w, INT64_C(116444736000000000) + INT64_C(1000000000) * 10000000);
    // A marker value: a failed call must leave the caller's variable as it was.
    int64_t untouched = 42;
    EXPECT_EQ(GetFileTimes((dir / "nope").c_str(), &untouched, nullptr, nullptr), -1);
    EXPECT_EQ(untouched, 42);

    EnableScreenSaver();
    EXPECT_EQ(IsScreenSaverActive(), 1);
    DisableScreenSaver();
    EXPECT_EQ(IsScreenSaverActive(), 0);
    // Disabling twice must leave it off. The closing enable keeps the off state from carrying over
    // into later tests.
    DisableScreenSaver();
    EXPECT_EQ(IsScreenSaverActive(), 0);
    EnableScreenSaver();
}

TEST(IniReader, ValuesSectionsAndDefaults) {
    const fs::path dir = MakeTestDir("ini");
    // Two sections differ only in case, and the second holds a commented-out DelayTime ahead of
    // the real one, so a reader that ignores case or reads comments returns 99 or 1 instead of 5.
    WriteTextFile(dir / "DmxParams.ini",
                  "; interface parameters\r\n"
                  "[dmx]\r\n"
                  "DelayTime=99\r\n"
                  "[DMX] ; the real one\r\n"
                  "; DelayTime=1\r\n"
                  "DelayTime=5\r\n"
                  "Spaced =  12  \r\n"
                  "  Indented=3\r\n"
                  "Empty=\r\n"
                  "NoEquals\r\n"
                  "[Other]\r\n"
                  "Last=\tend");
    CIniReader ini((dir / "DmxParams.ini").string());
    EXPECT_STREQ(ini.GetString("DMX", "DelayTime", "5"), "5");
    // A default other than the stored value proves that the 5 comes from the file, which the line
    // above cannot show.
    EXPECT_STREQ(ini.GetString("DMX", "DelayTime", "7"), "5");
    EXPECT_STREQ(ini.GetString("dmx", "DelayTime", "7"), "99");
    EXPECT_STREQ(ini.GetString("DMX", "Spaced", "0"), "12  ");  // trailing blanks stay
    // Blanks before a key hide it, whereas those around the equals sign of "Spaced" do no harm.
    EXPECT_STREQ(ini.GetString("DMX", "Indented", "def"), "def");
    // An empty value counts as missing here, unlike an empty string in the registry test below.
    EXPECT_STREQ(ini.GetString("DMX", "Empty", "def"), "def");
    EXPECT_STREQ(ini.GetString("DMX", "NoEquals", "def"), "def");
    EXPECT_STREQ(ini.GetString("DMX", "Last", "def"), "def");  // other section
    EXPECT_STREQ(ini.GetString("Other", "Last", "def"), "end");  // no final line break
    EXPECT_STREQ(ini.GetString("Missing", "Last", "def"), "def");
    EXPECT_STREQ(ini.GetString("DMX", "Delay", "def"), "5");  // a key matches by its start
    EXPECT_EQ(ini.ReadValue("DMX", "Missing"), nullptr);

    CIniReader none((dir / "none.ini").string());
    EXPECT_STREQ(none.GetString("DMX", "DelayTime", "d"), "d");
    CIniReader unset;
    EXPECT_EQ(unset.GetPath(), "Config.ini");
}

class RegistryAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        hx::SettingsStore::resetInstance();
        // Removes what an earlier test wrote under this key; the round trip test relies on its
        // parent keys not existing yet.
        hx::SettingsStore::instance().deleteKey("DmxHalvex");
        reg_.SetBaseKey("Software");
    }
    CRegistryAccess reg_;
};

TEST_F(RegistryAccessTest, BaseKey) {
    EXPECT_EQ(reg_.GetBaseKey(), "Software\\");
    // A base key that already ends in a separator must not gain a second one.
    reg_.SetBaseKey("Software\\");
    EXPECT_EQ(reg_.GetBaseKey(), "Software\\");
    // "Software" is the store's own root: keys meet the settings record's.
    EXPECT_EQ(reg_.FullKey("DmxHalvex\\Configuration"), "DmxHalvex\\Configuration");
}

TEST_F(RegistryAccessTest, RoundTripAndDefaults) {
    hx::SettingsStore& store = hx::SettingsStore::instance();
    EXPECT_EQ(reg_.ReadDword("DmxHalvex\\Nope", "x", 17), 17u);
    EXPECT_FALSE(store.keyExists("DmxHalvex\\Nope"));  // reads create nothing

    ASSERT_TRUE(reg_.WriteDword("DmxHalvex\\Configuration\\Program", "iValue", 1234));
    EXPECT_EQ(reg_.ReadDword("DmxHalvex\\Configuration\\Program", "iValue", 0), 1234u);
    EXPECT_EQ(reg_.ReadDword("DmxHalvex\\Configuration\\Program", "missing", 5), 5u);
    // The key was deleted in SetUp, so all three levels come from the one write above, and each
    // must carry the class.
    for (const char* k :
         {"DmxHalvex", "DmxHalvex\\Configuration", "DmxHalvex\\Configuration\\Program"})
        EXPECT_EQ(store.keyClass(k).value_or(""), "Clipfold Data") << k;

    const uint8_t four[4] = {0x78, 0x56, 0x34, 0x12};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    store.setBinary("DmxHalvex", "bin4", four, 4);
    store.setBinary("DmxHalvex", "bin8", eight, 8);
    // Four bytes are read as a little-endian number: 78 56 34 12 gives 0x12345678. Eight bytes are
    // no dword, so the default 9 comes back.
    EXPECT_EQ(reg_.ReadDword("DmxHalvex", "bin4", 0), 0x12345678u);
    EXPECT_EQ(reg_.ReadDword("DmxHalvex", "bin8", 9), 9u);

    std::string s;
    ASSERT_TRUE(reg_.WriteString("DmxHalvex", "szText", "hello"));
    reg_.ReadString("DmxHalvex", "szText", "def", &s);
    EXPECT_EQ(s, "hello");
    ASSERT_TRUE(reg_.WriteString("DmxHalvex", "szEmpty", ""));
    reg_.ReadString("DmxHalvex", "szEmpty", "def", &s);
    // A stored empty string is a value, so the default must not replace it.
    EXPECT_EQ(s, "");
    reg_.ReadString("DmxHalvex", "missing", "def", &s);
    EXPECT_EQ(s, "def");
    const char raw[3] = {'a', 'b', 'c'};  // no terminator
    store.setBinary("DmxHalvex", "unterminated", raw, 3);
    reg_.ReadString("DmxHalvex", "unterminated", "def", &s);
    EXPECT_EQ(s, "abc");

    // The base path and root of one call.
    const std::string other = "Other\\";
    ASSERT_TRUE(reg_.WriteDword("Sub", "v", 3, &other));
    EXPECT_EQ(store.getDword("Other\\Sub", "v").value_or(0), 3u);
    const RegistryRoot machine = RegistryRoot::LocalMachine;
    ASSERT_TRUE(reg_.WriteDword("Sub", "v", 4, nullptr, &machine));
    EXPECT_EQ(reg_.ReadDword("Sub", "v", 0, nullptr, &machine), 4u);
    // Neither earlier write touched the default base and root: one went under "Other", the other
    // to the machine root. The default 0 shows that both overrides last for one call only.
    EXPECT_EQ(reg_.ReadDword("Sub", "v", 0), 0u);
}

}  // namespace
