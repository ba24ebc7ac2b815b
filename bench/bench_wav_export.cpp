// The WAV export: 60 s of a 1 kHz tone in 2 and 16 channels through the
// export device's graph (frame source, grabbers, WAV formatter, file
// writer), with the host's pull either a plain copy of a ready block (the
// WAV path alone) or the audio mixer's delivery (master gains), beside
// ffmpeg writing the same file from its own sine source.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engine/mixer/MultiGraphAudioMixer.h"
#include "common/core/Timecode.h"
#include "common/media/MixFrame.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/Event.h"
#include "platform/core/Process.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "plugins/Export_PcmWave/PcmWaveExport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;
// A frame here is one sample for every channel, so the total is 48000 x 60 = 2,880,000 whatever
// the channel count. Pull ends the run by this number.
constexpr int64_t kFrames = 48000LL * kSeconds;

// The process id keeps two runs apart. The closing slash is part of the value, as callers append
// file names directly.
const std::string& Folder() {
    static const std::string dir = "/tmp/halvex-bench-wav-" + std::to_string(getpid()) + "/";
    return dir;
}

// Runs once per process, and the result, a failure included, is kept for later calls. The folder
// is made first, so it exists even when a filter library then fails to load or register.
bool SetUpOnce() {
    static const bool ok = [] {
        fs::create_directories(Folder());
        setenv("HALVEX_REGISTRY", (Folder() + "registry.sqlite").c_str(), 1);
        // Folder()'s static string was built before this handler is registered, so it is destroyed
        // after the handler has run. The error_code overload keeps a failed removal from throwing
        // during exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Folder(), ec);
        });
        for (const char* name : {"PolyreelFilters", "PcmFeed2Filters", "PcmFeed16Filters"}) {
            hx::DynamicLibrary lib;
            if (!lib.open(std::string(HALVEX_FILTERS_BIN) + "/" + name + ".so")) return false;
            auto reg = lib.function<PFN_DllRegisterServer>("DllRegisterServer");
            // This entry point is optional. Where a library exports it, the host's settings store
            // is handed over before registration runs.
            if (auto hand = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
                hand(&hx::SettingsStore::instance());
            const bool done = reg && reg() == S_OK;
            lib.release();
            if (!done) return false;
        }
        return true;
    }();
    return ok;
}

// The host side: a ready block of tone per pull, copied or delivered through
// the mixer; the time spent in the pull is counted.
struct Host {
    int channels = 2;
    bool throughMixer = false;
    std::vector<int16_t> tone;  // one second, interleaved
    MultiGraphAudioMixer mixer;
    // Frames asked for since Prepare; Pull also derives its place in the tone from it.
    std::atomic<int64_t> pulled{0};
    std::atomic<int64_t> pullNs{0};
    hx::Event done{true};

    // Needed before each export: with the old count left in place, the first block would already
    // reach kFrames and end the run.
    void Prepare(int c, bool mixing) {
        channels = c;
        throughMixer = mixing;
        tone.assign(size_t(48000) * size_t(c), 0);
        for (int f = 0; f < 48000; ++f) {
            // The peak is a quarter of the 16-bit range's 32768, and a period takes 48 frames: f =
            // 12 gives 8192. One second holds 1000 whole periods, so going back to its start
            // leaves no jump in the wave.
            const auto v =
                static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1000.0 * f / 48000)));
            for (int k = 0; k < c; ++k) tone[size_t(f) * size_t(c) + size_t(k)] = v;
        }
        mixer.Mode().data.outputKind = 0;
        for (int k = 0; k < c; ++k) mixer.SetChannelGain(static_cast<unsigned>(k), 20);
        pulled = 0;
        pullNs = 0;
        done.reset();
    }

    // Static so that it can serve as the device's callback; the host comes back through context. A
    // null sample is ignored and not counted.
    static int64_t Pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<Host*>(context);
        if (!sample) return 0;
        const auto t0 = std::chrono::steady_clock::now();
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG bytes = sample->GetActualDataLength();
        // Two bytes per value: 7680 bytes in stereo are 1920 frames.
        const int64_t frames = bytes / (2 * self->channels);
        // An index into tone in values, not frames: after 49920 stereo frames it is 1920 x 2 =
        // 3840.
        const int64_t at = (self->pulled.load() % 48000) * self->channels;
        // Stops the block at the end of the table: from index 95000 of 96000 stereo values, at
        // most 1000 are taken.
        const int64_t fit =
            std::min<int64_t>(frames * self->channels, int64_t(self->tone.size()) - at);
        if (self->throughMixer) {
            MixFrame frame;
            frame.data = reinterpret_cast<uint8_t*>(self->tone.data() + at);
            frame.dataCapacity = fit * 2;
            frame.audioBytes = static_cast<int32_t>(fit * 2);
            frame.audioFormat.channels =
                static_cast<decltype(frame.audioFormat.channels)>(self->channels);
            self->mixer.DeliverFrame(&frame, sample, 0);
            // The samples belong to tone and are only lent to the frame, so the pointer is taken
            // back before the frame is destroyed.
            frame.data = nullptr;
        } else {
            std::memcpy(data, self->tone.data() + at, size_t(fit) * 2);
        }
        self->pullNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        // fetch_add returns the count before this block, so the block is added again for the test:
        // 2,878,080 + 1920 reaches kFrames and wakes ExportOnce.
        if (self->pulled.fetch_add(frames) + frames >= kFrames) self->done.set();
        return 0;
    }
};

void ExportOnce(WavExportDevice& device, Host& host, int channels) {
    CDeviceMode wanted;
    wanted.data.width = 1920;
    wanted.data.height = 1080;
    wanted.data.frameDurationA = 400000.0;
    device.m_mode.data = device.FindMode(&wanted, 0)->data;
    // Must follow the mode copy, which overwrites the whole of m_mode.data, channel count
    // included.
    device.m_mode.data.audioChannels = static_cast<int8_t>(channels);
    std::snprintf(device.m_folder, sizeof device.m_folder, "%s", Folder().c_str());
    std::snprintf(device.m_fileName, sizeof device.m_fileName, "bench%d", channels);
    device.m_exportIn = 0;
    device.m_exportOut = kSeconds * 1000;
    // Set before the graph is built and cleared only after it is released, so the graph has its
    // host for its whole life.
    device.SetAudioCallback(&Host::Pull, &host);
    device.BuildGraph(nullptr, nullptr);
    device.Run();
    device.Run();
    host.done.wait(600000);
    device.Stop();
    device.ReleaseGraph();
    device.SetAudioCallback(nullptr, nullptr);
}

void Export(benchmark::State& state, bool mixing) {
    if (!SetUpOnce()) {
        state.SkipWithError("filter libraries not found");
        return;
    }
    hx::ScriptedDialogs quiet;
    const int channels = static_cast<int>(state.range(0));
    WavExportDevice device;
    // Destroyed before the device, which is why ExportOnce must leave no callback pointing at it.
    Host host;
    double seconds = 0, pullSeconds = 0;
    for (auto _ : state) {
        // Outside the timed part, so making the tone does not count as export time.
        host.Prepare(channels, mixing);
        const auto t0 = std::chrono::steady_clock::now();
        ExportOnce(device, host, channels);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pullSeconds += double(host.pullNs.load()) / 1e9;
    }
    const double n = double(state.iterations());
    state.counters["x_realtime"] = kSeconds / (seconds / n);
    state.counters["pull_ms"] = pullSeconds / n * 1000;
    // What remains of the mean export time without the pulls, graph building and release included:
    // 500 ms with 100 ms of pulls gives 400.
    state.counters["wav_path_ms"] = (seconds - pullSeconds) / n * 1000;
    // Samples alone make 2,880,000 x 4 bytes = 11.52 MB in stereo and 92.16 MB in 16 channels.
    state.counters["file_MB"] =
        double(fs::file_size(Folder() + "bench" + std::to_string(channels) + ".WAV")) / 1e6;
}

void BM_WavExport_Copy(benchmark::State& state) {
    Export(state, false);
}
void BM_WavExport_Mixer(benchmark::State& state) {
    Export(state, true);
}

void BM_Ffmpeg_Sine(benchmark::State& state) {
    // Only the folder is needed here, so the result is not checked.
    SetUpOnce();
    const std::string channels = std::to_string(state.range(0));
    const std::string out = Folder() + "ffmpeg" + channels + ".wav";
    double seconds = 0;
    for (auto _ : state) {
        // The time includes starting the ffmpeg process and waiting for it to end.
        const auto t0 = std::chrono::steady_clock::now();
        std::string log;
        const int rc = hx::runProcess(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(kSeconds), "-ac",
             channels, "-c:a", "pcm_s16le", out},
            600000, &log);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError(("ffmpeg failed: " + log).c_str());
            return;
        }
    }
    state.counters["x_realtime"] = kSeconds / (seconds / double(state.iterations()));
    state.counters["file_MB"] = double(fs::file_size(out)) / 1e6;
}

}  // namespace

// The argument is the channel count. Wall time is used because CPU time of the benchmark's own
// thread would miss work done on other threads or, for ffmpeg, in a child process.
BENCHMARK(BM_WavExport_Copy)
    ->Arg(2)
    ->Arg(16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WavExport_Mixer)
    ->Arg(2)
    ->Arg(16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Ffmpeg_Sine)
    ->Arg(2)
    ->Arg(16)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
