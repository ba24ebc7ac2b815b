#pragma once
// Source filter and its output pins with a streaming thread.

#include <memory>
#include <vector>

#include "platform/dshow/BaseFilter.h"

class CSourceStream;
// A push source: a filter whose pins are CSourceStreams. Pins are added by
// constructing them with this filter (they register themselves).
class CSource : public CBaseFilter {
public:
    CSource(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CSource() override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    CCritSec* pStateLock() { return &m_cStateLock; }
    HRESULT AddPin(CSourceStream* pin);
    HRESULT RemovePin(CSourceStream* pin);
    int FindPinNumber(IPin* pin);

protected:
    std::vector<CSourceStream*> m_paStreams;  // owned
    CCritSec m_cStateLock;
};

// Output pin with a worker thread that fills and delivers samples.
class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(const char* objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
    ~CSourceStream() override;

    // Fill the sample; S_FALSE ends the stream (end of stream is delivered), an
    // error ends it with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();

    HRESULT Active() override;  // starts the thread and sets it running
    HRESULT Inactive() override;  // stops it and waits for it
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    virtual HRESULT GetMediaType(CMediaType* mt);  // single-type sources override this one
    HRESULT QueryId(LPWSTR* id) override;

    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    // Worker commands (from the application thread): Init, Run, Pause, Stop, Exit.
    // Run()/Pause()/Stop() without arguments are the commands; Run(start) stays the pin's.
    using CBaseOutputPin::Run;
    HRESULT Run() { return RunCmd(); }
    HRESULT Pause() { return PauseCmd(); }
    HRESULT Stop() { return StopCmd(); }
    HRESULT Init() { return CallWorker(CMD_INIT); }
    HRESULT Exit() { return CallWorker(CMD_EXIT); }
    HRESULT RunCmd() { return CallWorker(CMD_RUN); }
    HRESULT PauseCmd() { return CallWorker(CMD_PAUSE); }
    HRESULT StopCmd() { return CallWorker(CMD_STOP); }
    bool ThreadExists() const;
    // On the worker: is a command waiting (and which)?
    bool CheckRequest(Command* cmd);
    // Restarts delivery after a seek: flush downstream, stop the loop, resume.
    HRESULT RestartAfterSeek(bool flush);

protected:
    // Asks the worker and waits for its answer, at most 10 s (VFW_E_TIMEOUT, logged).
    HRESULT CallWorker(Command cmd);
    // Tells the worker to exit and waits for it, bounded.
    void StopWorker();
    Command GetRequest();
    void Reply(HRESULT hr);
    void ThreadProc();

    CSource* m_pFilter;
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};

// Asks an allocator for at least `buffers` buffers of at least `bytes` each on
// top of what `asked` (the downstream pin's wish) holds, aligned to at least 1:
// the request every DecideBufferSize makes. S_OK when the buffers granted are
// `bytes` long, E_FAIL when shorter, or the allocator's failure; the granted
// properties go to *granted when given.
namespace hx {
HRESULT requestBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& asked, LONG buffers,
                       LONG bytes, ALLOCATOR_PROPERTIES* granted = nullptr);
}  // namespace hx
