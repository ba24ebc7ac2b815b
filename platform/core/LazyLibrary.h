// hx::LazyLibrary: a shared library the program does not load at start but
// on the first call into it. FFmpeg and FreeImage pull in more than a hundred
// libraries between them; loading and relocating those before main took most
// of the time to the first window, while the start-up needs none of them.
//
// Each function of such a library is a small forwarder in our own code (see
// HX_LAZY_FUNCTION), declared by the library's own header so that the
// compiler checks its signature; its first call loads the library set and
// looks the function up, later calls go straight through.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace hx {

class LazyLibrary {
public:
    // what names the set in the log; sonames are tried in order when a
    // function is looked up (a set may span several libraries).
    template <size_t N>
    constexpr LazyLibrary(const char* what, const char* const (&sonames)[N])
        : what_(what), sonames_(sonames), count_(N) {
        static_assert(N <= kMaxLibraries);
    }

    // The function's address. The first call loads the set; a set that
    // cannot be loaded, or a function it lacks, ends the program with a
    // message saying which (nothing sensible can answer in its place).
    void* symbol(const char* name);

    // Whether the set has been loaded already (tests, start-up checks).
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }

private:
    static constexpr size_t kMaxLibraries = 8;
    void load();

    const char* what_;
    const char* const* sonames_;
    size_t count_;
    std::once_flag once_;
    void* handles_[kMaxLibraries] = {};
    std::atomic<bool> loaded_{false};
};

}  // namespace hx

// Defines the C function name with the given result and parameters (as the
// library's header declares them) as a forwarder into library (an
// hx::LazyLibrary). The unit that uses it is compiled with hidden
// visibility, so these names never stand in for the library's own.
#define HX_LAZY_FUNCTION(library, result, name, params, args)                                      \
    extern "C" result name params {                                                                \
        static const auto real = reinterpret_cast<decltype(&name)>((library).symbol(#name));       \
        return real args;                                                                          \
    }
