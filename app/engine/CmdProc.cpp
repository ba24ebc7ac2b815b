#include "app/engine/CmdProc.h"

#include <algorithm>

#include <cstdio>

#include "app/engine/PostDeadline.h"
#include "common/core/TraceLog.h"
#include "platform/core/Clock.h"

// A posted copy. Shared by the list and a waiting poster, so a command whose
// poster gave up is freed by whichever side lets go last.
namespace {
thread_local int64_t t_deadlineNs = 0;  // 0: none
}  // namespace

PostDeadline::PostDeadline(int64_t untilNs) : m_previous(t_deadlineNs) {
    if (t_deadlineNs == 0 || untilNs < t_deadlineNs) t_deadlineNs = untilNs;
}

PostDeadline::~PostDeadline() {
    t_deadlineNs = m_previous;
}

bool PostDeadline::Active() {
    return t_deadlineNs != 0;
}

int PostDeadline::WaitFor(int waitMs, bool* cut) {
    if (cut) *cut = false;
    if (waitMs == 0 || t_deadlineNs == 0) return waitMs;
    const int64_t left = (t_deadlineNs - hx::hiresNowNs()) / 1000000;
    const int limit = static_cast<int>(std::max<int64_t>(1, left));
    if (waitMs > 0 && waitMs <= limit) return waitMs;
    if (cut) *cut = true;
    return limit;
}

struct CmdQueue::Posted {
    CCmdProc record;
    hx::Event done{false};
    hx::Event failed{false};
    CLockObj lock;
};

int CmdQueue::Post(CCmdProc* request, bool stampTime) {
    if (!request || !m_open.load()) return -1;
    auto posted = std::make_shared<Posted>();
    posted->record = *request;
    posted->record.status = 0;
    if (stampTime) posted->record.postTime = static_cast<int>(hx::timeGetTime());
    const int wait = PostDeadline::WaitFor(request->waitMs);
    size_t queued = 0;
    {
        CLockGuard guard(m_lock, 0);
        m_list.push_back(posted);
        queued = m_list.size();
    }
    m_event.set();
    if (queued > 10) {
        char line[96];
        std::snprintf(line, sizeof line, "####### MixSubGraph::ExecuteInCommandList Tot=%d",
                      static_cast<int>(queued));
        AddTrace(line, 1, 40);
    }
    if (wait == 0) return -1;
    hx::Event* events[] = {&posted->done, &posted->failed};
    const int which = hx::waitAny(events, static_cast<uint32_t>(wait));
    if (which == hx::kWaitTimeout) {
        // A command that borrows the poster's clip or binding must not run
        // after the poster has gone on (the caller may free them): withdraw
        // it unless the worker has taken it, and wait out a run in progress.
        if (posted->record.clip || posted->record.bind) {
            posted->lock.Lock(0);
            if (posted->record.status == 0) posted->record.status = -2;
            posted->lock.Unlock();
        }
        return -2;
    }
    *request = posted->record;
    return which == 0 ? 1 : -1;
}

void CmdQueue::RunPending(const Handler& handler) {
    for (;;) {
        std::shared_ptr<Posted> cmd;
        {
            CLockGuard guard(m_lock, 0);
            if (m_list.empty()) return;
            cmd = std::move(m_list.front());
            m_list.pop_front();
        }
        cmd->lock.Lock(0);
        if (cmd->record.status != 0) {
            cmd->lock.Unlock();
            continue;
        }
        cmd->record.status = handler(cmd->record);
        const bool ok = cmd->record.status == 1;
        cmd->lock.Unlock();
        if (cmd->record.waitMs != 0) (ok ? cmd->done : cmd->failed).set();
    }
}

void CmdQueue::DiscardAll() {
    CLockGuard guard(m_lock, 0);
    m_list.clear();
}

int CmdQueue::Pending() {
    CLockGuard guard(m_lock, 0);
    return static_cast<int>(m_list.size());
}
