// KernelVuLevelSource: the VU meters' level source over the play kernel. The
// program attaches its kernel once it is made and detaches it when the
// kernel stops; the meter view, which may outlive the kernel, keeps this
// source and reads nothing until the next kernel is attached. Every read
// holds the source's lock while it reaches into the kernel, so once Detach
// returns no meter worker is still reading the kernel and none will.
#pragma once

#include <mutex>

#include "app/vu/VuLevelSource.h"

class PlayKernel;

class KernelVuLevelSource final : public VuLevelSource {
public:
    KernelVuLevelSource() = default;
    KernelVuLevelSource(const KernelVuLevelSource&) = delete;
    KernelVuLevelSource& operator=(const KernelVuLevelSource&) = delete;

    // The kernel the meters read from now on (null: none).
    void Attach(PlayKernel* kernel);
    // Waits for a read in progress, then forgets the kernel.
    void Detach() { Attach(nullptr); }
    bool Attached() const;

    bool ReadTransport(VuTransport* out) override;
    int ReadTrackLevels(int32_t* levels, int tracks) override;
    bool ReadOutputLevels(int* levels, int channels, bool* saturated) override;
    void ApplyGains(const int* gains, int channels, bool clipsChanged) override;

private:
    // Over the kernel pointer and every call into the kernel. Nothing the
    // kernel does waits for a meter, so holding it there cannot deadlock.
    mutable std::mutex m_Lock;
    PlayKernel* m_pKernel = nullptr;
};
