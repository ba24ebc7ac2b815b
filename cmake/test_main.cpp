// Common main() for every test program: makes the private folders that the
// test environment points HOME, XDG_* and the settings store at, then runs
// GoogleTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {
void makeFolderFromEnv(const char* var, std::filesystem::perms perms) {
    const char* value = std::getenv(var);
    if (value == nullptr || *value == '\0') return;
    std::error_code ec;
    std::filesystem::create_directories(value, ec);
    std::filesystem::permissions(value, perms, ec);
}
}  // namespace

int main(int argc, char** argv) {
    using std::filesystem::perms;
    makeFolderFromEnv("HOME", perms::owner_all);
    makeFolderFromEnv("XDG_CONFIG_HOME", perms::owner_all);
    makeFolderFromEnv("XDG_RUNTIME_DIR", perms::owner_all);
    makeFolderFromEnv("HALVEX_TEST_TMP", perms::owner_all);
    if (const char* reg = std::getenv("HALVEX_REGISTRY")) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(reg).parent_path(), ec);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
