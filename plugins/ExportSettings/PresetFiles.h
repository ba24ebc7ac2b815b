// Preset files of the export and recode plug-ins: one settings record per
// file in the user's "ExpPresets" folder, a 32-bit length first, then that
// many bytes of the record. A shorter record keeps the defaults of the fields
// it lacks; a longer one is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr int kMaxListedPresets = 20;

// The user's "ExpPresets" folder, beside the user's other data (no trailing
// separator).
std::string ExportPresetFolder();

// At the file's position: the length n, then n bytes over a copy of defaults
// (record size bytes); the copy replaces *target only when both reads succeed
// and n is at most size. True when *target was replaced.
bool ReadPresetRecord(FILE* file, void* target, size_t size, const void* defaults);
// At the file's position: the length, then the record. True when both went.
bool WritePresetRecord(FILE* file, const void* record, size_t size);

// The names of the folder's files that end in extension (".WavPst", compared
// without regard to case), in ascending byte order. Empty without the folder.
std::vector<std::string> ListPresetFiles(const std::string& folder, const char* extension);
// A file name as the preset menu shows it: cut before its last '.'.
std::string PresetMenuText(const std::string& fileName);
// True for a name that can be a file of the preset folder as it is: not
// empty, no separator, no wildcard or control character, not "." or "..".
bool IsPlainPresetName(const std::string& name);

// Writes the record under a temporary name beside path and renames it over
// path once it is complete, so a failed write leaves any older preset as it
// was. 0, or -1 (nothing changed).
int SavePresetFile(const std::string& path, const void* record, size_t size);

// The text of a fixed record field up to its terminator (never beyond it).
template <size_t N>
std::string RecordFieldText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::string(field, n);
}
