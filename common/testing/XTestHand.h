// A hand on the X server for tests: the pointer and the keys driven through
// the server's test input (the XTest extension), so each event reaches the
// program's windows as a user's mouse and keyboard would, by the windows'
// real places, stacking and focus, and passes Qt's own input handling
// (grabs, drags, shortcuts) on the way.
//
// XTestHand acts at once, from the thread that calls it. XTestGesture plays
// a list of steps on a thread of its own, so the pointer goes on moving
// while the program under test runs a nested event loop (a drag, a modal
// dialog) and the test's thread pumps the events: each step may first wait
// for a condition the test's own thread makes true (an atomic it sets from
// the program's events), never for a fixed time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Thread.h"

struct _XDisplay;

namespace hx::testing {

class XTestHand {
public:
    // Opens a connection of its own to the display DISPLAY names.
    XTestHand();
    ~XTestHand();
    XTestHand(const XTestHand&) = delete;
    XTestHand& operator=(const XTestHand&) = delete;

    // Connected, and the server takes test input.
    bool Ready() const { return display_ != nullptr; }

    // Each call reaches the server before it returns.
    void MoveTo(int x, int y);  // screen coordinates
    void Press(int button = 1);
    void Release(int button = 1);
    void Click(int x, int y, int button = 1);
    // A key by its keysym (XK_space, XK_Escape, 'a'): down, up, or both.
    void KeyDown(unsigned long keysym);
    void KeyUp(unsigned long keysym);
    void Key(unsigned long keysym);
    // Types text of printable ASCII characters as a keyboard does, with
    // Shift held for the characters that need it; '\n' is the Return key.
    void Type(const std::string& text);

    // Where the server has the pointer (false without a display).
    bool PointerAt(int* x, int* y) const;

    // The stacking of the screen's windows as the server has it: the
    // position, from the bottom, of the top-level window (the root's child:
    // the frame a manager put around it, or the window itself) that holds
    // the native window; -1 when it is not shown.
    int StackPosition(unsigned long window) const;
    // That top-level window's rectangle on the screen, with the frame a
    // manager that draws none says it has (_NET_FRAME_EXTENTS).
    bool FrameRect(unsigned long window, int* x, int* y, int* width, int* height) const;

private:
    _XDisplay* display_ = nullptr;
};

class XTestGesture {
public:
    XTestGesture() = default;
    ~XTestGesture();  // stops the steps still to come and waits for the thread
    XTestGesture(const XTestGesture&) = delete;
    XTestGesture& operator=(const XTestGesture&) = delete;

    XTestGesture& MoveTo(int x, int y);
    // Moves in steps of at most `stride` pixels from where the last step
    // left the pointer (from where the server has it for the first step).
    XTestGesture& GlideTo(int x, int y, int stride = 12);
    XTestGesture& Press(int button = 1);
    XTestGesture& Release(int button = 1);
    XTestGesture& Key(unsigned long keysym);
    // Holds the next steps until ready() answers true. It runs on the
    // gesture's thread: it reads only what is safe there (atomics).
    XTestGesture& WaitUntil(std::function<bool()> ready);

    // Plays the steps on a thread of its own; false when it could not start.
    bool Start();
    // Every step was played, or a wait gave up at the hang limit.
    bool Done() const { return done_.load(); }
    // A wait gave up, or there was no display: the steps after it were not
    // played.
    bool GaveUp() const { return gaveUp_.load(); }

private:
    struct Step {
        enum Kind { Move, Glide, Press, Release, Key, Wait } kind;
        int x = 0, y = 0, stride = 0;
        unsigned long code = 0;
        std::function<bool()> ready;
    };
    void Play(hx::Event& stop);

    std::vector<Step> steps_;
    std::atomic<bool> done_{false}, gaveUp_{false};
    hx::Thread thread_;
};

}  // namespace hx::testing
