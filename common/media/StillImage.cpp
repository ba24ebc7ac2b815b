// Kept apart: the image library's header declares Windows types of its own.
#include "common/media/StillImage.h"

#include <FreeImage.h>

#include <mutex>

int StillImageDepth(const std::string& path, int* width, int* height) {
    static std::once_flag once;
    // The library's set-up runs once, even when several threads measure their first picture
    // together.
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    // The file's signature decides first; the name's extension is asked only when the content is
    // not recognised.
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return 0;
    FIBITMAP* bmp = FreeImage_Load(fif, path.c_str(), FIF_LOAD_NOPIXELS);
    // A failed header-only load gets a second try with the pixels decoded before the file is given
    // up.
    if (!bmp) bmp = FreeImage_Load(fif, path.c_str(), 0);
    if (!bmp) return 0;
    *width = static_cast<int>(FreeImage_GetWidth(bmp));
    *height = static_cast<int>(FreeImage_GetHeight(bmp));
    const unsigned bpp = FreeImage_GetBPP(bmp);
    int depth = 0;
    switch (FreeImage_GetImageType(bmp)) {
    case FIT_BITMAP:
        if (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)
            depth = static_cast<int>(bpp);
        break;
    case FIT_UINT16: depth = 16; break;  // grey
    case FIT_RGB16: depth = 48; break;
    case FIT_RGBA16: depth = 64; break;
    // Floating-point and other image types keep depth 0, although width and height have already
    // been written by then.
    default: break;
    }
    FreeImage_Unload(bmp);
    return depth;
}
