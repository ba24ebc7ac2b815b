// The pace of the DMX outputs, as a receiver on the loopback sees them.
//
// BM_DmxOutput: the whole road from the kernel's 40 ms DMX tick to a 4-port
// Art-Net node, four universes, for HALVEX_DMX_BENCH_SECONDS (60 unless
// told). A live override numbers every render in the first two channels, so
// the receiver tells each frame apart: reported are the intervals between
// universe-0 frames (p50, p99, max), frames that came twice (repeated),
// renders that never came (skipped) and frames whose four universes did not
// all arrive. Arg 1 runs a busy loop on every core beside it. The intervals
// are taken from the times the system stamped on the datagrams as they came
// in, so the receiver's own late wake-ups on a loaded machine do not count
// against the sender; those of the receiver's reads are given beside
// (app_p50_ms, app_p99_ms, app_max_ms). Arg clock 0 drives the ticks as the
// kernel's thread did before (ordinary priority, waits in whole milliseconds
// from now), 1 runs the kernel's own thread.
//
// BM_XdlPairs: the network unit's own 20 ms pairs of halves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "app/devices/dmx/DmxArtnetPlayer.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devices/dmx/DmxXdlPlayer.h"
#include "app/engine/AppPlayKernel.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/core/Ticker.h"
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

// One datagram from fd within timeoutMs, with the time the system stamped
// on it as it came in (SO_TIMESTAMPNS, the real-time clock) in stampNs; 0
// bytes on a time-out.
size_t ReceiveStamped(int fd, uint8_t* buffer, size_t capacity, int timeoutMs,
                      hx::SocketAddress* from, int64_t* stampNs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    sockaddr_in address{};
    iovec io{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &address;
    m.msg_namelen = sizeof address;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &m, MSG_DONTWAIT);
    if (got <= 0 || (m.msg_flags & MSG_TRUNC)) return 0;
    *from = {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    *stampNs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            *stampNs = ts.tv_sec * 1000000000LL + ts.tv_nsec;
        }
    return static_cast<size_t>(got);
}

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

// The tick loop as it was before its clock waited to absolute grid points at
// a raised priority: an ordinary thread waiting whole milliseconds from now.
void EarlierTickLoop(AppPlayKernel& kernel, hx::Event& stop) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(40);
    auto next = Clock::now() + period;
    bool ticked = false;
    for (;;) {
        if (ticked) next = hx::GridTicker::Advance(next, Clock::now(), period);
        ticked = true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        if (stop.wait(static_cast<uint32_t>(std::max<int64_t>(left, 0)))) return;
        kernel.Dmx().Tick();
    }
}

void BM_DmxOutput(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const bool earlierClock = state.range(1) == 0;
    hx::UdpSocket node;
    node.bind("127.0.0.1", 0);
    const int stamps = 1;
    setsockopt(node.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &stamps, sizeof stamps);
    // Room for seconds of frames: a receiver starved by the busy loops reads
    // late, but loses nothing the sender sent (beyond the system's limit
    // only where the benchmark may raise it).
    const int room = 8 << 20;
    if (setsockopt(node.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(node.fd(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    DmxOutputOptions options;
    an::NetworkConfig& config = options.artnet.network;
    config.bindIp = config.pollIp = "127.0.0.1";
    config.bindPort = 0;
    config.nodePort = node.localPort();
    const int oldKind = g_ConfigStore.mainConfig.iInterfaceType;
    g_ConfigStore.mainConfig.iInterfaceType = 1;
    KernelParts parts;
    parts.dmxFactory = DmxPlayerMaker(options);

    struct Frame {
        int64_t timeNs;  // stamped by the system as it came in
        int64_t readNs;  // read by the receiver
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
                hx::SocketAddress from;
                int64_t stamp = 0;
                const size_t size =
                    ReceiveStamped(node.fd(), buffer, sizeof buffer, 50, &from, &stamp);
                if (size == 0) continue;
                const int64_t read = hx::hiresNowNs();
                const uint16_t op = an::OpCodeOf(buffer, size);
                if (op == an::kOpPoll) {
                    an::NodeEntry e{};
                    e.ip[0] = 127;
                    e.ip[3] = 1;
                    std::strcpy(e.shortname, "BenchNode");
                    e.numbports = 4;
                    const auto reply = an::BuildPollReply(e);
                    node.sendTo(reply.data(), reply.size(), from);
                } else if (op == an::kOpDmx && size >= 20 && measuring) {
                    const int universe = buffer[14];
                    std::lock_guard<std::mutex> g(mutex);
                    if (universe == 0) {
                        if (!frames.empty() && seen != 0xF) ++incomplete;
                        seen = 0;
                        frames.push_back({stamp ? stamp : read, read,
                                          static_cast<uint32_t>(buffer[18] | (buffer[19] << 8))});
                    }
                    if (universe < 4) seen |= 1u << universe;
                }
            }
        });
        {
            AppPlayKernel kernel(parts);
            if (kernel.Dmx().RestartOutput() != 1 || GetArtnetNodeCount() == 0) {
                state.SkipWithError("no node");
                break;
            }
            g_renderNumber = 0;
            kernel.AddLiveDmxOverride(NumberRender, &node);
            BusyCores load(busy);
            measuring = true;
            hx::Thread before;
            if (earlierClock) {
                before.start([&](hx::Event& stop) { EarlierTickLoop(kernel, stop); }, "KernelDmx");
            } else {
                kernel.Dmx().StartTick();
            }
            hx::Event never{true, false};
            never.wait(static_cast<uint32_t>(BenchSeconds()) * 1000);
            if (earlierClock) {
                before.finish(4000);
            } else {
                kernel.Dmx().StopTick();
            }
            measuring = false;
            kernel.RemoveLiveDmxOverride(&node);
            kernel.Dmx().ReleaseOutput();
        }
        receiver.finish(1000);
    }
    g_ConfigStore.mainConfig.iInterfaceType = oldKind;

    std::lock_guard<std::mutex> g(mutex);
    if (frames.size() < 2) {
        state.SkipWithError("no frames");
        return;
    }
    std::vector<double> intervals, reads;
    int repeated = 0, skipped = 0, late = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const double ms = (frames[i].timeNs - frames[i - 1].timeNs) / 1e6;
        intervals.push_back(ms);
        reads.push_back((frames[i].readNs - frames[i - 1].readNs) / 1e6);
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
    state.counters["app_p50_ms"] = Percentile(reads, 0.50);
    state.counters["app_p99_ms"] = Percentile(reads, 0.99);
    state.counters["app_max_ms"] = *std::max_element(reads.begin(), reads.end());
    state.counters["over60ms"] = late;
    state.counters["repeated"] = repeated;
    state.counters["skipped"] = skipped;
    state.counters["incomplete"] = incomplete;
}
BENCHMARK(BM_DmxOutput)
    ->ArgNames({"busy", "clock"})
    ->ArgsProduct({{0, 1}, {0, 1}})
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
