// CLockObj: the lock embedded in every shared list and record.
//
// Cheap when uncontended (one read and one compare-exchange, no system call,
// no allocation). A counting semaphore is created only when a thread actually
// has to wait. Unlike std::mutex it may be released by any thread, not only by
// the one that took it, which several hand-over patterns rely on.
#pragma once

#include <atomic>
#include <cstdint>

namespace hx {
class Semaphore;
}

class CLockObj {
public:
    // A timed lock gives up after this many milliseconds in total.
    static constexpr uint32_t kTimedLimitMs = 5000;

    explicit CLockObj(bool timed = false) noexcept : m_bTimed(timed ? 1 : 0) {}
    ~CLockObj() { Close(); }

    // Records that embed a lock are copied field by field; a copy gets a fresh,
    // free lock of the same mode and never shares or duplicates the state.
    CLockObj(const CLockObj& other) noexcept : m_bTimed(other.m_bTimed) {}
    CLockObj& operator=(const CLockObj&) noexcept { return *this; }

    // 1 when acquired (tag stored as owner tag); 0 when a timed lock gave up
    // (the caller must then neither touch the guarded data nor call Unlock).
    int Lock(int tag) {
        int32_t expected = 0;
        if (m_nHeld.load(std::memory_order_relaxed) == 0 &&
            m_nHeld.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            m_nOwnerTag.store(tag, std::memory_order_relaxed);
            return 1;
        }
        return LockSlow(tag);
    }
    // Takes the lock only when it is free: 1 when taken, 0 (nothing taken,
    // nothing waited for) when another holder has it.
    int TryLock(int tag) {
        int32_t expected = 0;
        if (!m_nHeld.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return 0;
        m_nOwnerTag.store(tag, std::memory_order_relaxed);
        return 1;
    }
    // Frees the lock and wakes one counted waiter. Any thread may call it.
    int Unlock() {
        int32_t expected = 1;
        m_nHeld.compare_exchange_strong(expected, 0);
        if (m_nWaiters.load() > 0) WakeOne();
        return 1;
    }
    // Drops the semaphore; the owner guarantees nobody waits at that moment.
    void Close();

    void SetTimed(bool timed) { m_bTimed = timed ? 1 : 0; }
    bool IsTimed() const { return m_bTimed != 0; }
    bool IsHeld() const { return m_nHeld.load() != 0; }
    int OwnerTag() const { return m_nOwnerTag.load(std::memory_order_relaxed); }
    int Waiters() const { return m_nWaiters.load(); }
    bool HasSemaphore() const;

    // Number of semaphores created by all locks of the process (diagnostics
    // and tests: a fresh lock under contention creates exactly one).
    static long SemaphoresCreated();

private:
    int LockSlow(int tag);
    void WakeOne();
    hx::Semaphore* EnsureSemaphore();
    bool DecrementWaiters();

    uint8_t m_bTimed = 0;
    std::atomic<int32_t> m_nOwnerTag{0};
    std::atomic<int32_t> m_nHeld{0};
    std::atomic<hx::Semaphore*> m_hSemaphore{nullptr};
    std::atomic<int32_t> m_nWaiters{0};
};

// Scoped holder for the common take-and-release pattern (untimed locks).
class CLockGuard {
public:
    CLockGuard(CLockObj& lock, int tag) : m_lock(lock) { m_lock.Lock(tag); }
    ~CLockGuard() { m_lock.Unlock(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLockObj& m_lock;
};
