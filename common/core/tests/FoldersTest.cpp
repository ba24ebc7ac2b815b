/*
 * Exercises the folder, path-text, buffer, binary-file and current-folder helpers on real files in
 * test folders. The first test points the XDG variables at a scratch tree, initialises the program
 * folders twice, then checks that shipped files serve as defaults while the program tree stays as
 * it was. The remaining tests feed edge values straight to the helpers and compare results, return
 * codes and files on disk. Environment variables, the current folder and the program folders
 * belong to the whole process, so the tests that change the first two put them back before they
 * end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/core/ProgramFolders.h"
#include "common/core/tests/TestDir.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace {

// Lists every entry below root with its size and change time, so a test
// sees any file made, changed or removed there.
std::string TreeState(const fs::path& root) {
    // One line per entry, compared as a whole text before and after. The change time catches a
    // file rewritten with the same bytes, which the size alone would miss. The error_code
    // overloads keep an unreadable entry from throwing.
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::error_code ec;
        out += e.path().string() + " " +
            std::to_string(e.is_regular_file(ec) ? e.file_size(ec) : 0) + " " +
            std::to_string(e.last_write_time(ec).time_since_epoch().count()) + "\n";
    }
    return out;
}

// The program folder is read only; what a run writes goes to the user's
// folders, taken from the XDG variables.
TEST(ProgramFolders, RunsWriteOnlyIntoTheUsersFolders) {
    const fs::path dir = MakeTestDir("progfolders");
    const fs::path program = dir / "program", user = dir / "user";
    fs::create_directories(program / "Data");
    WriteTextFile(program / "MainConfig.cfg", "shipped");
    const std::string before = TreeState(program);
    // Copied into strings, because the pointer from getenv may not survive the setenv calls below.
    // A variable that was not set gets no entry here.
    std::vector<std::pair<const char*, std::string>> saved;
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        if (const char* value = std::getenv(v)) saved.emplace_back(v, value);
    setenv("XDG_CONFIG_HOME", (user / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (user / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (user / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored

    // With false only the temporary folder is needed: it must exist already, while no config
    // folder does. The later call with true makes the user's folders.
    ASSERT_EQ(InitProgramFolders(false, program.string()), 0);
    // Taken once and read again after the second initialisation, so the later checks see what that
    // call left in the same object.
    const ProgramFolders& f = GetProgramFolders();
    EXPECT_EQ(f.tmp, (user / "cache/DmxHalvex/Tmp").string());
    EXPECT_TRUE(fs::is_directory(f.tmp));
    EXPECT_FALSE(fs::exists(f.config));
    ASSERT_EQ(InitProgramFolders(true, program.string()), 0);
    ASSERT_EQ(InitProgramFolders(true, program.string()), 0);  // again: no change, no error
    // What the user saves of fixtures and effects is the user's too.
    for (const std::string& made :
         {f.config, f.state, f.winPresets, f.exportFolder, f.fixturesCustom, f.effectMacro,
          f.effectsEfxCustom, f.effectsTfxCustom})
        EXPECT_TRUE(fs::is_directory(made)) << made;
    EXPECT_EQ(f.fixturesCustom, (user / "data/DmxHalvex/Fixtures/Custom").string());
    EXPECT_EQ(f.fixtures, (program / "Fixtures").string());
    // The relative XDG_STATE_HOME was ignored, so the state folder falls back to .local/state
    // under the home folder.
    EXPECT_EQ(f.state, hx::homeDir() + "/.local/state/DmxHalvex");
    EXPECT_EQ(f.data, (program / "Data").string());  // shipped: read where installed
    EXPECT_EQ(f.winPresets, (user / "data/DmxHalvex/WinPresets").string());

    // A shipped file is the default of the user's copy, which then is the
    // user's own: the shipped one is never written.
    const std::string mine = UserFileWithDefault(f.config, "MainConfig.cfg");
    EXPECT_EQ(mine, (user / "config/DmxHalvex/MainConfig.cfg").string());
    EXPECT_EQ(ReadTextFile(mine), "shipped");
    WriteTextFile(mine, "changed");
    // A second request must find the user's file and leave it alone. Copying the default again
    // would turn "changed" back into "shipped".
    EXPECT_EQ(ReadTextFile(UserFileWithDefault(f.config, "MainConfig.cfg")), "changed");
    // No such file is shipped, so there is no default to copy: the call still gives a path, but
    // creates nothing there.
    EXPECT_FALSE(fs::exists(UserFileWithDefault(f.config, "PrjConfig.cfg")));
    // Covers everything so far: both ways of initialising, the copied default and the write to the
    // user's copy.
    EXPECT_EQ(TreeState(program), before);

    char buf[kPathBufferSize];
    GetTfxCustomFolder(buf);
    EXPECT_EQ(std::string(buf), (user / "data/DmxHalvex/Effects/Tfx/Custom").string());

    // What lies in the program folder, however it is spelled, is only read.
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(program, dir / "link");
    // Both ".." and the symlink have to be resolved before comparing, and the comparison must end
    // at a whole folder name, or "programme" would pass as "program". Several of these files do
    // not exist, so the answer cannot depend on the file being there.
    const struct {
        fs::path path;
        bool inside;
    } places[] = {{program, true},
                  {program / "Fixtures/[01]Generic/Dimmer.FIX", true},
                  {program / "../program/Data", true},
                  {dir / "link/Stage3D/x.t3pj", true},
                  {dir / "programme", false},  // a name that only starts the same
                  {dir / "elsewhere/x.FIX", false},
                  {f.fixturesCustom + "/x.FIX", false},
                  {"", false}};
    for (const auto& p : places) EXPECT_EQ(IsInProgramFolder(p.path.string()), p.inside) << p.path;
    // Eight bytes hold seven characters and the terminator; the real path is longer and gets cut.
    char small[8];
    GetDataFolder(small, sizeof small);  // bounded
    EXPECT_EQ(std::strlen(small), 7u);
    GetDataFolder(nullptr);
    EXPECT_EQ(f.programDrive, 3);
    // Unset all four first, then set the saved ones, so a variable that was absent before the test
    // is absent again.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(v);
    for (const auto& [name, value] : saved) setenv(name, value.c_str(), 1);
}

TEST(ProgramFolders, PathTexts) {
    char out[kPathBufferSize];
    // Both slash and backslash separate folders. When no separator counts, the folder and the name
    // are each the whole text, as for "b.txt". A leading dot or separator is passed over, so
    // ".profile" has no extension.
    const struct {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
        const char* stripped;
    } cases[] = {
        {"C:\\a\\b.txt", "C:\\a\\", "b.txt", ".txt", "C:\\a\\b"},
        {"/home/u/b.txt", "/home/u/", "b.txt", ".txt", "/home/u/b"},
        {"b.txt", "b.txt", "b.txt", ".txt", "b"},
        {".profile", ".profile", ".profile", "", ".profile"},
        {"/a.d/file", "/a.d/", "file", "", "/a.d/file"},  // a folder's dot is no extension
        {"\\x", "\\x", "\\x", "", "\\x"},  // the first character never counts
    };
    for (const auto& c : cases) {
        GetFolderPart(c.path, out);
        EXPECT_STREQ(out, c.folder) << c.path;
        GetFileNamePart(c.path, out);
        EXPECT_STREQ(out, c.name) << c.path;
        GetExtensionPart(c.path, out);
        EXPECT_STREQ(out, c.ext) << c.path;
        // StripExtension edits its argument in place, so it needs a writable copy instead of the
        // literal.
        std::strcpy(out, c.path);
        StripExtension(out);
        EXPECT_STREQ(out, c.stripped) << c.path;
    }
    std::strcpy(out, "C:\\\\Data\\\\x");
    CollapseDoubleBackslashes(out);
    EXPECT_STREQ(out, "C:\\Data\\x");
    std::strcpy(out, "a\\\\\\b");  // three in a row become two
    CollapseDoubleBackslashes(out);
    EXPECT_STREQ(out, "a\\\\b");
    // The cut falls between the two backslashes, so the folder keeps one at its end.
    std::strcpy(out, "C:\\a\\\\");
    CutAtDoubleBackslash(out);
    EXPECT_STREQ(out, "C:\\a\\");

    // Four bytes leave room for "abc" and the terminator.
    char tiny[4];
    GetFileNamePart("/x/abcdef", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "abc");
    // Drives are numbered by letter, D being 4; a null path counts as 3, the number of C.
    EXPECT_EQ(GetDriveNumber("D:\\x"), 4);
    EXPECT_EQ(GetDriveNumber(nullptr), 3);
    // The drive C root stands for the home folder. A relative path only has its backslashes turned
    // into slashes.
    EXPECT_EQ(MapDefaultLocation("C:\\Noname"), std::string(std::getenv("HOME")) + "/Noname");
    EXPECT_EQ(MapDefaultLocation("Sub\\Dir\\File.Prj"), "Sub/Dir/File.Prj");  // case kept
}

TEST(ProgramFolders, VersionAndBuffers) {
    // The first three numbers are joined with dots and the fourth is dropped; a text with too few
    // numbers gives an empty version.
    EXPECT_EQ(ProductVersionFromResourceText("26, 8, 0, 0"), "26.8.0");
    EXPECT_EQ(ProductVersionFromResourceText("7"), "");
    char v[kPathBufferSize];
    EXPECT_EQ(GetProductVersionText(v), 0);
    EXPECT_NE(std::string(v).find('.'), std::string::npos);
    EXPECT_EQ(GetProductVersionText(nullptr), -1);

    std::string shown;
    const AllocBuffersReport report = [&](const char* text, const char* caption) {
        shown = std::string(caption) + ": " + text;
    };
    // Each 100-byte buffer is rounded up to a multiple of 32, here 128, so the last byte of the
    // two is at index 255.
    void* block = AllocBuffers(2, 100, 10, 32, nullptr, report);  // 2 x 128 bytes
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 4096, 0u);
    EXPECT_EQ(static_cast<char*>(block)[255], 0);  // zero-filled
    static_cast<char*>(block)[255] = 1;
    // Takes the address of the pointer so that it can null it, leaving the caller no stale block.
    FreeBuffers(&block);
    EXPECT_EQ(block, nullptr);
    EXPECT_TRUE(shown.empty());
    // A count of 1001 is reported, but the report is a warning and does not stop the allocation.
    block = AllocBuffers(1001, 16, 0, 0, nullptr, report);
    EXPECT_EQ(shown, "AllocBuffers Error: iNumBuffers Memory Error!");
    EXPECT_NE(block, nullptr);  // still allocated
    FreeBuffers(&block);
    shown.clear();
    EXPECT_EQ(AllocBuffers(-1, 16, 0, 0, &shown, report), nullptr);  // quiet
    EXPECT_TRUE(shown.empty());
    // 1000 times 0x7fffffff is about 2.1e12. In 32-bit arithmetic that could wrap to a small size
    // and appear to succeed.
    EXPECT_EQ(AllocBuffers(1000, 0x7fffffff, 0x7fffffff, 0, nullptr),
              nullptr);  // absurd size: null
}

TEST(ProgramFolders, BinaryFilesAndCopies) {
    const fs::path dir = MakeTestDir("binfiles");
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(OpenBinaryFile(missing.c_str(), true), nullptr);
    // With false a missing file is created; with true, as above, it is an error and gives null.
    FILE* f = OpenBinaryFile(missing.c_str(), false);
    ASSERT_NE(f, nullptr);
    // Ranges run from the first offset up to, but not including, the second: 0 to 5 is five bytes,
    // 3 to 3 is none.
    EXPECT_EQ(WriteFileRange(0, 5, "hello", f), 5);
    EXPECT_EQ(WriteFileRange(10, 12, "!!", f), 2);
    char buf[16] = {};
    EXPECT_EQ(ReadFileRange(3, 3, buf, f), 0);
    EXPECT_EQ(ReadFileRange(1, 4, buf, f), 3);
    EXPECT_STREQ(buf, "ell");
    CloseBinaryFile(f);

    const fs::path dst = dir / "dst";
    WriteTextFile(dst, "keep");
    // A missing source counts as success and must not touch the destination, so the source has to
    // be found before the destination is emptied.
    EXPECT_EQ(CopyFileContents(dst.c_str(), (dir / "nosource").c_str()), 0);
    EXPECT_EQ(ReadTextFile(dst), "keep");
    const std::string big(5000, 'q');
    WriteTextFile(dir / "src", big);
    EXPECT_EQ(CopyFileContents(dst.c_str(), (dir / "src").c_str()), 0);
    EXPECT_EQ(ReadTextFile(dst), big);
    // A destination that cannot be written leaves nothing half-written.
    EXPECT_EQ(CopyFileContents((dir / "no/such/dst").c_str(), (dir / "src").c_str()), -1);
}

// The current folder is shared by the whole process. The checks here are all EXPECT, so a failed
// one still reaches RestoreCurrentDir and later tests do not start in the wrong folder.
TEST(ProgramFolders, CurrentFolderSaveAndRestore) {
    const fs::path dir = MakeTestDir("cwd");
    char saved[kSavedDirBufferSize];
    int drive = 0;
    SaveCurrentDir(saved, &drive);
    EXPECT_EQ(drive, 3);
    EXPECT_EQ(ChangeToFolder(dir.c_str()), 0);
    EXPECT_EQ(fs::current_path(), dir);
    EXPECT_EQ(ChangeToFolder((dir / "nope").c_str()), -1);
    EXPECT_EQ(ChangeToFolder(nullptr), 0);
    RestoreCurrentDir(saved, drive);
    EXPECT_EQ(fs::current_path().string(), std::string(saved));
}

}  // namespace
