// The X11 side of the program test, kept apart: Xlib's macros clash with
// the test framework's and Qt's names.
#include "ProgramX11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {

std::string TitleOf(Display* d, Window w) {
    std::string title;
    XTextProperty p{};
    if (XGetWMName(d, w, &p) && p.value) {
        title.assign(reinterpret_cast<const char*>(p.value), p.nitems);
        XFree(p.value);
    }
    return title;
}

Window FindIn(Display* d, Window at, const std::string& title) {
    if (TitleOf(d, at) == title) return at;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, at, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) found = FindIn(d, children[i], title);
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
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    // Only the part on the screen: a window wider than a small test screen
    // would make the read fail (and Xlib's default handler ends the test).
    const Screen* s = DefaultScreenOfDisplay(d);
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int width = std::min(x + a.width, WidthOfScreen(s)) - left;
    const int height = std::min(y + a.height, HeightOfScreen(s)) - top;
    if (width <= 0 || height <= 0) return {};
    XImage* img = XGetImage(d, root, left, top, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return {};
    QImage out(width, height, QImage::Format_RGB32);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) out.setPixel(i, j, static_cast<QRgb>(XGetPixel(img, i, j)));
    XDestroyImage(img);
    return out;
}

}  // namespace

void* OpenX11Display() {
    return XOpenDisplay(nullptr);
}

void CloseX11Display(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

unsigned long FindTitledWindow(void* display, const std::string& title) {
    Display* d = static_cast<Display*>(display);
    return FindIn(d, DefaultRootWindow(d), title);
}

QImage GrabX11Window(void* display, unsigned long window) {
    return GrabIn(static_cast<Display*>(display), window);
}
