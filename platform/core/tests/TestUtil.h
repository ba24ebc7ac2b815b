#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hxtest {

// The helper program the process and IPC tests start as a child.
inline const std::string kCoreHelper = HX_CORE_HELPER;

// A fresh folder below the test's private temp folder.
inline std::string tempDir(const std::string& name) {
    const char* base = std::getenv("HALVEX_TEST_TMP");
    std::filesystem::path p = base && *base ? base : std::filesystem::temp_directory_path();
    p /= name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace hxtest
