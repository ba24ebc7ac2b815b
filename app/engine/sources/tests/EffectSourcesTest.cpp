// The title, transition and effect-layer sources: transport without media,
// the transition clock and its renders, the effect layer on the mixer's frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/EffectSubgraph.h"
#include "app/engine/sources/ExfLayerSubgraph.h"
#include "app/engine/sources/TitleSubgraph.h"
#include "app/engine/sources/tests/SourceTestSupport.h"
#include "common/core/Timecode.h"
#include "common/testing/WaitFor.h"

using namespace fxtest;

namespace {

// Polls until cond holds (or the hang limit).
template <class F>
bool Eventually(F cond) {
    return hx::testing::WaitFor(cond);
}

CompPlayerBind Binding(double inMs, double startMs, double endMs) {
    CompPlayerBind b{};
    b.inPoint = inMs;
    b.start = startMs;
    b.end = endMs;
    return b;
}

}  // namespace

TEST(TitleSource, MissingTitleOpensAndAnswersTheTransport) {
    TitleSubgraph t;
    EXPECT_EQ(t.Run(1.0f), -1);  // before the worker looked at the media
    EXPECT_EQ(t.Pause(), -1);
    EXPECT_EQ(t.Seek(1, 0, 0, 0), -1);
    EXPECT_EQ(t.GetPosition(nullptr, nullptr), -1);
    EXPECT_EQ(t.GetState(), 0);

    EXPECT_EQ(t.Open("/no/such/folder/title.htl", 0, 0), 0);
    ASSERT_TRUE(Eventually([&] { return t.Ready(); }));
    EXPECT_EQ(t.MediaMissing(), 1);
    MixFrame* frame = reinterpret_cast<MixFrame*>(1);
    EXPECT_EQ(t.GetFrame(&frame, 0, 0, 0), 0);
    EXPECT_EQ(frame, nullptr);  // draws nothing

    EXPECT_EQ(t.Seek(1230000, 0, 0, 0), 0);
    int64_t pos = -1;
    EXPECT_TRUE(Eventually([&] {
        t.GetPosition(&pos, nullptr);
        return pos == 1230000;
    }));
    EXPECT_EQ(t.Run(1.0f), 0);
    EXPECT_TRUE(Eventually([&] { return t.GetState() == 2; }));
    EXPECT_EQ(t.Pause(), 0);
    EXPECT_TRUE(Eventually([&] { return t.GetState() == 1; }));
    EXPECT_EQ(t.Rewind(), 0);
    EXPECT_TRUE(Eventually([&] { return t.GetState() == 0; }));
    EXPECT_EQ(t.MediaTime(), 0);
    t.Close();
    EXPECT_FALSE(t.Ready());
    EXPECT_EQ(t.Rewind(), 0);  // no worker: returns after its bounded wait
}

TEST(TransitionSource, ReportsOnlyTheFourTransitionKinds) {
    for (auto [kind, has] : {std::pair{1, 1}, {2, 1}, {3, 1}, {23, 1}, {5, 0}, {16, 0}}) {
        EffectSubgraph s;
        s.Effects().Chain().List().Add(MakeEffect(kind, {{0, 100}}).release());
        EXPECT_EQ(s.HasTransition(), has) << kind;
    }
    EffectSubgraph empty;
    EXPECT_EQ(empty.HasTransition(), 0);
}

TEST(TransitionSource, ClockAndDissolveFactor) {
    RecordingGpu gpu;
    EffectSubgraph s;
    s.Effects().SetGpu(&gpu);
    EXPECT_EQ(s.Run(1.0f), -1);  // no thread yet
    ASSERT_EQ(s.Open("", 0, 0), 0);
    ASSERT_TRUE(Eventually([&] { return s.Running(); }));
    // Channel 0 rises from 0 to 100 over the 10 s clip.
    s.Effects().Chain().List().Add(MakeEffect(1, {{0, 100}}).release());
    CompPlayerBind bind = Binding(0, 0, 10000);
    ASSERT_EQ(s.Attach(nullptr, &bind, 0), 0);

    // The clock stands until Run, then moves one frame per composed frame.
    s.GetFrame(nullptr, 0, 0, 0);
    EXPECT_EQ(s.MediaTime(), 0);
    ASSERT_EQ(s.Run(1.0f), 0);
    const int64_t frame = static_cast<int64_t>(ProgramFrameMs() * 10000);
    s.GetFrame(nullptr, 0, 0, 0);
    s.GetFrame(nullptr, 0, 0, 0);
    EXPECT_EQ(s.MediaTime(), 2 * frame);

    GpuCpuBuffer a, b, out;
    const auto factorAt = [&](int64_t t) {
        s.Seek(t, 0, 0, 0);
        gpu.calls.clear();
        EXPECT_EQ(s.RenderTransition(&a, &b, &out), 0);
        EXPECT_EQ(gpu.calls.size(), 1u);
        const EffectCall& c = gpu.calls.at(0).call;
        EXPECT_EQ(c.op, EffectOp::ConstMix);
        EXPECT_EQ(c.src, &a);
        EXPECT_EQ(c.src2, &b);
        EXPECT_EQ(c.dst, &out);
        // The CPU's cross-fade takes the same weight.
        float plain = -9;
        EXPECT_EQ(s.PlainDissolve(&plain), 1);
        EXPECT_EQ(plain, c.numbers.value);
        return c.numbers.value;
    };
    // Not reversed: 1 - (c0 + 0.4999) / 100, unclamped.
    EXPECT_NEAR(factorAt(0), 0.995001f, 1e-6);
    EXPECT_NEAR(factorAt(100000000), -0.004999f, 1e-6);
    SetEffectField<uint8_t>(*s.Effects().Chain().List().GetAt(0), effoff::kReverse, 1);
    EXPECT_NEAR(factorAt(0), 0.004999f, 1e-6);
    // Modes other than the plain cross-fade are drawn on the GPU only; one
    // outside the shader's table plays as the plain one.
    CEffect* dissolve = s.Effects().Chain().List().GetAt(0);
    float plain = 0;
    for (auto [mode, answer] : {std::pair{3.f, 0}, {16.f, 0}, {17.f, 1}, {0.f, 1}}) {
        SetEffectField<float>(*dissolve, effoff::kOption2, mode);
        EXPECT_EQ(s.PlainDissolve(&plain), answer) << mode;
    }

    // A transition whose first effect is no transition renders nothing.
    s.Effects().Chain().List().RemoveAll();
    s.Effects().Chain().List().Add(MakeEffect(5, {{0, 100}}).release());
    gpu.calls.clear();
    EXPECT_EQ(s.RenderTransition(&a, &b, &out), 0);
    EXPECT_TRUE(gpu.calls.empty());
    EXPECT_EQ(s.PlainDissolve(&plain), 0);
    // Nor does a per-source step.
    TestFrame tf;
    EXPECT_EQ(s.ApplyEffect(0, s.Effects().Chain().List().GetAt(0), &tf.frame), 0);
    EXPECT_TRUE(gpu.calls.empty());
    // A dissolve without its channel cannot draw: the mixer cuts.
    s.Effects().Chain().List().RemoveAll();
    s.Effects().Chain().List().Add(MakeEffect(1, {}).release());
    EXPECT_EQ(s.PlainDissolve(&plain), -1);
    EXPECT_EQ(s.RenderTransition(&a, &b, &out), -1);
    s.Close();
}

TEST(TransitionSource, WipeAndPerspectiveSwapTheirInputsByDirection) {
    RecordingGpu gpu;
    EffectSubgraph s;
    s.Effects().SetGpu(&gpu);
    ASSERT_EQ(s.Open("", 0, 0), 0);
    ASSERT_TRUE(Eventually([&] { return s.Running(); }));
    GpuCpuBuffer a, b, out;
    a.iWidth = 1280;
    a.iHeight = 720;
    auto wipe = MakeEffect(2, {{40, 40}, {50, 50}, {10, 10}});
    SetEffectField<uint8_t>(*wipe, effoff::kReverse, 1);
    s.Effects().Chain().List().Add(wipe.release());
    s.RenderTransition(&a, &b, &out);
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(gpu.calls[0].call.op, EffectOp::AlphaWipe);
    EXPECT_EQ(gpu.calls[0].call.src, &b);  // reversed: the inputs change places
    const auto w = gpu.Params<AlphaWipeParams>(0);
    EXPECT_FLOAT_EQ(w.fProgressA, 40 * 2.55f);
    EXPECT_FLOAT_EQ(w.fSoftA, 10 * 0.64f);

    s.Effects().Chain().List().RemoveAll();
    s.Effects().Chain().List().Add(MakeEffect(3, std::vector<Ramp>(9, {50, 50})).release());
    s.RenderTransition(&a, &b, &out);
    ASSERT_EQ(gpu.calls.size(), 2u);
    EXPECT_EQ(gpu.calls[1].call.op, EffectOp::Perspective2);
    EXPECT_EQ(gpu.calls[1].call.src, &b);  // not reversed: b over a
    const auto p = gpu.Params<PerspectiveParams>(1);
    EXPECT_FLOAT_EQ(p.fAspect, 16.0f / 9.0f);
    EXPECT_EQ(p.iWidth, 1280);
    EXPECT_EQ(p.iHeight, 720);
    // Lacking a channel: nothing rendered, -1.
    s.Effects().Chain().List().RemoveAll();
    s.Effects().Chain().List().Add(MakeEffect(3, std::vector<Ramp>(4, {50, 50})).release());
    EXPECT_EQ(s.RenderTransition(&a, &b, &out), -1);
    EXPECT_EQ(gpu.calls.size(), 2u);
    s.Close();
}

// A transition the GPU failed to draw says so: the mixer then cuts instead of showing the
// target's old contents as the mix.
TEST(TransitionSource, AFailedGpuCallIsReportedForEveryKind) {
    RecordingGpu gpu;
    gpu.result = -1;
    EffectSubgraph s;
    s.Effects().SetGpu(&gpu);
    ASSERT_EQ(s.Open("", 0, 0), 0);
    ASSERT_TRUE(Eventually([&] { return s.Running(); }));
    GpuCpuBuffer a, b, out;
    a.iWidth = 1280;
    a.iHeight = 720;
    for (auto [kind, channels] : {std::pair{1, 1}, {2, 3}, {3, 9}, {23, 7}}) {
        SCOPED_TRACE(kind);
        s.Effects().Chain().List().RemoveAll();
        s.Effects().Chain().List().Add(
            MakeEffect(kind, std::vector<Ramp>(size_t(channels), {50, 50})).release());
        gpu.calls.clear();
        EXPECT_EQ(s.RenderTransition(&a, &b, &out), -1);
        EXPECT_EQ(gpu.calls.size(), 1u);
    }
    s.Close();
}

TEST(EffectLayer, AppliesItsListToTheMixedFrameOnly) {
    RecordingGpu gpu;
    ExfLayerSubgraph s;
    s.Effects().SetGpu(&gpu);
    ASSERT_EQ(s.Open("", 0, 0), 0);
    CompPlayerBind bind = Binding(0, 2000, 12000);  // starts at 2 s on the timeline
    ASSERT_EQ(s.Attach(nullptr, &bind, 0), 0);

    TestFrame tf;
    tf.a.iSerial = 7;
    EXPECT_EQ(s.RenderOnto(&tf.frame, 30000000), 0);  // empty list: untouched
    EXPECT_EQ(tf.a.iSerial, 7);
    EXPECT_EQ(tf.frame.gpuBuffer, &tf.a);

    s.Effects().Chain().List().Add(MakeEffect(1, {{0, 100}}).release());
    tf.a.iReadBack = 1;
    EXPECT_EQ(s.RenderOnto(&tf.frame, 30000000), 0);  // 3 s: 1 s into the clip
    ASSERT_EQ(gpu.calls.size(), 1u);
    EXPECT_EQ(tf.a.iReadBack, 0);  // intermediate results stay on the GPU
    EXPECT_NEAR(gpu.Params<SetAlphaParams>(0).fAlphaA, 0.10f, 1e-5);
    GpuCpuBuffer* current = tf.frame.gpuBuffer;
    EXPECT_EQ(current, &tf.b);
    EXPECT_EQ(current->iSerial, 1);
    EXPECT_EQ(current->iState, 2);
    EXPECT_EQ(current->iUploadSerial, current->iSerial);

    MixFrame* audio = nullptr;
    EXPECT_EQ(s.GetAudioBlock(&audio, 0, 0), 0);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->audioBytes, 0);  // silence
    s.Close();
}

TEST(EffectLayer, LateThreadReportsTimeOutAndStillBecomesUsable) {
    ExfLayerSubgraph s;
    EXPECT_EQ(s.Run(1.0f), -1);  // before creation
    s.SetStartHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(900)); });
    EXPECT_EQ(s.Open("late.efx", 0, 0), -2);
    ASSERT_TRUE(Eventually([&] { return s.Running(); }));
    EXPECT_EQ(s.Run(1.0f), 0);
    EXPECT_TRUE(Eventually([&] { return s.GetState() == 2; }));
    EXPECT_EQ(s.Seek(5000000, 1000, 0, 0), 0);
    int64_t t = 0;
    EXPECT_TRUE(Eventually([&] {
        s.GetPosition(&t, nullptr);
        return t == 5000000;
    }));
    EXPECT_EQ(s.Pause(), 0);
    EXPECT_TRUE(Eventually([&] { return s.GetState() == 1; }));
    s.Close();
    EXPECT_EQ(s.GetState(), 0);
}
