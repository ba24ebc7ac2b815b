// Tests of output windows: finds a viewable top-level window of a given size
// on the X screen, where it is, and the colour at its centre. Include after
// Qt's headers: Xlib's macros clash with Qt's names.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/core/Clock.h"

// Waits up to about 2 s for the window to be mapped. centre: 0xRRGGBB.
inline bool FindViewableWindow(int width, int height, XWindowAttributes* found,
                               unsigned long* centre = nullptr) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool ok = false;
    for (int tries = 0; tries < 200 && !ok; ++tries) {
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
        if (!ok) hx::sleepMs(10);
    }
    XCloseDisplay(d);
    return ok;
}
