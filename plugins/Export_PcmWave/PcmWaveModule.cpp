// The library's two exports.
#include "plugins/Export_PcmWave/PcmWaveExport.h"
#include "plugins/framework/PluginExports.h"

HALVEX_DEVICE_PLUGIN(Export_PcmWave)
