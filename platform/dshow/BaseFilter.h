/*
 * Abstract root for filters: it declares the common IBaseFilter methods and leaves a subclass to
 * supply its pins through GetPinCount and GetPin. State, clock and run start are kept here and
 * read through inline accessors. State changes take the filter lock, which a streaming thread must
 * not take.
 */
#pragma once
// The base filter: state, clock, pins and graph membership.

#include <atomic>
#include <string>

#include "platform/dshow/BasePins.h"

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid,
                HRESULT* phr = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** e) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    virtual int GetPinCount() = 0;
    // Pins forward their counts to the filter, so a caller that keeps the pointer and calls AddRef
    // on it holds the whole filter.
    virtual CBasePin* GetPin(int n) = 0;  // not referenced
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

    // Sends an event to the graph (EC_COMPLETE, EC_ERRORABORT, ...); E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Stream time = clock time - run start; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);
    // True when paused as well as when running.
    bool IsActive() const { return m_State != State_Stopped; }
    bool IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    const std::wstring& FilterName() const { return m_pName; }
    CCritSec* FilterLock() const { return m_pLock; }
    REFERENCE_TIME RunStartTime() const { return m_tStart; }
    // Adds no reference and is null without a clock; a caller that keeps the pointer past a clock
    // change needs its own reference.
    IReferenceClock* Clock() const { return m_pClock; }

protected:
    // Atomic, so the state can be read without the filter lock.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // referenced
    // In 100-ns units: clock time 50000000 with start 30000000 gives stream time 20000000, two
    // seconds.
    CRefTime m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::wstring m_pName;
    // A counted pointer here would form a reference cycle with the graph.
    IFilterGraph* m_pGraph = nullptr;  // not referenced (the graph owns us)
    IMediaEventSink* m_pSink = nullptr;  // not referenced
    LONG m_PinVersion = 1;
};
