// What a damaged timeline file can make an open allocate. This program
// counts every operator new of the process, so it runs on its own: a
// hostile file is refused with a message long before its counts turn into
// hundreds of megabytes, and a genuine project of the same size still opens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/model/tests/ProjectTestUtil.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// Every block carries its size in front so that delete can count it.
constexpr size_t kFront = alignof(std::max_align_t);

void* Take(size_t n) {
    void* raw = std::malloc(n + kFront);
    if (!raw) return nullptr;
    std::memcpy(raw, &n, sizeof n);
    const int64_t live = g_live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return static_cast<char*>(raw) + kFront;
}

void Give(void* p) {
    if (!p) return;
    void* raw = static_cast<char*>(p) - kFront;
    size_t n = 0;
    std::memcpy(&n, raw, sizeof n);
    g_live.fetch_sub(static_cast<int64_t>(n));
    std::free(raw);
}

// Peak of live operator-new bytes above what was live when it started.
struct HeapPeak {
    HeapPeak() : base(g_live.load()) { g_peak.store(base); }
    int64_t Bytes() const { return g_peak.load() - base; }
    int64_t base;
};

void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

constexpr int64_t kMB = 1 << 20;

}  // namespace

void* operator new(size_t n) {
    if (void* p = Take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Take(n);
}
void operator delete(void* p) noexcept {
    Give(p);
}
void operator delete[](void* p) noexcept {
    Give(p);
}
void operator delete(void* p, size_t) noexcept {
    Give(p);
}
void operator delete[](void* p, size_t) noexcept {
    Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Give(p);
}

using namespace ptest;

// 1 MB timeline files of 200,000 clips, each stored as a record of a single
// byte: every count fits the file, but the clips would cost over half a
// gigabyte. Spread over many tracks, the clips of the first tracks are
// allocated before the allowance of the whole file runs out.
TEST(OpenMemory, HostileTimelineIsRefusedWithinABoundedHeap) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
    }
    const std::string timeline = base + "Gala/Database/Timeline/Timeline1.Hxt";
    struct Shape {
        int32_t tracks;
        int32_t clipsPerTrack;
    };
    for (const Shape shape : {Shape{1, 200000}, Shape{100, 2000}}) {
        SCOPED_TRACE(std::to_string(shape.tracks) + " tracks");
        std::vector<uint8_t> bytes(4 + 1028, 0);
        PutI32(bytes, 0, 1028);
        PutI32(bytes, 4 + 696, shape.tracks);
        for (int32_t t = 0; t < shape.tracks; ++t) {
            std::vector<uint8_t> track(4 + 431, 0);
            PutI32(track, 0, 431);
            PutI32(track, 4 + 222, shape.clipsPerTrack);
            bytes.insert(bytes.end(), track.begin(), track.end());
            for (int32_t i = 0; i < shape.clipsPerTrack; ++i) {
                const uint8_t clip[5] = {1, 0, 0, 0, 0};
                bytes.insert(bytes.end(), clip, clip + 5);
            }
        }
        WriteBytes(timeline, bytes);
        ASSERT_LT(FileSize(timeline), 1100000);

        CProject p;
        int rc = 0;
        int64_t peak = 0;
        {
            HeapPeak heap;
            rc = p.Open(path.c_str());
            peak = heap.Bytes();
        }
        EXPECT_EQ(rc, -1);
        EXPECT_NE(p.GetLastError().find("Timeline1.Hxt"), std::string::npos) << p.GetLastError();
        EXPECT_NE(p.GetLastError().find("memory"), std::string::npos) << p.GetLastError();
        // The file's own buffer (1 MB, from malloc) comes on top of this.
        EXPECT_LT(peak, 49 * kMB) << "peak heap of the refused open: " << peak;
        std::printf("refused open, %d tracks: peak heap %.1f MB\n", shape.tracks,
                    static_cast<double>(peak) / kMB);
    }
}

// A genuine project with as many stored bytes opens, and its heap stays a
// small multiple of its files.
TEST(OpenMemory, GenuineProjectOfTheSameSizeOpens) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base, 80);
    }
    const int64_t fileBytes = FileSize(base + "Gala/Database/Timeline/Timeline1.Hxt");
    ASSERT_GT(fileBytes, 1000000);
    CProject p;
    int64_t peak = 0;
    {
        HeapPeak heap;
        ASSERT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
        peak = heap.Bytes();
    }
    EXPECT_LT(peak, 8 * fileBytes)
        << "peak heap " << peak << " for " << fileBytes << " stored bytes";
    std::printf("genuine open: %.1f MB stored, peak heap %.1f MB\n",
                static_cast<double>(fileBytes) / kMB, static_cast<double>(peak) / kMB);
}
