#pragma once
// Output queue: delivers samples to an input pin in order, from a thread of its own.

#include <memory>

#include "platform/dshow/BaseLocks.h"

namespace hx {
class Thread;
}  // namespace hx

// Delivers samples to an input pin from a thread of its own (or directly when
// the downstream pin says it does not block), keeping the order of samples,
// end of stream, flush and new segment.
class COutputQueue {
public:
    // auto_/queue: when queue is false, deliveries are direct (no thread).
    COutputQueue(IPin* inputPin, HRESULT* phr, bool autoDetect = true, bool queue = true,
                 LONG batchSize = 1, bool batchExact = false, LONG listSize = 64,
                 DWORD priority = 0);
    ~COutputQueue();
    HRESULT Receive(IMediaSample* sample);  // takes over one reference
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed);
    void EOS();
    void BeginFlush();
    void EndFlush();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void SendAnyway();
    bool IsIdle();
    HRESULT LastResult() const;

private:
    struct Item;
    // What the delivering thread uses, pins included: shared with it, so a
    // thread let go after a bounded stop never uses a freed queue.
    struct Shared;
    std::shared_ptr<Shared> m_s;
    bool m_bQueue;
    std::unique_ptr<hx::Thread> m_thread;
};
