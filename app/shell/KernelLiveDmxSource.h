// KernelLiveDmxSource: the DMX monitor's live-DMX source over the play
// kernel. The program attaches its kernel once it is made and detaches it
// before it is freed; the monitor window, which may outlive the kernel,
// keeps its subscription here. Subscribers are kept across a detach and
// handed to the next kernel attached, so a window made before the kernel
// (or kept over a new one) still sees every render.
#pragma once

#include <mutex>
#include <vector>

#include "app/devices/dmxmonitor/LiveDmxSource.h"

class PlayKernel;

class KernelLiveDmxSource final : public LiveDmxSource {
public:
    KernelLiveDmxSource() = default;
    KernelLiveDmxSource(const KernelLiveDmxSource&) = delete;
    KernelLiveDmxSource& operator=(const KernelLiveDmxSource&) = delete;
    // The kernel must be detached before it goes.
    ~KernelLiveDmxSource() override;

    // Subscribes everyone listed to kernel (another kernel attached before
    // is detached first).
    void Attach(PlayKernel* kernel);
    // Takes the subscribers off the kernel (a render in progress finishes
    // first) and forgets it; they stay listed for the next one.
    void Detach();
    bool Attached() const;

    int Subscribe(Receiver receiver, void* context) override;
    void Unsubscribe(const void* context) override;
    int ReadOwnership(void* dst, int length, int universe) override;

private:
    struct Subscriber {
        Receiver receiver;
        void* context;
    };
    void detachLocked();
    mutable std::mutex m_Lock;  // over the kernel pointer and the list
    PlayKernel* m_pKernel = nullptr;
    std::vector<Subscriber> m_Subscribers;
};
