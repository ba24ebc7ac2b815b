// The program starts, logs its start line into the monthly log file of its
// start folder and exits with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Process.h"

namespace fs = std::filesystem;

TEST(DmxHalvexStart, LogsStartAndExitsCleanly) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    // The variables are checked before use because building a path from a null pointer is
    // undefined.
    ASSERT_NE(bin, nullptr);
    ASSERT_NE(tmp, nullptr);
    const fs::path dir = fs::path(tmp) / "start";
    // Starts from an empty folder, so a log left by an earlier run cannot satisfy the checks
    // below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    hx::SpawnOptions options;
    options.workingDir = dir.string();
    std::string output;
    EXPECT_EQ(hx::runProcess({(fs::path(bin) / "DmxHalvex").string()}, 20000, &output, options), 0) << output;

    std::string log;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("OutFile_", 0) == 0) {
            // Binary mode keeps the carriage returns that the checks look for, on Windows too. If
            // several files match, the last one visited wins; if none does, log stays empty and
            // the checks fail.
            std::ifstream in(e.path(), std::ios::binary);
            log.assign(std::istreambuf_iterator<char>(in), {});
        }
    EXPECT_NE(log.find("[30] # Trace process started.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("DmxHalvex "), std::string::npos) << log;
    EXPECT_NE(log.find(" started.\r\n"), std::string::npos);
}
