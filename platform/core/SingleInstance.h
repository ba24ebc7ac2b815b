// hx::SingleInstanceLock: stands in for a named mutex used to allow one
// instance: flock() on "$XDG_RUNTIME_DIR/<name>.lock" (or
// "/tmp/<name>-<uid>.lock" when unset; a symbolic link there is refused).
// The kernel releases it when the holding process dies.
#pragma once

#include <string>

namespace hx {

class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();  // release()
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another process (or another lock object) holds name, or the
    // lock file cannot be opened. Re-acquiring the held name returns true.
    bool acquire(const std::string& name);
    void release();
    bool held() const { return fd_ >= 0; }

    // The lock file path for name (separators in name become '_').
    static std::string lockPath(const std::string& name);

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace hx
