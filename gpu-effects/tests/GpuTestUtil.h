// Small helpers for the engine tests: pictures as byte vectors wrapped in
// GpuCpuBuffer records, and an engine started on a worker thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu-effects/Shadewright.h"
#include "platform/core/Thread.h"
#include "platform/gl/GlContext.h"

namespace gputest {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    GpuCpuBuffer buf;

    Picture(int width, int height, bool readBack = true)
        : w(width), h(height), px(size_t(width) * height * 4, 0) {
        buf.iWidth = w;
        buf.iHeight = h;
        buf.fAspectX = float(w);
        buf.fAspectY = float(h);
        buf.pCpuPixels = px.data();
        buf.iCpuWidth = w;
        buf.iCpuHeight = h;
        buf.iCpuBytes = int(px.size());
        buf.iReadBack = readBack ? 1 : 0;
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    // The owner wrote new pixels.
    void touched() {
        buf.iSerial += 1;
        buf.iCpuSerial = buf.iSerial;
    }
    void fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = b;
            px[i + 1] = g;
            px[i + 2] = r;
            px[i + 3] = a;
        }
        touched();
    }
    // Pixels set one by one: f(x, y, p) writes the BGRA bytes at p.
    template <class F>
    void paint(F f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f(x, y, &px[(size_t(y) * w + x) * 4]);
        touched();
    }
    // Deterministic pattern with every byte value in use.
    void pattern(uint32_t seed = 1) {
        uint32_t s = seed;
        for (auto& v : px) {
            s = s * 1664525u + 1013904223u;
            v = uint8_t(s >> 24);
        }
        touched();
    }
    const uint8_t* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
};

// A GPU-only buffer (no CPU pixels): results stay on the GPU.
inline GpuCpuBuffer gpuOnly(int w, int h) {
    GpuCpuBuffer b;
    b.iKind = kGpuBufGpuOnly;
    b.iWidth = w;
    b.iHeight = h;
    return b;
}

inline bool haveGl() {
    return hx::gl::displayPlatform() != hx::gl::Platform::Unavailable;
}

// A fixture with an engine on the test's thread (context current); skips
// without an EGL display.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGl()) GTEST_SKIP() << "no EGL display";
        engine = std::make_unique<CShadewright>(1);
        ASSERT_EQ(engine->Gpu_InitEngine(0, 0, 0, nullptr), 0);
    }
    std::unique_ptr<CShadewright> engine;
};

// Runs body on an hx::Thread and waits for it (engines live on their thread).
inline void onWorker(const std::function<void()>& body) {
    hx::Thread t;
    ASSERT_TRUE(t.start([&](hx::Event&) { body(); }, "gpu-test"));
    ASSERT_TRUE(t.join(120000));
}

}  // namespace gputest
