// The pace of the DMX outputs, as a receiver on the loopback sees them.
//
// BM_DmxOutput: the whole road from the kernel's 40 ms DMX tick to a 4-port
// Art-Net node, four universes, for HALVEX_DMX_BENCH_SECONDS (60 unless
// told). A live override numbers every render in the first two channels, so
// the receiver tells each frame apart: reported are the intervals between
// universe-0 frames (p50, p99, max), frames that came twice (repeated),
// renders that never came (skipped) and frames whose four universes did not
// all arrive. Arg 1 runs a busy loop on every core beside it.
//
// BM_XdlPairs: the network unit's own 20 ms pairs of halves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
#include "app/engine/AppPlayKernel.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/core/UdpSocket.h"
#include "platform/devices/artnet/ArtnetNode.h"

namespace {

namespace an = hx::artnet;

constexpr size_t kIntervals = 100;

void Report(benchmark::State& state, const std::vector<int64_t>& times) {
    if (times.size() < 2) {
        state.SkipWithError("no frames");
        return;
    }
    int64_t longest = 0;
    for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    state.counters["mean_ms"] =
        (times.back() - times.front()) / 1e6 / static_cast<double>(times.size() - 1);
    state.counters["longest_ms"] = longest / 1e6;
}

int BenchSeconds() {
    const char* s = std::getenv("HALVEX_DMX_BENCH_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 60;
}

// A busy loop on every core while it lives.
class BusyCores {
public:
    explicit BusyCores(bool on) {
        if (!on) return;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

std::atomic<uint32_t> g_renderNumber{0};

// Numbers each render in channels 1 and 2 of the first universe.
void NumberRender(unsigned char* u, int, void*) {
    const uint32_t n = ++g_renderNumber;
    u[0] = static_cast<uint8_t>(n & 0xFF);
    u[1] = static_cast<uint8_t>(n >> 8);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

void BM_DmxOutput(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    hx::UdpSocket node;
    node.bind("127.0.0.1", 0);
    an::NetworkConfig config;
    config.bindIp = config.pollIp = "127.0.0.1";
    config.bindPort = 0;
    config.nodePort = node.localPort();
    an::SetNetworkConfig(config);
    const int oldKind = g_ConfigStore.mainConfig.iInterfaceType;
    g_ConfigStore.mainConfig.iInterfaceType = 1;
    AppPlayKernel::SetDmxPlayerFactory(MakeDmxPlayer);

    struct Frame {
        int64_t timeNs;
        uint32_t number;
    };
    std::mutex mutex;
    std::vector<Frame> frames;
    // Frames whose four universes did not all come (universe 0 opens each).
    int incomplete = 0;
    for (auto _ : state) {
        frames.clear();
        frames.reserve(static_cast<size_t>(BenchSeconds()) * 30);
        std::atomic<bool> measuring{false};
        incomplete = 0;
        hx::Thread receiver;
        receiver.start([&](hx::Event& stop) {
            uint8_t buffer[1024];
            unsigned seen = 0;
            while (!stop.isSet()) {
                const auto r = node.receive(buffer, sizeof buffer, 50);
                if (r.status != hx::RecvStatus::Ok) continue;
                const uint16_t op = an::OpCodeOf(buffer, r.size);
                if (op == an::kOpPoll) {
                    an::NodeEntry e{};
                    e.ip[0] = 127;
                    e.ip[3] = 1;
                    std::strcpy(e.shortname, "BenchNode");
                    e.numbports = 4;
                    const auto reply = an::BuildPollReply(e);
                    node.sendTo(reply.data(), reply.size(), r.from);
                } else if (op == an::kOpDmx && r.size >= 20 && measuring) {
                    const int universe = buffer[14];
                    std::lock_guard<std::mutex> g(mutex);
                    if (universe == 0) {
                        if (!frames.empty() && seen != 0xF) ++incomplete;
                        seen = 0;
                        frames.push_back({hx::hiresNowNs(),
                                          static_cast<uint32_t>(buffer[18] | (buffer[19] << 8))});
                    }
                    if (universe < 4) seen |= 1u << universe;
                }
            }
        });
        {
            AppPlayKernel kernel;
            if (kernel.RestartDmxOutput() != 1) {
                state.SkipWithError("no node");
                break;
            }
            g_renderNumber = 0;
            kernel.AddLiveDmxOverride(NumberRender, &node);
            BusyCores load(busy);
            measuring = true;
            kernel.StartStatusThread();
            hx::Event never{true, false};
            never.wait(static_cast<uint32_t>(BenchSeconds()) * 1000);
            kernel.StopStatusThread();
            measuring = false;
            kernel.RemoveLiveDmxOverride(&node);
            kernel.ReleaseDmxOutput();
        }
        receiver.finish(1000);
    }
    AppPlayKernel::SetDmxPlayerFactory(nullptr);
    g_ConfigStore.mainConfig.iInterfaceType = oldKind;
    an::SetNetworkConfig({});

    std::lock_guard<std::mutex> g(mutex);
    if (frames.size() < 2) {
        state.SkipWithError("no frames");
        return;
    }
    std::vector<double> intervals;
    int repeated = 0, skipped = 0, late = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const double ms = (frames[i].timeNs - frames[i - 1].timeNs) / 1e6;
        intervals.push_back(ms);
        if (ms > 60.0) ++late;  // one and a half periods
        const uint32_t a = frames[i - 1].number, b = frames[i].number;
        if (b == a)
            ++repeated;
        else if (b > a + 1)
            skipped += static_cast<int>(b - a - 1);
    }
    state.counters["frames"] = static_cast<double>(frames.size());
    state.counters["p50_ms"] = Percentile(intervals, 0.50);
    state.counters["p99_ms"] = Percentile(intervals, 0.99);
    state.counters["max_ms"] = *std::max_element(intervals.begin(), intervals.end());
    state.counters["over60ms"] = late;
    state.counters["repeated"] = repeated;
    state.counters["skipped"] = skipped;
    state.counters["incomplete"] = incomplete;
}
BENCHMARK(BM_DmxOutput)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("busy")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Each pair begins with the half whose first channel is 0.
void BM_XdlPairs(benchmark::State& state) {
    hx::UdpSocket unit;
    unit.bind("127.0.0.1", 0);
    std::vector<int64_t> times;
    for (auto _ : state) {
        times.clear();
        DmxXdlPlayer player;
        player.Enumerate();
        player.m_RemoteAddress = "127.0.0.1";
        player.m_nRemotePort = unit.localPort();
        if (player.Reopen(0) != 0) {
            state.SkipWithError("no player");
            break;
        }
        uint8_t buffer[1024];
        while (times.size() <= kIntervals) {
            const auto r = unit.receive(buffer, sizeof buffer, 5000);
            if (r.status != hx::RecvStatus::Ok) break;
            int32_t first = -1;
            if (r.size >= 128) std::memcpy(&first, buffer + 124, 4);
            if (first == 0) times.push_back(hx::hiresNowNs());
        }
        player.Shutdown();
    }
    Report(state, times);
}
BENCHMARK(BM_XdlPairs)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
