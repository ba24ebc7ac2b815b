/*
 * Works out the folders the program reads from and writes to, and keeps them in one process-wide
 * record that the folder getters, the helper lookup and the folder changes read.
 * InitProgramFolders fills that record, so it has to run before them; until then the paths are
 * empty. The record has no lock, so it must not be filled again while other threads read it. The
 * rest are independent helpers for path text, page-backed buffers and stdio files, most of which
 * accept null arguments and report trouble through their return value.
 */
#include "common/core/ProgramFolders.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"

#ifndef HALVEX_PRODUCT_VERSION_TEXT
// The build may define its own text; the last of the comma-separated numbers is dropped when the
// version is shown.
#define HALVEX_PRODUCT_VERSION_TEXT "0, 1, 0, 0"
#endif

namespace fs = std::filesystem;

namespace {

ProgramFolders g_folders;
int g_savedDrive = 3;
// The single slot for callers of SaveCurrentDir that pass no buffer: a second such save replaces
// the first, so these saves do not nest.
std::string g_savedDir;

bool IsSep(char c) {
    return c == '\\' || c == '/';
}

// A null out is ignored, and whether the text had to be cut is not passed on.
void CopyOut(const std::string& value, char* out, size_t outSize) {
    if (out != nullptr) CopyPathText(out, outSize, value);
}

// Index of the last separator at index >= 1, or -1.
long LastSep(const char* path) {
    for (long i = static_cast<long>(std::strlen(path)) - 1; i >= 1; --i)
        if (IsSep(path[i])) return i;
    return -1;
}

// Index of the extension's dot (not the first character, not inside a
// folder name), or -1.
long ExtensionDot(const char* path) {
    // Scanning from the end means the last dot counts: "a/b.tar.gz" gives the dot of ".gz". A
    // separator met first ends the search, so "a.b/c" has no extension, and neither has "a/.b",
    // whose dot starts the name.
    for (long i = static_cast<long>(std::strlen(path)) - 1; i >= 1; --i) {
        if (IsSep(path[i])) return -1;
        if (path[i] == '.') return IsSep(path[i - 1]) ? -1 : i;
    }
    return -1;
}

}  // namespace

// Copies what fits and always terminates it when outSize is at least 1. With outSize 5, "abcdef"
// becomes "abcd" and the result is false, which is how a caller learns that the path was cut.
bool CopyPathText(char* out, size_t outSize, const std::string& text) {
    if (out == nullptr || outSize == 0) return false;
    const size_t n = text.size() < outSize ? text.size() : outSize - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size();
}

std::string MapDefaultLocation(const std::string& path) {
    return hx::mapWindowsPath(path);
}

// Everything is built in a local record and moved into g_folders at the end. An empty
// programFolder means the folder of the running executable. Trailing separators are removed from
// either, so that names can be joined with one "/", but a lone "/" stays.
int InitProgramFolders(bool create, const std::string& programFolder) {
    ProgramFolders f;
    f.program = programFolder.empty() ? hx::executableDir() : programFolder;
    while (f.program.size() > 1 && IsSep(f.program.back())) f.program.pop_back();
    auto below = [](const std::string& base, const char* name) { return base + "/" + name; };
    f.config = hx::userFolder(hx::UserFolder::Config);
    f.userData = hx::userFolder(hx::UserFolder::Data);
    f.cache = hx::userFolder(hx::UserFolder::Cache);
    f.state = hx::userFolder(hx::UserFolder::State);
    f.runtime = hx::userFolder(hx::UserFolder::Runtime);
    f.tmp = below(f.cache, "Tmp");
    f.tmp3d = below(f.cache, "Tmp3D");
    // Made even when create is false, unlike the user folders further down, which are made only on
    // request.
    hx::makeUserFolder(f.tmp);
    f.data = below(f.program, "Data");
    f.winPresets = below(f.userData, "WinPresets");
    f.extPlugBin = below(f.program, "ExtPlugBin");
    f.exportFolder = below(f.userData, "Export");
    f.fixtures = below(f.program, "Fixtures");
    f.fixturesBase = below(f.program, "FixturesBase");
    f.fixtures3d = below(f.program, "Fixtures3D");
    f.stage3d = below(f.program, "Stage3D");
    f.fireworks = below(f.program, "Fireworks");
    f.viewer3d = below(f.program, "3dViewer");
    f.effects = below(f.program, "Effects");
    f.effectsEfx = below(f.effects, "Efx");
    f.effectsTfx = below(f.effects, "Tfx");
    f.effectThumbs = below(f.effects, "Thumbs");
    f.effectLuts = below(f.effects, "Luts");
    // What the user saves of fixtures and effects: the user's own, in the
    // same shape below the user's data folder as the shipped ones below the
    // program folder.
    const std::string userEffects = below(f.userData, "Effects");
    f.fixturesCustom = below(below(f.userData, "Fixtures"), "Custom");
    f.effectMacro = below(userEffects, "Macro");
    f.effectsEfxCustom = below(below(userEffects, "Efx"), "Custom");
    f.effectsTfxCustom = below(below(userEffects, "Tfx"), "Custom");
    if (create)
        for (const std::string* p :
             {&f.config, &f.state, &f.exportFolder, &f.winPresets, &f.fixturesCustom,
              &f.effectMacro, &f.effectsEfxCustom, &f.effectsTfxCustom})
            hx::makeUserFolder(*p);
    // Both drives come from the program path; one that starts with "/" has no drive letter and
    // gives 3.
    f.programDrive = f.dataDrive = GetDriveNumber(f.program.c_str());
    g_folders = std::move(f);
    return 0;
}

const ProgramFolders& GetProgramFolders() {
    return g_folders;
}

// True for the program folder itself and for what lies below it. An empty path, an uninitialised
// record or a path that cannot be resolved gives false.
bool IsInProgramFolder(const std::string& path) {
    const std::string& program = g_folders.program;
    if (program.empty() || path.empty()) return false;
    // Compared as the file system finds them: a link or "." or ".." in
    // either spelling still names the same place.
    std::error_code ec;
    // The weak form resolves the part that exists and keeps the remainder, so a file that has yet
    // to be created can be tested too.
    const fs::path where = fs::weakly_canonical(fs::path(hx::normalizeSeparators(path)), ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(fs::path(program), ec);
    if (ec) return false;
    // Whole path components are compared, not characters: with the program in /opt/app,
    // /opt/app/Data/x is inside while /opt/app2/x is not, though the text begins alike. An empty
    // component, as a trailing separator leaves, ends the comparison.
    auto r = root.begin();
    auto w = where.begin();
    for (; r != root.end() && !r->empty(); ++r, ++w)
        if (w == where.end() || *w != *r) return false;
    return true;
}

// The user's copy wins once it exists and is not overwritten here. When it is missing, the shipped
// file of the same name is copied into folder first. The user's path is returned in either case,
// even if nothing could be copied, so the caller still has to handle a file that does not open.
std::string UserFileWithDefault(const std::string& folder, const std::string& name) {
    const std::string mine = folder + "/" + name;
    struct stat st {};
    if (::stat(mine.c_str(), &st) != 0 && !g_folders.program.empty()) {
        const std::string shipped = g_folders.program + "/" + name;
        // The folder is made last in this chain, so none appears when there is no shipped file to
        // put in it.
        if (::stat(shipped.c_str(), &st) == 0 && S_ISREG(st.st_mode) && hx::makeUserFolder(folder))
            CopyFileContents(mine.c_str(), shipped.c_str());
    }
    return mine;
}

// Prefers the shipped helper when it is a regular file, or a link to one. The fallback beside the
// program is returned without checking that it exists.
std::string HelperProgramPath(const std::string& shipped, const std::string& built) {
    struct stat st {};
    if (!g_folders.extPlugBin.empty()) {
        const std::string path = g_folders.extPlugBin + "/" + shipped;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return g_folders.program + "/" + built;
}

// This getter and those after it copy out of g_folders; a path longer than the buffer is cut
// without notice, so callers should pass full-size path buffers.
void GetProgramFolder(char* out, size_t n) {
    CopyOut(g_folders.program, out, n);
}
void GetProgramTmpFolder(char* out, size_t n) {
    CopyOut(g_folders.tmp, out, n);
}
void GetDataFolder(char* out, size_t n) {
    CopyOut(g_folders.data, out, n);
}
void GetWinPresetsFolder(char* out, size_t n) {
    CopyOut(g_folders.winPresets, out, n);
}
void GetExtPlugBinFolder(char* out, size_t n) {
    CopyOut(g_folders.extPlugBin, out, n);
}
void GetFixturesFolder(char* out, size_t n) {
    CopyOut(g_folders.fixtures, out, n);
}
void GetFixturesCustomFolder(char* out, size_t n) {
    CopyOut(g_folders.fixturesCustom, out, n);
}
void GetFixturesBaseFolder(char* out, size_t n) {
    CopyOut(g_folders.fixturesBase, out, n);
}
void GetEffectsFolder(char* out, size_t n) {
    CopyOut(g_folders.effects, out, n);
}
void GetTfxCustomFolder(char* out, size_t n) {
    CopyOut(g_folders.effectsTfxCustom, out, n);
}
void GetEffectThumbsFolder(char* out, size_t n) {
    CopyOut(g_folders.effectThumbs, out, n);
}
void GetEffectMacroFolder(char* out, size_t n) {
    CopyOut(g_folders.effectMacro, out, n);
}

int GetDriveNumber(const char* path) {
    if (path == nullptr) return 3;
    const char c = path[0];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Clearing bit 0x20 turns a lower-case letter into upper case, and A counts as 1: 'd' is 100,
    // becomes 68 and gives 4.
    if (letter && path[1] == ':') return (c & ~0x20) - 64;
    return 3;  // one root: counts as C
}

// A null dir selects the internal slot, which RestoreCurrentDir reads when it is given null as
// well. A caller's own buffer must hold kSavedDirBufferSize bytes. If the current folder cannot be
// read, an empty text is saved, and restoring that leaves the folder unchanged.
int SaveCurrentDir(char* dir, int* drive) {
    char cwd[4096];
    const std::string current = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    if (drive != nullptr)
        *drive = 3;
    else
        g_savedDrive = 3;
    if (dir != nullptr)
        CopyPathText(dir, kSavedDirBufferSize, current);
    else
        g_savedDir = current;
    return 0;
}

void RestoreCurrentDir(const char* dir, int drive) {
    (void)drive;  // one root
    const std::string target = dir != nullptr ? std::string(dir) : g_savedDir;
    if (!target.empty() && ::chdir(target.c_str()) != 0)
        hx::platformLog(hx::kLogWarning, "cannot return to folder " + target);
}

// The working folder belongs to the whole process, so this changes how relative paths resolve in
// other threads too. The result is 0 even when the folder could not be entered; ChangeToFolder
// reports that case with -1.
int ChangeToProgramDir() {
    if (!g_folders.program.empty()) (void)::chdir(g_folders.program.c_str());
    return 0;
}

int ChangeToDataDir() {
    if (!g_folders.data.empty()) (void)::chdir(g_folders.data.c_str());
    return 0;
}

int ChangeToFolder(const char* path) {
    if (path == nullptr) return 0;
    return ::chdir(hx::normalizeSeparators(path).c_str()) == 0 ? 0 : -1;
}

std::string ProductVersionFromResourceText(const std::string& text) {
    std::string s;
    // Worked through for "0, 1, 0, 0": without spaces it is "0,1,0,0", cutting at the last comma
    // leaves "0,1,0", and the result is "0.1.0". A text without a comma gives an empty string.
    for (char c : text)
        if (c != ' ') s += c;
    const size_t comma = s.rfind(',');
    if (comma == std::string::npos) return {};
    s.resize(comma);
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}

int GetProductVersionText(char* out, size_t outSize) {
    if (out == nullptr) return -1;
    CopyPathText(out, outSize, ProductVersionFromResourceText(HALVEX_PRODUCT_VERSION_TEXT));
    return 0;
}

// Returns one zero-filled block for count buffers of equal stride, or null on failure. It has to
// be given back through FreeBuffers, not free, because the returned pointer lies one page inside
// the mapping.
void* AllocBuffers(int count, int size, int extra, int align, void* quiet,
                   const AllocBuffersReport& report) {
    // This check only reports, and only when quiet is null. A count above 1000 still goes on to
    // the allocation, while a negative one is turned away further down.
    if ((count < 0 || count > 1000) && quiet == nullptr) {
        if (report)
            report("iNumBuffers Memory Error!", "AllocBuffers Error");
        else
            hx::platformLog(hx::kLogError, "AllocBuffers Error: iNumBuffers Memory Error!");
    }
    int64_t one = static_cast<int64_t>(size) + extra;
    // Rounds the stride up to a multiple of align: size 90 plus extra 10 with align 64 gives (100
    // / 64 + 1) * 64 = 128. A stride that already fits is kept.
    if (align > 1 && one % align != 0) one = (one / align + 1) * align;
    const int64_t total = static_cast<int64_t>(count) * one;
    // Computed in 64 bits so that the product can be compared with the cap of 2^40 bytes before
    // anything is mapped.
    if (count <= 0 || one <= 0 || total <= 0 || total > (INT64_C(1) << 40)) return nullptr;
    // Anonymous mapping: page-aligned, zero-filled and committed lazily. One
    // leading page records the size for FreeBuffers.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    const size_t mapped = page + static_cast<size_t>(total);
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    *static_cast<size_t*>(base) = mapped;
    return static_cast<char*>(base) + page;
}

void* AllocBuffersDefault(int count, int size, int extra, int align, void* quiet) {
    return AllocBuffers(count, size, extra, align, quiet);
}

// Steps back one page to find the mapped size, so *block must be exactly the pointer AllocBuffers
// returned, not one moved into the block. The caller's pointer is cleared, which makes a second
// call with it do nothing.
void FreeBuffers(void** block) {
    if (block == nullptr || *block == nullptr) return;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    void* base = static_cast<char*>(*block) - page;
    ::munmap(base, *static_cast<size_t*>(base));
    *block = nullptr;
}

FILE* OpenBinaryFile(const char* path, bool readOnly) {
    if (path == nullptr) return nullptr;
    // The order matters: "rb+" keeps existing content, whereas "wb+" empties the file and so comes
    // only after it, to create a missing one. The last "rb" still gives read access to a file that
    // may not be written.
    FILE* f = std::fopen(path, readOnly ? "rb" : "rb+");
    if (f == nullptr && !readOnly) f = std::fopen(path, "wb+");
    if (f == nullptr && !readOnly) f = std::fopen(path, "rb");
    if (f != nullptr) std::rewind(f);
    return f;
}

void CloseBinaryFile(FILE* file) {
    if (file != nullptr) std::fclose(file);
}

// The range is half open: from 10 to 14 asks for the 4 bytes at 10 to 13. Fewer are returned when
// the file ends inside it, and 0 for an empty range or a failed seek.
int ReadFileRange(int from, int to, void* buffer, FILE* file) {
    if (to - from <= 0 || from < 0 || buffer == nullptr || file == nullptr) return 0;
    if (std::ftell(file) != from && std::fseek(file, from, SEEK_SET) != 0) return 0;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(to - from), file));
}

int WriteFileRange(int from, int to, const void* data, FILE* file) {
    if (to - from <= 0 || from < 0 || data == nullptr || file == nullptr) return 0;
    if (std::ftell(file) != from && std::fseek(file, from, SEEK_SET) != 0) return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(to - from), file));
}

int CopyFileContents(const char* destination, const char* source) {
    if (destination == nullptr || source == nullptr) return -1;
    struct stat st {};
    // A source that cannot be found counts as success: 0 is returned and the destination stays as
    // it was.
    if (::stat(source, &st) != 0) return 0;
    FILE* in = std::fopen(source, "rb");
    if (in == nullptr) return -1;
    // Copy beside the destination and rename over it, so a failed copy never
    // leaves a half-written destination.
    const std::string tmp = std::string(destination) + ".part~";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return -1;
    }
    char chunk[2000];
    bool ok = true;
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        if (std::fwrite(chunk, 1, got, out) != got) {
            ok = false;
            break;
        }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // The close is evaluated first so that it happens even after a failure, and its result counts
    // because buffered bytes may be written only then. The rename follows the close, so the
    // finished file is what replaces the destination.
    ok = (std::fclose(out) == 0) && ok;
    if (ok) ok = std::rename(tmp.c_str(), destination) == 0;
    if (!ok) {
        std::remove(tmp.c_str());
        return -1;
    }
    return 0;
}

void GetFolderPart(const char* path, char* out, size_t outSize) {
    if (path == nullptr || out == nullptr) return;
    const long sep = LastSep(path);
    // The folder keeps its trailing separator: "a/b.txt" gives "a/". Without a separator past
    // index 0 the whole path is copied, and GetFileNamePart does the same.
    if (sep < 0)
        CopyPathText(out, outSize, path);
    else
        CopyPathText(out, outSize, std::string(path, static_cast<size_t>(sep) + 1));
}

void GetFileNamePart(const char* path, char* out, size_t outSize) {
    if (path == nullptr || out == nullptr) return;
    const long sep = LastSep(path);
    CopyPathText(out, outSize, sep < 0 ? std::string(path) : std::string(path + sep + 1));
}

// The dot is part of the result: "a/b.txt" gives ".txt", and a name without an extension gives an
// empty string.
void GetExtensionPart(const char* path, char* out, size_t outSize) {
    if (path == nullptr || out == nullptr) return;
    const long dot = ExtensionDot(path);
    CopyPathText(out, outSize, dot < 0 ? std::string() : std::string(path + dot));
}

void StripExtension(char* path) {
    if (path == nullptr) return;
    const long dot = ExtensionDot(path);
    if (dot >= 0) path[dot] = '\0';
}

void CollapseDoubleBackslashes(char* path) {
    if (path == nullptr) return;
    char* w = path;
    for (const char* r = path; *r != '\0';) {
        // A pair of separators, of either kind or mixed, shrinks to its first one. The write
        // position never passes the read position, so the text can be rewritten in place.
        if (IsSep(r[0]) && IsSep(r[1])) {
            *w++ = r[0];
            r += 2;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

void CutAtDoubleBackslash(char* path) {
    if (path == nullptr) return;
    for (long i = static_cast<long>(std::strlen(path)) - 1; i >= 1; --i)
        if (IsSep(path[i]) && IsSep(path[i - 1])) {
            // Searching from the end finds the last pair, and its first separator survives: "a//b"
            // becomes "a/".
            path[i] = '\0';
            return;
        }
}
