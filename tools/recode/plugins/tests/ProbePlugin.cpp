// A recode plug-in for the manager's tests: one device, and a line in the
// file named by RECODE_PROBE_LOG when the plug-in starts and when it goes.
#include <cstdio>
#include <cstdlib>

#include "plugins/framework/PluginExports.h"

namespace {

void Log(const char* what) {
    if (const char* path = std::getenv("RECODE_PROBE_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", what);
            std::fclose(f);
        }
    }
}

class ProbeDevice : public MixDevice {
public:
    ProbeDevice() {
        m_direction = kDeviceDirectionOutput;
        m_mediaKind = kDeviceMediaVideo;
    }
    int BuildGraph(void*, void*) override { return 0; }
    int ReleaseGraph() override { return 0; }
};

class Recode_Probe : public BaseDeviceLib {
public:
    Recode_Probe() { Log("init"); }
    ~Recode_Probe() override {
        ReleaseDevices();
        Log("release");
    }
    int OpenSettingsDialog(DeviceWindow, int, int) override { return 1; }
    int HideSettingsDialog() override { return 0; }
    int Init(unsigned) override {
        ReleaseDevices();
        AddDevice(new ProbeDevice, "Probe Encoder", 0, 0);
        return 1;
    }
    int Release() override { return ReleaseDevices(); }
};

}  // namespace

HALVEX_DEVICE_PLUGIN(Recode_Probe)
