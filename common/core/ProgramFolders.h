// Program folders and path helpers: the program's fixed sub-folders, saving
// and restoring the current folder, the product version text, aligned buffer
// blocks, binary file access by byte range and small operations on path texts.
//
// Paths use '/' here; texts read from files may still hold '\', and the text
// helpers treat both as separators. Drive letters do not exist: a path such as
// "C:\Noname" maps to "$HOME/Noname" (MapDefaultLocation). Every copy into a
// caller's fixed buffer is bounded by the buffer size given (kPathBufferSize
// by default); new code should prefer the std::string forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

constexpr size_t kPathBufferSize = 260;
constexpr size_t kSavedDirBufferSize = 199;

// Program-wide folders (no trailing separator), set by InitProgramFolders.
// The program folder and the ones below it hold what was installed and are
// only read: every file a run writes goes to the user's own folders
// (hx::userFolder), so users and instances of one installation never share
// state. config: settings files and the language choice; userData: the
// default project, window presets, exports and the user's own fixtures and
// effects (the "Custom" folders, which the libraries list
// beside the shipped groups, and the macro effects); cache: Tmp and Tmp3D;
// state: the logs; runtime: what lives only while the user is logged in.
struct ProgramFolders {
    std::string program;
    std::string config, userData, cache, state, runtime;
    std::string tmp, tmp3d, data, winPresets, extPlugBin, exportFolder;
    std::string fixtures, fixturesCustom, fixturesBase, fixtures3d, stage3d, fireworks, viewer3d;
    std::string effects, effectsEfx, effectsEfxCustom, effectsTfx, effectsTfxCustom;
    std::string effectThumbs, effectMacro, effectLuts;
    // Drive numbers of the program and data folders (1 = A, 3 = C).
    int programDrive = 3;
    int dataDrive = 3;
};

// Computes every folder below programFolder (the running program's folder
// when empty) and the user's folders, and creates Tmp; with create also the
// user's other folders (existing ones are no error). Nothing is created in
// the program folder. Returns 0.
int InitProgramFolders(bool create, const std::string& programFolder = {});
const ProgramFolders& GetProgramFolders();

// True when path names the program folder or something below it: what was
// installed there is only read, so a save must go elsewhere.
bool IsInProgramFolder(const std::string& path);

// The user's copy of a file that the program folder may hold as a default:
// folder/name, copied first from the program folder's file of that name
// when the user has none yet. The path to read and write.
std::string UserFileWithDefault(const std::string& folder, const std::string& name);

// A helper program this one starts: "<ExtPlugBin>/<shipped>" when that file
// is there, else the program `built` beside this one (where the build puts
// its own tools).
std::string HelperProgramPath(const std::string& shipped, const std::string& built);

// The getters copy the path into out (at most outSize bytes with the
// terminator); nothing when out is null.
void GetProgramFolder(char* out, size_t outSize = kPathBufferSize);
void GetProgramTmpFolder(char* out, size_t outSize = kPathBufferSize);
void GetDataFolder(char* out, size_t outSize = kPathBufferSize);
void GetWinPresetsFolder(char* out, size_t outSize = kPathBufferSize);
void GetExtPlugBinFolder(char* out, size_t outSize = kPathBufferSize);
void GetFixturesFolder(char* out, size_t outSize = kPathBufferSize);
void GetFixturesCustomFolder(char* out, size_t outSize = kPathBufferSize);
void GetFixturesBaseFolder(char* out, size_t outSize = kPathBufferSize);
void GetEffectsFolder(char* out, size_t outSize = kPathBufferSize);
void GetTfxCustomFolder(char* out, size_t outSize = kPathBufferSize);
void GetEffectThumbsFolder(char* out, size_t outSize = kPathBufferSize);
void GetEffectMacroFolder(char* out, size_t outSize = kPathBufferSize);

// Drive number of a path (1 = A, 3 = C). Linux has one root, which counts as C.
int GetDriveNumber(const char* path);

// Current folder. dir is a buffer of kSavedDirBufferSize bytes (null: the
// program-wide saved folder); drive null: the saved drive. Returns 0.
int SaveCurrentDir(char* dir, int* drive);
void RestoreCurrentDir(const char* dir, int drive);
int ChangeToProgramDir();
int ChangeToDataDir();
// 0 when the folder became the current one, -1 when not; 0 for null.
int ChangeToFolder(const char* path);

// "26, 8, 0, 0" -> "26.8.0": blanks removed, cut before the last comma,
// commas become dots. 0, or -1 when out is null.
int GetProductVersionText(char* out, size_t outSize = kPathBufferSize);
std::string ProductVersionFromResourceText(const std::string& text);

// One page-aligned block for count buffers of (size + extra) bytes rounded up
// to a multiple of align; null when it cannot be allocated (also on a size
// that overflows). A count below 0 or above 1000 reports "iNumBuffers Memory
// Error!" (caption "AllocBuffers Error") unless quiet is not null: to report
// when given, otherwise to the platform log.
using AllocBuffersReport = std::function<void(const char* text, const char* caption)>;
void* AllocBuffers(int count, int size, int extra, int align, void* quiet,
                   const AllocBuffersReport& report = {});
void* AllocBuffersDefault(int count, int size, int extra, int align, void* quiet);
void FreeBuffers(void** block);

// Binary files. readOnly: "rb"; otherwise "rb+", then "wb+", then "rb".
FILE* OpenBinaryFile(const char* path, bool readOnly);
void CloseBinaryFile(FILE* file);
// Bytes read or written at [from, to); 0 when to - from <= 0.
int ReadFileRange(int from, int to, void* buffer, FILE* file);
int WriteFileRange(int from, int to, const void* data, FILE* file);
// Replaces destination by a copy of source; 0 also when source is missing
// (nothing changes). -1 when either cannot be opened or the copy fails; the
// destination is replaced only by a complete copy.
int CopyFileContents(const char* destination, const char* source);

// Path texts. Separators are '\' and '/'; the first character never counts
// as one. Outputs are bounded by outSize.
void GetFolderPart(const char* path, char* out, size_t outSize = kPathBufferSize);
void GetFileNamePart(const char* path, char* out, size_t outSize = kPathBufferSize);
void GetExtensionPart(const char* path, char* out, size_t outSize = kPathBufferSize);
void StripExtension(char* path);
void CollapseDoubleBackslashes(char* path);
void CutAtDoubleBackslash(char* path);

// A path read from a file or named as a default location, ready for I/O:
// '\' becomes '/', a drive prefix becomes the home folder ("C:\Noname" ->
// "$HOME/Noname"). The case is never changed.
std::string MapDefaultLocation(const std::string& path);

// Bounded copy with terminator; true when the whole text fitted.
bool CopyPathText(char* out, size_t outSize, const std::string& text);
