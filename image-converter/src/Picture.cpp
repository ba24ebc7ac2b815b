/*
 * Turns a picture description into a checked layout, then uses that layout to address rows and
 * clip rectangles. layoutOf runs first: the plane and rectangle helpers take its result as given
 * and check none of its fields again. mainPlane hides the storage direction, so callers count rows
 * from the top whichever way the picture is stored. No state is kept between calls.
 */
#include "image-converter/src/Picture.h"

#include <climits>
#include <initializer_list>
#include <cstdlib>

namespace pixmill {
namespace {

// Largest side we accept: keeps every byte offset far inside size_t and int
// arithmetic (a 64k x 64k RGB32 picture is 16 GiB).
constexpr int kMaxSide = 65536;

// Rounds a row up to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes and give 16. The
// product is 64-bit, so it can't overflow int.
int rowBytesFor(int bits, int pitch) {
    return int(((int64_t(bits) * pitch) / 8 + 3) & ~int64_t(3));
}

}  // namespace

size_t Layout::totalBytes() const {
    if (kind == Kind::Planar420)
        return size_t(pitchPx) * height + 2 * size_t(chromaPitch) * (height / 2);
    return size_t(rowBytes) * height;
}

bool layoutOf(const tagPicProps& p, Layout& l) {
    // A reused layout keeps nothing from an earlier picture. After a refusal it may be partly
    // filled, so only the return value tells whether it is usable.
    l = Layout{};
    l.format = p.dwFormat;
    // INT_MIN has no positive counterpart in int, so it must go before std::abs.
    if (p.iWidth <= 0 || p.iHeight == 0 || p.iHeight == INT_MIN) return false;
    const int h = std::abs(p.iHeight);
    if (p.iWidth > kMaxSide || h > kMaxSide || p.iStride < 0 || p.iStride > kMaxSide) return false;
    // The stride counts pixels, not bytes; 0 means rows are as long as the picture is wide.
    const int pitch = p.iStride == 0 ? p.iWidth : p.iStride;
    if (pitch < p.iWidth) return false;
    l.width = p.iWidth;
    l.height = h;
    l.pitchPx = pitch;
    switch (p.dwFormat) {
    case kFmtARGB32:
    case kFmtRGB32:
        l.kind = Kind::Rgb32;
        l.bytesPerPixel = 4;
        l.argb = p.dwFormat == kFmtARGB32;
        l.rowBytes = rowBytesFor(32, pitch);
        break;
    case kFmtRGB24:
        l.kind = Kind::Rgb24;
        l.bytesPerPixel = 3;
        l.rowBytes = rowBytesFor(24, pitch);
        break;
    case kFmtRGB565:
    case kFmtRGB555:
        l.kind = Kind::Rgb16;
        l.bytesPerPixel = 2;
        l.rowBytes = rowBytesFor(16, pitch);
        break;
    case kFmtYUY2:
    case kFmtYVYU:
    case kFmtUYVY:
        if ((p.iWidth & 1) || (pitch & 1)) return false;
        l.kind = Kind::Packed422;
        l.bytesPerPixel = 2;
        l.rowBytes = rowBytesFor(16, pitch);
        l.lumaFirst = p.dwFormat != kFmtUYVY;
        l.vFirst = p.dwFormat == kFmtYVYU;
        break;
    case kFmtI420:
    case kFmtYV12: {
        // One chroma sample covers 2 x 2 pixels, so both sides and the pitch must be even.
        if ((p.iWidth & 1) || (h & 1) || (pitch & 1)) return false;
        l.kind = Kind::Planar420;
        l.bytesPerPixel = 1;
        l.rowBytes = pitch;
        l.chromaPitch = pitch / 2;
        const size_t luma = size_t(pitch) * h;
        const size_t chroma = size_t(l.chromaPitch) * (h / 2);
        // For 64 x 48 with pitch 64, luma is 3072 bytes and each chroma plane 768: I420 has U at
        // 3072 and V at 3840, YV12 the reverse.
        l.uOffset = p.dwFormat == kFmtI420 ? luma : luma + chroma;
        l.vOffset = p.dwFormat == kFmtI420 ? luma + chroma : luma;
        break;
    }
    default: return false;
    }
    // Only RGB pictures are stored bottom-up.
    l.bottomUp =
        p.iHeight > 0 && (l.kind == Kind::Rgb32 || l.kind == Kind::Rgb24 || l.kind == Kind::Rgb16);
    return true;
}

Plane mainPlane(const Layout& l, uint8_t* buf) {
    Plane pl;
    if (l.bottomUp) {
        // The top row is stored last: with 3 rows of 16 bytes, base is buf + 32 and the pitch -16.
        pl.base = buf + size_t(l.rowBytes) * (l.height - 1);
        pl.pitch = -ptrdiff_t(l.rowBytes);
    } else {
        pl.base = buf;
        pl.pitch = l.rowBytes;
    }
    return pl;
}

Plane chromaPlane(const Layout& l, uint8_t* buf, bool v) {
    return Plane{buf + (v ? l.vOffset : l.uOffset), l.chromaPitch};
}

HRESULT prepareRects(const Layout& src, const Layout& dst, const RECT* srcRect, const RECT* dstRect,
                     RECT& s, RECT& d, bool sameSize) {
    s = srcRect ? *srcRect : RECT{0, 0, src.width, src.height};
    d = dstRect ? *dstRect : RECT{0, 0, dst.width, dst.height};
    if (s.left >= s.right || s.top >= s.bottom || d.left >= d.right || d.top >= d.bottom)
        return kEInvalidArg;
    // Far-off coordinates would overflow the clipping arithmetic.
    const auto wild = [](const RECT& r) {
        const int lim = 4 * kMaxSide;
        return r.left < -lim || r.top < -lim || r.right > lim || r.bottom > lim;
    };
    // Both rectangles are known to be non-empty here, so bounding the low and high edges bounds
    // all four.
    if (wild(s) || wild(d)) return kSFalse;
    if (sameSize && (rectW(s) != rectW(d) || rectH(s) != rectH(d))) return kENotImpl;
    // Clip in step: what is cut from one rectangle is cut from the other.
    const auto clip = [](RECT& a, RECT& b, int w, int h) {
        // With a.left at -10, b.left grows by 10 and a.left becomes 0. The cut is pixel for pixel,
        // even when the rectangles differ in size.
        if (a.left < 0) {
            b.left -= a.left;
            a.left = 0;
        }
        if (a.top < 0) {
            b.top -= a.top;
            a.top = 0;
        }
        if (a.right > w) {
            b.right -= a.right - w;
            a.right = w;
        }
        if (a.bottom > h) {
            b.bottom -= a.bottom - h;
            a.bottom = h;
        }
    };
    clip(s, d, src.width, src.height);
    // This second pass can only shrink s further, so the bounds set by the first still hold.
    clip(d, s, dst.width, dst.height);
    const auto outside = [](const RECT& r, int w, int h) {
        return r.right <= 0 || r.left >= w || r.bottom <= 0 || r.top >= h || r.left >= r.right ||
            r.top >= r.bottom || r.left < 0 || r.top < 0 || r.right > w || r.bottom > h;
    };
    // Clipping can turn a rectangle inside out when nothing overlaps; the left/right and
    // top/bottom comparisons catch that.
    if (outside(s, src.width, src.height) || outside(d, dst.width, dst.height)) return kSFalse;
    return kSOk;
}

}  // namespace pixmill

#include "image-converter/src/Convert.h"
namespace pixmill {
// Sized for the larger picture in each direction, at 8 bytes a pixel: widths and pitches up to 100
// with 20 rows give 104 * 20 * 8 = 16640.
size_t scratchBytes(const Layout& a, const Layout& b) {
    const size_t h = size_t(a.height > b.height ? a.height : b.height);
    size_t w = size_t(a.width);
    for (int v : {a.pitchPx, b.width, b.pitchPx}) w = w > size_t(v) ? w : size_t(v);
    w = (w + 7) & ~size_t(7);
    return h * w * 8;
}
}  // namespace pixmill
