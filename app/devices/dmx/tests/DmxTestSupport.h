// Helpers of the DMX tests: the kernel's trace lines, a universe pattern,
// waiting for a condition.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine/AppPlayKernel.h"

// Collects the kernel's trace lines while it lives.
struct KernelTraces {
    KernelTraces() {
        AppPlayKernel::SetTraceTap([this](const std::string& text, int) {
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(text);
        });
    }
    ~KernelTraces() { AppPlayKernel::SetTraceTap(nullptr); }
    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> g(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

inline std::vector<uint8_t> Pattern(int seed) {
    std::vector<uint8_t> u(512);
    for (int i = 0; i < 512; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + seed);
    return u;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}
