/*
 * Checks the trace log from the line passed to AddTrace, through the log's text, to the monthly
 * file. Lines reach the text some time after AddTrace returns, so tests poll with WaitForText
 * before they look, or call Close, which writes out what is still queued. The second argument of
 * Open picks the file handling: 0 writes no file, 1 saves the text on overflow, on request and at
 * close, and 2 appends each batch as it arrives. Tests that open a log run inside an emptied
 * folder, made the current one by the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/core/TraceLog.h"
#include "common/core/tests/TestDir.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Rebuilds what a window would show from the calls it gets, so a test can compare it with the
// log's own text.
struct RecordingSink : TraceWindowSink {
    std::string shown;
    int clears = 0;
    void OnTraceAppend(const std::string& text) override { shown += text; }
    void OnTraceClear() override {
        shown.clear();
        ++clears;
    }
};

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTestDir("tracelog");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        // Relative names such as "OutFile.Log" now land in the test folder. The current folder
        // belongs to the whole process, so these tests cannot run side by side in one process, and
        // TearDown must restore it.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(oldCwd_.c_str()), 0); }

    // Returns the text whether or not the needle was found, so the caller still has to check it.
    // Wait for the last line expected, since earlier ones are then there too.
    static std::string WaitForText(TraceControl& log, const std::string& needle) {
        hx::testing::WaitFor([&] { return log.GetText().find(needle) != std::string::npos; });
        return log.GetText();
    }

    fs::path dir_;
    std::string oldCwd_;
};

TEST(TraceLogNames, MonthlyFileFromFileNameNotFolders) {
    EXPECT_EQ(TraceControl::MonthlyFileName("/work/OutFile.Log", 3, 2025),
              "/work/OutFile_03_2025.Log");
    EXPECT_EQ(TraceControl::MonthlyFileName("/home/u/my.app.d/logs.v2/OutFile.Log", 12, 2024),
              "/home/u/my.app.d/logs.v2/OutFile_12_2024.Log");
    // The only dot here is in the folder name, so the file counts as having no extension and gets
    // ".Log".
    EXPECT_EQ(TraceControl::MonthlyFileName("/a.b/noext", 1, 2026), "/a.b/noext_01_2026.Log");
}

TEST(TraceLogNames, TimeStampFormat) {
    struct tm tmv {};
    tmv.tm_year = 2025 - 1900;
    tmv.tm_mon = 2;
    tmv.tm_mday = 7;
    tmv.tm_hour = 14;
    tmv.tm_min = 5;
    tmv.tm_sec = 9;
    // Lets mktime work out daylight saving itself; a fixed value could shift the hour by one in
    // some time zones.
    tmv.tm_isdst = -1;
    // The stamp is 16 characters long with its closing blank, which is why the first level prefix
    // in the next test starts at position 16.
    EXPECT_EQ(TraceControl::TimeStamp(mktime(&tmv)), "07 Mar-14.05.09 ");
}

TEST_F(TraceLogTest, LevelsPrefixesAndClosedLog) {
    TraceControl log;
    AddTrace(&log, "before open\r\n", 0, 10);  // not open: dropped
    log.Open("OutFile.Log", 0);
    EXPECT_EQ(log.GetFilePath(), (dir_ / "OutFile.Log").string());
    // The default threshold lets 30 through but not 40. Once raised, it lets 40 through and stops
    // 41, so the limit itself is included.
    AddTrace(&log, "forty\r\n", 0, 40);
    AddTrace(&log, "thirty\r\n", 0, 30);
    log.SetLevelThreshold(TraceControl::kTraceAllThreshold);
    AddTrace(&log, "forty again\r\n", 0, 40);
    AddTrace(&log, "forty-one\r\n", 0, 41);
    AddTrace(&log, "stamped\r\n", 1, 20);
    const std::string text = WaitForText(log, "stamped");
    EXPECT_EQ(text.find("before open"), std::string::npos);
    EXPECT_EQ(text.find("[40] # forty\r\n"), std::string::npos);
    EXPECT_NE(text.find("[30] # thirty\r\n"), std::string::npos);
    EXPECT_NE(text.find("[40] # forty again\r\n"), std::string::npos);
    EXPECT_EQ(text.find("forty-one"), std::string::npos);
    // The first line is the start line, with its time stamp.
    EXPECT_EQ(text.find("[30] # Trace process started.\r\n"), 16u);
    const size_t stamped = text.find("[20] # stamped\r\n");
    ASSERT_NE(stamped, std::string::npos);
    // The blank that ends the time stamp comes right before the level prefix.
    EXPECT_EQ(text[stamped - 1], ' ');
    log.Close();
    AddTrace(&log, "after close\r\n", 0, 10);
    EXPECT_EQ(log.GetText().find("after close"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_));  // mode 0 writes no file
}

TEST_F(TraceLogTest, QueuedLinesAreWrittenAtClose) {
    // A log whose path has dots in its folder names.
    const fs::path sub = dir_ / "v1.2" / "logs.d";
    fs::create_directories(sub);
    TraceControl log;
    log.Open((sub / "OutFile.Log").string(), 1);
    for (int i = 0; i < 50; ++i) AddTrace(&log, "line " + std::to_string(i) + "\r\n", 0, 10);
    log.Close();  // long before the first flush
    const std::string monthly = log.CurrentMonthlyFile();
    EXPECT_EQ(fs::path(monthly).parent_path(), sub);
    const std::string text = ReadTextFile(monthly);
    EXPECT_NE(text.find("Trace process started.\r\n"), std::string::npos);
    EXPECT_NE(text.find("[10] # line 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("[10] # line 49\r\n"), std::string::npos);
}

TEST_F(TraceLogTest, OverflowSavesWholeTextAndFlushButton) {
    TraceControl log;
    RecordingSink sink;
    log.SetWindowSink(&sink);
    // Without prefixes the length of the text is just that of the strings added, which the
    // character counts below need.
    log.SetLevelPrefix(false);
    log.Open("OutFile.Log", 1);
    const std::string monthly = log.CurrentMonthlyFile();
    // Pressing Flush on an empty text creates the file and writes nothing.
    WaitForText(log, "Trace process started.");
    // A successful save also empties the text, so the file holds the start line and the counts
    // below begin at zero.
    ASSERT_EQ(log.SaveToMonthlyFile(), 0);
    const std::string started = ReadTextFile(monthly);
    EXPECT_NE(started.find("Trace process started."), std::string::npos);
    EXPECT_EQ(log.SaveToMonthlyFile(), 0);
    EXPECT_EQ(ReadTextFile(monthly), started);

    // Exactly 40000 characters stay; one more saves the whole text.
    const std::string chunk(39999, 'x');
    AddTrace(&log, chunk + "\n", 0, 10);
    WaitForText(log, "x\n");
    EXPECT_EQ(log.GetText().size(), 40000u);
    EXPECT_EQ(sink.shown.size(), 40000u);
    AddTrace(&log, "y", 0, 10);
    hx::testing::WaitFor([&] { return log.GetText().empty(); });
    EXPECT_TRUE(log.GetText().empty());
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_GE(sink.clears, 2);
    // The character that overflowed is saved with the rest, not carried over into the emptied
    // text.
    EXPECT_EQ(ReadTextFile(monthly), started + chunk + "\ny");
    // The sink is declared after the log and so destroyed before it; detaching keeps the log from
    // calling a dead object.
    log.SetWindowSink(nullptr);
    log.Close();
}

TEST_F(TraceLogTest, ContinuousModeAppendsEveryBatch) {
    TraceControl log;
    log.Open("Cont.Log", 2);
    AddTrace(&log, "first\r\n", 0, 10);
    WaitForText(log, "first");
    const std::string monthly = log.CurrentMonthlyFile();
    // Read without a further wait: once a line is visible in the text, it must already be in the
    // file.
    EXPECT_NE(ReadTextFile(monthly).find("[10] # first\r\n"), std::string::npos);
    EXPECT_EQ(log.SaveToMonthlyFile(), 0);  // only empties the text
    EXPECT_TRUE(log.GetText().empty());
    AddTrace(&log, "second\r\n", 0, 10);
    log.Close();
    const std::string text = ReadTextFile(monthly);
    // Equal first and last positions mean one occurrence, so neither the save nor the close wrote
    // the line again.
    EXPECT_EQ(text.find("first"), text.rfind("first"));  // written once
    EXPECT_NE(text.find("[10] # second\r\n"), std::string::npos);
}

TEST_F(TraceLogTest, UnwritableFileKeepsText) {
    TraceControl log;
    // The folder does not exist. Open gives no sign of it; the save fails with -1 and must leave
    // the text in place, or the lines would be lost.
    log.Open("missing-folder/OutFile.Log", 1);
    WaitForText(log, "Trace process started.");
    EXPECT_EQ(log.SaveToMonthlyFile(), -1);
    EXPECT_NE(log.GetText().find("Trace process started."), std::string::npos);
    log.Close();
}

TEST_F(TraceLogTest, ManyThreadsLogConcurrently) {
    TraceControl log;
    log.Open("Threads.Log", 0);
    // The AddTrace form without a log argument goes through this global. It is set before the
    // threads start and cleared after they are joined, so no thread sees it change.
    g_pTrace = &log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) AddTrace("t" + std::to_string(t) + "\n", 0, 10);
        });
    for (auto& th : threads) th.join();
    g_pTrace = nullptr;
    AddTrace("nobody\n", 0, 10);  // no log: nothing happens
    size_t lines = 0;
    hx::testing::WaitFor([&] {
        // Each poll counts the whole text anew, so the count starts again from zero. The 801 short
        // lines stay far below 40,000 characters, so no overflow empties the text meanwhile.
        lines = 0;
        for (char c : log.GetText()) lines += c == '\n';
        return lines >= 801;
    });
    EXPECT_EQ(lines, 801u);  // the start line and 800
    log.Close();
}

}  // namespace
