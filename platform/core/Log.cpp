/*
 * Keeps one process-wide sink behind a mutex and hands each line to it, or to stderr while none is
 * set.
 */
#include "platform/core/Log.h"

#include <cstdio>
#include <mutex>

namespace hx {
namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
PlatformLogger& logger() {
    static PlatformLogger l;
    return l;
}
const char* levelName(int level) {
    switch (level) {
    case kLogError: return "error";
    case kLogWarning: return "warning";
    case kLogInfo: return "info";
    default: return "debug";
    }
}
}  // namespace

PlatformLogger setPlatformLogger(PlatformLogger l) {
    std::lock_guard lock(logMutex());
    PlatformLogger previous = std::move(logger());
    logger() = std::move(l);
    return previous;
}

void platformLog(int level, const std::string& text) {
    PlatformLogger sink;
    {
        // The sink is copied under the lock but called outside it, so it may itself log or install
        // another sink without deadlock.
        std::lock_guard lock(logMutex());
        sink = logger();
    }
    if (sink) {
        sink(level, text);
        return;
    }
    std::fprintf(stderr, "[halvex %s] %s\n", levelName(level), text.c_str());
}

}  // namespace hx
