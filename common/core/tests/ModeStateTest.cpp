#include "common/core/ModeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// What the binding side saw, in order.
struct Engine {
    std::string log;
    std::function<void()> Bind(const char* what) {
        return [this, what] { log += std::string("bind ") + what + ";"; };
    }
    std::function<void()> Unbind(const char* what) {
        return [this, what] { log += std::string("unbind ") + what + ";"; };
    }
};

// Every way out of the mode lets the binding go once; staying in it keeps it.
TEST(ModeState, EveryEndOfTheModeReleasesItsBindingOnce) {
    struct Case {
        const char* name;
        std::function<void(hx::ModeState&, const void* owner)> end;
    } cases[] = {
        {"another state", [](hx::ModeState& s, const void*) { s = 4; }},
        {"idle", [](hx::ModeState& s, const void*) { s.store(0); }},
        {"released", [](hx::ModeState& s, const void*) { s.Release(); }},
        {"its owner ends", [](hx::ModeState& s, const void* o) { s.EndHeldBy(o); }},
        {"ended by anyone", [](hx::ModeState& s, const void*) { s.EndHeld(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        hx::ModeState state;
        int owner = 0;
        state = 9;
        state.Hold(9, &owner, e.Bind("a"), e.Unbind("a"));
        state = 9;  // the same mode goes on
        EXPECT_EQ(e.log, "bind a;");
        EXPECT_TRUE(state.Holding());
        c.end(state, &owner);
        EXPECT_EQ(e.log, "bind a;unbind a;");
        EXPECT_FALSE(state.Holding());
        state = 0;
        state.Release();
        EXPECT_EQ(e.log, "bind a;unbind a;");
    }
}

TEST(ModeState, EndingTheModeStoresIdleOnlyForTheModeThatHolds) {
    Engine e;
    hx::ModeState state;
    int owner = 0, other = 0;
    state = 9;
    state.Hold(9, &owner, e.Bind("a"), e.Unbind("a"));
    state.EndHeldBy(&other);  // not its binding
    EXPECT_EQ(state.load(), 9);
    EXPECT_EQ(e.log, "bind a;");
    state.EndHeldBy(&owner);
    EXPECT_EQ(state.load(), 0);
    EXPECT_EQ(e.log, "bind a;unbind a;");
    // Nothing held: a mode running stays.
    state = 10;
    state.EndHeld();
    EXPECT_EQ(state.load(), 10);
}

// The engine has one bound set: the earlier binding goes before the next is
// made, never after it.
TEST(ModeState, ASecondHoldReleasesTheFirstBeforeBinding) {
    Engine e;
    hx::ModeState state;
    state = 9;
    state.Hold(9, nullptr, e.Bind("a"), e.Unbind("a"));
    state.Hold(9, nullptr, e.Bind("b"), e.Unbind("b"));
    EXPECT_EQ(e.log, "bind a;unbind a;bind b;");
    state = 0;
    EXPECT_EQ(e.log, "bind a;unbind a;bind b;unbind b;");
}

TEST(ModeState, TheHolderEndingReleases) {
    Engine e;
    {
        hx::ModeState state(3);
        state.Hold(3, nullptr, e.Bind("a"), e.Unbind("a"));
    }
    EXPECT_EQ(e.log, "bind a;unbind a;");
}

// A mode that ended before its binding was made binds nothing.
TEST(ModeState, AModeThatEndedBindsNothing) {
    Engine e;
    hx::ModeState state(0);
    state.Hold(9, nullptr, e.Bind("a"), e.Unbind("a"));
    EXPECT_EQ(e.log, "");
    EXPECT_FALSE(state.Holding());
}

// The mode ended on another thread around the binding: whatever the order,
// nothing stays bound once it has ended, and nothing is released twice.
TEST(ModeState, AModeEndedOnAnotherThreadLeavesNothingBound) {
    for (int round = 0; round < 500; ++round) {
        hx::ModeState state(9);
        std::atomic<int> binds{0}, unbinds{0};
        std::thread other([&] { state = 0; });
        state.Hold(
            9, nullptr, [&] { ++binds; }, [&] { ++unbinds; });
        other.join();
        EXPECT_EQ(binds.load(), unbinds.load()) << "round " << round;
        EXPECT_FALSE(state.Holding());
    }
}

}  // namespace
