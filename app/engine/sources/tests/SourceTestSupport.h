#pragma once
// Helpers of the effect-source tests: effects with ramped channels, a GPU
// that records the calls instead of running them, a frame with two buffers.

#include <memory>
#include <vector>

#include "common/media/MixFrame.h"
#include "app/engine/sources/EffectChain.h"
#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"

namespace fxtest {

struct Ramp {
    float start, end;  // levels at 0 and at 10 s
};

// An effect of kind with channels ramping over 10 s (level x at time t ms:
// start + (end - start) * t / 10000).
inline std::unique_ptr<CEffect> MakeEffect(int kind, const std::vector<Ramp>& channels) {
    auto e = std::make_unique<CEffect>();
    e->kind = kind;
    e->duration = 10000;
    for (const Ramp& r : channels) e->AddChannel("c", 0, 100, r.start, r.end);
    return e;
}

template <class T>
void SetEffectField(CEffect& e, size_t offset, T v) {
    std::memcpy(reinterpret_cast<char*>(static_cast<CEffectData*>(&e)) + offset, &v, sizeof v);
}

struct RecordedCall {
    EffectCall call;
    std::vector<unsigned char> params;
};

class RecordingGpu : public EffectGpu {
public:
    int Call(const EffectCall& call) override {
        RecordedCall r{call, {}};
        if (call.params) {
            const auto* p = static_cast<const unsigned char*>(call.params);
            r.params.assign(p, p + call.paramBytes);
        }
        calls.push_back(r);
        return result;
    }
    template <class T>
    T Params(size_t i) const {
        T v{};
        std::memcpy(&v, calls.at(i).params.data(), sizeof v);
        return v;
    }
    std::vector<RecordedCall> calls;
    int result = 0;  // what every call answers
};

// A 1920 x 1080 ARGB frame with two (empty) picture buffers.
struct TestFrame {
    GpuCpuBuffer a, b;
    MixFrame frame;
    TestFrame() {
        frame.Reset();
        frame.gpuBuffer = &a;
        frame.gpuBuffer2 = &b;
        frame.width = 1920;
        frame.height = 1080;
        frame.pixelTag = kEffectTagARGB32;
    }
    ~TestFrame() { frame.CloseLock(); }
};

}  // namespace fxtest
