#pragma once
// The two Windows-shaped types that layers from the image converter up to the
// media graph and the UI share: the 32-bit result word and the rectangle.
// Kept here, below every user, so each declares them the same way.

#include <cstdint>

// 32-bit result word: negative on failure (S_OK and the error codes are in
// platform/com/Com.h).
using HRESULT = int32_t;

// Rectangle in top-down coordinates, right and bottom exclusive.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(RECT) == 16);
