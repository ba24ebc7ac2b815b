// The instance pool, CPU-only instances, and the GPU worker: posted
// commands, time-outs, concurrent posters, copies, and pixels equal to the
// engine called directly (headless EGL).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpu-effects/ShaderCache.h"
#include "gpu-effects/Shadewright.h"
#include "image-converter/Pixmill.h"
#include "image-converter/src/TestHooks.h"
#include "platform/core/Event.h"
#include "common/testing/WaitFor.h"

using namespace pixmill;
using namespace std::chrono_literals;

namespace {

ConvInstanceParams cpuParams() {
    ConvInstanceParams p{};
    p.iMode = 0;
    p.iWidth = 64;
    p.iHeight = 32;
    p.iAspectX = 16;
    p.iAspectY = 9;
    return p;
}

ConvInstanceParams gpuParams() {
    ConvInstanceParams p = cpuParams();
    p.iMode = -2;
    p.dwFlags = kConvFlagGpu40;
    return p;
}

// Each test starts from a freshly initialised library and releases it.
class Pool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, InitConverterLib(1)); }
    // A set-up the release left running (its bounded stop ran out on a
    // loaded machine) ends before the next test counts set-ups.
    void TearDown() override {
        ReleaseConverterLib();
        WithdrawConverterSetUps(hx::testing::kHangLimitMs);
    }
};

// Holds the pool master's engine set-up until letGo(). Declared after the
// instances it holds up, so whatever way a test ends the master is let go and
// the test hooks are cleared before the instances go.
class HeldMasterSetUp {
public:
    HeldMasterSetUp() {
        pixmill::testing::setMasterSetUpHook([this] { go_.wait(hx::testing::kHangLimitMs); });
    }
    ~HeldMasterSetUp() {
        go_.set();
        pixmill::testing::setMasterSetUpHook(nullptr);
        pixmill::testing::setShareSetUpHook(nullptr);
        pixmill::testing::setMasterWaitMs(0);
    }
    void letGo() { go_.set(); }

private:
    hx::Event go_{true, false};
};

// Waits for a pooled or constructed instance's engine to be ready.
bool waitReady(CPixmill* c) {
    return c->WaitGpuReady(hx::testing::kHangLimitMs);
}

// Waits until the worker has run everything posted before. A first run of an
// operation may outlast the command wait while the driver compiles its
// shaders (minutes on a loaded machine); its poster has then returned, but
// the worker still uses the pictures it was given, so they must outlive this.
bool waitIdle(CPixmill& c) {
    return pixmill::testing::postJob(
               c, [] { return 0L; }, 600000) == 0;
}

struct Picture {
    std::vector<uint8_t> pixels;
    GpuCpuBuffer buf;
    Picture(int w, int h, uint8_t seed, bool readBack) : pixels(size_t(w) * h * 4) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(seed + i * 7);
        buf.iKind = kGpuBufPreferCpu;
        buf.iWidth = buf.iCpuWidth = w;
        buf.iHeight = buf.iCpuHeight = h;
        buf.iCpuBytes = int(pixels.size());
        buf.pCpuPixels = pixels.data();
        buf.iSerial = buf.iCpuSerial = 1;
        buf.iReadBack = readBack ? 1 : 0;
    }
};

}  // namespace

TEST_F(Pool, HandsOutUpToTheLimitRefusesTheNextAndTakesAgainAfterRelease) {
    const ConvInstanceParams p = cpuParams();
    EXPECT_EQ(nullptr, GetConvInstance(nullptr));
    std::vector<CPixmill*> got;
    for (int i = 0; i < kMaxPoolInstances; ++i) {
        CPixmill* c = GetConvInstance(&p);
        ASSERT_NE(nullptr, c) << i;
        got.push_back(c);
        if (i == 0) {
            EXPECT_EQ(1, GetCurNumInstances());  // the master is not counted
        }
    }
    EXPECT_EQ(kMaxPoolInstances, GetCurNumInstances());
    EXPECT_EQ(nullptr, GetConvInstance(&p));

    // Released instances stay pooled until the unused ones are destroyed.
    EXPECT_EQ(0, ReleaseConvInstance(got[3]));
    EXPECT_EQ(0, ReleaseConvInstance(got[3]));  // twice: no change
    CPixmill stranger;
    EXPECT_EQ(0, ReleaseConvInstance(&stranger));
    EXPECT_EQ(0, ReleaseConvInstance(got[7]));
    EXPECT_EQ(0, ReleaseConvInstance(got[9]));
    EXPECT_EQ(kMaxPoolInstances - 3, GetCurInUseInstances());
    EXPECT_EQ(nullptr, GetConvInstance(&p));
    EXPECT_EQ(0, ConverterPoolReleaseUnused());
    EXPECT_EQ(kMaxPoolInstances - 3, GetCurNumInstances());
    EXPECT_EQ(kMaxPoolInstances - 3, GetCurInUseInstances());
    CPixmill* again = GetConvInstance(&p);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(kMaxPoolInstances - 2, GetCurNumInstances());

    // The remaining instances kept their order: the next one released and
    // destroyed is got[4], and got[5] is still usable.
    ReleaseConvInstance(got[4]);
    ConverterPoolReleaseUnused();
    const tagPicProps pp{kFmtARGB32, 1, 1, 0};
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    EXPECT_EQ(kSOk, got[5]->Img_Convert2(a, b, &pp, &pp, nullptr, nullptr, true, nullptr));
}

TEST_F(Pool, LimitHoldsUnderConcurrentRequests) {
    const ConvInstanceParams p = cpuParams();
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (GetConvInstance(&p)) ++granted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kMaxPoolInstances, granted.load());
    EXPECT_EQ(kMaxPoolInstances, GetCurNumInstances());
    EXPECT_EQ(kMaxPoolInstances, GetCurInUseInstances());
}

TEST_F(Pool, SecondInitialisationKeepsTheLivePool) {
    const ConvInstanceParams p = cpuParams();
    CPixmill* c = GetConvInstance(&p);
    ASSERT_NE(nullptr, c);
    const int gpu = IsConverterGpuEnabled();
    EXPECT_EQ(0, InitConverterLib(0));
    EXPECT_EQ(1, GetCurNumInstances());
    EXPECT_EQ(1, GetCurInUseInstances());
    EXPECT_EQ(gpu, IsConverterGpuEnabled());
    EXPECT_EQ(0, ReleaseConvInstance(c));
    EXPECT_EQ(0, GetCurInUseInstances());
}

// An instance handed out before the library starts (a source made before the
// program's start-up came to the converter) stays listed through the start,
// so the release frees it instead of losing it.
TEST(Library, AnInstanceMadeBeforeTheStartIsStillFreedByTheRelease) {
    ASSERT_EQ(0, ReleaseConverterLib());
    const ConvInstanceParams p = cpuParams();
    CPixmill* early = GetConvInstance(&p);
    ASSERT_NE(nullptr, early);
    EXPECT_EQ(0, ReleaseConvInstance(early));
    ASSERT_EQ(0, InitConverterLib(0));
    EXPECT_EQ(1, GetCurNumInstances());
    EXPECT_EQ(0, GetCurInUseInstances());
    EXPECT_EQ(0, ReleaseConverterLib());
    EXPECT_EQ(0, GetCurNumInstances());
}

TEST(Library, ReleaseBeforeInitAndProbeAnswerAfterRelease) {
    EXPECT_EQ(0, ReleaseConverterLib());
    CPixmill c;
    const ConvInstanceParams p = gpuParams();
    EXPECT_EQ(-1, c.Img_InitConverter(&p));  // library not initialised
    EXPECT_EQ(-1, c.Img_InitConverter(nullptr));
    ASSERT_EQ(0, InitConverterLib(0));
    EXPECT_EQ(0, IsConverterGpuEnabled());  // GPU request 0 turns the path off
    EXPECT_EQ(0, ReleaseConverterLib());
    EXPECT_EQ(0, IsConverterGpuEnabled());
}

// The GPU probe runs beside InitConverterLib's caller: a release straight
// after it waits the probe out, and a new library probes again.
TEST(Library, ReleaseWhileTheProbeRunsThenInitialiseAgain) {
    ASSERT_EQ(0, InitConverterLib(1));
    const int gpu = IsConverterGpuEnabled();
    EXPECT_EQ(0, ReleaseConverterLib());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, InitConverterLib(1));
        EXPECT_EQ(0, ReleaseConverterLib());
    }
    ASSERT_EQ(0, InitConverterLib(0));
    EXPECT_EQ(0, IsConverterGpuEnabled());
    EXPECT_EQ(0, ReleaseConverterLib());
    ASSERT_EQ(0, InitConverterLib(1));
    EXPECT_EQ(gpu, IsConverterGpuEnabled());
    EXPECT_EQ(0, ReleaseConverterLib());
}

// A program may hold the probe back while it starts: the first reader of the
// answer lets it go, StartConverterGpuProbe lets it go without waiting, and a
// release before either withdraws it unprobed. A GPU instance made meanwhile
// does not let it go: its engine starts once the probe has answered.
TEST(Library, HeldBackProbeRunsWhenLetGoAndIsWithdrawnByARelease) {
    ASSERT_EQ(0, InitConverterLib(1));
    const int gpu = IsConverterGpuEnabled();
    ASSERT_EQ(0, ReleaseConverterLib());

    // Never let go: the release does not wait for a driver to load.
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    EXPECT_EQ(0, ReleaseConverterLib());
    EXPECT_EQ(0, IsConverterGpuEnabled());

    // Let go, then released before anyone asked: the release waits it out.
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    EXPECT_EQ(0, StartConverterGpuProbe());
    EXPECT_EQ(0, ReleaseConverterLib());
    EXPECT_EQ(gpu, IsConverterGpuEnabled());

    // Asked for directly.
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    EXPECT_EQ(gpu, IsConverterGpuEnabled());
    EXPECT_EQ(0, ReleaseConverterLib());

    // GPU instances (the master made with the first) made while it is held
    // start their engines once it is let go, sharing the master's lists.
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    const ConvInstanceParams p = gpuParams();
    CPixmill* c = GetConvInstance(&p);
    CPixmill* d = GetConvInstance(&p);
    ASSERT_NE(nullptr, c);
    ASSERT_NE(nullptr, d);
    EXPECT_TRUE(pixmill::testing::probeHeld());
    EXPECT_FALSE(c->WaitGpuReady(0));
    EXPECT_EQ(0, StartConverterGpuProbe());
    EXPECT_EQ(gpu != 0, waitReady(c));
    EXPECT_EQ(gpu != 0, waitReady(d));
    EXPECT_EQ(gpu, IsConverterGpuEnabled());
    EXPECT_EQ(0, ReleaseConverterLib());

    // Released while held: the waiting engines give up without a driver.
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    CPixmill* e = GetConvInstance(&p);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, ReleaseConverterLib());
    EXPECT_EQ(0, IsConverterGpuEnabled());
}

// Where engines set up on their first command (a software GL), a first
// command to an instance made while the probe is held back needs the probe's
// answer: the probe begins, and the engine is ready once it has answered.
TEST(Library, AFirstCommandLetsAHeldBackProbeGo) {
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    if (!IsConverterSoftwareGl()) {
        ReleaseConverterLib();
        GTEST_SKIP() << "engines here set up at once";
    }
    const ConvInstanceParams p = gpuParams();
    CPixmill* c = GetConvInstance(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(pixmill::testing::probeHeld());
    MixLayersData m;
    c->Mix_MultiLayer(&m);  // a command that draws nothing: its answer is no matter
    EXPECT_FALSE(pixmill::testing::probeHeld()) << "the command left the probe held back";
    const int gpu = IsConverterGpuEnabled();
    EXPECT_EQ(gpu != 0, waitReady(c));
    EXPECT_EQ(0, ReleaseConverterLib());
}

// A library started again after a release is as it was at load: the GPU
// instances of each start share the lists of that start's master, so what one
// draws another can show (a program started twice in one process).
TEST(Library, InstancesShareTheMastersListsAfterARestart) {
    const ConvInstanceParams p = gpuParams();
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(0, InitConverterLib(1));
        if (!IsConverterGpuEnabled()) {
            ReleaseConverterLib();
            GTEST_SKIP() << "no GPU";
        }
        std::atomic<int> shared{0};
        pixmill::testing::setShareSetUpHook([&] { ++shared; });
        CPixmill* c = GetConvInstance(&p);
        ASSERT_NE(nullptr, c);
        EXPECT_TRUE(waitReady(c));
        pixmill::testing::setShareSetUpHook(nullptr);
        EXPECT_EQ(1, shared.load());
        EXPECT_EQ(0, ReleaseConverterLib());
    }
}

// A window laid out while the probe is held back (its engine not set up yet)
// gets the size it was given last once the engine starts, not the size it
// was made with.
TEST(Library, WindowSizeGivenWhileTheProbeIsHeldReachesTheEngine) {
    ASSERT_EQ(0, InitConverterLibDeferred(1));
    ConvInstanceParams p = gpuParams();
    p.dwFlags = kConvFlagGpu10;
    p.iWidth = 64;
    p.iHeight = 64;
    CPixmill* c = GetConvInstance(&p);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(0, c->Win_ChangeWindowSize(96, 54));  // no engine yet
    EXPECT_EQ(0, StartConverterGpuProbe());
    int width = 0, height = 0;
    const bool shown = waitReady(c) && pixmill::testing::engineWindowSize(*c, &width, &height);
    EXPECT_EQ(0, ReleaseConverterLib());
    if (!shown) GTEST_SKIP() << "no GPU engine here";
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 54);
}

TEST_F(Pool, CpuOnlyInstanceAnswersMinusTwoToEveryGpuOperation) {
    CPixmill c;
    const ConvInstanceParams p = cpuParams();
    ASSERT_EQ(0, c.Img_InitConverter(&p));
    EXPECT_EQ(0, c.Img_InitConverter(&p));  // second set-up: starts nothing
    EXPECT_EQ(0, c.isGpuEnabled());
    GpuCpuBuffer s, d;
    MixLayersData m;
    const int results[] = {
        c.GPU_Blur(&s, 0, 0, &d, nullptr),
        c.GPU_Invert(&s, 0, 0, &d, 1),
        c.GPU_SetAlphaARGB(&s, 0, 0, &d, nullptr),
        c.GPU_ConvertAndScale(&s, 0, &d, nullptr),
        c.GPU_Mask(&s, &s, 0, 0, &d, nullptr),
        c.GPU_PerspectiveCoeffARGB(&s, 0, 0, 0, &d, nullptr),
        c.GPU_PageCurlARGB(&s, &s, 0, 0, &d, nullptr),
        c.GPU_ConstMixARGB(&s, &s, 0, &d, 0.5f, 0),
        c.GPU_AlphaWipeARGB(&s, &s, &s, 0, &d, nullptr, 0),
        c.GPU_GlowRGB32(&s, &d, 1, 2, 3, 0, 0),
        c.GPU_CrosshRGB32(&s, &d, 1, 2, 3, 0, 0),
        c.GPU_ActBackRGB32(&s, &d, 1, 1, 2, 3, 0, 0),
        c.GPU_FishEyeRGB32(&s, &d, 1.f, 2, 3, 0, 0),
        c.Mix_InitMixerLayers(&m, 0),
        c.Mix_AddMixLayer(&m),
        c.Mix_EndMixLayer(&m),
        c.Mix_MultiLayer(&m),
        c.Mix_LastFrameToBuff(&d),
        c.Win_UpdateFromBuffer(nullptr),
        c.Win_ChangeWindowSize(10, 10),
        c.Win_FboToBuff(nullptr, &d),
        c.MakeTest(1),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(-2, results[i]) << "operation " << i;
    // A null mixer record is refused first.
    EXPECT_EQ(-1, c.Mix_AddMixLayer(nullptr));
    EXPECT_EQ(-1, c.Mix_BeginMixLayer(nullptr, 0));
    char msg[16];
    EXPECT_EQ(-1, c.GetErrMsg(msg, sizeof msg));
    // The window setters only store values.
    EXPECT_EQ(0, c.Win_SetSafeArea(3));
    EXPECT_EQ(0, c.Win_SetTimecode(1, 2, 3, 4, 5, 6));
}

// ---- GPU worker ----

class GpuInstance : public Pool {
protected:
    void SetUp() override {
        Pool::SetUp();
        if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
        inst = GetConvInstance(&params);
        ASSERT_NE(nullptr, inst);
        if (!waitReady(inst)) GTEST_SKIP() << "GPU engine did not start (no EGL?)";
    }
    ConvInstanceParams params = gpuParams();
    CPixmill* inst = nullptr;
};

TEST_F(GpuInstance, AQueuedCommandGivenUpByItsPosterIsWithdrawn) {
    hx::Event started(true, false), release(true, false);
    std::atomic<bool> queuedRan{false};
    const auto busyJob = [&] {
        started.set();
        release.wait(hx::testing::kHangLimitMs);
        return 1L;
    };
    // With the worker busy, a command queued behind and given up by its
    // poster must never run once the poster has returned.
    long busyResult = 0;
    std::thread busy([&] { busyResult = pixmill::testing::postJob(*inst, busyJob, 60000); });
    ASSERT_TRUE(started.wait(60000));
    EXPECT_EQ(kEFail,
              pixmill::testing::postJob(
                  *inst,
                  [&] {
                      queuedRan = true;
                      return 0L;
                  },
                  50));
    release.set();
    busy.join();
    EXPECT_EQ(1, busyResult);
    EXPECT_EQ(7,
              pixmill::testing::postJob(
                  *inst, [] { return 7L; }, 10000));
    EXPECT_FALSE(queuedRan);
}

// A command the worker has taken works on the poster's pictures, which the
// poster's caller frees as soon as the post returns: the post never returns
// while its command still runs, however short its own wait.
TEST_F(GpuInstance, APosterWaitsOutItsTakenCommandPastItsOwnWait) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto picture = std::make_unique<std::vector<uint8_t>>(64 * 64 * 4, 0);
        std::atomic<bool> started{false};
        uint8_t* pixels = picture->data();
        const long r = pixmill::testing::postJob(
            *inst,
            [&started, pixels] {
                started = true;
                // A slow GPU pass: longer than the poster's wait below.
                std::this_thread::sleep_for(300ms);
                std::memset(pixels, 0xAB, 64 * 64 * 4);
                return 5L;
            },
            20);
        if (!started) {
            // Not taken within 20 ms on a loaded machine: withdrawn, never run.
            EXPECT_EQ(kEFail, r);
            continue;
        }
        EXPECT_EQ(5, r);
        EXPECT_EQ(0xAB, (*picture)[64 * 64 * 4 - 1]);
        picture.reset();  // the poster's caller frees its picture
        return;
    }
    GTEST_SKIP() << "the worker never took a command within 20 ms";
}

TEST_F(GpuInstance, ConcurrentPostersEachGetTheirOwnResult) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const long mine = t * 1000 + i;
                if (pixmill::testing::postJob(
                        *inst, [mine] { return mine; }, 3000) != mine)
                    ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(GpuInstance, CopiesShareTheWorkerWithoutDoubleRelease) {
    {
        CPixmill copy = *inst;
        EXPECT_EQ(1, copy.isGpuEnabled());
        EXPECT_EQ(3,
                  pixmill::testing::postJob(
                      copy, [] { return 3L; }, 3000));
        CPixmill assigned;
        assigned = copy;
        EXPECT_EQ(4,
                  pixmill::testing::postJob(
                      assigned, [] { return 4L; }, 3000));
    }
    // The copies are gone; the original still runs its worker.
    EXPECT_EQ(1, inst->isGpuEnabled());
    EXPECT_EQ(5,
              pixmill::testing::postJob(
                  *inst, [] { return 5L; }, 3000));
}

TEST_F(GpuInstance, NullDestinationIsReportedAndMixerStepEightRefused) {
    Picture src(8, 8, 1, true);
    EXPECT_EQ(-1, inst->GPU_Blur(&src.buf, 0, 0, nullptr, nullptr));
    EXPECT_EQ(-1, inst->GPU_Invert(&src.buf, 0, 0, nullptr, 1));
    MixLayersData m;
    EXPECT_EQ(-1, inst->Mix_MultiLayer(&m));
    EXPECT_EQ(-1, inst->Mix_LastFrameToBuff(nullptr));
    EXPECT_EQ(0, inst->MakeTest(2));
}

TEST_F(GpuInstance, PostedOperationsGiveTheEnginesOwnPixels) {
    // The same operations on an engine owned by this thread.
    CShadewright direct(1);
    RenderToWinParams win;
    direct.Win_SetRenderParams(&win);
    ASSERT_EQ(0, direct.Gpu_InitEngine(0, 0, 0, nullptr));

    const int w = 16, h = 8;
    struct Case {
        const char* name;
        std::function<long(CPixmill&, GpuCpuBuffer*, GpuCpuBuffer*, GpuCpuBuffer*)> viaInstance;
        std::function<long(CShadewright&, GpuCpuBuffer*, GpuCpuBuffer*, GpuCpuBuffer*)> viaEngine;
    };
    const BlurParams blur{1.f, 4.f, 1.f, 0.f, 0.f};
    const Case cases[] = {
        {"invert",
         [](CPixmill& c, GpuCpuBuffer* a, GpuCpuBuffer*, GpuCpuBuffer* d) {
             return long(c.GPU_Invert(a, 0, 0, d, 1));
         },
         [](CShadewright& e, GpuCpuBuffer* a, GpuCpuBuffer*, GpuCpuBuffer* d) {
             return e.GPU_Invert(a, 0, d, 1);
         }},
        {"blur",
         [&](CPixmill& c, GpuCpuBuffer* a, GpuCpuBuffer*, GpuCpuBuffer* d) {
             return long(c.GPU_Blur(a, 0, 0, d, &blur));
         },
         [&](CShadewright& e, GpuCpuBuffer* a, GpuCpuBuffer*, GpuCpuBuffer* d) {
             BlurParams p = blur;
             return e.GPU_Blur(a, 0, d, &p);
         }},
        {"const mix",
         [](CPixmill& c, GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* d) {
             return long(c.GPU_ConstMixARGB(a, b, 0, d, 0.25f, 0));
         },
         [](CShadewright& e, GpuCpuBuffer* a, GpuCpuBuffer* b, GpuCpuBuffer* d) {
             return e.GPU_ConstMixARGB(a, b, 0, d, 0.25f, 0);
         }},
    };
    int compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first run may outlast the command wait while the driver compiles
        // the effect's shaders: run it once and let the worker finish.
        {
            Picture a(w, h, 3, false), b(w, h, 90, false), d(w, h, 0, true);
            c.viaInstance(*inst, &a.buf, &b.buf, &d.buf);
            ASSERT_TRUE(waitIdle(*inst));
        }
        Picture a1(w, h, 3, false), b1(w, h, 90, false), d1(w, h, 0, true);
        Picture a2(w, h, 3, false), b2(w, h, 90, false), d2(w, h, 0, true);
        std::fill(d1.pixels.begin(), d1.pixels.end(), 0x5A);
        std::fill(d2.pixels.begin(), d2.pixels.end(), 0x5A);
        const long viaEngine = c.viaEngine(direct, &a2.buf, &b2.buf, &d2.buf);
        const long viaInstance = c.viaInstance(*inst, &a1.buf, &b1.buf, &d1.buf);
        ASSERT_TRUE(waitIdle(*inst));
        EXPECT_EQ(viaEngine, viaInstance);
        if (viaEngine != 0) continue;  // the engine lacks this effect: nothing to compare
        EXPECT_EQ(d2.pixels, d1.pixels);
        EXPECT_NE(std::vector<uint8_t>(d1.pixels.size(), 0x5A), d1.pixels) << "nothing was drawn";
        ++compared;
    }
    EXPECT_GE(compared, 1);
    // And the posted invert really turned the colours over.
    Picture a(w, h, 3, false), d(w, h, 0, true);
    ASSERT_EQ(0, inst->GPU_Invert(&a.buf, 0, 0, &d.buf, 1));
    EXPECT_EQ(255 - a.pixels[4], d.pixels[4]);
}

TEST_F(GpuInstance, MixerFrameAndRecordWriteBackMatchTheEngine) {
    CShadewright direct(1);
    RenderToWinParams win;
    direct.Win_SetRenderParams(&win);
    ASSERT_EQ(0, direct.Gpu_InitEngine(0, 0, 0, nullptr));

    // The converter hands the engine's answers in the record back, once the
    // first conversion (shader compiles) is over.
    {
        ConvertAndScaleParams rec{};
        rec.dwSourceFormat = kFmtYUY2;
        Picture s(8, 4, 1, false), d(8, 4, 0, true);
        inst->GPU_ConvertAndScale(&s.buf, 0, &d.buf, &rec);
        ASSERT_TRUE(waitIdle(*inst));
    }
    ConvertAndScaleParams viaInst{}, viaEngine{};
    viaInst.dwSourceFormat = viaEngine.dwSourceFormat = kFmtYUY2;
    Picture s1(8, 4, 1, false), d1(8, 4, 0, true), s2(8, 4, 1, false), d2(8, 4, 0, true);
    const long re = direct.GPU_ConvertAndScale(&s2.buf, 0, &d2.buf, &viaEngine);
    EXPECT_EQ(re, inst->GPU_ConvertAndScale(&s1.buf, 0, &d1.buf, &viaInst));
    EXPECT_EQ(viaEngine.iConversion, viaInst.iConversion);
    EXPECT_EQ(viaEngine.iVerticalFlip, viaInst.iVerticalFlip);

    // One mixed frame: two layers, the second half transparent over the first.
    const int w = 16, h = 8;
    const auto mixOnce = [&](auto&& run, auto&& finish) {
        Picture l1(w, h, 10, false), l2(w, h, 128, false), out(w, h, 0, true);
        for (size_t i = 3; i < l2.pixels.size(); i += 4) l2.pixels[i] = 128;
        MixLayersData m;
        m.pMixTarget = &out.buf;
        std::vector<long> results;
        results.push_back(run(0, &m, 0));
        results.push_back(run(2, &m, 0));
        m.pLayerSource = &l1.buf;
        results.push_back(run(3, &m, 0));
        m.pLayerSource = &l2.buf;
        m.iLayerIndex = 1;
        results.push_back(run(3, &m, 0));
        results.push_back(run(6, &m, 0));
        finish();  // nothing posted may still use the layers after this
        return std::make_pair(results, out.pixels);
    };
    const auto viaEngineMix = mixOnce(
        [&](int step, MixLayersData* m, int f) -> long {
            switch (step) {
            case 0: return direct.Mix_InitMixerLayers(m, f);
            case 2: return direct.Mix_BeginMixLayer(m, f);
            case 3: return direct.Mix_AddMixLayer(m);
            default: return direct.Mix_EndMixLayer(m);
            }
        },
        [] {});
    const auto instStep = [&](int step, MixLayersData* m, int f) -> long {
        switch (step) {
        case 0: return inst->Mix_InitMixerLayers(m, f);
        case 2: return inst->Mix_BeginMixLayer(m, f);
        case 3: return inst->Mix_AddMixLayer(m);
        default: return inst->Mix_EndMixLayer(m);
        }
    };
    bool idle = true;
    const auto settle = [&] { idle = idle && waitIdle(*inst); };
    // The first frame may wait on shader compiles; let it finish first.
    mixOnce(instStep, settle);
    const auto viaInstMix = mixOnce(instStep, settle);
    ASSERT_TRUE(idle);
    EXPECT_EQ(viaEngineMix.first, viaInstMix.first);
    EXPECT_EQ(viaEngineMix.second, viaInstMix.second);
    EXPECT_EQ(std::vector<long>(5, 0L), viaInstMix.first);
    EXPECT_NE(std::vector<uint8_t>(viaInstMix.second.size(), 0), viaInstMix.second)
        << "nothing was mixed";
}

// A planar 4:2:0 picture goes up as it is decoded (Y, then U, then V) and is
// converted in the shader to what the CPU conversion gives, within a few
// levels; every pixel is compared, so a plane read from the wrong place, a
// chroma sample serving the wrong pixels or swapped U and V all show. A
// picture whose pixels are shorter than its planes is refused.
TEST_F(GpuInstance, PlanarI420ConvertsInTheShaderLikeTheCpu) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{64, 32}, Case{22, 10}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const int w = c.w, h = c.h, cw = w / 2, ch = h / 2;
        std::vector<uint8_t> planes(size_t(w) * h * 3 / 2);
        uint8_t* yp = planes.data();
        uint8_t* up = yp + size_t(w) * h;
        uint8_t* vp = up + size_t(cw) * ch;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) yp[y * w + x] = uint8_t(16 + (x * 37 + y * 53) % 220);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                up[y * cw + x] = uint8_t(40 + (x * 11) % 170);
                vp[y * cw + x] = uint8_t(50 + (y * 23) % 160);
            }
        std::vector<uint8_t> cpu(size_t(w) * h * 4);
        const tagPicProps sp{kFmtI420, w, h, 0}, dp{kFmtARGB32, w, h, 0};
        ASSERT_EQ(kSOk,
                  inst->Img_Convert2(planes.data(), cpu.data(), &sp, &dp, nullptr, nullptr, true,
                                     nullptr));

        Picture source(w, h, 0, false);  // its record, with the planes as its pixels
        GpuCpuBuffer& in = source.buf;
        in.iCpuBytes = int(planes.size());
        in.pCpuPixels = planes.data();
        Picture out(w, h, 0, true);
        ConvertAndScaleParams p{};
        p.dwSourceFormat = kFmtI420;
        p.iClearAlpha = 1;
        ASSERT_EQ(0, inst->GPU_ConvertAndScale(&in, 0, &out.buf, &p));
        ASSERT_TRUE(waitIdle(*inst));
        int worst = 0;
        for (size_t i = 0; i < cpu.size(); ++i) {
            const int d = std::abs(int(cpu[i]) - int(out.pixels[i]));
            if (d > worst) worst = d;
            ASSERT_LE(d, 3) << "pixel " << i / 4 << " byte " << i % 4;
        }
        EXPECT_LE(worst, 3);

        // Pixels that end inside the chroma planes are never read.
        in.iCpuBytes = w * h + cw * ch;
        in.iCpuSerial = ++in.iSerial;
        EXPECT_LT(inst->GPU_ConvertAndScale(&in, 0, &out.buf, &p), 0);
        ASSERT_TRUE(waitIdle(*inst));
    }
}

TEST_F(GpuInstance, DestroyingAnInstanceWithAHungWorkerReturnsAndCleansUpLater) {
    auto* own = new CPixmill;
    const ConvInstanceParams p = gpuParams();
    ASSERT_EQ(0, own->Img_InitConverter(&p));
    if (!waitReady(own)) GTEST_SKIP() << "engine did not start";
    hx::Event started(true, false), release(true, false);
    std::atomic<bool> finished{false};
    // The worker is stuck in a call that lasts until the test lets it go
    // (bounded, so a destructor that wrongly waits still comes back). Its
    // poster waits for it on a thread of its own.
    long posted = 1;
    std::thread poster([&] {
        posted = pixmill::testing::postJob(
            *own,
            [&] {
                started.set();
                release.wait(30000);
                finished = true;
                return 0L;
            },
            1000);
    });
    ASSERT_TRUE(started.wait(30000)) << "the worker did not take the command";
    delete own;
    EXPECT_FALSE(finished) << "the destructor waited for the hung call";
    release.set();
    // The detached worker finishes its call and releases its engine on its
    // own; nothing it or the waiting poster touches was freed under them (the
    // sanitizer would say).
    poster.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(0, posted);
    std::this_thread::sleep_for(300ms);
}

TEST_F(Pool, MasterDestroyedWhileAnInstanceSetsUpAgainstItKeepsItsEngineUntilThen) {
    if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
    auto* master = new CPixmill;
    ConvInstanceParams mp = gpuParams();
    mp.dwFlags = kConvFlagMaster;
    ASSERT_EQ(0, master->Img_InitConverter(&mp));
    if (!waitReady(master)) {
        delete master;
        GTEST_SKIP() << "GPU engine did not start (no EGL?)";
    }
    // The instance's worker has taken the master's engine to share with and
    // pauses there until the master has been destroyed.
    hx::Event atSetUp{true, false}, masterGone{true, false};
    pixmill::testing::setShareSetUpHook([&] {
        atSetUp.set();
        masterGone.wait(hx::testing::kHangLimitMs);
    });
    CPixmill inst;
    inst.SetShareListsInstance(master);
    const ConvInstanceParams p = gpuParams();
    // Set-up returns after its own wait; an engine set up on its first
    // command (a software-only GL) is asked to start by the wait for it.
    std::thread setUp([&] {
        inst.Img_InitConverter(&p);
        inst.WaitGpuReady(0);
    });
    EXPECT_TRUE(atSetUp.wait(hx::testing::kHangLimitMs));
    delete master;
    masterGone.set();
    setUp.join();
    pixmill::testing::setShareSetUpHook(nullptr);
    // The instance set up against a live engine and works.
    ASSERT_TRUE(waitReady(&inst));
    EXPECT_EQ(5,
              pixmill::testing::postJob(
                  inst, [] { return 5L; }, 600000));
    // The master's detached worker still releases its engine (and the shader
    // set it compiled).
    hx::testing::WaitFor([] { return ShaderCacheCount() == 0; });
    EXPECT_EQ(0, ShaderCacheCount());
}

// A program that ends withdraws the engine set-ups not begun (an engine set
// up on its first command is asked for afterwards, and stays not ready) and
// waits for one under way, which completes; a new start admits them again.
TEST_F(Pool, AQuitWithdrawsSetUpsNotBegunAndWaitsForOneUnderWay) {
    if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
    if (!IsConverterSoftwareGl()) GTEST_SKIP() << "engines start at once where the GL is a GPU";
    const ConvInstanceParams p = gpuParams();
    // Under way: the set-up pauses where it shares the master's lists.
    hx::Event atSetUp{true, false}, goOn{true, false};
    pixmill::testing::setShareSetUpHook([&] {
        atSetUp.set();
        goOn.wait(hx::testing::kHangLimitMs);
    });
    CPixmill* underWay = GetConvInstance(&p);
    CPixmill* notBegun = GetConvInstance(&p);
    ASSERT_TRUE(underWay && notBegun);
    underWay->WaitGpuReady(0);  // asks for its engine
    ASSERT_TRUE(atSetUp.wait(hx::testing::kHangLimitMs));
    EXPECT_EQ(1, WithdrawConverterSetUps(0));  // one still running
    goOn.set();
    EXPECT_EQ(0, WithdrawConverterSetUps(hx::testing::kHangLimitMs));
    pixmill::testing::setShareSetUpHook(nullptr);
    EXPECT_TRUE(waitReady(underWay));
    EXPECT_FALSE(notBegun->WaitGpuReady(hx::testing::kHangLimitMs));
    // Started again, the library sets engines up.
    EXPECT_EQ(0, ReleaseConverterLib());
    ASSERT_EQ(0, InitConverterLib(1));
    CPixmill* next = GetConvInstance(&p);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(waitReady(next));
}

namespace {

// Whether a GL driver is mapped into this process (its DRI module, or the
// compiler a software rasteriser brings).
bool glDriverMapped() {
    bool mapped = false;
    if (FILE* f = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (!mapped && std::fgets(line, sizeof line, f))
            mapped = std::strstr(line, "_dri.so") || std::strstr(line, "libLLVM") ||
                std::strstr(line, "libgallium");
        std::fclose(f);
    }
    return mapped;
}

// In a fresh process: a software-only GL stays unloaded through the set-up,
// CPU work and the release of layers never asked for, and the first GPU
// command sets the engine up (sharing the master's lists) and runs. 0 when
// all of that held, else the number of the step that failed.
int lazyEngineSteps() {
    pixmill::testing::setSoftwareGl(1);
    if (InitConverterLib(1) != 0) return 10;
    const int gpu = IsConverterGpuEnabled();
    const ConvInstanceParams p = gpuParams();
    CPixmill* c = GetConvInstance(&p);
    if (!c || IsConverterSoftwareGl() != 1) return 11;
    if (c->isGpuEnabled() != gpu) return 12;  // offered, not set up
    char name[64];
    if (c->GetRendererName(name, sizeof name) != -1) return 13;
    const tagPicProps pp{kFmtARGB32, 1, 1, 0};
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    if (c->Img_Convert2(a, b, &pp, &pp, nullptr, nullptr, true, nullptr) != kSOk) return 14;
    MixLayersData layers;
    if (c->Mix_ReleaseMixerLayers(&layers) != 0) return 15;
    if (glDriverMapped()) return 16;
    if (!gpu) return 0;  // nothing to set up here
    std::atomic<int> shared{0};
    pixmill::testing::setShareSetUpHook([&] { ++shared; });
    // The first command sets the engine up and waits a while for it; on a
    // loaded machine the set-up may outlast that, and the commands after it
    // answer not ready until it is done.
    long ran = -2;
    hx::testing::WaitFor([&] {
        ran = pixmill::testing::postJob(
            *c, [] { return 7L; }, hx::testing::kHangLimitMs);
        return ran != -2;
    });
    pixmill::testing::setShareSetUpHook(nullptr);
    if (ran != 7) return 17;
    if (shared.load() != 1) return 18;
    if (c->GetRendererName(name, sizeof name) != 0) return 19;
    if (!glDriverMapped()) return 20;
    ReleaseConverterLib();
    return 0;
}

// In a fresh process: a window set up on its first picture (a preview)
// loads no driver while it is only handed pictures of nothing (all zero);
// the first picture of something starts its set-up without waiting for it,
// is held, and the engine comes up with it. 0 when all of that held, else the
// number of the step that failed.
int windowOnFirstPictureSteps() {
    pixmill::testing::setSoftwareGl(1);
    if (InitConverterLib(1) != 0) return 10;
    ConvInstanceParams p = gpuParams();
    p.dwFlags |= kConvFlagWindowOnFirstPicture;
    p.iWidth = 64;
    p.iHeight = 36;
    p.iShowWindow = 1;
    CPixmill* c = GetConvInstance(&p);
    if (!c) return 11;
    if (!c->EngineNotAskedYet()) return 12;
    std::vector<uint8_t> pixels(64 * 36 * 4, 0);
    if (c->Win_UpdateFromPixels(pixels.data(), 64, 36) != -2) return 13;  // not drawn
    if (!c->EngineNotAskedYet() || glDriverMapped()) return 14;
    // One lit pixel, the last, is something to show.
    pixels.back() = 1;
    const int shown = c->Win_UpdateFromPixels(pixels.data(), 64, 36);
    if (c->EngineNotAskedYet()) return 15;
    if (!IsConverterGpuEnabled()) return 0;  // no engine to set up here
    if (shown != -2 && shown < 0) return 16;  // held (or drawn)
    if (!c->WaitGpuReady(hx::testing::kHangLimitMs)) return 0;  // no engine here after all
    if (!glDriverMapped()) return 17;
    ReleaseConverterLib();
    return 0;
}

// The child of the let-go test ends with exit handlers of its own around the
// library's: the first registered runs last and fails the child when a
// worker still ran then; the last registered runs first and lets the held
// master go on.
hx::Event* g_letGoRelease = nullptr;
void letGoReleaseAtExit() {
    g_letGoRelease->set();
}
void letGoCheckAtExit() {
    if (pixmill::testing::letGoWorkersRunning() != 0) std::_Exit(3);
}

// In a fresh process: an instance whose set-up is held (after the master's
// lists are taken, before its own engine) is let go by its owner, with the
// master it holds, and the process then ends. 0 when the end waited for them.
[[noreturn]] void endWhileAnInstanceIsSetUp() {
    std::atexit(letGoCheckAtExit);
    static hx::Event entered{true, false}, release{true, false};
    g_letGoRelease = &release;
    pixmill::testing::setShareSetUpHook([] {
        entered.set();
        release.wait(hx::testing::kHangLimitMs);
    });
    if (InitConverterLib(1) != 0) std::_Exit(10);
    if (!IsConverterGpuEnabled()) std::_Exit(0);  // no engine to set up here
    {
        CPixmill master;
        ConvInstanceParams mp = gpuParams();
        mp.dwFlags = kConvFlagMaster;
        if (master.Img_InitConverter(&mp) != 0) std::_Exit(11);
        if (!waitReady(&master)) std::_Exit(0);  // no engine here after all
        CPixmill instance;
        instance.SetShareListsInstance(&master);
        const ConvInstanceParams p = gpuParams();
        if (instance.Img_InitConverter(&p) != 0) std::_Exit(12);
        instance.WaitGpuReady(0);  // one set up on demand starts now
        if (!entered.wait(hx::testing::kHangLimitMs)) std::_Exit(13);
    }
    if (pixmill::testing::letGoWorkersRunning() < 1) std::_Exit(14);
    std::atexit(letGoReleaseAtExit);
    std::exit(0);
}

}  // namespace

// A worker let go while its engine is still being set up (a stop that timed
// out on a loaded machine) is waited for when the process ends: the exit
// handlers of the runtime and of the GL driver would otherwise free what the
// driver call it is in still reads.
TEST(Library, TheProcessEndWaitsForAWorkerLetGoDuringItsSetUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWhileAnInstanceIsSetUp(), ::testing::ExitedWithCode(0), "");
}

// Where the GL can only be a software one, a process whose pictures all stay
// on the CPU never loads the driver: neither the probe nor a GPU instance
// (with the pool's master) sets an engine up until its first GPU command,
// which then runs as it would have. Run in a fresh process, as an earlier
// test of this one may have loaded the driver already.
TEST(Library, ASoftwareGlIsLoadedByTheFirstGpuCommandOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(lazyEngineSteps()), ::testing::ExitedWithCode(0), "");
}

// Where the GL can only be a software one, a preview's window that is handed
// only the cleared picture of an empty show keeps the driver unloaded; its
// first picture of something sets the engine up.
TEST(Library, AWindowSetUpOnItsFirstPictureIgnoresPicturesOfNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(windowOnFirstPictureSteps()), ::testing::ExitedWithCode(0), "");
}

// A master slow to set up its engine (a loaded machine) is waited for: the
// instance sharing with it answers not ready meanwhile, never ready with an
// engine of its own that cannot see the pool's pictures, and once the master
// is up it sets up sharing its lists.
// A picture given while the instance's engine is still being set up (held
// here behind its master's) is kept and drawn once the engine is ready; the
// caller's buffer is not: it is freed right after the call.
TEST_F(Pool, APictureGivenWhileTheEngineStartsIsDrawnOnceItIsReady) {
    if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
    CPixmill master;
    CPixmill inst;
    HeldMasterSetUp held;
    ConvInstanceParams mp = gpuParams();
    mp.dwFlags = kConvFlagMaster;
    ASSERT_EQ(0, master.Img_InitConverter(&mp));
    inst.SetShareListsInstance(&master);
    const ConvInstanceParams p = gpuParams();
    ASSERT_EQ(0, inst.Img_InitConverter(&p));
    inst.WaitGpuReady(0);  // an engine set up on demand starts now

    for (uint8_t shade : {0x20, 0x80}) {  // the newer one replaces the first
        std::vector<uint8_t> pixels(64 * 36 * 4, shade);
        EXPECT_EQ(-2, inst.Win_UpdateFromPixels(pixels.data(), 64, 36));
    }
    EXPECT_EQ(0, pixmill::testing::windowPictures(inst));
    held.letGo();
    if (!waitReady(&master)) GTEST_SKIP() << "GPU engine did not start (no EGL?)";
    ASSERT_TRUE(waitReady(&inst));
    EXPECT_EQ(1, pixmill::testing::windowPictures(inst)) << "the held picture was not drawn";
    // From here pictures are drawn as they come.
    std::vector<uint8_t> pixels(64 * 36 * 4, 0x40);
    inst.Win_UpdateFromPixels(pixels.data(), 64, 36);
    EXPECT_EQ(2, pixmill::testing::windowPictures(inst));
}

// Released to the pool before its engine is up, an instance drops the
// picture it held: its window is nobody's now (the pool keeps the instance).
TEST_F(Pool, AnInstanceReleasedWhileItsEngineStartsDropsThePictureItHeld) {
    if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
    HeldMasterSetUp held;  // the pool's instances go in TearDown, after it
    const ConvInstanceParams p = gpuParams();
    CPixmill* inst = GetConvInstance(&p);
    ASSERT_NE(inst, nullptr);
    inst->WaitGpuReady(0);  // an engine set up on demand starts now
    std::vector<uint8_t> pixels(64 * 36 * 4, 0x80);
    EXPECT_EQ(-2, inst->Win_UpdateFromPixels(pixels.data(), 64, 36));
    EXPECT_EQ(0, ReleaseConvInstance(inst));
    held.letGo();
    if (!waitReady(inst)) GTEST_SKIP() << "GPU engine did not start (no EGL?)";
    EXPECT_EQ(0, pixmill::testing::windowPictures(*inst)) << "a released instance drew";
}

TEST_F(Pool, AnInstanceWaitsForASlowMasterAndThenSharesItsLists) {
    if (!IsConverterGpuEnabled()) GTEST_SKIP() << "no GPU engine in this build";
    std::atomic<int> shared{0};
    CPixmill master;
    CPixmill inst;
    HeldMasterSetUp held;
    pixmill::testing::setMasterWaitMs(20);
    pixmill::testing::setShareSetUpHook([&] { ++shared; });
    ConvInstanceParams mp = gpuParams();
    mp.dwFlags = kConvFlagMaster;
    ASSERT_EQ(0, master.Img_InitConverter(&mp));
    inst.SetShareListsInstance(&master);
    const ConvInstanceParams p = gpuParams();
    ASSERT_EQ(0, inst.Img_InitConverter(&p));
    inst.WaitGpuReady(0);  // an engine set up on demand starts now
    // The instance's wait for the master has run out at least once. (Its
    // renderer is known only once its engine is set up.)
    char name[64];
    const auto setUp = [&] { return inst.GetRendererName(name, sizeof name) == 0; };
    const int before = pixmill::testing::masterWaitsRunOut();
    hx::testing::WaitFor([&] { return pixmill::testing::masterWaitsRunOut() > before || setUp(); });
    EXPECT_FALSE(setUp()) << "set up without the master's lists";
    held.letGo();
    if (!waitReady(&master)) GTEST_SKIP() << "GPU engine did not start (no EGL?)";
    EXPECT_TRUE(waitReady(&inst));
    EXPECT_EQ(1, shared.load()) << "the instance did not share the master's lists";
}
