// Plain types of the image converter library's interface: the picture
// description, the instance set-up record, the resize quality and the
// HRESULT values its CPU operations answer. Kept free of heavy includes.
#pragma once

#include <cstddef>
#include <cstdint>

// HRESULT and RECT are the media layer's own, so rectangles from video
// headers pass straight in.
#include "platform/core/WinTypes.h"

#if defined(PIXMILL_BUILD)
#define PIXMILL_API __attribute__((visibility("default")))
#else
#define PIXMILL_API
#endif

// A 4:2:0 picture held as three planes wherever they lie: luma, U and V,
// rows top-down, each stride[i] bytes after the one above (a decoder's
// planes are blocks of their own, their rows padded).
struct tagPlanes420 {
    const uint8_t* plane[3];
    int32_t stride[3];
};

// Description of a picture in CPU memory (four 32-bit fields).
// dwFormat: a FOURCC or the first word of the RGB media subtype GUID.
// iHeight: for RGB formats positive = bottom-up rows, negative = top-down;
// YUV pictures are always top-down and use the magnitude.
// iStride: row pitch in pixels; 0 means the width.
// The GPU engine's header declares the same record under the same guard.
#ifndef HALVEX_TAGPICPROPS_DEFINED
#define HALVEX_TAGPICPROPS_DEFINED
struct tagPicProps {
    uint32_t dwFormat;
    int32_t iWidth;
    int32_t iHeight;
    int32_t iStride;
};
static_assert(sizeof(tagPicProps) == 16);
#endif

// Quality argument of Img_Resize. Other values are accepted and interpolate
// linearly.
enum eResizeQuality : int32_t {
    eResizeNearest = 32,
    eResizeLinear = 33,
    eResizeBest = 34,
};

// Set-up record of a converter instance; zero it before filling. The layout
// is shared between deliverables: keep order and widths.
struct ConvInstanceParams {
    int32_t iMode;  // -2 requests the GPU worker
    int32_t iHostValue;  // caller's value, not read
    void* hInstance;  // module handle handed to the engine
    int32_t iWidth;
    int32_t iHeight;
    int32_t iPosX;
    int32_t iPosY;
    int32_t iFieldMode;
    int32_t iUserValue;
    uint32_t dwFlags;  // kConvFlag* bits
    int32_t iBackground;
    void* hParent;  // parent window of the output window, or null
    int32_t iShowWindow;
    int32_t iTopmost;
    int32_t iAspectX;
    int32_t iAspectY;
    int32_t iSpare;
    int32_t iFieldChoice;
    // The program's window a managed output window (kConvFlagManagedWindow)
    // stays above, or null.
    void* hOwner;
    uint8_t reserved[40 - sizeof(void*)];
};
static_assert(sizeof(void*) != 8 || sizeof(ConvInstanceParams) == 120);
static_assert(sizeof(void*) != 8 || offsetof(ConvInstanceParams, dwFlags) == 40);
static_assert(sizeof(void*) != 8 || offsetof(ConvInstanceParams, hParent) == 48);
static_assert(sizeof(void*) != 8 || offsetof(ConvInstanceParams, iFieldChoice) == 76);
static_assert(sizeof(void*) != 8 || offsetof(ConvInstanceParams, hOwner) == 80);

namespace pixmill {

// Pixel formats of tagPicProps::dwFormat.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
        (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t kFmtI420 = fourcc('I', '4', '2', '0');
constexpr uint32_t kFmtYV12 = fourcc('Y', 'V', '1', '2');
constexpr uint32_t kFmtYUY2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFmtYVYU = fourcc('Y', 'V', 'Y', 'U');
constexpr uint32_t kFmtUYVY = fourcc('U', 'Y', 'V', 'Y');
constexpr uint32_t kFmtHDYC = fourcc('H', 'D', 'Y', 'C');
constexpr uint32_t kFmtRGB565 = 0xE436EB7Bu;
constexpr uint32_t kFmtRGB555 = 0xE436EB7Cu;
constexpr uint32_t kFmtRGB24 = 0xE436EB7Du;
constexpr uint32_t kFmtRGB32 = 0xE436EB7Eu;
constexpr uint32_t kFmtARGB32 = 0x773C9AC0u;

// dwFlags bits of ConvInstanceParams.
constexpr uint32_t kConvFlagGpu10 = 0x10;
constexpr uint32_t kConvFlagGpu40 = 0x40;
constexpr uint32_t kConvFlagMaster = 0x80;
constexpr uint32_t kConvFlagPbo = 0x100;
// A free output window that the window manager places and stacks.
constexpr uint32_t kConvFlagManagedWindow = 0x200;
// A window whose engine (with the pool's master) is set up on its first
// picture or command, not when the instance is made, where the GL draws on
// the CPU: a preview, which shows nothing until something plays or parks.
// Its maker's window shows the background meanwhile; the first picture is
// held and drawn once the engine is ready.
constexpr uint32_t kConvFlagWindowOnFirstPicture = 0x400;

// Results.
constexpr HRESULT kSOk = 0;
constexpr HRESULT kSFalse = 1;
constexpr HRESULT kENotImpl = int32_t(0x80004001u);
constexpr HRESULT kEFail = int32_t(0x80004005u);
constexpr HRESULT kEOutOfMemory = int32_t(0x8007000Eu);
constexpr HRESULT kEInvalidArg = int32_t(0x80070057u);

// Pool limit.
constexpr int kMaxPoolInstances = 200;

}  // namespace pixmill
