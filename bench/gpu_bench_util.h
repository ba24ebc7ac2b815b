// Shared pieces of the GPU engine benchmarks: 1920 x 1080 pictures wrapped
// in GpuCpuBuffer records and an engine on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu-effects/Shadewright.h"
#include "platform/gl/GlContext.h"

namespace gpubench {

constexpr int kW = 1920, kH = 1080;

struct Frame {
    std::vector<uint8_t> px;
    GpuCpuBuffer buf;
    explicit Frame(bool readBack, uint8_t seed = 1, int w = kW, int h = kH)
        : px(size_t(w) * size_t(h) * 4) {
        uint32_t s = seed;
        for (auto& v : px) {
            s = s * 1664525u + 1013904223u;
            v = uint8_t(s >> 24);
        }
        buf.iWidth = w;
        buf.iHeight = h;
        buf.pCpuPixels = px.data();
        buf.iCpuBytes = int(px.size());
        buf.iSerial = buf.iCpuSerial = 1;
        buf.iReadBack = readBack ? 1 : 0;
    }
    // The owner wrote new pixels: the next operation uploads them.
    void touch() { buf.iCpuSerial = ++buf.iSerial; }
};

// An engine reading back through pixel buffers; null without a GL display.
inline std::unique_ptr<CShadewright> engine() {
    if (hx::gl::displayPlatform() == hx::gl::Platform::Unavailable) return nullptr;
    auto e = std::make_unique<CShadewright>(1);
    e->Gpu_SetEnableBasePboBuffer(1);
    if (e->Gpu_InitEngine(0, 0, 0, nullptr) != 0) return nullptr;
    return e;
}

}  // namespace gpubench
