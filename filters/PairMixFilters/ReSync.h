#pragma once
// The re-sync filter: two independent lanes, each an input and an output
// pin, every sample of a lane's input handed unchanged (no copy) to its
// output through an output queue. Types are negotiated through to the
// neighbours on both sides; end of stream, flushes and segments follow the
// samples; quality messages and seeking go upstream through the lane's input.
//
// Receive never takes the filter lock: each lane has a receive lock of its
// own, shared only with that lane's end of stream and segment.

#include <atomic>
#include <memory>

#include "filters/PairMixFilters/PairMixFilters.h"
#include "platform/dshow/BaseClasses.h"

class CReSyncSample;
class CReSyncOutputPin;

class CReSyncInputPin final : public CBaseInputPin {
public:
    CReSyncInputPin(CReSyncSample* filter, HRESULT* phr, int lane);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;

private:
    CReSyncOutputPin* Out();
    CReSyncSample* m_resync;
    int m_lane;
    bool m_inCheck = false;
};

class CReSyncOutputPin final : public CBaseOutputPin {
public:
    CReSyncOutputPin(CReSyncSample* filter, HRESULT* phr, int lane);
    ~CReSyncOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT Notify(IBaseFilter* self, Quality q) override;

private:
    CReSyncInputPin* In();
    CReSyncSample* m_resync;
    int m_lane;
    bool m_inCheck = false;
    // From Active to Inactive. Used under the lane's receive lock (samples,
    // end of stream, segments) or the filter lock (flushes); Inactive holds both.
    std::unique_ptr<COutputQueue> m_queue;
    CPosPassThru* m_position = nullptr;  // owned once made
};

class CReSyncSample final : public CBaseFilter, public IReSyncSampleSettings {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CReSyncSample(IUnknown* outer, HRESULT* phr);
    ~CReSyncSample() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetReservedValue1(int value) override;
    HRESULT SetReservedValue2(int value) override;
    HRESULT SetReservedValue3(int value) override;
    HRESULT SetReservedValue4(int value) override;

    int GetPinCount() override { return 4; }
    CBasePin* GetPin(int n) override;

    CReSyncInputPin* Input(int lane) { return m_inputs[lane - 1].get(); }
    CReSyncOutputPin* Output(int lane) { return m_outputs[lane - 1].get(); }
    CCritSec* ReceiveLock(int lane) { return &m_receive[lane - 1]; }
    IMemAllocator* LaneAllocator(int lane) const { return m_allocators[lane - 1]; }
    void SetLaneAllocator(int lane, IMemAllocator* allocator);
    // Consumed once per lane by the output that makes the lane's seeking pass-through.
    bool TakeSeekToken(int lane) { return m_seekTokens[lane - 1].exchange(0) == 1; }
    void ReturnSeekToken(int lane) { m_seekTokens[lane - 1] = 1; }
    // Asks the graph to reconnect `pin` with `mt`.
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt);

private:
    CCritSec m_lock;
    CCritSec m_receive[2];
    std::atomic<int> m_seekTokens[2] = {1, 1};
    IMemAllocator* m_allocators[2] = {nullptr, nullptr};  // referenced
    std::unique_ptr<CReSyncInputPin> m_inputs[2];
    std::unique_ptr<CReSyncOutputPin> m_outputs[2];
    std::atomic<int> m_reserved[4] = {0, 1, -1, 0};
};
