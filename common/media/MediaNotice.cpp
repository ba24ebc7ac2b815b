#include "common/media/MediaNotice.h"

#include <mutex>
#include <string>

#include "common/core/TraceLog.h"

namespace {
std::mutex g_lock;
MediaNoticeSink g_sink;
}  // namespace

void SetMediaNoticeSink(MediaNoticeSink sink) {
    std::lock_guard<std::mutex> l(g_lock);
    g_sink = std::move(sink);
}

void MediaNotice(const char* text, const char* caption) {
    MediaNoticeSink sink;
    {
        std::lock_guard<std::mutex> l(g_lock);
        sink = g_sink;
    }
    if (sink) {
        sink(text ? text : "", caption ? caption : "");
        return;
    }
    AddTrace(std::string(caption ? caption : "") + ": " + (text ? text : "") + "\r\n", 1, 10);
}
