/*
 * Works out how many bytes a picture takes, turns pictures into 32-bit rows through the pixmill
 * converter, and moves the serials that tell whether a buffer's CPU or GPU pixels are current.
 * PictureBytes rests on the row and bit helpers, and ConvertPictureToArgb holds the data length
 * against it before the converter reads a pixel.
 */
#include "app/engine/sources/SourcePicture.h"

#include <algorithm>
#include <cstdlib>

#include "common/media/MixFrame.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"

using namespace pixmill;

int64_t DibRowBytes(int width, int bitsPerPixel) {
    if (width <= 0 || bitsPerPixel <= 0) return 0;
    // For 24 bits and width 5: 120 + 31 = 151, 151 / 32 = 4 words, so 16 bytes a row.
    return ((int64_t(width) * bitsPerPixel + 31) / 32) * 4;
}

int BitsPerPixelOf(uint32_t format) {
    switch (format) {
    case kFmtRGB32:
    case kFmtARGB32: return 32;
    case kFmtRGB24: return 24;
    case kFmtRGB565:
    case kFmtRGB555:
    case kFmtYUY2:
    case kFmtYVYU:
    case kFmtUYVY:
    case kFmtHDYC: return 16;
    case kFmtI420:
    case kFmtYV12: return 12;
    default: return 0;
    }
}

bool IsPlanarFormat(uint32_t format) {
    return format == kFmtI420 || format == kFmtYV12;
}

int64_t PictureBytes(uint32_t format, int width, int height) {
    const int h = std::abs(height);
    if (width <= 0 || h == 0) return 0;
    if (IsPlanarFormat(format)) {
        // Chroma sides round up: 5 x 3 gives 15 luma bytes and two planes of 3 x 2, 27 in all.
        const int64_t cw = (width + 1) / 2, ch = (h + 1) / 2;
        return int64_t(width) * h + 2 * cw * ch;
    }
    const int bits = BitsPerPixelOf(format);
    return bits ? DibRowBytes(width, bits) * h : 0;
}

int ConvertPictureToArgb(CPixmill* converter, const uint8_t* data, int64_t length, uint32_t format,
                         int width, int height, uint8_t* dst, int dstWidth, int dstHeight) {
    const int64_t need = PictureBytes(format, width, height);
    // need is 0 for an unknown tag as well as for an empty size, so both are refused here.
    if (!data || !dst || need == 0 || length < need) return -1;
    const int w = std::min(width, dstWidth), h = std::min(std::abs(height), std::abs(dstHeight));
    if (w <= 0 || h <= 0) return -1;
    // RGB pictures keep their row order; YUV is top-down. The destination is
    // bottom-up, as the GPU buffers hold their rows.
    tagPicProps sp{format, width, height, 0};
    // 565 and 555 are 16 bits too, but as RGB the sign of their height carries the row order, so
    // it stays.
    if (BitsPerPixelOf(format) == 16 && format != kFmtRGB565 && format != kFmtRGB555)
        sp.iHeight = std::abs(height);
    tagPicProps dp{kFmtARGB32, dstWidth, std::abs(dstHeight), 0};
    // The DIB row of 24-bit pictures is rounded to four bytes; the converter
    // rounds the same way, so only the whole-picture length needs checking.
    const RECT s{0, 0, w, h}, d{0, 0, w, h};
    CPixmill local;
    CPixmill* c = converter ? converter : &local;
    return c->Img_Convert2(data, dst, &sp, &dp, &s, &d, true, nullptr) == kSOk ? 0 : -1;
}

int ConvertPlanesToArgb(CPixmill* converter, const tagPlanes420& planes, int width, int height,
                        uint8_t* dst) {
    const int h = std::abs(height);
    if (!dst || width <= 0 || h == 0) return -1;
    const tagPicProps sp{kFmtI420, width, h, 0};
    const tagPicProps dp{kFmtARGB32, width, h, 0};
    const RECT r{0, 0, width, h};
    CPixmill local;
    CPixmill* c = converter ? converter : &local;
    return c->Img_ConvertPlanes2(&planes, dst, &sp, &dp, &r, &r) == kSOk ? 0 : -1;
}

void MarkCpuChanged(GpuCpuBuffer* b) {
    if (!b) return;
    ++b->iSerial;
    b->iCpuSerial = b->iSerial;
    b->iState = 0;
}

void MarkCpuOpaque(GpuCpuBuffer* b) {
    // Tied to the serial, the mark lapses by itself when the next MarkCpuChanged moves iCpuSerial
    // on.
    if (b) b->iCpuOpaqueSerial = b->iCpuSerial;
}

void MarkHeldOnGpu(GpuCpuBuffer* b) {
    if (!b) return;
    ++b->iSerial;
    // iCpuSerial is left behind, so the CPU pixels no longer carry the newest serial.
    b->iState = 2;
    b->iUploadSerial = b->iSerial;
}
