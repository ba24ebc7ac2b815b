/*
 * Shrinks a byte range to the whole pages inside it and passes those to madvise, whose result is
 * ignored because the advice is optional.
 */
#include "platform/core/Pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace hx {
namespace {

// Runs advise on the whole pages inside the range, when there are any.
template <class Advise>
void wholePages(void* block, size_t from, size_t to, Advise advise) {
    const long size = sysconf(_SC_PAGESIZE);
    if (!block || size <= 0 || to <= from) return;
    const uintptr_t page = static_cast<uintptr_t>(size);
    const uintptr_t base = reinterpret_cast<uintptr_t>(block);
    // The start rounds up and the end down. With 4096-byte pages, base 4196, from 0 and to 10000
    // give 8192 and 12288: one page. A range within a single page leaves nothing.
    const uintptr_t begin = (base + from + page - 1) / page * page;
    const uintptr_t end = (base + to) / page * page;
    if (end > begin) advise(reinterpret_cast<void*>(begin), size_t(end - begin));
}

}  // namespace

void releasePages(void* block, size_t from, size_t to) {
    wholePages(block, from, to,
               [](void* begin, size_t bytes) { madvise(begin, bytes, MADV_DONTNEED); });
}

void prefaultPages(void* block, size_t from, size_t to) {
#ifdef MADV_POPULATE_WRITE
    wholePages(block, from, to,
               [](void* begin, size_t bytes) { madvise(begin, bytes, MADV_POPULATE_WRITE); });
#else
    (void)block;
    (void)from;
    (void)to;
#endif
}

}  // namespace hx
