// hx::clipui::AppKernelLink: how the preview window and the trim window
// reach the program's play kernel. The program owns one link for the whole
// run, attaches its kernel once it is made and detaches it when it stops;
// the windows, which may be made before the kernel and outlive it, hold the
// link instead of the kernel. Whoever must act when a kernel arrives (the
// preview hands it its picture area) listens for it.
//
// Every use holds the link's lock while it reaches into the kernel, so once
// Detach returns no window (nor the preview bar's display thread) is still
// in the kernel, and none will be until the next Attach.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class PlayKernel;

namespace hx::clipui {

class AppKernelLink {
public:
    // Called with each kernel attached, under the link's lock, on the
    // thread that attaches it (the UI thread in the program). It may use the
    // link, but not listen or forget.
    using Listener = std::function<void(PlayKernel*)>;

    AppKernelLink() = default;
    AppKernelLink(const AppKernelLink&) = delete;
    AppKernelLink& operator=(const AppKernelLink&) = delete;

    // The kernel the windows act on from now on; the listeners hear of it.
    void Attach(PlayKernel* kernel);
    // Waits for a use in progress, then forgets the kernel.
    void Detach();
    bool Attached() const;

    // Runs fn(kernel) with the kernel attached (null while there is none);
    // no Detach passes until fn returns. fn may use the link again.
    template <class Fn>
    decltype(auto) Use(Fn&& fn) const {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return std::forward<Fn>(fn)(m_pKernel);
    }

    // owner identifies the listener for Forget; an owner listens once (a
    // second Listen replaces its listener). Listen does not call it for the
    // kernel already attached: the owner asks with Use when it is ready.
    void Listen(const void* owner, Listener listener);
    // After Forget returns the owner's listener is not running and never
    // runs again.
    void Forget(const void* owner);

private:
    mutable std::recursive_mutex m_Lock;
    PlayKernel* m_pKernel = nullptr;
    std::vector<std::pair<const void*, Listener>> m_Listeners;
};

}  // namespace hx::clipui
