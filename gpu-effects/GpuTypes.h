// Plain records that cross the GPU effects engine's interface: the image
// buffer shared between CPU and GPU, the render target, the output-window
// description and the layer-mixer command. No GL headers here: GL names are
// plain unsigned ints so callers stay light.
#pragma once

#include <cstdint>

class GpuEffectBase;

// One render target of an effect (framebuffer with a colour texture).
struct GpuTarget {
    int isFramebuffer = 0;  // 1 once created
    unsigned int colourTexture = 0;
    unsigned int depthTexture = 0;  // 0 without depth
    unsigned int framebuffer = 0;  // 0 when not created
    int width = 0;
    int height = 0;
};

// Copy preferences carried in GpuCpuBuffer::iKind.
enum GpuBufferKind : int {
    kGpuBufCpu = 0,  // plain CPU buffer
    kGpuBufPreferCpu = 10,  // both copies current: take the CPU pixels
    kGpuBufGpuOnly = 11,  // no CPU pixels
    kGpuBufPreferGpu = 12,  // both copies current: take the GPU copy
    kGpuBufPreferCpu2 = 13,
    kGpuBufOwnerSized = 14,  // CPU buffer whose size the owner chose
};

// Image record shared between the owner's CPU pixels and an effect's render
// target. Serial numbers say which copy is current: a chain of effects hands
// results on as textures without reading them back. A default-constructed
// record is the "empty record": all zero, aspect 16:9.
// Field layout: a w x h frame in field mode is the same bytes seen as a
// 2w x h/2 image (first field left half, second field right half).
struct GpuCpuBuffer {
    int iKind = 0;
    int iSerial = 0;
    int iWidth = 0, iHeight = 0;
    float fAspectX = 16.0f, fAspectY = 9.0f;
    int iFieldMode = 0;
    int iFormatTag = 0;
    int iGpuFormatTag = 0;  // engine
    int iGpuWidth = 0, iGpuHeight = 0;  // engine: size of the target holding the GPU copy
    int iGpuFieldMode = 0;  // engine
    GpuEffectBase* pGpuOwner = nullptr;  // engine: effect whose target holds the GPU copy
    int iGpuSerial = 0;  // engine
    int iTexWidth = 0, iTexHeight = 0, iTexFieldMode = 0;  // engine
    int iUploadSerial = 0;  // owner only: equal to iSerial = "texture already holds it"
    int iCpuFormatTag = 0;
    int iCpuWidth = 0, iCpuHeight = 0;
    int iCpuFieldMode = 0;  // engine on read-back
    int iCpuBytes = 0;  // size of pCpuPixels (0: owner did not say)
    int iCpuFloat = 0;
    uint8_t* pCpuPixels = nullptr;  // 4 bytes per pixel (BGRA), rows as GL reads them
    int iCpuSerial = 0;
    // Equal to iCpuSerial while the writer of the CPU pixels knows every alpha
    // is 255 (a picture converted from YUV or RGB without alpha): compositing
    // then skips looking for translucent pixels. Any later write moves the
    // serial on and the mark lapses by itself.
    int iCpuOpaqueSerial = 0;
    int iState = 0;  // 0 CPU current, 1 held on GPU, 2 owner-set
    int iQueueMode = 0;  // mixer: render the finished frame into a queue slot
    int iQueueSlot = 0;  // 0..63
    int iQueueBank = 0;  // 1: second bank
    int iQueueReadBack = 0;  // also read the queued frame back
    GpuTarget* pQueueFrameA = nullptr;  // answer: first-bank slot holding the frame
    GpuTarget* pQueueFrameB = nullptr;  // answer: second-bank slot holding the frame
    int iReadBack = 0;  // nonzero: operations writing here read back to the CPU
};

// Whether the buffer's current CPU pixels were written opaque (see
// iCpuOpaqueSerial); a record never written has no mark.
inline bool CpuPixelsOpaque(const GpuCpuBuffer& b) {
    return b.iCpuOpaqueSerial != 0 && b.iCpuOpaqueSerial == b.iCpuSerial;
}

// Native window handle of the platform (an X11 Window id on Linux).
using HxNativeWindow = uintptr_t;

// Output window of an engine and the frame it shows. Default: hidden window,
// aspect 16:9.
struct RenderToWinParams {
    int iWidth = 0, iHeight = 0;  // window size and picture area
    int iPosX = 0, iPosY = 0;  // relative to the parent when there is one
    int iShowWindow = 0;  // nonzero: visible output window; zero: hidden 32x32 context carrier
    int iTopmost = 0;
    int iBlackBackground = 0;  // bars black instead of blue
    HxNativeWindow hParent = 0;  // parent window, 0 for a free window
    float fAspectX = 16.0f, fAspectY = 9.0f;
    int iFieldChoice =
        0;  // window: 0 both fields, 2 first field, else second; read-back: preview mode
    int iForceAlpha = 0;  // read-back: opaque pixels
    int iFieldMode = 0;  // frame is field-packed (2w x h/2)
    GpuTarget* pFrame = nullptr;  // target whose colour texture is shown
    int iSafeAreas = 0;  // bit 0: red frame at 5 %, bit 1: white frame at 10 %
    int iTcValues[4] = {0, 0, 0, 0};  // carried for the converter's overlay; not read
    int64_t iTcTimes[2] = {0, 0};
    // A free window that the window manager places and stacks like any
    // other (never over the program's windows by itself), instead of a
    // borderless popup that bypasses it.
    int iManagedWindow = 0;
    // Window of the program that a managed window stays above (0: none).
    HxNativeWindow hOwner = 0;
};

// Layer-mixer command record (Mix_ operations).
struct MixLayersData {
    int iLayerIndex = 0;  // picks the grid cell
    int iAdditive = 0;  // nonzero: blend source-alpha + one
    int iGridView = 0;  // nonzero: also build the grid view
    int iSkipMainMix = 0;  // nonzero: not drawn into the main mix
    GpuCpuBuffer* pLayerSource = nullptr;
    GpuCpuBuffer* pMixTarget = nullptr;
    GpuCpuBuffer* pGridTarget = nullptr;
    int iBorderType = 0;  // 0 none, 1 yellow, other red
    int iGridColour = 0;  // bytes R, G, B, A from the least significant
    int iGridLayout = 0;  // 1, 2, 3/4, 5/6, 7/8/9 cells; other: none
    uint8_t bPackedOutput = 0;  // read the main mix back as packed YUY2
    int iQueueBanks = 0;  // 0, 1 or 2
    int iFramesPerBank = 0;  // at most 64 are created
    float fScaleX = 1.0f, fScaleY = 1.0f;
    float fOffsetX = 0.0f, fOffsetY = 0.0f;  // normalised device units before scaling
    // Nonzero: the layer's CPU pixels become the main mix as they are, alpha
    // included (a mix composed elsewhere continued here); the layer must
    // cover the whole mix at its size, else it is drawn as any layer.
    int iReplaceMix = 0;
};

// Picture description of a CPU pixel block (shared with the image converter,
// which defines the format codes).
#ifndef HALVEX_TAGPICPROPS_DEFINED
#define HALVEX_TAGPICPROPS_DEFINED
struct tagPicProps {
    uint32_t dwFormat;  // FOURCC or first word of the RGB subtype
    int32_t iWidth;
    int32_t iHeight;  // RGB: positive = bottom-up rows
    int32_t iStride;  // pixels; 0 = width
};
static_assert(sizeof(tagPicProps) == 16);
#endif
