#include "platform/devices/midi/MidiPorts.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::midi {

namespace {
BackendSlot<Backend>& Slot() {
    static BackendSlot<Backend> slot(&MakeRtMidiBackend);
    return slot;
}
}  // namespace

std::shared_ptr<Backend> CurrentBackend() {
    return Slot().Current();
}

void SetBackend(std::shared_ptr<Backend> backend) {
    Slot().Set(std::move(backend));
}

}  // namespace hx::midi
