/*
 * Declares the contracts through which a graph, its filters and the program talk: constants, plain
 * records and pure virtual COM interfaces, with hardly any code of their own. A graph holds
 * filters, filters expose pins, and an output pin joined to an input pin agrees on a media type
 * and an allocator. Samples then travel from the allocator through IMemInputPin::Receive, or are
 * pulled through IAsyncReader, while IMediaControl drives filter states and IMediaEvent reports
 * what happened. Unless noted, interface pointers returned through out parameters carry a
 * reference the receiver releases.
 */
#pragma once
// The media graph's interfaces. Method order follows the well-known shapes;
// IDispatch-based interfaces omit the IDispatch methods (nothing here scripts them).

#include "platform/dshow/MediaTypes.h"

namespace hx {
// Forward declarations are enough because the handle aliases below are only pointers to these
// classes.
class Event;
class Semaphore;
}  // namespace hx

// Clock advise targets: an event for one-shot advises, a semaphore for periodic ones.
using HEVENT = hx::Event*;
using HSEMAPHORE = hx::Semaphore*;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using REFTIME = double;  // seconds (IMediaPosition)

// describeGraph indexes its table of state names with these values, so they must stay 0, 1 and 2.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Codes starting 0x8004 have the severity bit set and fail SUCCEEDED(); those starting 0x0004 are
// successes with extra information. Testing only SUCCEEDED() therefore hides the VFW_S_ cases,
// which have to be compared by value.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MAKE_HR(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = MAKE_HR(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = MAKE_HR(0x80040202);
// Reported by an enumerator when the set it walks has changed; call Reset and start again,
// discarding what was collected.
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MAKE_HR(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MAKE_HR(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MAKE_HR(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MAKE_HR(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MAKE_HR(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MAKE_HR(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MAKE_HR(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MAKE_HR(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MAKE_HR(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = MAKE_HR(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MAKE_HR(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MAKE_HR(0x8004020E);
// Allocator states: properties can change only while decommitted and with no buffers outstanding,
// whereas GetBuffer needs a committed allocator.
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MAKE_HR(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MAKE_HR(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MAKE_HR(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MAKE_HR(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = MAKE_HR(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = MAKE_HR(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = MAKE_HR(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = MAKE_HR(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MAKE_HR(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MAKE_HR(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = MAKE_HR(0x80040219);
inline constexpr HRESULT VFW_E_STATE_CHANGED = MAKE_HR(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MAKE_HR(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = MAKE_HR(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = MAKE_HR(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = MAKE_HR(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = MAKE_HR(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MAKE_HR(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MAKE_HR(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MAKE_HR(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MAKE_HR(0x8004022D);
// Same low word as VFW_E_DUPLICATE_NAME, but success: the filter was added under a modified name,
// so the requested name does not find it.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MAKE_HR(0x0004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = MAKE_HR(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MAKE_HR(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MAKE_HR(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MAKE_HR(0x80040231);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MAKE_HR(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = MAKE_HR(0x80040234);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = MAKE_HR(0x80040236);
// A success code: the state change was accepted but has not finished.
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MAKE_HR(0x00040237);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = MAKE_HR(0x80040239);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MAKE_HR(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MAKE_HR(0x80040241);
// Playable, yet at least one stream found no renderer; treat it differently from plain S_OK if
// every stream matters.
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MAKE_HR(0x00040242);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MAKE_HR(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_FILE_VERSION = MAKE_HR(0x80040244);
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = MAKE_HR(0x00040245);
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = MAKE_HR(0x00040246);
inline constexpr HRESULT VFW_E_INVALID_CLSID = MAKE_HR(0x80040247);
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MAKE_HR(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MAKE_HR(0x80040249);
inline constexpr HRESULT VFW_S_RESOURCE_NOT_NEEDED = MAKE_HR(0x00040250);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MAKE_HR(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MAKE_HR(0x80040252);
inline constexpr HRESULT VFW_S_MEDIA_TYPE_IGNORED = MAKE_HR(0x00040254);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MAKE_HR(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MAKE_HR(0x80040256);
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = MAKE_HR(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = MAKE_HR(0x00040258);
inline constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MAKE_HR(0x8004025C);
inline constexpr HRESULT VFW_E_UNSUPPORTED_VIDEO = MAKE_HR(0x8004025D);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MAKE_HR(0x8004025F);
inline constexpr HRESULT VFW_S_ESTIMATED = MAKE_HR(0x00040260);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = MAKE_HR(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = MAKE_HR(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = MAKE_HR(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MAKE_HR(0x80040265);
inline constexpr HRESULT VFW_S_STREAM_OFF = MAKE_HR(0x00040267);
// Returned by a paused live source, which delivers nothing until it runs, so waiting longer for
// the cue is pointless.
inline constexpr HRESULT VFW_S_CANT_CUE = MAKE_HR(0x00040268);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = MAKE_HR(0x00040270);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = MAKE_HR(0x00040103);
inline constexpr HRESULT VFW_E_BAD_KEY = MAKE_HR(0x800403F2);

// Merits (higher wins in intelligent connect; DO_NOT_USE and below are never picked).
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
// Hardware compressors rank 0x50 above software ones, but both lie below MERIT_DO_NOT_USE
// (0x200000), so automatic connection skips them.
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// Event codes (IMediaEventEx / IMediaEventSink).
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
// The first parameter carries the HRESULT that stopped playback.
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_OPENING_FILE = 0x10;
inline constexpr LONG EC_BUFFERING_DATA = 0x11;
inline constexpr LONG EC_STARVATION = 0x17;
inline constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
inline constexpr LONG EC_STREAM_CONTROL_STARTED = 0x1B;
inline constexpr LONG EC_END_OF_SEGMENT = 0x1C;
inline constexpr LONG EC_SEGMENT_STARTED = 0x1D;
inline constexpr LONG EC_LENGTH_CHANGED = 0x1E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_CLOCK_UNSET = 0x51;
// Application-defined codes start here, clear of the system codes above.
inline constexpr LONG EC_USER = 0x8000;

// The interfaces refer to one another in their signatures, so the names must exist before the
// first definition.
struct IPin;
struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IEnumMediaTypes;

struct PIN_INFO {
    IBaseFilter* pFilter;  // referenced: release it
    PIN_DIRECTION dir;
    // Fixed buffer of 127 characters plus the terminator; longer names have to be cut when it is
    // filled.
    WCHAR achName[128];
};
struct FILTER_INFO {
    WCHAR achName[128];
    IFilterGraph* pGraph;  // referenced when not null
};
// Buffer count and layout agreed between two pins. cbPrefix bytes lie in front of the address
// GetPointer returns and are not part of cbBuffer: 4 buffers of 4096 with a 16-byte prefix offer
// 4096 usable bytes each.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// The GUID is the interface's identity for QueryInterface. Many ids here differ only in their
// first field, so copying one without changing it would make two interfaces indistinguishable.
HX_IID(IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IEnumPins : IUnknown {
    // S_OK means exactly count pins were returned; fewer gives S_FALSE, itself a success code, so
    // loops must compare with S_OK as describeGraph does. fetched may be null only when count is
    // 1.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // The copy starts at the current position and then moves independently.
    virtual HRESULT Clone(IEnumPins** out) = 0;
};

HX_IID(IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
struct IEnumMediaTypes : IUnknown {
    // Each returned type is task memory: DeleteMediaType() it.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    // As with the pin enumerator, the copy continues from the current position.
    virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

// Enumerates a graph's filters under the same Next rules as IEnumPins; adding or removing a filter
// meanwhile puts the enumerator out of sync.
HX_IID(IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** out) = 0;
};

HX_IID(IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IPin : IUnknown {
    // Called on the output pin, which settles on a type and then calls ReceiveConnection on the
    // other pin. A null or partial mt leaves the pins to negotiate the missing parts.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
    // Breaks this end only; the peer needs its own Disconnect, or it would still count as
    // connected.
    virtual HRESULT Disconnect() = 0;
    // An unconnected pin fails with VFW_E_NOT_CONNECTED, which the graph dump turns into "(not
    // connected)".
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills the caller's structure with a copy; free its format block with FreeMediaType.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    // Returns task memory. The id is what IBaseFilter::FindPin expects and need not equal the
    // displayed name in PIN_INFO.
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    // Refusal is S_FALSE, so SUCCEEDED() would take it for acceptance; compare with S_OK.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** e) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Follows the last sample, in order with Receive; passing it on before queued data is
    // delivered would cut off the stream's end.
    virtual HRESULT EndOfStream() = 0;
    // May arrive while the streaming thread is blocked in Receive, so it must not wait for that
    // thread: it makes the pin refuse data and releases the blocked call. EndFlush reopens the pin
    // once queued data is gone.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // Applies to the samples that follow; their times count from start.
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

HX_IID(IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // start is the clock reading at which stream time is zero. With start 5,000,000 and a sample
    // stamped 10,000,000 (100 ns units), the sample is due when the clock reads 15,000,000.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // A time-out of 0 polls. While a transition is pending the call can return
    // VFW_S_STATE_INTERMEDIATE along with the state being entered.
    virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
    // A null clock means no pacing: renderers then process samples as fast as they arrive.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

HX_IID(IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** e) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The filter keeps graph as a plain pointer, because a reference would form a cycle with the
    // graph that owns the filter. A null graph tells it that it is leaving.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

HX_IID(IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IReferenceClock : IUnknown {
    // The reported time does not run backwards; S_FALSE signals the same value as the previous
    // call.
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    // Sets hEvent once at baseTime + streamTime.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                               DWORD_PTR* cookie) = 0;
    // Releases hSemaphore once at start and every period after it.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                   HSEMAPHORE hSemaphore, DWORD_PTR* cookie) = 0;
    // Needed to end a periodic advise, or to cancel a one-shot advise before it fires.
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

HX_IID(IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaSample : IUnknown {
    // The address is usable only while a reference to the sample is held; after the last Release
    // the buffer goes back to its allocator and may be refilled.
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    // This is the buffer's capacity; GetActualDataLength gives how much of it is valid data.
    virtual LONG GetSize() = 0;
    // A sample with only a start time returns VFW_S_NO_STOP_TIME, and one without times
    // VFW_E_SAMPLE_TIME_NOT_SET, so end must not be trusted on success alone.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Yes and no are S_OK and S_FALSE, both successes; the same holds for IsPreroll and
    // IsDiscontinuity.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    // Must lie between 0 and GetSize(). Buffers are reused, so a producer sets it for each sample.
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // *mt: task memory (DeleteMediaType), S_FALSE and null when the type did not change.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    // Positions in the stream's own units, such as frame numbers, independent of the presentation
    // times in GetTime.
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

// Bits to combine: 0x111 marks a splice point with both start and stop time valid. tStart and
// tStop mean nothing unless TIMEVALID and STOPVALID respectively are set.
enum AM_SAMPLE_PROPERTY_FLAGS : DWORD {
    AM_SAMPLE_SPLICEPOINT = 0x1,
    AM_SAMPLE_PREROLL = 0x2,
    AM_SAMPLE_DATADISCONTINUITY = 0x4,
    AM_SAMPLE_TYPECHANGED = 0x8,
    AM_SAMPLE_TIMEVALID = 0x10,
    AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
    AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
    AM_SAMPLE_STOPVALID = 0x100,
    AM_SAMPLE_ENDOFSTREAM = 0x200,
};
inline constexpr DWORD AM_STREAM_MEDIA = 0;
inline constexpr DWORD AM_STREAM_CONTROL = 1;

// Snapshot of a sample's attributes in one record, sparing separate calls. dwSampleFlags tells
// which of the other fields are meaningful.
struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

HX_IID(IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
struct IMediaSample2 : IMediaSample {
    // size bounds the bytes copied, so a caller may fetch just the leading fields; those past size
    // are not filled.
    virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
    virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;
};

inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Without this flag GetBuffer blocks until a buffer is free; with it the call fails at once.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// Expected order is SetProperties, Commit, GetBuffer for each sample, then Decommit. Streaming
// threads wait inside GetBuffer, which is how a slow consumer holds back the producer.
HX_IID(IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMemAllocator : IUnknown {
    // The allocator may settle on other values than requested, so check actual before relying on
    // the size or count.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes threads blocked in GetBuffer with a failure. Memory is kept until the outstanding
    // samples are released.
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    // Called by the sample when its last reference goes; filters release the sample instead of
    // calling this.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

HX_IID(IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // Tells the input pin which allocator was chosen. With readOnly set, the receiver must not
    // alter buffers in place.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // S_OK asks for more data; S_FALSE means stop sending, for instance while flushing. A receiver
    // that keeps the sample past the call must add a reference.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    // processed reports how many samples were taken, which can be less than count when the
    // receiver stops early.
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

// Pull counterpart of IMemInputPin: the downstream filter asks an upstream source for byte ranges.
HX_IID(IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                     IMemAllocator** actual) = 0;
    // The sample's times carry the byte range scaled by 10,000,000: offset 4096 is set as
    // 40,960,000,000. Completion is collected with WaitForNext, where user identifies the request.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    // S_FALSE when fewer than length bytes were read (end of file).
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    // available can be smaller than total while the source is still arriving.
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    // Makes outstanding requests come back through WaitForNext promptly so the caller can collect
    // their samples; new ones fail until EndFlush.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

HX_IID(IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** e) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Joins exactly these two pins, with no filter inserted between them; IGraphBuilder::Connect
    // may add intermediates.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

HX_IID(IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IGraphBuilder : IFilterGraph {
    // Tries a direct connection and then intermediate filters by merit, so the graph can contain
    // more filters afterwards.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    // Check for VFW_S_PARTIAL_RENDER, which is a success even though part of the file is not
    // rendered.
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    // Asks a running build operation to give up, so it is called from another thread;
    // ShouldOperationContinue is how that operation notices.
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

HX_IID(IFilterGraph2, 0x36B73882, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
struct IFilterGraph2 : IGraphBuilder {
    virtual HRESULT ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT RenderEx(IPin* out, DWORD flags, DWORD* context) = 0;
};

// Controls the whole graph, while IMediaFilter changes one filter. Transitions may finish after
// the call returns, so use GetState when the final state matters.
HX_IID(IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // S_OK, VFW_S_STATE_INTERMEDIATE when a transition is still under way after the
    // time-out, VFW_S_CANT_CUE when a live source cannot cue while paused.
    virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;
    virtual HRESULT RenderFile(const wchar_t* file) = 0;
    virtual HRESULT AddSourceFilter(const wchar_t* file, IUnknown** filter) = 0;
    // Cues the graph by pausing and then stops it, so a renderer can show the frame at a new
    // position.
    virtual HRESULT StopWhenReady() = 0;
};

enum AM_SEEKING_SEEKING_CAPABILITIES : DWORD {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100,
};
// The low two bits form one value, not separate flags: 3 is incremental, not absolute plus
// relative. Mask with PositioningBitsMask before comparing; 0x9, for example, is absolute with
// ReturnTime.
enum AM_SEEKING_SEEKING_FLAGS : DWORD {
    AM_SEEKING_NoPositioning = 0x0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    AM_SEEKING_Segment = 0x10,
    AM_SEEKING_NoFlush = 0x20,
};

HX_IID(IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* caps) = 0;
    // caps is both request and answer: it goes in with the wanted bits and returns with those
    // supported. S_FALSE means only some are.
    virtual HRESULT CheckCapabilities(DWORD* caps) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    // Changes the unit of the positions and durations below, so values obtained earlier must be
    // converted.
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    // A null format pointer stands for the current time format.
    virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                      const GUID* sourceFormat) = 0;
    // The positions are in-out: with ReturnTime set they come back as reference times. The two
    // flag words are independent, so one position can move while NoPositioning leaves the other.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                 DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

// Seeking in seconds rather than a selectable format: 1.5 here equals 15,000,000 in 100 ns units.
HX_IID(IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaPosition : IUnknown {
    virtual HRESULT get_Duration(REFTIME* length) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
    virtual HRESULT get_StopTime(REFTIME* time) = 0;
    virtual HRESULT put_StopTime(REFTIME time) = 0;
    virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
    virtual HRESULT put_PrerollTime(REFTIME time) = 0;
    virtual HRESULT put_Rate(double rate) = 0;
    virtual HRESULT get_Rate(double* rate) = 0;
    virtual HRESULT CanSeekForward(LONG* can) = 0;
    virtual HRESULT CanSeekBackward(LONG* can) = 0;
};

HX_IID(IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaEventSink : IUnknown {
    // The meaning and ownership of both parameters depend on code, so pass exactly what that code
    // defines.
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

HX_IID(IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaEvent : IUnknown {
    // *handle: an hx::Event* (manual reset) that is set while events are queued.
    virtual HRESULT GetEventHandle(OAEVENT* handle) = 0;
    // Pair each successful call with FreeEventParams, since the parameters may own memory or
    // references.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
    // E_ABORT on time-out; *code EC_COMPLETE, EC_ERRORABORT or EC_USERABORT.
    virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
    // Hands an event the graph would otherwise act on, such as EC_REPAINT, to the application.
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

HX_IID(IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IMediaEventEx : IMediaEvent {
    // One message may stand for several queued events, so the receiver should call GetEvent until
    // it fails.
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

HX_IID(IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
       0x70)
struct IFileSourceFilter : IUnknown {
    // mt may be null, which leaves the filter to determine the type itself.
    virtual HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
    // *file: CoTaskMemAlloc'd copy.
    virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;
};

HX_IID(IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6)
struct IFileSinkFilter : IUnknown {
    // Chooses the output file; set it before the graph starts so the sink has somewhere to write.
    virtual HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) = 0;
};

// A renderer's feedback on pacing. Proportion is in thousandths of the present rate, so 800 asks
// for 80 percent of the data; a positive Late means samples arrive after their time.
struct Quality {
    int Type;  // 0 famine, 1 flood
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};
HX_IID(IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IQualityControl : IUnknown {
    // Travels upstream, against the data, until a filter can adapt. SetSink diverts it to another
    // receiver.
    virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

HX_IID(IQualProp, 0x1BD0ECB0, 0xF8E2, 0x11CE, 0xAA, 0xC6, 0x00, 0x20, 0xAF, 0x0B, 0x99, 0xA3)
struct IQualProp : IUnknown {
    virtual HRESULT get_FramesDroppedInRenderer(int* frames) = 0;
    virtual HRESULT get_FramesDrawn(int* frames) = 0;
    // In hundredths of a frame per second: 2997 means 29.97.
    virtual HRESULT get_AvgFrameRate(int* rate) = 0;
    virtual HRESULT get_Jitter(int* jitter) = 0;
    virtual HRESULT get_AvgSyncOffset(int* offset) = 0;
    virtual HRESULT get_DevSyncOffset(int* offset) = 0;
};

// tStart and tStop count only when their DEFINED bits are set in dwFlags; otherwise they hold no
// request.
struct AM_STREAM_INFO {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStartCookie;
    DWORD dwStopCookie;
    DWORD dwFlags;
};
inline constexpr DWORD AM_STREAM_INFO_START_DEFINED = 0x1;
inline constexpr DWORD AM_STREAM_INFO_STOP_DEFINED = 0x2;
inline constexpr DWORD AM_STREAM_INFO_DISCARDING = 0x4;
inline constexpr DWORD AM_STREAM_INFO_STOP_SEND_EXTRA = 0x10;

HX_IID(IAMStreamControl, 0x36B73881, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
struct IAMStreamControl : IUnknown {
    // The cookie comes back with EC_STREAM_CONTROL_STARTED, letting the caller match the event to
    // the request; StopAt works likewise. A null start means at once.
    virtual HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) = 0;
    virtual HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
    virtual HRESULT GetInfo(AM_STREAM_INFO* info) = 0;
};

inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;
HX_IID(IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3,
       0x75)
struct IAMFilterMiscFlags : IUnknown {
    // Returns the bit set directly, not an HRESULT, so it must not go through SUCCEEDED().
    virtual ULONG GetMiscFlags() = 0;
};

HX_IID(IAMBufferNegotiation, 0x56ED71A0, 0xAF5F, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
       0xC5)
struct IAMBufferNegotiation : IUnknown {
    // A hint, to be given before the pins connect because buffers are settled then. A negative
    // member states no preference.
    virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) = 0;
};

HX_IID(IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
struct IBasicAudio : IUnknown {
    // Logarithmic: 0 is full volume, -600 (-6 dB) about half the amplitude, and -10000 silence.
    virtual HRESULT put_Volume(LONG volume) = 0;  // hundredths of dB, -10000..0
    virtual HRESULT get_Volume(LONG* volume) = 0;
    // A negative value attenuates the right channel and a positive one the left; 0 leaves both
    // alone.
    virtual HRESULT put_Balance(LONG balance) = 0;  // -10000..10000
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

// An array and its length; the receiver of a filled record frees pElems with CoTaskMemFree.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;  // task memory
};
HX_IID(ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
       0x07)
struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// ---- device enumeration (system device enumerator, monikers, property bags) ----
enum VARENUM : uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_UI4 = 19 };
// A plain struct, not a union: both value members always exist and vt says which one counts.
// Copying it duplicates the text.
struct VARIANT {
    uint16_t vt = VT_EMPTY;
    LONG lVal = 0;
    std::wstring bstrVal;  // owns its text (no BSTR allocator here)
};
// Assigns to an object that is already constructed; raw memory would not do, because the
// assignment touches the string member.
inline void VariantInit(VARIANT* v) {
    *v = VARIANT{};
}
// Returns vt to VT_EMPTY and drops the text. The destructor frees the string too, so omitting this
// call does not leak.
inline void VariantClear(VARIANT* v) {
    *v = VARIANT{};
}

HX_IID(IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51)
struct IPropertyBag : IUnknown {
    virtual HRESULT Read(LPCOLESTR name, VARIANT* value, void* errorLog) = 0;
    virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};

// Derives straight from IUnknown and has just three methods, so its layout differs from the
// Windows moniker despite the shared id.
HX_IID(IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IMoniker : IUnknown {
    virtual HRESULT BindToObject(void* bindContext, IMoniker* left, REFIID riid, void** ppv) = 0;
    // Yields the device's property bag without creating its filter, so devices can be listed by
    // name cheaply; BindToObject creates the filter.
    virtual HRESULT BindToStorage(void* bindContext, IMoniker* left, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetDisplayName(void* bindContext, IMoniker* left, LPOLESTR* name) = 0;
};

HX_IID(IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IEnumMoniker : IUnknown {
    virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

HX_IID(ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)
struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator when the category is empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD flags) = 0;
};

// ---- capture formats of a capture pin ----
struct SIZE {
    int32_t cx;
    int32_t cy;
};
// Capabilities of one capture format (128 bytes, the size GetNumberOfCapabilities reports).
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    uint32_t VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int32_t CropGranularityX, CropGranularityY, CropAlignX, CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int32_t OutputGranularityX, OutputGranularityY;
    int32_t StretchTapsX, StretchTapsY, ShrinkTapsX, ShrinkTapsY;
    // Frame durations in 100 ns units, so the minimum interval is the highest rate: 333,333 is
    // about 30 frames per second.
    int64_t MinFrameInterval;
    int64_t MaxFrameInterval;
    int32_t MinBitsPerSecond, MaxBitsPerSecond;
};
// GetStreamCaps fills a plain byte buffer, so both sides must agree on the size. The fields before
// the intervals take 100 bytes, 4 of padding align the 64-bit values, and the last 24 bytes
// complete 128.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

HX_IID(IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56)
struct IAMStreamConfig : IUnknown {
    // Picks the format the pin will offer, which a later connection has to accept.
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
    // A task-memory type the caller frees with DeleteMediaType.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
    // Gives the number of valid indexes for GetStreamCaps and the bytes its caps buffer needs;
    // allocate from size.
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    // A task-memory type (caller frees) and the capability record (size bytes).
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

// Byte-addressed writing into a file sink (the file writer's input pin answers
// it): lets a stream formatter rewrite its header after the data, in any state
// while the sink's file is open.
HX_IID(IHxStreamWriter, 0x6A3C21F1, 0x5B7D, 0x4E0A, 0x9C, 0x11, 0x48, 0x1D, 0x2E, 0x77, 0xA0, 0x02)
struct IHxStreamWriter : IUnknown {
    // position is absolute within the file, so a header can be finished by writing at 0 after the
    // data. It is 64-bit while length is a LONG, so data of 2 GB or more needs several calls.
    virtual HRESULT WriteAt(LONGLONG position, const BYTE* data, LONG length) = 0;
};
