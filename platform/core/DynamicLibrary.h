// hx::DynamicLibrary: dlopen(RTLD_NOW | RTLD_LOCAL) wrapper, and the sorted
// listing of plug-in libraries in a folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hx {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    explicit DynamicLibrary(const std::string& path) { open(path); }
    ~DynamicLibrary();  // close()
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // False on failure; error() then holds dlerror()'s text. A library
    // given with a folder is not loaded (a log line says why) when it, or
    // the folder holding it, can be written by another user than this one.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // Address of an exported symbol, or nullptr (error() says why).
    void* symbol(const char* name);
    void* symbol(const std::string& name) { return symbol(name.c_str()); }
    template <class Fn>
    Fn function(const char* name) {
        return reinterpret_cast<Fn>(symbol(name));
    }

    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    // Gives up ownership without dlclose (the library stays loaded).
    void* release();

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

// Full paths of the regular files in folder whose names match wildcard
// ('*' and '?', case-insensitive, e.g. "Device_*.so"), sorted by file name
// (case-insensitive, then byte order) for a stable load order.
std::vector<std::string> findLibraries(const std::string& folder, std::string_view wildcard);

}  // namespace hx
