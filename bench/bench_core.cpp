// Core utilities: the uncontended lock against std::mutex, and whole-file
// memory streams against plain fwrite/fread on a 100 MB file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/LockObj.h"
#include "common/core/MemFileStream.h"

namespace {

// Sets each project class against its library counterpart doing the same work, so that two
// neighbouring results can be compared. The file benchmarks share two statics built on first use,
// the folder behind Dir() and the bytes behind Payload(), and reach both before their timed loops,
// which keeps that setup out of the figures. They skip when the folder could not be made. Each
// read benchmark first writes its own input, so it does not depend on a write benchmark having
// run.
constexpr int64_t kFileBytes = 100LL * 1024 * 1024;

// The C library takes shortcuts in its mutex while a process has only one
// thread; the program never runs single-threaded, so neither do these.
void EnsureMultiThreaded() {
    // The static's initialiser runs once per process, so the thread is started and joined on the
    // first call alone. Callers do this ahead of their loops, outside the timing.
    static const bool once = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)once;
}

void BM_LockObjUncontended(benchmark::State& state) {
    EnsureMultiThreaded();
    CLockObj lock;
    for (auto _ : state) {
        lock.Lock(1);
        lock.Unlock();
    }
}
BENCHMARK(BM_LockObjUncontended);

void BM_StdMutexUncontended(benchmark::State& state) {
    EnsureMultiThreaded();
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutexUncontended);

// A private temporary folder, removed with its files at exit.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_core.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated copy of the pattern. On failure path_ stays empty, which ok() reports
        // and the destructor takes as nothing to remove.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~TempDir() {
        if (path_.empty()) return;
        std::remove((path_ + "/mem.bin").c_str());
        std::remove((path_ + "/plain.bin").c_str());
        rmdir(path_.c_str());
    }
    std::string File(const char* name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

TempDir& Dir() {
    static TempDir dir;
    return dir;
}

const std::vector<char>& Payload() {
    static const std::vector<char> data = [] {
        std::vector<char> d(static_cast<size_t>(kFileBytes));
        // Keeps the low byte of i * 131: 0, 131, then 262 - 256 = 6. As 131 is odd, each run of
        // 256 bytes holds every byte value once before the pattern repeats.
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 131);
        return d;
    }();
    return data;
}

void BM_MemFileStreamWrite100MB(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("mem.bin");
    const std::vector<char>& data = Payload();
    for (auto _ : state) {
        // Without this, every pass after the first would load the file left by the one before. The
        // removal is part of the measured time.
        std::remove(path.c_str());
        CMemFileStream s;
        if (s.Load(path.c_str(), false) != 0) return state.SkipWithError("load failed");
        // Written in record-sized pieces, as the record writers do.
        constexpr int64_t kPiece = 1 << 20;
        // WriteRange takes a start and an end offset, not a length. 104857600 / 1048576 is exactly
        // 100, so the last piece ends at the end of the payload; a size that did not divide evenly
        // would read past it.
        for (int64_t at = 0; at < kFileBytes; at += kPiece)
            s.WriteRange(at, at + kPiece, data.data() + at);
        // Free is called here rather than left to the destructor so that its result can be checked
        // and its cost falls inside the iteration.
        if (s.Free() != 0) return state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_MemFileStreamWrite100MB)->Unit(benchmark::kMillisecond);

void BM_FwriteWrite100MB(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("plain.bin");
    const std::vector<char>& data = Payload();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return state.SkipWithError("open failed");
        constexpr size_t kPiece = 1 << 20;
        for (size_t at = 0; at < data.size(); at += kPiece)
            std::fwrite(data.data() + at, 1, kPiece, f);
        // fclose flushes what stdio still buffers, so it belongs in the timed loop with the
        // writes.
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FwriteWrite100MB)->Unit(benchmark::kMillisecond);

void BM_MemFileStreamRead100MB(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("mem.bin");
    {
        // Written before the loop, so only loading and copying out are timed.
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return state.SkipWithError("open failed");
        std::fwrite(Payload().data(), 1, Payload().size(), f);
        std::fclose(f);
    }
    std::vector<char> piece(1 << 20);
    for (auto _ : state) {
        CMemFileStream s;
        if (s.Load(path.c_str(), true) != 0) return state.SkipWithError("load failed");
        for (int64_t at = 0; at < kFileBytes; at += static_cast<int64_t>(piece.size()))
            s.ReadRange(at, at + static_cast<int64_t>(piece.size()), piece.data());
        // Makes the compiler treat the buffer as used, so it cannot drop the copies into it.
        benchmark::DoNotOptimize(piece.data());
        s.Free();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_MemFileStreamRead100MB)->Unit(benchmark::kMillisecond);

void BM_FreadRead100MB(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("plain.bin");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return state.SkipWithError("open failed");
        std::fwrite(Payload().data(), 1, Payload().size(), f);
        std::fclose(f);
    }
    std::vector<char> piece(1 << 20);
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return state.SkipWithError("open failed");
        // The file is a whole number of pieces, so 100 reads come back full and the 101st returns
        // 0 and ends the loop. A shorter last piece would also end it, without reaching
        // DoNotOptimize.
        while (std::fread(piece.data(), 1, piece.size(), f) == piece.size())
            benchmark::DoNotOptimize(piece.data());
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_FreadRead100MB)->Unit(benchmark::kMillisecond);

// Opening a small record file (a timeline of a few clips) to read it: the
// stream's buffer against a plain fread of the same file.
constexpr size_t kSmallFileBytes = 16 * 1024;

bool WriteSmallFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(Payload().data(), 1, kSmallFileBytes, f);
    // Closing flushes the remaining buffered bytes, so an error at that point also makes the
    // caller skip.
    return std::fclose(f) == 0;
}

void BM_MemFileStreamLoadSmallFile(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("small.bin");
    if (!WriteSmallFile(path)) return state.SkipWithError("write failed");
    for (auto _ : state) {
        // The stream lives for one iteration, so its construction and destruction are counted
        // along with Load.
        CMemFileStream s;
        if (s.Load(path.c_str(), true) != 0) return state.SkipWithError("load failed");
        benchmark::DoNotOptimize(s.Data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSmallFileBytes));
}
BENCHMARK(BM_MemFileStreamLoadSmallFile)->Unit(benchmark::kMicrosecond);

void BM_FreadSmallFile(benchmark::State& state) {
    if (!Dir().ok()) return state.SkipWithError("no temporary folder");
    const std::string path = Dir().File("small.bin");
    if (!WriteSmallFile(path)) return state.SkipWithError("write failed");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return state.SkipWithError("open failed");
        // Allocated and zero-filled inside the loop on purpose: a reader needing its own buffer
        // pays for it on each open.
        std::vector<char> buf(kSmallFileBytes);
        benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSmallFileBytes));
}
BENCHMARK(BM_FreadSmallFile)->Unit(benchmark::kMicrosecond);

}  // namespace
