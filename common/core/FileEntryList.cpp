/*
 * Fills a list with one record per accepted folder entry, sorts it by date or name, reads file
 * times and switches the screen saver. Filling empties the list, reads the folder and then appends
 * records under lock B; the sorts rearrange the same pointers under that lock. Sorting by date
 * compares the text that filling wrote into the records, so the text format and the sort depend on
 * each other. The screen saver functions without a parameter pass one shared default object to
 * their counterparts that take a control.
 */
#include "common/core/FileEntryList.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/core/ProgramFolders.h"
#include "platform/core/DirList.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

FileEntryObj::FileEntryObj() : m_nIndex(-1), m_nReserved(0) {
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    std::memset(m_szFullPath, 0, sizeof m_szFullPath);
    std::memset(m_Times, 0, sizeof m_Times);
    std::memset(m_szDateText, 0, sizeof m_szDateText);
}

// A null source leaves this record unchanged. The self check also keeps memcpy from being given
// overlapping buffers, which it does not allow.
void FileEntryObj::CopyFrom(const FileEntryObj* source) {
    if (source == nullptr || source == this) return;
    m_nIndex = source->m_nIndex;
    m_nReserved = source->m_nReserved;
    std::memcpy(m_szFileName, source->m_szFileName, sizeof m_szFileName);
    std::memcpy(m_szFullPath, source->m_szFullPath, sizeof m_szFullPath);
    std::memcpy(m_Times, source->m_Times, sizeof m_Times);
    std::memcpy(m_szDateText, source->m_szDateText, sizeof m_szDateText);
}

// Zero-padded fields, largest unit first, make the text sort in time order, as in "2024/03/09
// 08:05:00". A failed conversion gives "0000/00/00  -1:-1:-1", which SortNewestFirst puts after
// real dates.
void FormatFileDateText(int64_t unixSeconds, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return;
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmv {};
    if (localtime_r(&t, &tmv) != nullptr)
        std::snprintf(out, outSize, "%04d/%02d/%02d  %02d:%02d:%02d", tmv.tm_year + 1900,
                      tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    else
        std::snprintf(out, outSize, "%04d/%02d/%02d  %02d:%02d:%02d", 0, 0, 0, -1, -1, -1);
}

int FileEntryObjList::FillFromFolder(const char* folder, const char* pattern, char mode,
                                     int requireReadable) {
    // Emptying comes before the argument checks, so a null folder or an unknown mode also leaves
    // an empty list. It must also stay ahead of the guard below, because RemoveAll takes lock B
    // itself and the lock is not recursive.
    RemoveAll();
    if (folder == nullptr) return -1;
    if (mode != 0 && mode != 1) return 0;
    std::string base = hx::normalizeSeparators(folder);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    hx::DirListOptions options;
    options.includeFiles = mode == 0;
    options.includeFolders = mode == 1;
    const std::vector<hx::DirEntry> entries =
        hx::listDir(base, pattern != nullptr ? pattern : "*.*", options);

    // The folder has been read by now, so other users of the list do not wait for that. From here
    // records go straight into m_Array, since Add would try to take lock B a second time and wait
    // for itself.
    CLockGuard g(m_LockB, 10);
    int index = 0;
    for (const hx::DirEntry& e : entries) {
        if (e.isHidden()) continue;  // dot files (mode 0) and dot folders (mode 1)
        const std::string full = base == "/" ? "/" + e.name : base + "/" + e.name;
        if (mode == 0 && requireReadable) {
            // Opening the file tests real access by this process; sub-folders (mode 1) skip the
            // test.
            FILE* f = std::fopen(full.c_str(), "rb");
            if (f == nullptr) continue;
            std::fclose(f);
        }
        auto* item = new FileEntryObj();
        // A name or path that does not fit its field would name another
        // file: such an entry is left out rather than cut.
        if (!CopyPathText(item->m_szFileName, sizeof item->m_szFileName, e.name) ||
            !CopyPathText(item->m_szFullPath, sizeof item->m_szFullPath, full)) {
            hx::platformLog(hx::kLogWarning, "file list: path too long, left out: " + full);
            delete item;
            continue;
        }
        FormatFileDateText(e.modifiedNs / 1000000000, item->m_szDateText,
                           sizeof item->m_szDateText);
        // The index advances for kept entries alone, so positions run from 0 without gaps. Sorting
        // later moves the pointers but leaves these numbers as they are.
        item->m_nIndex = index++;
        m_Array.push_back(item);
    }
    return 0;
}

int FileEntryObjList::FillWithFiles(const char* folder, const char* pattern, int requireReadable) {
    return FillFromFolder(folder, pattern, 0, requireReadable);
}

void FileEntryObjList::SortNewestFirst() {
    CLockGuard g(m_LockB, 12);
    std::stable_sort(m_Array.begin(), m_Array.end(),
                     [](const FileEntryObj* a, const FileEntryObj* b) {
                         // Null entries go last and two nulls count as equal, which keeps the
                         // ordering consistent for stable_sort and keeps strcmp away from null
                         // pointers.
                         if (a == nullptr || b == nullptr) return a != nullptr && b == nullptr;
                         return std::strcmp(a->m_szDateText, b->m_szDateText) >
                             0;  // strcmp compares as unsigned bytes
                     });
}

void FileEntryObjList::SortByName() {
    CLockGuard g(m_LockB, 12);
    std::stable_sort(m_Array.begin(), m_Array.end(),
                     [](const FileEntryObj* a, const FileEntryObj* b) {
                         if (a == nullptr || b == nullptr) return a != nullptr && b == nullptr;
                         return std::strcmp(a->m_szFileName, b->m_szFileName) < 0;
                     });
}

namespace {

constexpr int64_t kEpochTo1601 = INT64_C(116444736000000000);  // 100-ns units

// Seconds become 100-ns steps and nanoseconds are cut to whole steps: 1 s and 500 ns after the
// Unix epoch gives 116444736000000000 + 10000000 + 5.
int64_t ToFileTime(const struct timespec& ts) {
    return kEpochTo1601 + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// Both switches start on and merely remember what was set. They are atomic because the single
// instance below serves callers on any thread.
struct DefaultScreenSaver : ScreenSaverControl {
    std::atomic<bool> active{true}, lowPower{true};
    bool IsActive() override { return active; }
    void SetActive(bool on) override { active = on; }
    bool IsLowPowerActive() override { return lowPower; }
    void SetLowPowerActive(bool on) override { lowPower = on; }
};

DefaultScreenSaver g_defaultScreenSaver;

}  // namespace

int GetFileTimes(const char* path, int64_t* created, int64_t* accessed, int64_t* written) {
    if (path == nullptr) return -1;
    struct statx stx {};
    // With no flags set, a symbolic link is followed and the times are those of its target.
    // Failure returns before any output is written.
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return -1;
    auto conv = [](const struct statx_timestamp& t) {
        struct timespec ts {};
        ts.tv_sec = t.tv_sec;
        ts.tv_nsec = t.tv_nsec;
        return ToFileTime(ts);
    };
    // Not every file system records a creation time; the returned mask tells whether it was filled
    // in. Without it the modification time stands in.
    if (created != nullptr)
        *created = (stx.stx_mask & STATX_BTIME) ? conv(stx.stx_btime) : conv(stx.stx_mtime);
    if (accessed != nullptr) *accessed = conv(stx.stx_atime);
    if (written != nullptr) *written = conv(stx.stx_mtime);
    return 0;
}

int IsScreenSaverActive(ScreenSaverControl& c) {
    return c.IsActive() ? 1 : 0;
}

// Each switch is set only if it is still on, so a repeated call does not reach the setters again.
// EnableScreenSaver mirrors this.
void DisableScreenSaver(ScreenSaverControl& c) {
    if (c.IsActive()) c.SetActive(false);
    if (c.IsLowPowerActive()) c.SetLowPowerActive(false);
}

void EnableScreenSaver(ScreenSaverControl& c) {
    if (!c.IsActive()) c.SetActive(true);
    if (!c.IsLowPowerActive()) c.SetLowPowerActive(true);
}

int IsScreenSaverActive() {
    return IsScreenSaverActive(g_defaultScreenSaver);
}

void DisableScreenSaver() {
    DisableScreenSaver(g_defaultScreenSaver);
}

void EnableScreenSaver() {
    EnableScreenSaver(g_defaultScreenSaver);
}
