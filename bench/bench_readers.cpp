// Readers fed crafted files that claim far more than they hold: a timeline
// of the largest size the reader takes, of tiny clip records (a size and one byte each, as many as the
// timeline reader's allowance admits) and a 4 MB
// recode list claiming a million items (empty records). Each reports whether
// the load was refused and the process's peak resident memory after it
// (peak_mb); run one filter per process to read its own peak
// (/usr/bin/time -v gives the same figure from outside).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "common/model/ListStreamIo.h"
#include "tools/recode/ConvList.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
    const fs::path dir =
        fs::temp_directory_path() / ("bench_readers_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

double PeakMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void PutI32(std::vector<char>& b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

// A saved empty timeline with one track of tiny clip records (a size and one
// byte each), as many as the timeline reader's allowance admits for a file
// of the largest size it takes, then padding up to that size: the most a
// timeline file can make its reader allocate.
std::string DenseClipTimeline() {
    const fs::path path = Folder() / "dense.Hxt";
    CTimeline t;
    t.tracks.RemoveAll();
    t.tracks.Add(new CTrack());
    if (SaveTimelineToFile(&t, path.c_str(), 1) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t headerEnd = 4 + 1028, trackEnd = headerEnd + 4 + 431;
    b.resize(trackEnd);
    const int64_t target = CTimeline::kMaxFileBytes;
    const int64_t allowance =
        CTimeline::kReadAllowanceFloor + CTimeline::kReadAllowancePerByte * target;
    const int32_t clips =
        static_cast<int32_t>(allowance / hx::model::ItemFootprint<CComponent>() * 95 / 100);
    PutI32(b, 4 + 733, 0);  // no marks
    PutI32(b, headerEnd + 4 + 222, clips);
    const char record[5] = {1, 0, 0, 0, 0};
    b.reserve(static_cast<size_t>(target));
    for (int32_t i = 0; i < clips; ++i) b.insert(b.end(), record, record + 5);
    b.resize(static_cast<size_t>(target), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(b.data(), static_cast<std::streamsize>(b.size()));
    return path.string();
}

// A list header claiming a million items, and a million empty records.
std::string MillionItemList() {
    const fs::path path = Folder() / "million.RECO";
    const int32_t count = 1000000;
    std::vector<char> b(sizeof(ConvListFileHeader) + 4 * static_cast<size_t>(count), 0);
    ConvListFileHeader h{};
    h.headerSize = sizeof h;
    std::memcpy(h.tag, "DAY", 4);
    h.count = count;
    std::memcpy(b.data(), &h, sizeof h);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(b.data(), static_cast<std::streamsize>(b.size()));
    return path.string();
}

void BM_DenseTimeline(benchmark::State& state) {
    const std::string path = DenseClipTimeline();
    int rc = 0;
    for (auto _ : state) {
        CTimeline t;
        rc = LoadTimelineFile(&t, path.c_str());
        benchmark::DoNotOptimize(rc);
    }
    state.counters["refused"] = rc != 0 ? 1 : 0;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
    state.counters["peak_mb"] = PeakMb();
    fs::remove_all(fs::path(path).parent_path());
}

void BM_RecoClaimingAMillionItems(benchmark::State& state) {
    const std::string path = MillionItemList();
    int rc = 0;
    for (auto _ : state) {
        XDbConvList list;
        rc = list.LoadFromFile(path);
        benchmark::DoNotOptimize(rc);
    }
    state.counters["refused"] = rc != 0 ? 1 : 0;
    state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
    state.counters["peak_mb"] = PeakMb();
    fs::remove_all(fs::path(path).parent_path());
}

}  // namespace

BENCHMARK(BM_DenseTimeline)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RecoClaimingAMillionItems)->Unit(benchmark::kMillisecond)->Iterations(1);
