/*
 * Copies each 32-bit frame into an image, scales that onto a second image the size of the window
 * and sends the result to the X server in strips. TakeFormat stores the format and builds the
 * resources; Draw builds them again when they are missing or when a stretch or aspect change has
 * raised the generation. The look setters take only the look lock, which Draw holds just long
 * enough to copy the settings, so they do not wait for a frame in progress.
 */
#include "filters/FlatPaintRenderer/FlatPainter.h"

#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace hx::paint {

// Compares the height the picture needs at full width with the height there is. An 800x600 window
// at 16:9 needs 450 rows, so top becomes 75 and bottom 525; a 1200x600 window at 3:2 needs 800, so
// the picture is 900 wide, from 150 to 1050.
DrawRect fitRect(int w, int h, bool stretch, bool givenAspect, float ratioX, float ratioY, int picW,
                 int picH) {
    DrawRect r{0, 0, static_cast<double>(w), static_cast<double>(h)};
    if (stretch) return r;
    double ratio =
        givenAspect ? static_cast<double>(ratioX) / ratioY : static_cast<double>(picW) / picH;
    // Written as a negated test so that NaN (a ratio of 0:0) is caught along with zero and
    // negative values; x:0 gives infinity. Each of them fills the whole area.
    if (!(ratio > 0) || !std::isfinite(ratio)) return r;
    const double W = w, H = h;
    if (H >= W / ratio) {
        const double inset = std::fabs(W / ratio - H) / 2;
        r.top += inset;
        r.bottom -= inset;
    } else {
        const double inset = std::fabs(H * ratio - W) / 2;
        r.left += inset;
        r.right -= inset;
    }
    return r;
}

namespace {

struct WindowState {
    bool ok = false;
    bool viewable = false;
    int width = 0, height = 0;
    uint8_t depth = 0;
};

WindowState queryWindow(xcb_connection_t* c, xcb_window_t w) {
    WindowState s;
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (attrs && geo) {
        s.ok = true;
        // Viewable also requires every ancestor to be mapped, so a mapped child of a hidden parent
        // does not count.
        s.viewable = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        s.width = geo->width;
        s.height = geo->height;
        s.depth = geo->depth;
    }
    std::free(attrs);
    std::free(geo);
    return s;
}

// Bits per pixel the server uses for a depth, 0 when unknown.
int bitsPerPixel(xcb_connection_t* c, uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

}  // namespace

xcb_connection_t* displayConnection() {
    // XCB connections are thread-safe: one serves every renderer of the
    // process, instead of a connection per frame or query. A broken one is
    // replaced (and kept, since other threads may still hold it).
    static std::mutex lock;
    static auto& connections =
        *new std::vector<xcb_connection_t*>;  // lives to the end of the process
    std::lock_guard<std::mutex> guard(lock);
    if (connections.empty() || xcb_connection_has_error(connections.back())) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        // xcb_connect returns an object even when it fails, so the error has to be asked for and
        // the object still has to be released.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        connections.push_back(c);
    }
    return connections.back();
}

bool isWindow(uintptr_t window) {
    // X ids have 32 bits; without the upper bound the cast below would turn 0x100000005 into
    // window 5.
    if (window == 0 || window > 0xFFFFFFFFu) return false;
    xcb_connection_t* c = displayConnection();
    if (!c) return false;
    xcb_generic_error_t* err = nullptr;
    auto* attrs = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), &err);
    const bool ok = attrs != nullptr;
    std::free(attrs);
    std::free(err);
    return ok;
}

struct CFlatPainter::Resources {
    xcb_connection_t* conn = nullptr;
    xcb_gcontext_t gc = 0;
    QImage bitmap;  // the frame, top row first
    QImage target;  // the window's client area, composed
    // Frees only the graphics context, because the connection is shared by the whole process.
    ~Resources() {
        if (conn && gc) {
            xcb_free_gc(conn, gc);
            xcb_flush(conn);
        }
    }
};

CFlatPainter::CFlatPainter() = default;
// Defined here because unique_ptr needs the complete Resources type to delete it.
CFlatPainter::~CFlatPainter() = default;

void CFlatPainter::SetStretchMode(int stretch) {
    std::lock_guard<std::mutex> lock(m_lookLock);
    m_look.stretch = stretch;
    ++m_look.generation;
}

void CFlatPainter::SetAspectRatio(int x, int y) {
    std::lock_guard<std::mutex> lock(m_lookLock);
    m_look.aspectMode = 1;
    m_look.ratioX = static_cast<float>(x);
    m_look.ratioY = static_cast<float>(y);
    m_look.stretch = 0;
    ++m_look.generation;
}

// Leaves the generation alone: the colour is read anew for each frame and no resource depends on
// it.
void CFlatPainter::SetBackgroundColor(int rgb) {
    std::lock_guard<std::mutex> lock(m_lookLock);
    m_look.background = rgb;
}

int CFlatPainter::StretchMode() {
    std::lock_guard<std::mutex> lock(m_lookLock);
    return m_look.stretch;
}

void CFlatPainter::DiscardResources() {
    m_res.reset();
}

// Call with m_lock held. Everything is built in a local object that reaches m_res only at the end,
// so any failure leaves m_res null. The target image is left for Draw, which knows the window's
// size.
HRESULT CFlatPainter::CreateResources() {
    DiscardResources();
    if (m_header.biWidth <= 0 || m_header.biHeight == 0 || !m_window) return E_FAIL;
    auto res = std::make_unique<Resources>();
    res->conn = displayConnection();
    if (!res->conn) return E_FAIL;
    res->gc = xcb_generate_id(res->conn);
    xcb_void_cookie_t ck =
        xcb_create_gc_checked(res->conn, res->gc, static_cast<xcb_window_t>(m_window), 0, nullptr);
    if (xcb_generic_error_t* err = xcb_request_check(res->conn, ck)) {
        std::free(err);
        // Keeps the destructor from freeing a context the server never made.
        res->gc = 0;
        return E_FAIL;
    }
    res->bitmap = QImage(m_header.biWidth, std::abs(m_header.biHeight), QImage::Format_RGB32);
    if (res->bitmap.isNull()) return E_OUTOFMEMORY;
    m_res = std::move(res);
    return S_OK;
}

// The header and window stay stored even if both attempts fail, so a later Draw can try again with
// them.
HRESULT CFlatPainter::TakeFormat(const BITMAPINFOHEADER& header, uintptr_t window, bool flip) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_header = header;
    m_window = window;
    m_flip = flip;
    HRESULT hr = CreateResources();
    if (FAILED(hr)) hr = CreateResources();
    return hr;
}

HRESULT CFlatPainter::Draw(const uint8_t* data, size_t bytes) {
    if (!data) return E_POINTER;
    Look look;
    {
        std::lock_guard<std::mutex> lock(m_lookLock);
        look = m_look;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // m_builtFor starts at 0 and the generation at 1, so the first frame rebuilds even after a
    // successful TakeFormat.
    if (!m_res || m_builtFor != look.generation) {
        HRESULT hr = CreateResources();
        if (FAILED(hr)) hr = CreateResources();
        if (FAILED(hr)) return hr;
        m_builtFor = look.generation;
    }
    const int w = m_header.biWidth, h = std::abs(m_header.biHeight);
    const size_t pitch = static_cast<size_t>(w) * 4;
    if (bytes < pitch * static_cast<size_t>(h)) return E_INVALIDARG;  // never read past the frame
    // A bottom-up picture (positive height) is turned the right way up here.
    const bool bottomUp = m_flip && m_header.biHeight > 0;
    for (int y = 0; y < h; ++y)
        std::memcpy(m_res->bitmap.scanLine(y),
                    data + pitch * static_cast<size_t>(bottomUp ? h - 1 - y : y), pitch);

    xcb_connection_t* c = m_res->conn;
    const auto win = static_cast<xcb_window_t>(m_window);
    WindowState ws = queryWindow(c, win);
    if (!ws.ok) {
        DiscardResources();  // the window is gone; the next frame tries again
        return S_OK;
    }
    // A hidden or empty window is no error; the resources are kept for when it shows again.
    if (!ws.viewable || ws.width == 0 || ws.height == 0) {
        ++m_skipped;
        return S_OK;
    }
    // The composed pixels are sent unconverted, four bytes each, so the window's depth must use
    // the same layout size.
    if (bitsPerPixel(c, ws.depth) != 32 || ws.depth < 24) return E_FAIL;
    if (m_res->target.width() != ws.width || m_res->target.height() != ws.height)
        m_res->target = QImage(ws.width, ws.height, QImage::Format_RGB32);
    if (m_res->target.isNull()) return E_OUTOFMEMORY;

    const DrawRect r = fitRect(ws.width, ws.height, look.stretch != 0, look.aspectMode == 1,
                               look.ratioX, look.ratioY, w, h);
    m_res->target.fill(QColor((look.background >> 16) & 0xFF, (look.background >> 8) & 0xFF,
                              look.background & 0xFF));
    {
        QPainter p(&m_res->target);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(r.left, r.top, r.width(), r.height()), m_res->bitmap);
    }

    // In strips that fit one request.
    const size_t maxBytes = std::max<size_t>(xcb_get_maximum_request_length(c) * 4u, 4096) - 64;
    const size_t rowBytes = static_cast<size_t>(ws.width) * 4;
    // With a request limit of 65535 four-byte units, maxBytes is 262076. A row 1920 pixels wide
    // takes 7680 bytes, so a strip holds 34 rows, and 1080 rows go out as 31 full strips and one
    // of 26.
    const int rows = static_cast<int>(std::max<size_t>(1, maxBytes / rowBytes));
    xcb_void_cookie_t last{};
    for (int y = 0; y < ws.height; y += rows) {
        const int n = std::min(rows, ws.height - y);
        // Only the last strip is checked, so a frame waits for one answer from the server instead
        // of one per strip.
        auto put = y + n >= ws.height ? xcb_put_image_checked : xcb_put_image;
        last = put(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, m_res->gc, static_cast<uint16_t>(ws.width),
                   static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, ws.depth,
                   static_cast<uint32_t>(rowBytes * static_cast<size_t>(n)),
                   m_res->target.constScanLine(y));
    }
    if (xcb_generic_error_t* err = xcb_request_check(c, last)) {
        std::free(err);
        DiscardResources();  // made again for the next frame
    }
    return S_OK;
}

}  // namespace hx::paint
