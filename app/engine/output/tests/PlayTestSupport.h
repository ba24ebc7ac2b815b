// What the tests that play a timeline through the whole output side share:
// waiting by the clock, starting a play, the generic renderer's mode and the
// grabbed colour.
#pragma once

#include <QApplication>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "common/media/tests/TestMedia.h"
#include "common/testing/WaitFor.h"
#include "filters/tests/FilterTestSupport.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "plugins/framework/MixDevice.h"

namespace playtest {

// A widget application (made once), the filter libraries registered and the
// converter library started. False when the converter library did not start.
inline bool StartPlayEnvironment() {
    if (!qApp) {
        static int argc = 1;
        static char name[] = "engine_output_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    ft::registerAll();
    return InitConverterLib(1) == 0;
}

// The build's program folder, where the device plug-ins are.
inline std::string BinFolder() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return bin ? bin : ".";
}

// The program's output side as the play tests have it: a device manager with
// the plug-ins of pluginRoot loaded (made after StartPlayEnvironment) and the
// output side over it.
struct PlayOutput {
    explicit PlayOutput(const std::string& pluginRoot = BinFolder()) : devices(pluginRoot) {
        devices.Init();
    }
    // The parts of a kernel that plays to this output side.
    KernelParts Parts() const {
        KernelParts parts;
        parts.playerFactory = side->PlayerFactory();
        return parts;
    }
    PlayerDeviceHost* Host() const { return side->DeviceHost(); }

    DeviceManager devices;
    std::unique_ptr<OutputSide> side = std::make_unique<OutputSide>(devices);
};

// Undoes StartPlayEnvironment (after the PlayOutput has gone): the converter
// library released.
inline void StopPlayEnvironment() {
    ConverterPoolReleaseUnused();
    ReleaseConverterLib();
}

// A 320 x 180 25p H.264 clip of one colour in the tests' media folder.
inline void MakeColourClip(const char* file, const char* colour, int seconds) {
    media_test::ffmpeg({"-f", "lavfi", "-i",
                        std::string("color=c=") + colour +
                            ":size=320x180:rate=25:duration=" + std::to_string(seconds),
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
                        (media_test::dir() / file).string()});
}

// Polls what a play shows (a grab may itself wait up to a second).
using hx::testing::WaitFor;

// Plays the timeline on the main output in the mode, cued at the time (ms),
// once the scheduler bound as many clips. False when a step failed. A loaded
// machine may take longer for an update than a cue or play waits for it (they
// then answer -2 and the update goes on): the kernel's transport waits as
// long as the hang limit, and the bindings are what counts.
inline bool StartPlaying(AppPlayKernel& kernel, CTimeline& timeline, CDeviceMode& mode, double at,
                         size_t clips) {
    kernel.Scheduler().SetUpdateWaitMs(hx::testing::kHangLimitMs);
    if (kernel.SetTimeline(&timeline) != 0) return false;
    PlayKernelModeSet set;
    set.modes[0] = &mode;
    if (kernel.SetDeviceModes(&set) != 0) return false;
    kernel.Seek(at, 1);
    const int cued = kernel.Cue();
    if (cued != 0 && cued != -2) return false;
    return WaitFor([&] {
        CLockGuard g(kernel.m_BindLock, 0);
        return kernel.m_Bindings.size() == clips;
    });
}

// The generic renderer's main device with its standard mode of that size at
// 25p, named as a saved mode names it; outputKindBits are added to the
// mode's output kind. False without the device or the mode.
inline bool GenericRendererMode(PlayerDeviceHost* host, int width, int height,
                                uint8_t outputKindBits, CDeviceMode* mode) {
    for (MixDevice* d : host->OutputDevices()) {
        char name[kDeviceNameSize] = {};
        d->GetName(name);
        if (!std::strstr(name, "Generic Renderer") || d->m_secondary) continue;
        CDeviceMode wanted;
        wanted.data.width = width;
        wanted.data.height = height;
        wanted.data.frameDurationA = 400000;
        const CDeviceMode* found = d->FindMode(&wanted, 0);
        if (!found) return false;
        *mode = *found;
        d->GetName(mode->data.deviceName);
        mode->data.deviceIndex = 0;
        mode->data.outputKind |= outputKindBits;
        return true;
    }
    return false;
}

// The colour at the centre of a grabbed picture (B, G, R); -1s without one.
inline std::array<int, 3> CentreColour(AppPlayKernel& kernel) {
    void* pixels = nullptr;
    int bytes = 0, stride = 0, w = 0, h = 0;
    if (kernel.CaptureFrame(&pixels, &bytes, &stride, &w, &h, 0, 0) != 0 || !pixels || w <= 0)
        return {-1, -1, -1};
    const auto* p = static_cast<const uint8_t*>(pixels) + (h / 2) * stride + (w / 2) * 4;
    return {p[0], p[1], p[2]};
}

}  // namespace playtest
