// The FreeImage functions the still-image readers call, loaded on first use
// (see hx::LazyLibrary): the program starts without the image library and
// the dozens of codec libraries it pulls in.
#include <FreeImage.h>

#include "platform/core/LazyLibrary.h"

namespace {
// LazyLibrary takes its candidate names as an array, so a single name is still wrapped in one.
constexpr const char* kFreeImageNames[] = {HX_SONAME_FREEIMAGE};
// One library object stands behind all the wrappers below, so whichever is called first brings the
// library in for the others too.
hx::LazyLibrary g_freeImage("FreeImage", kFreeImageNames);
}  // namespace

// Each entry gives the library object, return type, name, parameter list and the bare argument
// names to pass on. The last two must agree in number and order, as in FreeImage_Load with (fif,
// filename, flags), and the signature has to match the declaration in FreeImage.h. A reader that
// needs another FreeImage function needs another entry here.
HX_LAZY_FUNCTION(g_freeImage, FIBITMAP*, FreeImage_ConvertTo32Bits, (FIBITMAP * dib), (dib))
HX_LAZY_FUNCTION(g_freeImage, BOOL, FreeImage_FIFSupportsReading, (FREE_IMAGE_FORMAT fif), (fif))
HX_LAZY_FUNCTION(g_freeImage, unsigned, FreeImage_GetBPP, (FIBITMAP * dib), (dib))
HX_LAZY_FUNCTION(g_freeImage, FREE_IMAGE_FORMAT, FreeImage_GetFIFFromFilename,
                 (const char* filename), (filename))
HX_LAZY_FUNCTION(g_freeImage, FREE_IMAGE_FORMAT, FreeImage_GetFileType,
                 (const char* filename, int size), (filename, size))
HX_LAZY_FUNCTION(g_freeImage, unsigned, FreeImage_GetHeight, (FIBITMAP * dib), (dib))
HX_LAZY_FUNCTION(g_freeImage, FREE_IMAGE_TYPE, FreeImage_GetImageType, (FIBITMAP * dib), (dib))
HX_LAZY_FUNCTION(g_freeImage, BYTE*, FreeImage_GetScanLine, (FIBITMAP * dib, int scanline),
                 (dib, scanline))
HX_LAZY_FUNCTION(g_freeImage, unsigned, FreeImage_GetWidth, (FIBITMAP * dib), (dib))
HX_LAZY_FUNCTION(g_freeImage, void, FreeImage_Initialise, (BOOL load_local_plugins_only),
                 (load_local_plugins_only))
HX_LAZY_FUNCTION(g_freeImage, FIBITMAP*, FreeImage_Load,
                 (FREE_IMAGE_FORMAT fif, const char* filename, int flags), (fif, filename, flags))
HX_LAZY_FUNCTION(g_freeImage, FIBITMAP*, FreeImage_Rescale,
                 (FIBITMAP * dib, int dst_width, int dst_height, FREE_IMAGE_FILTER filter),
                 (dib, dst_width, dst_height, filter))
HX_LAZY_FUNCTION(g_freeImage, void, FreeImage_Unload, (FIBITMAP * dib), (dib))
