// Platform log hook: the platform layer reports through this so it does not
// depend on the application's trace log. Default sink: stderr.
#pragma once

#include <functional>
#include <string>

namespace hx {

enum PlatformLogLevel : int {
    kLogError = 0,
    kLogWarning = 1,
    kLogInfo = 2,
    kLogDebug = 3,
};

using PlatformLogger = std::function<void(int level, const std::string& text)>;

// Installs the sink (thread-safe). An empty function restores the default
// (stderr). Returns the previous sink (empty when it was the default).
PlatformLogger setPlatformLogger(PlatformLogger logger);

// Reports one line through the installed sink (thread-safe).
void platformLog(int level, const std::string& text);

}  // namespace hx
