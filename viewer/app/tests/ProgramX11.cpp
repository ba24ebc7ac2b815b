// The X11 side of the program test, kept apart: Xlib's macros clash with
// the test framework's and Qt's names.
#include "ProgramX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {

// Empty when the window has no name. The bytes are copied by count and not decoded, so a match
// needs the same bytes; Xlib allocated the buffer, so XFree releases it.
std::string TitleOf(Display* d, Window w) {
    std::string title;
    XTextProperty p{};
    if (XGetWMName(d, w, &p) && p.value) {
        title.assign(reinterpret_cast<const char*>(p.value), p.nitems);
        XFree(p.value);
    }
    return title;
}

// IsViewable needs each ancestor mapped too, so a mapped window inside an unmapped parent does not
// count.
bool Viewable(Display* d, Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Depth first, the window before its children. A window with the right title that fails the
// viewable test does not end the search: its children and siblings are still tried.
Window FindIn(Display* d, Window at, const std::string& title, bool viewable) {
    if (TitleOf(d, at) == title && (!viewable || Viewable(d, at))) return at;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, at, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = FindIn(d, children[i], title, viewable);
        if (children) XFree(children);
    }
    return found;
}

QImage GrabIn(Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
    int x = 0, y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(d);
    // The pixels are read from the root, so the origin is needed in root coordinates; a.x and a.y
    // are relative to the parent, which may be a window manager's frame.
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    // Only the part on the screen: a window wider than a small test screen
    // would make the read fail (and Xlib's default handler ends the test).
    const Screen* s = DefaultScreenOfDisplay(d);
    // On a screen 1024 wide, a window 800 wide at x -50 gives left 0 and width 750, so picture
    // column 0 is window column 50. At x 300 it gives left 300 and width 724.
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int width = std::min(x + a.width, WidthOfScreen(s)) - left;
    const int height = std::min(y + a.height, HeightOfScreen(s)) - top;
    if (width <= 0 || height <= 0) return {};
    XImage* img = XGetImage(d, root, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return {};
    QImage out(width, height, QImage::Format_RGB32);
    // Pixel values are stored unconverted, so the colours hold for a visual that packs them as
    // 0xRRGGBB.
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) out.setPixel(i, j, static_cast<QRgb>(XGetPixel(img, i, j)));
    XDestroyImage(img);
    return out;
}

}  // namespace

// The null name makes Xlib take the server from DISPLAY; the result is null when it cannot
// connect.
void* OpenX11Display() {
    return XOpenDisplay(nullptr);
}

void CloseX11Display(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

unsigned long FindTitledWindow(void* display, const std::string& title, bool viewable) {
    Display* d = static_cast<Display*>(display);
    return FindIn(d, DefaultRootWindow(d), title, viewable);
}

QImage GrabX11Window(void* display, unsigned long window) {
    return GrabIn(static_cast<Display*>(display), window);
}

void ClickX11Window(void* display, unsigned long window, int x, int y, int clicks) {
    Display* d = static_cast<Display*>(display);
    const Window root = DefaultRootWindow(d);
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, root, x, y, &rx, &ry, &child);
    for (int i = 0; i < clicks; ++i)
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = d;
            e.xbutton.window = window;
            e.xbutton.root = root;
            e.xbutton.subwindow = None;
            e.xbutton.time = CurrentTime;
            e.xbutton.x = x;
            e.xbutton.y = y;
            e.xbutton.x_root = rx;
            e.xbutton.y_root = ry;
            // An X event's state is the one just before it: no button is down at the press, button
            // 1 is at the release.
            e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            XSendEvent(d, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                       &e);
        }
    // XSendEvent only queues the events in Xlib's buffer. The flush sends them but does not wait
    // for the window to handle them, so callers wait for the effect.
    XFlush(d);
}
