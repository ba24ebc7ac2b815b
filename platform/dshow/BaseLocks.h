#pragma once
// Locks of the base classes and 100-ns time helpers.

#include <mutex>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

// The lock order of every filter:
//  - A state change (Stop, Pause, Run, and flushes and seeks, which come from
//    the application's thread) takes the filter lock, then the receive lock.
//  - A streaming thread (Receive, Transform, FillBuffer, DoRenderSample,
//    EndOfStream, grabber callbacks and whatever a host calls from them)
//    never takes the filter lock: a state change holds it while it waits for
//    that very thread to leave Receive or to answer a command. What such a
//    thread needs of the connection it reads from the pin (CurrentMediaType;
//    ConnectionMediaType and ConnectedTo take only the pin's connection
//    lock) or from copies a filter keeps under a lock of its own.
// Recursive critical section. Never held across a blocking wait for another
// thread that may want it.
class CCritSec {
public:
    void Lock() { m_.lock(); }
    void Unlock() { m_.unlock(); }
    bool TryLock() { return m_.try_lock(); }
    std::recursive_mutex& native() { return m_; }

private:
    std::recursive_mutex m_;
};
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* cs) : cs_(cs) { cs_->Lock(); }
    ~CAutoLock() { cs_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* cs_;
};

// 100-ns time helpers.
inline constexpr REFERENCE_TIME UNITS = 10000000;
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;
class CRefTime {
public:
    REFERENCE_TIME m_time = 0;
    CRefTime() = default;
    CRefTime(REFERENCE_TIME t) : m_time(t) {}
    operator REFERENCE_TIME() const { return m_time; }
    LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
};

class CBaseFilter;
class CBasePin;
class CBaseAllocator;
