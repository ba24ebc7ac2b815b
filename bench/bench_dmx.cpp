// The pace of the network DMX outputs, as a receiver on the loopback sees it:
// the Art-Net player's tick (goal 40 ms, both universes of a 2-port node
// each tick) and the XDL player's pairs of halves (goal 20 ms). Reported are
// the mean interval and the longest one; run it idle and beside a loaded
// machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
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

// A 2-port node on 127.0.0.1: answers the poll and stamps each universe-0
// frame (one a tick).
void BM_ArtnetTick(benchmark::State& state) {
    hx::UdpSocket node;
    node.bind("127.0.0.1", 0);
    an::NetworkConfig config;
    config.bindIp = config.pollIp = "127.0.0.1";
    config.bindPort = 0;
    config.nodePort = node.localPort();
    an::SetNetworkConfig(config);
    std::vector<int64_t> times;
    for (auto _ : state) {
        times.clear();
        hx::Event done{true, false};
        hx::Thread receiver;
        receiver.start([&](hx::Event& stop) {
            uint8_t buffer[1024];
            while (!stop.isSet() && times.size() <= kIntervals) {
                const auto r = node.receive(buffer, sizeof buffer, 50);
                if (r.status != hx::RecvStatus::Ok) continue;
                const uint16_t op = an::OpCodeOf(buffer, r.size);
                if (op == an::kOpPoll) {
                    an::NodeEntry e{};
                    e.ip[0] = 127;
                    e.ip[3] = 1;
                    std::strcpy(e.shortname, "BenchNode");
                    e.numbports = 2;
                    const auto reply = an::BuildPollReply(e);
                    node.sendTo(reply.data(), reply.size(), r.from);
                } else if (op == an::kOpDmx && r.size > 14 && buffer[14] == 0) {
                    times.push_back(hx::hiresNowNs());
                }
            }
            done.set();
        });
        DmxArtnetPlayer player;
        if (player.Enumerate() != 1 || player.Reopen(0) != 0) {
            state.SkipWithError("no node");
            break;
        }
        done.wait(30000);
        receiver.finish(1000);
        player.Shutdown();
    }
    an::SetNetworkConfig({});
    Report(state, times);
}
BENCHMARK(BM_ArtnetTick)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
