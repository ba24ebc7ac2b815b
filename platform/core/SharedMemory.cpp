/*
 * Maps named POSIX shared memory into the process. create and open both turn the name into an
 * object name, get a descriptor, settle the size and map through mapFd; the descriptor is then
 * closed, as a mapping lives on without it. A handle that made the object remembers this in
 * created_, and close uses that to decide whether to remove the name. Both calls begin with close,
 * so a handle holds one mapping at a time.
 */
#include "platform/core/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace hx {
namespace {
std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}
}  // namespace

SharedMemory::~SharedMemory() {
    close();
}

// The source loses data_ and created_, so its destructor neither unmaps the memory nor removes the
// name that now belongs to this handle.
SharedMemory::SharedMemory(SharedMemory&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      existed_(o.existed_),
      created_(std::exchange(o.created_, false)),
      unlinkOnClose_(o.unlinkOnClose_),
      name_(std::move(o.name_)),
      error_(std::move(o.error_)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept {
    if (this != &o) {
        close();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        existed_ = o.existed_;
        created_ = std::exchange(o.created_, false);
        unlinkOnClose_ = o.unlinkOnClose_;
        name_ = std::move(o.name_);
        error_ = std::move(o.error_);
    }
    return *this;
}

std::string SharedMemory::objectName(const std::string& name) {
    std::string out = "/";
    for (char c : name) out += (c == '/' || c == '\\') ? '_' : c;
    if (out.size() > 250) out.resize(250);  // NAME_MAX
    return out;
}

bool SharedMemory::unlink(const std::string& name) {
    return ::shm_unlink(objectName(name).c_str()) == 0;
}

bool SharedMemory::mapFd(int fd, size_t size, bool readOnly) {
    void* p =
        ::mmap(nullptr, size, readOnly ? PROT_READ : (PROT_READ | PROT_WRITE), MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        error_ = sysError("mmap");
        return false;
    }
    data_ = p;
    size_ = size;
    return true;
}

bool SharedMemory::create(const std::string& name, size_t size) {
    close();
    error_.clear();
    existed_ = false;
    if (name.empty() || size == 0) {
        error_ = "shared memory needs a name and a size above 0";
        return false;
    }
    const std::string obj = objectName(name);
    // O_EXCL makes the kernel decide who is the creator: of several processes calling at once, one
    // succeeds and the others get EEXIST and open the existing object below.
    int fd = ::shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = sysError("shm_open " + obj);
        return false;
    }
    if (created) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            error_ = sysError("ftruncate " + obj);
            ::close(fd);
            ::shm_unlink(obj.c_str());
            return false;
        }
    } else {
        // An object left smaller (e.g. by a process that crashed before
        // closing it) is grown; mappings of its first bytes stay valid.
        struct stat st {};
        // The object is never shrunk, since other processes may have its tail mapped. If it has
        // 8192 bytes and size is 4096, it stays at 8192 and 4096 bytes are mapped here.
        if (::fstat(fd, &st) != 0 ||
            (static_cast<size_t>(st.st_size) < size &&
             ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
            error_ = sysError("size " + obj);
            ::close(fd);
            return false;
        }
    }
    const bool ok = mapFd(fd, size, false);
    ::close(fd);
    if (!ok) {
        // Only a name made by this call is removed; an object that was there before may be in use
        // elsewhere.
        if (created) ::shm_unlink(obj.c_str());
        return false;
    }
    existed_ = !created;
    created_ = created;
    name_ = name;
    return true;
}

bool SharedMemory::open(const std::string& name, size_t size, bool readOnly) {
    close();
    error_.clear();
    existed_ = true;
    const std::string obj = objectName(name);
    const int fd = ::shm_open(obj.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = sysError("shm_open " + obj);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        error_ = "shared memory " + obj + " is empty";
        ::close(fd);
        return false;
    }
    const size_t actual = static_cast<size_t>(st.st_size);
    // mmap would accept a length past the end of the object, but touching pages beyond it raises
    // SIGBUS, so the size is checked first.
    if (size > actual) {
        error_ = "shared memory " + obj + " is smaller (" + std::to_string(actual) + ") than " +
            std::to_string(size);
        ::close(fd);
        return false;
    }
    const bool ok = mapFd(fd, size == 0 ? actual : size, readOnly);
    ::close(fd);
    if (ok) name_ = name;
    return ok;
}

void SharedMemory::close() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    // Needs name_ as the caller gave it, because unlink() converts it again. Clearing created_
    // afterwards keeps a second close from removing an object that someone else has since made
    // under that name.
    if (created_ && unlinkOnClose_) unlink(name_);
    created_ = false;
}

}  // namespace hx
