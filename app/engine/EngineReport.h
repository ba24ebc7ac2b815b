// Where the engine's own lines go: every trace line to the program log and
// to its owner's tap, every message for the operator to its owner's sink.
// The program hands one to the kernel and to the output side; a part made
// without one writes to the log only.
#pragma once

#include <functional>
#include <string>

struct EngineReport {
    // Shows a message to the operator (null: the message is traced at level 10).
    std::function<void(const std::string&)> messageSink;
    // Sees every trace line (text, level) after the log has it.
    std::function<void(const std::string&, int)> traceTap;

    // A line to the program log (with time) that the tap also sees.
    void Trace(const std::string& text, int level) const;
    // A message to the operator through the sink.
    void Message(const std::string& text) const;
};
