// std::sort for ranges that are mostly kept in order already (a track's clips
// in time order, ids in the order clips were made): one linear check, and the
// sort only when it fails.
#pragma once

#include <algorithm>
#include <functional>

template <class It, class Less = std::less<>>
void SortUnlessSorted(It first, It last, Less less = {}) {
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
}
