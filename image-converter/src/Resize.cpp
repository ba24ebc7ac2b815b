// CPU resize, mirror, field and plane operations of CPixmill.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image-converter/Pixmill.h"
#include "image-converter/src/Convert.h"
#include "image-converter/src/Kernels.h"
#include "image-converter/src/Picture.h"
#include "image-converter/src/Resample.h"

namespace pixmill {

// ---- separable linear / nearest resampling of one plane ----

void makeResampleTable(int srcN, int dstN, bool nearest, std::vector<int32_t>& idx,
                       std::vector<int16_t>& wt) {
    idx.resize(size_t(dstN));
    wt.resize(size_t(dstN));
    for (int i = 0; i < dstN; ++i) {
        // Pixel centres map onto pixel centres.
        const int64_t num = int64_t(2 * i + 1) * srcN;
        int32_t x0;
        int w;
        if (nearest) {
            // The integer division picks the source sample under the output centre. Going from 4
            // samples to 2, num is 4 and then 12, and dividing by 4 gives samples 1 and 3.
            x0 = int32_t(std::min<int64_t>(num / (2 * int64_t(dstN)), srcN - 1));
            w = 0;
        } else {
            // The position is in 16.16 fixed point, and the 32768 taken off is half a sample,
            // since sample 0 has its centre at 0.5. From 4 samples to 2, output 0 has num 4 and
            // lands on 65536 - 32768 = 32768, which is sample 0 with weight 128; output 1 has num
            // 12 and lands on 2.5, which is sample 2 with weight 128.
            int64_t pos = (num << 16) / (2 * int64_t(dstN)) - 32768;  // 16.16
            // When enlarging, the first outputs lie before the centre of sample 0 and repeat it.
            // From 2 samples to 4, output 0 comes to 16384 - 32768 = -16384 and is held at 0.
            if (pos < 0) pos = 0;
            x0 = int32_t(pos >> 16);
            w = int((((pos & 0xFFFF) + 128) >> 8));
            // Rounding the fraction to 8 bits can reach a full step: 0xFF80 + 128 is 0x10000,
            // which gives 256. That is the next sample with weight 0, which lets the row pass copy
            // instead of blend.
            if (w == 256) {
                ++x0;
                w = 0;
            }
            // Past the centre of the last sample there is nothing to blend with, so the last
            // sample is repeated.
            if (x0 >= srcN - 1) {
                x0 = srcN - 1;
                w = 0;
            }
        }
        // Keep x0 + 1 inside the row so vector code may always read the pair.
        if (srcN >= 2 && x0 == srcN - 1) {
            // This is the same sample written as the whole of the pair's second half: with srcN 4,
            // index 3 weight 0 becomes index 2 weight 256. A weight can therefore be 256, not just
            // 0..255. With srcN 1 there is no pair, and the entry stays index 0 weight 0.
            x0 = srcN - 2;
            w = 256;
        }
        idx[size_t(i)] = x0;
        wt[size_t(i)] = int16_t(w);
    }
}

namespace {

// Horizontal pass for 3-byte pixels, with no vector kernel behind it. At weight 0 the right
// neighbour is not read, which matters for a source one pixel wide. The 128 rounds to nearest, and
// the weights add up to 256, so the result stays within a byte.
void hscale3(const uint8_t* src, uint8_t* dst, int dw, const int32_t* xs, const int16_t* xw) {
    for (int i = 0; i < dw; ++i) {
        const uint8_t* p = src + size_t(xs[i]) * 3;
        const int w = xw[i];
        for (int c = 0; c < 3; ++c)
            dst[i * 3 + c] = w == 0 ? p[c] : uint8_t((p[c] * (256 - w) + p[c + 3] * w + 128) >> 8);
    }
}

}  // namespace

// Works in two passes: a source row is first scaled to the output width into a small cache, then
// two cached rows are blended for each output row. Source and destination must not overlap,
// because source rows are still being read after output rows have been written.
bool resamplePlane(const kern::Kernels& k, const uint8_t* src, ptrdiff_t srcPitch, int sw, int sh,
                   uint8_t* dst, ptrdiff_t dstPitch, int dw, int dh, int channels, bool nearest) {
    // An empty plane counts as success, so false is left to mean lack of memory alone.
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return true;
    std::vector<int32_t> xs, ys;
    std::vector<int16_t> xw, yw;
    std::vector<uint8_t> cache;
    try {
        makeResampleTable(sw, dw, nearest, xs, xw);
        makeResampleTable(sh, dh, nearest, ys, yw);
        // Holds two scaled rows, each followed by 16 spare bytes: slot 1 starts at rowBytes + 16,
        // and 2 * rowBytes + 32 covers both.
        cache.resize(size_t(dw) * channels * 2 + 32);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const size_t rowBytes = size_t(dw) * channels;
    uint8_t* slot[2] = {cache.data(), cache.data() + rowBytes + 16};
    // Source row number held by each slot; -1 matches no row, so the first fetch has to scale.
    int held[2] = {-1, -1};
    const auto hscale = [&](int y, uint8_t* out) {
        const uint8_t* row = src + ptrdiff_t(y) * srcPitch;
        // A source one pixel wide has no pair to read, and its table keeps index 0 weight 0, so
        // the scalar kernel takes over from the active one.
        if (channels == 4)
            (sw >= 2 ? k.hscale4 : kern::scalarKernels().hscale4)(row, out, dw, xs.data(),
                                                                  xw.data());
        else if (channels == 3)
            hscale3(row, out, dw, xs.data(), xw.data());
        else
            k.hscale1(row, out, dw, xs.data(), xw.data());
    };
    // Returns the slot holding scaled row y, filling one if needed. The slot named by keep is
    // spared, so fetching the second row of a pair cannot overwrite the first. Moving from rows 4
    // and 5 to 5 and 6, row 5 is found in place and only row 6 is scaled, over row 4.
    const auto fetch = [&](int y, int keep) -> int {
        for (int s = 0; s < 2; ++s)
            if (held[s] == y) return s;
        const int s = keep == 0 ? 1 : 0;
        hscale(y, slot[s]);
        held[s] = y;
        return s;
    };
    for (int j = 0; j < dh; ++j) {
        const int y0 = ys[size_t(j)], w = yw[size_t(j)];
        uint8_t* out = dst + ptrdiff_t(j) * dstPitch;
        const int a = fetch(y0, -1);
        if (w == 0) {
            std::memcpy(out, slot[a], rowBytes);
            continue;
        }
        // Row y0 + 1 exists whenever the weight is not 0: the table holds y0 to at most sh - 2,
        // and gives a one-row source weight 0 throughout.
        const int b = fetch(y0 + 1, a);
        k.blendRows(slot[a], slot[b], out, int(rowBytes), w);
    }
    return true;
}

namespace {

bool isArgbFormat(uint32_t f) {
    return f == kFmtRGB32 || f == kFmtARGB32;
}

// Stored-row view of a region (rows as they lie in memory, no orientation).
struct Region {
    uint8_t* p;
    ptrdiff_t pitch;
};

bool rectInside(const RECT& r, const Layout& l) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
        r.right <= l.width && r.bottom <= l.height;
}

// Only for 4-byte pixels. The const is dropped so that one type serves both source and
// destination; a source region must only be read.
Region storedRegion(const Layout& l, const uint8_t* buf, const RECT& r) {
    return Region{const_cast<uint8_t*>(buf) + size_t(r.top) * l.rowBytes + size_t(r.left) * 4,
                  ptrdiff_t(l.rowBytes)};
}

// Clips two rectangles of different sizes in step, moving the other one by
// the overhang times the size ratio of its own axis.
HRESULT clipScaled(const Layout& sl, const Layout& dl, RECT& s, RECT& d) {
    // Scales an overhang by num / den, rounding halves away from zero: 3 * 1 / 2 gives (6 + 2) / 4
    // = 2. The divisor is a rectangle's size, so callers must rule out empty rectangles first.
    const auto scaled = [](int v, int num, int den) {
        const int64_t p = int64_t(v) * num;
        const int64_t q = (std::llabs(p) * 2 + den) / (2 * int64_t(den));  // half away from zero
        return int(p < 0 ? -q : q);
    };
    // Sizes are taken before clipping, so both passes below use the original ratio even after the
    // edges have moved.
    const int sw = rectW(s), sh = rectH(s), dw = rectW(d), dh = rectH(d);
    // Cuts a to its picture and moves the matching edge of b. With a source of -10..90 drawn to
    // 0..50, the left overhang of 10 becomes 10 * 50 / 100 = 5, leaving 0..90 and 5..50.
    const auto clip = [&](RECT& a, RECT& b, int w, int h, int anum, int aden, int vnum, int vden) {
        if (a.left < 0) {
            b.left += scaled(-a.left, anum, aden);
            a.left = 0;
        }
        if (a.top < 0) {
            b.top += scaled(-a.top, vnum, vden);
            a.top = 0;
        }
        if (a.right > w) {
            b.right -= scaled(a.right - w, anum, aden);
            a.right = w;
        }
        if (a.bottom > h) {
            b.bottom -= scaled(a.bottom - h, vnum, vden);
            a.bottom = h;
        }
    };
    clip(s, d, sl.width, sl.height, dw, sw, dh, sh);
    clip(d, s, dl.width, dl.height, sw, dw, sh, dh);
    const auto outside = [](const RECT& r, const Layout& l) {
        return r.left < 0 || r.top < 0 || r.right > l.width || r.bottom > l.height ||
            r.left >= r.right || r.top >= r.bottom;
    };
    return (outside(s, sl) || outside(d, dl)) ? kSFalse : kSOk;
}

}  // namespace

HRESULT resizePicture(const uint8_t* srcBuf, uint8_t* dstBuf, const tagPicProps* sp,
                      const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect, int quality,
                      uint8_t* scratch) {
    if (!srcBuf || !dstBuf || !sp || !dp || sp->dwFormat != dp->dwFormat) return kEInvalidArg;
    Layout sl, dl;
    if (!layoutOf(*sp, sl) || !layoutOf(*dp, dl)) return kEInvalidArg;
    RECT s = srcRect ? *srcRect : RECT{0, 0, sl.width, sl.height};
    RECT d = dstRect ? *dstRect : RECT{0, 0, dl.width, dl.height};
    if (s.left >= s.right || s.top >= s.bottom || d.left >= d.right || d.top >= d.bottom)
        return kEInvalidArg;
    // Checked before any width is computed: within these limits a side is at most 524288, so the
    // subtraction cannot overflow an int.
    const int lim = 1 << 18;
    for (const RECT* r : {&s, &d})
        if (r->left < -lim || r->top < -lim || r->right > lim || r->bottom > lim) return kSFalse;
    // Decided before clipping. At ratio 1 an overhang moves both rectangles by the same amount, so
    // their sizes still agree afterwards and the copy can use the source size for both.
    const bool unit = rectW(s) == rectW(d) && rectH(s) == rectH(d);
    if (clipScaled(sl, dl, s, d) != kSOk) return kSFalse;
    // Tested after clipping, so a rectangle passed in with an even corner can still be refused: a
    // left edge of 4 moved in by 5 becomes 9.
    if (sl.kind == Kind::Packed422 || sl.kind == Kind::Planar420) {
        // Regions of subsampled pictures start on a chroma pair.
        if ((d.left & 1) || (unit && (s.left & 1))) return kEInvalidArg;
        if (sl.kind == Kind::Planar420 && ((d.top & 1) || (unit && (s.top & 1))))
            return kEInvalidArg;
    }
    const kern::Kernels& k = kern::active();
    auto* src = const_cast<uint8_t*>(srcBuf);
    const Plane sm = mainPlane(sl, src), dm = mainPlane(dl, dstBuf);

    if (unit) {
        // Same size: a copy in picture coordinates (orientation handled by
        // the plane views).
        const int w = rectW(s), h = rectH(s);
        const size_t bytes = size_t(w) * sl.bytesPerPixel;
        for (int r = 0; r < h; ++r)
            std::memcpy(dm.row(d.top + r) + size_t(d.left) * dl.bytesPerPixel,
                        sm.row(s.top + r) + size_t(s.left) * sl.bytesPerPixel, bytes);
        if (sl.kind == Kind::Planar420) {
            for (bool v : {false, true}) {
                const Plane sc = chromaPlane(sl, src, v), dc = chromaPlane(dl, dstBuf, v);
                // Chroma size is rounded up so that an odd last row or column keeps its colour: 5
                // luma rows take 3 chroma rows.
                for (int r = 0; r < (h + 1) / 2; ++r)
                    std::memcpy(dc.row(d.top / 2 + r) + d.left / 2,
                                sc.row(s.top / 2 + r) + s.left / 2, size_t(w + 1) / 2);
            }
        }
        return kSOk;
    }

    // Any quality other than eResizeNearest is resampled linearly.
    const bool nearest = quality == eResizeNearest;
    const int dw = rectW(d), dh = rectH(d);
    switch (sl.kind) {
    case Kind::Rgb32:
    case Kind::Rgb24: {
        const int ch = sl.bytesPerPixel;
        if (!resamplePlane(k, sm.base, sm.pitch, sl.width, sl.height,
                           dm.row(d.top) + size_t(d.left) * ch, dm.pitch, dw, dh, ch, nearest))
            return kEOutOfMemory;
        return kSOk;
    }
    case Kind::Planar420: {
        if (!resamplePlane(k, sm.base, sm.pitch, sl.width, sl.height, dm.row(d.top) + d.left,
                           dm.pitch, dw, dh, 1, nearest))
            return kEOutOfMemory;
        const int cw = (d.right + 1) / 2 - d.left / 2, chh = (d.bottom + 1) / 2 - d.top / 2;
        for (bool v : {false, true}) {
            const Plane sc = chromaPlane(sl, src, v), dc = chromaPlane(dl, dstBuf, v);
            // The luma is already written by now, so running out of memory here leaves the
            // destination partly updated.
            if (!resamplePlane(k, sc.base, sc.pitch, sl.width / 2, sl.height / 2,
                               dc.row(d.top / 2) + d.left / 2, dc.pitch, cw, chh, 1, nearest))
                return kEOutOfMemory;
        }
        return kSOk;
    }
    case Kind::Packed422: {
        // Split into planes, resample each (chroma at half width), pack
        // into the destination rectangle in the picture's byte order.
        const int sw = sl.width, sh = sl.height, scw = sw / 2, dcw = (dw + 1) / 2;
        // Room for six planes laid end to end. The source's luma and two half-width chroma planes
        // fit in sw * sh * 2: for 4 x 2 that is 8 + 4 + 4 = 16.
        const size_t need = size_t(sw) * sh * 2 + size_t(dw) * dh + size_t(dcw) * dh * 2 + 64;
        std::vector<uint8_t> own;
        // The scratch pointer carries no size, so a caller passing one must provide at least
        // scratchBytes(sl, dl) bytes.
        uint8_t* work = scratch && scratchBytes(sl, dl) >= need ? scratch : nullptr;
        if (!work) {
            try {
                own.resize(need);
            } catch (const std::bad_alloc&) {
                return kEOutOfMemory;
            }
            work = own.data();
        }
        uint8_t* sy = work;
        uint8_t* sc0 = sy + size_t(sw) * sh;
        uint8_t* sc1 = sc0 + size_t(scw) * sh;
        uint8_t* dy = sc1 + size_t(scw) * sh;
        uint8_t* dc0 = dy + size_t(dw) * dh;
        uint8_t* dc1 = dc0 + size_t(dcw) * dh;
        for (int r = 0; r < sh; ++r)
            k.split422(sm.row(r), sy + size_t(r) * sw, sc0 + size_t(r) * scw, sc1 + size_t(r) * scw,
                       sw, sl.lumaFirst);
        if (!resamplePlane(k, sy, sw, sw, sh, dy, dw, dw, dh, 1, nearest) ||
            !resamplePlane(k, sc0, scw, scw, sh, dc0, dcw, dcw, dh, 1, nearest) ||
            !resamplePlane(k, sc1, scw, scw, sh, dc1, dcw, dcw, dh, 1, nearest))
            return kEOutOfMemory;
        // The destination is first written here, after all three planes have succeeded, so a
        // memory failure leaves it untouched.
        for (int r = 0; r < dh; ++r)
            k.pack422(dy + size_t(r) * dw, dc0 + size_t(r) * dcw, dc1 + size_t(r) * dcw,
                      dm.row(d.top + r) + size_t(d.left) * 2, dw, dl.lumaFirst);
        return kSOk;
    }
    default:
        // 16-bit RGB is only copied, never scaled.
        return kENotImpl;
    }
}

HRESULT resizeArgb(const uint8_t* srcBuf, uint8_t* dstBuf, const tagPicProps* sp,
                   const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect, int fieldMode) {
    if (!sp || !dp) return kEInvalidArg;
    // Tested before the buffers and rectangles, so an unsupported format gives kENotImpl even when
    // those are null.
    if (!isArgbFormat(sp->dwFormat) || !isArgbFormat(dp->dwFormat)) return kENotImpl;
    if (!srcBuf || !dstBuf || !srcRect || !dstRect) return kEInvalidArg;
    Layout sl, dl;
    if (!layoutOf(*sp, sl) || !layoutOf(*dp, dl)) return kEInvalidArg;
    // Nothing is clipped here, unlike in resizePicture: a rectangle that is empty or leaves its
    // picture fails the call.
    if (!rectInside(*srcRect, sl) || !rectInside(*dstRect, dl)) return kEFail;
    const RECT& s = *srcRect;
    const RECT& d = *dstRect;
    if (std::memcmp(&s, &d, sizeof(RECT)) == 0 && sl.width == dl.width && sl.height == dl.height) {
        // Same rectangle, same picture size: the whole picture is copied.
        const size_t bytes = size_t(sl.width) * 4;
        for (int r = 0; r < sl.height; ++r)
            std::memcpy(dstBuf + size_t(r) * dl.rowBytes, srcBuf + size_t(r) * sl.rowBytes, bytes);
        return kSOk;
    }
    const kern::Kernels& k = kern::active();
    const Region sr = storedRegion(sl, srcBuf, s), dr = storedRegion(dl, dstBuf, d);
    const int sw = rectW(s), sh = rectH(s), dw = rectW(d), dh = rectH(d);
    if (fieldMode == 0) {
        return resamplePlane(k, sr.p, sr.pitch, sw, sh, dr.p, dr.pitch, dw, dh, 4, false)
            ? kSOk
            : kEOutOfMemory;
    }
    // Each field on its own, so the two fields never mix.
    for (int f = 0; f < 2; ++f) {
        // Field 0 takes the extra row of an odd height: 5 rows split into 3 and 2.
        const int fsh = (sh + 1 - f) / 2, fdh = (dh + 1 - f) / 2;
        if (fsh <= 0 || fdh <= 0) continue;
        // Starting f rows down and doubling the pitch makes every other row look like a plane of
        // its own.
        if (!resamplePlane(k, sr.p + f * sr.pitch, sr.pitch * 2, sw, fsh, dr.p + f * dr.pitch,
                           dr.pitch * 2, dw, fdh, 4, false))
            return kEOutOfMemory;
    }
    return kSOk;
}

}  // namespace pixmill
