// Platform core and settings store: costs that sit on hot paths (event
// hand-offs between threads, the tick clock, settings reads at start-up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/registry/SettingsStore.h"

namespace {

// The event is already set when wait(0) is called, so the thread does not block and no thread
// switch is counted.
void BM_EventSetWaitSameThread(benchmark::State& state) {
    hx::Event ev;
    for (auto _ : state) {
        ev.set();
        benchmark::DoNotOptimize(ev.wait(0));
    }
}
BENCHMARK(BM_EventSetWaitSameThread);

void BM_WaitAnyFourPoll(benchmark::State& state) {
    hx::Event a, b, c, d;
    hx::Event* all[] = {&a, &b, &c, &d};
    for (auto _ : state) {
        // Only the last of the four is set, so the three before it are found unset in each pass.
        d.set();
        benchmark::DoNotOptimize(hx::waitAny(all, 0));
    }
}
BENCHMARK(BM_WaitAnyFourPoll);

// Round trip between two threads: ping -> pong, the worker pattern.
void BM_EventPingPong(benchmark::State& state) {
    hx::Event ping, pong, quit(true);
    std::thread other([&] {
        for (;;) {
            // quit stands first, so index 0 ends the thread; the other result, 1, means a ping to
            // answer.
            if (hx::waitAny({&quit, &ping}, hx::kInfinite) == 0) return;
            pong.set();
        }
    });
    for (auto _ : state) {
        // The wait for pong keeps a single ping outstanding, so each iteration is one full round
        // trip of two hand-offs.
        ping.set();
        pong.wait();
    }
    // The other thread waits without a time limit, so join would hang if quit were not set first.
    quit.set();
    other.join();
}
// Much of a round trip is spent blocked, which this thread's CPU time would not show.
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_TimeGetTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hx::timeGetTime());
}
BENCHMARK(BM_TimeGetTime);

// The process id keeps benchmark runs going on at the same time off each other's database.
std::string benchDbPath() {
    return "/tmp/halvex-bench-" + std::to_string(::getpid()) + ".sqlite";
}

void removeDb(const std::string& path) {
    // SQLite may keep its write-ahead log and shared memory in files beside the database, so they
    // go with it.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

void BM_SettingsGetDword(benchmark::State& state) {
    const std::string path = benchDbPath();
    {
        // The inner scope destroys the store before removeDb deletes its files.
        hx::SettingsStore store(path);
        store.setDword("DmxHalvex\\Configuration\\Program", "iNumVidTraks", 8);
        for (auto _ : state)
            benchmark::DoNotOptimize(
                store.getDword("DmxHalvex\\Configuration\\Program", "iNumVidTraks"));
    }
    removeDb(path);
}
BENCHMARK(BM_SettingsGetDword);

void BM_SettingsSetDword(benchmark::State& state) {
    const std::string path = benchDbPath();
    {
        hx::SettingsStore store(path);
        uint32_t v = 0;
        // The value changes in each pass, so a write never just repeats the value stored before.
        for (auto _ : state) store.setDword("DmxHalvex\\Configuration\\Program", "iCounter", ++v);
    }
    removeDb(path);
}
BENCHMARK(BM_SettingsSetDword);

}  // namespace
