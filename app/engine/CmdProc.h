#pragma once
// CCmdProc, the command record of the engine's worker threads, and CmdQueue,
// the protocol that posts a command to a worker, waits for it and runs it
// there. Commands of one queue run one at a time on the worker, in the order
// they were posted.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "common/core/LockObj.h"
#include "platform/core/Event.h"

class CComponent;
struct CompPlayerBind;

// The caller's part of a command: the poster fills it, the handler answers in
// it, and a waiting poster gets the whole record back.
struct CCmdProc {
    int code = 0;  // the command; each owner defines its codes
    int waitMs = 0;  // 0: the poster does not wait
    int postTime = 0;  // millisecond clock at posting
    int arg = 0;  // argument or flag
    int status = 0;  // 0 when posted; the handler's result once run (1 success)
    int64_t value1 = 0;
    int64_t value2 = 0;
    void* device = nullptr;
    void* mixer = nullptr;
    int intValue = 0;
    uint8_t byte1 = 0;
    uint8_t byte2 = 0;
    int result = 0;
    int values[7] = {};
    // Arguments of the clip sources' commands.
    float floatValue = 0;
    double ms = 0;
    CComponent* clip = nullptr;
    CompPlayerBind* bind = nullptr;
};

class CmdQueue {
public:
    using Handler = std::function<int(CCmdProc&)>;

    CmdQueue() = default;
    ~CmdQueue() { DiscardAll(); }
    CmdQueue(const CmdQueue&) = delete;
    CmdQueue& operator=(const CmdQueue&) = delete;

    // 1 when the command ran with success, -1 when it ran without, when
    // nobody waits, for a null record or while no worker takes commands; -2
    // when the wait timed out (the command still runs later, unless it
    // borrows a clip or binding: then it is withdrawn). stampTime writes
    // the post time.
    int Post(CCmdProc* request, bool stampTime = false);

    // Worker side: takes commands while open; wakes the worker on each post.
    void Open() { m_open.store(true); }
    void CloseAndDiscard() {
        m_open.store(false);
        DiscardAll();
    }
    bool IsOpen() const { return m_open.load(); }
    hx::Event& CommandEvent() { return m_event; }
    // Runs every queued command through the handler, oldest first.
    void RunPending(const Handler& handler);
    void DiscardAll();
    int Pending();

private:
    struct Posted;
    std::deque<std::shared_ptr<Posted>> m_list;
    CLockObj m_lock;
    hx::Event m_event{false};
    std::atomic<bool> m_open{false};
};
