// ExtBaseProcess: the worker of the local links between the programs. One
// thread runs a periodic Tick and executes queued requests one at a time, so
// whatever a link does on the network or in shared memory happens there and
// never on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/core/LockObj.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"

#pragma pack(push, 1)
// The request record; also the payload of a type-10 datagram.
struct ExtRequestData {
    int32_t serial;
    int32_t group;  // 10000 command, 27500 DMX
    int32_t code;
    int32_t reserved12;
    char text[250];  // a path or a shared-memory name, terminated
    uint8_t reserved266[2];
    int32_t arg1;
    int32_t arg2;
    uint8_t reserved276[12];
    uint64_t pointer;  // meaningful only inside the posting process
};
#pragma pack(pop)
static_assert(sizeof(ExtRequestData) == 296);
static_assert(offsetof(ExtRequestData, text) == 16);
static_assert(offsetof(ExtRequestData, arg1) == 268);
static_assert(offsetof(ExtRequestData, arg2) == 272);
static_assert(offsetof(ExtRequestData, pointer) == 288);

inline constexpr int kExtGroupCommand = 10000;
inline constexpr int kExtGroupDmx = 27500;
// A Tick, Process or Open result that ends the worker.
inline constexpr int kExtEndWorker = 10;
inline constexpr int kExtPostTimedOut = -999;

class CExtRequest {
public:
    CExtRequest() { data = {}; }
    explicit CExtRequest(const ExtRequestData& d) : data(d) {}
    virtual ~CExtRequest() = default;
    ExtRequestData data;
    // What the record's pointer refers to, owned by the request so that a
    // request deleted unexecuted frees it too.
    std::shared_ptr<void> owned;
};

class ExtBaseProcess {
public:
    ExtBaseProcess();
    virtual ~ExtBaseProcess();
    ExtBaseProcess(const ExtBaseProcess&) = delete;
    ExtBaseProcess& operator=(const ExtBaseProcess&) = delete;

    virtual int Open() { return -1; }
    virtual int Close() { return -1; }
    virtual int Tick() { return -1; }
    virtual void Stats(float tickRate, float processRate, double samples);
    virtual int Process(CExtRequest* request);
    virtual int Init() { return 0; }
    virtual int Exit() { return 0; }

    // 0 when the worker started within timeoutMs; otherwise -1 (and, with
    // cleanupOnFailure, the worker is stopped again).
    int StartWorker(int timeoutMs, int cleanupOnFailure);
    void StopWorker();
    // waitMs 0: 0 at once. Otherwise the ms waited (a multiple of 5) once
    // the request ran, or -999 when it is still queued after waitMs. -1
    // for null or when the worker is not running.
    int PostRequest(const CExtRequest* request, int waitMs);
    int IsQueued(int serial);
    void ClearRequests();
    bool IsRunning() const { return m_bRunning.load(); }
    int QueuedCount();
    // The wait after a tick that took tookMs: the rest of the period, or 5 ms
    // when the tick used it all (never a negative or zero wait).
    static uint32_t NextWaitMs(int periodMs, double tookMs);

    int m_nPeriodMs = 100;
    int m_bStatistics = 0;
    float m_fTickRate = 0, m_fProcessRate = 0;

private:
    void WorkerMain(hx::Event& stop);

    std::atomic<int> m_bRunning{0};
    hx::Event m_QueueEvent{false, false}, m_DoneEvent{false, false}, m_StartedEvent{false, false};
    hx::Thread m_Worker;
    CLockObj m_ListLock;
    std::vector<std::unique_ptr<CExtRequest>> m_Requests;
    std::unique_ptr<CExtRequest> m_pCurrent;  // being executed
    int m_nModCounter = 0;
};
