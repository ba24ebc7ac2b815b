// Linked into every program and library that uses the media graph (see
// CMakeLists.txt): puts the stock classes into the built-in table at start-up,
// so CoCreateInstance finds them before anything else runs.
#include "platform/dshow/FilterServer.h"

namespace {
const int registered = (hx::ensureStockClasses(), 0);
}  // namespace
