// hx::SharedMemory: named shared memory (shm_open + mmap, mode 0600).
// A name such as "Local\\HalvexBlock" becomes the object "/Local_HalvexBlock"
// (separators replaced), so Windows-style names keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hx {

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();  // close()
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;

    // Creates the object with size bytes (zero-filled), or opens it when it
    // already exists (then alreadyExisted() is true; an existing object that
    // is smaller is grown to size). size must be > 0. False on failure.
    bool create(const std::string& name, size_t size);

    // Opens an existing object. size 0 maps the whole object; otherwise the
    // object must be at least size bytes and size bytes are mapped.
    bool open(const std::string& name, size_t size = 0, bool readOnly = false);

    // Unmaps; when this handle created the object and unlinkOnClose() is set
    // (the default for creators), the name is removed too.
    void close();

    void* data() const { return data_; }
    size_t size() const { return size_; }
    bool isOpen() const { return data_ != nullptr; }
    bool alreadyExisted() const { return existed_; }
    void setUnlinkOnClose(bool on) { unlinkOnClose_ = on; }
    const std::string& error() const { return error_; }

    // The POSIX object name used for name ("/..." without further slashes).
    static std::string objectName(const std::string& name);
    // Removes the name (existing mappings stay valid).
    static bool unlink(const std::string& name);

private:
    bool mapFd(int fd, size_t size, bool readOnly);
    void* data_ = nullptr;
    size_t size_ = 0;
    bool existed_ = false;
    bool created_ = false;
    bool unlinkOnClose_ = true;
    std::string name_;
    std::string error_;
};

}  // namespace hx
