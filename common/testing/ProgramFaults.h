// What a program run by a test said when something went wrong: the
// sanitizers' reports, a runtime error, a crash.
#pragma once

#include <string>

namespace hx::testing {

// The marks of such reports found in output, "; "-separated ("" when none).
inline std::string ProgramFaults(const std::string& output) {
    std::string found;
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:", "Segmentation fault", "terminate called"})
        if (output.find(mark) != std::string::npos) found += std::string(mark) + "; ";
    return found;
}

}  // namespace hx::testing
