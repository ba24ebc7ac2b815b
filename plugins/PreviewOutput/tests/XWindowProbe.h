// Tests of output windows: finds a viewable top-level window of a given size
// on the X screen, where it is, and the colour at its centre. Include after
// Qt's headers: Xlib's macros clash with Qt's names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "common/testing/WaitFor.h"
#include "platform/core/Clock.h"

// While it lives, X errors on the probe's own connection are ignored: a
// window listed by XQueryTree may be gone by the time it is asked about (the
// engine's and the toolkit's windows come and go), and Xlib's default
// handler would end the process for that BadWindow. Errors on any other
// connection go to the handler that was installed before.
class XProbeErrorScope {
public:
    explicit XProbeErrorScope(Display* display) {
        probe() = display;
        previous() = XSetErrorHandler(&XProbeErrorScope::Handle);
    }
    ~XProbeErrorScope() {
        XSetErrorHandler(previous());
        probe() = nullptr;
    }
    XProbeErrorScope(const XProbeErrorScope&) = delete;
    XProbeErrorScope& operator=(const XProbeErrorScope&) = delete;

private:
    static Display*& probe() {
        static Display* display = nullptr;
        return display;
    }
    static XErrorHandler& previous() {
        static XErrorHandler handler = nullptr;
        return handler;
    }
    static int Handle(Display* display, XErrorEvent* error) {
        if (display == probe() || previous() == nullptr) return 0;
        return previous()(display, error);
    }
};

// Waits for the window to be mapped: callers expect it, so the limit is the
// tests' hang limit and only ends a test whose window never comes. On a
// machine busy on every core the window may take long: the engine makes it
// once the pool's first engine has compiled its shader set on the software GL.
// centre: 0xRRGGBB.
inline bool FindViewableWindow(int width, int height, XWindowAttributes* found,
                               unsigned long* centre = nullptr) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool ok = false;
    {
        XProbeErrorScope errors(d);
        const int64_t deadline =
            hx::hiresNowNs() + int64_t{hx::testing::kHangLimitMs} * 1000 * 1000;
        while (!ok) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            XSync(d, False);
            if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && !ok; ++i) {
                    XWindowAttributes a{};
                    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable ||
                        a.width != width || a.height != height)
                        continue;
                    if (found) *found = a;
                    ok = true;
                    if (!centre) continue;
                    XImage* image =
                        XGetImage(d, children[i], width / 2, height / 2, 1, 1, AllPlanes, ZPixmap);
                    ok = image != nullptr;
                    if (image) {
                        *centre = XGetPixel(image, 0, 0) & 0xFFFFFF;
                        XDestroyImage(image);
                    }
                }
                if (children) XFree(children);
            }
            if (ok || hx::hiresNowNs() > deadline) break;
            hx::sleepMs(10);
        }
        XSync(d, False);  // errors of the last requests come in while the scope holds
    }
    XCloseDisplay(d);
    return ok;
}
