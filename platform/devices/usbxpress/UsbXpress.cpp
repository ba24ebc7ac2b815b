/*
 * Instantiates the backend slot macro for this namespace, with MakeLibusbBackend as its argument.
 */
#include "platform/devices/usbxpress/UsbXpress.h"

#include "platform/devices/backend/BackendSlot.h"

namespace hx::usbxpress {

HX_DEFINE_BACKEND_SLOT(MakeLibusbBackend)

}  // namespace hx::usbxpress
