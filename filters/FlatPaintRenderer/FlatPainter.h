#pragma once
// The renderer's drawing object: keeps the picture format and the look
// settings, and draws one frame at a time into an X11 window through its
// own XCB connection (XCB reports errors instead of ending the process, so
// a window that goes away mid-stream costs a frame, not the program).
//
// The look settings may change from any thread at any time; they only mark
// the drawing resources stale. The resources (connection, graphics context,
// picture and window images) belong to whichever thread draws, under the
// painter's own lock, and are rebuilt there.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dshow/MediaTypes.h"

namespace hx::paint {

struct DrawRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// Where a picture of picW x picH lands in a client area of w x h: the whole
// area when stretching, else centred at the given ratio (or the picture's
// own when givenAspect is false) with bars on two sides.
DrawRect fitRect(int w, int h, bool stretch, bool givenAspect, float ratioX, float ratioY, int picW,
                 int picH);

class CFlatPainter {
public:
    CFlatPainter();
    ~CFlatPainter();
    CFlatPainter(const CFlatPainter&) = delete;
    CFlatPainter& operator=(const CFlatPainter&) = delete;

    // Takes the picture header, the target window and the flip; the
    // resources are made again for them. E_FAIL when they cannot be.
    HRESULT TakeFormat(const BITMAPINFOHEADER& header, uintptr_t window, bool flip);
    // Draws one frame of `bytes` bytes (rows of biWidth x 4 bytes).
    HRESULT Draw(const uint8_t* data, size_t bytes);

    void SetStretchMode(int stretch);
    void SetAspectRatio(int x, int y);
    void SetBackgroundColor(int rgb);
    int StretchMode();

    // Frames skipped because the window was not viewable (for tests).
    long Skipped() const { return m_skipped; }

private:
    struct Resources;
    HRESULT CreateResources();
    void DiscardResources();

    std::mutex m_lock;  // the format and the resources
    BITMAPINFOHEADER m_header{};
    uintptr_t m_window = 0;
    bool m_flip = false;
    std::unique_ptr<Resources> m_res;
    uint64_t m_builtFor = 0;  // the settings generation the resources were made for

    // The look, changed by the host at any time; copied under its own small
    // lock by each frame. A change of stretch or aspect bumps the generation.
    struct Look {
        int aspectMode = 0;  // 0: the picture's ratio; 1: the given one
        float ratioX = 1.0f, ratioY = 1.0f;
        int stretch = 0;
        int background = 0;  // 0x00RRGGBB
        uint64_t generation = 1;
    };
    std::mutex m_lookLock;
    Look m_look;
    std::atomic<long> m_skipped{0};
};

// True when `window` is a window on the default display.
bool isWindow(uintptr_t window);

}  // namespace hx::paint

struct xcb_connection_t;
namespace hx::paint {
// The process's connection to the default display, null without one.
xcb_connection_t* displayConnection();

}  // namespace hx::paint
