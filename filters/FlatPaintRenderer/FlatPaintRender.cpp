/*
 * Draws RGB32 video samples into an X11 window. SetMediaType settles the window: it uses the
 * host's if SetVideoWindow has given one, otherwise it starts a thread that opens one and
 * publishes its id in m_window. The format and window then go to the painter, OnStartStreaming
 * makes the window visible, and DoRenderSample passes each frame on. m_formatLock guards the
 * choice of window and format, while m_window is atomic because the window thread stores it
 * without that lock.
 */
#include "filters/FlatPaintRenderer/FlatPaintRender.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kWindowOpenMs = 5000;

// The renderer's own window: "MyWindow", centred on the first screen, sized
// to the picture. Runs on the window thread until its stop event is set or
// the window is closed; the window goes with the thread.
void runOwnWindow(hx::Event& stop, int width, int height, std::atomic<uintptr_t>* handle,
                  hx::Event* ready) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even on failure, which still has to be disconnected. Setting
    // ready with the handle left at 0 tells the waiting side at once that there is no window.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        ready->set();
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    // Half the screen less half the picture: 1920 and 640 give 640. A picture wider than the
    // screen gives a negative position.
    const int16_t left = static_cast<int16_t>(screen->width_in_pixels / 2 - width / 2);
    const int16_t top = static_cast<int16_t>(screen->height_in_pixels / 2 - height / 2);
    // Structure events include the destroy notice that the loop below ends on.
    const uint32_t values[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, left, top,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    const std::string title = "MyWindow";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    // The property holds two null-terminated strings, instance and class, so sizeof is used to
    // count both nulls.
    const char wmClass[] = "MyWindow\0MyWindow";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    // Closing from the window manager ends the loop like a destroyed window.
    auto atom = [c](const char* name) {
        // Waits for the server's answer. The reply belongs to the caller and is null on failure,
        // which then yields no atom.
        auto* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, protocols, XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    // xcb buffers requests, so they are sent before the id is handed out for use on another
    // connection. The handle is stored before ready is set, because OpenOwnWindow reads it as soon
    // as it wakes.
    xcb_flush(c);
    handle->store(w);
    ready->set();

    bool open = true;
    while (open && !stop.isSet()) {
        // The 50 ms limit lets the loop notice the stop event even when no window events arrive.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, 50);
        // Empties the queue on each pass, since events xcb has already read no longer wake poll.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client, as the window manager's close
            // message is; without the mask it would not match.
            const uint8_t type = e->response_type & 0x7F;
            if (type == XCB_DESTROY_NOTIFY) open = false;
            if (type == XCB_CLIENT_MESSAGE &&
                reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[0] == deleteWindow)
                open = false;
            std::free(e);
        }
        if (xcb_connection_has_error(c)) open = false;
    }
    xcb_destroy_window(c, w);
    xcb_flush(c);
    xcb_disconnect(c);
}

}  // namespace

// The allocation gives null instead of throwing, and phr is written only if the caller passed one.
CUnknown* CFlatPaintRender::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) CFlatPaintRender(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

CFlatPaintRender::CFlatPaintRender(IUnknown* outer, HRESULT* phr)
    : CBaseRenderer(CLSID_FlatPaintRender, "Direct2D Video Renderer", outer, phr) {}

CFlatPaintRender::~CFlatPaintRender() {
    // The own window and its thread end with the filter (waited for past
    // the time-out: the thread draws into this filter).
    m_windowThread.finish(2000);
}

HRESULT CFlatPaintRender::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IVideoRenderer) return GetInterface(static_cast<IVideoRenderer*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// The painter is not told here; it gets the window at the next SetMediaType. A host therefore sets
// its window before connecting, or the filter opens its own.
HRESULT CFlatPaintRender::SetVideoWindow(uintptr_t window) {
    if (!hx::paint::isWindow(window)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_formatLock);
    m_window = window;
    m_hostWindow = true;
    return S_OK;
}

// The look may change at any time: the painter only marks its resources
// stale, and the thread that draws makes them again.
void CFlatPaintRender::SetStretchMode(int stretch) {
    m_painter.SetStretchMode(stretch);
}
void CFlatPaintRender::SetAspectRatio(int x, int y) {
    m_painter.SetAspectRatio(x, y);
}
void CFlatPaintRender::SetBackgroundColor(int rgb) {
    m_painter.SetBackgroundColor(rgb);
}
int CFlatPaintRender::GetStretchMode() {
    return m_painter.StretchMode();
}

// Looks at the GUIDs only; the size and content of the format block are checked in SetMediaType.
HRESULT CFlatPaintRender::CheckMediaType(const CMediaType* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_RGB32) return E_FAIL;
    if (mt->formattype != FORMAT_VideoInfo && mt->formattype != FORMAT_VideoInfo2) return E_FAIL;
    return S_OK;
}

// Fails when the thread cannot start, when no signal comes within kWindowOpenMs, or when the
// signal comes with the handle still 0. The caller holds m_formatLock during the wait, so the
// window thread must never take that lock.
HRESULT CFlatPaintRender::OpenOwnWindow(int width, int height) {
    m_windowReady.reset();
    if (!m_windowThread.start(
            [this, width, height](hx::Event& stop) {
                runOwnWindow(stop, width, height, &m_window, &m_windowReady);
            },
            "FlatPaintWindow"))
        return E_FAIL;
    // Bounded: without a display the thread says so at once.
    if (!m_windowReady.wait(kWindowOpenMs) || !m_window) return E_FAIL;
    return S_OK;
}

// Runs at connection, and on the streaming thread for a type that arrives
// with a sample: so under the format lock, never the filter's.
HRESULT CFlatPaintRender::SetMediaType(const CMediaType* mt) {
    std::lock_guard<std::mutex> lock(m_formatLock);
    if (!mt) return E_POINTER;
    const BITMAPINFOHEADER* bih = nullptr;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    // A negative height is valid and marks rows stored top-down, so only 0 is refused; the width
    // must be positive.
    if (!bih || bih->biSize != sizeof(BITMAPINFOHEADER) || bih->biWidth <= 0 || bih->biHeight == 0)
        return E_INVALIDARG;
    m_type = *mt;
    m_header = *bih;
    // Only the first format without a window opens one; a later format keeps the window there is.
    if (!m_window) {
        HRESULT hr = OpenOwnWindow(bih->biWidth, std::abs(bih->biHeight));
        if (FAILED(hr)) return hr;
    }
    // RGB bitmaps with a positive height store their bottom row first, so the painter is told
    // which types follow that rule.
    const bool flip = mt->subtype == MEDIASUBTYPE_RGB24 || mt->subtype == MEDIASUBTYPE_RGB32 ||
        mt->subtype == MEDIASUBTYPE_RGB555 || mt->subtype == MEDIASUBTYPE_RGB565;
    return m_painter.TakeFormat(m_header, m_window, flip);
}

HRESULT CFlatPaintRender::OnStartStreaming() {
    xcb_connection_t* c = hx::paint::displayConnection();
    // The window thread creates its window unmapped, so it first shows when streaming starts.
    // Without a window or a display connection this does nothing and still succeeds.
    if (uintptr_t w = m_window; w && c) {
        xcb_map_window(c, static_cast<xcb_window_t>(w));
        xcb_flush(c);
    }
    return S_OK;
}

HRESULT CFlatPaintRender::DoRenderSample(IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // The length is limited to the buffer's size and raised to 0 if negative, as a negative value
    // cast to size_t would become huge.
    const LONG n = std::min(sample->GetActualDataLength(), sample->GetSize());
    return m_painter.Draw(data, static_cast<size_t>(std::max<LONG>(n, 0)));
}
