/*
 * Checks how a project keeps its export folders and multicam export values. Three routes are
 * covered: the defaults a new project reports, values that one project object stores and a later
 * one reads back, and a settings file saved by one project and loaded by another. The stored
 * values outlive a project object, so the fixture resets them before it calls New, and a test that
 * wants to see the file alone at work resets them again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "common/core/RegistryAccess.h"
#include "ProjectTestUtil.h"

namespace {

// The base key is "Software", so callers name the rest of the path, here "Halvex".
CRegistryAccess software() {
    CRegistryAccess r;
    r.SetBaseKey("Software");
    return r;
}

// Clears what earlier tests stored, so each starts from a machine without
// the values.
void clearStored() {
    // Values are overwritten with zero or an empty string, not removed. The getters take both as
    // unset: with zeros stored, the first test still expects durations of 18000000 and 120000.
    for (const char* name :
         {"MulticamExportDuration", "MulticamExportDurationHigh", "MulticamExportSegDuration",
          "MulticamExportSegDurationHigh", "MulticamAutoSplit", "MulticamUseAudio"})
        software().WriteDword("Halvex", name, 0);
    for (const char* name : {"MulticamExportDir", "OnAirExportDir"})
        software().WriteString("Halvex", name, "");
}

std::string text(const char* s) {
    return s;
}

class ExportFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        clearStored();
        base = ptest::FreshFolder();
        ASSERT_EQ(project.New(base.c_str(), "Gala"), 0);
    }
    // Takes a pointer to a const getter that fills a caller's buffer, so one helper serves both
    // GetAvInFolder and GetTmpFolder. The buffer starts zeroed, which keeps the returned text
    // terminated.
    std::string folder(int (CProject::*get)(char*) const) {
        char out[260] = {};
        (project.*get)(out);
        return out;
    }
    std::string base;
    CProject project;
};

}  // namespace

TEST_F(ExportFeatures, NewProjectDefaultsAndFolders) {
    char dir[260] = {};
    ASSERT_EQ(project.GetMulticamExportDir(dir), 0);
    EXPECT_EQ(text(dir), folder(&CProject::GetAvInFolder));
    EXPECT_EQ(project.GetMulticamExportDuration(), 18000000);
    EXPECT_EQ(project.GetMulticamExportSegDuration(), 120000);
    EXPECT_EQ(project.GetMulticamAutoSplit(), 0);
    EXPECT_EQ(project.GetMulticamUseAudio(), 0);
    // Defaults become members only; nothing is written.
    EXPECT_EQ(software().ReadDword("Halvex", "MulticamExportDuration", 7), 0u);

    ASSERT_EQ(project.GetOnAirExportDir(dir), 0);
    EXPECT_EQ(text(dir), folder(&CProject::GetTmpFolder));
    // Reading back an empty string shows that GetOnAirExportDir returned the Tmp folder without
    // storing it.
    std::string stored = "unchanged";
    software().ReadString("Halvex", "OnAirExportDir", "unchanged", &stored);
    EXPECT_EQ(stored, "");
    ASSERT_EQ(project.SetOnAirExportDir("/srv/onair/"), 0);
    ASSERT_EQ(project.GetOnAirExportDir(dir), 0);
    EXPECT_EQ(text(dir), "/srv/onair/");

    EXPECT_EQ(project.GetMulticamExportDir(nullptr), -1);
    EXPECT_EQ(project.GetOnAirExportDir(nullptr), -1);
    EXPECT_EQ(project.SetMulticamExportDir(nullptr), -1);
    EXPECT_EQ(project.SetOnAirExportDir(nullptr), -1);
}

// What the setters store comes back in the next run of the program (a new
// project object), durations above 32 bits whole.
TEST_F(ExportFeatures, MulticamValuesComeBackAfterARestart) {
    // 5000000000 is 1 * 4294967296 + 705032704, so the value read under the plain name must be
    // 705032704 while the getter still returns the whole number.
    const int64_t longDuration = INT64_C(5000000000);
    ASSERT_EQ(project.SetMulticamExportDir("/media/multicam/"), 0);
    project.SetMulticamExportDuration(longDuration);
    project.SetMulticamExportSegDuration(90000);
    project.SetMulticamAutoSplit(1);
    project.SetMulticamUseAudio(1);
    // The low 32 bits under the value's own name, as before.
    EXPECT_EQ(software().ReadDword("Halvex", "MulticamExportDuration", 0),
              static_cast<uint32_t>(longDuration));

    CProject next;
    ASSERT_EQ(next.New(base.c_str(), "Next"), 0);
    char dir[260] = {};
    next.GetMulticamExportDir(dir);
    EXPECT_EQ(text(dir), "/media/multicam/");
    EXPECT_EQ(next.GetMulticamExportDuration(), longDuration);
    EXPECT_EQ(next.GetMulticamExportSegDuration(), 90000);
    EXPECT_EQ(next.GetMulticamAutoSplit(), 1);
    EXPECT_EQ(next.GetMulticamUseAudio(), 1);
}

TEST_F(ExportFeatures, SettingsFileRoundTripsAllFiveFields) {
    const std::string file = base + "/multicam.set";
    EXPECT_EQ(project.SaveMulticamSettings(file.c_str()), 0);
    // The 8-byte duration sits at offset 260 and ends at 268, which leaves 16 bytes after it in
    // the 284.
    ASSERT_EQ(ptest::FileSize(file), 284);
    // Defaults are saved as such.
    const auto fresh = ptest::ReadBytes(file);
    int64_t duration = 0;
    std::memcpy(&duration, fresh.data() + 260, 8);
    EXPECT_EQ(duration, 18000000);

    project.SetMulticamExportDir("/x/y/");
    // Cut to 32 bits, this duration would come back as 17.
    project.SetMulticamExportDuration(INT64_C(4294967296) + 17);
    project.SetMulticamExportSegDuration(250);
    project.SetMulticamAutoSplit(1);
    project.SetMulticamUseAudio(0);
    ASSERT_EQ(project.SaveMulticamSettings(file.c_str()), 0);
    const auto saved = ptest::ReadBytes(file);
    ASSERT_EQ(saved.size(), 284u);

    // Without this reset the second project could pick the values up from the store, and the load
    // would prove nothing.
    clearStored();
    CProject other;
    ASSERT_EQ(other.New(base.c_str(), "Other"), 0);
    ASSERT_EQ(other.LoadMulticamSettings(file.c_str()), 0);
    char dir[260] = {};
    other.GetMulticamExportDir(dir);
    EXPECT_EQ(text(dir), "/x/y/");
    EXPECT_EQ(other.GetMulticamExportDuration(), INT64_C(4294967296) + 17);
    EXPECT_EQ(other.GetMulticamExportSegDuration(), 250);
    EXPECT_EQ(other.GetMulticamAutoSplit(), 1);
    EXPECT_EQ(other.GetMulticamUseAudio(), 0);
    const std::string again = base + "/again.set";
    ASSERT_EQ(other.SaveMulticamSettings(again.c_str()), 0);
    // Equal bytes also mean that whatever follows the short path "/x/y/" in its field is the same
    // in both saves.
    EXPECT_EQ(ptest::ReadBytes(again), saved);

    EXPECT_EQ(other.LoadMulticamSettings(nullptr), -1);
    EXPECT_EQ(other.LoadMulticamSettings((base + "/missing.set").c_str()), -1);
    ptest::WriteBytes(base + "/empty.set", {});
    EXPECT_EQ(other.LoadMulticamSettings((base + "/empty.set").c_str()), -1);
    EXPECT_EQ(other.SaveMulticamSettings(nullptr), -1);
    // A save does not create missing folders; it fails with -1.
    EXPECT_EQ(other.SaveMulticamSettings((base + "/no/such/folder.set").c_str()), -1);
}
