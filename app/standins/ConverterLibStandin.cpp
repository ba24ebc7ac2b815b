// STAND-IN for the image converter library when the build has no Pixmill64:
// no pool, no GPU. Replaced by linking Pixmill64.
#include "app/standins/ConverterLib.h"

#include <atomic>

namespace {
std::atomic<bool> g_bPrepared{false};
}

extern "C" {
int InitConverterLib(int) {
    g_bPrepared = true;
    return 0;
}
int InitConverterLibDeferred(int gpuRequest) {
    return InitConverterLib(gpuRequest);
}
int StartConverterGpuProbe() {
    return 0;
}
int IsConverterGpuEnabled() {
    return 0;
}
int ConverterPoolReleaseUnused() {
    return 0;
}
int ReleaseConverterLib() {
    g_bPrepared = false;
    return 0;
}
}
