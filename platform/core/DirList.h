// Directory listing with '*'/'?' wildcards (FindFirstFile stand-in).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hx {

struct DirEntry {
    std::string name;  // file name as on disk
    std::string path;  // folder + '/' + name
    uint64_t size = 0;  // bytes (0 for folders)
    int64_t modifiedNs = 0;  // times in ns since the Unix epoch
    int64_t accessedNs = 0;
    int64_t createdNs = 0;  // birth time when the file system reports it, else modified
    bool isFolder = false;
    bool isHidden() const { return !name.empty() && name[0] == '.'; }
};

struct DirListOptions {
    bool caseInsensitive = true;  // wildcard comparison
    bool includeFiles = true;
    bool includeFolders = true;
    bool followSymlinks = true;  // stat the target of a link
};

// Entries of folder (never "." or "..") whose names match wildcard, sorted by
// name (case-insensitive, then byte order). Empty when the folder cannot be
// read; *ok (when given) tells the two cases apart.
std::vector<DirEntry> listDir(const std::string& folder, std::string_view wildcard = "*",
                              const DirListOptions& options = {}, bool* ok = nullptr);

}  // namespace hx
