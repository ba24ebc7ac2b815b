#pragma once
// Error notices of the graph builders. A builder runs on a worker thread, so
// its notices go to a sink the program installs (the UI shows them in a
// message box); without one they go to the program log.

#include <functional>

using MediaNoticeSink = std::function<void(const char* text, const char* caption)>;

// Replaces the sink (an empty function restores the log).
void SetMediaNoticeSink(MediaNoticeSink sink);
// Hands one notice to the sink; never blocks on a window of its own.
void MediaNotice(const char* text, const char* caption = "Error");
