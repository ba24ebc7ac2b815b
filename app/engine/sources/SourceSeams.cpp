/*
 * Keeps one program-wide host pointer, atomic so that threads can read it during installation; it
 * is not owned here.
 */
#include "app/engine/sources/SourceSeams.h"

#include <atomic>

namespace {
std::atomic<LiveInputHost*> g_liveHost{nullptr};
}  // namespace

namespace sourceseams {
void SetLiveInputHost(LiveInputHost* host) {
    g_liveHost.store(host);
}
LiveInputHost* GetLiveInputHost() {
    return g_liveHost.load();
}
}  // namespace sourceseams
