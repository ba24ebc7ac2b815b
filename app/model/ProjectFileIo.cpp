/*
 * Replaces project files so that an interrupted save can be finished or dropped later. New content
 * is first written and flushed to a ".tmp" file beside its target, then renamed over it, with the
 * old file optionally kept as a numbered backup. For several files, CommitSet first writes a
 * record listing them, then places each one and finally deletes the record. RecoverInterruptedSave
 * reads a record left behind, carries out the remaining renames and clears stray temporary files.
 * The order of folder syncs, record and renames is what makes this work, so it must be kept.
 */
#include "app/model/ProjectFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/core/MemFileStream.h"
#include "platform/core/Paths.h"

namespace hx::project {

namespace {
std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Index of the first character after the last separator of either kind: 2 for "a/b.c", 0 without a
// separator.
size_t NamePartStart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

// Uses lstat, so a symbolic link does not count even when it points to a regular file.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike the two checks above, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The temporary file shares its target's folder, which lets rename replace the target in one step
// without crossing file systems.
std::string TempPathFor(const std::string& path) {
    return path + ".tmp";
}

// "dir/Song.hxpj" gives "dir/Song". A dot in a folder name ("a.b/Song") or at the start of the
// file name ("dir/.hxpj") is no suffix, and the path comes back whole.
std::string StemOf(const std::string& path) {
    const size_t start = NamePartStart(path);
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < start || dot == start) return path;
    return path.substr(0, dot);
}

std::string SuffixOf(const std::string& path) {
    const std::string stem = StemOf(path);
    return path.substr(stem.size());
}

std::string BackupPath(const std::string& stem, int number) {
    return stem + ".Bk" + std::to_string(number);
}

// Takes the first free number from 1 to 9; with 1 and 2 present that is 3. When all nine exist,
// the one with the oldest modification time is reused, and the lower number wins a tie. A
// hard-linked backup carries the time its content was last written, not the time the backup was
// made.
int ChooseBackupNumber(const std::string& stem) {
    int oldest = 1;
    struct timespec oldestTime {};
    bool haveOldest = false;
    for (int n = 1; n <= 9; ++n) {
        struct stat st {};
        if (::lstat(BackupPath(stem, n).c_str(), &st) != 0) return n;
        const struct timespec t = st.st_mtim;
        if (!haveOldest || t.tv_sec < oldestTime.tv_sec ||
            (t.tv_sec == oldestTime.tv_sec && t.tv_nsec < oldestTime.tv_nsec)) {
            oldest = n;
            oldestTime = t;
            haveOldest = true;
        }
    }
    return oldest;
}

// On success the temporary file is complete, flushed and closed, ready to be renamed; the target
// itself is not touched.
int WriteStreamToTemp(const CMemFileStream& stream, const std::string& tmp, std::string* error) {
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (error)
                *error = "Cannot write \"" + tmp + "\": something else than a file is in the way";
            return -1;
        }
        ::unlink(tmp.c_str());
    }
    // O_NOFOLLOW makes the open fail if a symbolic link has appeared at this name since the check
    // above.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (error) *error = "Cannot write \"" + tmp + "\": " + ErrnoText(errno);
        return -1;
    }
    const uint8_t* p = stream.Data();
    int64_t left = stream.GetLength();
    // A write may take fewer bytes than asked: with 100 left and 60 written, p moves on by 60 and
    // the next pass writes 40. An interrupted call is repeated, and a stream without data leaves
    // an empty file.
    while (left > 0 && p != nullptr) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, since close and unlink can overwrite errno before the message is built.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (error) *error = "Cannot write \"" + tmp + "\": " + ErrnoText(err);
            return -1;
        }
        p += n;
        left -= n;
    }
    // The data has to reach the disk before a caller renames the file; otherwise a power loss
    // could leave the final name on incomplete content.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (error) *error = "Cannot write \"" + tmp + "\": " + ErrnoText(err);
        return -1;
    }
    return 0;
}

// Leaves path in place and gives its content a second name. A missing path counts as success, as
// on a first save, when there is nothing to keep. An older backup of that name is removed first
// because link does not overwrite.
int KeepAsBackup(const std::string& path, const std::string& backup) {
    if (!IsRegularFile(path)) return 0;
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return -1;
        ::unlink(backup.c_str());
    }
    // Both names now share one file. The later rename onto path only detaches that name, so the
    // backup keeps the old content; writing to path in place would change the backup too.
    if (::link(path.c_str(), backup.c_str()) == 0) return 0;
    // No hard links here (some file systems): copy instead.
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return -1;
    // The copy also goes through a temporary name, so a partial copy never appears under the
    // backup's name.
    const std::string tmp = TempPathFor(backup);
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -1;
    }
    char buf[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    // fread returns 0 at the end and on an error alike; ferror tells them apart.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = ok && std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    // fclose stands first so that the stream is closed even when ok is already false.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), backup.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// Puts a single staged file in place. If the rename fails, the old file stays as it was and the
// temporary file is removed.
int CommitTemp(const std::string& tmp, const std::string& path, std::string* error) {
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        DiscardTemp(tmp);
        if (error) *error = "Cannot replace \"" + path + "\": " + ErrnoText(err);
        return -1;
    }
    return 0;
}

void DiscardTemp(const std::string& tmp) {
    if (IsRegularFile(tmp)) ::unlink(tmp.c_str());
}

// ---------------------------------------------------------------- sets of files

namespace {

// Holds no closing zero, so it is written and compared by its size, not as a C string.
constexpr char kRecordMagic[8] = {'H', 'X', 'S', 'A', 'V', 'E', '1', '\n'};
constexpr const char* kRecordName = "PendingSave.hxsave";
// Bounds for reading a record back: far above any real project.
constexpr int32_t kMaxRecordEntries = 100000;
constexpr int32_t kMaxRecordPath = 4096;

// The path is relative, so recovery still works if the project folder was moved after the
// interruption. A keepNumber of -1 means no backup; 0 to 9 is the backup number.
struct RecordEntry {
    std::string relative;
    int32_t keepNumber;
};

// CommitSet relies on the closing slash for its prefix test: "/p/Song/" does not match
// "/p/Song2/x".
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// A path below a folder, as the record stores it: plain names joined by '/'.
bool IsRelativeBelow(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    size_t start = 0;
    // The bound includes size() so that the empty part after a trailing '/' is also put to
    // isPlainName.
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const size_t end = slash == std::string::npos ? relative.size() : slash;
        if (!hx::isPlainName(std::string_view(relative).substr(start, end - start))) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Uses the machine's own byte order, as GetI32 does, so the two must change together.
void PutI32(std::string& out, int32_t v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

bool GetI32(const std::string& in, size_t* at, int32_t* v) {
    // The subtraction cannot wrap, because the position never passes the end of the input; it
    // moves only after a successful read.
    if (in.size() - *at < sizeof *v) return false;
    std::memcpy(v, in.data() + *at, sizeof *v);
    *at += sizeof *v;
    return true;
}

// Writes the record under its temporary name, flushes it and renames it into
// place: it appears whole or not at all.
int WriteRecord(const std::string& record, const std::vector<RecordEntry>& entries,
                std::string* error) {
    // Layout: magic, entry count, then keepNumber, path length and path bytes for each entry. One
    // entry for "a.hxpj" takes 8 + 4 + 4 + 4 + 6 = 26 bytes.
    std::string bytes(kRecordMagic, sizeof kRecordMagic);
    PutI32(bytes, static_cast<int32_t>(entries.size()));
    for (const RecordEntry& e : entries) {
        PutI32(bytes, e.keepNumber);
        PutI32(bytes, static_cast<int32_t>(e.relative.size()));
        bytes += e.relative;
    }
    CMemFileStream s;
    if (s.EnsureCapacity(static_cast<int64_t>(bytes.size())) != 0 ||
        s.WriteRange(0, static_cast<int64_t>(bytes.size()), bytes.data()) !=
            static_cast<int64_t>(bytes.size())) {
        *error = "Out of memory while writing \"" + record + "\"";
        return -1;
    }
    const std::string tmp = TempPathFor(record);
    if (WriteStreamToTemp(s, tmp, error) != 0) return -1;
    if (std::rename(tmp.c_str(), record.c_str()) != 0) {
        *error = "Cannot write \"" + record + "\": " + ErrnoText(errno);
        DiscardTemp(tmp);
        return -1;
    }
    // Makes the record's name durable before CommitSet begins to replace files.
    SyncFolder(hx::folderPart(record));
    return 0;
}

// Reads a record back; false when it is not one or is damaged.
bool ReadRecord(const std::string& record, std::vector<RecordEntry>* entries) {
    if (!IsRegularFile(record)) return false;
    CMemFileStream s;
    if (s.Load(record.c_str(), true) != 0 ||
        s.GetLength() < static_cast<int64_t>(sizeof kRecordMagic))
        return false;
    const std::string in(reinterpret_cast<const char*>(s.Data()),
                         static_cast<size_t>(s.GetLength()));
    if (in.compare(0, sizeof kRecordMagic, kRecordMagic, sizeof kRecordMagic) != 0) return false;
    size_t at = sizeof kRecordMagic;
    int32_t count = 0;
    if (!GetI32(in, &at, &count) || count < 0 || count > kMaxRecordEntries) return false;
    for (int32_t i = 0; i < count; ++i) {
        RecordEntry e;
        int32_t len = 0;
        // The length is known to be positive before it is cast to size_t, and to fit the remaining
        // bytes before substr uses it.
        if (!GetI32(in, &at, &e.keepNumber) || !GetI32(in, &at, &len) || len <= 0 ||
            len > kMaxRecordPath || in.size() - at < static_cast<size_t>(len))
            return false;
        e.relative = in.substr(at, static_cast<size_t>(len));
        at += static_cast<size_t>(len);
        // Recovery renames files by these paths, so one that is not made of plain names below the
        // folder rejects the whole record.
        if (!IsRelativeBelow(e.relative) || e.keepNumber < -1 || e.keepNumber > 9) return false;
        entries->push_back(std::move(e));
    }
    // Bytes left over after the last entry also mean a damaged record.
    return at == in.size();
}

// A set, so a folder shared by several files is synced once.
std::set<std::string> FoldersOf(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (const std::string& p : paths) folders.insert(hx::folderPart(p));
    return folders;
}

void Note(SaveSteps* steps) {
    if (steps) steps->note();
}

// The staged file, backup and rename of one file; -1 with errno set when
// the rename fails.
int PlaceFile(const std::string& path, int keepNumber, SaveSteps* steps) {
    // The backup comes before the rename, while path still names the old content. If the work
    // stops between the two, recovery can repeat both steps: the backup is simply made again from
    // the same old file.
    if (keepNumber >= 0) KeepAsBackup(path, BackupPath(StemOf(path), keepNumber));
    Note(steps);
    if (std::rename(TempPathFor(path).c_str(), path.c_str()) != 0) return -1;
    Note(steps);
    return 0;
}

// A temporary file that a writer of this program leaves while it works: a
// project, timeline, repository or backup file, or the record, plus ".tmp".
bool IsOwnTemp(const std::string& name) {
    constexpr std::string_view kTmp = ".tmp";
    if (name.size() <= kTmp.size() ||
        name.compare(name.size() - kTmp.size(), kTmp.size(), kTmp) != 0)
        return false;
    std::string stem = name.substr(0, name.size() - kTmp.size());
    // Compared before lower-casing, so the record's name has to match exactly, while the suffixes
    // below match in either case.
    if (stem == kRecordName) return true;
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const size_t dot = stem.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = stem.substr(dot);
    if (ext == ".hxpj" || ext == ".hxt" || ext == ".hxr") return true;
    // Needs at least one digit and nothing else after ".bk": "Song.Bk3.tmp" qualifies,
    // "Song.bk.tmp" does not.
    return ext.size() > 3 && ext.compare(0, 3, ".bk") == 0 &&
        std::all_of(ext.begin() + 3, ext.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; });
}

void ClearOwnTemps(const std::string& folder) {
    std::error_code ec;
    // Names are collected first and deleted afterwards, so the folder does not change while it is
    // being iterated. A folder that cannot be opened sets ec and yields no names.
    std::vector<std::string> doomed;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (IsOwnTemp(it->path().filename().string())) doomed.push_back(it->path().string());
    for (const std::string& p : doomed) DiscardTemp(p);
    if (!doomed.empty()) SyncFolder(folder);
}

}  // namespace

// Flushes the folder's entries, so that renames and deletions in it survive a power loss. It
// reports nothing: a folder that cannot be opened is skipped.
void SyncFolder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string CommitRecordPath(const std::string& folder) {
    return WithSlash(folder) + kRecordName;
}

// Expects the new content of each file to be staged already under TempPathFor its path, and error
// to be non-null. steps may be null.
int CommitSet(const std::string& folder, const std::vector<SetFile>& files, std::string* error,
              SaveSteps* steps) {
    const std::string dir = WithSlash(folder);
    std::vector<RecordEntry> entries;
    std::vector<std::string> paths;
    // Stays true while each file lies below folder. The record can hold only relative paths, so a
    // single file elsewhere means the set is placed without one.
    bool named = true;
    for (const SetFile& f : files) {
        paths.push_back(f.path);
        const bool below =
            f.path.compare(0, dir.size(), dir) == 0 && IsRelativeBelow(f.path.substr(dir.size()));
        if (below) entries.push_back({f.path.substr(dir.size()), f.keepNumber});
        named = named && below;
    }
    const std::set<std::string> folders = FoldersOf(paths);
    // The staged names must be durable before a record refers to them, since recovery takes a
    // missing temporary file as already renamed.
    for (const std::string& d : folders) SyncFolder(d);
    const std::string record = CommitRecordPath(folder);
    // Up to here no target has changed, so a failure just drops the staged files. Once the record
    // is in place, the save is meant to go forward, not back.
    if (named && WriteRecord(record, entries, error) != 0) {
        for (const SetFile& f : files) DiscardTemp(TempPathFor(f.path));
        return -1;
    }
    Note(steps);
    for (size_t i = 0; i < files.size(); ++i) {
        if (PlaceFile(files[i].path, files[i].keepNumber, steps) == 0) continue;
        *error = "Cannot replace \"" + files[i].path + "\": " + ErrnoText(errno);
        // The record and the remaining staged files are kept, because RecoverInterruptedSave needs
        // both. Without a record nothing would pick them up, so the files from i on are discarded.
        if (named) {
            *error += "; the save is completed when the project is next opened";
        } else {
            for (size_t j = i; j < files.size(); ++j) DiscardTemp(TempPathFor(files[j].path));
        }
        return -1;
    }
    // The renames are made durable before the record goes; in the other order a power loss could
    // undo a rename with no record left to repeat it.
    for (const std::string& d : folders) SyncFolder(d);
    if (named) {
        ::unlink(record.c_str());
        SyncFolder(dir);
        Note(steps);
    }
    return 0;
}

// Returns 1 when a save was completed, 0 when there was none to complete or its record was
// damaged, and -1 when a rename failed. In that last case the record stays, so a later call can
// try again. note must not be null.
int RecoverInterruptedSave(const std::string& folder, std::string* note) {
    const std::string dir = WithSlash(folder);
    const std::string record = CommitRecordPath(folder);
    int rc = 0;
    if (IsRegularFile(record)) {
        std::vector<RecordEntry> entries;
        if (!ReadRecord(record, &entries)) {
            // Written whole before the first rename: one that does not read
            // was never carried out, and the staged files go with it.
            *note = "A damaged save record \"" + record +
                "\" was removed; the last complete save is kept.";
            ::unlink(record.c_str());
        } else {
            // Includes files renamed before the interruption, as their folders may not have been
            // synced yet.
            std::vector<std::string> paths;
            for (const RecordEntry& e : entries) {
                const std::string path = dir + e.relative;
                paths.push_back(path);
                // Gone already: renamed before the save was interrupted.
                if (!IsRegularFile(TempPathFor(path))) continue;
                if (PlaceFile(path, e.keepNumber, nullptr) != 0) {
                    *note = "An interrupted save could not be completed: cannot replace \"" + path +
                        "\": " + ErrnoText(errno) + ".";
                    return -1;
                }
            }
            for (const std::string& d : FoldersOf(paths)) SyncFolder(d);
            ::unlink(record.c_str());
            SyncFolder(dir);
            *note = "An interrupted save of \"" + dir + "\" was completed.";
            rc = 1;
        }
    }
    // Runs only once the record is dealt with, because until then the ".tmp" files may hold the
    // new content. The return of -1 above skips it for that reason.
    for (const char* sub : {"", "Database/Timeline/", "Database/Repository/"})
        ClearOwnTemps(dir + sub);
    return rc;
}

}  // namespace hx::project
