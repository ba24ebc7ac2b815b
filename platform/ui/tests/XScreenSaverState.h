// The X server's screen-saver timeout, read on a connection of the test's
// own (-1 without a display). The connection stays open for the whole
// program: Xvfb resets its settings when its last client goes, which would
// both race a new connection and hide a setting that was not given back.
// Include after the Qt headers: Xlib's macros clash with them.
#pragma once

#include <X11/Xlib.h>

namespace xstate {

inline int screenSaverTimeout() {
    static Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return -1;
    int timeout = 0, interval = 0, blank = 0, exposures = 0;
    XGetScreenSaver(dpy, &timeout, &interval, &blank, &exposures);
    return timeout;
}

}  // namespace xstate
