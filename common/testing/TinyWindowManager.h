// A window manager for tests on an X server of their own, as small as one
// can be while acting as the common ones do where it matters for stacking:
// it takes the top-level windows' map and configure requests (a window that
// maps is raised, as managers raise a new window), and a press of a button
// in a top-level window raises that window before the press reaches it
// (click to raise). It keeps no window above another by itself and draws no
// frames: a program whose tool windows must stay above its main window has
// to see to it, as it must under a manager that ignores the owner hint.
//
// It runs on a thread of its own with a connection of its own, from its
// construction to its destruction; with it gone, the server has no manager.
#pragma once

#include <atomic>

#include "platform/core/Thread.h"

struct xcb_connection_t;

namespace hx::testing {

class TinyWindowManager {
public:
    // Takes the display DISPLAY names; not Ready() when there is none or
    // another manager holds it.
    TinyWindowManager();
    ~TinyWindowManager();
    TinyWindowManager(const TinyWindowManager&) = delete;
    TinyWindowManager& operator=(const TinyWindowManager&) = delete;

    bool Ready() const { return connection_ != nullptr; }
    // Presses it raised a window for (read from any thread).
    int Raises() const { return raises_.load(); }

private:
    void Run(hx::Event& stop);

    xcb_connection_t* connection_ = nullptr;
    std::atomic<int> raises_{0};
    hx::Thread thread_;
};

}  // namespace hx::testing
