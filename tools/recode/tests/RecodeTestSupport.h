// Folders and programs the recode tool's tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace recodetest {

// An empty folder of the test's own below its temporary folder.
inline std::filesystem::path TestDir(const std::string& name) {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(t ? t : "/tmp") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The analyser or encoder where the tool finds them in the program folder.
inline std::string Tool(const char* name) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return (std::filesystem::path(bin ? bin : ".") / "ExtPlugBin" / "Quaddex" / name).string();
}

}  // namespace recodetest
