// The library's two exports.
#include "plugins/Device_SdiGlOut/SdiGlOut.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_SdiGlOut)
