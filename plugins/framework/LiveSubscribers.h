// The subscriber list of an input device: the live sources that take its
// captured samples. The device keeps its own copy of each record.
#pragma once

#include <vector>

#include "plugins/framework/MixDevice.h"

class LiveSubscriberList {
public:
    LiveSubscriberList() = default;
    ~LiveSubscriberList();
    LiveSubscriberList(const LiveSubscriberList&) = delete;
    LiveSubscriberList& operator=(const LiveSubscriberList&) = delete;

    // Appends a copy (value, key, media-type pointer, slot, callback; both
    // flags 0) unless a subscriber with the same key is present. -1 for null, else 0.
    int Add(const LiveCallbackParams* params);
    // Removes the first subscriber with the same key. -1 for null, else 0.
    int Remove(const LiveCallbackParams* params);
    void RemoveAll();
    int Count();
    // Calls the subscribers in list order; with more than one, the first gets
    // the first-subscriber flag and the last the last-subscriber flag.
    void Deliver(IMediaSample* sample);

private:
    CLockObj m_lock;  // taken inside the device's callback lock
    std::vector<LiveCallbackParams*> m_items;
};
