#include "app/engine/sources/SourceSeams.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<LiveInputHost*> g_liveHost{nullptr};
std::mutex g_pictureLock;
DefaultPictureProvider g_pictures;
}  // namespace

namespace sourceseams {
void SetLiveInputHost(LiveInputHost* host) {
    g_liveHost.store(host);
}
LiveInputHost* GetLiveInputHost() {
    return g_liveHost.load();
}
void SetDefaultPictureProvider(DefaultPictureProvider provider) {
    std::lock_guard<std::mutex> l(g_pictureLock);
    g_pictures = std::move(provider);
}
bool GetDefaultPicture(int clipType, DefaultClipPicture* out) {
    DefaultPictureProvider p;
    {
        std::lock_guard<std::mutex> l(g_pictureLock);
        p = g_pictures;
    }
    return p && out && p(clipType, out) && out->width > 0 && out->height > 0 &&
        out->pixels.size() >= size_t(out->width) * size_t(out->height) * 4;
}
}  // namespace sourceseams
