#include "common/core/ModeState.h"

#include <utility>

namespace hx {

std::function<void()> ModeState::TakeRelease() {
    std::function<void()> release;
    release.swap(m_Release);
    m_pOwner = nullptr;
    m_bHeld = false;
    return release;
}

void ModeState::store(int value) {
    m_Value.store(value);
    // The common case (nothing held) takes no lock.
    if (!m_bHeld.load()) return;
    std::function<void()> release;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_Release && m_nHeldMode != value) release = TakeRelease();
    }
    if (release) release();
}

void ModeState::Hold(int mode, const void* owner, const std::function<void()>& bind,
                     std::function<void()> release) {
    std::function<void()> earlier;
    bool ended = false;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        earlier = TakeRelease();
    }
    // The earlier binding goes before the new one is made: both are the
    // engine's one bound set.
    if (earlier) earlier();
    {
        // A store waits here while the binding is made, and then finds it.
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_Value.load() != mode) return;
        if (bind) bind();
        m_nHeldMode = mode;
        m_pOwner = owner;
        m_Release = std::move(release);
        m_bHeld = static_cast<bool>(m_Release);
        ended = m_Value.load() != mode;
        if (ended) earlier = TakeRelease();
    }
    if (ended && earlier) earlier();
}

bool ModeState::Holding() const {
    std::lock_guard<std::mutex> g(m_Lock);
    return static_cast<bool>(m_Release);
}

void ModeState::Release() {
    std::function<void()> release;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        release = TakeRelease();
    }
    if (release) release();
}

void ModeState::EndHeldBy(const void* owner, int idle) {
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!m_Release || m_pOwner != owner) return;
    }
    EndHeld(idle);
}

void ModeState::EndHeld(int idle) {
    int mode = 0;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (!m_Release) return;
        mode = m_nHeldMode;
    }
    // Only the mode that holds ends: a later one keeps running.
    int expected = mode;
    m_Value.compare_exchange_strong(expected, idle);
    Release();
}

}  // namespace hx
