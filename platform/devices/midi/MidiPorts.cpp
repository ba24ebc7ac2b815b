/*
 * Defines the slot that goes with MakeRtMidiBackend, through the shared macro.
 */
#include "platform/devices/midi/MidiPorts.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::midi {

HX_DEFINE_BACKEND_SLOT(MakeRtMidiBackend)

}  // namespace hx::midi
