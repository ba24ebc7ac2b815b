/*
 * Gives a name to one holder at a time through an exclusive flock on a file whose path lockPath
 * derives. acquire keeps the locked descriptor in fd_, and release or the destructor lets it go;
 * the file itself stays on disk.
 */
#include "platform/core/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace hx {

SingleInstanceLock::~SingleInstanceLock() {
    release();
}

std::string SingleInstanceLock::lockPath(const std::string& name) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const bool privateDir = dir != nullptr && *dir != '\0';
    std::string path = privateDir ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    std::string file;
    for (char c : name) file += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (file.empty() || file == "." || file == "..") file = "_" + file;
    // /tmp is shared by every user: one user's lock must not block another's.
    if (!privateDir) {
        file += '-';
        file += std::to_string(::getuid());
    }
    return path + file + ".lock";
}

bool SingleInstanceLock::acquire(const std::string& name) {
    if (fd_ >= 0 && name == name_) return true;
    // Asking for a different name gives up the held one first, even if the new lock then fails.
    release();
    const std::string path = lockPath(name);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int rc;
    do {
        // LOCK_NB fails at once instead of waiting. The lock belongs to this open file, so a
        // second lock object in the same process is refused too.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    name_ = name;
    return true;
}

void SingleInstanceLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    name_.clear();
}

}  // namespace hx
