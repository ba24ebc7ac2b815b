// Advice to the kernel about the whole pages inside a block of memory. A
// block from the heap shares its first and last page with its neighbours
// (and with the allocator's own words), so only the pages lying wholly
// inside [block + from, block + to) are ever named.
#pragma once

#include <cstddef>

namespace hx {

// Gives those pages back to the system: they hold no memory until written
// again and read as zeros until then. For a buffer whose contents are done
// with but which stays allocated.
void releasePages(void* block, size_t from, size_t to);

// Faults those pages in with one call instead of one fault per page on the
// first writes (best effort: a kernel without the advice leaves them).
void prefaultPages(void* block, size_t from, size_t to);

}  // namespace hx
