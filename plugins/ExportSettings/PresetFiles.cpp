/*
 * Reads, writes, lists and names preset files, each holding a 32-bit byte count followed by the
 * raw bytes of a record. Reading tolerates a shorter record by filling its tail from defaults,
 * while saving goes through a temporary file that the listing skips.
 */
#include "plugins/ExportSettings/PresetFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "platform/core/Paths.h"

namespace fs = std::filesystem;

std::string ExportPresetFolder() {
    // The user's own: presets are saved as well as read, and the program
    // folder is only read. Worked out here, not taken from the program's
    // folders: a plug-in's copy of those is never set up.
    return hx::joinPath(hx::userFolder(hx::UserFolder::Data), "ExpPresets");
}

// With a 40-byte record, a file of length 32 supplies the first 32 bytes and the defaults the last
// 8; length 48 is refused. Existing fields must therefore keep their offsets, and new ones belong
// at the end.
bool ReadPresetRecord(FILE* file, void* target, size_t size, const void* defaults) {
    if (!file || !target || !defaults) return false;
    int32_t length = 0;
    if (std::fread(&length, sizeof length, 1, file) != 1) return false;
    if (length < 0 || static_cast<size_t>(length) > size) return false;
    // Assembled in a copy, so a truncated file cannot leave the target half overwritten.
    std::vector<uint8_t> record(static_cast<const uint8_t*>(defaults),
                                static_cast<const uint8_t*>(defaults) + size);
    // Length 0 is valid and gives pure defaults; it skips fread, which would return 0 and look
    // like a failure.
    if (length > 0 && std::fread(record.data(), static_cast<size_t>(length), 1, file) != 1)
        return false;
    std::memcpy(target, record.data(), size);
    return true;
}

bool WritePresetRecord(FILE* file, const void* record, size_t size) {
    if (!file || !record) return false;
    const auto length = static_cast<int32_t>(size);
    return std::fwrite(&length, sizeof length, 1, file) == 1 &&
        std::fwrite(record, size, 1, file) == 1;
}

std::vector<std::string> ListPresetFiles(const std::string& folder, const char* extension) {
    std::vector<std::string> names;
    const size_t extLength = std::strlen(extension);
    std::error_code ec;
    // A missing folder sets ec, which gives an empty list instead of an exception.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        // The length check keeps the suffix offset below from going before the start of the name.
        if (name.size() < extLength || name[0] == '.') continue;
        if (strcasecmp(name.c_str() + name.size() - extLength, extension) != 0) continue;
        names.push_back(name);
    }
    // Directory order is unspecified; sorting gives the menu indexes a repeatable meaning.
    std::sort(names.begin(), names.end());
    return names;
}

std::string PresetMenuText(const std::string& fileName) {
    // Only the last extension goes: "My.Mix.WavPst" shows as "My.Mix".
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

bool IsPlainPresetName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (const char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // accented names would be refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == '*' || c == '?' || c == ':') return false;
    }
    return true;
}

int SavePresetFile(const std::string& path, const void* record, size_t size) {
    const fs::path target(path);
    std::string tempName(1, '.');
    tempName += target.filename().string();
    tempName += ".tmp";
    tempName += std::to_string(getpid());
    // Kept in the target's folder so that the rename stays on one file system and replaces an old
    // preset in one step.
    const fs::path temp = target.parent_path() / tempName;
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return -1;
    bool ok = WritePresetRecord(f, record, size) && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose comes first in the expression so that it runs even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) fs::rename(temp, target, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        return -1;
    }
    return 0;
}
