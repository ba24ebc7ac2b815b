// The shipped models (the viewer's Models and Generics folders) loaded as the
// viewer did in its own process, against through the model loader's process
// (one loader for all, the model handed back through a pipe). Each pass loads
// every file anew (the loader's per-file keeping is defeated by touching the
// files). Goal: the loader's road within twice the in-process time, and
// well under a second for the whole set.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "viewer/model-loader/ModelImport.h"
#include "viewer/render/ModelLoader.h"

namespace fs = std::filesystem;

namespace {

// Copies of the shipped models (the program folder is only read; the copies
// are touched).
std::vector<std::string> ShippedModels() {
    const fs::path copies = fs::temp_directory_path() / "halvex-model-bench";
    fs::create_directories(copies);
    std::vector<std::string> files;
    for (const char* sub : {"/Models", "/Generics"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(std::string(SHIPPED_MODELS) + sub, ec)) {
            const fs::path to = copies / (sub + 1 + e.path().filename().string());
            fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            files.push_back(to.string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void BM_ShippedModelsInProcess(benchmark::State& state) {
    const std::vector<std::string> files = ShippedModels();
    for (auto _ : state) {
        for (const std::string& f : files) {
            ImportedModel m;
            std::string error;
            benchmark::DoNotOptimize(ImportModelFile(f, true, &m, &error));
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_ShippedModelsThroughTheLoader(benchmark::State& state) {
    const std::vector<std::string> files = ShippedModels();
    ModelLoader& loader = ModelLoader::Shared();
    loader.SetProgram(MODEL_LOADER);
    for (auto _ : state) {
        state.PauseTiming();
        // A new time for each file: its kept model no longer matches.
        for (const std::string& f : files) ::utimensat(AT_FDCWD, f.c_str(), nullptr, 0);
        state.ResumeTiming();
        for (const std::string& f : files)
            benchmark::DoNotOptimize(loader.Load(f, true, nullptr, nullptr));
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["loaders"] = loader.LoadersStarted();
}

}  // namespace

BENCHMARK(BM_ShippedModelsInProcess)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ShippedModelsThroughTheLoader)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
