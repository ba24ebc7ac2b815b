// The library's two exports.
#include "plugins/Device_GpuWindowOut/GpuWindowOut.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_GpuWindowOut)
