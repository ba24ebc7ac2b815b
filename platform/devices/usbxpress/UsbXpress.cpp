#include "platform/devices/usbxpress/UsbXpress.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::usbxpress {

namespace {
BackendSlot<Backend>& Slot() {
    static BackendSlot<Backend> slot(&MakeLibusbBackend);
    return slot;
}
}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    return Slot().Current();
}

void SetBackend(std::shared_ptr<Backend> backend) {
    Slot().Set(std::move(backend));
}

}  // namespace hx::usbxpress
