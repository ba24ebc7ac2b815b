/*
 * Loads a picture through FreeImage and delivers it as tightly packed 32-bit pixels, top row
 * first, optionally rescaled. Each conversion step yields a new bitmap and frees the previous one,
 * so exactly one is held at a time.
 */
#include "app/engine/sources/PictureFile.h"

#include <FreeImage.h>

#include <cstring>

namespace {

FREE_IMAGE_FORMAT toFif(PictureFormat f) {
    switch (f) {
    case PictureFormat::Targa: return FIF_TARGA;
    case PictureFormat::Png: return FIF_PNG;
    case PictureFormat::Psd: return FIF_PSD;
    case PictureFormat::Tiff: return FIF_TIFF;
    case PictureFormat::Bmp: break;
    }
    return FIF_BMP;
}

}  // namespace

bool LoadPictureFile(const std::string& path, PictureFormat format, int scaleW, int scaleH,
                     PictureFile* out, bool* opened) {
    // opened tells an unreadable file from a later failure: it stays true when conversion or
    // scaling fails.
    if (opened) *opened = false;
    if (!out) return false;
    FIBITMAP* bmp = FreeImage_Load(toFif(format), path.c_str(), 0);
    if (!bmp) return false;
    if (opened) *opened = true;
    if (FreeImage_GetBPP(bmp) != 32) {
        FIBITMAP* c = FreeImage_ConvertTo32Bits(bmp);
        FreeImage_Unload(bmp);
        bmp = c;
        if (!bmp) return false;
    }
    // Both sizes must be positive to scale; the picture is stretched to them without keeping its
    // aspect.
    if (scaleW > 0 && scaleH > 0 &&
        (int(FreeImage_GetWidth(bmp)) != scaleW || int(FreeImage_GetHeight(bmp)) != scaleH)) {
        FIBITMAP* r = FreeImage_Rescale(bmp, scaleW, scaleH, FILTER_BILINEAR);
        FreeImage_Unload(bmp);
        bmp = r;
        if (!bmp) return false;
    }
    // out is first written here, so the failures above leave it untouched.
    out->width = int(FreeImage_GetWidth(bmp));
    out->height = int(FreeImage_GetHeight(bmp));
    out->pixels.resize(size_t(out->width) * out->height * 4);
    // FreeImage keeps the bottom row first.
    for (int y = 0; y < out->height; ++y)
        std::memcpy(&out->pixels[size_t(y) * out->width * 4],
                    FreeImage_GetScanLine(bmp, out->height - 1 - y), size_t(out->width) * 4);
    FreeImage_Unload(bmp);
    return true;
}
