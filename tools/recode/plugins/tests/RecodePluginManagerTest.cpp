// The recode tool's plug-in manager on a program folder of its own: the real
// AVI recode and WAV export plug-ins, a probe plug-in that logs its start and
// release, a library without entry points and a file that is no library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/TraceLog.h"
#include "tools/recode/plugins/RecodePluginManager.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty list, so a missing log and an empty one look the
// same to the tests.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string NameOf(MixDevice* d) {
    // GetName is given no size, so the buffer takes the plug-in interface's own constant and
    // starts zeroed.
    char name[kDeviceNameSize] = {};
    d->GetName(name);
    return name;
}

// Builds a small program folder anew for each test and points the probe's log into it.
// HALVEX_TEST_TMP and HALVEX_BIN_DIR must be set in the environment.
class RecodePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(std::getenv("HALVEX_TEST_TMP")) / "recode-program";
        // Leftovers of an earlier run must go: create_symlink fails on a name that exists, and the
        // probe appends to its log, so old lines would upset the comparisons.
        fs::remove_all(root);
        const fs::path exp = root / "ExpDevices";
        fs::create_directories(exp);
        const fs::path bin = std::getenv("HALVEX_BIN_DIR");
        fs::create_symlink(bin / "ExpDevices" / "Recode_MjpegAvi.so", exp / "Recode_MjpegAvi.so");
        fs::create_symlink(bin / "ExpDevices" / "Export_PcmWave.so", exp / "Export_PcmWave.so");
        fs::create_symlink(fs::path(RECODE_PROBE_DIR) / "Recode_Probe.so", exp / "Recode_Probe.so");
        fs::create_symlink(fs::path(RECODE_PROBE_DIR) / "Recode_NoExports.so",
                           exp / "Recode_NoExports.so");
        std::ofstream(exp / "Recode_Broken.so") << "not a library";
        log = root / "probe.log";
        // The probe looks this variable up for each line it writes, so it has to stay set until
        // the last manager has released its plug-ins.
        setenv("RECODE_PROBE_LOG", log.c_str(), 1);
    }
    void TearDown() override { unsetenv("RECODE_PROBE_LOG"); }

    fs::path root;
    fs::path log;
};

}  // namespace

TEST_F(RecodePlugins, LoadsTheRecodePluginsOnlyAndReleasesEachOnce) {
    TraceControl trace;
    trace.Open("", 0);
    g_pTrace = &trace;
    {
        // The inner block ends the manager's life before the last check of the log, so that the
        // destructor's release is counted too.
        RecodePluginManager manager(root.string());
        ASSERT_EQ(manager.Init(), 0);
        // The broken file is skipped; the library without entry points stays
        // loaded with no plug-in; the WAV export is not a recode plug-in.
        std::vector<std::string> loaded;
        for (const std::string& path : manager.LoadedLibraries())
            loaded.push_back(fs::path(path).filename().string());
        EXPECT_EQ(loaded,
                  (std::vector<std::string>{"Recode_MjpegAvi.so", "Recode_NoExports.so",
                                            "Recode_Probe.so"}));

        MixDeviceList devices;
        ASSERT_EQ(manager.GetExportDevices(&devices), 0);
        EXPECT_EQ(manager.GetExportDevices(nullptr), -1);
        // Three libraries give two devices, since the one without entry points brings none; front
        // and back are then the AVI and the probe device, in load order.
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(NameOf(devices.front()), "Halvex AV Recoder v1.5 (A/V) Encoder");
        EXPECT_EQ(NameOf(devices.back()), "Probe Encoder");
        EXPECT_EQ(manager.TargetDevices().size(), 2u);

        trace.Flush();
        const std::string text = trace.GetText();
        EXPECT_NE(text.find("DeviceManager initialized..."), std::string::npos);
        EXPECT_NE(text.find("Device Loaded:  Halvex AV Recoder v1.5 (A/V) Encoder \t VIn:0  "
                            "VOut:1  AIn:0  AOut:2"),
                  std::string::npos)
            << text;
        // The WAV plug-in lies in the same folder, so its name missing from the trace confirms
        // that the file pattern kept it out.
        EXPECT_EQ(text.find("Export Wave"), std::string::npos);
        EXPECT_EQ(Lines(log), (std::vector<std::string>{"init"}));

        // Loading again releases the earlier set first.
        ASSERT_EQ(manager.Init(), 0);
        // The order matters: loading the new set before releasing the old one would log init twice
        // in a row.
        EXPECT_EQ(Lines(log), (std::vector<std::string>{"init", "release", "init"}));
    }
    // Init traces through this global whenever it is not null, so it is cleared before the local
    // object it points to closes and goes.
    g_pTrace = nullptr;
    trace.Close();
    // The last line comes from the destructor: two starts, two releases, none doubled.
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"init", "release", "init", "release"}));
}

// A missing folder is no error: the search finds nothing, Init still returns 0 and both lists stay
// empty.
TEST_F(RecodePlugins, NoFolderMeansNoTargets) {
    fs::remove_all(root / "ExpDevices");
    RecodePluginManager manager(root.string());
    ASSERT_EQ(manager.Init(), 0);
    MixDeviceList devices;
    manager.GetExportDevices(&devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(manager.LoadedLibraries().empty());
}
