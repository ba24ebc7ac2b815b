#include "platform/core/LazyLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/Log.h"

namespace hx {

namespace {

[[noreturn]] void giveUp(const std::string& text) {
    platformLog(kLogError, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

}  // namespace

void LazyLibrary::load() {
    for (size_t i = 0; i < count_ && i < kMaxLibraries; ++i) {
        // Local: the set's names stay out of the program's global scope,
        // where our forwarders are; the libraries bind among themselves.
        handles_[i] = ::dlopen(sonames_[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles_[i]) {
            const char* why = ::dlerror();
            giveUp(std::string("cannot load ") + what_ + " (" + sonames_[i] +
                   "): " + (why ? why : "unknown error"));
        }
    }
    loaded_.store(true, std::memory_order_release);
}

void* LazyLibrary::symbol(const char* name) {
    std::call_once(once_, [this] { load(); });
    for (size_t i = 0; i < count_ && i < kMaxLibraries; ++i)
        if (void* p = ::dlsym(handles_[i], name)) return p;
    giveUp(std::string(what_) + " has no function " + name);
}

}  // namespace hx
