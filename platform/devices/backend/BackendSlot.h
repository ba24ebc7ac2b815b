// The back end a vendor runtime stand-in uses: made on first use by the
// real library's factory unless a test installed another one.
#pragma once

#include <memory>
#include <mutex>

namespace hx {

template <class Backend>
class BackendSlot {
public:
    using Factory = std::shared_ptr<Backend> (*)();
    explicit BackendSlot(Factory makeReal) : makeReal_(makeReal) {}

    std::shared_ptr<Backend> Current() {
        std::lock_guard<std::mutex> g(mutex_);
        if (!backend_) backend_ = makeReal_();
        return backend_;
    }
    // Null goes back to the real library at the next use.
    void Set(std::shared_ptr<Backend> backend) {
        std::lock_guard<std::mutex> g(mutex_);
        backend_ = std::move(backend);
    }

private:
    Factory makeReal_;
    std::mutex mutex_;
    std::shared_ptr<Backend> backend_;
};

}  // namespace hx

// Defines CurrentBackend() and SetBackend() of a stand-in's namespace over
// one slot whose real back end makeReal makes.
#define HX_DEFINE_BACKEND_SLOT(makeReal)                                                           \
    namespace {                                                                                    \
    ::hx::BackendSlot<Backend>& Slot() {                                                           \
        static ::hx::BackendSlot<Backend> slot(&makeReal);                                         \
        return slot;                                                                               \
    }                                                                                              \
    }                                                                                              \
    std::shared_ptr<Backend> CurrentBackend() {                                                    \
        return Slot().Current();                                                                   \
    }                                                                                              \
    void SetBackend(std::shared_ptr<Backend> backend) {                                            \
        Slot().Set(std::move(backend));                                                            \
    }
