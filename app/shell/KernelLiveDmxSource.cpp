/*
 * Stands between the DMX monitor's subscribers and a play kernel that comes and goes. The
 * subscriber list outlives the kernel: Attach replays it onto the new one, while Subscribe and
 * Unsubscribe change the list and, when a kernel is present, its callbacks too. One mutex covers
 * pointer and list, so a callback must not call back into this class.
 */
#include "app/shell/KernelLiveDmxSource.h"

#include <algorithm>

#include "app/engine/PlayKernel.h"

KernelLiveDmxSource::~KernelLiveDmxSource() {
    Detach();
}

void KernelLiveDmxSource::Attach(PlayKernel* kernel) {
    std::lock_guard<std::mutex> g(m_Lock);
    // Attaching the same kernel again leaves its callbacks as they are, with no second
    // registration.
    if (kernel == m_pKernel) return;
    detachLocked();
    m_pKernel = kernel;
    if (!m_pKernel) return;
    for (const Subscriber& s : m_Subscribers) m_pKernel->AddLiveDmxCallback(s.receiver, s.context);
}

void KernelLiveDmxSource::Detach() {
    std::lock_guard<std::mutex> g(m_Lock);
    detachLocked();
}

// The caller holds m_Lock. Attach uses this instead of Detach because locking a std::mutex twice
// on one thread is undefined.
void KernelLiveDmxSource::detachLocked() {
    if (!m_pKernel) return;
    // The kernel's removal waits for its render to finish; a subscriber's
    // callback never takes this lock, so holding it here cannot deadlock.
    for (const Subscriber& s : m_Subscribers) m_pKernel->RemoveLiveDmxCallback(s.context);
    m_pKernel = nullptr;
}

bool KernelLiveDmxSource::Attached() const {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_pKernel != nullptr;
}

int KernelLiveDmxSource::Subscribe(Receiver receiver, void* context) {
    if (!receiver || !context) return -1;
    std::lock_guard<std::mutex> g(m_Lock);
    // The context is the key Unsubscribe removes by, so a repeat returns 0 and keeps the first
    // receiver.
    const bool listed = std::any_of(m_Subscribers.begin(), m_Subscribers.end(),
                                    [&](const Subscriber& s) { return s.context == context; });
    if (listed) return 0;
    m_Subscribers.push_back({receiver, context});
    if (m_pKernel) m_pKernel->AddLiveDmxCallback(receiver, context);
    return 0;
}

void KernelLiveDmxSource::Unsubscribe(const void* context) {
    std::lock_guard<std::mutex> g(m_Lock);
    const auto gone = std::remove_if(m_Subscribers.begin(), m_Subscribers.end(),
                                     [&](const Subscriber& s) { return s.context == context; });
    if (gone == m_Subscribers.end()) return;
    m_Subscribers.erase(gone, m_Subscribers.end());
    if (m_pKernel) m_pKernel->RemoveLiveDmxCallback(context);
}

int KernelLiveDmxSource::ReadOwnership(void* dst, int length, int universe) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_pKernel || !dst || length <= 0 || universe < 0 || universe > 3) return -1;
    // The program's kernel answers with the ownership block of the universe.
    return m_pKernel->ReadDmxInputUniverse(dst, length, universe);
}
