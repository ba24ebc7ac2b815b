// Where clips live in memory. An edit of a long timeline makes thousands of
// clips at once (an undo snapshot keeps every clip the edit replaced), and
// touching that much fresh memory page by page costs more than the edit
// itself. Clips are therefore cut from slabs of one huge page each (where
// the system gives huge pages, one fault maps a whole slab), and a dropped
// clip's block goes back to its slab for the next clip made. A slab whose
// clips are all gone is kept while few such slabs are kept, else freed.
#include <cstdint>
#include <mutex>
#include <new>

#include <sys/mman.h>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The leak checker looks for pointers in the heap it knows; the slabs are
// mapped beside it, and what their clips own must still count as reachable.
#define CLIP_SLAB_WATCHED(addr, size) __lsan_register_root_region(addr, size)
#define CLIP_SLAB_UNWATCHED(addr, size) __lsan_unregister_root_region(addr, size)
#else
#define CLIP_SLAB_WATCHED(addr, size) ((void)(addr), (void)(size))
#define CLIP_SLAB_UNWATCHED(addr, size) ((void)(addr), (void)(size))
#endif

#include "common/model/Component.h"

namespace {

constexpr size_t kSlabBytes = size_t{2} << 20;
// Blocks start on cache lines; the first block of a slab holds its record.
constexpr size_t kBlockBytes = (sizeof(CComponent) + 63) & ~size_t{63};
constexpr size_t kBlocksPerSlab = kSlabBytes / kBlockBytes;
constexpr size_t kEmptySlabsKept = 8;
// A dropped block keeps its link to the next free block in its first bytes.
constexpr size_t kLinkBytes = 8;
static_assert(kBlocksPerSlab > 1);

struct Slab {
    void* freeBlocks = nullptr;  // dropped blocks, linked through their first bytes
    size_t carved = 1;  // blocks handed out at least once; block 0 is this record
    size_t live = 0;  // blocks holding a clip
    Slab* prev = nullptr;  // in the list of slabs with room
    Slab* next = nullptr;
    bool listed = false;

    bool HasRoom() const { return freeBlocks != nullptr || carved < kBlocksPerSlab; }
};

Slab* SlabOf(void* p) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(kSlabBytes - 1));
}

// Never destroyed: clips may be dropped during the program's exit after any
// static object has gone.
struct Slabs {
    std::mutex lock;
    Slab* withRoom = nullptr;  // slabs that can give a block
    size_t emptyKept = 0;  // slabs with room and no clip
    size_t slabCount = 0;
    size_t idleBlocks = 0;  // blocks with room for a clip, in every slab kept

    void Link(Slab* s) {
        s->prev = nullptr;
        s->next = withRoom;
        if (withRoom) withRoom->prev = s;
        withRoom = s;
        s->listed = true;
    }
    void Unlink(Slab* s) {
        if (s->prev) s->prev->next = s->next;
        if (s->next) s->next->prev = s->prev;
        if (withRoom == s) withRoom = s->next;
        s->prev = s->next = nullptr;
        s->listed = false;
    }
};

Slabs& TheSlabs() {
    static Slabs* slabs = new Slabs();
    return *slabs;
}

// A slab is mapped on its own, aligned to its size (a block finds its slab
// by its address): twice the size is mapped and what lies outside the
// aligned slab given back at once. (An aligned heap block would keep the
// whole double mapping on the heap's books.)
Slab* NewSlab() {
    void* raw =
        mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (at + kSlabBytes - 1) & ~(kSlabBytes - 1);
    const size_t head = start - at;
    if (head) munmap(raw, head);
    if (kSlabBytes - head) munmap(reinterpret_cast<void*>(start + kSlabBytes), kSlabBytes - head);
    void* memory = reinterpret_cast<void*>(start);
    madvise(memory, kSlabBytes, MADV_HUGEPAGE);  // a hint: refused, the slab still works
    CLIP_SLAB_WATCHED(memory, kSlabBytes);
    // The blocks stay unreadable until they hold a clip.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(memory) + kBlockBytes, kSlabBytes - kBlockBytes);
    return new (memory) Slab();
}

}  // namespace

void* CComponent::operator new(std::size_t size) {
    if (size != sizeof(CComponent)) return ::operator new(size);
    Slabs& slabs = TheSlabs();
    {
        std::lock_guard<std::mutex> g(slabs.lock);
        Slab* s = slabs.withRoom;
        if (!s) {
            s = NewSlab();
            if (!s) throw std::bad_alloc();
            slabs.Link(s);
            slabs.emptyKept++;
            slabs.slabCount++;
            slabs.idleBlocks += kBlocksPerSlab - 1;
        }
        void* p = nullptr;
        if (s->freeBlocks) {
            p = s->freeBlocks;
            ASAN_UNPOISON_MEMORY_REGION(p, kBlockBytes);
            s->freeBlocks = *static_cast<void**>(p);
        } else {
            p = reinterpret_cast<char*>(s) + s->carved * kBlockBytes;
            ASAN_UNPOISON_MEMORY_REGION(p, kBlockBytes);
            ++s->carved;
        }
        if (s->live++ == 0) slabs.emptyKept--;
        slabs.idleBlocks--;
        if (!s->HasRoom()) slabs.Unlink(s);
        return p;
    }
}

void CComponent::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size != sizeof(CComponent)) {
        ::operator delete(p);
        return;
    }
    Slabs& slabs = TheSlabs();
    Slab* gone = nullptr;
    {
        std::lock_guard<std::mutex> g(slabs.lock);
        Slab* s = SlabOf(p);
        *static_cast<void**>(p) = s->freeBlocks;
        s->freeBlocks = p;
        // A dropped clip's memory stays unreadable until it is reused.
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + kLinkBytes, kBlockBytes - kLinkBytes);
        slabs.idleBlocks++;
        if (!s->listed) slabs.Link(s);
        if (--s->live == 0) {
            if (slabs.emptyKept < kEmptySlabsKept) {
                slabs.emptyKept++;
            } else {
                slabs.Unlink(s);
                slabs.slabCount--;
                slabs.idleBlocks -= kBlocksPerSlab - 1;
                gone = s;
            }
        }
    }
    if (gone) {
        ASAN_UNPOISON_MEMORY_REGION(gone, kSlabBytes);
        gone->~Slab();
        CLIP_SLAB_UNWATCHED(gone, kSlabBytes);
        munmap(gone, kSlabBytes);
    }
}

int64_t CComponent::IdleClipBytes() {
    Slabs& slabs = TheSlabs();
    std::lock_guard<std::mutex> g(slabs.lock);
    // Each slab's record block and the tail too short for a block hold no clip.
    const size_t perSlab = kSlabBytes - (kBlocksPerSlab - 1) * kBlockBytes;
    return static_cast<int64_t>(slabs.idleBlocks * kBlockBytes + slabs.slabCount * perSlab);
}

int64_t CComponent::ClipSlabBytes() {
    Slabs& slabs = TheSlabs();
    std::lock_guard<std::mutex> g(slabs.lock);
    return static_cast<int64_t>(slabs.slabCount * kSlabBytes);
}
