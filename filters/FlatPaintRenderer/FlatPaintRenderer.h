#pragma once
// Public face of the FlatPaintRenderer library: a video renderer that draws
// 32-bit RGB frames into an X11 window, either one the host hands over or
// one of its own, scaled to the window with bars or stretched.

#include <cstdint>

#include "platform/dshow/Interfaces.h"

HX_GUID(CLSID_FlatPaintRender, 0x269BA141, 0x1FDE, 0x494B, 0x90, 0x24, 0x45, 0x3A, 0x17, 0x83, 0x8B,
        0x9F)

HX_IID(IVideoRenderer, 0x34E5B77C, 0xCCBA, 0x4EC0, 0x88, 0xB5, 0xBA, 0xBF, 0x6C, 0xF3, 0xA1, 0xD2)
struct IVideoRenderer : IUnknown {
    // window: an X11 window id on the default display. E_INVALIDARG unless it
    // exists; from the next format on the renderer draws there and opens no
    // window of its own.
    virtual HRESULT SetVideoWindow(uintptr_t window) = 0;
    // Non-zero fills the whole window, ignoring the aspect.
    virtual void SetStretchMode(int stretch) = 0;
    // Fits the picture to x:y (and turns stretching off).
    virtual void SetAspectRatio(int x, int y) = 0;
    // 0x00RRGGBB of the bars.
    virtual void SetBackgroundColor(int rgb) = 0;
    virtual int GetStretchMode() = 0;
};
