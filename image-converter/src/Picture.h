// Picture layouts, addressing and rectangle clipping shared by the CPU
// operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image-converter/PixmillTypes.h"

namespace pixmill {

enum class Kind { None, Rgb32, Rgb24, Rgb16, Packed422, Planar420 };

struct Layout {
    uint32_t format = 0;
    Kind kind = Kind::None;
    int width = 0;
    int height = 0;  // magnitude
    int pitchPx = 0;  // pitch in pixels
    int rowBytes = 0;  // bytes per stored row (luma plane for planar)
    int bytesPerPixel = 0;
    bool bottomUp = false;
    bool argb = false;  // ARGB32: alpha is meaningful
    // Planar: offsets and pitch of the U and V planes.
    size_t uOffset = 0, vOffset = 0;
    int chromaPitch = 0;
    // Packed 4:2:2 byte order.
    bool lumaFirst = true;  // Y C Y C (YUY2/YVYU) vs C Y C Y (UYVY)
    bool vFirst = false;  // first chroma byte of a pair is V (YVYU)

    size_t totalBytes() const;
};

// Works out a picture's layout; false when the description is refused.
bool layoutOf(const tagPicProps& p, Layout& out);

// A plane view in top-down picture coordinates: row r starts at
// base + r * pitch (pitch negative for bottom-up storage).
struct Plane {
    uint8_t* base = nullptr;
    ptrdiff_t pitch = 0;
    uint8_t* row(int r) const { return base + ptrdiff_t(r) * pitch; }
};

// Main plane (packed pixels or luma) positioned at top-down row 0, column 0.
Plane mainPlane(const Layout& l, uint8_t* buf);
// Chroma planes of a planar picture (U or V), top-down, at chroma row 0.
Plane chromaPlane(const Layout& l, uint8_t* buf, bool v);

// Rectangle normalisation and clipping in step on two pictures (ratio 1).
// Returns 0 (both rectangles usable), S_FALSE (nothing overlaps) or an
// error (E_INVALIDARG for empty rectangles, E_NOTIMPL for different sizes
// when sameSize is asked).
HRESULT prepareRects(const Layout& src, const Layout& dst, const RECT* srcRect, const RECT* dstRect,
                     RECT& s, RECT& d, bool sameSize);

inline int rectW(const RECT& r) {
    return r.right - r.left;
}
inline int rectH(const RECT& r) {
    return r.bottom - r.top;
}

}  // namespace pixmill
