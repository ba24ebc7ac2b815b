#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/core/LowerBoundFrom.h"

// Whatever the guess (right, one short, far off, past the end), the answer is
// std::lower_bound's: on runs of equal keys, before the first key, past the
// last, and on an empty range.
TEST(LowerBoundFrom, AnyGuessGivesTheLowerBound) {
    const std::vector<std::vector<int>> ranges = {{}, {5}, {1, 3, 3, 3, 7, 9}, {2, 2, 2}};
    for (const std::vector<int>& items : ranges)
        for (int key = -1; key <= 10; ++key) {
            const size_t want = static_cast<size_t>(
                std::lower_bound(items.begin(), items.end(), key) - items.begin());
            for (size_t guess = 0; guess <= items.size() + 2; ++guess)
                EXPECT_EQ(LowerBoundFrom(items, guess, key, std::less<int>()), want)
                    << "key " << key << " guess " << guess << " of " << items.size();
        }
}
