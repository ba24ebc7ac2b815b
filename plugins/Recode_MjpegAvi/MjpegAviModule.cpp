// The library's two exports.
#include "plugins/Recode_MjpegAvi/MjpegAviRecode.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Recode_MjpegAvi)
