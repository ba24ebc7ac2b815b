/*
 * Holds the current kernel and the listeners behind one recursive lock, so attaching, detaching
 * and each use take turns between threads.
 */
#include "app/trim/AppKernelLink.h"

#include <algorithm>

namespace hx::clipui {

void AppKernelLink::Attach(PlayKernel* kernel) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pKernel = kernel;
    if (!kernel) return;
    // Listeners run with the lock held. It is recursive, so they may call Use, but a Listen or
    // Forget from here would change the vector being walked.
    for (const auto& [owner, listener] : m_Listeners)
        if (listener) listener(kernel);
}

void AppKernelLink::Detach() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pKernel = nullptr;
}

bool AppKernelLink::Attached() const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pKernel != nullptr;
}

void AppKernelLink::Listen(const void* owner, Listener listener) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (auto& [o, l] : m_Listeners)
        if (o == owner) {
            l = std::move(listener);
            return;
        }
    m_Listeners.emplace_back(owner, std::move(listener));
}

// Taking the lock also waits for a listener that is running on another thread.
void AppKernelLink::Forget(const void* owner) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Listeners.erase(std::remove_if(m_Listeners.begin(), m_Listeners.end(),
                                     [owner](const auto& e) { return e.first == owner; }),
                      m_Listeners.end());
}

}  // namespace hx::clipui
