/*
 * Keeps private copies of the subscribers' callback records and passes each media sample to them
 * in the order they were added. The userData value identifies a subscriber: Add ignores a second
 * record with the same one, and Remove finds its entry by it.
 */
#include "plugins/framework/LiveSubscribers.h"

LiveSubscriberList::~LiveSubscriberList() {
    RemoveAll();
    m_lock.Close();
}

int LiveSubscriberList::Add(const LiveCallbackParams* params) {
    if (!params) return -1;
    CLockGuard g(m_lock, 0);
    for (const LiveCallbackParams* p : m_items)
        if (p->userData == params->userData) return 0;
    auto* copy = new LiveCallbackParams(*params);
    copy->firstSubscriber = 0;
    copy->lastSubscriber = 0;
    m_items.push_back(copy);
    return 0;
}

int LiveSubscriberList::Remove(const LiveCallbackParams* params) {
    if (!params) return -1;
    LiveCallbackParams* gone = nullptr;
    {
        CLockGuard g(m_lock, 0);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if ((*it)->userData == params->userData) {
                gone = *it;
                m_items.erase(it);
                break;
            }
        }
    }
    delete gone;
    return 0;
}

void LiveSubscriberList::RemoveAll() {
    std::vector<LiveCallbackParams*> gone;
    {
        CLockGuard g(m_lock, 0);
        gone.swap(m_items);
    }
    for (LiveCallbackParams* p : gone) delete p;
}

int LiveSubscriberList::Count() {
    CLockGuard g(m_lock, 0);
    return static_cast<int>(m_items.size());
}

void LiveSubscriberList::Deliver(IMediaSample* sample) {
    // Held during the callbacks, so that no other thread can remove and free a copy in use.
    CLockGuard g(m_lock, 0);
    const size_t count = m_items.size();
    for (size_t i = 0; i < count; ++i) {
        LiveCallbackParams* p = m_items[i];
        // The marks are set only when several share the sample: of three, the first and third get
        // one each, while a lone subscriber gets neither.
        p->firstSubscriber = count > 1 && i == 0 ? 1 : 0;
        p->lastSubscriber = count > 1 && i + 1 == count ? 1 : 0;
        if (p->callback) p->callback(sample, 0, p->userData, p);
    }
}
