#pragma once
// Base classes filters derive from: pins, filters, allocator and sample,
// source with a streaming thread, transform and in-place transform, renderer
// scheduled by time stamp, reference clock with advises, position pass-through,
// source seeking, output queue and stream control. Virtual names follow the
// well-known shapes so filter code reads as expected.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/Interfaces.h"

namespace hx {
class Event;
class Thread;
}  // namespace hx

// ---- locks ----
// The lock order of every filter:
//  - A state change (Stop, Pause, Run, and flushes and seeks, which come from
//    the application's thread) takes the filter lock, then the receive lock.
//  - A streaming thread (Receive, Transform, FillBuffer, DoRenderSample,
//    EndOfStream, grabber callbacks and whatever a host calls from them)
//    never takes the filter lock: a state change holds it while it waits for
//    that very thread to leave Receive or to answer a command. What such a
//    thread needs of the connection it reads from the pin (CurrentMediaType;
//    ConnectionMediaType and ConnectedTo take only the pin's connection
//    lock) or from copies a filter keeps under a lock of its own.
// Recursive critical section. Never held across a blocking wait for another
// thread that may want it.
class CCritSec {
public:
    void Lock() { m_.lock(); }
    void Unlock() { m_.unlock(); }
    bool TryLock() { return m_.try_lock(); }
    std::recursive_mutex& native() { return m_; }

private:
    std::recursive_mutex m_;
};
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* cs) : cs_(cs) { cs_->Lock(); }
    ~CAutoLock() { cs_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* cs_;
};

// 100-ns time helpers.
inline constexpr REFERENCE_TIME UNITS = 10000000;
inline constexpr REFERENCE_TIME MILLISECONDS = 10000;
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;
class CRefTime {
public:
    REFERENCE_TIME m_time = 0;
    CRefTime() = default;
    CRefTime(REFERENCE_TIME t) : m_time(t) {}
    operator REFERENCE_TIME() const { return m_time; }
    LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
};

class CBaseFilter;
class CBasePin;
class CBaseAllocator;

// ---- sample and allocators ----
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;  // at 0 the sample goes back to its allocator

    HRESULT SetPointer(BYTE* buffer, LONG length);
    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT GetProperties(DWORD size, BYTE* properties) override;
    HRESULT SetProperties(DWORD size, const BYTE* properties) override;

    // Resets flags, times and type before the sample is handed out again.
    void ResetForReuse();

protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    BYTE* m_pBuffer = nullptr;
    LONG m_lActual = 0;
    LONG m_cbBuffer = 0;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0, m_End = 0;
    LONGLONG m_MediaStart = 0, m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    std::atomic<long> m_cRef{0};
};

// Allocator base: a free list of samples, GetBuffer blocks until one is free
// or the allocator is decommitted. Subclasses supply Alloc()/Free().
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    bool IsCommitted() const { return m_bCommitted; }

protected:
    // Both run with m_lock held. Alloc() checks the properties; subclasses then
    // create their samples with AddNewSample(). Free() runs once decommitted and
    // every sample is back.
    virtual HRESULT Alloc();
    virtual void Free() = 0;

    void AddNewSample(CMediaSample* s);  // takes ownership
    void DeleteAllSamples();             // every sample must be idle
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<CMediaSample*> m_free;  // idle samples
    std::vector<CMediaSample*> m_all;   // every sample this allocator made
    LONG m_lCount = 0, m_lSize = 0, m_lAlignment = 0, m_lPrefix = 0;
    bool m_bChanged = false;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    int m_outstanding = 0;
};

// Allocator with samples in one block of memory of its own.
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CMemAllocator() override;
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();
    BYTE* m_pBuffer = nullptr;
    size_t m_bufferSize = 0;
};

// ---- pins ----
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    // Pins share their filter's lifetime: counts go to the filter.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); }
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    // Both answer under the connection lock only (never the filter lock), so a
    // streaming thread or a grabber's host may ask them at any time.
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override = 0;
    HRESULT EndFlush() override = 0;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Overridables.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* mt);
    // Proposals in order; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { ++m_TypeVersion; }
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME start) { (void)start; return S_OK; }
    virtual HRESULT DisconnectInternal();

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    bool IsStopped() const;
    const CMediaType& CurrentMediaType() const { return m_mt; }
    const std::wstring& Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }
    CBaseFilter* Filter() const { return m_pFilter; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* mt);
    virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* e);
    virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* mt);
    // Sets m_Connected (taking its own reference, dropping the old one) under
    // the connection lock. Callers hold the filter lock.
    void SetConnected(IPin* pin);

    std::wstring m_pName;
    IPin* m_Connected = nullptr;  // referenced; written under m_connLock (and the filter lock)
    mutable std::mutex m_connLock;  // m_Connected and m_mt for readers without the filter lock; a leaf
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    bool m_bRunTimeError = false;
    bool m_bCanReconnectWhenActive = false;
    bool m_bTryMyTypesFirst = false;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink = nullptr;
    LONG m_TypeVersion = 1;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAX_TIME;
    double m_dRate = 1.0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;  // checks state and flushing, reads properties
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    HRESULT CheckConnect(IPin* pin) override;

    bool IsReadOnly() const { return m_bReadOnly; }
    bool IsFlushing() const { return m_bFlushing; }
    IMemAllocator* Allocator() const { return m_pAllocator; }
    // Properties of the sample being received (valid inside Receive).
    const AM_SAMPLE2_PROPERTIES& SampleProps() const { return m_SampleProps; }
    // S_OK while samples may be received; S_FALSE when flushing, an error when stopped.
    virtual HRESULT CheckStreaming();
    HRESULT PassNotify(Quality& q);

protected:
    IMemAllocator* m_pAllocator = nullptr;  // referenced
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

// Input pin of a filter that renders without the renderer base (a sink):
// end of stream becomes EC_COMPLETE once the filter runs.
class CRenderedInputPin : public CBaseInputPin {
public:
    CRenderedInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME start) override;

protected:
    // EC_COMPLETE once, when at the end and running (or run since the end came).
    void DoCompleteHandling(bool endOfStream, bool run);
    std::mutex m_eosLock;  // the flags below; a leaf (end of stream comes on the streaming thread)
    bool m_bAtEndOfStream = false;
    bool m_bCompleteNotified = false;
    bool m_bRunSeen = false;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* receivePin) override;  // DecideAllocator
    HRESULT CheckConnect(IPin* pin) override;            // needs IMemInputPin
    HRESULT BreakConnect() override;
    HRESULT Active() override;    // commits the allocator
    HRESULT Inactive() override;  // decommits it
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);  // a new CMemAllocator
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IMemInputPin* ConnectedInput() const { return m_pInputPin; }

protected:
    IMemAllocator* m_pAllocator = nullptr;  // referenced
    IMemInputPin* m_pInputPin = nullptr;    // referenced
};

// ---- filter ----
class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** e) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* info) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;  // not referenced
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { ++m_PinVersion; }

    // Sends an event to the graph (EC_COMPLETE, EC_ERRORABORT, ...); E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Stream time = clock time - run start; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);
    bool IsActive() const { return m_State != State_Stopped; }
    bool IsStopped() const { return m_State == State_Stopped; }
    FILTER_STATE State() const { return m_State; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    const std::wstring& FilterName() const { return m_pName; }
    CCritSec* FilterLock() const { return m_pLock; }
    REFERENCE_TIME RunStartTime() const { return m_tStart; }
    IReferenceClock* Clock() const { return m_pClock; }

protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // referenced
    CRefTime m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::wstring m_pName;
    IFilterGraph* m_pGraph = nullptr;     // not referenced (the graph owns us)
    IMediaEventSink* m_pSink = nullptr;   // not referenced
    LONG m_PinVersion = 1;
};

// ---- source ----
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

    HRESULT Active() override;    // starts the thread and sets it running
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
HRESULT requestBuffers(IMemAllocator* allocator, const ALLOCATOR_PROPERTIES& asked, LONG buffers, LONG bytes,
                       ALLOCATOR_PROPERTIES* granted = nullptr);
}  // namespace hx

// ---- seeking ----
// Every seeker in this library speaks media time only, so the time-format
// questions of IMediaSeeking and the CheckCapabilities mask have one answer,
// kept here for CSourceSeeking, the graph and the demuxer pins alike.
namespace hx {
HRESULT mediaTimeSupported(const GUID* format);     // IsFormatSupported, IsUsingTimeFormat
HRESULT mediaTimeFormat(GUID* format);              // QueryPreferredFormat, GetTimeFormat
HRESULT setMediaTimeFormat(const GUID* format);     // SetTimeFormat
HRESULT maskCapabilities(DWORD* caps, DWORD have);  // CheckCapabilities against what the seeker has
}  // namespace hx

// IMediaSeeking for a source pin or filter in media time; derived classes
// react to changes through ChangeStart/ChangeStop/ChangeRate.
// Not a CUnknown: the pin that mixes it in answers IUnknown (DECLARE_IUNKNOWN)
// and hands out IMediaSeeking from its NonDelegatingQueryInterface.
class CSourceSeeking : public IMediaSeeking {
public:
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    CSourceSeeking(const char* name, IUnknown* outer, HRESULT* phr, CCritSec* lock);
    virtual ~CSourceSeeking() = default;
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    CRefTime m_rtDuration;
    CRefTime m_rtStart;
    CRefTime m_rtStop;
    double m_dRateSeeking = 1.0;
    DWORD m_dwSeekingCaps;
    CCritSec* m_pLock;
    bool m_lastSeekFlushes = true;  // false when the last SetPositions asked AM_SEEKING_NoFlush
};

// Seeking and position forwarded to the pin upstream of an input pin.
class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
public:
    CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* inputPin);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    static HRESULT Create(const char* name, IUnknown* outer, IPin* inputPin, CPosPassThru** out);

    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    HRESULT get_Duration(REFTIME* length) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT get_StopTime(REFTIME* time) override;
    HRESULT put_StopTime(REFTIME time) override;
    HRESULT get_PrerollTime(REFTIME* time) override;
    HRESULT put_PrerollTime(REFTIME time) override;
    HRESULT put_Rate(double rate) override;
    HRESULT get_Rate(double* rate) override;
    HRESULT CanSeekForward(LONG* can) override;
    HRESULT CanSeekBackward(LONG* can) override;

    // Where playback is: renderers report the last sample's time (below).
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) { (void)start; (void)end; return E_FAIL; }
    HRESULT ForceRefresh() { return S_OK; }

protected:
    HRESULT GetPeerSeeking(IMediaSeeking** out);
    HRESULT GetPeerPosition(IMediaPosition** out);
    IPin* m_pPin;  // the input pin (not referenced: it owns us)
};

// The renderer's pass-through: also knows the time of the last sample rendered,
// so the current position is answered from what was actually shown/heard.
class CRendererPosPassThru : public CPosPassThru {
public:
    CRendererPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* inputPin);
    HRESULT RegisterMediaTime(IMediaSample* sample);
    HRESULT RegisterMediaTime(LONGLONG start, LONGLONG end);
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT ResetMediaTime();
    HRESULT EOS();
    HRESULT GetCurrentPosition(LONGLONG* current) override;

private:
    std::mutex m_lock;
    LONGLONG m_StartMedia = 0, m_EndMedia = 0;
    bool m_bReset = true;
};

// ---- transform ----
class CTransformFilter;
class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
    ~CTransformOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // seeking pass-through
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
    CPosPassThru* m_pPosition = nullptr;  // created on first query (owned)
};

// One input, one output, a separate output buffer per sample.
class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // Must override.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;

    // Optional.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT AlterQuality(Quality q) { (void)q; return S_FALSE; }
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) { (void)dir; (void)mt; return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) { (void)dir; (void)pin; return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION dir) { (void)dir; return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) { (void)dir; (void)receivePin; return S_OK; }
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    virtual CBasePin* CreateInputPin();   // called once by GetPin
    virtual CBasePin* CreateOutputPin();

    CTransformInputPin* InputPin() { GetPin(0); return m_pInput; }
    CTransformOutputPin* OutputPin() { GetPin(1); return m_pOutput; }
    CCritSec* ReceiveLock() { return &m_csReceive; }

protected:
    HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
    bool m_bQualityChanged = false;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;    // owned
    CTransformOutputPin* m_pOutput = nullptr;  // owned
    friend class CTransformInputPin;
    friend class CTransformOutputPin;
};

// ---- in-place transform ----
class CTransInPlaceFilter;
class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr, LPCWSTR name);
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;  // the downstream pin's types when connected
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    CTransInPlaceFilter* m_pTIPFilter;
    bool m_bReadOnly = false;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr, LPCWSTR name);
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;  // the upstream pin's types when connected
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    void SetAllocator(IMemAllocator* allocator);
    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

// Passes each sample through Transform(sample) in its own buffer; when the two
// sides end up with different allocators, the sample is copied first.
class CTransInPlaceFilter : public CTransformFilter {
public:
    // modifiesData: true when Transform writes into the buffer (needs a writable one).
    CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr, bool modifiesData = true);
    CBasePin* GetPin(int n) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;  // E_UNEXPECTED: types come from the peers
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override { (void)mtIn; (void)mtOut; return S_OK; }
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    CBasePin* CreateInputPin() override;
    CBasePin* CreateOutputPin() override;

    // Copies a sample (data, times, flags) into a buffer of the output allocator.
    IMediaSample* Copy(IMediaSample* source);
    bool TypesMatch();
    bool UsingDifferentAllocators() const;
    bool ModifiesData() const { return m_bModifiesData; }

protected:
    using CTransformFilter::Transform;
    bool m_bModifiesData;
    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
};

// ---- renderer ----
class CBaseRenderer;
class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CBaseRenderer* m_pRenderer;
};

// Renders samples at their presentation time by the graph clock (at once
// without a clock). Paused, it holds the first sample (cueing) and reports the
// intermediate state until one arrives. End of stream sends EC_COMPLETE once
// the last sample is due, when running.
class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseRenderer() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // seeking via the pass-through

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Must override.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

    // Optional.
    virtual HRESULT SetMediaType(const CMediaType* mt) { (void)mt; return S_OK; }
    virtual HRESULT CompleteConnect(IPin* receivePin) { (void)receivePin; return S_OK; }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual void OnReceiveFirstSample(IMediaSample* sample) { (void)sample; }
    virtual void OnRenderStart(IMediaSample* sample) { (void)sample; }
    virtual void OnRenderEnd(IMediaSample* sample) { (void)sample; }
    virtual HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT GetSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end);
    virtual CBasePin* CreateInputPin();  // "In"

    CRendererInputPin* InputPin() { GetPin(0); return m_pInputPin; }
    CCritSec* InterfaceLock() { return &m_InterfaceLock; }
    bool IsEndOfStream() const { return m_bEOS; }
    bool IsStreaming() const { return m_bStreaming; }
    long SamplesRendered() const { return m_rendered.load(); }
    // The time of the last sample rendered (stream time), for position reporting.
    CRendererPosPassThru* PosPassThru() { return m_pPosition; }
    void SendEndOfStream();

protected:
    HRESULT CompleteStateChange(FILTER_STATE oldState);
    HRESULT WaitForRenderTime();  // waits on the clock advise (or a cancellation)
    void ReadyToRender(bool hasSample);
    bool ScheduleSample(IMediaSample* sample);
    void CancelNotification();
    void ClearPendingSample();
    bool HaveCurrentSample();

    CRendererInputPin* m_pInputPin = nullptr;  // owned
    CRendererPosPassThru* m_pPosition = nullptr;  // owned, created with the pin
    std::atomic<bool> m_pinReady{false};
    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    std::unique_ptr<hx::Event> m_RenderEvent;     // clock advise target / wake-up
    std::unique_ptr<hx::Event> m_ThreadSignal;    // set to release a waiting Receive
    std::unique_ptr<hx::Event> m_evComplete;      // set when a state change is complete
    std::atomic<bool> m_bAbort{false};
    std::atomic<bool> m_bStreaming{false};
    std::atomic<bool> m_bEOS{false};
    std::atomic<bool> m_bEOSDelivered{false};
    std::atomic<bool> m_bRepaintStatus{true};
    std::atomic<bool> m_bInReceive{false};
    IMediaSample* m_pMediaSample = nullptr;  // sample waiting to be rendered (referenced)
    DWORD_PTR m_dwAdvise = 0;
    REFERENCE_TIME m_SignalTime = 0;
    std::atomic<long> m_rendered{0};
};

// ---- reference clock ----
// Clock base: GetTime = the private time kept monotonic; a thread fires
// advises (events and periodic semaphores) when their time comes.
class CBaseReferenceClock : public CUnknown, public IReferenceClock {
public:
    CBaseReferenceClock(const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseReferenceClock() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* cookie) override;
    HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE hSemaphore, DWORD_PTR* cookie) override;
    HRESULT Unadvise(DWORD_PTR cookie) override;

    // 100-ns units from an arbitrary origin; default: the high-resolution clock.
    virtual REFERENCE_TIME GetPrivateTime();
    // Wakes the advise thread to re-check (after a clock jump).
    void TriggerThread();
    CCritSec* ClockLock() { return &m_lock; }

protected:
    // Stops the advise thread; a subclass whose GetPrivateTime uses its own members
    // calls this in its destructor.
    void StopAdviseThread();
    CCritSec m_lock;
    REFERENCE_TIME m_rtLastGotTime = 0;
    REFERENCE_TIME m_rtPrivateTime = 0;
    DWORD m_dwPrevSystemTime = 0;

private:
    struct Advises;
    std::unique_ptr<Advises> m_advises;
};

// The graph's default clock (CLSID_SystemClock).
class CSystemClock : public CBaseReferenceClock {
public:
    CSystemClock(const char* name, IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
};

// ---- output queue ----
// Delivers samples to an input pin from a thread of its own (or directly when
// the downstream pin says it does not block), keeping the order of samples,
// end of stream, flush and new segment.
class COutputQueue {
public:
    // auto_/queue: when queue is false, deliveries are direct (no thread).
    COutputQueue(IPin* inputPin, HRESULT* phr, bool autoDetect = true, bool queue = true, LONG batchSize = 1,
                 bool batchExact = false, LONG listSize = 64, DWORD priority = 0);
    ~COutputQueue();
    HRESULT Receive(IMediaSample* sample);  // takes over one reference
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed);
    void EOS();
    void BeginFlush();
    void EndFlush();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void SendAnyway();
    bool IsIdle();
    HRESULT LastResult() const;

private:
    struct Item;
    // What the delivering thread uses, pins included: shared with it, so a
    // thread let go after a bounded stop never uses a freed queue.
    struct Shared;
    std::shared_ptr<Shared> m_s;
    bool m_bQueue;
    std::unique_ptr<hx::Thread> m_thread;
};

// ---- stream control ----
// IAMStreamControl for a pin: start/stop times checked per sample by CheckStreamState.
class CBaseStreamControl : public IAMStreamControl {
public:
    enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };
    CBaseStreamControl(HRESULT* phr = nullptr);
    virtual ~CBaseStreamControl();

    HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override;
    HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override;
    HRESULT GetInfo(AM_STREAM_INFO* info) override;

    void SetFilterGraph(IMediaEventSink* sink) { m_pSink = sink; }
    void NotifyFilterState(FILTER_STATE state, REFERENCE_TIME start = 0);
    void SetSyncSource(IReferenceClock* clock);
    void Flushing(bool flushing);
    // Whether this sample flows or is discarded, by its start time.
    StreamControlState CheckStreamState(IMediaSample* sample);

private:
    std::mutex m_lock;
    FILTER_STATE m_FilterState = State_Stopped;
    REFERENCE_TIME m_tRunStart = 0;
    IReferenceClock* m_pRefClock = nullptr;  // not referenced
    IMediaEventSink* m_pSink = nullptr;
    REFERENCE_TIME m_tStartTime = MAX_TIME, m_tStopTime = MAX_TIME;
    DWORD m_dwStartCookie = 0, m_dwStopCookie = 0;
    bool m_bStopSendExtra = false, m_bStopExtraSent = false, m_bIsFlushing = false;
    StreamControlState m_StreamState = STREAM_FLOWING;
    StreamControlState m_StreamStateOnStop = STREAM_FLOWING;
};

// Text of a wide pin/filter name for logs.
std::string NarrowName(const std::wstring& w);
