// The library's two exports.
#include "plugins/Device_NdiSend/NdiSend.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_NdiSend)
