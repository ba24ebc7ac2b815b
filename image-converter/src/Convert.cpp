// CPU pixel-format conversion (Img_Convert2). Works row by row over the
// region: the source row is read as planar YUV or as BGRA, the destination
// row written from that. Bottom-up pictures are addressed through negative
// row pitches, so neither buffer is ever flipped in place and the source is
// only read.
#include <cstring>
#include <new>
#include <vector>

#include "image-converter/Pixmill.h"
#include "image-converter/src/Convert.h"
#include "image-converter/src/Kernels.h"
#include "image-converter/src/Picture.h"

namespace pixmill {
namespace {

// Pictures of at least this many bytes are written past the caches where
// that pays (see convertPicture): 2 MB, a core's whole cache on most
// machines.
constexpr int64_t kUncachedPictureBytes = int64_t(2) << 20;

bool isYuv(const Layout& l) {
    return l.kind == Kind::Packed422 || l.kind == Kind::Planar420;
}
bool isRgb(const Layout& l) {
    return l.kind == Kind::Rgb32 || l.kind == Kind::Rgb24 || l.kind == Kind::Rgb16;
}

// Pairs the conversion table refuses.
bool pairRefused(const Layout& s, const Layout& d) {
    if (s.format == kFmtYVYU) return !(d.format == kFmtYVYU || d.kind == Kind::Planar420);
    if (d.format == kFmtYVYU)
        return !(s.format == kFmtYVYU || s.format == kFmtYUY2 || s.kind == Kind::Planar420);
    return false;
}

void rgbRowToBgra(const Layout& l, const uint8_t* src, uint8_t* dst, int w) {
    switch (l.kind) {
    case Kind::Rgb24:
        for (int x = 0; x < w; ++x) {
            dst[x * 4] = src[x * 3];
            dst[x * 4 + 1] = src[x * 3 + 1];
            dst[x * 4 + 2] = src[x * 3 + 2];
            dst[x * 4 + 3] = 255;
        }
        break;
    case Kind::Rgb16:
        for (int x = 0; x < w; ++x) {
            const unsigned v = unsigned(src[x * 2]) | (unsigned(src[x * 2 + 1]) << 8);
            unsigned r, g, b;
            if (l.format == kFmtRGB565) {
                r = (v >> 11) & 31;
                g = (v >> 5) & 63;
                b = v & 31;
                g = (g << 2) | (g >> 4);
            } else {
                r = (v >> 10) & 31;
                g = (v >> 5) & 31;
                b = v & 31;
                g = (g << 3) | (g >> 2);
            }
            dst[x * 4] = uint8_t((b << 3) | (b >> 2));
            dst[x * 4 + 1] = uint8_t(g);
            dst[x * 4 + 2] = uint8_t((r << 3) | (r >> 2));
            dst[x * 4 + 3] = 255;
        }
        break;
    default: std::memcpy(dst, src, size_t(w) * 4); break;
    }
}

void bgraRowToRgb(const Layout& l, const uint8_t* src, uint8_t* dst, int w) {
    switch (l.kind) {
    case Kind::Rgb24:
        for (int x = 0; x < w; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
        break;
    case Kind::Rgb16:
        for (int x = 0; x < w; ++x) {
            const unsigned b = src[x * 4], g = src[x * 4 + 1], r = src[x * 4 + 2];
            const unsigned v = l.format == kFmtRGB565
                ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            dst[x * 2] = uint8_t(v);
            dst[x * 2 + 1] = uint8_t(v >> 8);
        }
        break;
    default: std::memcpy(dst, src, size_t(w) * 4); break;
    }
}

void setAlphaRow(uint8_t* p, int w) {
    for (int x = 0; x < w; ++x) p[x * 4 + 3] = 255;
}

struct Rows {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* stashU;
    uint8_t* stashV;
    uint8_t* bgra;
};

}  // namespace

namespace {

// Whether planes can hold a 4:2:0 picture of the layout's size.
bool planesFit(const tagPlanes420& p, const Layout& l) {
    const int cw = (l.width + 1) / 2;
    return p.plane[0] && p.plane[1] && p.plane[2] && p.stride[0] >= l.width && p.stride[1] >= cw &&
        p.stride[2] >= cw;
}

}  // namespace

HRESULT convertPicture(const uint8_t* srcBuf, uint8_t* dstBuf, const tagPicProps* sp,
                       const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect,
                       uint8_t* scratch, const uint8_t* blendWith, int blendWeight,
                       const tagPlanes420* srcPlanes, const tagPlanes420* blendPlanes,
                       bool finishedMix) {
    if ((!srcBuf && !srcPlanes) || !dstBuf || !sp || !dp) return kEInvalidArg;
    Layout sl, dl;
    if (!layoutOf(*sp, sl) || !layoutOf(*dp, dl)) return kEInvalidArg;
    if (srcPlanes &&
        (sl.kind != Kind::Planar420 || !planesFit(*srcPlanes, sl) ||
         (blendPlanes && !planesFit(*blendPlanes, sl))))
        return kEInvalidArg;
    if (blendPlanes && !srcPlanes) return kEInvalidArg;
    if (blendPlanes) blendWith = blendPlanes->plane[0];
    RECT s, d;
    const HRESULT hr = prepareRects(sl, dl, srcRect, dstRect, s, d, true);
    if (hr != kSOk) return hr;
    if (pairRefused(sl, dl)) return kENotImpl;
    const bool planesTo420 = srcPlanes && dl.kind == Kind::Planar420;
    if (blendWith && (sl.kind != Kind::Planar420 || (dl.kind != Kind::Rgb32 && !planesTo420)))
        return kENotImpl;
    if (blendWith && (blendWeight < 0 || blendWeight > 256)) return kEInvalidArg;
    // A YUV region must start on a chroma pair, or luma and chroma would be
    // paired wrongly.
    if ((isYuv(sl) && (s.left & 1)) || (isYuv(dl) && (d.left & 1))) return kEInvalidArg;

    const int w = rectW(s), h = rectH(s), cw = (w + 1) / 2;
    const kern::Kernels& k = kern::active();
    auto* src = const_cast<uint8_t*>(srcBuf);  // only read
    auto* other = const_cast<uint8_t*>(blendWith);  // only read
    // A planar source's planes: in one buffer as its layout places them, or
    // wherever the caller's planes lie.
    const auto planeOf = [&](const tagPlanes420* planes, uint8_t* buf, int i) {
        if (planes) return Plane{const_cast<uint8_t*>(planes->plane[i]), planes->stride[i]};
        return i == 0 ? mainPlane(sl, buf) : chromaPlane(sl, buf, i == 2);
    };
    const Plane sm = planeOf(srcPlanes, src, 0), dm = mainPlane(dl, dstBuf);
    const Plane om = blendWith ? planeOf(blendPlanes, other, 0) : sm;
    const bool planar = sl.kind == Kind::Planar420;
    const Plane su = planar ? planeOf(srcPlanes, src, 1) : Plane{};
    const Plane sv = planar ? planeOf(srcPlanes, src, 2) : Plane{};
    const Plane ou = planar && blendWith ? planeOf(blendPlanes, other, 1) : su;
    const Plane ov = planar && blendWith ? planeOf(blendPlanes, other, 2) : sv;

    // Planes into a 4:2:0 picture: each plane's rows copied, or blended
    // with the other picture's, as they are. A mix kept as planes this way
    // is converted later by the same kernels the fused dissolve uses, so it
    // ends in the same pixels.
    if (planesTo420 && (s.top & 1) == 0 && (d.top & 1) == 0) {
        const Plane du = chromaPlane(dl, dstBuf, false), dv = chromaPlane(dl, dstBuf, true);
        const auto rows = [&](const Plane& from, const Plane& with, const Plane& to, int top,
                              int toTop, int left, int toLeft, int count, int n) {
            for (int r = 0; r < count; ++r) {
                const uint8_t* a = from.row(top + r) + left;
                uint8_t* out = to.row(toTop + r) + toLeft;
                if (blendWith)
                    k.blendRows(a, with.row(top + r) + left, out, n, blendWeight);
                else
                    k.fastCopy(out, a, size_t(n));
            }
        };
        const int ch = (h + 1) / 2;
        rows(sm, om, dm, s.top, d.top, s.left, d.left, h, w);
        rows(su, ou, du, s.top / 2, d.top / 2, s.left / 2, d.left / 2, ch, cw);
        rows(sv, ov, dv, s.top / 2, d.top / 2, s.left / 2, d.left / 2, ch, cw);
        return kSOk;
    }

    // Plain copies between pictures of one layout.
    const bool sameBytes = sl.kind == dl.kind && sl.kind != Kind::Planar420 &&
        (sl.format == dl.format || sl.kind == Kind::Rgb32);
    if (sameBytes) {
        const size_t bytes = size_t(w) * sl.bytesPerPixel;
        const bool fillAlpha = sl.format == kFmtRGB32 && dl.format == kFmtARGB32;
        for (int r = 0; r < h; ++r) {
            uint8_t* out = dm.row(d.top + r) + size_t(d.left) * dl.bytesPerPixel;
            std::memcpy(out, sm.row(s.top + r) + size_t(s.left) * sl.bytesPerPixel, bytes);
            if (fillAlpha) setAlphaRow(out, w);
        }
        return kSOk;
    }

    // Work rows: from the caller's scratch when given, else our own.
    const size_t pad = 64;
    const size_t need = size_t(w) + 4 * (size_t(cw) + pad) + size_t(w) * 4 + 5 * pad;
    std::vector<uint8_t> own;
    // The caller's scratch holds at least the documented size; use it only
    // when that size covers the work rows.
    const size_t documented = scratchBytes(sl, dl);
    uint8_t* work = documented >= need ? scratch : nullptr;
    if (!work) {
        try {
            own.resize(need);
        } catch (const std::bad_alloc&) {
            return kEOutOfMemory;
        }
        work = own.data();
    }
    Rows rows;
    rows.y = work;
    rows.u = rows.y + w + pad;
    rows.v = rows.u + cw + pad;
    rows.stashU = rows.v + cw + pad;
    rows.stashV = rows.stashU + cw + pad;
    rows.bgra = rows.stashV + cw + pad;

    // Packed 4:2:2 into 4:2:0 goes a row pair at a time: both luma rows
    // straight into the picture and the pair's chroma mean in one pass.
    // 4:2:0 into 32-bit RGB also goes by pairs: both rows share a chroma row.
    const bool packedTo420 = sl.kind == Kind::Packed422 && dl.kind == Kind::Planar420;
    const bool planarToRgb32 = sl.kind == Kind::Planar420 && dl.kind == Kind::Rgb32;
    // A dissolve's result is a finished mix, read next by the output well
    // after it is written; one larger than a core's cache has left the cache
    // by then anyway. Written past the caches, its lines are not read in
    // from memory first only to be overwritten.
    const auto pairToBgra =
        (blendWith || finishedMix) && int64_t(w) * h * 4 >= kUncachedPictureBytes
        ? k.yuvToBgraPairUncached
        : k.yuvToBgraPair;

    for (int r = 0; r < h; ++r) {
        const int sy = s.top + r, dy = d.top + r;
        if (packedTo420 && (dy & 1) == 0 && r + 1 < h) {
            uint8_t* uo = chromaPlane(dl, dstBuf, false).row(dy / 2) + d.left / 2;
            uint8_t* vo = chromaPlane(dl, dstBuf, true).row(dy / 2) + d.left / 2;
            k.split422Pair(sm.row(sy) + size_t(s.left) * 2, sm.row(sy + 1) + size_t(s.left) * 2,
                           dm.row(dy) + d.left, dm.row(dy + 1) + d.left, sl.vFirst ? vo : uo,
                           sl.vFirst ? uo : vo, w, sl.lumaFirst);
            ++r;
            continue;
        }
        if (planarToRgb32 && (sy & 1) == 0 && r + 1 < h) {
            const uint8_t* y0 = sm.row(sy) + s.left;
            const uint8_t* y1 = sm.row(sy + 1) + s.left;
            const uint8_t* u = su.row(sy / 2) + s.left / 2;
            const uint8_t* v = sv.row(sy / 2) + s.left / 2;
            if (blendWith) {
                // The pair's rows blended into the work rows (the second luma
                // row in the 32-bit work row), while they are still in cache.
                k.blendRows(y0, om.row(sy) + s.left, rows.y, w, blendWeight);
                k.blendRows(y1, om.row(sy + 1) + s.left, rows.bgra, w, blendWeight);
                k.blendRows(u, ou.row(sy / 2) + s.left / 2, rows.u, cw, blendWeight);
                k.blendRows(v, ov.row(sy / 2) + s.left / 2, rows.v, cw, blendWeight);
                y0 = rows.y;
                y1 = rows.bgra;
                u = rows.u;
                v = rows.v;
            }
            pairToBgra(y0, y1, u, v, dm.row(dy) + size_t(d.left) * 4,
                       dm.row(dy + 1) + size_t(d.left) * 4, w);
            ++r;
            continue;
        }
        const uint8_t* yRow = nullptr;
        const uint8_t* uRow = nullptr;
        const uint8_t* vRow = nullptr;
        const uint8_t* bgraRow = nullptr;

        // Read the source row.
        if (sl.kind == Kind::Packed422) {
            uint8_t* c0 = sl.vFirst ? rows.v : rows.u;
            uint8_t* c1 = sl.vFirst ? rows.u : rows.v;
            k.split422(sm.row(sy) + size_t(s.left) * 2, rows.y, c0, c1, w, sl.lumaFirst);
            yRow = rows.y;
            uRow = rows.u;
            vRow = rows.v;
        } else if (sl.kind == Kind::Planar420) {
            yRow = sm.row(sy) + s.left;
            uRow = su.row(sy / 2) + s.left / 2;
            vRow = sv.row(sy / 2) + s.left / 2;
            if (blendWith) {
                k.blendRows(yRow, om.row(sy) + s.left, rows.y, w, blendWeight);
                k.blendRows(uRow, ou.row(sy / 2) + s.left / 2, rows.u, cw, blendWeight);
                k.blendRows(vRow, ov.row(sy / 2) + s.left / 2, rows.v, cw, blendWeight);
                yRow = rows.y;
                uRow = rows.u;
                vRow = rows.v;
            }
        } else if (sl.kind == Kind::Rgb32) {
            bgraRow = sm.row(sy) + size_t(s.left) * 4;
        } else {
            rgbRowToBgra(sl, sm.row(sy) + size_t(s.left) * sl.bytesPerPixel, rows.bgra, w);
            bgraRow = rows.bgra;
        }

        // Write the destination row.
        uint8_t* out = dm.row(dy) + size_t(d.left) * dl.bytesPerPixel;
        if (isRgb(dl)) {
            if (!bgraRow) {
                uint8_t* target = dl.kind == Kind::Rgb32 ? out : rows.bgra;
                k.yuvToBgra(yRow, uRow, vRow, target, w);
                if (dl.kind != Kind::Rgb32) bgraRowToRgb(dl, rows.bgra, out, w);
            } else if (dl.kind == Kind::Rgb32) {
                std::memcpy(out, bgraRow, size_t(w) * 4);
                if (sl.kind == Kind::Rgb32 && sl.format == kFmtRGB32 && dl.argb)
                    setAlphaRow(out, w);
            } else {
                bgraRowToRgb(dl, bgraRow, out, w);
            }
            continue;
        }
        if (bgraRow) {
            k.bgraToYuv(bgraRow, rows.y, rows.u, rows.v, w);
            yRow = rows.y;
            uRow = rows.u;
            vRow = rows.v;
        }
        if (dl.kind == Kind::Packed422) {
            const uint8_t* c0 = dl.vFirst ? vRow : uRow;
            const uint8_t* c1 = dl.vFirst ? uRow : vRow;
            k.pack422(yRow, c0, c1, out, w, dl.lumaFirst);
            continue;
        }
        // 4:2:0 destination: luma per row, chroma per pair of rows (the mean
        // of both when the region holds both).
        std::memcpy(out, yRow, size_t(w));
        if ((dy & 1) == 0 && r + 1 < h) {
            std::memcpy(rows.stashU, uRow, size_t(cw));
            std::memcpy(rows.stashV, vRow, size_t(cw));
            continue;
        }
        uint8_t* uo = chromaPlane(dl, dstBuf, false).row(dy / 2) + d.left / 2;
        uint8_t* vo = chromaPlane(dl, dstBuf, true).row(dy / 2) + d.left / 2;
        if ((dy & 1) == 1 && r > 0) {
            for (int x = 0; x < cw; ++x) {
                uo[x] = uint8_t((rows.stashU[x] + uRow[x] + 1) >> 1);
                vo[x] = uint8_t((rows.stashV[x] + vRow[x] + 1) >> 1);
            }
        } else {
            std::memcpy(uo, uRow, size_t(cw));
            std::memcpy(vo, vRow, size_t(cw));
        }
    }
    return kSOk;
}

}  // namespace pixmill
