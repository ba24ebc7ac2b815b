// What the tests that play a timeline through the whole output side share:
// waiting by the clock, the generic renderer's mode and the grabbed colour.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "platform/core/Clock.h"
#include "plugins/framework/MixDevice.h"

namespace playtest {

// Waits by the clock: a grab may itself wait up to a second.
inline bool WaitFor(const std::function<bool()>& done, uint32_t ms) {
    const int64_t until = hx::hiresNowNs() + int64_t(ms) * 1000000;
    while (hx::hiresNowNs() < until) {
        if (done()) return true;
        hx::sleepMs(10);
    }
    return done();
}

// The generic renderer's main device with its standard mode of that size at
// 25p, named as a saved mode names it; outputKindBits are added to the
// mode's output kind. False without the device or the mode.
inline bool GenericRendererMode(int width, int height, uint8_t outputKindBits, CDeviceMode* mode) {
    for (MixDevice* d : ProgramDeviceHost()->OutputDevices()) {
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
