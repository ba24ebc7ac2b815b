#include "platform/devices/d2xx/Ftdi.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::ftdi {

namespace {
BackendSlot<Backend>& Slot() {
    static BackendSlot<Backend> slot(&MakeLibftdiBackend);
    return slot;
}
}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    return Slot().Current();
}

void SetBackend(std::shared_ptr<Backend> backend) {
    Slot().Set(std::move(backend));
}

}  // namespace hx::ftdi
