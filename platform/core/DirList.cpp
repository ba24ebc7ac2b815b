/*
 * Lists one folder in a single pass: each name is matched against the wildcard first, then looked
 * up for type, size and times, filtered by type and collected. The result is sorted at the end,
 * since readdir gives no useful order. An entry that cannot be looked up is left out without
 * failing the listing.
 */
#include "platform/core/DirList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/core/Paths.h"

namespace hx {
namespace {
int64_t tsNs(const struct statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
}  // namespace

std::vector<DirEntry> listDir(const std::string& folder, std::string_view wildcard,
                              const DirListOptions& options, bool* ok) {
    std::vector<DirEntry> out;
    // An empty folder name means the current directory.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (ok) *ok = dir != nullptr;
    if (dir == nullptr) return out;
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!wildcardMatch(wildcard, name, options.caseInsensitive)) continue;
        struct statx sx {};
        const int flags = options.followSymlinks ? 0 : AT_SYMLINK_NOFOLLOW;
        if (::statx(dfd, e->d_name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            // A dangling link or a racing removal: report what we know.
            if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) continue;
        }
        DirEntry entry;
        entry.isFolder = S_ISDIR(sx.stx_mode);
        // The type is that of the link's target when links are followed, so a link to a folder
        // counts as a folder here.
        if (entry.isFolder ? !options.includeFolders : !options.includeFiles) continue;
        entry.name = std::string(name);
        entry.path = joinPath(folder, name);
        entry.size = entry.isFolder ? 0 : sx.stx_size;
        entry.modifiedNs = tsNs(sx.stx_mtime);
        entry.accessedNs = tsNs(sx.stx_atime);
        // The mask tells whether the file system filled in a birth time; without that bit the
        // field means nothing.
        entry.createdNs = (sx.stx_mask & STATX_BTIME) ? tsNs(sx.stx_btime) : entry.modifiedNs;
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        const int c = icompare(a.name, b.name);
        // Names equal but for case fall back to byte order, so "A.txt" comes before "a.txt" on
        // every run.
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

}  // namespace hx
