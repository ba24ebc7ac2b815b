// The library's two exports.
#include "plugins/Device_MonitorGlOut/MonitorGlOut.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_MonitorGlOut)
