// The library's two exports.
#include "plugins/Device_SdiCapture/SdiCapture.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_SdiCapture)
