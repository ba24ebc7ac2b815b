// The name of a clip source as its host hands it out: a number drawn from a
// counter, never the source's address, so a key a binding still holds can
// neither be followed into a source nor name a later source that happens to
// live where the old one did. Zero names no source.
#pragma once

#include <compare>
#include <cstdint>

struct SourceKey {
    uint64_t value;  // no initialiser: the bindings holding it stay plain records

    explicit operator bool() const { return value != 0; }
    friend bool operator==(SourceKey, SourceKey) = default;
    friend auto operator<=>(SourceKey, SourceKey) = default;
};

inline constexpr SourceKey kNoSource{0};
