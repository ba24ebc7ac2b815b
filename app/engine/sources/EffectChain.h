#pragma once
// The per-source effect chain: a clip's video effects applied in list order
// to every frame its source produces, each effect one GPU operation of the
// source's converter instance with parameters worked out from the effect's
// key-framed channels at the frame's media time; plus the effect image
// (wipe pattern, mask or look-up picture) the first effect that needs one
// reads.
//
// A source owns one EffectChain. The chain's list is the source's copy of
// the clip's effects: its lock A (the owner lock) guards every walk, the
// image lock guards the effect image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/engine/sources/LutPicture.h"
#include "common/media/MixFrame.h"
#include "common/core/LockObj.h"
#include "common/model/Fixture.h"
#include "gpu-effects/EffectParams.h"

class CComponent;
class CPixmill;
class MixAllocator;
struct GpuCpuBuffer;

// Byte positions of the fields the chain reads in the stored effect record.
namespace effoff {
inline constexpr size_t kKind = 0, kName = 4, kOption1 = 56, kOption2 = 60, kOption3 = 64,
                        kOption4 = 72, kOptionByte1 = 76, kOptionByte11 = 86, kSplitFlag = 93,
                        kSplitPos = 94, kDisabled = 95, kReverse = 101, kFilterType = 103;
}

// The frame flags the chain reads and writes.
inline uint8_t& Transparency(MixFrame& f) {
    return f.flag3;
}
inline uint8_t& LayerOption(MixFrame& f) {
    return f.additive;  // handed to the layer mixer with the layer
}
inline uint8_t& EffectBypass(MixFrame& f) {
    return f.flag4;  // negative: no effects; bit 0: no chroma key
}

// Media subtype tags the RGB-only effects switch between.
inline constexpr uint32_t kEffectTagARGB32 = 0x773C9AC0;
inline constexpr uint32_t kEffectTagRGB32 = 0xE436EB7E;

// The GPU operations an effect step can call.
enum class EffectOp {
    SetAlpha,
    Perspective,
    Smooth,
    BorderCrop,
    ProcAmp,
    Sharpen,
    Contour,
    BrightContr,
    Glow,
    ChromaKey,
    Blur,
    Invert,
    SwapXY,
    OldMovie,
    Mosaic,
    HalfTone,
    Mask,
    HypMask,
    PageCurl,
    Shadow,
    ColorCorrection,
    Bokeh,
    Crossh,
    ActBack,
    Instagram,
    FishEye,
    Deband,
    Denoise,
    HueShift,
    ColorTemp,
    Lut,
    Vignette,
    Blear,
    LumaKey,
    Beauty,
    LumaSet,
    // Transitions (two inputs).
    ConstMix,
    AlphaWipe,
    Perspective2,
    PageCurl2,
};

// Arguments of the operations that take numbers instead of a record
// (glow, bokeh, cross-hatch, animated background, photo filter, fish-eye,
// deband, denoise), and of the dissolve.
struct EffectNumbers {
    int type = 0;  // filter type of the animated-background and photo-filter kinds
    float value = 0;  // fish-eye, deband, denoise amount; dissolve factor
    double v[3] = {};
    int u = 0;  // field order or 0
    int f = 0;  // field mode
};

// One call of a GPU operation. ints: the two (or three) leading int
// arguments of the operation, in order.
struct EffectCall {
    EffectOp op = EffectOp::SetAlpha;
    GpuCpuBuffer* src = nullptr;
    GpuCpuBuffer* src2 = nullptr;  // second picture: mask, look-up, transition input
    GpuCpuBuffer* src3 = nullptr;  // wipe pattern
    GpuCpuBuffer* dst = nullptr;
    int ints[3] = {};
    const void* params = nullptr;
    size_t paramBytes = 0;
    EffectNumbers numbers;
};

// Where the calls go: the converter instance of the source, or a recorder
// in tests.
class EffectGpu {
public:
    virtual ~EffectGpu() = default;
    virtual int Call(const EffectCall& call) = 0;
};

// Forwards to a converter instance's GPU operations.
class PixmillEffectGpu : public EffectGpu {
public:
    explicit PixmillEffectGpu(CPixmill* converter) : m_converter(converter) {}
    int Call(const EffectCall& call) override;

private:
    CPixmill* m_converter;
};

// What the step needs to know of the source that runs it.
struct EffectContext {
    EffectGpu* gpu = nullptr;  // null: GPU calls are skipped
    int fieldMode = 0;  // the source's field mode
    int sourceFieldOrder = 0;  // the source's field order
    double frameMs = 40;  // the source's frame duration, ms
    double projectFrameMs = 40;  // the program's frame duration, ms
    float aspect = 16.0f / 9.0f;  // output aspect x / aspect y
    bool titleSource = false;  // applies the chroma key even when bypassed
    bool transition = false;  // a transition has no per-source chain
};

// Whether the chain passes over an effect: the byte after the split position
// switches an effect off, except in a dissolve, where it holds the fade's
// full amount (the fade commands write 100 there, and the shows stored so
// carry it), so a dissolve always runs.
bool EffectSwitchedOff(const CEffect& effect);
// A channel of an effect: key group n's level at a time (ms).
bool EffectChannel(CEffect* effect, int n, int64_t timeMs, float* value);
// A field of the stored effect record.
template <class T>
T EffectField(const CEffect& effect, size_t offset) {
    T v;
    std::memcpy(&v,
                reinterpret_cast<const char*>(static_cast<const CEffectData*>(&effect)) + offset,
                sizeof v);
    return v;
}

// The perspective and page-curl records, shared by the per-source kinds and
// the transitions: fieldFlag is the frame's field order (a transition: its
// first input's field-packed flag); width and height go into the record.
void PerspectiveRecord(CEffect* effect, int64_t tMs, int64_t t2Ms, float aspect, int fieldFlag,
                       int width, int height, PerspectiveParams* out);
void PageCurlRecord(CEffect* effect, int64_t tMs, int64_t t2Ms, float aspect, int fieldFlag,
                    int width, int height, PageCurlParams* out);

class EffectChain {
public:
    EffectChain();
    ~EffectChain();
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    CEffectList& List() { return m_list; }
    // Lock A of the list, taken around every walk.
    CLockObj& OwnerLock() { return m_list.m_LockA; }
    // Replaces the list with copies of effects.
    void CopyFrom(CEffectList& effects);

    // One step: -1 for a null effect or frame or when the operation threw,
    // else 0 (also when the effect was skipped).
    int ApplyEffect(const EffectContext& ctx, int64_t time, CEffect* effect, MixFrame* frame);
    // Every effect in order under the owner lock; clearReadBack keeps the
    // intermediate results on the GPU. Returns the number of effects.
    int ApplyAll(const EffectContext& ctx, int64_t time, MixFrame* frame, bool clearReadBack);

    // Loads the picture of the first effect that needs one at the given size
    // (look-up tables always 512 x 512, made with lut). 0, or the loader's
    // result.
    int LoadEffectImage(MixAllocator& alloc, int width, int height, const LutConverter& lut);
    int ReleaseEffectImage(MixAllocator& alloc);
    MixFrame& Image() { return m_image; }
    CLockObj& ImageLock() { return m_imageLock; }

    int BlurCount() const { return m_blurCount; }
    int64_t PageCurlTime() const { return m_pageCurlMs; }

private:
    CEffectList m_list;
    CLockObj m_imageLock;
    MixFrame m_image;
    int m_blurCount = 0;
    int64_t m_pageCurlMs = 0;
};

// ---- effect pictures (0 success, -2 width or height not positive, -1 else) ----
int LoadPatternPicture(MixAllocator& alloc, EffectChain& chain, const char* name, int width,
                       int height);
int LoadMaskPicture(MixAllocator& alloc, EffectChain& chain, const char* path, int width,
                    int height);
int LoadLutPicture(MixAllocator& alloc, EffectChain& chain, const char* picturePath, int width,
                   int height);
// The picture of a 3D look-up-table file (see LutPicture.h), then loaded.
int BuildLutPicture(MixAllocator& alloc, EffectChain& chain, const char* lutPath,
                    const LutConverter& lut, int width, int height);

// Copies each line of the kept field over its neighbour of the other field
// (secondField 0: line 2i onto 2i+1; 1: 2i+1 onto 2i), height/2 pairs.
void DuplicateFieldLines(uint8_t* image, int pitch, int enable, int height, int secondField);

// What each effect-carrying source holds: its chain and the GPU the chain
// calls (the source's converter instance, or one a test installs).
class SourceEffects {
public:
    EffectChain& Chain() { return m_chain; }
    // A copy of the clip's effects replaces the chain's; -1 for a null clip.
    int CopyFrom(const CComponent* clip);
    void SetGpu(EffectGpu* gpu) { m_testGpu = gpu; }
    // The context of a step run by a source with this geometry.
    EffectContext Context(const MixAllocator& alloc, int sourceFieldOrder, double frameMs);

private:
    EffectChain m_chain;
    EffectGpu* m_testGpu = nullptr;
    PixmillEffectGpu m_pixmill{nullptr};
};

// The program's frame duration in ms (the timecode's when no rate is set).
double ProgramFrameMs();
