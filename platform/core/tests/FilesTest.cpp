/*
 * Checks the path helpers, folder listing and shared-library loading against real files and one
 * real plugin, HX_TEST_PLUGIN. The lookup and listing tests build a small tree below
 * hxtest::tempDir with touch() and compare what the helpers return with what they put there. The
 * DynamicLibrary tests open the plugin through objects of their own, while the LazyLibrary test
 * goes through the shared g_testModule. That object must still be unloaded when its test begins,
 * so no other test may call HalvexTestAnswer() through the forwarder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "TestUtil.h"
#include "platform/core/DirList.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/LazyLibrary.h"
#include "platform/core/Paths.h"

// The test module's function, as a forwarder that loads the module on its
// first call (hidden: the module's own definition is not replaced).
extern "C" __attribute__((visibility("hidden"))) int HalvexTestAnswer();
namespace {
constexpr const char* kTestModule[] = {HX_TEST_PLUGIN};
hx::LazyLibrary g_testModule("the test module", kTestModule);
}  // namespace
HX_LAZY_FUNCTION(g_testModule, int, HalvexTestAnswer, (), ())

namespace {

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// caller lists or opens the file. The folder must already exist.
void touch(const std::string& path, size_t bytes = 0) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(Paths, NamesAndComparisons) {
    EXPECT_EQ(hx::normalizeSeparators("Media\\Clips\\A.avi"), "Media/Clips/A.avi");
    EXPECT_TRUE(hx::iequals("Device_SdiGlOut.SO", "device_sdiglout.so"));
    EXPECT_FALSE(hx::iequals("abc", "abcd"));
    EXPECT_LT(hx::icompare("alpha", "BETA"), 0);
    EXPECT_EQ(hx::icompare("Same", "sAME"), 0);
    EXPECT_TRUE(hx::iendsWith("Clip.AVI", ".avi"));

    // A plain name is one path component: either kind of slash rules it out, as do the empty name
    // and the exact names "." and "..". Leading dots alone do not, so "..hidden" passes.
    struct {
        const char* name;
        bool plain;
    } names[] = {{"clip.avi", true}, {"", false},        {".", false},
                 {"..", false},      {"a/b", false},     {"a\\b", false},
                 {"/abs", false},    {"..hidden", true}, {"name with space", true}};
    for (auto& n : names) EXPECT_EQ(hx::isPlainName(n.name), n.plain) << n.name;

    // The pattern must cover the whole name, so "*.so" refuses "lib.so.1", and ? takes exactly one
    // character, so "a?c" refuses "ac". "*.*" is special: it accepts README although that has no
    // dot.
    struct {
        const char* pattern;
        const char* name;
        bool ci, match;
    } wild[] = {{"Device_*.so", "Device_NdiSend.so", true, true},
                {"device_*.SO", "Device_NdiSend.so", true, true},
                {"device_*.SO", "Device_NdiSend.so", false, false},
                {"*.*", "README", true, true},
                {"a?c", "abc", true, true},
                {"a?c", "ac", true, false},
                {"*x*y", "axbxcy", true, true},
                {"*.so", "lib.so.1", true, false}};
    for (auto& w : wild)
        EXPECT_EQ(hx::wildcardMatch(w.pattern, w.name, w.ci), w.match)
            << w.pattern << " " << w.name;

    EXPECT_EQ(hx::fileNamePart("a\\b/c.txt"), "c.txt");
    EXPECT_EQ(hx::folderPart("/x/y/z"), "/x/y");
    EXPECT_EQ(hx::joinPath("/x/", "y"), "/x/y");
    EXPECT_EQ(hx::extensionPart("dir.d/file"), "");
    EXPECT_EQ(hx::extensionPart("clip.Avi"), ".Avi");
    EXPECT_EQ(hx::mapWindowsPath("C:\\Noname"), hx::homeDir() + "/Noname");
    EXPECT_EQ(hx::mapWindowsPath("Media\\x"), "Media/x");
    EXPECT_FALSE(hx::executableDir().empty());
    EXPECT_TRUE(std::filesystem::exists(hx::executablePath()));
}

TEST(Paths, CaseInsensitiveLookupKeepsTheCaseOnDisk) {
    const std::string dir = hxtest::tempDir("paths");
    std::filesystem::create_directories(dir + "/Media/Clips");
    touch(dir + "/Media/Clips/Intro.AVI");
    EXPECT_EQ(hx::findPathCaseInsensitive(dir + "\\media\\CLIPS\\intro.avi"),
              dir + "/Media/Clips/Intro.AVI");
    EXPECT_EQ(hx::findPathCaseInsensitive(dir + "/Media/Clips/Intro.AVI"),
              dir + "/Media/Clips/Intro.AVI");
    EXPECT_FALSE(hx::findPathCaseInsensitive(dir + "/media/none.avi").has_value());
}

TEST(DirList, WildcardsSortingAndEntryData) {
    const std::string dir = hxtest::tempDir("dirlist");
    touch(dir + "/b.AVI", 10);
    touch(dir + "/a.avi", 3);
    touch(dir + "/c.txt");
    std::filesystem::create_directories(dir + "/Sub.avi");

    const auto all = hx::listDir(dir);
    ASSERT_EQ(all.size(), 4u);
    // Sorting ignores case. In byte order "Sub.avi" would come first, since 'S' (83) is below 'a'
    // (97).
    EXPECT_EQ(all[0].name, "a.avi");
    EXPECT_EQ(all[1].name, "b.AVI");
    EXPECT_EQ(all[3].name, "Sub.avi");
    EXPECT_EQ(all[0].size, 3u);
    EXPECT_EQ(all[1].path, dir + "/b.AVI");
    EXPECT_TRUE(all[3].isFolder);
    EXPECT_GT(all[0].modifiedNs, 0);
    EXPECT_GT(all[0].createdNs, 0);

    hx::DirListOptions filesOnly;
    filesOnly.includeFolders = false;
    EXPECT_EQ(hx::listDir(dir, "*.avi", filesOnly).size(), 2u);
    hx::DirListOptions exact;
    exact.caseInsensitive = false;
    EXPECT_EQ(hx::listDir(dir, "*.avi", exact).size(), 2u);  // a.avi and Sub.avi
    // Starts as true so that the false below shows listDir set it. An empty list alone does not
    // tell a missing folder from one without matches.
    bool ok = true;
    EXPECT_TRUE(hx::listDir(dir + "/missing", "*", {}, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(DynamicLibrary, LoadsFindsSymbolsAndReportsErrors) {
    const std::string plugin = HX_TEST_PLUGIN;
    const std::string folder = hx::folderPart(plugin);
    // Fits the device_ prefix but not the .so ending, so findLibraries has to pass over it. It
    // serves again below as an existing file that is no library.
    touch(folder + "/Device_Zz.txt");
    const auto found = hx::findLibraries(folder, "device_*.so");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], plugin);

    hx::DynamicLibrary lib;
    ASSERT_TRUE(lib.open(plugin)) << lib.error();
    auto fn = lib.function<int (*)()>("HalvexTestAnswer");
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(lib.symbol("NoSuchSymbol"), nullptr);
    EXPECT_FALSE(lib.error().empty());

    hx::DynamicLibrary bad;
    EXPECT_FALSE(bad.open(folder + "/Device_Zz.txt"));
    EXPECT_FALSE(bad.error().empty());
}

TEST(LazyLibrary, LoadsOnTheFirstCallAndEndsTheProgramOnAMissingPiece) {
    EXPECT_FALSE(g_testModule.loaded());
    EXPECT_EQ(HalvexTestAnswer(), 42);
    EXPECT_TRUE(g_testModule.loaded());
    EXPECT_EQ(HalvexTestAnswer(), 42);
    // Nothing can answer in place of a function that is not there.
    EXPECT_DEATH(g_testModule.symbol("NoSuchFunction"), "the test module has no function");
    static constexpr const char* kMissing[] = {"libhalvex-no-such-library.so.0"};
    static hx::LazyLibrary missing("a missing set", kMissing);
    // A missing library is no error when the object is constructed; the first symbol lookup tries
    // the load and ends the program. EXPECT_DEATH runs that in a child process, so this one goes
    // on.
    EXPECT_DEATH(missing.symbol("f"), "cannot load a missing set");
}

// A library that another user could have changed is not loaded: neither a
// file nor a folder that others may write, nor (in a privileged run, the
// only one that can make them) another user's file or folder.
TEST(DynamicLibrary, RefusesWhatOthersCanWrite) {
    namespace fs = std::filesystem;
    const fs::path folder = hxtest::tempDir("plugin-rights");
    fs::permissions(folder, fs::perms(0755));
    const fs::path copy = folder / "Device_Rights.so";
    fs::copy_file(HX_TEST_PLUGIN, copy);
    fs::permissions(copy, fs::perms(0755));
    const fs::path link = folder.parent_path() / "plugin-rights-link.so";
    fs::remove(link);
    fs::create_symlink(copy, link);
    // Each call uses a new object, so no error text carries over, and checks that there is an
    // error text exactly when the load fails.
    auto loads = [](const fs::path& p) {
        hx::DynamicLibrary lib;
        const bool ok = lib.open(p.string());
        EXPECT_EQ(ok, lib.error().empty()) << lib.error();
        return ok;
    };
    ASSERT_TRUE(loads(copy));
    // 0757 lets others write but not the group, 0777 lets both. The sticky bit in 01777 limits
    // deletion, not the creation of files, and the folder is still refused.
    const struct {
        fs::path target;
        unsigned mode;
    } open[] = {{copy, 0757}, {copy, 0777}, {folder, 0777}, {folder, 01777}};
    for (const auto& o : open) {
        fs::permissions(o.target, fs::perms(o.mode));
        EXPECT_FALSE(loads(copy)) << o.target << " " << std::oct << o.mode;
        EXPECT_FALSE(loads(link)) << "through a link";
        fs::permissions(o.target, fs::perms(0755));
    }
    ASSERT_TRUE(loads(copy));
    for (const fs::path& p : {copy, folder}) {
        // Where the change of owner succeeds, the mode is still 0755, so the refusal below comes
        // from the ownership alone.
        if (::chown(p.c_str(), 65534, 65534) != 0) continue;  // not privileged
        EXPECT_FALSE(loads(copy)) << p;
        // Ours, but writable by a group that is not ours alone.
        ASSERT_EQ(::chown(p.c_str(), ::geteuid(), 65534), 0);
        EXPECT_TRUE(loads(copy)) << p;
        // The foreign group did not matter under 0755, which gives it no write bit; 0775 adds that
        // bit and the load is refused.
        fs::permissions(p, fs::perms(0775));
        EXPECT_FALSE(loads(copy)) << p;
        fs::permissions(p, fs::perms(0755));
        ASSERT_EQ(::chown(p.c_str(), ::geteuid(), ::getegid()), 0);
    }
    EXPECT_TRUE(loads(copy));
    fs::remove(link);
    fs::remove_all(folder);
}

}  // namespace
