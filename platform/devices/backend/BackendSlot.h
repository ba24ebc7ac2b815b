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
