// Mirror, field, plane, alpha and composition operations of CPixmill, the
// CPU image buffers and the exported fast copy.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "image-converter/Pixmill.h"
#include "image-converter/src/Convert.h"
#include "image-converter/src/Kernels.h"
#include "image-converter/src/Picture.h"
#include "image-converter/src/Resample.h"

using namespace pixmill;

namespace {

bool isArgbFormat(uint32_t f) {
    return f == kFmtRGB32 || f == kFmtARGB32;
}

void reverseCopy32(const uint8_t* src, uint8_t* dst, int w) {
    for (int x = 0; x < w; ++x) std::memcpy(dst + size_t(w - 1 - x) * 4, src + size_t(x) * 4, 4);
}

// Mirrors a w x h block of 32-bit pixels; works when src and dst are the
// same block (the source is copied aside first).
bool mirrorBlock(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int w, int h,
                 bool flipRows, bool flipCols) {
    if (w <= 0 || h <= 0) return true;
    std::vector<uint8_t> copy;
    if (src == dst) {
        try {
            copy.resize(size_t(w) * 4 * h);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int r = 0; r < h; ++r)
            std::memcpy(copy.data() + size_t(r) * w * 4, src + r * sp, size_t(w) * 4);
        src = copy.data();
        sp = ptrdiff_t(w) * 4;
    }
    for (int r = 0; r < h; ++r) {
        const uint8_t* in = src + ptrdiff_t(r) * sp;
        uint8_t* out = dst + ptrdiff_t(flipRows ? h - 1 - r : r) * dp;
        if (flipCols)
            reverseCopy32(in, out, w);
        else
            std::memcpy(out, in, size_t(w) * 4);
    }
    return true;
}

}  // namespace

HRESULT CPixmill::Img_MirrorRGBA(const uint8_t* src, uint8_t* dst, const tagPicProps* props,
                                 const RECT* rect, int fieldMode, int mirrorLeftRight,
                                 int mirrorTopBottom) {
    if (!props) return kEInvalidArg;
    if (!isArgbFormat(props->dwFormat)) return kENotImpl;
    Layout l;
    if (!src || !dst || !layoutOf(*props, l)) return kEInvalidArg;
    if (!rect || rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
        rect->top >= rect->bottom || rect->right > l.width || rect->bottom > l.height)
        return kEFail;
    // Only 0 and 1 select an axis; no axis at all is refused.
    const bool okFlags = (mirrorLeftRight == 0 || mirrorLeftRight == 1) &&
        (mirrorTopBottom == 0 || mirrorTopBottom == 1);
    if (!okFlags || (mirrorLeftRight == 0 && mirrorTopBottom == 0)) return kEInvalidArg;
    const size_t off = size_t(rect->top) * l.rowBytes + size_t(rect->left) * 4;
    const int w = rectW(*rect), h = rectH(*rect);
    const ptrdiff_t pitch = l.rowBytes;
    bool ok = true;
    if (fieldMode == 0) {
        ok =
            mirrorBlock(src + off, pitch, dst + off, pitch, w, h, mirrorTopBottom, mirrorLeftRight);
    } else {
        for (int f = 0; f < 2 && ok; ++f)
            ok = mirrorBlock(src + off + f * pitch, pitch * 2, dst + off + f * pitch, pitch * 2, w,
                             (h + 1 - f) / 2, mirrorTopBottom, mirrorLeftRight);
    }
    return ok ? kSOk : kEOutOfMemory;
}

HRESULT CPixmill::Img_SwapXY(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                             const tagPicProps* dp, int mirrorX, int mirrorY, int skipLastLine) {
    if (!src || !dst || !sp || !dp) return kEInvalidArg;
    if (!isArgbFormat(sp->dwFormat) || !isArgbFormat(dp->dwFormat)) return kENotImpl;
    Layout sl, dl;
    if (!layoutOf(*sp, sl) || !layoutOf(*dp, dl)) return kEInvalidArg;
    // The mirror runs over the source's width x height with rows of width x
    // 4 bytes on both sides; the destination must be that large.
    if (int64_t(dl.width) * dl.height < int64_t(sl.width) * sl.height) return kEInvalidArg;
    const bool onlyY = mirrorY && !mirrorX;
    const bool flipRows = !onlyY;
    const bool flipCols = mirrorY != 0;
    int h = sl.height;
    if (skipLastLine && !onlyY) --h;
    const ptrdiff_t pitch = ptrdiff_t(sl.width) * 4;
    return mirrorBlock(src, pitch, dst, pitch, sl.width, h, flipRows, flipCols) ? kSOk
                                                                                : kEOutOfMemory;
}

HRESULT CPixmill::Img_CopyFieldRGB32(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                                     const tagPicProps* dp, int secondField) {
    if (!src || !dst || !sp || !dp) return kEInvalidArg;
    if (!isArgbFormat(sp->dwFormat) || !isArgbFormat(dp->dwFormat)) return kENotImpl;
    if (sp->iWidth <= 0 || sp->iWidth != dp->iWidth || sp->iHeight == 0 ||
        std::abs(int64_t(dp->iHeight)) != std::abs(int64_t(sp->iHeight)) / 2)
        return kEInvalidArg;
    const int w = sp->iWidth, rows = int(std::abs(int64_t(sp->iHeight)) / 2);
    const size_t line = size_t(w) * 4;
    const uint8_t* in = src + (secondField ? line : 0);
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * line, in + size_t(r) * line * 2, line);
    return kSOk;
}

void CPixmill::CopyDoubleFieldRGB32(const uint8_t* src, uint8_t* dst, int lineBytes, int enable,
                                    int lines, int secondField) {
    if (!src || !dst || enable == 0 || lines <= 0 || lineBytes <= 0) return;
    const size_t lb = size_t(lineBytes);
    const int keep = secondField ? 1 : 0;
    for (int i = 0; i < lines / 2; ++i) {
        const uint8_t* kept = src + (size_t(2 * i) + keep) * lb;
        uint8_t* pair = dst + size_t(2 * i) * lb;
        if (src == dst) {
            std::memmove(pair + size_t(1 - keep) * lb, kept, lb);
        } else {
            Fmemcpy(pair, kept, lineBytes);
            Fmemcpy(pair + lb, kept, lineBytes);
        }
    }
}

HRESULT CPixmill::Img_YuvToPlane(const uint8_t* src, uint8_t* dst, const tagPicProps* props,
                                 int fieldPacked) {
    if (!src || !dst || !props) return kEInvalidArg;
    if (props->dwFormat != kFmtYUY2 && props->dwFormat != kFmtYVYU) return kENotImpl;
    int64_t w = props->iWidth, h = std::abs(int64_t(props->iHeight));
    if (fieldPacked) {
        w *= 2;
        h /= 2;
    }
    if (w < 4 || (w % 4) != 0 || h < 1 || w > 131072 || h > 65536) return kEInvalidArg;
    // The planes go exactly where the caller points: no rounding of either
    // address, so nothing lands past the buffer and the source is read from
    // its first pixel.
    SplitYUVY(dst, src, int(w), int(h));
    return kSOk;
}

int CPixmill::SplitYUVY(uint8_t* dst, const uint8_t* src, int width, int height) {
    if (!dst || !src) return -1;
    if (width < 4 || (width % 4) != 0 || height < 1) return -1;
    const kern::Kernels& k = kern::active();
    const size_t w = size_t(width), half = w / 2;
    uint8_t* chroma = dst + w * size_t(height);
    for (int r = 0; r < height; ++r) {
        uint8_t* c = chroma + size_t(r) * w;
        k.split422(src + size_t(r) * w * 2, dst + size_t(r) * w, c, c + half, width, true);
    }
    return 0;
}

int CPixmill::IsConversionSupportedInGPU(uint32_t format, int fieldOrder, int fieldMode) {
    // YUY2 goes up split into planes (Img_YuvToPlane) and is converted in the
    // shader. I420 could go up as it is (GPU_ConvertAndScale converts it), but
    // where the GPU is emulated that pass costs several times the CPU
    // conversion, and it runs on the one rasteriser the mix waits for: I420
    // is converted on the source's own thread instead.
    return (format == kFmtYUY2 && fieldOrder == 0 && fieldMode == 0) ? 1 : 0;
}

void CPixmill::GetAlphaPlaneRGB32(uint8_t* dst, const uint8_t* src, uint32_t count) {
    if (!dst || !src) return;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(dst + size_t(i) * 4, src + size_t(i) * 4, 4);
        dst[size_t(i) * 4] = src[size_t(i) * 4 + 1];
    }
}

void CPixmill::SetAlphaRGB32(uint8_t alpha, uint8_t* image, int rowBytes, int width, int height) {
    if (!image || width <= 0 || height == 0) return;
    const int h = std::abs(height);
    for (int r = 0; r < h; ++r) {
        uint8_t* p = image + ptrdiff_t(r) * rowBytes;
        for (int x = 0; x < width; ++x) p[x * 4 + 3] = alpha;
    }
}

void CPixmill::SetYBorderRGB32(uint8_t alpha, int colour, uint8_t* image, int rowBytes, int width,
                               int height) {
    if (!image || width <= 0 || height == 0) return;
    const uint32_t v = (uint32_t(alpha) << 24) | (uint32_t(colour) & 0xFFFFFFu);
    const int h = std::abs(height);
    for (int r = 0; r < h; ++r) {
        uint8_t* p = image + ptrdiff_t(r) * rowBytes;
        for (int x = 0; x < width; ++x) std::memcpy(p + x * 4, &v, 4);
    }
}

void CPixmill::MixAlphaRGB32(uint8_t factor, uint8_t* image, int rowBytes, int width, int height) {
    if (!image || width <= 0 || height == 0) return;
    const int h = std::abs(height);
    for (int r = 0; r < h; ++r) {
        uint8_t* p = image + ptrdiff_t(r) * rowBytes;
        for (int x = 0; x < width; ++x) p[x * 4 + 3] = uint8_t(p[x * 4 + 3] * factor / 255);
    }
}

HRESULT CPixmill::Img_BorderCropARGB(const uint8_t* src, const tagPicProps* sp, int borderWidth,
                                     int borderHeight, uint32_t colour, int, int alpha,
                                     int cropLeft, int cropEnd, int cropRight, int cropStart, int,
                                     uint8_t* dst, const tagPicProps* dp) {
    if (!src || !dst || !sp || !dp) return kEInvalidArg;
    if (!isArgbFormat(sp->dwFormat) || !isArgbFormat(dp->dwFormat)) return kENotImpl;
    Layout sl, dl;
    if (!layoutOf(*sp, sl) || !layoutOf(*dp, dl) || sl.width != dl.width || sl.height != dl.height)
        return kEInvalidArg;
    const int H = sl.height, W = sl.width;
    if (borderWidth < 0 || borderHeight < 0 || cropLeft < 0 || cropRight < 0 || cropStart < 0 ||
        cropEnd < 0 || int64_t(H) < 2 * int64_t(borderHeight) ||
        int64_t(W) < 2 * int64_t(borderWidth) || W < cropLeft || W < cropRight || H < cropEnd ||
        H < cropStart)
        return kEInvalidArg;
    if (src != dst)
        for (int r = 0; r < H; ++r)
            std::memcpy(dst + size_t(r) * dl.rowBytes, src + size_t(r) * sl.rowBytes,
                        size_t(W) * 4);
    const auto px = [&](int x, int y) { return dst + size_t(y) * dl.rowBytes + size_t(x) * 4; };
    const auto clearAlpha = [&](int x0, int x1, int y0, int y1) {
        for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(W, x1); ++x) px(x, y)[3] = 0;
    };
    const uint32_t fill = (uint32_t(alpha & 0xFF) << 24) | (colour & 0xFFFFFFu);
    const auto fillRect = [&](int x0, int x1, int y0, int y1) {
        for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(W, x1); ++x) std::memcpy(px(x, y), &fill, 4);
    };
    clearAlpha(0, W, 0, cropStart);
    clearAlpha(0, W, H - cropEnd, H);
    const int cl = (cropLeft & 0xFFFFFF) & ~1, cr = (cropRight & 0xFFFFFF) & ~1;
    clearAlpha(0, cl, 0, H);
    clearAlpha(W - cr, W, 0, H);
    const int T = H - cropEnd - cropStart, V = W - cl - cr;
    // Borders stay inside the area between the crops.
    if (T > 0 && V > 0) {
        const int bh = std::min(borderHeight, T), bw = std::min(borderWidth, V);
        fillRect(cl, W - cr, cropStart, cropStart + bh);
        fillRect(cl, W - cr, H - cropEnd - bh, H - cropEnd);
        fillRect(cl, cl + bw, cropStart, H - cropEnd);
        fillRect(W - cr - bw, W - cr, cropStart, H - cropEnd);
    }
    return kSOk;
}

HRESULT CPixmill::Img_MixARGB(const uint8_t* src1, const uint8_t* src2, uint8_t* dst,
                              const tagPicProps* p1, const tagPicProps* p2, const tagPicProps* pd,
                              const RECT* rect1, const RECT* dstRect, int mode) {
    if (!src1 || !dst || !p1 || !pd) return kEInvalidArg;
    if (!isArgbFormat(p1->dwFormat) || !isArgbFormat(pd->dwFormat)) return kENotImpl;
    if (!src2 || !p2) return kEInvalidArg;
    Layout l1, l2, ld;
    if (!layoutOf(*p1, l1) || !layoutOf(*p2, l2) || !layoutOf(*pd, ld) || l2.kind != Kind::Rgb32)
        return kEInvalidArg;
    RECT s, d;
    const HRESULT hr = prepareRects(l1, ld, rect1, dstRect, s, d, true);
    if (hr != kSOk) return hr;
    // The second source is read at the first one's rectangle.
    if (s.right > l2.width || s.bottom > l2.height) return kEFail;
    const Plane a = mainPlane(l1, const_cast<uint8_t*>(src1)),
                b = mainPlane(l2, const_cast<uint8_t*>(src2));
    const Plane o = mainPlane(ld, dst);
    const int w = rectW(s), h = rectH(s);
    for (int r = 0; r < h; ++r) {
        const uint8_t* pa = a.row(s.top + r) + size_t(s.left) * 4;
        const uint8_t* pb = b.row(s.top + r) + size_t(s.left) * 4;
        uint8_t* po = o.row(d.top + r) + size_t(d.left) * 4;
        for (int x = 0; x < w; ++x, pa += 4, pb += 4, po += 4) {
            uint8_t out[4];
            if (mode == 0) {
                // First source over the second (straight alpha).
                const int aa = pa[3], ab = pb[3];
                const int bw = ab * (255 - aa);  // weight of b, scaled by 255
                const int ao = aa * 255 + bw;  // result alpha, scaled by 255
                for (int c = 0; c < 3; ++c)
                    out[c] = ao == 0 ? 0 : uint8_t((pa[c] * aa * 255 + pb[c] * bw + ao / 2) / ao);
                out[3] = uint8_t((ao + 127) / 255);
            } else {
                for (int c = 0; c < 4; ++c) out[c] = uint8_t(std::min(255, pa[c] + pb[c]));
            }
            std::memcpy(po, out, 4);
        }
    }
    return kSOk;
}

HRESULT CPixmill::Exe_Img_MixARGB(const uint8_t* src1, const uint8_t* src2, uint8_t* dst,
                                  const tagPicProps* p1, const tagPicProps* p2,
                                  const tagPicProps* pd, const RECT* rect1, const RECT* dstRect,
                                  int mode) {
    return Img_MixARGB(src1, src2, dst, p1, p2, pd, rect1, dstRect, mode);
}

HRESULT CPixmill::Img_ApplyEffectRGB32(uint8_t* image, tagPicProps* props, uint8_t*,
                                       tagPicProps* props2, int*, int*, int*, int, int, int) {
    if (!image || !props || !props2) return kEInvalidArg;
    // Seen as one field: half the rows, twice as wide.
    props->iHeight /= 2;
    props->iWidth *= 2;
    props->iStride *= 2;
    if (!isArgbFormat(props->dwFormat) || !isArgbFormat(props2->dwFormat)) return kENotImpl;
    Layout a, b;
    if (!layoutOf(*props, a) || !layoutOf(*props2, b)) return kEInvalidArg;
    return kSOk;
}

HRESULT CPixmill::Exe_Img_ApplyEffectRGB32(uint8_t* image, tagPicProps* props, uint8_t* image2,
                                           tagPicProps* props2, int* p1, int* p2, int* p3, int a,
                                           int b, int c, int) {
    return Img_ApplyEffectRGB32(image, props, image2, props2, p1, p2, p3, a, b, c);
}

namespace {

// Pictures come zeroed. calloc leaves memory fresh from the system untouched
// (it is zero already) but clears a reused block, and a picture of some
// megabytes is reused from an arena's free space whenever a chunk that large
// is free there (pictures and planes of an earlier play, freed below others
// still held): the clear then makes the whole picture resident at once, for
// a buffer that may never be drawn into (a mixer's composition picture while
// frames are composed straight into their queue entries, a source slot's
// largest buffer). Large pictures are therefore mappings of their own, whose
// pages cost nothing until drawn into and go back to the system when freed;
// small ones come from calloc. calloc aligns to 16 bytes only: the block is
// over-allocated, the picture starts at the next 64-byte boundary past a
// header, and the header just before the picture keeps the block's start and
// its mapped length (0: from calloc) for the free.
constexpr size_t kImageAlign = 64;
constexpr size_t kMappedFrom = size_t(1) << 20;

struct ImageHeader {
    size_t mapped;  // bytes of the mapping, 0 for a calloc block
    void* block;
};
static_assert(sizeof(ImageHeader) <= kImageAlign);

void* allocImage(int width, int height, size_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return nullptr;
    // Rows are width x bytes per pixel (callers address them so); the start
    // is 64-byte aligned and 64 spare bytes follow the image.
    const size_t bytes = size_t(width) * size_t(height) * bytesPerPixel;
    const size_t total = ((bytes + 63) & ~size_t(63)) + 64 + kImageAlign;
    ImageHeader h{0, nullptr};
    if (total >= kMappedFrom) {
        void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) h = {total, m};
    }
    if (!h.block) h.block = std::calloc(1, total);
    if (!h.block) return nullptr;
    auto* image = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(h.block) + kImageAlign) &
                                             ~uintptr_t(kImageAlign - 1));
    std::memcpy(image - sizeof h, &h, sizeof h);
    return image;
}

void freeImage(void* image) {
    if (!image) return;
    ImageHeader h{};
    std::memcpy(&h, static_cast<uint8_t*>(image) - sizeof h, sizeof h);
    if (h.mapped)
        munmap(h.block, h.mapped);
    else
        std::free(h.block);
}

}  // namespace

uint8_t* CPixmill::AllocCpuBufferRGBA(int width, int height, int) {
    return static_cast<uint8_t*>(allocImage(width, height, 4));
}

float* CPixmill::AllocFloatCpuBufferRGBA(int width, int height, int) {
    return static_cast<float*>(allocImage(width, height, 16));
}

void CPixmill::FreeCpuBuffer(void** image) {
    if (!image) return;
    freeImage(*image);
    *image = nullptr;
}

int CPixmill::CopyCpuCpuBuffer(void* dst, const void* src, int bytes) {
    if (!dst || !src || bytes < 0) return -1;
    Fmemcpy(dst, src, bytes);
    return 0;
}

extern "C" PIXMILL_API void Fmemcpy(void* dst, const void* src, int bytes) {
    // A negative count would become a huge unsigned size: copy nothing.
    if (!dst || !src || bytes <= 0) return;
    kern::active().fastCopy(dst, src, size_t(bytes));
}
