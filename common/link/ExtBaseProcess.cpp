/*
 * Runs a link's work on one worker thread, which waits for a stop, a queued request or the end of
 * the tick period. Posting copies the request into a list under m_ListLock and sets m_QueueEvent;
 * the worker moves it to m_pCurrent, executes it and sets m_DoneEvent for a poster that waits.
 * Requests are refused until the worker is past Open, and stopping waits for the worker before it
 * deletes what the list still holds.
 */
#include "common/link/ExtBaseProcess.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/core/TraceLog.h"

namespace {
// Shared by the links of the program, so a serial is not reused between two of them; the first one
// handed out is 1.
std::atomic<int> g_serial{0};
constexpr uint32_t kStopWaitMs = 4000;
constexpr int kStepMs = 5;
}  // namespace

ExtBaseProcess::ExtBaseProcess() = default;

ExtBaseProcess::~ExtBaseProcess() {
    // A derived class stops the worker in its own destructor, while its
    // Process and Close still exist; this is the last safety net.
    StopWorker();
}

void ExtBaseProcess::Stats(float, float, double) {}

// The -1 differs from kExtEndWorker, so a link without its own Process drops its requests and
// keeps running.
int ExtBaseProcess::Process(CExtRequest*) {
    return -1;
}

int ExtBaseProcess::StartWorker(int timeoutMs, int cleanupOnFailure) {
    StopWorker();
    m_QueueEvent.reset();
    m_DoneEvent.reset();
    m_StartedEvent.reset();
    if (!m_Worker.start([this](hx::Event& stop) { WorkerMain(stop); }, "ExtLink")) return -1;
    // A negative timeout becomes 0 here; cast directly, it would turn into a wait of weeks. When
    // Init fails or Open ends the worker, m_StartedEvent is not set and the whole timeout passes.
    if (m_StartedEvent.wait(static_cast<uint32_t>(std::max(timeoutMs, 0)))) return 0;
    // Without the clean-up a slow worker is left alone and may still finish Open and begin
    // accepting requests later.
    if (cleanupOnFailure) StopWorker();
    return -1;
}

void ExtBaseProcess::StopWorker() {
    // The body uses this object and the derived one (Open, Process, Close):
    // one that misses its stop time is waited for (and logged), never left
    // running while its owner goes.
    if (!m_Worker.finish(kStopWaitMs))
        AddTrace("ERROR: the link worker did not stop in time\r\n", 1, 10);
    m_bRunning = 0;
    ClearRequests();
}

int ExtBaseProcess::PostRequest(const CExtRequest* request, int waitMs) {
    if (!request || !m_bRunning) return -1;
    // Only the record and the shared owner are copied, so the caller may drop its request at once;
    // fields of a derived request class do not travel. The new serial goes into the copy, not the
    // caller's record.
    auto copy = std::make_unique<CExtRequest>(request->data);
    copy->owned = request->owned;
    const int serial = ++g_serial;
    copy->data.serial = serial;
    {
        CLockGuard g(m_ListLock, 0);
        m_Requests.push_back(std::move(copy));
    }
    m_QueueEvent.set();
    if (waitMs == 0) return 0;
    int elapsed = 0;
    for (;;) {
        m_DoneEvent.wait(kStepMs);
        // Time is counted in steps, not measured: an early wake-up counts as a full 5 ms. A
        // request gone at the first look gives 0, at the third 10; with waitMs 12 the third look,
        // at 15, is the last.
        elapsed += kStepMs;
        if (!IsQueued(serial)) return elapsed - kStepMs;
        if (elapsed >= waitMs) return kExtPostTimedOut;
    }
}

int ExtBaseProcess::IsQueued(int serial) {
    CLockGuard g(m_ListLock, 0);
    if (m_pCurrent && m_pCurrent->data.serial == serial) return 1;
    return std::any_of(m_Requests.begin(), m_Requests.end(),
                       [&](const auto& r) { return r->data.serial == serial; })
        ? 1
        : 0;
}

int ExtBaseProcess::QueuedCount() {
    CLockGuard g(m_ListLock, 0);
    return static_cast<int>(m_Requests.size());
}

void ExtBaseProcess::ClearRequests() {
    // Declared outside the locked block so that the requests, and whatever they own, are destroyed
    // after the lock is released. The request in m_pCurrent is not touched.
    std::vector<std::unique_ptr<CExtRequest>> gone;
    {
        CLockGuard g(m_ListLock, 0);
        gone.swap(m_Requests);
        ++m_nModCounter;
    }
}

uint32_t ExtBaseProcess::NextWaitMs(int periodMs, double tookMs) {
    // With a period of 100, a tick of 30.7 ms leaves 70, and one of 120 ms gives -20 and so 5.
    const int next = periodMs - static_cast<int>(tookMs);
    return static_cast<uint32_t>(next > 0 ? next : kStepMs);
}

void ExtBaseProcess::WorkerMain(hx::Event& stop) {
    // A failed Init ends the thread without Close or Exit; from Open onwards, both are called on
    // the way out.
    if (Init() < 0) return;
    if (Open() == kExtEndWorker) {
        Close();
        Exit();
        return;
    }
    m_bRunning = 1;
    m_StartedEvent.set();
    using clock = std::chrono::steady_clock;
    // Stays at the full period unless m_bStatistics is on, since only then is the length of a tick
    // measured and subtracted. Each request that wakes the worker also starts this wait anew, so
    // steady posting delays the ticks.
    uint32_t timeout = static_cast<uint32_t>(m_nPeriodMs);
    int ticks = 0;
    double inTick = 0, between = 0;
    auto lastTick = clock::now();
    bool end = false;
    while (!end) {
        const int r = hx::waitAny({&stop, &m_QueueEvent}, timeout);
        if (r == 0) break;
        if (r == hx::kWaitTimeout) {
            const auto t0 = clock::now();
            if (Tick() == kExtEndWorker) break;
            if (m_bStatistics) {
                const auto t1 = clock::now();
                const double took = std::chrono::duration<double, std::milli>(t1 - t0).count();
                between += std::chrono::duration<double, std::milli>(t0 - lastTick).count();
                lastTick = t0;
                inTick += took;
                timeout = NextWaitMs(m_nPeriodMs, took);
                // The rates are averaged over 51 ticks: 4 ms inside each gives a process rate of
                // 250, and 100 ms between starts a tick rate of 10. The 1e-3 floor keeps the
                // division away from zero.
                if (++ticks > 50) {
                    m_fProcessRate = static_cast<float>(1000.0 / std::max(inTick / ticks, 1e-3));
                    m_fTickRate = static_cast<float>(1000.0 / std::max(between / ticks, 1e-3));
                    Stats(m_fTickRate, m_fProcessRate, ticks);
                    ticks = 0;
                    inTick = between = 0;
                }
            }
            continue;
        }
        // Queued requests, strictly in order, one at a time; a stop leaves
        // the rest to be deleted unexecuted.
        while (!stop.isSet()) {
            // The request being executed leaves the list but still counts
            // as queued, so a clear cannot free it under Process.
            {
                CLockGuard g(m_ListLock, 0);
                if (m_Requests.empty()) break;
                m_pCurrent = std::move(m_Requests.front());
                m_Requests.erase(m_Requests.begin());
            }
            const int result = Process(m_pCurrent.get());
            {
                CLockGuard g(m_ListLock, 0);
                m_pCurrent.reset();
            }
            // Set only after m_pCurrent is empty, so a poster woken by it no longer finds its
            // serial queued.
            m_DoneEvent.set();
            if (result == kExtEndWorker) {
                end = true;
                break;
            }
        }
    }
    Close();
    Exit();
    m_bRunning = 0;
}
