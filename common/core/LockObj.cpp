#include "common/core/LockObj.h"

#include <climits>
#include <new>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/Semaphore.h"

namespace {

std::atomic<long> g_semaphoresCreated{0};

// Marks the semaphore slot while one thread creates the semaphore, so that
// concurrent waiters never create a second one.
hx::Semaphore* const kCreating = reinterpret_cast<hx::Semaphore*>(uintptr_t{1});

}  // namespace

long CLockObj::SemaphoresCreated() {
    return g_semaphoresCreated.load();
}

bool CLockObj::HasSemaphore() const {
    hx::Semaphore* s = m_hSemaphore.load();
    return s != nullptr && s != kCreating;
}

hx::Semaphore* CLockObj::EnsureSemaphore() {
    for (;;) {
        hx::Semaphore* s = m_hSemaphore.load();
        if (s != nullptr && s != kCreating) return s;
        if (s == kCreating) {
            // Another thread is creating it right now; it takes microseconds.
            std::this_thread::yield();
            continue;
        }
        hx::Semaphore* expected = nullptr;
        if (!m_hSemaphore.compare_exchange_strong(expected, kCreating)) continue;
        hx::Semaphore* created = new (std::nothrow) hx::Semaphore(0, LONG_MAX);
        if (created != nullptr) g_semaphoresCreated.fetch_add(1);
        // On allocation failure the slot goes back to empty: waiters then spin
        // on the held flag, as a lock without a semaphore must.
        m_hSemaphore.store(created);
        return created;
    }
}

int CLockObj::LockSlow(int tag) {
    int32_t expected = 0;
    hx::Semaphore* sem = EnsureSemaphore();
    const bool timed = m_bTimed != 0;
    const uint32_t start = hx::timeGetTime();
    bool counted = false;
    bool taken = false;
    for (;;) {
        if (!counted && sem != nullptr) {
            m_nWaiters.fetch_add(1);
            counted = true;
        }
        expected = 0;
        if (m_nHeld.compare_exchange_strong(expected, 1)) {
            taken = true;
            break;
        }
        uint32_t waitMs = hx::kInfinite;
        if (timed) {
            const uint32_t elapsed = hx::elapsedMs(start, hx::timeGetTime());
            if (elapsed >= kTimedLimitMs) break;
            waitMs = kTimedLimitMs - elapsed;
        }
        if (sem == nullptr) {
            // No semaphore could be made: keep retrying the flag.
            std::this_thread::yield();
            sem = EnsureSemaphore();
            continue;
        }
        if (sem->acquire(waitMs)) {
            // The releasing thread took this waiter off the count.
            counted = false;
        }
    }
    if (counted) DecrementWaiters();
    if (!taken) return 0;
    m_nOwnerTag.store(tag, std::memory_order_relaxed);
    return 1;
}

bool CLockObj::DecrementWaiters() {
    // Never below zero: a timed waiter that gives up just as a releasing
    // thread takes it off the count must not leave the count negative, or a
    // later waiter would never be woken.
    int32_t waiters = m_nWaiters.load();
    while (waiters > 0) {
        if (m_nWaiters.compare_exchange_weak(waiters, waiters - 1)) return true;
    }
    return false;
}

void CLockObj::WakeOne() {
    // Take one waiter off the count and hand it one permit.
    if (DecrementWaiters()) {
        hx::Semaphore* s = m_hSemaphore.load();
        if (s != nullptr && s != kCreating) s->release(1);
    }
}

void CLockObj::Close() {
    hx::Semaphore* s = m_hSemaphore.exchange(nullptr);
    if (s != nullptr && s != kCreating) delete s;
}
