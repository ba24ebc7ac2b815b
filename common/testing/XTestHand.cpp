/*
 * Drives the pointer and keys of an X server through XTest, and reads pointer, stacking and window
 * geometry back from it. An input call sends its fake event and then syncs, so the server has
 * handled it on return; without a display it does nothing. A gesture only collects steps until
 * Start hands them to Play on another thread, which opens an XTestHand, and so a connection, of
 * its own. Add the steps before Start: Play walks the same vector with no lock. Two atomic flags
 * carry the outcome back.
 */
#include "common/testing/XTestHand.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/testing/WaitFor.h"

namespace hx::testing {

XTestHand::XTestHand() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return;
    }
    // Test input goes through even while the program holds a grab (a drag
    // grabs the pointer).
    XTestGrabControl(d, True);
    // Stored last, so the failed paths above leave it null and the null checks elsewhere cover a
    // missing extension as well as a missing display.
    display_ = d;
}

XTestHand::~XTestHand() {
    if (display_) XCloseDisplay(display_);
}

void XTestHand::MoveTo(int x, int y) {
    if (!display_) return;
    // Screen -1 stands for the screen the pointer is on now.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
}

void XTestHand::Press(int button) {
    if (!display_) return;
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(display_, False);
}

void XTestHand::Release(int button) {
    if (!display_) return;
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display_, False);
}

void XTestHand::Click(int x, int y, int button) {
    MoveTo(x, y);
    Press(button);
    Release(button);
}

// Sends a keycode, not a symbol: what the program sees depends on the modifiers down at that
// moment, which is why Type holds Shift around some keys.
void XTestHand::KeyDown(unsigned long keysym) {
    if (!display_) return;
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
    XSync(display_, False);
}

void XTestHand::KeyUp(unsigned long keysym) {
    if (!display_) return;
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, CurrentTime);
    XSync(display_, False);
}

void XTestHand::Key(unsigned long keysym) {
    KeyDown(keysym);
    KeyUp(keysym);
}

void XTestHand::Type(const std::string& text) {
    if (!display_) return;
    for (const char c : text) {
        // Latin-1 keysyms are the characters' own codes.
        const KeySym sym =
            c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(display_, sym);
        // A character no key produces is left out and the rest is still typed.
        if (code == 0) continue;
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display_, code, 1, &perCode);
        // The first entry is what the key gives alone. On a US layout 'A' finds the key whose
        // first entry is 'a', so Shift is held; 'a' matches its entry and goes down bare.
        const bool shifted = syms && perCode > 0 && syms[0] != sym;
        if (syms) XFree(syms);
        if (shifted) KeyDown(XK_Shift_L);
        Key(sym);
        if (shifted) KeyUp(XK_Shift_L);
    }
}

bool XTestHand::PointerAt(int* x, int* y) const {
    if (!display_) return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Also false when the pointer is on another screen than this root's; *x and *y are then left
    // as they were.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                       &mask))
        return false;
    *x = rx;
    *y = ry;
    return true;
}

namespace {

// The root's child that holds w (w itself when it is one); 0 when none.
Window topLevelOf(Display* d, Window w) {
    // Climbs parent by parent. For a client inside a frame, the first round moves up to the frame
    // and the second sees the root above it and returns the frame. The root itself has parent 0,
    // which ends the loop.
    const Window root = DefaultRootWindow(d);
    // Managers nest a client a few windows deep at most.
    for (int depth = 0; depth < 16 && w != 0; ++depth) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

}  // namespace

int XTestHand::StackPosition(unsigned long window) const {
    if (!display_) return -1;
    const Window top = topLevelOf(display_, window);
    Window r = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!top || !XQueryTree(display_, DefaultRootWindow(display_), &r, &parent, &children, &count))
        return -1;
    // XQueryTree lists children from bottom to top, so the index is the height in the stack.
    // Unmapped siblings take an index too: compare two positions, but don't read one as a count of
    // visible windows.
    int at = -1;
    for (unsigned i = 0; i < count; ++i)
        if (children[i] == top) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display_, top, &a) && a.map_state == IsViewable)
                at = static_cast<int>(i);
        }
    if (children) XFree(children);
    return at;
}

bool XTestHand::FrameRect(unsigned long window, int* x, int* y, int* width, int* height) const {
    if (!display_) return false;
    const Window top = topLevelOf(display_, window);
    XWindowAttributes a{};
    if (!top || !XGetWindowAttributes(display_, top, &a)) return false;
    long left = 0, right = 0, above = 0, below = 0;
    // A window inside a frame is measured by that frame. Only a window directly under the root
    // needs the property to learn of its frame.
    if (top == window) {
        const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", True);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (extents != None &&
            XGetWindowProperty(display_, top, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data && format == 32 && items == 4) {
            // Xlib returns format 32 items as longs, even where a long has 64 bits. With extents
            // 4, 4, 24, 4, a borderless 400 wide window at x 100 gives x 96 and width 408.
            const long* v = reinterpret_cast<const long*>(data);
            left = v[0];
            right = v[1];
            above = v[2];
            below = v[3];
        }
        if (data) XFree(data);
    }
    *x = a.x - static_cast<int>(left);
    *y = a.y - static_cast<int>(above);
    *width = a.width + 2 * a.border_width + static_cast<int>(left + right);
    *height = a.height + 2 * a.border_width + static_cast<int>(above + below);
    return true;
}

// ---- gestures ---------------------------------------------------------------------

XTestGesture::~XTestGesture() {
    // Play uses the steps and flags until it returns, so the thread must end before they go. What
    // a ready() captured has to live as long.
    thread_.finish();
}

XTestGesture& XTestGesture::MoveTo(int x, int y) {
    steps_.push_back({Step::Move, x, y});
    return *this;
}

XTestGesture& XTestGesture::GlideTo(int x, int y, int stride) {
    // At least 1, because Play divides by the stride.
    steps_.push_back({Step::Glide, x, y, std::max(1, stride)});
    return *this;
}

XTestGesture& XTestGesture::Press(int button) {
    steps_.push_back({Step::Press, 0, 0, 0, static_cast<unsigned long>(button)});
    return *this;
}

XTestGesture& XTestGesture::Release(int button) {
    steps_.push_back({Step::Release, 0, 0, 0, static_cast<unsigned long>(button)});
    return *this;
}

XTestGesture& XTestGesture::Key(unsigned long keysym) {
    steps_.push_back({Step::Key, 0, 0, 0, keysym});
    return *this;
}

XTestGesture& XTestGesture::WaitUntil(std::function<bool()> ready) {
    Step s{Step::Wait};
    s.ready = std::move(ready);
    steps_.push_back(std::move(s));
    return *this;
}

bool XTestGesture::Start() {
    // Reset before the thread exists, so a poll after Start can't read the last run's result. The
    // steps stay, and a second Start plays them again.
    done_ = false;
    gaveUp_ = false;
    return thread_.start([this](hx::Event& stop) { Play(stop); }, "XTestGesture");
}

void XTestGesture::Play(hx::Event& stop) {
    XTestHand hand;
    int x = 0, y = 0;
    if (!hand.Ready() || !hand.PointerAt(&x, &y)) {
        // gaveUp_ is set before done_, here and below, so a thread that sees Done() can rely on
        // GaveUp().
        gaveUp_ = true;
        done_ = true;
        return;
    }
    // A gesture that ends early lets go of what it holds: the server would
    // keep a button down for the steps of the next test.
    std::vector<int> held;
    auto letGo = [&] {
        for (int b : held) hand.Release(b);
    };
    for (const Step& s : steps_) {
        if (stop.isSet()) break;
        switch (s.kind) {
        case Step::Move:
            hand.MoveTo(s.x, s.y);
            x = s.x;
            y = s.y;
            break;
        case Step::Glide: {
            const int dx = s.x - x, dy = s.y - y;
            // Rounds up: from (0,0) to (30,10) with stride 12 makes 3 moves, to (10,3), (20,6) and
            // (30,10). A glide to where the pointer already is still sends one motion.
            const int n =
                std::max(1, (std::max(std::abs(dx), std::abs(dy)) + s.stride - 1) / s.stride);
            for (int i = 1; i <= n; ++i) hand.MoveTo(x + dx * i / n, y + dy * i / n);
            x = s.x;
            y = s.y;
            break;
        }
        case Step::Press:
            hand.Press(static_cast<int>(s.code));
            held.push_back(static_cast<int>(s.code));
            break;
        case Step::Release:
            hand.Release(static_cast<int>(s.code));
            std::erase(held, static_cast<int>(s.code));
            break;
        case Step::Key: hand.Key(s.code); break;
        case Step::Wait: {
            const auto end = std::chrono::steady_clock::now() + kHangLimit;
            // A stop ends this wait without counting as giving up; the buttons are then released
            // after the loop.
            while (!s.ready() && !stop.isSet()) {
                if (std::chrono::steady_clock::now() >= end) {
                    letGo();
                    gaveUp_ = true;
                    done_ = true;
                    return;
                }
                stop.wait(2);
            }
            break;
        }
        }
    }
    // Runs after a full gesture too, so a Press without a Release doesn't outlast it. done_
    // follows, so whoever sees Done() finds the buttons up.
    letGo();
    done_ = true;
}

}  // namespace hx::testing
