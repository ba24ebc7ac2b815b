/*
 * Routes engine lines to the log, the tap and the sink; a message without a sink reaches the tap
 * too, as a trace.
 */
#include "app/engine/EngineReport.h"

#include "common/core/TraceLog.h"

void EngineReport::Trace(const std::string& text, int level) const {
    AddTrace(text, 1, level);
    if (traceTap) traceTap(text, level);
}

void EngineReport::Message(const std::string& text) const {
    if (messageSink)
        messageSink(text);
    else
        Trace(text + "\r\n", 10);
}
