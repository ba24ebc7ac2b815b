// Copying text into the fixed-size char fields of records that are written
// to files, shared memory or the network as they are laid out in memory.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace hx {

// Copies `text` into `field` of `size` bytes, cut to size - 1 bytes, and
// zero-fills the rest: the field always ends in a NUL and holds no stale
// bytes from earlier contents (records are compared and saved byte for byte).
inline void CopyText(char* field, std::size_t size, std::string_view text) {
    if (!field || size == 0) return;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    if (n > 0) std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

// A null source leaves the field empty.
inline void CopyText(char* field, std::size_t size, const char* text) {
    CopyText(field, size, text ? std::string_view(text) : std::string_view());
}

template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text) {
    CopyText(field, N, text);
}

// The text of a fixed field up to its NUL, never reading past the field (a
// field read from a file may fill it to the last byte).
inline std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace hx
