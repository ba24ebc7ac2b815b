/*
 * Keeps the FTDI back end in use, libftdi1 unless replaced.
 */
#include "platform/devices/d2xx/Ftdi.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::ftdi {

HX_DEFINE_BACKEND_SLOT(MakeLibftdiBackend)

}  // namespace hx::ftdi
