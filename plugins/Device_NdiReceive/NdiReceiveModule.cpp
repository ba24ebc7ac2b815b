// The library's two exports.
#include "plugins/Device_NdiReceive/NdiReceive.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_NdiReceive)
