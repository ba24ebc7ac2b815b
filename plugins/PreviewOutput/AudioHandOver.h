// The hand-over of the host's mixed audio blocks to a preview device's
// streaming thread. The host's audio mixer offers each block (Deliver); the
// streaming thread takes it while filling its sample (Pull). Three manual
// events carry the protocol: request (the device waits for a block), ready
// (a block is stored) and consumed (the device has taken it).
//
// The block belongs to the host: the device reads it only under the
// hand-over lock, and Deliver withdraws it before it returns, whether or not
// the device took it in time. So no fill ever reads a block after the host
// has moved on, and a consumed signal left over from an earlier fill never
// lets Deliver return before its own block is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/media/MixFrame.h"
#include "common/core/LockObj.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/dshow/Interfaces.h"

class AudioHandOver {
public:
    // waitForRequest: Deliver first waits for the device's request (the
    // preview); the trim output stores every block at once.
    AudioHandOver(hx::Event* request, hx::Event* ready, hx::Event* consumed, bool waitForRequest)
        : request_(request), ready_(ready), consumed_(consumed), waitForRequest_(waitForRequest) {}
    ~AudioHandOver() { lock_.Close(); }

    // Host side: offers one block for up to about twice waitMs; 0.
    int Deliver(MixFrame* block, int waitMs);

    // Device side: waits up to the fill wait (1 s, in 5 ms steps) for a block. With one, calls
    // take(block, sample) under the hand-over lock (block null when the host
    // withdrew it meanwhile); without one the sample goes on empty (cleared,
    // length 0). -1 when a stop was requested, else 0.
    template <class Take>
    int Pull(IMediaSample* sample, Take&& take);

    // How long a fill waits for the host's block. A host that may run late (a loaded
    // machine under test) hands a longer wait than the device's 1 s.
    void SetFillWaitMs(int ms) { fillWaitMs_.store(ms); }

    // Stop requested: a waiting Pull ends with -1 at once.
    void SetStop(int stop) { stop_.store(stop); }
    int Stopping() const { return stop_.load(); }
    // Sets the stop flag, then polls the filling flag every 1 ms up to tries
    // times: 0 when no fill runs, -1 when one still runs.
    int WaitFillIdle(int tries);
    bool Filling() const { return filling_.load() != 0; }

private:
    static void ClearSample(IMediaSample* sample, bool zeroLength);

    hx::Event* request_;
    hx::Event* ready_;
    hx::Event* consumed_;
    const bool waitForRequest_;
    CLockObj lock_;
    MixFrame* current_ = nullptr;  // under lock_
    std::atomic<int> stop_{0};
    std::atomic<int> filling_{0};
    std::atomic<int> fillWaitMs_{1000};
};

template <class Take>
int AudioHandOver::Pull(IMediaSample* sample, Take&& take) {
    if (waitForRequest_) request_->set();
    filling_.store(1);
    bool got = false;
    const int steps = (fillWaitMs_.load() + 4) / 5;
    for (int i = 0; i < steps && stop_.load() == 0; ++i) {
        if (ready_->wait(5)) {
            got = true;
            break;
        }
    }
    if (stop_.load() != 0) {
        consumed_->set();
        filling_.store(0);
        return -1;
    }
    if (!got) {
        if (waitForRequest_) request_->reset();
        ClearSample(sample, true);
    } else {
        ready_->reset();
        lock_.Lock(0);
        take(current_, sample);
        lock_.Unlock();
    }
    filling_.store(0);
    consumed_->set();
    return 0;
}

// Copies whole 16-bit sample frames of an audio block to the start of a
// cleared sample: never more than the block holds (its byte count, capped by
// its allocation) nor more than the sample can take. Channels beyond the
// block's stay silent; channels beyond the sample's are dropped. The copied
// byte count.
int64_t CopyBlockFrames(const MixFrame* block, IMediaSample* sample, int sampleChannels);
