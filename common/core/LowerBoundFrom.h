// std::lower_bound over a sorted random-access range, trying first the place
// a caller guesses: a walk that asks for keys mostly in the range's own order
// (a timeline's clips met in the order they were made) passes its last answer,
// or the place after it, and most lookups then cost two comparisons instead of
// a search over thousands of items.
#pragma once

#include <algorithm>
#include <cstddef>

// The index of the first item not before key (less(item, key) false), as
// std::lower_bound gives it; guess is checked first, any guess is safe.
template <class Items, class Key, class Less>
size_t LowerBoundFrom(const Items& items, size_t guess, const Key& key, Less less) {
    const size_t n = items.size();
    if (guess <= n && (guess == 0 || less(items[guess - 1], key)) &&
        (guess == n || !less(items[guess], key)))
        return guess;
    return static_cast<size_t>(std::lower_bound(items.begin(), items.end(), key, less) -
                               items.begin());
}
