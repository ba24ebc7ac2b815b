#pragma once
// Error notices of the graph builders. A builder runs on a worker thread, so
// its notices go to the sink whoever made it handed it (the UI shows them in
// a message box); without one they go to the program log.

#include <functional>

using MediaNoticeSink = std::function<void(const char* text, const char* caption)>;

// Hands one notice to sink, or to the program log when sink is empty; never
// blocks on a window of its own.
void MediaNotice(const MediaNoticeSink& sink, const char* text, const char* caption = "Error");
// A notice of a builder made without a sink: the program log.
void MediaNotice(const char* text, const char* caption = "Error");
