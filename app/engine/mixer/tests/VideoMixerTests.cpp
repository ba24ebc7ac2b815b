// The video mixers composing fake sources on the GPU (llvmpipe): which source
// of a layer is drawn, hidden layers, a dissolve through a transition source,
// effect layers, and the set-up around a device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "app/engine/mixer/MultiGraphVideoMixer.h"
#include "app/engine/mixer/tests/MixerFakes.h"
#include "app/engine/sources/SourcePicture.h"
#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"

using namespace mixertest;
using namespace std::chrono_literals;

namespace {

constexpr int W = 64, H = 36;
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

bool WaitReady(CPixmill* c) {
    return c && c->WaitGpuReady(hx::testing::kHangLimitMs);
}

struct Rgb {
    int r, g, b;
};
Rgb Split(uint32_t argb) {
    return {int((argb >> 16) & 255), int((argb >> 8) & 255), int(argb & 255)};
}

// A picture whose pixels all differ, opaque or with alpha all over the range.
void Paint(Picture& p, unsigned seed, bool translucent) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) p.pixels[i + size_t(c)] = uint8_t(rng());
        p.pixels[i + 3] = translucent ? uint8_t(rng()) : 255;
    }
    p.buf.iCpuSerial = ++p.buf.iSerial;
}

class VideoMixerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, InitConverterLib(1)); }
    static void TearDownTestSuite() { ReleaseConverterLib(); }

    void SetUp() override { host.listed.push_back(&device); }
    void TearDown() override {
        mixers.clear();
        sources.clear();
        if (effects) ReleaseConvInstance(effects);
    }

    template <class M = MultiGraphVideoMixerHlvx>
    M& Mixer(int layers = 3, int openResult = 0) {
        auto m = std::make_unique<M>();
        m->SetDeviceHost(host.Lookup());
        CDeviceModeData& d = m->Mode().data;
        d.width = W;
        d.height = H;
        d.fieldOrder = 0;
        d.frameDurationA = 400000;
        d.yuv422 = 0;
        m->Init();
        m->SetSettings(VideoMixerSettings{});
        EXPECT_TRUE(WaitReady(m->GetConverter())) << "no GPU engine";
        for (int i = 0; i < layers; ++i) m->AddLayer();
        EXPECT_EQ(openResult, m->Open(&device, nullptr));
        M& ref = *m;
        mixers.push_back(std::move(m));
        return ref;
    }
    // A converter of a source's own, as transition and effect-layer sources have.
    CPixmill* Effects() {
        if (!effects) {
            ConvInstanceParams p{};
            p.iMode = -2;
            p.dwFlags = 0x40;
            p.iWidth = W;
            p.iHeight = H;
            effects = GetConvInstance(&p);
            EXPECT_TRUE(WaitReady(effects));
        }
        return effects;
    }
    FakeSource& Source(MultiGraphVideoMixer& m, int layer, uint32_t colour, int kindMarker = 0) {
        auto s = std::make_unique<FakeSource>(kindMarker);
        if (kindMarker == 0) {
            pictures.push_back(std::make_unique<Picture>(W, H, colour));
            s->picture = pictures.back().get();
            s->colour = colour;
        }
        m.AttachToLayer(s.get(), SourceKey{++nextHandle}, layer);
        sources.push_back(std::move(s));
        return *sources.back();
    }
    // Composes one frame and reads the middle pixel of the composed picture.
    Rgb Compose(MultiGraphVideoMixer& m) {
        MixFrame entry;
        entry.queueSlot = frameNo % 4;
        EXPECT_EQ(0, m.RenderFrame(&entry, 0, frameNo * 400000, (frameNo + 1) * 400000));
        ++frameNo;
        const uint8_t* px = m.CompositionFrame().gpuBuffer->pCpuPixels;
        const size_t at = (size_t(H / 2) * W + W / 2) * 4;
        return {px[at + 2], px[at + 1], px[at]};
    }

    // ---- the CPU road: frames an output reads back ----
    // A source on a layer showing a painted picture (kept, not refilled).
    FakeSource& Painted(MultiGraphVideoMixer& m, int layer, unsigned seed, bool translucent,
                        int w = W, int h = H) {
        FakeSource& s = Source(m, layer, 0);
        pictures.push_back(std::make_unique<Picture>(w, h));
        Paint(*pictures.back(), seed, translucent);
        s.picture = pictures.back().get();
        s.refill = false;
        return s;
    }
    // A dissolve on a layer: the same weight for the GPU's draw and the CPU's.
    FakeSource& Dissolve(MultiGraphVideoMixer& m, int layer, float progress, int plain = 1) {
        FakeSource& d = Source(m, layer, 0, 1);
        CPixmill* fx = Effects();
        d.transition = [fx, progress, plain](GpuCpuBuffer* below, GpuCpuBuffer* in,
                                             GpuCpuBuffer* out) {
            return plain < 0 ? -1 : fx->GPU_ConstMixARGB(below, in, 0, out, progress, 0);
        };
        d.plainAnswer = plain;
        d.plainProgress = progress;
        return d;
    }
    // One frame for an output that reads it back (no queue slot) on a road;
    // the composed pixels.
    std::vector<uint8_t> ComposeOn(MultiGraphVideoMixer& m, int road) {
        VideoMixerSettings s;
        s.composeRoad = road;
        m.SetSettings(s);
        MixFrame entry;
        entry.queueSlot = -1;
        EXPECT_EQ(0, m.RenderFrame(&entry, 0, frameNo * 400000, (frameNo + 1) * 400000));
        ++frameNo;
        const GpuCpuBuffer* c = m.CompositionFrame().gpuBuffer;
        return {c->pCpuPixels, c->pCpuPixels + size_t(W) * H * 4};
    }
    // Both roads, the GPU's first; every byte within tolerance steps. Answers
    // how many frames the CPU road composed wholly on its own.
    int ExpectRoadsAgree(MultiGraphVideoMixer& m, int tolerance = 1) {
        const int before = m.CpuComposedFrames();
        const std::vector<uint8_t> gpu = ComposeOn(m, kComposeOnGpu);
        EXPECT_EQ(before, m.CpuComposedFrames());
        const std::vector<uint8_t> cpu = ComposeOn(m, kComposeOnCpu);
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < gpu.size(); ++i)
            if (std::abs(gpu[i] - cpu[i]) > worst) {
                worst = std::abs(gpu[i] - cpu[i]);
                at = i;
            }
        EXPECT_LE(worst, tolerance)
            << "byte " << at << ": GPU " << int(gpu[at]) << " CPU " << int(cpu[at]);
        // A composed frame holds no source's picture any longer (the CPU
        // road may keep one across a layer, never past the frame).
        for (const auto& src : sources) {
            if (src->picture) {
                EXPECT_EQ(src->frameCalls.load(), src->releases.load());
            }
        }
        return m.CpuComposedFrames() - before;
    }

    FakeHost host;
    FakeDevice device{W, H};
    std::vector<std::unique_ptr<MultiGraphVideoMixer>> mixers;
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<std::unique_ptr<FakeSource>> sources;
    CPixmill* effects = nullptr;
    uint64_t nextHandle = 0;
    int64_t frameNo = 0;
};

void ExpectNear(Rgb want, Rgb got, int tolerance = 3) {
    EXPECT_NEAR(want.r, got.r, tolerance);
    EXPECT_NEAR(want.g, got.g, tolerance);
    EXPECT_NEAR(want.b, got.b, tolerance);
}

TEST_F(VideoMixerTest, HigherLayersCoverLowerOnes) {
    auto& m = Mixer();
    Source(m, 0, kRed);
    ExpectNear(Split(kRed), Compose(m));
    Source(m, 1, kBlue);
    ExpectNear(Split(kBlue), Compose(m));
    EXPECT_EQ(m.CompositionFrame().gpuBuffer, m.GetLayerCommand(0)->pMixTarget);
    EXPECT_EQ(nullptr, m.GetLayerCommand(4));
}

TEST_F(VideoMixerTest, HidingALayerKeepsItsSourceAdvancingButOutOfThePicture) {
    auto& m = Mixer();
    Source(m, 0, kRed);
    FakeSource& top = Source(m, 1, kBlue);
    ExpectNear(Split(kBlue), Compose(m));
    m.HideLayer(1);
    for (int i = 0; i < 3; ++i) ExpectNear(Split(kRed), Compose(m));
    EXPECT_EQ(4, top.frameCalls.load());  // one frame taken per composition, shown or not
    EXPECT_EQ(4, top.releases.load());
    m.ShowLayer(1);
    ExpectNear(Split(kBlue), Compose(m));
    m.HideLayer(99);  // outside the array: ignored
}

TEST_F(VideoMixerTest, EachLayerDrawsItsFirstReadySource) {
    auto& m = Mixer();
    FakeSource& inactive = Source(m, 0, kGreen);
    inactive.SetInactive(1);
    FakeSource& ready = Source(m, 0, kRed);
    FakeSource& later = Source(m, 0, kBlue);
    ExpectNear(Split(kRed), Compose(m));
    EXPECT_EQ(0, inactive.frameCalls.load());
    EXPECT_EQ(1, ready.frameCalls.load());
    EXPECT_EQ(0, later.frameCalls.load());

    // A source without a frame passes the turn; a failing one ends the layer.
    ready.picture = nullptr;
    ExpectNear(Split(kBlue), Compose(m));
    ready.frameResult = -1;
    ExpectNear({0, 0, 0}, Compose(m));
    EXPECT_EQ(1, later.frameCalls.load());
    EXPECT_EQ(3, ready.releases.load() + 1);  // no release after a failure

    // A picture mute takes the layer's turn and draws nothing.
    ready.frameResult = 0;
    ready.picture = pictures[1].get();
    ready.Flags().clipVideoOff = 1;
    ExpectNear({0, 0, 0}, Compose(m));
    EXPECT_EQ(1, later.frameCalls.load());
}

TEST_F(VideoMixerTest, TwoLayerDissolveGivesATheMixAndB) {
    for (double progress : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(progress);
        auto& m = Mixer();
        Source(m, 0, kRed);
        FakeSource& dissolve = Source(m, 1, 0, 1);
        CPixmill* fx = Effects();
        dissolve.transition = [fx, progress](GpuCpuBuffer* below, GpuCpuBuffer* in,
                                             GpuCpuBuffer* out) {
            return fx->GPU_ConstMixARGB(below, in, 0, out, float(progress), 0);
        };
        Source(m, 2, kBlue);
        const Rgb a = Split(kRed), b = Split(kBlue);
        const Rgb want{int(a.r + (b.r - a.r) * progress + 0.5), 0,
                       int(a.b + (b.b - a.b) * progress + 0.5)};
        for (int frame = 0; frame < 3; ++frame) ExpectNear(want, Compose(m));
        EXPECT_EQ(3, dissolve.frameCalls.load());  // its clock moves once a frame
    }
}

// Each composed frame shows the pictures its sources handed over for it, in
// the read-back pixels and in its queue slot, never the frame before: the
// layers change colour every frame and go through a dissolve.
TEST_F(VideoMixerTest, EachFrameShowsItsOwnPicturesNotThePreviousOnes) {
    auto& m = Mixer();
    FakeSource& a = Source(m, 0, kRed);
    FakeSource& dissolve = Source(m, 1, 0, 1);
    CPixmill* fx = Effects();
    dissolve.transition = [fx](GpuCpuBuffer* below, GpuCpuBuffer* in, GpuCpuBuffer* out) {
        return fx->GPU_ConstMixARGB(below, in, 0, out, 0.25f, 0);
    };
    FakeSource& b = Source(m, 2, kBlue);
    const uint32_t colours[] = {kRed, kGreen, kBlue, 0xFF808040};
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        a.colour = colours[frame % 4];
        b.colour = colours[(frame + 1) % 4];
        const Rgb ca = Split(a.colour), cb = Split(b.colour);
        const auto mix = [](int x, int y) { return int(x + (y - x) * 0.25 + 0.5); };
        const Rgb want{mix(ca.r, cb.r), mix(ca.g, cb.g), mix(ca.b, cb.b)};
        ExpectNear(want, Compose(m));
        Picture slot(W, H);
        ASSERT_EQ(0, m.GetConverter()->Mix_LastFrameToBuff(&slot.buf));
        const uint8_t* px = slot.pixels.data() + (size_t(H / 2) * W + W / 2) * 4;
        ExpectNear(want, Rgb{px[2], px[1], px[0]});
    }
}

TEST_F(VideoMixerTest, EffectLayersWorkOnWhatIsBelowThemOnBothOutputs) {
    for (bool main : {true, false}) {
        SCOPED_TRACE(main ? "main output" : "trim window");
        auto& m = main ? static_cast<MultiGraphVideoMixer&>(Mixer())
                       : static_cast<MultiGraphVideoMixer&>(Mixer<MultiGraphVideoMixer>());
        FakeSource& effect = Source(m, 0, 0, 3);
        CPixmill* fx = Effects();
        effect.renderOnto = [fx](MixFrame* target) {
            GpuCpuBuffer below = *target->gpuBuffer;
            return fx->GPU_Invert(&below, 0, 0, target->gpuBuffer, 1) < 0 ? -1 : 0;
        };
        // Nothing below it yet: the layer is left alone.
        ExpectNear({0, 0, 0}, Compose(m));
        EXPECT_EQ(0, effect.renderOntoCalls.load());
        m.DetachFromLayers(SourceKey{nextHandle});
        Source(m, 0, kRed);
        m.AttachToLayer(&effect, SourceKey{100}, 1);
        ExpectNear({0, 255, 255}, Compose(m));
        EXPECT_EQ(1, effect.renderOntoCalls.load());
    }
}

// The transition's picture and the composition's second one are made when a
// frame first needs them: a dissolve or an effect layer that comes in after
// frames without one still draws over what is below it, also after the
// device was opened again.
TEST_F(VideoMixerTest, ATransitionOrEffectLayerStartingMidPlayDrawsFromItsFirstFrame) {
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "after a reopen" : "first opening");
        auto& m = Mixer(4);
        Source(m, 0, kRed);
        for (int frame = 0; frame < 3; ++frame) ExpectNear(Split(kRed), Compose(m));
        if (reopen) {
            ASSERT_EQ(0, m.Close());
            ASSERT_EQ(0, m.Open(&device, nullptr));
            ExpectNear(Split(kRed), Compose(m));
        }
        FakeSource& dissolve = Source(m, 1, 0, 1);
        CPixmill* fx = Effects();
        dissolve.transition = [fx](GpuCpuBuffer* below, GpuCpuBuffer* in, GpuCpuBuffer* out) {
            return fx->GPU_ConstMixARGB(below, in, 0, out, 0.5f, 0);
        };
        Source(m, 2, kBlue);
        ExpectNear({128, 0, 128}, Compose(m));
        EXPECT_EQ(1, dissolve.frameCalls.load());

        FakeSource& effect = Source(m, 3, 0, 3);
        effect.renderOnto = [fx](MixFrame* target) {
            GpuCpuBuffer below = *target->gpuBuffer;
            return fx->GPU_Invert(&below, 0, 0, target->gpuBuffer, 1) < 0 ? -1 : 0;
        };
        ExpectNear({127, 255, 127}, Compose(m));
        EXPECT_EQ(1, effect.renderOntoCalls.load());
    }
}

TEST_F(VideoMixerTest, LayerModeOneShowsOnlyInTheTrimWindow) {
    auto& main = Mixer();
    auto& trim = Mixer<MultiGraphVideoMixer>();
    for (MultiGraphVideoMixer* m :
         {static_cast<MultiGraphVideoMixer*>(&main), static_cast<MultiGraphVideoMixer*>(&trim)}) {
        Source(*m, 0, kRed);
        Source(*m, 1, kBlue).SetLayerMode(1);
    }
    ExpectNear(Split(kRed), Compose(main));
    ExpectNear(Split(kBlue), Compose(trim));
}

TEST_F(VideoMixerTest, AReopenedMixerStillComposes) {
    auto& m = Mixer();
    Source(m, 0, kRed);
    ExpectNear(Split(kRed), Compose(m));
    EXPECT_EQ(0, m.Close());
    EXPECT_EQ(1, device.releases);
    ASSERT_EQ(0, m.Open(&device, nullptr));
    ASSERT_NE(nullptr, m.GetLayerCommand(0));
    ExpectNear(Split(kRed), Compose(m));
}

// The layer mixer's bank keeps a GPU slot for every entry of the output queue's ring, so both
// take the same depth for a prebuffer setting, an out-of-range one included.
TEST_F(VideoMixerTest, TheBankDepthAgreesWithTheQueueRingForEverySetting) {
    const int saved = g_ConfigStore.mainConfig.iPrebufferMode;
    for (auto [setting, depth] : {std::pair{0, 2}, {3, 32}, {7, 16}, {-1, 16}}) {
        SCOPED_TRACE(setting);
        g_ConfigStore.mainConfig.iPrebufferMode = setting;
        auto& m = Mixer();
        ASSERT_NE(nullptr, m.GetLayerCommand(0));
        EXPECT_EQ(depth, m.GetLayerCommand(0)->iFramesPerBank);
        EXPECT_EQ(PrebufferRingSize(setting), m.GetLayerCommand(0)->iFramesPerBank);
    }
    g_ConfigStore.mainConfig.iPrebufferMode = saved;
}

// A large picture's output has a shorter video ring than its setting's: the bank keeps that
// depth too, not a GPU slot for entries the ring never has.
TEST_F(VideoMixerTest, TheBankOfALargePictureOutputKeepsTheVideoRingsDepth) {
    const int saved = g_ConfigStore.mainConfig.iPrebufferMode;
    g_ConfigStore.mainConfig.iPrebufferMode = 2;
    MultiGraphVideoMixerHlvx m;
    CDeviceModeData& d = m.Mode().data;
    d.width = 1920;
    d.height = 1080;
    d.frameDurationA = d.frameDurationB = 400000;
    m.Init();
    ASSERT_NE(nullptr, m.GetLayerCommand(0));
    EXPECT_EQ(7, m.GetLayerCommand(0)->iFramesPerBank);
    EXPECT_EQ(VideoRingSize(2, 1920, 1080, 400000), m.GetLayerCommand(0)->iFramesPerBank);
    g_ConfigStore.mainConfig.iPrebufferMode = saved;
}

// Records the overlay requests instead of drawing text; the picture is a
// white block, so where the timecode layer lands shows in the composition.
class OverlayProbe : public MultiGraphVideoMixerHlvx {
public:
    int DrawOverlayLayer(MixFrame* overlay, int64_t timeMs, int64_t frameValue, int size) override {
        calls.push_back({timeMs, frameValue, size});
        Picture white(kOverlayWidth, kOverlayHeight, 0xFFFFFFFF);
        std::memcpy(overlay->gpuBuffer->pCpuPixels, white.pixels.data(), white.pixels.size());
        overlay->gpuBuffer->iCpuSerial = ++overlay->gpuBuffer->iSerial;
        return 0;
    }
    struct Call {
        int64_t timeMs, frameValue;
        int size;
    };
    std::vector<Call> calls;
};

TEST_F(VideoMixerTest, TimecodeOverlayByModeAndOutput) {
    struct Case {
        int mode;
        bool exportOutput;
        int size;  // 0: not drawn
    };
    const Case cases[] = {{0, false, 0}, {2, false, 2}, {2, true, 2}, {5, false, 0}, {5, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " export " << c.exportOutput);
        device.m_export = c.exportOutput ? 1 : 0;
        device.m_graphBuilt = 0;
        auto& m = Mixer<OverlayProbe>();
        VideoMixerSettings s;
        s.tcOverlay = c.mode;
        s.overlayPosX = 50;  // centred
        s.overlayPosY = 50;
        m.SetSettings(s);
        Source(m, 0, kRed);
        frameNo = 10;
        const Rgb middle = Compose(m);
        Compose(m);
        if (c.size == 0) {
            EXPECT_TRUE(m.calls.empty());
            ExpectNear(Split(kRed), middle);
            continue;
        }
        ASSERT_EQ(2u, m.calls.size());
        EXPECT_EQ(c.size, m.calls[0].size);
        EXPECT_EQ(400, m.calls[0].timeMs);
        // An export output numbers its frames from the start; others show the time.
        EXPECT_EQ(c.exportOutput ? 0 : 400, m.calls[0].frameValue);
        EXPECT_EQ(c.exportOutput ? 1 : 440, m.calls[1].frameValue);
        ExpectNear({255, 255, 255}, middle);
    }
    device.m_export = 0;
}

TEST_F(VideoMixerTest, DeviceSetUpFailures) {
    auto& m = Mixer(0, -1);  // no layers: the buffers cannot be made
    EXPECT_EQ(std::vector<std::string>{"Create Mixer layers first!"}, host.messages);
    EXPECT_EQ(0, device.runs);
    FakeDevice unlisted(W, H);
    EXPECT_EQ(-1, m.Open(&unlisted, nullptr));
    MixFrame entry;
    EXPECT_EQ(-1, m.RenderFrame(nullptr, 0, 0, 0));
    m.SetDeviceHost(nullptr);
    EXPECT_EQ(-1, m.Open(&device, nullptr));
    m.SetDeviceHost(host.Lookup());
}

// ---- the CPU road: frames an output reads back, composed without the GPU ----

TEST_F(VideoMixerTest, TheCpuRoadComposesWhatTheGpuDoes) {
    struct Case {
        const char* name;
        bool below, belowTranslucent;  // a picture on layer 0
        int transition;  // 0 none; else PlainDissolve's answer (layer 1)
        float progress;
        bool above, aboveTranslucent;  // a picture on layer 2
    };
    const Case cases[] = {
        {"opaque over opaque", true, false, 0, 0, true, false},
        {"translucent over opaque", true, false, 0, 0, true, true},
        {"translucent over nothing", false, false, 0, 0, true, true},
        {"dissolve", true, false, 1, 0.3f, true, false},
        {"dissolve of translucent pictures", true, true, 1, 0.7f, true, true},
        {"dissolve at its ends", true, false, 1, 1.f, true, true},
        {"dissolve past its end", true, false, 1, -0.005f, true, false},
        {"dissolve from nothing", false, false, 1, 0.5f, true, false},
        {"transition that cannot draw cuts", true, false, -1, 0, true, true},
        {"nothing at all", false, false, 0, 0, false, false},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& m = Mixer();
        if (c.below) Painted(m, 0, ++seed, c.belowTranslucent);
        if (c.transition) Dissolve(m, 1, c.progress, c.transition);
        if (c.above) Painted(m, 2, ++seed, c.aboveTranslucent);
        EXPECT_EQ(1, ExpectRoadsAgree(m));
    }
}

// Pictures their writer marked opaque are composed without a look at their
// alpha; a picture with real alpha beside one is still blended by it, and a
// mark the picture's serial has moved past counts for nothing.
TEST_F(VideoMixerTest, PicturesMarkedOpaqueComposeAsTheGpuDoes) {
    struct Case {
        const char* name;
        bool belowMarked;
        bool aboveTranslucent, aboveMarked;
        bool staleBelow;  // marked, then repainted translucent
    };
    const Case cases[] = {
        {"both marked", true, false, true, false},
        {"marked below, real alpha above", true, true, false, false},
        {"real alpha below a marked picture", false, false, true, true},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        for (bool dissolve : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (dissolve ? ", dissolve" : ", layered"));
            auto& m = Mixer();
            GpuCpuBuffer& below = Painted(m, 0, ++seed, false).picture->buf;
            if (c.belowMarked) below.iCpuOpaqueSerial = below.iCpuSerial;
            if (c.staleBelow) {
                below.iCpuOpaqueSerial = below.iCpuSerial;
                Paint(*pictures.back(), ++seed, true);
            }
            if (dissolve) Dissolve(m, 1, 0.4f);
            GpuCpuBuffer& above = Painted(m, 2, ++seed, c.aboveTranslucent).picture->buf;
            if (c.aboveMarked) above.iCpuOpaqueSerial = above.iCpuSerial;
            EXPECT_EQ(1, ExpectRoadsAgree(m));
        }
    }
}

// A clip source holding its picture as 4:2:0 planes until a 32-bit picture
// is asked for (GetFrame, MakeArgbPicture), as a decoded YUV clip does while
// its mixer composes on the CPU.
class PlanarClipSource : public FakeSource {
public:
    // The planes of a smooth picture, as a decoder gives them: every colour
    // within reach of RGB (values beyond it clamp once converted, so their
    // blend and their pictures' blend part by the clamp).
    PlanarClipSource(Picture* argb, unsigned seed) : yuv_(PictureBytes(pixmill::kFmtI420, W, H)) {
        Picture rgb(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t* p = &rgb.pixels[(size_t(y) * W + x) * 4];
                p[0] = uint8_t(40 + (x * 3 + seed * 7) % 170);
                p[1] = uint8_t(40 + (y * 4 + seed * 13) % 170);
                p[2] = uint8_t(40 + ((x + y) * 2 + seed * 29) % 170);
                p[3] = 255;
            }
        const tagPicProps sp{pixmill::kFmtARGB32, W, H, 0}, dp{pixmill::kFmtI420, W, H, 0};
        const RECT all{0, 0, W, H};
        CPixmill c;
        EXPECT_EQ(
            pixmill::kSOk,
            c.Img_Convert2(rgb.pixels.data(), yuv_.data(), &sp, &dp, &all, &all, true, nullptr));
        // Handed out as a decoder lays its planes out: each a block of its
        // own, rows padded, more rows than the picture, the padding not black.
        const int cw = W / 2, ch = H / 2;
        const int strides[3] = {W + 48, cw + 40, cw + 40};
        for (int i = 0; i < 3; ++i) {
            const int pw = i ? cw : W, ph = i ? ch : H;
            const uint8_t* from =
                yuv_.data() + (i == 0 ? 0 : size_t(W) * H + (i - 1) * size_t(cw) * ch);
            padded_[i].assign(size_t(strides[i]) * (ph + 8), uint8_t(0xE7 - i));
            for (int y = 0; y < ph; ++y)
                std::memcpy(&padded_[i][size_t(y) * strides[i]], from + size_t(y) * pw, pw);
            planes_.plane[i] = padded_[i].data();
            planes_.stride[i] = strides[i];
        }
        picture = argb;
        refill = false;
        frame.sourceWidth = W;
        frame.sourceHeight = H;
        frame.sourceTag = pixmill::kFmtI420;
    }
    int GetFrame(MixFrame** out, int64_t t, int64_t e, int64_t x) override {
        const int r = FakeSource::GetFrame(out, t, e, x);
        if (out && *out) MakeArgb();
        return r;
    }
    int GetFrameOrPlanes(MixFrame** out, int64_t t, int64_t e,
                         const tagPlanes420** planes) override {
        if (!planes) return GetFrame(out, t, e, 0);
        const int r = FakeSource::GetFrame(out, t, e, 0);
        *planes = out && *out ? &planes_ : nullptr;
        return r;
    }
    int MakeArgbPicture(MixFrame*) override {
        ++conversionsAsked;
        MakeArgb();
        return 0;
    }
    int conversionsAsked = 0;

private:
    void MakeArgb() {
        ASSERT_EQ(0,
                  ConvertPictureToArgb(nullptr, yuv_.data(), int64_t(yuv_.size()),
                                       pixmill::kFmtI420, W, H, picture->pixels.data(), W, H));
        picture->buf.iCpuSerial = ++picture->buf.iSerial;
        picture->buf.iCpuOpaqueSerial = picture->buf.iCpuSerial;
    }
    std::vector<uint8_t> yuv_;
    std::vector<uint8_t> padded_[3];
    tagPlanes420 planes_{};
};

// Pictures a source still holds as planes compose on the CPU as their
// 32-bit pictures do on the GPU: a dissolve of two of them blends the
// planes and converts once, with no 32-bit picture made by either source;
// anything else has the source make its picture first.
TEST_F(VideoMixerTest, PlanesComposeOnTheCpuAsTheirPicturesDoOnTheGpu) {
    struct Case {
        const char* name;
        int below;  // layer 0: 0 none, 1 planes, 2 a painted 32-bit picture
        bool transition;
        float progress;
        int above;  // layer 2, as below
        int conversions;  // 32-bit pictures the CPU road asks the sources for
    };
    const Case cases[] = {
        {"dissolve of planes", 1, true, 0.3f, 1, 0},
        {"dissolve at its end", 1, true, 1.f, 1, 0},
        {"planes alone", 1, false, 0, 0, 0},
        {"planes over planes", 1, false, 0, 1, 1},
        {"dissolve past its end", 1, true, -0.005f, 1, 1},
        {"dissolve from planes into a picture", 1, true, 0.6f, 2, 0},
        {"dissolve from a picture into planes", 2, true, 0.6f, 1, 1},
        {"dissolve from nothing into planes", 0, true, 0.5f, 1, 1},
    };
    unsigned seed = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& m = Mixer();
        std::vector<PlanarClipSource*> planar;
        auto layer = [&](int kind, int at) {
            if (kind == 2) Painted(m, at, ++seed, false);
            if (kind != 1) return;
            pictures.push_back(std::make_unique<Picture>(W, H));
            auto s = std::make_unique<PlanarClipSource>(pictures.back().get(), ++seed);
            planar.push_back(s.get());
            m.AttachToLayer(s.get(), SourceKey{++nextHandle}, at);
            sources.push_back(std::move(s));
        };
        layer(c.below, 0);
        if (c.transition) Dissolve(m, 1, c.progress);
        layer(c.above, 2);
        // Blending the planes before the conversion rounds apart from
        // blending the converted pictures by a step more at most.
        EXPECT_EQ(1, ExpectRoadsAgree(m, 2));
        int asked = 0;
        for (const PlanarClipSource* s : planar) asked += s->conversionsAsked;
        EXPECT_EQ(c.conversions, asked);
    }
}

// What the CPU cannot compose goes to the GPU from that layer on, with the
// CPU's mix so far (translucent pixels included) as the GPU's mix.
TEST_F(VideoMixerTest, AFrameBegunOnTheCpuFinishesOnTheGpu) {
    struct Case {
        const char* name;
        std::function<void(MultiGraphVideoMixer&)> upper;  // layers 1 and 2
    };
    const Case cases[] = {
        {"an effect layer",
         [this](MultiGraphVideoMixer& m) {
             FakeSource& effect = Source(m, 1, 0, 3);
             CPixmill* fx = Effects();
             effect.renderOnto = [fx](MixFrame* target) {
                 GpuCpuBuffer below = *target->gpuBuffer;
                 return fx->GPU_Invert(&below, 0, 0, target->gpuBuffer, 1) < 0 ? -1 : 0;
             };
         }},
        {"a transition only the GPU draws",
         [this](MultiGraphVideoMixer& m) {
             Dissolve(m, 1, 0.4f, 0);
             Painted(m, 2, 77, false);
         }},
        {"a picture of another size",
         [this](MultiGraphVideoMixer& m) { Painted(m, 2, 78, false, W / 2, H / 2); }},
        {"a picture held on the GPU",
         [this](MultiGraphVideoMixer& m) { Painted(m, 2, 79, false).picture->buf.iState = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& m = Mixer();
        Painted(m, 0, 5, true);  // composed on the CPU first
        c.upper(m);
        EXPECT_EQ(0, ExpectRoadsAgree(m));
    }
}

TEST_F(VideoMixerTest, TheRendererPicksTheRoadOfFramesReadBack) {
    auto& m = Mixer();
    Painted(m, 0, 9, false);
    char name[128] = {};
    ASSERT_EQ(0, m.GetConverter()->GetRendererName(name, sizeof name));
    const bool software = CPixmill::IsSoftwareRenderer(name);
    ComposeOn(m, kComposeByRenderer);
    EXPECT_EQ(software ? 1 : 0, m.CpuComposedFrames()) << name;

    // An output that shows the frame from a GPU queue slot gets it there.
    MixFrame entry;
    entry.queueSlot = 1;
    ASSERT_EQ(0, m.RenderFrame(&entry, 0, 0, 400000));
    EXPECT_EQ(software ? 1 : 0, m.CpuComposedFrames());
    EXPECT_NE(nullptr, entry.queueFrameA);

    // So does a frame with the timecode layer.
    VideoMixerSettings s;
    s.composeRoad = kComposeOnCpu;
    s.tcOverlay = 2;
    m.SetSettings(s);
    entry.queueSlot = -1;
    ASSERT_EQ(0, m.RenderFrame(&entry, 0, 0, 400000));
    EXPECT_EQ(software ? 1 : 0, m.CpuComposedFrames());
}

}  // namespace
