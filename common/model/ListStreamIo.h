// Stream read and write of the model's owning pointer lists: every list
// stores its items back to back, the count kept in the owner's record.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/RecordStream.h"

class CMemFileStream;

namespace hx::model {

// The item's own Write and Read, for lists whose items store themselves;
// other lists pass their record functions (item pointer, stream).
struct ItemWrite {
    template <class Item>
    int operator()(Item* item, CMemFileStream* stream) const {
        return item->Write(stream);
    }
};
struct ItemRead {
    template <class Item>
    int operator()(Item* item, CMemFileStream* stream) const {
        return item->Read(stream);
    }
};

// Writes the non-null items in order under lock; 0, or -1 for a null stream
// or at the first item that fails.
template <class Item, class WriteFn = ItemWrite>
int WriteListItems(CMemFileStream* stream, CLockObj& lock, const std::vector<Item*>& items,
                   WriteFn write = {}) {
    if (!stream) return -1;
    CLockGuard g(lock, 0);
    for (Item* item : items)
        if (item && write(item, stream) != 0) return -1;
    return 0;
}

// What one item read into a list costs on the heap: the object, what its
// constructor allocates (an item declares that as kOwnedHeapBytes), its
// slot in the list and the allocator's own share.
template <class Item>
int64_t ItemFootprint() {
    int64_t n = static_cast<int64_t>(sizeof(Item) + sizeof(Item*)) + kHeapBlockOverhead;
    if constexpr (requires { Item::kOwnedHeapBytes; }) n += Item::kOwnedHeapBytes;
    return n;
}

// Appends count items read from the stream to items (which the caller has
// just emptied) under lock. A count the stream cannot hold, or whose items
// would pass the stream's read allowance, is refused before anything is
// allocated and counts no change. Otherwise the read stops at the first item
// that fails (-1; that item is dropped, those before it stay) and modCount
// goes up once either way.
template <class Item, class Counter, class ReadFn = ItemRead>
int ReadListItems(CMemFileStream* stream, int64_t count, CLockObj& lock, std::vector<Item*>& items,
                  Counter& modCount, ReadFn read = {}) {
    if (!CountFits(stream, count) || !ChargeItems(stream, count, ItemFootprint<Item>())) return -1;
    int rc = 0;
    CLockGuard g(lock, 0);
    for (int64_t i = 0; i < count; ++i) {
        auto item = std::make_unique<Item>();
        if (read(item.get(), stream) != 0) {
            rc = -1;
            break;
        }
        items.push_back(item.release());
    }
    ++modCount;
    return rc;
}

}  // namespace hx::model
