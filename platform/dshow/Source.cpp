// Push source: CSource and CSourceStream with its command-driven worker thread.
#include <algorithm>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/dshow/BaseClasses.h"

// ================= CSource =================
CSource::CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
    // Pins delete themselves from m_paStreams in their destructors.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

// Pins are numbered from zero in the order they were added. An index outside the list gives null,
// which tells the caller there are no more pins.
CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
    return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
    return CBaseFilter::FindPin(id, pin);
}

// Called from the CSourceStream constructor, so the pin is only stored here, not used. From then
// on the filter owns it and deletes it in its destructor. The version bump tells pin enumerators
// that their list is out of date.
HRESULT CSource::AddPin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pin);
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

// The comparison is made on IPin pointers because the address of the IPin base can differ from
// that of the whole stream object. An unknown pin gives -1.
int CSource::FindPinNumber(IPin* pin) {
    CAutoLock lock(&m_cStateLock);
    for (size_t i = 0; i < m_paStreams.size(); ++i)
        if (static_cast<IPin*>(m_paStreams[i]) == pin) return static_cast<int>(i);
    return -1;
}

// ================= CSourceStream =================
namespace {
// A command is answered between two buffers; a worker that does not answer
// within this time is stuck in a filter's code or in a peer that never lets go.
constexpr uint32_t kReplyWaitMs = 10000;
constexpr uint32_t kWorkerStopMs = 5000;
}  // namespace

// State shared by callers and the worker. The mutex m guards the request, both serials and the
// reply, while callMutex is held for a whole call so that two callers cannot overwrite each
// other's command. One condition variable serves both directions, hence notify_all.
struct CSourceStream::Worker {
    hx::Thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool hasRequest = false;
    Command request = CMD_INIT;
    uint64_t requestSerial = 0;  // of the command pending or last asked
    uint64_t replySerial = 0;  // of the command last answered
    HRESULT reply = S_OK;
    std::mutex callMutex;  // one caller at a time
};

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName),
      m_pFilter(filter),
      m_worker(std::make_unique<Worker>()) {
    filter->AddPin(this);
}

CSourceStream::~CSourceStream() {
    StopWorker();
    m_worker->thread.finish(0);  // a worker given up on still uses the pin
    m_pFilter->RemovePin(this);
}

bool CSourceStream::ThreadExists() const {
    return m_worker->thread.running();
}

// The worker ignores its thread's stop event, so CMD_EXIT is what ends it. With a stuck worker the
// caller can wait 10000 ms for the reply before the 5000 ms stop even begins.
void CSourceStream::StopWorker() {
    if (!ThreadExists()) return;
    CallWorker(CMD_EXIT);
    // Bounded: a worker that never answers is logged and let go.
    m_worker->thread.stop(kWorkerStopMs);
}

// Must not be called on the worker thread: only that thread replies, so it would wait for itself
// until the timeout.
HRESULT CSourceStream::CallWorker(Command cmd) {
    std::lock_guard<std::mutex> call(m_worker->callMutex);
    std::unique_lock<std::mutex> lock(m_worker->m);
    if (!m_worker->thread.running()) return E_UNEXPECTED;
    // The wait compares serials, so a spurious wake-up does not count as an answer. If the last
    // serial was 3, this command gets 4 and the wait ends once Reply() has copied 4 into
    // replySerial.
    const uint64_t serial = ++m_worker->requestSerial;
    m_worker->request = cmd;
    m_worker->hasRequest = true;
    m_worker->cv.notify_all();
    if (!m_worker->cv.wait_for(lock, std::chrono::milliseconds(kReplyWaitMs),
                               [&] { return m_worker->replySerial == serial; })) {
        // The command stays asked: the worker acts on it when it gets back.
        hx::platformLog(hx::kLogWarning,
                        "source pin '" + NarrowName(Name()) +
                            "': worker gave no answer to command " + std::to_string(int(cmd)) +
                            " within " + std::to_string(kReplyWaitMs) + " ms");
        return VFW_E_TIMEOUT;
    }
    return m_worker->reply;
}

// Blocks without a time limit and leaves the request pending. Only Reply() consumes it, so asking
// again before replying returns the same command.
CSourceStream::Command CSourceStream::GetRequest() {
    std::unique_lock<std::mutex> lock(m_worker->m);
    m_worker->cv.wait(lock, [&] { return m_worker->hasRequest; });
    return m_worker->request;
}

bool CSourceStream::CheckRequest(Command* cmd) {
    std::lock_guard<std::mutex> lock(m_worker->m);
    if (!m_worker->hasRequest) return false;
    if (cmd) *cmd = m_worker->request;
    return true;
}

void CSourceStream::Reply(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_worker->m);
    m_worker->hasRequest = false;
    m_worker->reply = hr;
    m_worker->replySerial = m_worker->requestSerial;
    m_worker->cv.notify_all();
}

// Order matters: the base class readies the allocator, the thread starts, Init() must be the first
// command because ThreadProc refuses all others until then, and PauseCmd() sets the buffers
// flowing.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (ThreadExists()) return S_OK;
    {
        // A command that timed out earlier may still be marked pending; a new worker would take it
        // for its first request.
        std::lock_guard<std::mutex> l(m_worker->m);
        m_worker->hasRequest = false;
    }
    if (!m_worker->thread.start([this](hx::Event&) { ThreadProc(); },
                                "source " + NarrowName(Name())))
        return E_OUTOFMEMORY;
    hr = Init();
    if (FAILED(hr)) {
        StopWorker();
        return hr;
    }
    return PauseCmd();
}

HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) return S_OK;
    // Decommit first: a worker waiting for a free buffer wakes up and sees the command.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        // Stop has to come before exit: the buffer loop answers CMD_EXIT with E_UNEXPECTED and
        // carries on, and only CMD_STOP makes it return to ThreadProc.
        StopCmd();
        StopWorker();
    }
    return hr;
}

void CSourceStream::ThreadProc() {
    Command cmd;
    do {
        cmd = GetRequest();
        if (cmd != CMD_INIT) Reply(E_UNEXPECTED);
    } while (cmd != CMD_INIT);
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(hr);
        // Keep answering until told to exit, so callers never wait forever.
        for (;;) {
            cmd = GetRequest();
            Reply(cmd == CMD_EXIT ? S_OK : E_UNEXPECTED);
            if (cmd == CMD_EXIT) return;
        }
    }
    Reply(S_OK);
    for (;;) {
        cmd = GetRequest();
        if (cmd == CMD_EXIT) {
            Reply(S_OK);
            break;
        }
        if (cmd == CMD_RUN || cmd == CMD_PAUSE) {
            // Reply before entering the loop, which can last for the whole stream. Run and pause
            // are treated alike, since data must also flow while paused for renderers to get their
            // first sample.
            Reply(S_OK);
            DoBufferProcessingLoop();
        } else if (cmd == CMD_STOP) {
            Reply(S_OK);
        } else {
            Reply(E_NOTIMPL);
        }
    }
    OnThreadDestroy();
}

// Leaves CMD_STOP unanswered on purpose: ThreadProc's next GetRequest() sees it again and replies.
// After end of stream or a refused sample nothing is pending, so the worker sleeps until the next
// command.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command cmd = CMD_RUN;
    do {
        while (!CheckRequest(&cmd)) {
            IMediaSample* sample = nullptr;
            // Fails, for instance, when the allocator is decommitted during a stop. The short
            // sleep avoids a busy loop until the command arrives.
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr) || !sample) {
                hx::sleepMs(1);
                continue;
            }
            // S_OK means deliver, S_FALSE means end of stream, and any other value, even a success
            // code, aborts the graph with EC_ERRORABORT.
            hr = FillBuffer(sample);
            if (hr == S_OK) {
                hr = Deliver(sample);
                sample->Release();
                if (hr != S_OK) return S_OK;  // downstream refused: wait for a command
            } else if (hr == S_FALSE) {
                sample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                sample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        if (cmd == CMD_RUN || cmd == CMD_PAUSE) {
            Reply(S_OK);
        } else if (cmd != CMD_STOP) {
            Reply(E_UNEXPECTED);
        }
    } while (cmd != CMD_STOP);
    return S_FALSE;
}

// Flushing begins first so that a worker blocked downstream in Deliver() is let go and can answer
// the stop. It ends only once the worker has stopped, so no sample from before the seek slips in
// after it.
HRESULT CSourceStream::RestartAfterSeek(bool flush) {
    if (!ThreadExists()) return S_FALSE;
    if (flush) DeliverBeginFlush();
    StopCmd();
    if (flush) DeliverEndFlush();
    return m_pFilter->IsActive() ? RunCmd() : S_OK;
}

// Accepts only an exact match with the single type from GetMediaType(CMediaType*). A pin offering
// several types must override this as well.
HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mine;
    if (FAILED(GetMediaType(&mine))) return E_FAIL;
    return mine == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(mt);
}

// Fails by default, so a derived pin must override this or the position-based version.
HRESULT CSourceStream::GetMediaType(CMediaType*) {
    return E_UNEXPECTED;
}

HRESULT CSourceStream::QueryId(LPWSTR* id) {
    return CBasePin::QueryId(id);
}
