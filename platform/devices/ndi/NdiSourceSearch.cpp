/*
 * Starts the runtime and a finder, then polls the finder's source list until the time is up or
 * stop is set, adding names not yet in found. Whatever was started is released before returning.
 */
#include "platform/devices/ndi/NdiSourceSearch.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/devices/ndi/NdiLib.h"

bool SearchNdiSources(uint32_t searchMs, hx::Event& stop, std::vector<NdiFoundSource>* found,
                      const std::function<void()>& started) {
    NdiFinder* finder = nullptr;
    const bool runtime = NDIlib_initialize();
    if (runtime) finder = NDIlib_find_create();
    if (!finder) {
        if (runtime) NDIlib_destroy();
        return false;
    }
    if (started) started();
    const uint32_t start = hx::timeGetTime();
    for (;;) {
        const uint32_t elapsed = hx::elapsedMs(start, hx::timeGetTime());
        // Leaving once elapsed reaches searchMs also keeps the subtraction below from wrapping:
        // with 900 of 1000 ms gone, the wait is at most 100.
        if (elapsed >= searchMs || stop.isSet()) break;
        // Short waits, so a closing dialog need not wait long.
        if (NDIlib_find_wait_for_sources(finder, std::min<uint32_t>(250, searchMs - elapsed))) {
            uint32_t count = 0;
            const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
            for (uint32_t i = 0; sources && found && i < count; ++i) {
                if (!sources[i].name || !*sources[i].name) continue;
                // Cut to 199 bytes before comparing, so two names that differ only after that
                // count as one.
                const std::string name(sources[i].name, strnlen(sources[i].name, 199));
                if (std::none_of(found->begin(), found->end(),
                                 [&](const NdiFoundSource& s) { return s.name == name; }))
                    found->push_back(NdiFoundSource{name, static_cast<int>(i)});
            }
        }
        if (stop.wait(20)) break;
    }
    NDIlib_find_destroy(finder);
    NDIlib_destroy();
    return true;
}
