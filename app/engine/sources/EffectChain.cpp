/*
 * Runs a list of effects over one frame by ping-ponging between its two GPU buffers. For each
 * effect, ApplyEffect samples the keyframed channels at the frame's time, turns them into a
 * parameter record or plain numbers, and sends one EffectCall through the context's GPU interface.
 * The buffers are then swapped, so the next effect reads this one's result. SourceEffects supplies
 * the context, which must be built before a pass. Copying the list and running it take the same
 * owner lock, while the effect image has a lock of its own.
 */
#include "app/engine/sources/EffectChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/frames/MixAllocator.h"
#include "app/engine/sources/LutPicture.h"
#include "common/core/Timecode.h"
#include "common/model/Component.h"
#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"

namespace {

// Channel values are mostly percentages; multiplied by this after division by 100, one hundred
// percent becomes a full turn in radians.
constexpr double kTwoPi = 6.283185307;

float clampf(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// The channels of one effect at the frame time t and the second-field time t2.
class Channels {
public:
    // The channel count is read once here, so the object is meant to live only for one effect on
    // one frame, while the effect list stays locked.
    Channels(CEffect* effect, int64_t t, int64_t t2) : m_effect(effect), m_t(t), m_t2(t2) {
        m_count = effect->keyGroups.GetCount();
    }
    // Channels are numbered from 0, so an effect that needs four channels is tested with has(3).
    bool has(int n) const { return n < m_count; }
    float c(int n) const { return at(n, m_t); }
    float c2(int n) const { return at(n, m_t2); }
    // A channel that does not exist reads as 0, because EffectChannel leaves v untouched when it
    // fails. Callers that must tell a real 0 from an absent channel use has first.
    float at(int n, int64_t time) const {
        float v = 0;
        EffectChannel(m_effect, n, time, &v);
        return v;
    }

private:
    CEffect* m_effect;
    int64_t m_t, m_t2;
    int m_count = 0;
};

// Channels a kind reads (it does nothing for a frame when the effect has
// fewer). Kinds 6 and 15 depend on their options and are handled apart.
int channelsNeeded(int kind) {
    switch (kind) {
    case 1:
    case 5:
    case 8:
    case 9:
    case 16:
    case 19:
    case 31:
    case 32:
    case 33:
    case 36: return 1;
    case 17:
    case 21:
    case 22:
    case 26:
    case 27:
    case 35:
    case 40: return 2;
    case 2:
    case 11:
    case 25:
    case 34:
    case 41: return 3;
    case 7:
    case 20: return 4;
    case 42: return 5;
    case 38: return 6;
    case 23:
    case 24: return 7;
    case 14: return 8;
    case 3:
    case 29:
    case 37: return 9;
    case 10: return 10;
    case 18: return 13;
    default: return 0;
    }
}

// gpuBuffer holds the current picture and gpuBuffer2 the target of the next call. Swapping the
// pointers makes a finished result current without copying pixels.
void exchange(MixFrame* frame) {
    std::swap(frame->gpuBuffer, frame->gpuBuffer2);
}

// Used after effects whose output carries no usable alpha: the frame is marked opaque and an ARGB
// tag becomes RGB. Other pixel tags stay as they are.
void toRgb(MixFrame* frame) {
    Transparency(*frame) = 0;
    if (frame->pixelTag == kEffectTagARGB32) frame->pixelTag = kEffectTagRGB32;
}

}  // namespace

// Index 0 of each pair is the value at tMs and index 1 the value at t2Ms, so the two fields of an
// interlaced frame can move separately. The record is reset first, so fields not set here keep
// their defaults.
void PerspectiveRecord(CEffect* effect, int64_t tMs, int64_t t2Ms, float aspect, int fieldFlag,
                       int width, int height, PerspectiveParams* out) {
    Channels ch(effect, tMs, t2Ms);
    PerspectiveParams& p = *out;
    p = PerspectiveParams{};
    p.iCallerCode = static_cast<int>(EffectField<float>(*effect, effoff::kOption3));
    p.iSourceFieldMode = fieldFlag;
    p.iDirection = static_cast<int>(EffectField<float>(*effect, effoff::kOption4));
    p.fAspect = aspect;
    // Channel value 50 means no rotation on X and Y; 80 gives 30 / 30000 = 0.001.
    p.dRotX[0] = (ch.c(5) - 50) / 30000.0;
    p.dRotX[1] = (ch.c2(5) - 50) / 30000.0;
    p.dRotY[0] = (ch.c(6) - 50) / 30000.0;
    p.dRotY[1] = (ch.c2(6) - 50) / 30000.0;
    // The Z channel is a share of a full turn, with 0 as its rest position: 25 gives about 1.571,
    // a quarter turn.
    p.dRotZ[0] = ch.c(7) / 100.0 * kTwoPi;
    p.dRotZ[1] = ch.c2(7) / 100.0 * kTwoPi;
    // Offsets rest at 50. On X, 75 gives 25 * 20 * 1.11 = 555; on Y, 75 gives -500, because the
    // vertical axis is negated.
    p.dOffX[0] = (ch.c(2) - 50) * 20 * 1.11f;
    p.dOffX[1] = (ch.c2(2) - 50) * 20 * 1.11f;
    p.dOffY[0] = (ch.c(3) - 50) * -20.0;
    p.dOffY[1] = (ch.c2(3) - 50) * -20.0;
    // Distance rests at 10, which gives 1, and scale rests at 50, which also gives 1. A channel
    // value of 20 therefore doubles the distance, while 100 doubles the scale.
    p.dDistance[0] = (ch.c(4) - 10) / 10.0 + 1;
    p.dDistance[1] = (ch.c2(4) - 10) / 10.0 + 1;
    p.dScaleX[0] = ch.c(0) / 50.0;
    p.dScaleX[1] = ch.c2(0) / 50.0;
    p.dScaleY[0] = ch.c(1) / 50.0;
    p.dScaleY[1] = ch.c2(1) / 50.0;
    p.dPerspective[0] = ch.c(8) / 100.0;
    p.dPerspective[1] = ch.c2(8) / 100.0;
    p.iWidth = width;
    p.iHeight = height;
}

// Fills the pairs like PerspectiveRecord, first the frame time and then the second-field time. The
// light colour is taken at tMs only, so both fields share it.
void PageCurlRecord(CEffect* effect, int64_t tMs, int64_t t2Ms, float aspect, int fieldFlag,
                    int width, int height, PageCurlParams* out) {
    Channels ch(effect, tMs, t2Ms);
    PageCurlParams& p = *out;
    p = PageCurlParams{};
    const float o4 = EffectField<float>(*effect, effoff::kOption4);
    const bool back = o4 != 0;
    p.iCallerCode = static_cast<int>(EffectField<float>(*effect, effoff::kOption3));
    p.iSourceFieldMode = fieldFlag;
    p.fDirection = float(static_cast<int>(o4));
    p.iShadeStrength = EffectField<uint8_t>(*effect, effoff::kOptionByte1);
    p.fAspect = aspect;
    p.fLightColour[0] = ch.c(4) / 100;
    p.fLightColour[1] = ch.c(5) / 100;
    p.fLightColour[2] = ch.c(6) / 100;
    const double pa = ch.c(0) / 100.0, pb = ch.c2(0) / 100.0;
    // A non-zero fourth option plays the curl backwards by mirroring the progress: channel value
    // 30 gives 0.7 instead of 0.3.
    p.dProgress[0] = back ? 1 - pa : pa;
    p.dProgress[1] = back ? 1 - pb : pb;
    // The added 0.4 keeps the radius above zero over the channel's range: 0 gives 0.4 and 100
    // gives 1.65.
    p.dRadius[0] = ch.c(1) / 80.0 + 0.4;
    p.dRadius[1] = ch.c2(1) / 80.0 + 0.4;
    p.dAngle[0] = (ch.c(2) - 50) * -2 * 3.1415925;
    p.dAngle[1] = (ch.c2(2) - 50) * -2 * 3.1415925;
    // One channel drives both scales, so the page keeps its proportions; 50 gives 0.625 + 0.375 =
    // 1.
    p.dScaleX[0] = p.dScaleY[0] = ch.c(3) / 80.0 + 0.375;
    p.dScaleX[1] = p.dScaleY[1] = ch.c2(3) / 80.0 + 0.375;
    p.iWidth = width;
    p.iHeight = height;
}

// Kind 1 ignores the disabled flag, so ApplyEffect still runs it when the flag is set.
bool EffectSwitchedOff(const CEffect& effect) {
    if (EffectField<int32_t>(effect, effoff::kKind) == 1) return false;
    return EffectField<uint8_t>(effect, effoff::kDisabled) != 0;
}

// Returns false for a null effect, a negative index or an absent key group, and then leaves *value
// unchanged, so callers preset it. A null value pointer turns the call into a mere test for the
// channel.
bool EffectChannel(CEffect* effect, int n, int64_t timeMs, float* value) {
    if (!effect || n < 0) return false;
    CKeyGroup* group = effect->keyGroups.GetAt(n);
    if (!group) return false;
    if (value) *value = group->levels.LevelAt(timeMs);
    return true;
}

// Translates the neutral EffectCall into the converter's differing signatures. Most operations
// take a parameter record and two ints; the RGB32 group takes plain numbers instead. Returns -2
// without a converter and -1 for an operation not listed, otherwise the converter's own result.
int PixmillEffectGpu::Call(const EffectCall& c) {
    CPixmill* p = m_converter;
    if (!p) return -2;
    const int a = c.ints[0], b = c.ints[1], k = c.ints[2];
    const EffectNumbers& n = c.numbers;
    switch (c.op) {
    case EffectOp::SetAlpha: return p->GPU_SetAlphaARGB(c.src, a, b, c.dst, c.params);
    case EffectOp::Perspective: return p->GPU_PerspectiveCoeffARGB(c.src, a, b, k, c.dst, c.params);
    case EffectOp::Smooth: return p->GPU_Smooth(c.src, a, b, c.dst, c.params);
    case EffectOp::BorderCrop: return p->GPU_BorderCropARGB(c.src, a, b, c.dst, c.params);
    case EffectOp::ProcAmp: return p->GPU_ProcAmpYUV(c.src, a, b, c.dst, c.params);
    case EffectOp::Sharpen: return p->GPU_Sharpen(c.src, a, b, c.dst, c.params);
    case EffectOp::Contour: return p->GPU_Contour(c.src, a, b, c.dst, c.params);
    case EffectOp::BrightContr: return p->GPU_BrightContr(c.src, a, b, c.dst, c.params);
    case EffectOp::Glow: return p->GPU_GlowRGB32(c.src, c.dst, n.v[0], n.v[1], n.v[2], n.u, n.f);
    case EffectOp::ChromaKey: return p->GPU_ChromaKey(c.src, a, b, c.dst, c.params);
    case EffectOp::Blur: return p->GPU_Blur(c.src, a, b, c.dst, c.params);
    case EffectOp::Invert: return p->GPU_Invert(c.src, a, b, c.dst, 1);
    case EffectOp::SwapXY: return p->GPU_SwapXY(c.src, a, b, c.dst, c.params);
    case EffectOp::OldMovie: return p->GPU_OldMovie(c.src, a, b, c.dst, c.params);
    case EffectOp::Mosaic: return p->GPU_Mosaic(c.src, a, b, c.dst, c.params);
    case EffectOp::HalfTone: return p->GPU_HalfTone(c.src, a, b, c.dst, c.params);
    case EffectOp::Mask: return p->GPU_Mask(c.src, c.src2, a, b, c.dst, c.params);
    case EffectOp::HypMask: return p->GPU_HypMask(c.src, c.src2, a, b, c.dst, c.params);
    case EffectOp::PageCurl: return p->GPU_PageCurlARGB(c.src, a, b, c.dst, c.params);
    case EffectOp::Shadow: return p->GPU_Shadow(c.src, a, b, c.dst, c.params);
    case EffectOp::ColorCorrection: return p->GPU_ColorCorrectionRGB(c.src, a, b, c.dst, c.params);
    case EffectOp::Bokeh: return p->GPU_BokehRGB32(c.src, c.dst, n.v[0], n.v[1], n.v[2], n.u, n.f);
    case EffectOp::Crossh:
        return p->GPU_CrosshRGB32(c.src, c.dst, n.v[0], n.v[1], n.v[2], n.u, n.f);
    case EffectOp::ActBack:
        return p->GPU_ActBackRGB32(c.src, c.dst, n.type, n.v[0], n.v[1], n.v[2], n.u, n.f);
    case EffectOp::Instagram:
        return p->GPU_InstagramRGB32(c.src, c.dst, n.type, n.v[0], n.v[1], n.u, n.f);
    case EffectOp::FishEye:
        return p->GPU_FishEyeRGB32(c.src, c.dst, n.value, n.v[0], n.v[1], n.u, n.f);
    case EffectOp::Deband:
        return p->GPU_DebandRGB32(c.src, c.dst, n.value, n.v[0], n.v[1], n.u, n.f);
    case EffectOp::Denoise:
        return p->GPU_DenoiseRGB32(c.src, c.dst, n.value, n.v[0], n.v[1], n.u, n.f);
    case EffectOp::HueShift: return p->GPU_HueShift(c.src, a, b, c.dst, c.params);
    case EffectOp::ColorTemp: return p->GPU_ColorTemp(c.src, a, b, c.dst, c.params);
    case EffectOp::Lut: return p->GPU_Lut(c.src, c.src2, a, b, c.dst, c.params);
    case EffectOp::Vignette: return p->GPU_Vignette(c.src, a, b, c.dst, c.params);
    case EffectOp::Blear: return p->GPU_Blear(c.src, a, b, c.dst, c.params);
    case EffectOp::LumaKey: return p->GPU_LumaKey(c.src, a, b, c.dst, c.params);
    case EffectOp::Beauty: return p->GPU_Beauty(c.src, a, b, c.dst, c.params);
    case EffectOp::LumaSet: return p->GPU_LumaSet(c.src, a, b, c.dst, c.params);
    // These four operations work on two source pictures. ApplyEffect issues none of them, and the
    // meaning of the ints differs here: ConstMix and AlphaWipe pass b as their last argument.
    case EffectOp::ConstMix: return p->GPU_ConstMixARGB(c.src, c.src2, a, c.dst, n.value, b);
    case EffectOp::AlphaWipe:
        return p->GPU_AlphaWipeARGB(c.src, c.src2, c.src3, a, c.dst, c.params, b);
    case EffectOp::Perspective2:
        return p->GPU_PerspectiveCoeffARGB(c.src, c.src2, a, b, k, c.dst, c.params);
    case EffectOp::PageCurl2: return p->GPU_PageCurlARGB(c.src, c.src2, a, b, c.dst, c.params);
    }
    return -1;
}

// Length of one program frame in milliseconds. A non-zero DefaultFrameRate wins, then the
// timecode's rate, and 40 ms is the last resort, which also avoids dividing by zero. A rate of 25
// gives 40 ms.
double ProgramFrameMs() {
    if (DefaultFrameRate != 0) return 1000.0 / DefaultFrameRate;
    const double fps = CTimecode().GetFps();
    return fps > 0 ? 1000.0 / fps : 40.0;
}

// The returned context may point at m_pixmill inside this object, so it must not outlive the
// SourceEffects, and a later call with another allocator redirects earlier contexts too.
EffectContext SourceEffects::Context(const MixAllocator& alloc, int sourceFieldOrder,
                                     double frameMs) {
    EffectContext c;
    // A GPU set for tests takes precedence over the allocator's converter.
    if (m_testGpu) {
        c.gpu = m_testGpu;
    } else if (alloc.Converter()) {
        m_pixmill = PixmillEffectGpu(alloc.Converter());
        c.gpu = &m_pixmill;
    }
    c.fieldMode = alloc.m_fieldMode;
    c.sourceFieldOrder = sourceFieldOrder;
    c.frameMs = frameMs;
    c.projectFrameMs = ProgramFrameMs();
    // With a zero vertical aspect the context keeps its default aspect rather than dividing by
    // zero.
    if (alloc.m_aspectY != 0) c.aspect = alloc.m_aspectX / alloc.m_aspectY;
    return c;
}

EffectChain::EffectChain() {
    m_image.Reset();
}

// The locks are closed here by hand, so no thread may still be inside ApplyEffect when the chain
// is destroyed.
EffectChain::~EffectChain() {
    m_image.CloseLock();
    m_imageLock.Close();
}

// Returns -1 for a null clip and leaves the present effects in place.
int SourceEffects::CopyFrom(const CComponent* clip) {
    if (!clip) return -1;
    // Only the clip list's lock is taken, never its contents changed.
    m_chain.CopyFrom(const_cast<CComponent*>(clip)->effects);
    return 0;
}

// Both locks are held for the whole copy, the chain's own first and the source list's second. Code
// that needs both must take them in this order, or two threads can block each other.
void EffectChain::CopyFrom(CEffectList& effects) {
    CLockGuard g(OwnerLock(), 30);
    CLockGuard src(effects.m_LockA, 30);
    m_list.CopyFrom(effects);
}

// The lock is held over the whole pass, so CopyFrom cannot replace the list between two effects.
// The result is the number of effects in the list, including those that were skipped or failed;
// the single results are ignored, so one failure does not stop the rest.
int EffectChain::ApplyAll(const EffectContext& ctx, int64_t time, MixFrame* frame,
                          bool clearReadBack) {
    CLockGuard g(OwnerLock(), 31);
    const int n = m_list.GetCount();
    for (int i = 0; i < n; ++i) {
        // This is repeated inside the loop because each effect may swap the buffers, so the
        // current one can be a different object at every step.
        if (clearReadBack && frame && frame->gpuBuffer) frame->gpuBuffer->iReadBack = 0;
        ApplyEffect(ctx, time, m_list.GetAt(i), frame);
    }
    return n;
}

// Checks whether the effect applies, builds its call, then runs it and swaps the buffers. Returns
// 0 both when the effect ran and when it was skipped, and -1 for a null argument or an exception.
// A skip must return before the swap, or the frame would show the old contents of the second
// buffer.
int EffectChain::ApplyEffect(const EffectContext& ctx, int64_t time, CEffect* effect,
                             MixFrame* frame) {
    if (!effect || !frame) return -1;
    if (EffectSwitchedOff(*effect)) return 0;
    // The byte is read as signed, so its top bit makes it negative and suppresses every effect on
    // this frame. Bit 0 suppresses only kind 14, and not for a title source.
    const auto bypass = static_cast<int8_t>(EffectBypass(*frame));
    if (bypass < 0) return 0;
    if (ctx.transition) return 0;
    const int kind = effect->kind;
    if (kind == 14 && (bypass & 1) && !ctx.titleSource) return 0;
    // These kinds do nothing here and leave the frame as it is.
    if (kind == 4 || kind == 12 || kind == 13 || kind == 39) return 0;

    // The time comes in 100 ns units and the key levels use milliseconds. A time of 10,000,000
    // gives tMs 1000, and with 40 ms frames t2Ms is 1020, half a frame later.
    const int64_t tMs = time / 10000;
    const auto t2Ms =
        static_cast<int64_t>(static_cast<float>(ctx.frameMs) * 0.5f + static_cast<float>(tMs));
    Channels ch(effect, tMs, t2Ms);
    const auto opt = [&](size_t off) { return EffectField<float>(*effect, off); };
    // Option bytes are numbered from 1 and lie next to each other, so optByte(3) reads two bytes
    // past kOptionByte1.
    const auto optByte = [&](int n) {
        return EffectField<uint8_t>(*effect, effoff::kOptionByte1 + size_t(n - 1));
    };
    const int splitFlag = EffectField<int8_t>(*effect, effoff::kSplitFlag);
    // The split position is stored as a percentage: 50 becomes 0.5.
    const float splitPos = EffectField<int8_t>(*effect, effoff::kSplitPos) / 100.0f;
    const bool reverse = EffectField<uint8_t>(*effect, effoff::kReverse) != 0;
    const int filterType = EffectField<int8_t>(*effect, effoff::kFilterType);
    const int outW = frame->width, outH = frame->height;

    EffectCall call;
    // Source and target are fixed before the swap; the result is written to the second buffer and
    // becomes current through exchange.
    call.src = frame->gpuBuffer;
    call.dst = frame->gpuBuffer2;
    call.ints[0] = ctx.fieldMode;
    call.ints[1] = frame->fieldMode;
    // Set by the kinds that pass plain numbers (11, 26 to 28 and 30 to 33); the common end then
    // marks the frame opaque through toRgb.
    bool rgb = false;
    int layerOption = 0;
    // Every record lives here while the call runs.
    alignas(8) unsigned char record[sizeof(PerspectiveParams)] = {};
    // Attaches the shared record to the call. The buffer is as large as PerspectiveParams, so the
    // record of a new kind must not be larger than that.
    const auto useRecord = [&](size_t bytes) {
        call.params = record;
        call.paramBytes = bytes;
    };

    try {
        int need = channelsNeeded(kind);
        // With a border, kind 6 reads up to channel 10 and needs 11; without one it stops at
        // channel 8 and needs 9.
        if (kind == 6) need = static_cast<int>(opt(effoff::kOption1)) != 0 ? 11 : 9;
        // The blur type decides which channels are read besides channel 0. Type 1 reads 3 and 4
        // and needs 5 channels, types 2 to 4 read 1 and 2 and need 3, and other types read 5 and 2
        // and need 6.
        const int blurType = static_cast<int>(opt(effoff::kOption2));
        int blurA = 5, blurB = 2;
        if (blurType == 1) {
            blurA = 3;
            blurB = 4;
        } else if (blurType >= 2 && blurType <= 4) {
            blurA = 1;
            blurB = 2;
        }
        if (kind == 15) need = std::max(blurA, blurB) + 1;
        // An effect with too few channels leaves the frame untouched, instead of running with
        // zeros in place of the absent values.
        if (need > 0 && !ch.has(need - 1)) return 0;

        switch (kind) {
        case 1: {
            auto& p = *reinterpret_cast<SetAlphaParams*>(record);
            float a = ch.c(0) / 100.0f, b = ch.c2(0) / 100.0f;
            // Reversing comes before the clamp, so the result stays within 0 to 1 either way: 30
            // gives 0.3, or 0.7 reversed.
            if (reverse) {
                a = 1 - a;
                b = 1 - b;
            }
            p.fAlphaA = clampf(a, 0, 1);
            p.fAlphaB = clampf(b, 0, 1);
            call.op = EffectOp::SetAlpha;
            useRecord(sizeof p);
            break;
        }
        // Kind 2 only changes the frame's marks: it becomes opaque and loses its ARGB tag. No
        // picture is drawn, so the buffers must not be swapped.
        case 2:
            Transparency(*frame) = 0;
            LayerOption(*frame) = 0;
            if (frame->pixelTag == kEffectTagARGB32) frame->pixelTag = kEffectTagRGB32;
            return 0;
        case 3: {
            if (outW == 0 && outH == 0) return 0;
            auto& p = *reinterpret_cast<PerspectiveParams*>(record);
            PerspectiveRecord(effect, tMs, t2Ms, ctx.aspect, frame->fieldMode, outW, outH, &p);
            call.op = EffectOp::Perspective;
            call.ints[2] = 3;
            useRecord(sizeof p);
            break;
        }
        case 5:
        case 8:
        case 9: {
            auto& p = *reinterpret_cast<MatEffectParams*>(record);
            p.fKernelW = p.fKernelH = 3.0f;
            p.fRes0 = p.fRes1 = 1.0f;
            if (kind == 5) {
                // The eight outer weights add up to 20, so the divisor k + 20 is the sum of the
                // kernel and flat areas keep their brightness. Channel value 0 gives k = 50 and
                // divisor 70; 100 gives k = 0, which leaves the average of the neighbours alone.
                const int k = static_cast<int>(50 - ch.c(0) * 0.5);
                const float m[9] = {2, 3, 2, 3, float(k), 3, 2, 3, 2};
                std::copy(m, m + 9, p.m);
                p.fDiv = float(k + 20);
                call.op = EffectOp::Smooth;
            } else if (kind == 8) {
                // The outer weights add up to -8, so k - 8 is again the kernel's sum. Over 0 to
                // 100, k runs from 29 down to 9 and the divisor from 21 to 1; it would reach 0 at
                // a channel value of 105, so the range matters.
                const int k = static_cast<int>(29 - ch.c(0) * 0.2);
                const float m[9] = {-1, -1, -1, -1, float(k), -1, -1, -1, -1};
                std::copy(m, m + 9, p.m);
                p.fDiv = float(k - 8);
                call.op = EffectOp::Sharpen;
            } else {
                // The outer weights add up to -32, so the kernel cancels out on flat areas when k
                // is 32, at channel value 80. The divisor is fixed, unlike in the two kernels
                // above.
                const int k = static_cast<int>(ch.c(0) * 0.4);
                const float m[9] = {-16, -16, 16, -16, float(k), 16, -16, -16, 16};
                std::copy(m, m + 9, p.m);
                p.fDiv = 2;
                call.op = EffectOp::Contour;
            }
            useRecord(sizeof p);
            break;
        }
        case 6: {
            auto& p = *reinterpret_cast<BorderCropParams*>(record);
            const int m = static_cast<int>(opt(effoff::kOption1));
            float b1 = 0, b2 = 0, b3 = 0, b4 = 0;
            uint32_t colour = 0;
            // Without a border its widths and colour stay 0, and the channels that describe it are
            // not read.
            if (m != 0) {
                b1 = ch.c(0) / 200;
                b2 = ch.c(1) / 200;
                b3 = ch.c(9) / 200;
                b4 = ch.c(10) / 200;
                // Turns 0 to 100 into a byte: 50 gives 127. Values must stay in that range, since
                // the cast wraps instead of saturating. Channel 2 lands in bits 16 to 23, channel
                // 3 in bits 8 to 15 and channel 4 in the lowest byte.
                const auto byte = [](float v) { return uint32_t(uint8_t(int(v * 2.55f))); };
                colour = (byte(ch.c(2)) << 16) | (byte(ch.c(3)) << 8) | byte(ch.c(4));
            }
            float x1 = ch.c(5) / 100, x2 = ch.c(7) / 100, y1 = ch.c(8) / 100, y2 = ch.c(6) / 100;
            // When room is negative, the excess is taken from both values in proportion to their
            // size. With 30, 10 and a room of -8 they become 24 and 8. A sum of zero returns early
            // to avoid dividing by it.
            const auto share = [](float& first, float& second, float room) {
                if (room >= 0 || first + second == 0) return;
                const float sum = first + second, over = -room;
                first -= first / sum * over;
                second -= second / sum * over;
            };
            share(x1, x2, float(outW) - x1 - x2 - (m ? 2 * b1 : 0));
            share(y1, y2, float(outH) - y1 - y2 - (m ? 2 * b2 : 0));
            // The channels do not follow the order of the sides: borders 0, 1, 9 and 10 are left,
            // last rows, right and first rows, while crops 5, 6, 7 and 8 are left, last rows,
            // right and first rows.
            p.fBordLeft = b1;
            p.fBordLastRows = b2;
            p.fBordRight = b3;
            p.fBordFirstRows = b4;
            std::memcpy(p.colour, &colour, 4);
            p.fMode = float(m);
            // The option is a transparency in percent, so 25 gives an alpha of 0.75.
            p.fAlpha = clampf(1 - opt(effoff::kOption2) / 100, 0, 1);
            p.fCropLeft = x1;
            p.fCropFirstRows = y1;
            p.fCropRight = x2;
            p.fCropLastRows = y2;
            call.op = EffectOp::BorderCrop;
            useRecord(sizeof p);
            break;
        }
        case 7: {
            auto& p = *reinterpret_cast<ProcAmpParams*>(record);
            // The values are listed in the record's field order, not in channel order, so a change
            // to the struct must be matched here. At 50 each channel is neutral: the first three
            // give 0 and the last gives 1.
            p = {ch.c(1) / 50 - 1,
                 ch.c(2) / 100 - 0.5f,
                 ch.c(3) / 100 - 0.5f,
                 ch.c(0) / 50,
                 splitFlag,
                 splitPos};
            call.op = EffectOp::ProcAmp;
            useRecord(sizeof p);
            break;
        }
        case 10: {
            auto& p = *reinterpret_cast<BrightContrParams*>(record);
            // The last channel acts as a square: 25 gives 0.25, 50 gives 1 and 100 gives 4, which
            // leaves finer control at the low end.
            p = {ch.c(0) / 100 + 0.5f,
                 ch.c(3) / 100,
                 ch.c(2) / 50 - 1,
                 ch.c(1) / 50 - 1,
                 ch.c(4) / 100,
                 ch.c(5) / 50 - 1,
                 ch.c(6) / 50,
                 ch.c(7) / 50,
                 ch.c(8) / 50,
                 ch.c(9) * ch.c(9) / 2500,
                 splitFlag,
                 splitPos};
            call.op = EffectOp::BrightContr;
            // This is the only kind that passes a layer option on; it is stored on the frame after
            // the swap.
            layerOption = static_cast<int>(opt(effoff::kOption1));
            useRecord(sizeof p);
            break;
        }
        case 11:
            call.op = EffectOp::Glow;
            call.numbers.v[0] = ch.c(1) * 3 + 127;
            call.numbers.v[1] = ch.c(2) * 2.55;
            call.numbers.v[2] = ch.c(0) * 0.5 + 1;
            call.numbers.u = ctx.sourceFieldOrder;
            call.numbers.f = ctx.fieldMode;
            rgb = true;
            break;
        case 14: {
            int32_t r[15];
            // Packs three option bytes into one colour. The bytes of the two colours alternate in
            // the effect, hence 5, 3, 1 for the first and 6, 4, 2 for the second.
            const auto pack = [&](int red, int green, int blue) {
                return int32_t((uint32_t(optByte(red)) << 16) | (uint32_t(optByte(green)) << 8) |
                               optByte(blue));
            };
            r[0] = pack(5, 3, 1);
            r[1] = pack(6, 4, 2);
            // The factor 1.1 is applied after the clamp, so the largest value is 280 and not 255.
            r[2] = static_cast<int>(clampf(ch.c(1) * 2.55f, 0, 255) * 1.1f);
            r[3] = static_cast<int>(clampf(ch.c(0), 0, 100));
            r[4] = static_cast<int>(clampf(ch.c(3), 0, 100));
            // These four map 0 to 100 onto -100 to 100, with 50 as zero.
            r[5] = static_cast<int>(ch.c(5) * 2 - 100);
            r[6] = static_cast<int>(ch.c(6) * 2 - 100);
            r[7] = static_cast<int>(ch.c(7) * 2 - 100);
            r[8] = static_cast<int>(ch.c(4) * 2 - 100);
            r[9] = 2;
            r[10] = 1;
            r[11] = static_cast<int>(clampf(ch.c(2) * 0.16f, 0, 16));
            r[12] = optByte(7);
            r[13] = -1;
            r[14] = EffectField<int8_t>(*effect, effoff::kOptionByte11);
            static_assert(sizeof r == sizeof(ChromaKeyParams));
            std::memcpy(record, r, sizeof r);
            call.op = EffectOp::ChromaKey;
            useRecord(sizeof r);
            break;
        }
        case 15: {
            auto& p = *reinterpret_cast<BlurParams*>(record);
            // Blur samples its channels 80 ms after the frame time, unlike the other kinds, so its
            // keyframes take hold that much earlier.
            const int64_t ahead = tMs + 80;
            const float c0 = ch.at(0, ahead), cA = ch.at(blurA, ahead), cB = ch.at(blurB, ahead);
            // Type 4 scales channel 0 by 100, and type 0 enlarges its second amount by 1.26, so 50
            // becomes 63.
            p = {float(blurType), blurType == 4 ? c0 * 100 : c0,
                 float(static_cast<int>(opt(effoff::kOption1))), blurType != 0 ? cA : cA * 1.26f,
                 cB};
            ++m_blurCount;
            call.op = EffectOp::Blur;
            useRecord(sizeof p);
            break;
        }
        case 16:
            // The channel works as a switch: below 50 the effect is off and the frame is left
            // alone. Invert takes no parameter record.
            if (ch.c(0) < 50) return 0;
            call.op = EffectOp::Invert;
            break;
        case 17: {
            auto& p = *reinterpret_cast<SwapXYParams*>(record);
            p.iMirrorX = ch.c(0) >= 50;
            p.iMirrorY = ch.c(1) >= 50;
            // With neither mirror requested there is nothing to draw, so the call and the swap are
            // both left out.
            if (!p.iMirrorX && !p.iMirrorY) return 0;
            call.op = EffectOp::SwapXY;
            useRecord(sizeof p);
            break;
        }
        case 18: {
            // Twenty 4-byte fields; option bytes sit in their field's first byte.
            uint8_t r[80] = {};
            // The array starts as zeros, so a field written through putByte keeps zeros in its
            // other three bytes. Fields are addressed by index, and each takes four bytes.
            const auto putInt = [&](int field, int v) { std::memcpy(r + field * 4, &v, 4); };
            const auto putByte = [&](int field, int n) { r[field * 4] = optByte(n); };
            const auto cv = [&](int n) { return static_cast<int>(ch.c(n)); };
            putByte(0, 1);
            putInt(1, cv(0));
            putInt(2, cv(1));
            // Field 3 holds two separate option bytes, number 3 first and then number 2, so it
            // cannot go through putByte.
            r[12] = optByte(3);
            r[13] = optByte(2);
            putInt(4, cv(2));
            putByte(5, 4);
            putInt(6, cv(3));
            putByte(7, 5);
            putInt(8, cv(4));
            putInt(9, static_cast<int>(ch.c(5) * 2.55f));
            putInt(10, cv(6));
            putInt(11, cv(7));
            putByte(12, 6);
            putInt(13, cv(8));
            putInt(14, cv(9));
            putInt(15, cv(10));
            putInt(16, cv(11));
            putByte(17, 7);
            putInt(18, cv(12));
            const float seconds = float(tMs) / 100.0f;
            std::memcpy(r + 76, &seconds, 4);
            std::memcpy(record, r, sizeof r);
            call.op = EffectOp::OldMovie;
            useRecord(sizeof r);
            break;
        }
        case 19: {
            auto& p = *reinterpret_cast<MosaicParams*>(record);
            p = {ch.c(0) * 0.5f, 1.0f};
            call.op = EffectOp::Mosaic;
            useRecord(sizeof p);
            break;
        }
        case 20: {
            auto& p = *reinterpret_cast<HalfToneParams*>(record);
            // The first three values belong to the frame time and the last three to the second
            // field. Channel 0 is a share of 360, so 25 gives 90. Channel 2 is not used.
            p = {ch.c(0) * 3.6f,  ch.c(1) * 0.2f,  ch.c(3) / 100,
                 ch.c2(0) * 3.6f, ch.c2(1) * 0.2f, ch.c2(3) / 100};
            call.op = EffectOp::HalfTone;
            useRecord(sizeof p);
            break;
        }
        case 21:
        case 22:
        case 36: {
            // Read the effect image under its lock for the whole call.
            CLockGuard g(m_imageLock, 32);
            if (kind == 21) {
                auto& p = *reinterpret_cast<MaskParams*>(record);
                p.iReserved = static_cast<int>(ch.c(0));
                p.fSoft = ch.c(1) * 2.55f;
                p.fReverse = float(static_cast<int8_t>(static_cast<int>(opt(effoff::kOption2))));
                call.op = EffectOp::Mask;
                // The masks read the image's second buffer, while the lookup table of kind 36
                // reads its first.
                call.src2 = m_image.gpuBuffer2;
                useRecord(sizeof p);
            } else if (kind == 22) {
                auto& p = *reinterpret_cast<HypMaskParams*>(record);
                p = {ch.c(0), ch.c(1) * 2.55f,
                     float(static_cast<int8_t>(static_cast<int>(opt(effoff::kOption2)))),
                     float(reverse ? 1 : 0)};
                call.op = EffectOp::HypMask;
                call.src2 = m_image.gpuBuffer2;
                useRecord(sizeof p);
            } else {
                auto& p = *reinterpret_cast<LutParams*>(record);
                p.iValue0 = static_cast<int>(ch.c(0));
                p.iValue1 = 0;
                call.op = EffectOp::Lut;
                call.src2 = m_image.gpuBuffer;
                useRecord(sizeof p);
            }
            // The call is made here and not at the common end, because the guard is released on
            // leaving this block and the image could then change while the GPU call uses it.
            if (ctx.gpu) ctx.gpu->Call(call);
            exchange(frame);
            LayerOption(*frame) = 0;
            return 0;
        }
        case 23: {
            if (outW == 0 && outH == 0) return 0;
            auto& p = *reinterpret_cast<PageCurlParams*>(record);
            PageCurlRecord(effect, tMs, t2Ms, ctx.aspect, frame->fieldMode, 0, 0, &p);
            call.op = EffectOp::PageCurl;
            call.ints[1] = 3;
            useRecord(sizeof p);
            // This kind finishes on its own, because the common end neither marks the frame
            // transparent nor keeps the time of the last curl.
            if (ctx.gpu) ctx.gpu->Call(call);
            exchange(frame);
            LayerOption(*frame) = 0;
            Transparency(*frame) = 1;
            m_pageCurlMs = tMs;
            return 0;
        }
        case 24: {
            auto& p = *reinterpret_cast<ShadowParams*>(record);
            p = {ch.c(3) * 0.5f,
                 float(outW) * (ch.c(0) - 50) / 400,
                 float(outH) * (ch.c(1) - 50) / 400,
                 ch.c(4) / 100,
                 ch.c(5) / 100,
                 ch.c(6) / 100,
                 ch.c(2) / 100};
            call.op = EffectOp::Shadow;
            useRecord(sizeof p);
            break;
        }
        case 25: {
            auto& p = *reinterpret_cast<ColorCorrectionParams*>(record);
            // Maps 0 to 100 onto -1 to 1 with 50 as zero; 75 gives 128 / 255, about 0.5. The clamp
            // is needed because the ends would reach 256.
            const auto v = [](float x) {
                return std::min(std::max(x * 5.12f - 256, -255.0f), 255.0f) / 255;
            };
            // The channels go in from last to first, 2, 1, 0.
            p = {v(ch.c(2)), v(ch.c(1)), v(ch.c(0)), splitFlag, splitPos};
            call.op = EffectOp::ColorCorrection;
            useRecord(sizeof p);
            break;
        }
        case 26:
        case 27:
            call.op = kind == 26 ? EffectOp::Bokeh : EffectOp::Crossh;
            // The two kinds use their channels in opposite order: kind 26 puts channel 1 first,
            // kind 27 channel 0.
            call.numbers.v[0] = kind == 26 ? ch.c(1) : ch.c(0);
            call.numbers.v[1] = 0;
            call.numbers.v[2] = kind == 26 ? ch.c(0) : ch.c(1);
            call.numbers.f = ctx.fieldMode;
            rgb = true;
            break;
        case 28: {
            const double t = double(tMs);
            call.op = EffectOp::ActBack;
            call.numbers.type = filterType;
            // In field mode the first time lies half a project frame after the second, 20 ms at 25
            // frames per second. Otherwise both are equal.
            call.numbers.v[0] = ctx.fieldMode ? t + ctx.projectFrameMs / 2 : t;
            call.numbers.v[1] = t;
            call.numbers.f = ctx.fieldMode;
            rgb = true;
            break;
        }
        case 29:
            // No GPU call is made: the second buffer becomes the picture as it stands, and the
            // frame is marked transparent.
            exchange(frame);
            Transparency(*frame) = 1;
            LayerOption(*frame) = 0;
            return 0;
        case 30:
            call.op = EffectOp::Instagram;
            call.numbers.type = filterType;
            call.numbers.v[0] = double(tMs);
            call.numbers.f = ctx.fieldMode;
            rgb = true;
            break;
        case 31:
        case 32:
        case 33:
            call.op = kind == 31 ? EffectOp::FishEye
                                 : (kind == 32 ? EffectOp::Deband : EffectOp::Denoise);
            call.numbers.value = ch.c(0);
            call.numbers.v[0] = double(tMs);
            // Kind 32 gets 0 here, while 31 and 33 get the field order of the source.
            call.numbers.u = kind == 32 ? 0 : ctx.sourceFieldOrder;
            call.numbers.f = ctx.fieldMode;
            rgb = true;
            break;
        case 34: {
            auto& p = *reinterpret_cast<HueShiftParams*>(record);
            // The channels are scaled before the clamp: 50 gives 0.5 for the first and 1 for the
            // other two.
            p = {clampf(ch.c(0) / 100, 0, 100), clampf(ch.c(1) / 50, 0, 100),
                 clampf(ch.c(2) / 50, 0, 100), splitFlag, splitPos};
            call.op = EffectOp::HueShift;
            useRecord(sizeof p);
            break;
        }
        case 35: {
            auto& p = *reinterpret_cast<ColorTempParams*>(record);
            p = {clampf(ch.c(0), 0, 100) / 100, clampf(ch.c(1), 0, 100) / 100, splitFlag, splitPos};
            call.op = EffectOp::ColorTemp;
            useRecord(sizeof p);
            break;
        }
        case 37: {
            auto& p = *reinterpret_cast<VignetteParams*>(record);
            // Field order again, so channels 5 and 4 come first. The centre rests at 50, giving 0.
            // The sixth value falls from about 2.05 at channel value 0 to about 0.05 at 100, so it
            // stays above zero.
            p = {ch.c(5) / 100,
                 ch.c(4) / 100,
                 ch.c(0) / 50 - 1,
                 ch.c(1) / 50 - 1,
                 ch.c(2) / 50,
                 2 - (ch.c(3) / 100 - 0.025f) * 1.999f,
                 ch.c(6) / 100,
                 ch.c(7) / 100,
                 ch.c(8) / 100,
                 1.0f,
                 float(static_cast<int>(opt(effoff::kOption1)))};
            call.op = EffectOp::Vignette;
            useRecord(sizeof p);
            break;
        }
        case 38: {
            auto& p = *reinterpret_cast<BlearParams*>(record);
            p.fSoftness = ch.c(5) / 500;
            p.fBlend = ch.c(4) / 100;
            // The centre rests at 50 on both axes, but the ranges differ: up to 0.3125 either way
            // on X and 0.625 on Y.
            p.fCenterX = (ch.c(0) - 50) / 160;
            p.fCenterY = (ch.c(1) - 50) / 80;
            p.fRadius = ch.c(2) / 150;
            // The small subtracted share keeps the aspect just above zero: 100 gives about 0.003
            // and 0 gives about 2.002.
            p.fAspect = 2 - (ch.c(3) / 100 - 0.001f) * 1.999f;
            p.iReverse = static_cast<int>(opt(effoff::kOption4));
            call.op = EffectOp::Blear;
            useRecord(sizeof p);
            break;
        }
        case 40: {
            auto& p = *reinterpret_cast<LumaKeyParams*>(record);
            p = {clampf(ch.c(0) / 100, 0, 100) * 0.25f, clampf(ch.c(1) / 50, 0, 100) * 0.25f,
                 opt(effoff::kOption1)};
            call.op = EffectOp::LumaKey;
            useRecord(sizeof p);
            break;
        }
        case 41: {
            auto& p = *reinterpret_cast<BeautyParams*>(record);
            p = {clampf(ch.c(0) / 100, 0, 100), clampf(ch.c(1) / 100, 0, 100),
                 clampf(ch.c(2) / 100, 0, 100)};
            call.op = EffectOp::Beauty;
            useRecord(sizeof p);
            break;
        }
        case 42: {
            auto& p = *reinterpret_cast<LumaSetParams*>(record);
            // The levels are inverted, so a channel value of 30 becomes 0.7 and 0 becomes 1.
            for (int i = 0; i < 5; ++i) p.fLevel[i] = 1 - ch.c(i) / 100;
            p.iCropMode = splitFlag;
            p.fCropPos = splitPos;
            call.op = EffectOp::LumaSet;
            useRecord(sizeof p);
            break;
        }
        // An unknown kind leaves the frame unchanged, without a swap.
        default: return 0;
        }

        // Common end for the kinds that leave the switch with break. The layer option is written
        // each time, so a value left by an earlier effect in the list does not survive; it is 0
        // except after kind 10.
        if (ctx.gpu) ctx.gpu->Call(call);
        exchange(frame);
        LayerOption(*frame) = static_cast<uint8_t>(layerOption);
        if (rgb) toRgb(frame);
        return 0;
    } catch (...) {
        // An exception from the GPU call arrives before the swap, so gpuBuffer still holds the
        // input picture and ApplyAll goes on with the next effect.
        return -1;
    }
}
