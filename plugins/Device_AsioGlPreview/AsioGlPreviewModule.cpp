// The library's two exports.
#include "plugins/Device_AsioGlPreview/AsioGlPreview.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_AsioGlPreview)
