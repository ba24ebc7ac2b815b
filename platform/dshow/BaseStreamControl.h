#pragma once
// Stream control: per-sample start and stop times for a pin.

#include <mutex>

#include "platform/dshow/BaseLocks.h"

// IAMStreamControl for a pin: start/stop times checked per sample by CheckStreamState.
class CBaseStreamControl : public IAMStreamControl {
public:
    enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };
    CBaseStreamControl(HRESULT* phr = nullptr);
    virtual ~CBaseStreamControl();

    HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override;
    HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override;
    HRESULT GetInfo(AM_STREAM_INFO* info) override;

    void SetFilterGraph(IMediaEventSink* sink) { m_pSink = sink; }
    void NotifyFilterState(FILTER_STATE state, REFERENCE_TIME start = 0);
    void SetSyncSource(IReferenceClock* clock);
    void Flushing(bool flushing);
    // Whether this sample flows or is discarded, by its start time.
    StreamControlState CheckStreamState(IMediaSample* sample);

private:
    std::mutex m_lock;
    FILTER_STATE m_FilterState = State_Stopped;
    REFERENCE_TIME m_tRunStart = 0;
    IReferenceClock* m_pRefClock = nullptr;  // not referenced
    IMediaEventSink* m_pSink = nullptr;
    REFERENCE_TIME m_tStartTime = MAX_TIME, m_tStopTime = MAX_TIME;
    DWORD m_dwStartCookie = 0, m_dwStopCookie = 0;
    bool m_bStopSendExtra = false, m_bStopExtraSent = false, m_bIsFlushing = false;
    StreamControlState m_StreamState = STREAM_FLOWING;
    StreamControlState m_StreamStateOnStop = STREAM_FLOWING;
};
