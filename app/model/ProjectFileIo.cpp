#include "app/model/ProjectFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/core/MemFileStream.h"

namespace hx::project {

namespace {
std::string ErrnoText(int err) { return std::strerror(err); }

size_t NamePartStart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}
}  // namespace

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempPathFor(const std::string& path) { return path + ".tmp"; }

std::string StemOf(const std::string& path)
{
    const size_t start = NamePartStart(path);
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < start || dot == start)
        return path;
    return path.substr(0, dot);
}

std::string SuffixOf(const std::string& path)
{
    const std::string stem = StemOf(path);
    return path.substr(stem.size());
}

std::string BackupPath(const std::string& stem, int number)
{
    return stem + ".Bk" + std::to_string(number);
}

int ChooseBackupNumber(const std::string& stem)
{
    int oldest = 1;
    struct timespec oldestTime {};
    bool haveOldest = false;
    for (int n = 1; n <= 9; ++n) {
        struct stat st {};
        if (::lstat(BackupPath(stem, n).c_str(), &st) != 0)
            return n;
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

int WriteStreamToTemp(const CMemFileStream& stream, const std::string& tmp, std::string* error)
{
    struct stat st {};
    if (::lstat(tmp.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (error)
                *error = "Cannot write \"" + tmp + "\": something else than a file is in the way";
            return -1;
        }
        ::unlink(tmp.c_str());
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (error)
            *error = "Cannot write \"" + tmp + "\": " + ErrnoText(errno);
        return -1;
    }
    const uint8_t* p = stream.Data();
    int64_t left = stream.GetLength();
    while (left > 0 && p != nullptr) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (error)
                *error = "Cannot write \"" + tmp + "\": " + ErrnoText(err);
            return -1;
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (error)
            *error = "Cannot write \"" + tmp + "\": " + ErrnoText(err);
        return -1;
    }
    return 0;
}

int KeepAsBackup(const std::string& path, const std::string& backup)
{
    if (!IsRegularFile(path))
        return 0;
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return -1;
        ::unlink(backup.c_str());
    }
    if (::link(path.c_str(), backup.c_str()) == 0)
        return 0;
    // No hard links here (some file systems): copy instead.
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return -1;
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
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), backup.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int CommitTemp(const std::string& tmp, const std::string& path, std::string* error)
{
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        DiscardTemp(tmp);
        if (error)
            *error = "Cannot replace \"" + path + "\": " + ErrnoText(err);
        return -1;
    }
    return 0;
}

void DiscardTemp(const std::string& tmp)
{
    if (IsRegularFile(tmp))
        ::unlink(tmp.c_str());
}

}  // namespace hx::project
