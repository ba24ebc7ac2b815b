// Folder import of 1,000 small generated WAV files (files per second, CPU per
// file) beside one ffmpeg process probing the same 1,000 files (all of them
// its inputs: one process for the batch, as ours is); the watch check over
// 10,000 known files (no file probed again); a fixture library group of 300
// files.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/fixtures/file/FixFile.h"
#include "app/fixtures/library/FixtureLibrary.h"
#include "app/repository/WatchFolder.h"
#include "common/model/Component.h"
#include "common/model/FixtureKinds.h"
#include "common/model/Timeline.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

fs::path Folder(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("halvex-bench-repo-" + name);
    return p;
}

// A 0.1 s mono 16-bit 8 kHz sine WAV.
void WriteWav(const fs::path& file) {
    const uint32_t rate = 8000, frames = 800;
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(8000 * ((i / 9) % 2 ? 1 : -1));
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    out.write(reinterpret_cast<const char*>(samples.data()), frames * 2);
}

const fs::path& MediaFolder() {
    static const fs::path dir = [] {
        const fs::path d = Folder("media");
        if (!fs::exists(d / "f0999.wav")) {
            fs::create_directories(d);
            for (int i = 0; i < 1000; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "f%04d.wav", i);
                WriteWav(d / name);
            }
        }
        return d;
    }();
    return dir;
}

// CPU time (user + system) of this process's threads or of its waited-for
// children, in ms.
double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
        double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// The folder's WAV files, listed as the import lists them.
std::vector<std::string> MediaFiles() {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(MediaFolder()))
        if (e.path().extension() == ".wav") files.push_back(e.path().string());
    return files;
}

void BM_FolderImport1000(benchmark::State& state) {
    const fs::path dir = MediaFolder();
    hx::repo::WatchFolderSettings s;
    s.folder = dir.string() + "/";
    s.patterns = "*.Wav;";
    size_t made = 0;
    const double c0 = CpuMs(RUSAGE_SELF);
    for (auto _ : state) {
        CRepository repo;
        hx::repo::FolderImportJob job;
        job.RunHere(s, repo.clips);
        hx::repo::FolderImportOutcome out = job.TakeOutcome();
        made = out.made.size();
        hx::repo::MergeFolderImport(repo, out);
        benchmark::DoNotOptimize(repo.clips.GetSize());
    }
    state.SetLabel("the folder listed and each file probed, in this process");
    state.counters["files"] = static_cast<double>(made);
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(made) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_file"] = (CpuMs(RUSAGE_SELF) - c0) /
        std::max(1.0, static_cast<double>(made) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FolderImport1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same 1,000 files probed by one ffmpeg process (every file an input:
// opened and its streams' parameters found; with no output named ffmpeg
// stops once the inputs are read), as our import probes them all in one
// process. "files" counts the inputs ffmpeg reported.
void BM_FfmpegProbeFolder(benchmark::State& state) {
    const std::vector<std::string> files = MediaFiles();
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin"};
    for (const std::string& f : files) argv.insert(argv.end(), {"-i", f});
    int read = 0;
    const double c0 = CpuMs(RUSAGE_CHILDREN);
    for (auto _ : state) {
        std::string output;
        hx::runProcess(argv, 600000, &output);  // ends "no output file": exit code 1
        read = 0;
        for (size_t at = output.find("Input #"); at != std::string::npos;
             at = output.find("Input #", at + 1))
            ++read;
    }
    if (read != static_cast<int>(files.size()))
        state.SkipWithError(("ffmpeg read " + std::to_string(read) + " of " +
                             std::to_string(files.size()) + " files")
                                .c_str());
    state.SetLabel("the folder's files as inputs of one ffmpeg process");
    state.counters["files"] = read;
    state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.size()) *
                                                           static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_file"] = (CpuMs(RUSAGE_CHILDREN) - c0) /
        std::max(1.0, static_cast<double>(files.size()) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FfmpegProbeFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 10,000 files already in the repository: the check lists and matches them
// and probes none.
void BM_WatchCheck10000Known(benchmark::State& state) {
    const fs::path dir = Folder("watch");
    if (!fs::exists(dir / "k9999.wav")) {
        fs::create_directories(dir);
        for (int i = 0; i < 10000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "k%04d.wav", i);
            std::ofstream(dir / name) << "x";
        }
    }
    CRepository repo;
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "k%04d.wav", i);
        auto* c = new CComponent();
        c->header.kind = kClipAudio;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s/%s",
                      dir.string().c_str(), name);
        repo.clips.Add(c);
    }
    hx::repo::WatchFolderSettings s;
    s.folder = dir.string() + "/";
    s.patterns = "*.Wav;";
    std::atomic<int> probed{0};
    int result = 0;
    for (auto _ : state) {
        hx::repo::FolderImportJob job;
        job.RunHere(s, repo.clips, [&](const std::string&) {
            ++probed;
            return std::unique_ptr<CComponent>();
        });
        result = job.TakeOutcome().result;
    }
    state.counters["probed"] = probed.load();
    state.counters["result"] = result;
}
BENCHMARK(BM_WatchCheck10000Known)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryGroup300(benchmark::State& state) {
    const fs::path dir = Folder("library") / "[01]Spots";
    if (!fs::exists(dir / "Spot 299.FIX")) {
        fs::create_directories(dir);
        CComponent rig;
        rig.header.kind = kClipDmx;
        rig.header.mediaLength = 10000;
        for (int kind : {101, 110, 11}) {
            auto f = CreateFixtureOfKind(kind);
            f->CreateChannels(10000);
            rig.fixtures.Add(f.release());
        }
        for (int i = 0; i < 300; ++i)
            hx::fixtures::WriteFixFile(rig,
                                       (dir / ("Spot " + std::to_string(i) + ".FIX")).string());
    }
    int loaded = 0;
    for (auto _ : state) {
        CComponentList clips;
        loaded = hx::fixtures::LoadLibraryGroup(dir.string(), &clips).loaded;
        benchmark::DoNotOptimize(clips.GetSize());
    }
    state.counters["fixtures"] = loaded;
}
BENCHMARK(BM_LibraryGroup300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
