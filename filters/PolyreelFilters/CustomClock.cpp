#include "filters/PolyreelFilters/CustomClock.h"

#include <new>

// ================= clock =================
CCustomClock::CCustomClock(IUnknown* outer, HRESULT* phr, TickSource tick)
    : CBaseReferenceClock("CustomClock", outer, phr), m_tick(std::move(tick)) {
    const uint32_t t = Now();
    m_base = m_reference = m_last = m_previous = t;
    m_privateTime = static_cast<REFERENCE_TIME>(t) * MILLISECONDS;
}

CCustomClock::~CCustomClock() {
    // The advise thread asks GetPrivateTime, which reads our members.
    StopAdviseThread();
}

uint32_t CCustomClock::ScaledCounter() {
    CAutoLock lock(&m_counterLock);
    const uint32_t now = Now();
    // The clock runs at four times the tick on purpose: 652 / 163 units a
    // millisecond. Unsigned differences and sums are modulo 2^32, and the
    // rate is a whole 4, so the counter carries on across the wrap of the tick.
    const uint64_t scaled = m_rateDivisor ? uint64_t(now - m_reference) * 652u / m_rateDivisor : 0;
    uint32_t v = m_base + static_cast<uint32_t>(scaled);
    m_last = now;
    // Never back, compared as a distance so that a wrapped counter (a small
    // number after a large one) still counts as ahead.
    if (m_haveHighWater && static_cast<int32_t>(v - m_highWater) < 0) v = m_highWater;
    m_highWater = v;
    m_haveHighWater = true;
    return v;
}

REFERENCE_TIME CCustomClock::GetPrivateTime() {
    CAutoLock lock(&m_lock);
    const uint32_t v = ScaledCounter();
    const uint32_t delta = v - m_previous;  // modulo 2^32: right across the wrap
    m_privateTime += static_cast<REFERENCE_TIME>(delta) * MILLISECONDS;
    m_previous = v;
    return m_privateTime;
}

void CCustomClock::Rebase(IReferenceClock* source, IReferenceClock* self) {
    CAutoLock lock(&m_lock);
    IReferenceClock* previousMaster = m_currentMaster;
    hx::ComPtr<IReferenceClock> keepPrevious = m_masterRef;  // alive while asked below
    auto setMaster = [&](IReferenceClock* c) {
        m_currentMaster = c;
        m_masterRef = (c && c != self) ? hx::ComPtr<IReferenceClock>(c) : nullptr;
    };
    if (!source) {
        setMaster(nullptr);
        return;
    }
    const uint32_t now = Now();
    {
        CAutoLock counter(&m_counterLock);
        m_previous = now;
        m_reference = m_base = now;
        m_haveHighWater = false;
    }
    if (source == self) {
        m_privateTime = static_cast<REFERENCE_TIME>(now) * MILLISECONDS;
        if (!previousMaster) {
            setMaster(source);
            return;
        }
        REFERENCE_TIME t = 0;
        if (FAILED(previousMaster->GetTime(&t))) {
            setMaster(source);
            return;
        }
        m_privateTime = t;
    } else {
        REFERENCE_TIME t = 0;
        if (SUCCEEDED(source->GetTime(&t))) m_privateTime = t;
    }
    // Halfway between the two readings around the master's answer, as a
    // distance so that a wrap in between does not halve the wrong sum.
    const uint32_t later = Now();
    m_previous = m_previous + (later - m_previous) / 2;
    setMaster(source);
}

// ================= filter =================
CCustomClockFilter::CCustomClockFilter(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("CustomClock Filter", outer, &m_lock, CLSID_CustomClockFilter, phr) {
    m_clock = new (std::nothrow) CCustomClock(GetOwner(), phr);
    if (!m_clock && phr) *phr = E_OUTOFMEMORY;
}

CCustomClockFilter::~CCustomClockFilter() {
    delete m_clock;
}

CUnknown* CCustomClockFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CCustomClockFilter(outer, &hr);
    if (!f || FAILED(hr)) {
        delete f;
        if (phr) *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
        return nullptr;
    }
    return f;
}

HRESULT CCustomClockFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock && m_clock)
        return m_clock->NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCustomClockFilter::SetSyncSource(IReferenceClock* clock) {
    if (m_clock) m_clock->Rebase(clock, static_cast<IReferenceClock*>(m_clock));
    return CBaseFilter::SetSyncSource(clock);
}
