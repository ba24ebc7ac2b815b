#include "platform/core/DynamicLibrary.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/core/DirList.h"
#include "platform/core/Log.h"

namespace hx {

namespace {

// Whether the group of a file holds nobody but this user: it is this user's
// own group and lists no other member (a user's private group).
bool GroupIsThisUserAlone(gid_t gid) {
    if (gid != ::getegid()) return false;
    std::vector<char> buffer(16384);
    group g{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &g, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
    passwd pw{};
    passwd* me = nullptr;
    std::vector<char> pwBuffer(16384);
    const bool named =
        ::getpwuid_r(::geteuid(), &pw, pwBuffer.data(), pwBuffer.size(), &me) == 0 && me;
    for (char** m = g.gr_mem; m && *m; ++m)
        if (!named || std::strcmp(*m, pw.pw_name) != 0) return false;
    return true;
}

// Whether another user can change a file or folder: it belongs to someone
// else than this user or root, or its group (unless that is this user alone)
// or everybody may write it.
bool OthersCanWrite(const struct stat& st) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && !GroupIsThisUserAlone(st.st_gid);
}

// Why a library given by path must not be loaded, or empty. Like the system
// loader for privileged programs, code that another user could have put
// there is refused: the file (links followed) and the folder holding it.
// Names without a folder are left to the system's search.
std::string RefusalOf(const std::string& path) {
    if (path.find('/') == std::string::npos) return {};
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return {};  // dlopen says why
    const std::string file = resolved;
    const std::string folder = file.substr(0, std::max<size_t>(file.find_last_of('/'), 1));
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    if (OthersCanWrite(st)) return file + " can be written by another user";
    if (::stat(folder.c_str(), &st) != 0 || OthersCanWrite(st))
        return "its folder " + folder + " can be written by another user";
    return {};
}

}  // namespace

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
    if (const std::string why = RefusalOf(path); !why.empty()) {
        error_ = "not loaded: " + why;
        platformLog(kLogError, "Library " + path + " " + error_);
        return false;
    }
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
