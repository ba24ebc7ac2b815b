// Reference clocks: monotonic time and a thread that fires advises.
#include <map>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Semaphore.h"
#include "platform/core/Thread.h"
#include "platform/dshow/BaseClasses.h"

// State shared between callers and the advise thread. The mutex m guards list, next and stop, and
// signals are also sent while it is held.
struct CBaseReferenceClock::Advises {
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0: one-shot
        // One of the two handles is set per entry: the event by AdviseTime, the semaphore by
        // AdvisePeriodic. Neither is owned, so the caller must keep it alive while the advise is
        // listed.
        HEVENT event;
        HSEMAPHORE semaphore;
    };
    std::mutex m;
    std::condition_variable cv;
    // Ordered by cookie, not by due time, which is why each pass of the thread scans the whole
    // list.
    std::map<DWORD_PTR, Advise> list;
    // Starts at 1 because the advise calls write 0 to the cookie when they reject their arguments.
    DWORD_PTR next = 1;
    bool stop = false;
    hx::Thread thread;
};

CBaseReferenceClock::CBaseReferenceClock(const char* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(name, outer, phr), m_advises(std::make_unique<Advises>()) {
    m_dwPrevSystemTime = hx::timeGetTime();
    m_rtPrivateTime = static_cast<REFERENCE_TIME>(m_dwPrevSystemTime) * MILLISECONDS;
    auto* a = m_advises.get();
    a->thread.start(
        [this, a](hx::Event&) {
            std::unique_lock<std::mutex> lock(a->m);
            while (!a->stop) {
                REFERENCE_TIME now = 0;
                if (!a->list.empty()) {
                    // GetTime takes the clock's own lock and runs GetPrivateTime, which a custom
                    // clock may replace, so the list mutex is not held across it. The list can
                    // change meanwhile, so it is scanned only after relocking.
                    lock.unlock();
                    GetTime(&now);
                    lock.lock();
                }
                REFERENCE_TIME earliest = MAX_TIME;
                for (auto it = a->list.begin(); it != a->list.end();) {
                    auto& ad = it->second;
                    if (ad.due <= now) {
                        if (ad.event) ad.event->set();
                        if (ad.semaphore) ad.semaphore->release();
                        if (ad.period > 0) {
                            // With period 100 and due 1000, a pass at 1050 releases once and moves
                            // due to 1100. A pass at 1350 also releases once, but 1100 is already
                            // past, so due becomes 1450 and the missed periods are dropped.
                            ad.due += ad.period;
                            if (ad.due <= now)
                                ad.due = now + ad.period;  // do not burst after a stall
                        } else {
                            // erase returns the next entry, so the loop continues without the
                            // increment and the finished one-shot does not count towards earliest.
                            it = a->list.erase(it);
                            continue;
                        }
                    }
                    earliest = std::min(earliest, ad.due);
                    ++it;
                }
                if (a->list.empty()) {
                    a->cv.wait(lock);
                } else {
                    // Re-check at least every 5 ms: a custom clock need not run at wall speed.
                    REFERENCE_TIME waitUnits =
                        std::min<REFERENCE_TIME>(earliest - now, 5 * MILLISECONDS);
                    // Converts 100 ns units to microseconds: 4,000 units wait 400 µs. The floor of
                    // 100 µs keeps a very near due time, such as 300 units, from turning the loop
                    // into a spin.
                    a->cv.wait_for(
                        lock,
                        std::chrono::microseconds(std::max<REFERENCE_TIME>(waitUnits / 10, 100)));
                }
            }
        },
        "clock advises");
}

CBaseReferenceClock::~CBaseReferenceClock() {
    StopAdviseThread();
}

void CBaseReferenceClock::StopAdviseThread() {
    if (!m_advises) return;
    {
        std::lock_guard<std::mutex> lock(m_advises->m);
        m_advises->stop = true;
        m_advises->cv.notify_all();
    }
    // The loop sees the flag within 5 ms unless GetPrivateTime hangs; it
    // calls into this clock, so the clock waits for it (logged past 2 s).
    m_advises->thread.finish(2000);
}

HRESULT CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Nanoseconds to the 100 ns units of REFERENCE_TIME: 1,000,000 ns gives 10,000.
REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() {
    return hx::hiresNowNs() / 100;
}

// Never reports a time earlier than one already given: after 500, a private time of 480 still
// yields 500, with S_FALSE. The advise thread calls this too, so S_FALSE can be relative to its
// reading rather than to the caller's own last one.
HRESULT CBaseReferenceClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    CAutoLock lock(&m_lock);
    REFERENCE_TIME t = GetPrivateTime();
    if (t > m_rtLastGotTime) {
        m_rtLastGotTime = t;
        *time = t;
        return S_OK;
    }
    *time = m_rtLastGotTime;
    return S_FALSE;  // the clock has not advanced since the last call
}

HRESULT CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                        HEVENT hEvent, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!hEvent) return E_INVALIDARG;
    if (baseTime < 0 || streamTime < 0) return E_INVALIDARG;
    // Tests by subtraction because adding first could overflow; both values are known to be
    // non-negative by now.
    if (baseTime > MAX_TIME - streamTime) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_advises->m);
    DWORD_PTR c = m_advises->next++;
    m_advises->list[c] = Advises::Advise{baseTime + streamTime, 0, hEvent, nullptr};
    // The thread may be sleeping without a timeout on an empty list, so it has to be woken for the
    // new entry. A time already past fires on its next pass.
    m_advises->cv.notify_all();
    *cookie = c;
    return S_OK;
}

HRESULT CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                            HSEMAPHORE hSemaphore, DWORD_PTR* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    // A zero period must be refused, since 0 marks an entry as one-shot. The first release comes
    // at start itself, not one period later.
    if (!hSemaphore || start < 0 || period <= 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_advises->m);
    DWORD_PTR c = m_advises->next++;
    m_advises->list[c] = Advises::Advise{start, period, nullptr, hSemaphore};
    m_advises->cv.notify_all();
    *cookie = c;
    return S_OK;
}

// Signals are sent under this same mutex, so once this returns the handle is not signalled again
// for that cookie. A one-shot that has already fired is gone from the list and gives S_FALSE.
HRESULT CBaseReferenceClock::Unadvise(DWORD_PTR cookie) {
    std::lock_guard<std::mutex> lock(m_advises->m);
    return m_advises->list.erase(cookie) ? S_OK : S_FALSE;
}

// Makes the thread read the clock again at once, for use when the time has jumped and a waiting
// advise may now be due.
void CBaseReferenceClock::TriggerThread() {
    std::lock_guard<std::mutex> lock(m_advises->m);
    m_advises->cv.notify_all();
}

CSystemClock::CSystemClock(const char* name, IUnknown* outer, HRESULT* phr)
    : CBaseReferenceClock(name, outer, phr) {}

CUnknown* CSystemClock::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return new CSystemClock("system clock", outer, phr);
}
