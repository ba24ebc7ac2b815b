/*
 * Passes an error notice to the caller's sink, or writes it as one caption-and-text log line
 * without a sink; null strings become empty ones.
 */
#include "common/media/MediaNotice.h"

#include <string>

#include "common/core/TraceLog.h"

void MediaNotice(const MediaNoticeSink& sink, const char* text, const char* caption) {
    if (sink) {
        sink(text ? text : "", caption ? caption : "");
        return;
    }
    AddTrace(std::string(caption ? caption : "") + ": " + (text ? text : "") + "\r\n", 1, 10);
}

void MediaNotice(const char* text, const char* caption) {
    MediaNotice(MediaNoticeSink{}, text, caption);
}
