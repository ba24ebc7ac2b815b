// The output graph's pacing renderer: how late a pulled frame is, read on the
// streaming thread while the graph's state changes on another.
#include <functional>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "platform/dshow/BaseClock.h"
#include "plugins/framework/PaceRenderer.h"

namespace {

// A clock at a fixed time. The first time it is asked, a hook runs inside
// GetTime first: what another thread does while a streaming thread waits for
// the clock's answer, made to happen at exactly that moment.
class PaceHookClock : public CBaseReferenceClock {
public:
    explicit PaceHookClock(REFERENCE_TIME now)
        : CBaseReferenceClock("hook clock", nullptr, &made_), now_(now) {}
    ~PaceHookClock() override { StopAdviseThread(); }
    REFERENCE_TIME GetPrivateTime() override {
        if (std::function<void()> hook = std::exchange(hook_, {})) hook();
        return now_;
    }
    std::function<void()> hook_;

private:
    HRESULT made_ = S_OK;
    const REFERENCE_TIME now_;
};

}  // namespace

// The graph runs again on another clock while the first is being asked the
// time: the renderer lets go of the first, which the test no longer holds,
// but the read under way keeps it until it has its answer (under the address
// sanitizer a read of a released clock fails here). Each answer belongs to
// the run whose clock gave it.
TEST(PaceRenderer, ARunOnAnotherClockDuringAReadKeepsTheClockReadUntilItAnswers) {
    HRESULT made = S_OK;
    auto* renderer = new COutputPaceRenderer(&made);
    renderer->AddRef();
    ASSERT_TRUE(SUCCEEDED(made));
    EXPECT_FALSE(renderer->LateBy(0)) << "a stopped renderer has no clock to be late by";

    auto* first = new PaceHookClock(50000000);
    auto* second = new PaceHookClock(70000000);
    first->AddRef();
    second->AddRef();
    ASSERT_EQ(renderer->SetSyncSource(first), S_OK);
    ASSERT_TRUE(SUCCEEDED(renderer->Run(10000000)));
    first->hook_ = [&] {
        renderer->Stop();
        renderer->SetSyncSource(second);
        renderer->Run(20000000);
    };
    first->Release();  // the renderer's references keep it

    const std::optional<REFERENCE_TIME> during = renderer->LateBy(400000);
    ASSERT_TRUE(during);
    EXPECT_EQ(*during, 50000000 - (10000000 + 400000));
    const std::optional<REFERENCE_TIME> after = renderer->LateBy(400000);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 70000000 - (20000000 + 400000));

    renderer->Stop();
    EXPECT_FALSE(renderer->LateBy(0));
    renderer->SetSyncSource(nullptr);
    renderer->Release();
    second->Release();
}
