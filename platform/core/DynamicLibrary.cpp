#include "platform/core/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "platform/core/DirList.h"

namespace hx {

DynamicLibrary::~DynamicLibrary() {
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::open(const std::string& path) {
    close();
    path_ = path;
    error_.clear();
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* e = ::dlerror();
        error_ = e ? e : ("cannot load " + path);
        return false;
    }
    return true;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name) {
    if (handle_ == nullptr) {
        error_ = "library not loaded";
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    if (p == nullptr) {
        const char* e = ::dlerror();
        error_ = e ? e : (std::string("symbol not found: ") + name);
    }
    return p;
}

void* DynamicLibrary::release() {
    return std::exchange(handle_, nullptr);
}

std::vector<std::string> findLibraries(const std::string& folder, std::string_view wildcard) {
    DirListOptions options;
    options.includeFolders = false;
    std::vector<std::string> out;
    for (DirEntry& e : listDir(folder, wildcard, options)) out.push_back(std::move(e.path));
    return out;
}

}  // namespace hx
