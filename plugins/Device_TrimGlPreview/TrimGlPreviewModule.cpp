// The library's two exports.
#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Device_TrimGlPreview)
