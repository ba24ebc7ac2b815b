/*
 * Checks the millisecond tick arithmetic across its 32-bit wrap, the nanosecond clocks, and the
 * per-stage time totals. The tick offset and the stage totals outlive a single test, so the tests
 * that use them put them back or clear them.
 */
#include <gtest/gtest.h>

#include "platform/core/Clock.h"
#include "platform/core/StageTimes.h"
#include "common/testing/WaitFor.h"

namespace {

TEST(Clock, ElapsedAcrossTheWrap) {
    struct Case {
        uint32_t from, to, elapsed;
    } cases[] = {
        {100, 250, 150}, {0xFFFFFF00u, 0x00000100u, 0x200u},      {0xFFFFFFFFu, 0u, 1u},
        {0u, 0u, 0u},    {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
    };
    // The second case runs 0x100 ticks up to the wrap and 0x100 past it, 0x200 in all; the last is
    // the longest span 32 bits can hold.
    for (const Case& c : cases)
        EXPECT_EQ(hx::elapsedMs(c.from, c.to), c.elapsed) << c.from << "->" << c.to;
    EXPECT_TRUE(hx::tickAfter(5u, 0xFFFFFFF0u));
    EXPECT_FALSE(hx::tickAfter(0xFFFFFFF0u, 5u));
}

TEST(Clock, TimeGetTimeWrapsAndElapsedStaysRight) {
    // Put the tick 50 ms before the wrap, then measure a 100 ms sleep across it.
    const uint32_t now = hx::timeGetTime();
    hx::setTimeGetTimeOffsetForTesting(0xFFFFFFFFu - 49u - now);
    const uint32_t before = hx::timeGetTime();
    hx::sleepMs(100);
    const uint32_t after = hx::timeGetTime();
    hx::setTimeGetTimeOffsetForTesting(0);
    EXPECT_GT(before, 0xFFFF0000u);
    EXPECT_LT(after, 0x10000u);  // wrapped
    // A wrap taken wrongly reads as some 49 days.
    EXPECT_GE(hx::elapsedMs(before, after), 99u);
    // The upper bound is loose on purpose, since a loaded machine may sleep far longer than asked.
    EXPECT_LT(hx::elapsedMs(before, after), static_cast<uint32_t>(hx::testing::kHangLimitMs));
}

TEST(Clock, HiresIsMonotonicAndSleepUntilWaits) {
    const int64_t a = hx::hiresNowNs();
    hx::sleepUntilNs(a + 20'000'000);
    const int64_t b = hx::hiresNowNs();
    EXPECT_GE(b - a, 20'000'000);
    // Checks the unit: a wall time in microseconds or milliseconds would fall far below this
    // bound.
    EXPECT_GT(hx::wallNowNs(), 1'600'000'000LL * 1'000'000'000LL);
}

}  // namespace

TEST(StageTimes, CountOnlyWhileSwitchedOnAndTakingResets) {
    // Discards what earlier tests may have added.
    hx::stageTimesTake();
    hx::stageAdd(hx::Stage::Mix, 5);
    EXPECT_EQ(hx::stageTimesTake().count[int(hx::Stage::Mix)], 0);
    hx::stageTimesEnable(true);
    hx::stageAdd(hx::Stage::Mix, 2000000);
    hx::stageAdd(hx::Stage::Mix, 4000000);
    { hx::StageTimer t(hx::Stage::Decode); }
    const hx::StageTotals t = hx::stageTimesTake();
    hx::stageTimesEnable(false);
    EXPECT_EQ(t.count[int(hx::Stage::Mix)], 2);
    // 2,000,000 ns and 4,000,000 ns over two counts average 3 ms.
    EXPECT_DOUBLE_EQ(t.msPer(hx::Stage::Mix), 3.0);
    EXPECT_EQ(t.count[int(hx::Stage::Decode)], 1);
    EXPECT_EQ(hx::stageTimesTake().count[int(hx::Stage::Mix)], 0);
    EXPECT_STREQ(hx::stageName(hx::Stage::ReadBack), "read-back");
}
