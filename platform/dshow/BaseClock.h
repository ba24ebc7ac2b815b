#pragma once
// Reference clock with advises, and the system clock.

#include <memory>

#include "platform/dshow/BaseLocks.h"

// Clock base: GetTime = the private time kept monotonic; a thread fires
// advises (events and periodic semaphores) when their time comes.
class CBaseReferenceClock : public CUnknown, public IReferenceClock {
public:
    CBaseReferenceClock(const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseReferenceClock() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                       DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE hSemaphore,
                           DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

    // 100-ns units from an arbitrary origin; default: the high-resolution clock.
    virtual REFERENCE_TIME GetPrivateTime();
    // Wakes the advise thread to re-check (after a clock jump).
    void TriggerThread();
    CCritSec* ClockLock() { return &m_lock; }

protected:
    // Stops the advise thread; a subclass whose GetPrivateTime uses its own members
    // calls this in its destructor.
    void StopAdviseThread();
    CCritSec m_lock;
    REFERENCE_TIME m_rtLastGotTime = 0;
    REFERENCE_TIME m_rtPrivateTime = 0;
    DWORD m_dwPrevSystemTime = 0;

private:
    struct Advises;
    std::unique_ptr<Advises> m_advises;
};

// The graph's default clock (CLSID_SystemClock).
class CSystemClock : public CBaseReferenceClock {
public:
    CSystemClock(const char* name, IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};
