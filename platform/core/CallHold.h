// hx::CallHold: makes a fake device's call wait as a driver that does not
// answer does. While held, each call that passes through waits until the hold
// is released or its limit passes, so a test can see what its callers do
// meanwhile (an exit that must not wait for the device) and then let the
// late call return.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/core/Event.h"

namespace hx {

class CallHold {
public:
    // Calls from now on wait until Release() or limitMs.
    void Hold(uint32_t limitMs) {
        limitMs_ = limitMs;
        released_.reset();
        held_ = true;
    }
    void Release() {
        held_ = false;
        released_.set();
    }
    // In the held call: waits while the hold lasts.
    void Pass() {
        if (!held_) return;
        ++waiting_;
        released_.wait(limitMs_);
        --waiting_;
        ++returned_;
    }
    // Calls waiting now, and calls that waited and have returned.
    int Waiting() const { return waiting_.load(); }
    int Returned() const { return returned_.load(); }

private:
    std::atomic<bool> held_{false};
    std::atomic<uint32_t> limitMs_{0};
    std::atomic<int> waiting_{0}, returned_{0};
    Event released_{true, true};
};

}  // namespace hx
