// The recode tool's conversion loop (analysis, WAV step decision, encoding,
// renames, reports) against the same encoder commands run one after the
// other without the tool, on generated 1080p25 clips with sound; encoder
// threads off and on. "overhead/item" is the tool's extra time per clip over
// the commands alone of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/core/Process.h"
#include "tools/recode/RecodeSession.h"

namespace fs = std::filesystem;

namespace {

// Unset, non-numeric, zero and negative values all give the fallback, because atoi returns 0 for
// text without a leading number; "12x" counts as 12.
int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

const int kClips = EnvInt("RECODE_BENCH_CLIPS", 20);
const int kSeconds = EnvInt("RECODE_BENCH_SECONDS", 10);

// Both settings are part of the folder name (20x10s by default), so changing the count or the
// length starts a new folder and never picks up clips of another length.
fs::path ClipFolder() {
    return fs::temp_directory_path() /
        ("recode-bench-" + std::to_string(kClips) + "x" + std::to_string(kSeconds) + "s");
}

std::string Tool(const char* name) {
    return (fs::path(HALVEX_BIN_DIR) / "ExtPlugBin" / "Quaddex" / name).string();
}

// The clips, made once and kept between runs.
std::vector<fs::path> Clips() {
    std::vector<fs::path> clips;
    const fs::path dir = ClipFolder();
    fs::create_directories(dir);
    for (int i = 0; i < kClips; ++i) {
        const fs::path clip = dir / ("clip" + std::to_string(i) + ".mov");
        if (!fs::exists(clip)) {
            const std::string d = std::to_string(kSeconds);
            // ffmpeg writes under a temporary name and the rename comes only after exit code 0. A
            // run broken off half-way therefore leaves no clipN.mov that the exists check would
            // take for a finished one; -y lets the next run overwrite the leftover.
            const fs::path part = dir / ("part" + std::to_string(i) + ".mov");
            // An empty list is the failure signal: both benchmarks test for it and skip with an
            // error.
            if (hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc2=size=1920x1080:rate=25:duration=" + d, "-f", "lavfi",
                                "-i", "sine=frequency=440:duration=" + d, "-c:v", "mpeg4", "-q:v",
                                "4", "-c:a", "aac", part.string()}) != 0)
                return {};
            fs::rename(part, clip);
        }
        clips.push_back(clip);
    }
    return clips;
}

// A queue that brings functions posted from other threads onto the thread that called RunWhile,
// which runs them one at a time in posting order.
class Pump {
public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }
    void RunWhile(const std::function<bool()>& busy) {
        // busy is asked only between functions, and an empty queue waits without a timeout.
        // Whatever turns busy false must therefore happen in a posted function or be followed by a
        // post, or the loop never returns.
        while (busy()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return !q_.empty(); });
                fn = std::move(q_.front());
                q_.pop_front();
            }
            // Called with the mutex released, so the function may itself call Post; under the lock
            // that would deadlock, as std::mutex is not recursive.
            fn();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

// Answers the session with fixed settings and ignores its progress and list calls, so no user
// interface work enters the measured time.
struct Host : RecodeHost {
    RecodeEncodeSettings settings;
    // The same extension that BM_EncoderAlone passes to OutputPathFor; change both together.
    std::string TargetExtension() override { return ".AVI"; }
    RecodeEncodeSettings ReadSettings(bool) override { return settings; }
    void ShowProgress(int) override {}
    void SetIdle(bool) override {}
    void ListChanged() override {}
};

// Both benchmarks take their settings from here, so a difference between their times does not come
// from different encoder options.
RecodeEncodeSettings Settings(bool threads) {
    RecodeEncodeSettings s;
    s.iEnableAudio = 1;
    s.iVideoQuality = 20;
    s.FpsVal = 0;
    s.iMP4TuningMode = threads ? 4 : 0;  // 8 encoder threads
    return s;
}

// Empties only the "out" subfolder; the generated clips beside it stay for the next run.
fs::path FreshOutput() {
    const fs::path out = ClipFolder() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
}

void SetClipCounters(benchmark::State& state, size_t clips) {
    state.counters["clips"] = static_cast<double>(clips);
    // The rate is clips times iterations over time, and kInvert turns it into seconds per clip: 20
    // clips in 50 s give 0.4 per second, shown as 2.5.
    state.counters["s/clip"] = benchmark::Counter(static_cast<double>(clips),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_RecodeTool(benchmark::State& state) {
    // Fetched before the timed loop, so making missing clips is not measured.
    const auto clips = Clips();
    if (clips.empty()) {
        state.SkipWithError("cannot make the clips");
        return;
    }
    for (auto _ : state) {
        const fs::path out = FreshOutput();
        // Pump and host are declared before the session, which keeps a pointer to one and a lambda
        // referring to the other; they are destroyed after it.
        Pump pump;
        Host host;
        host.settings = Settings(state.range(0) != 0);
        RecodeSession session(&host, [&](std::function<void()> fn) { pump.Post(std::move(fn)); });
        session.SetPrograms(Tool("ffprobe.bin"), Tool("ffmpeg.bin"));
        session.SetOutputFolder(out.string());
        for (const auto& c : clips) {
            auto item = std::make_unique<XDbConv>();
            item->SetId(NewConvItemId());
            item->SetSourcePath(c.string());
            item->SetFileName(c.filename().string());
            session.List().Append(std::move(item));
        }
        session.Start();
        // Runs the session's posted functions on this thread until it reports that converting has
        // ended.
        pump.RunWhile([&] { return session.IsConverting(); });
        // A clip that failed shows up as a missing entry, so comparing the counts is enough.
        if (session.WrittenFiles().size() != clips.size()) state.SkipWithError("a clip failed");
    }
    SetClipCounters(state, clips.size());
}

void BM_EncoderAlone(benchmark::State& state) {
    const auto clips = Clips();
    if (clips.empty()) {
        state.SkipWithError("cannot make the clips");
        return;
    }
    const RecodeEncodeSettings s = Settings(state.range(0) != 0);
    for (auto _ : state) {
        const fs::path out = FreshOutput();
        for (const auto& c : clips) {
            const auto args =
                EncodeArguments(Tool("ffmpeg.bin"), c.string(),
                                OutputPathFor(out.string(), c.filename(), ".AVI"), s, false);
            // A failing command marks the run as an error, but the remaining clips are still
            // encoded.
            if (hx::runProcess(args, hx::kInfinite) != 0) state.SkipWithError("ffmpeg failed");
        }
    }
    SetClipCounters(state, clips.size());
}

}  // namespace

// One run each (a run converts every clip), threads off and on.
void OneRunEach(benchmark::internal::Benchmark* b) {
    // Wall time is needed because the encoding runs in child processes, whose CPU time the
    // benchmark's own CPU clock does not include; the s/clip counter is worked out from the same
    // time.
    b->ArgName("threads")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}

BENCHMARK(BM_EncoderAlone)->Apply(OneRunEach);
BENCHMARK(BM_RecodeTool)->Apply(OneRunEach);
