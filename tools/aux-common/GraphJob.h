#pragma once
// One media graph that writes one file, run on a worker thread: the graph
// writes under a temporary name beside the destination, and the file takes
// its final name only when the graph has completed and been torn down, so a
// failure, a cancel or a kill never leaves a half-written file under the
// destination's name.
//
// A derived job builds its graph in Build and may end the run itself
// (Complete) where the graph does not end by itself; a graph that reports its
// end (EC_COMPLETE) ends the run too. A derived class calls Shutdown in its
// destructor, since the worker calls into it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/dshow/Interfaces.h"

namespace hx::tool {

class GraphJob {
public:
    // Results of a run.
    enum : int { kRunning = -1, kDone = 0, kCancelled = 1, kFailed = 3 };

    GraphJob() = default;
    virtual ~GraphJob();
    GraphJob(const GraphJob&) = delete;
    GraphJob& operator=(const GraphJob&) = delete;

    // Starts the worker for destination path; onEnd runs on the worker with
    // the result once the file is in place (or given up). False when a run
    // is going on already.
    bool Start(const std::string& path, std::function<void(int)> onEnd);
    // Stops the run and waits up to timeoutMs for the worker; the temporary
    // file goes. False when the worker did not end in time.
    bool Cancel(uint32_t timeoutMs = 4000);
    // Waits until the run has ended (result) or timeoutMs passed (kRunning).
    int Wait(uint32_t timeoutMs = kInfinite);

    int Result() const { return m_result.load(); }
    std::string Error() const;
    const std::string& PartPath() const { return m_part; }

protected:
    // Adds the filters and connects them; the file is written to part. A
    // long preparation gives up when stop is set. 0, or a failure with the
    // reason in *error.
    virtual int Build(IGraphBuilder* graph, const std::string& part, hx::Event& stop,
                      std::string* error) = 0;
    // Ends the run as complete (any thread, e.g. a streaming callback).
    void Complete() { m_complete.set(); }
    // Creates a filter by class id and adds it under name; null (and *error
    // set) on failure. The job keeps it until the graph is torn down.
    hx::ComPtr<IBaseFilter> AddFilter(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name,
                                      const char* what, std::string* error);
    // Adds the WAV writer ("Wave Dest") and the file writer ("FileWriter")
    // writing part (the caller connects them). 0, or -4 (a filter missing)
    // or -5 (the name refused) with the reason in *error.
    int AddWavWriter(IGraphBuilder* graph, const std::string& part, hx::ComPtr<IBaseFilter>* wav,
                     hx::ComPtr<IBaseFilter>* writer, std::string* error);
    // Waits for the worker to end; for the destructors of derived jobs.
    void Shutdown();

private:
    void Body(hx::Event& stop);
    void TearDown();
    void Fail(const std::string& text);

    hx::Thread m_thread;
    hx::Event m_complete{true};
    hx::Event m_ended{true};
    std::atomic<int> m_result{kRunning};
    mutable std::mutex m_errorLock;
    std::string m_error;
    std::string m_path;
    std::string m_part;
    std::function<void(int)> m_onEnd;
    hx::ComPtr<IGraphBuilder> m_graph;
    std::vector<hx::ComPtr<IBaseFilter>> m_filters;
};

}  // namespace hx::tool
