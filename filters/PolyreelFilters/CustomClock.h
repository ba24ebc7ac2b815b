#pragma once
// Reference clock driven by the millisecond tick, offered by a filter without
// pins so a graph can take it as its sync source. It deliberately runs at four
// times the speed of the tick: 10 ms of tick advance it by 40 ms.

#include <functional>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Clock.h"
#include "platform/dshow/BaseClasses.h"

class CCustomClock : public CBaseReferenceClock {
public:
    // tick: the 32-bit millisecond counter (timeGetTime unless a test injects one).
    using TickSource = std::function<uint32_t()>;
    CCustomClock(IUnknown* outer, HRESULT* phr, TickSource tick = {});
    ~CCustomClock() override;

    REFERENCE_TIME GetPrivateTime() override;

    // Re-bases the clock when its filter is given a sync source (see the filter).
    void Rebase(IReferenceClock* source, IReferenceClock* self);

    // The monotonic counter behind the clock, four units per tick (tests).
    uint32_t ScaledCounter();

private:
    uint32_t Now() { return m_tick ? m_tick() : hx::timeGetTime(); }

    TickSource m_tick;
    CCritSec m_counterLock;
    uint32_t m_base = 0, m_reference = 0, m_last = 0, m_previous = 0;
    uint32_t m_rateDivisor = 163;  // 652 / 163: four counter units per tick
    uint32_t m_highWater = 0;
    bool m_haveHighWater = false;
    REFERENCE_TIME m_privateTime = 0;
    // The clock last given as sync source. Held (unless it is this clock) so
    // that the next re-base can still ask it for its time.
    hx::ComPtr<IReferenceClock> m_masterRef;
    IReferenceClock* m_currentMaster = nullptr;
};

class CCustomClockFilter : public CBaseFilter {
public:
    CCustomClockFilter(IUnknown* outer, HRESULT* phr);
    ~CCustomClockFilter() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }

private:
    CCritSec m_lock;
    CCustomClock* m_clock = nullptr;  // owned (aggregated)
};
