/*
 * Runs a media graph on a worker thread and turns its output into a finished file. Start prepares
 * the shared state and launches Body, which has the derived class build the graph, runs it, waits
 * for its end or a stop, tears it down and only then renames the temporary file. The outcome
 * travels through an atomic result, an error text under a lock and an event that releases Wait.
 * Filters added during the build are kept in order, so that teardown can remove them in reverse.
 */
#include "tools/aux-common/GraphJob.h"

#include <filesystem>
#include <system_error>

#include "common/core/TraceLog.h"
#include "platform/dshow/Uuids.h"
#include "tools/aux-common/ToolSupport.h"

namespace hx::tool {

GraphJob::~GraphJob() {
    Shutdown();
}

void GraphJob::Shutdown() {
    m_thread.finish(4000);
}

// All members the worker reads are set before the thread starts, since it reads the paths and the
// callback without a lock. Both events are reset because a signal left from the previous run would
// end the new one, or its Wait, at once.
bool GraphJob::Start(const std::string& path, std::function<void(int)> onEnd) {
    if (m_thread.running()) return false;
    m_path = path;
    m_part = PartFileName(path);
    m_onEnd = std::move(onEnd);
    m_complete.reset();
    m_ended.reset();
    m_result.store(kRunning);
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_error.clear();
    }
    return m_thread.start([this](hx::Event& stop) { Body(stop); }, "graph-job");
}

bool GraphJob::Cancel(uint32_t timeoutMs) {
    const bool ended = m_thread.stop(timeoutMs);
    // Whatever the worker still does, the temporary file is not the result.
    if (!ended) DiscardPartFile(m_part);
    return ended;
}

// The worker stores the result before it sets m_ended, so a successful wait always reads the final
// value.
int GraphJob::Wait(uint32_t timeoutMs) {
    return m_ended.wait(timeoutMs) ? m_result.load() : kRunning;
}

std::string GraphJob::Error() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_error;
}

// The first reason is kept; a later one does not replace it.
void GraphJob::Fail(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (m_error.empty()) m_error = text;
}

hx::ComPtr<IBaseFilter> GraphJob::AddFilter(IGraphBuilder* graph, const CLSID& clsid,
                                            const wchar_t* name, const char* what,
                                            std::string* error) {
    hx::ComPtr<IBaseFilter> filter;
    HRESULT hr = hx::createInstance(clsid, filter);
    if (SUCCEEDED(hr) && filter) hr = graph->AddFilter(filter.get(), name);
    // A call that succeeds but yields no filter counts as a failure too. The code is printed as an
    // unsigned decimal: 0x80040154 (class not registered) reads 2147746132.
    if (FAILED(hr) || !filter) {
        if (error)
            *error = std::string("cannot create the ") + what + " (error " +
                std::to_string(static_cast<uint32_t>(hr)) + ")";
        return {};
    }
    m_filters.push_back(filter);
    return filter;
}

// A failure half-way leaves the filters added so far in m_filters; TearDown takes them out with
// the rest.
int GraphJob::AddWavWriter(IGraphBuilder* graph, const std::string& part,
                           hx::ComPtr<IBaseFilter>* wav, hx::ComPtr<IBaseFilter>* writer,
                           std::string* error) {
    *wav = AddFilter(graph, CLSID_WavDest, L"Wave Dest", "WAV writer", error);
    if (!*wav) return -4;
    *writer = AddFilter(graph, CLSID_FileWriter, L"FileWriter", "file writer", error);
    if (!*writer) return -4;
    auto sink = writer->as<IFileSinkFilter>();
    if (!sink || FAILED(sink->SetFileName(hx::toWide(part).c_str(), nullptr))) {
        *error = "the file writer refuses " + part;
        return -5;
    }
    return 0;
}

// Does nothing without a graph, so Body can call it on every path, also after a failed creation or
// build.
void GraphJob::TearDown() {
    if (!m_graph) return;
    if (auto control = m_graph.as<IMediaControl>()) control->Stop();
    // Removing the writer closes the file with its header complete.
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
        m_graph->RemoveFilter(it->get());
    m_filters.clear();
    m_graph = nullptr;
}

// Each stage runs only while error is empty and result is still kDone, so the first failure or
// cancel skips straight to the teardown.
void GraphJob::Body(hx::Event& stop) {
    // A part file left by a killed run would otherwise pass the existence check at the end as this
    // run's output.
    DiscardPartFile(m_part);
    int result = kDone;
    std::string error;
    if (FAILED(hx::createInstance(CLSID_FilterGraph, m_graph)) || !m_graph) {
        error = "cannot create the media graph";
    } else if (Build(m_graph.get(), m_part, stop, &error) != 0) {
        if (error.empty()) error = "cannot build the media graph";
    }
    hx::ComPtr<IMediaControl> control;
    hx::ComPtr<IMediaEventEx> events;
    // A build that gives up because of stop must return 0 to count as cancelled; any other value
    // makes the run a failure.
    if (error.empty() && stop.isSet()) result = kCancelled;
    if (error.empty() && result == kDone) {
        control = m_graph.as<IMediaControl>();
        events = m_graph.as<IMediaEventEx>();
        if (!control || !events) error = "the media graph has no control interface";
    }
    if (error.empty() && result == kDone) {
        // Nothing to play in real time: the graph runs as fast as it can.
        if (auto filter = m_graph.as<IMediaFilter>()) filter->SetSyncSource(nullptr);
        const HRESULT hr = control->Run();
        if (FAILED(hr))
            error = "the media graph does not run (error " +
                std::to_string(static_cast<uint32_t>(hr)) + ")";
    }
    if (error.empty() && result == kDone) {
        OAEVENT handle = 0;
        events->GetEventHandle(&handle);
        // The handle is taken as a pointer to an hx::Event, so one wait covers it together with
        // the job's own two events.
        auto* graphEvent = reinterpret_cast<hx::Event*>(handle);
        for (bool going = true; going;) {
            // 0 is stop and 1 is Complete. Anything else, the 500 ms timeout included, goes on to
            // read the graph's queue.
            const int which = hx::waitAny({&stop, &m_complete, graphEvent}, 500);
            if (which == 0) {
                result = kCancelled;
                break;
            }
            if (which == 1) break;
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // With a timeout of 0 this empties the queue without blocking, and stops at the first
            // event that ends the run.
            while (going && events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                events->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE) {
                    going = false;
                } else if (code == EC_ERRORABORT || code == EC_USERABORT ||
                           code == EC_STREAM_ERROR_STOPPED) {
                    error = "the media graph stopped with error " +
                        std::to_string(static_cast<uint32_t>(p1));
                    going = false;
                }
            }
        }
    }
    // This must come before the rename below, because the file is complete only after the writer
    // has been removed.
    TearDown();
    if (!error.empty()) {
        Fail(error);
        result = kFailed;
    }
    if (result == kDone) {
        std::error_code ec;
        if (!std::filesystem::exists(m_part, ec)) {
            Fail("the media graph wrote nothing");
            result = kFailed;
        } else if (!CommitPartFile(m_part, m_path, &error)) {
            Fail(error);
            result = kFailed;
        }
    }
    if (result != kDone) DiscardPartFile(m_part);
    // The order matters: the result is stored, then waiters are released, and the callback comes
    // last.
    m_result.store(result);
    m_ended.set();
    if (m_onEnd) m_onEnd(result);
}

}  // namespace hx::tool
