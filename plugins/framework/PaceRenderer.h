// The video renderer at the end of an output graph: it shows nothing and
// keeps the schedule (each sample waits for its time on the graph's clock),
// and tells the device's streaming thread how late a frame already is when
// it is pulled. An output that draws each frame itself (a window output)
// leaves out the frames that are more than a period late: drawing them back
// to back would hold up the frames after them, and the pulls, which move the
// play position, would fall further behind the wall clock.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/dshow/BaseRenderer.h"

class COutputPaceRenderer : public CBaseRenderer {
public:
    // Reports the null renderer's class: the grabber upstream hands such a
    // renderer its samples without a copy.
    explicit COutputPaceRenderer(HRESULT* phr);
    ~COutputPaceRenderer() override;

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    // How far the clock is past the time a sample starting at sampleStart
    // (stream time, 100 ns) falls due; negative while it is early. Nothing
    // unless the graph runs on a clock. Any thread.
    std::optional<REFERENCE_TIME> LateBy(REFERENCE_TIME sampleStart) const;

private:
    // Copies made when the graph starts to run, for the streaming thread.
    // The clock is read under clockLock_ and referenced for each read: a run
    // on another clock releases the one kept before, and a streaming thread
    // still asking it the time must not see it go.
    std::atomic<bool> running_{false};
    mutable std::mutex clockLock_;
    REFERENCE_TIME runStart_ = 0;  // under clockLock_
    IReferenceClock* runClock_ = nullptr;  // referenced, under clockLock_
};
