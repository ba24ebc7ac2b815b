// The built-in string table (internal to the UI layer).
#pragma once

#include <cstddef>

#include "platform/ui/StringTable.h"

namespace hx::detail {
extern const StringEntry kBuiltinStrings[];
extern const size_t kBuiltinStringCount;
}  // namespace hx::detail
