// Demuxers on libavformat: one family that answers the file source, parser
// and splitter class ids. A file is read through our own I/O (a file we open
// or the upstream IAsyncReader), never through FFmpeg's protocols, and nested
// opens are refused, so nothing in a media file can make us open another path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Thread.h"
#include "platform/dshow/FfCommon.h"
#include "platform/dshow/StockInternal.h"

namespace {

// Turns a media file, a picture, a URL or an upstream byte stream into DirectShow output pins,
// with libavformat doing the parsing. Load, or the input pin's CompleteConnect, opens the media
// and ends in finishOpen, which creates a pin for each usable video or audio stream up to this
// limit. Once the filter leaves the stopped state, one reading thread pulls packets in run, and
// deliver copies them into samples for the queue of their pin. Opening, closing and state changes
// take m_lock, while m_tm and m_tcv carry the stop flag, the seek handshake and the segment
// between the graph's threads and the reading thread.
constexpr int kMaxOutputs = 16;
constexpr int kAvioBufferSize = 64 * 1024;
constexpr uint32_t kSeekAnswerMs = 5000;  // the reader answers a seek between two packets
constexpr uint32_t kReaderStopMs = 5000;  // and sees a stop as fast

// Selects how Load treats its argument and whether the filter has an input pin. Parser is the one
// kind with an input pin, and it does not offer IFileSourceFilter.
enum class Kind { FileSource, ImageSource, UrlSource, Parser };

class CFfDemux;

// ---- byte sources for the custom I/O ----
struct ByteSource {
    // closeMedia deletes the source through this base type, so the destructor has to be virtual
    // for the descriptor to be closed or the reader released.
    virtual ~ByteSource() = default;
    virtual int read(int64_t pos, uint8_t* buf, int n) = 0;  // bytes read, 0 at end, <0 on error
    // Total length in bytes. ioSeek answers AVSEEK_SIZE with it and adds it to SEEK_END offsets.
    virtual int64_t size() = 0;
};

// Owns the descriptor from construction on. The length is the one measured at opening, so a file
// that grows later still reports its old size.
struct FileBytes final : ByteSource {
    int fd;
    int64_t len;
    explicit FileBytes(int f, int64_t l) : fd(f), len(l) {}
    ~FileBytes() override { ::close(fd); }
    // pread takes the position as an argument, so the descriptor's own offset plays no part and
    // the position lives in IoState alone. A call interrupted by a signal is repeated, and a short
    // count is passed on as it is.
    int read(int64_t pos, uint8_t* buf, int n) override {
        for (;;) {
            ssize_t r = ::pread(fd, buf, static_cast<size_t>(n), pos);
            if (r < 0 && errno == EINTR) continue;
            return r < 0 ? -1 : static_cast<int>(r);
        }
    }
    int64_t size() override { return len; }
};

// Holds a reference of its own, apart from the one the input pin keeps, so the reader stays valid
// until closeMedia deletes this object.
struct ReaderBytes final : ByteSource {
    IAsyncReader* reader;  // referenced
    int64_t len = 0;
    explicit ReaderBytes(IAsyncReader* r) : reader(r) {
        reader->AddRef();
        LONGLONG total = 0, avail = 0;
        // When Length fails, len stays 0 and reads then report the end of the data.
        if (SUCCEEDED(reader->Length(&total, &avail))) len = total;
    }
    ~ReaderBytes() override { reader->Release(); }
    int read(int64_t pos, uint8_t* buf, int n) override {
        if (pos >= len) return 0;
        // Cut to what is left: with len 1000, pos 900 and n 4096, want is 100. The cut matters
        // because a successful SyncRead is taken to have filled all of want.
        int want = static_cast<int>(std::min<int64_t>(n, len - pos));
        HRESULT hr = reader->SyncRead(pos, want, buf);
        return FAILED(hr) ? -1 : want;
    }
    int64_t size() override { return len; }
};

// The opaque object behind both callbacks, holding the source and the read position they share.
// The AVIOContext keeps its address, so the object must stay in place as long as that context
// exists. It does not own the source; closeMedia deletes it.
struct IoState {
    ByteSource* src;
    int64_t pos = 0;
};

// Read callback of the AVIOContext. The byte sources report the end as 0, which libavformat
// expects as AVERROR_EOF, so the results are translated here. The position moves by the bytes
// actually read, so a short read continues at the right place.
int ioRead(void* opaque, uint8_t* buf, int n) {
    auto* io = static_cast<IoState*>(opaque);
    int r = io->src->read(io->pos, buf, n);
    if (r < 0) return AVERROR(EIO);
    if (r == 0) return AVERROR_EOF;
    io->pos += r;
    return r;
}

// Seek callback; it moves the logical position without reading anything. AVSEEK_FORCE is a hint
// and is masked off, and AVSEEK_SIZE asks for the length and leaves the position alone. With pos
// 500, SEEK_CUR and an offset of -100 give 400. A negative result is refused with the position
// unchanged, while one past the end is accepted and the next read reports the end.
int64_t ioSeek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<IoState*>(opaque);
    int64_t size = io->src->size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += io->pos; break;
    case SEEK_END: offset += size; break;
    default: return -1;
    }
    if (offset < 0) return -1;
    io->pos = offset;
    return offset;
}

// Takes the place of io_open, the hook a demuxer calls for a secondary resource such as a playlist
// entry. openBytes installs it; openImage and openUrl keep the library's hook and limit it with a
// protocol whitelist.
int denyNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// ---- output pin ----
class CFfOutputPin : public CBaseOutputPin, public IMediaSeeking {
public:
    CFfOutputPin(CFfDemux* demux, CCritSec* lock, HRESULT* phr, LPCWSTR name, int stream,
                 const CMediaType& mt, LONG bufSize, LONG bufCount, bool compressed);
    ~CFfOutputPin() override { delete m_queue; }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Compares major type, subtype and format type but not the format block, so a proposal whose
    // block differs still passes.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (m_stream < 0) return E_INVALIDARG;  // placeholder without a stream
        return mt->majortype == m_type.majortype && mt->subtype == m_type.subtype &&
                mt->formattype == m_type.formattype
            ? S_OK
            : E_INVALIDARG;
    }
    // Offers a single type at position 0. The placeholder offers none, which together with
    // CheckMediaType keeps it from connecting.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0 || m_stream < 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES got{};
        HRESULT hr = hx::requestBuffers(allocator, *props, m_bufCount, m_bufSize, &got);
        // Success without a single buffer is turned into a failure, since deliver would have
        // nothing to fill.
        return hr == S_OK && got.cBuffers < 1 ? E_FAIL : hr;
    }
    // CBaseFilter::Pause activates the connected pins before CFfDemux::Pause starts the reading
    // thread, so the queue exists by the time packets arrive. The base call comes first because it
    // commits the allocator the samples are drawn from.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        delete m_queue;
        HRESULT qhr = S_OK;
        // A queue per pin: one stream's renderer waiting (cueing, pacing) never
        // starves another stream read by the same thread.
        m_queue = new COutputQueue(GetConnected(), &qhr, false, true);
        m_done = false;
        // The queue's constructor reports its failure through qhr, which becomes the result of the
        // activation.
        return qhr;
    }
    // Stop calls this after stopThread, because run and deliver use m_queue without a lock.
    void dropQueue() {
        delete m_queue;
        m_queue = nullptr;
    }

    // IMediaSeeking: the first connected pin drives the demuxer; the others agree.
    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* f) override { return hx::mediaTimeSupported(f); }
    HRESULT QueryPreferredFormat(GUID* f) override { return hx::mediaTimeFormat(f); }
    HRESULT GetTimeFormat(GUID* f) override { return hx::mediaTimeFormat(f); }
    HRESULT IsUsingTimeFormat(const GUID* f) override { return hx::mediaTimeSupported(f); }
    HRESULT SetTimeFormat(const GUID* f) override { return hx::setMediaTimeFormat(f); }
    HRESULT GetDuration(LONGLONG* d) override;
    HRESULT GetStopPosition(LONGLONG* s) override;
    HRESULT GetCurrentPosition(LONGLONG* c) override;
    // Media time in 100 ns units is the one format supported, so the conversion is a plain copy. A
    // null format pointer stands for the current format and passes.
    HRESULT ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override {
        if (!t) return E_POINTER;
        if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *t = s;
        return S_OK;
    }
    HRESULT SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) override;
    HRESULT GetPositions(LONGLONG* cur, LONGLONG* stop) override;
    // Treats the whole duration as available, starting at 0. Both pointers are optional.
    HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
        if (e) *e = 0;
        return l ? GetDuration(l) : S_OK;
    }
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

    CFfDemux* m_demux;
    // Index into the streams array of m_ctx, or -1 for the placeholder pin.
    int m_stream;
    CMediaType m_type;
    // What DecideBufferSize asks the allocator for; finishOpen works both out per stream.
    LONG m_bufSize, m_bufCount;
    // False for PCM and float audio and for raw video. deliver marks such samples as sync points
    // and drops those before the segment start, as no decoder needs them to get there.
    bool m_compressed;
    // Created by Active and deleted by dropQueue. It is null on a pin that was not connected,
    // hence the checks before its use.
    COutputQueue* m_queue = nullptr;
    bool m_done = false;  // reached its stop position or the end
    // Set at a new segment and after a dropped oversized packet; deliver copies it to the next
    // sample and clears it.
    bool m_discontinuity = true;
};

// ---- parser input pin (pulls from an IAsyncReader) ----
class CFfInputPin : public CBasePin {
public:
    CFfInputPin(CFfDemux* demux, CCritSec* lock, HRESULT* phr, const GUID& subtype);
    ~CFfInputPin() override {
        if (m_reader) m_reader->Release();
    }
    // A pin subtype of GUID_NULL takes byte streams of any subtype, apart from the two turned away
    // below.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Stream) return E_INVALIDARG;
        if (m_subtype != GUID_NULL && mt->subtype != m_subtype) return E_INVALIDARG;
        // RIFF WAVE and AVI streams have parsers of their own. The catch-all
        // leaves them alone: a file those refused would be probed and read
        // the same way a second time, damage and cost included.
        if (m_subtype == GUID_NULL &&
            (mt->subtype == MEDIASUBTYPE_WAVE || mt->subtype == MEDIASUBTYPE_Avi))
            return E_INVALIDARG;
        return S_OK;
    }
    // Asks for IAsyncReader before the connection is agreed, so an output pin that cannot be
    // pulled from is refused. Connecting may be tried with several types in a row, so a reader
    // kept from an earlier try is released before the pointer is overwritten.
    HRESULT CheckConnect(IPin* pin) override {
        HRESULT hr = CBasePin::CheckConnect(pin);
        if (FAILED(hr)) return hr;
        if (m_reader) {
            m_reader->Release();
            m_reader = nullptr;
        }
        return pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_reader)) == S_OK
            ? S_OK
            : E_NOINTERFACE;
    }
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // The pin pulls its data through the reader, so an upstream flush finds nothing queued here to
    // discard.
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    CFfDemux* m_demux;
    GUID m_subtype;
    // The reference CheckConnect obtained, held until the next CheckConnect, BreakConnect or the
    // destructor.
    IAsyncReader* m_reader = nullptr;
};

// Owns the pins, the library contexts, the byte source and the reading thread. In the DirectShow
// base classes a pin shares the reference count of its filter, which is why the pins are deleted
// directly here and not through Release.
class CFfDemux : public CBaseFilter, public IFileSourceFilter {
public:
    CFfDemux(IUnknown* outer, HRESULT* phr, const CLSID& clsid, const char* name, Kind kind,
             const GUID& parserSubtype = GUID_NULL)
        : CBaseFilter(name, outer, &m_lock, clsid, phr), m_kind(kind) {
        hx::ff::setUpLibraries();
        if (kind == Kind::Parser) m_input = new CFfInputPin(this, &m_lock, phr, parserSubtype);
    }
    // The thread has to end before closeMedia frees the context, queues and pins it works on.
    ~CFfDemux() override {
        stopThread();
        closeMedia();
        delete m_input;
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A parser gets its data through its input pin, so it does not answer for the interface
        // that hands over a file name.
        if (riid == IID_IFileSourceFilter && m_kind != Kind::Parser)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override {
        CAutoLock lock(&m_lock);
        return (m_input ? 1 : 0) + static_cast<int>(m_outputs.size());
    }
    // The input pin takes index 0 and moves the outputs up by one: index 1 is the first output on
    // a parser and the second on a source.
    CBasePin* GetPin(int n) override {
        CAutoLock lock(&m_lock);
        if (m_input) {
            if (n == 0) return m_input;
            --n;
        }
        if (n < 0 || n >= static_cast<int>(m_outputs.size())) return nullptr;
        return m_outputs[static_cast<size_t>(n)];
    }

    // IFileSourceFilter
    HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        // m_ctx is set while a medium is open. A second Load is refused and does not replace pins
        // that may already be connected.
        if (m_ctx) return E_UNEXPECTED;
        m_file = file;
        std::string path = hx::fromWide(file);
        // A URL source given a string without "://" goes on to the plain file path below.
        if (m_kind == Kind::UrlSource && path.find("://") != std::string::npos)
            return openUrl(path);
        if (m_kind == Kind::ImageSource) return openImage(path);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        struct stat st {};
        // Directories, pipes and devices are turned away, because the byte source needs a known
        // size and reads at arbitrary positions. The caller gets the same error as for a missing
        // file.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // The descriptor now belongs to FileBytes, which closes it when the source is deleted.
        return openBytes(new FileBytes(fd, st.st_size), nullptr);
    }
    // The name is a copy from CoTaskMemAlloc that the caller has to free. A name of 10 characters
    // takes 11 wchar_t, counting the terminator. The media type, when asked for, comes back
    // zeroed.
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        *file = nullptr;
        if (m_file.empty()) return E_FAIL;
        *file = static_cast<wchar_t*>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(wchar_t)));
        if (!*file) return E_OUTOFMEMORY;
        std::wmemcpy(*file, m_file.c_str(), m_file.size() + 1);
        if (mt) std::memset(mt, 0, sizeof *mt);
        return S_OK;
    }

    // Reached when the input pin completes its connection. For WAVE and AVI the demuxer is fixed
    // by the subtype; for other subtypes fmt stays null and libavformat probes the data.
    HRESULT openFromReader(IAsyncReader* reader, const GUID& subtype) {
        CAutoLock lock(&m_lock);
        if (m_ctx) return E_UNEXPECTED;
        const AVInputFormat* fmt = nullptr;
        if (subtype == MEDIASUBTYPE_WAVE)
            fmt = av_find_input_format("wav");
        else if (subtype == MEDIASUBTYPE_Avi)
            fmt = av_find_input_format("avi");
        return openBytes(new ReaderBytes(reader), fmt);
    }

    // Undoes an open from whatever stage it reached, and may be called with nothing open. The pins
    // go first, then the format context, which may still use its I/O while closing, then the I/O
    // context, and last the byte source the callbacks read from. The reading thread uses these
    // objects without m_lock, so it must have ended before.
    void closeMedia() {
        CAutoLock lock(&m_lock);
        for (auto* p : m_outputs) {
            if (p->IsConnected()) {
                // Disconnect breaks one side of a connection, so both pins are told. The peer
                // comes first, while GetConnected still returns it.
                p->GetConnected()->Disconnect();
                p->Disconnect();
            }
            delete p;
        }
        m_outputs.clear();
        IncrementPinVersion();
        if (m_ctx) avformat_close_input(&m_ctx);
        if (m_avio) {
            // libavformat may have replaced the buffer given to it at creation, so the current one
            // is freed through the context. avio_context_free does not free it.
            av_freep(&m_avio->buffer);
            avio_context_free(&m_avio);
        }
        delete m_io.src;
        m_io = IoState{nullptr};
    }

    // ---- state ----
    HRESULT Pause() override {
        CAutoLock lock(&m_lock);
        // Read before the base call, which changes m_State. The thread starts on the way out of
        // the stopped state; pausing a running filter leaves it as it is.
        FILTER_STATE old = m_State;
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr)) return hr;
        if (old == State_Stopped && m_ctx) startThread();
        return hr;
    }
    HRESULT Stop() override {
        CAutoLock lock(&m_lock);
        // The order matters: the flag goes up, the base class then frees a thread waiting for a
        // buffer, and after that the thread is joined. Joining before the decommit could leave
        // both sides waiting until the time-out.
        signalStop();
        HRESULT hr = CBaseFilter::Stop();  // decommits: a reader waiting for a buffer lets go
        stopThread();
        for (auto* p : m_outputs) p->dropQueue();
        return hr;
    }

    // ---- seeking (from the master pin) ----
    bool isMaster(CFfOutputPin* pin) {
        CAutoLock lock(&m_lock);
        for (auto* p : m_outputs)
            if (p->IsConnected()) return p == pin;
        // With nothing connected the first pin stands in, so positions can be set before the graph
        // is built.
        return pin == (m_outputs.empty() ? nullptr : m_outputs.front());
    }
    // Stores the positions under m_tm and then makes a running thread take them over. With a
    // flush, the request goes out with m_seekGo down, the queues start flushing, the thread
    // answers with m_seekAck, the flush ends, and m_seekGo lets it seek. Without a flush m_seekGo
    // is raised together with the request and the call returns at once.
    HRESULT seekTo(const LONGLONG* cur, DWORD cf, const LONGLONG* stop, DWORD sf) {
        DWORD cb = cf & AM_SEEKING_PositioningBitsMask, sb = sf & AM_SEEKING_PositioningBitsMask;
        {
            std::lock_guard<std::mutex> t(m_tm);
            // A relative move counts from the last seek target, not from what is playing: a target
            // of 20,000,000 (2 s) and a move of 10,000,000 give 3 s. Results below zero become 0.
            if (cb)
                m_rtStart = std::max<LONGLONG>(
                    0, cb == AM_SEEKING_AbsolutePositioning ? *cur : m_rtStart + *cur);
            if (sb) m_rtStop = sb == AM_SEEKING_AbsolutePositioning ? *stop : m_rtStop + *stop;
            if (!cb) return S_OK;  // a new stop applies as packets come
        }
        if (!m_thread.running()) return S_OK;  // applied when streaming starts
        bool flush = !(cf & AM_SEEKING_NoFlush);
        {
            std::lock_guard<std::mutex> t(m_tm);
            // The flags change in one locked step. Clearing m_seekAck keeps the answer to an
            // earlier seek from being taken as the answer to this one.
            m_seekReq = true;
            m_seekAck = false;
            m_seekGo = !flush;
            m_tcv.notify_all();
        }
        if (flush) {
            // Has to come before the wait: flushing discards queued samples and so returns their
            // buffers, and the reading thread may be stuck in GetDeliveryBuffer until one is free.
            for (auto* p : m_outputs)
                if (p->m_queue) p->m_queue->BeginFlush();
            {
                // Bounded: the reader answers between two packets; one stuck in
                // a read is logged and the seek goes on without its answer.
                std::unique_lock<std::mutex> t(m_tm);
                if (!m_tcv.wait_for(t, std::chrono::milliseconds(kSeekAnswerMs),
                                    [&] { return m_seekAck || m_threadDone; }))
                    hx::platformLog(hx::kLogWarning,
                                    "demuxer: the reading thread did not answer a seek within " +
                                        std::to_string(kSeekAnswerMs) + " ms");
            }
            // The flush must end before m_seekGo is raised, or the new segment and its first
            // samples could arrive at queues that still discard what they get.
            for (auto* p : m_outputs)
                if (p->m_queue) p->m_queue->EndFlush();
            std::lock_guard<std::mutex> t(m_tm);
            m_seekGo = true;
            m_tcv.notify_all();
        }
        return S_OK;
    }
    // Read without m_tm, as the value is set while opening, before the reading thread starts.
    LONGLONG duration() const { return m_duration; }
    // The target of the last seek, not a moving playback position.
    LONGLONG start() {
        std::lock_guard<std::mutex> t(m_tm);
        return m_rtStart;
    }
    // MAX_TIME stands for no stop position set; callers then get the duration.
    LONGLONG stopPos() {
        std::lock_guard<std::mutex> t(m_tm);
        return m_rtStop == MAX_TIME ? m_duration : m_rtStop;
    }
    double rate() {
        std::lock_guard<std::mutex> t(m_tm);
        return m_rate;
    }
    // The test is written as !(r > 0) so that NaN is refused along with zero and negative rates;
    // 100 itself is accepted. deliver reads the rate for each packet, so a change shows from the
    // next one on.
    HRESULT setRate(double r) {
        if (!(r > 0) || r > 100) return E_INVALIDARG;
        std::lock_guard<std::mutex> t(m_tm);
        m_rate = r;
        return S_OK;
    }

    // Also handed to the pins as their lock. Stop holds it while waiting for the reading thread,
    // so code on that thread must not take it, or the wait would run into its time-out.
    CCritSec m_lock;

private:
    // Takes over src, which sits in m_io from the first statement on and is deleted by closeMedia.
    // The context is read-only, with the write flag 0 and no write callback. finishOpen gets no
    // URL because the data comes through pb.
    HRESULT openBytes(ByteSource* src, const AVInputFormat* fmt) {
        m_io = IoState{src};
        auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBufferSize));
        if (!buffer) return E_OUTOFMEMORY;
        m_avio = avio_alloc_context(buffer, kAvioBufferSize, 0, &m_io, ioRead, nullptr, ioSeek);
        if (!m_avio) {
            // The I/O context takes over the buffer on success, so after a failure it is still
            // ours to free.
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        m_ctx = avformat_alloc_context();
        if (!m_ctx) return E_OUTOFMEMORY;
        m_ctx->pb = m_avio;
        // Marks pb as supplied by the caller, so avformat_close_input leaves it for closeMedia to
        // free.
        m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_ctx->io_open = denyNestedOpen;
        return finishOpen(nullptr, fmt, nullptr);
    }

    HRESULT openImage(const std::string& path) {
        // Stills go through the image demuxer, which picks the codec by the
        // extension; the path is opened as a plain file, never as a pattern.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        m_imageFileBytes = st.st_size;
        m_ctx = avformat_alloc_context();
        if (!m_ctx) return E_OUTOFMEMORY;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "pattern_type", "none", 0);
        av_dict_set(&opts, "protocol_whitelist", "file", 0);
        // The explicit prefix keeps a path with a colon in it from being read as the URL of some
        // other protocol.
        std::string url = "file:" + path;
        return finishOpen(url.c_str(), av_find_input_format("image2"), &opts);
    }

    // Here the library's own protocols do the reading, so m_avio stays null and closeMedia has no
    // I/O context to free. The whitelist leaves out the file protocol, so a playlist from the
    // network that names a local file does not get it opened.
    HRESULT openUrl(const std::string& url) {
        m_ctx = avformat_alloc_context();
        if (!m_ctx) return E_OUTOFMEMORY;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", "http,https,tcp,tls,udp,rtp,rtsp,srt,rtmp", 0);
        return finishOpen(url.c_str(), nullptr, &opts);
    }

    // Common end of the three ways to open. It reads the headers, works out start and duration in
    // 100 ns units and builds the pins. Its failures go through closeMedia, which leaves the
    // filter ready for another open.
    HRESULT finishOpen(const char* url, const AVInputFormat* fmt, AVDictionary** opts) {
        int r = avformat_open_input(&m_ctx, url, fmt, opts);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // after success and failure alike.
        if (opts) av_dict_free(opts);
        if (r < 0) {
            m_ctx = nullptr;  // freed by avformat_open_input on failure
            closeMedia();
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (avformat_find_stream_info(m_ctx, nullptr) < 0) {
            closeMedia();
            return VFW_E_INVALID_FILE_FORMAT;
        }
        // Media need not begin at time 0. The offset is subtracted from packet times and added
        // again in seekMedia, so the graph sees a scale starting at 0. A start_time of 1,400,000
        // microseconds becomes an offset of 14,000,000.
        int64_t start = m_ctx->start_time != AV_NOPTS_VALUE ? m_ctx->start_time : 0;
        m_startOffset = av_rescale_q(start, AV_TIME_BASE_Q, AVRational{1, 10000000});
        m_duration = m_ctx->duration != AV_NOPTS_VALUE && m_ctx->duration > 0
            ? av_rescale_q(m_ctx->duration, AV_TIME_BASE_Q, AVRational{1, 10000000})
            : 0;
        // Video streams first, then audio, each in file order.
        for (int pass = 0; pass < 2; ++pass) {
            for (unsigned i = 0; i < m_ctx->nb_streams && m_outputs.size() < kMaxOutputs; ++i) {
                AVStream* st = m_ctx->streams[i];
                AVCodecParameters* par = st->codecpar;
                // Cover art also appears as a video stream but holds a single still picture, so it
                // gets no pin.
                bool video = par->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
                bool audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
                if ((pass == 0 && !video) || (pass == 1 && !audio)) continue;
                CMediaType mt;
                // The average rate is preferred; r_frame_rate steps in when the average is unknown
                // and its numerator is 0.
                AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                if (!hx::ff::mediaTypeFromCodecPar(par, fr, &mt)) continue;
                bool compressed =
                    !(audio &&
                      (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_IEEE_FLOAT)) &&
                    par->codec_id != AV_CODEC_ID_RAWVIDEO;
                LONG size;
                if (video) {
                    // The buffer must hold a whole packet, as deliver drops larger ones.
                    // Compressed video is given one byte per pixel, 2,073,600 for 1920x1080, and
                    // raw video four bytes plus 4096, which makes 8,298,496. The cast comes before
                    // the product so that large dimensions do not overflow an int.
                    int64_t px = int64_t(par->width) * par->height;
                    // A picture file is one packet, the whole file: an
                    // uncompressed one holds more bytes than pixels.
                    const int64_t packet = m_kind == Kind::ImageSource
                        ? std::max(px, m_imageFileBytes + 4096)
                        : par->codec_id == AV_CODEC_ID_RAWVIDEO ? px * 4 + 4096
                                                                : px;
                    // Small pictures are raised to 262,144 bytes, so 320x240 with its 76,800
                    // pixels still has room for a large key frame. The upper bound is 67,108,864
                    // bytes.
                    size = static_cast<LONG>(std::clamp<int64_t>(packet, 256 * 1024, 64 << 20));
                } else {
                    size = 512 * 1024;
                }
                std::wstring name = video ? L"Video" : L"Audio";
                // Pins of one kind need distinct names: the first is plain "Audio", the next
                // "Audio 2".
                int same = 0;
                for (auto* p : m_outputs)
                    if (p->m_type.majortype == mt.majortype) ++same;
                if (same) name += L" " + std::to_wstring(same + 1);
                if (m_kind == Kind::Parser && m_input && m_input->m_subtype == MEDIASUBTYPE_WAVE)
                    name = L"output";
                HRESULT hr = S_OK;
                m_outputs.push_back(new CFfOutputPin(this, &m_lock, &hr, name.c_str(),
                                                     static_cast<int>(i), mt, size, video ? 12 : 32,
                                                     compressed));
                // The container stated no duration, so the first stream with a pin and a duration
                // of its own supplies it.
                if (m_duration == 0 && st->duration != AV_NOPTS_VALUE && st->duration > 0)
                    m_duration = hx::ff::toRefTime(st->duration, st->time_base);
            }
        }
        if (!m_outputs.empty() && !fitLengthToWholeSamples()) {
            closeMedia();
            return VFW_E_INVALID_FILE_FORMAT;
        }
        IncrementPinVersion();
        if (m_outputs.empty()) {
            closeMedia();
            return VFW_E_UNSUPPORTED_STREAM;
        }
        // Callers of the MP4/MOV source take audio from output 1: a file without
        // video keeps that layout with a pin that never connects.
        if (m_clsid == CLSID_MP4MovSource &&
            m_outputs.front()->m_type.majortype != MEDIATYPE_Video) {
            HRESULT hr = S_OK;
            m_outputs.insert(
                m_outputs.begin(),
                new CFfOutputPin(this, &m_lock, &hr, L"Video", -1, CMediaType(), 0, 1, false));
        }
        return S_OK;
    }

    // A file whose index comes first but whose samples were not all written
    // (a recording or copy cut short) states the length it was meant to
    // have: its length is the part its whole samples cover. False when no
    // stream has a whole sample.
    bool fitLengthToWholeSamples() {
        // Demuxers that open their files themselves, such as image2, leave pb null, so there is no
        // size to compare with.
        if (!m_ctx || !m_ctx->pb) return true;
        const int64_t fileBytes = avio_size(m_ctx->pb);
        // A source of unknown size, as a network stream can be, keeps its stated length.
        if (fileBytes <= 0) return true;
        bool cut = false;
        // -1 means no indexed stream seen yet, which has to differ from 0, a stream without a
        // whole sample.
        LONGLONG covered = -1;
        for (auto* pin : m_outputs) {
            if (pin->m_stream < 0) continue;
            AVStream* st = m_ctx->streams[pin->m_stream];
            const int entries = avformat_index_get_entries_count(st);
            if (entries <= 0) continue;
            LONGLONG end = 0;
            int64_t step = 1;  // the last step between samples: the last one's length
            for (int i = 0; i < entries; ++i) {
                const AVIndexEntry* e = avformat_index_get_entry(st, i);
                if (!e) continue;
                const AVIndexEntry* next =
                    i + 1 < entries ? avformat_index_get_entry(st, i + 1) : nullptr;
                // The last entry has no successor and reuses the step before it: for timestamps 0,
                // 1000 and 2000 the last sample ends at 3000. A step of zero or less counts as 1.
                if (next && next->timestamp != AV_NOPTS_VALUE && e->timestamp != AV_NOPTS_VALUE)
                    step = std::max<int64_t>(1, next->timestamp - e->timestamp);
                // A sample counts if its last byte lies inside the file: one at position 9,000
                // with 2,000 bytes is cut in a file of 10,000. The loop goes on, because a later
                // entry may still lie inside.
                if (e->pos + e->size > fileBytes) {
                    cut = true;
                    continue;
                }
                if (e->timestamp == AV_NOPTS_VALUE) continue;
                end = std::max(
                    end, hx::ff::toRefTime(e->timestamp + step, st->time_base) - m_startOffset);
            }
            // The stream that ends first decides: video whole up to 50 s and audio up to 48 s give
            // 48 s.
            covered = covered < 0 ? end : std::min(covered, end);
        }
        // When no entry reaches past the end of the file, the stated duration stands, even if the
        // index covers less.
        if (!cut) return true;
        if (covered <= 0) return false;
        // Shortens a stated duration but does not extend it; an unknown one, 0, becomes the
        // covered length.
        m_duration = std::min(m_duration > 0 ? m_duration : covered, covered);
        return true;
    }

    void startThread() {
        // Raises m_stop as a side effect, so the flags are reset after it and before the new
        // thread starts. Otherwise that thread would end at once or answer a request left from the
        // last run.
        stopThread();
        {
            std::lock_guard<std::mutex> t(m_tm);
            m_stop = false;
            m_seekReq = m_seekAck = m_seekGo = false;
            m_threadDone = false;
        }
        // A network read blocked in the library gives up once a stop is asked.
        m_ctx->interrupt_callback.callback = [](void* self) {
            return static_cast<CFfDemux*>(self)->stopAsked() ? 1 : 0;
        };
        // The library takes a plain function pointer, so the lambda captures nothing and gets the
        // filter through opaque.
        m_ctx->interrupt_callback.opaque = this;
        // The event passed to the thread function is not used; run ends on m_stop.
        m_thread.start([this](hx::Event&) { run(); }, "demux reader");
    }
    bool stopAsked() {
        std::lock_guard<std::mutex> t(m_tm);
        return m_stop;
    }
    // Tells the reading thread (and any wait on the time lock) to end.
    void signalStop() {
        std::lock_guard<std::mutex> t(m_tm);
        m_stop = true;
        m_tcv.notify_all();
    }
    // The signal goes first, because at the end of the file run sleeps on m_tcv and has to be
    // woken to notice the stop.
    void stopThread() {
        signalStop();
        m_thread.stop(kReaderStopMs);  // bounded, logged
    }

    // Returns null for a stream without a pin, such as subtitles, and deliver then drops its
    // packets.
    CFfOutputPin* pinForStream(int index) {
        for (auto* p : m_outputs)
            if (p->m_stream == index) return p;
        return nullptr;
    }

    // The segment the last seek set, taken together under the time lock.
    struct Segment {
        LONGLONG start, stop;
        double rate;
    };
    Segment segment() {
        std::lock_guard<std::mutex> t(m_tm);
        return {m_rtStart, m_rtStop, m_rate};
    }

    // Runs on the reading thread at the start and after a seek. Clearing m_done lets streams that
    // had ended deliver again. The segment goes through the queue so that it keeps its place
    // before the samples that follow.
    void newSegment() {
        auto [s, e, r] = segment();
        for (auto* p : m_outputs) {
            p->m_done = false;
            p->m_discontinuity = true;
            if (p->m_queue) p->m_queue->NewSegment(s, e, r);
        }
    }

    // Stream -1 means the time is in AV_TIME_BASE units: a target of 50,000,000 with an offset of
    // 14,000,000 becomes 6,400,000 microseconds. Seeking backward aims at a key frame at or before
    // the target, from which a decoder can work its way up; deliver deals with what lies before
    // the start. If that fails, a frame that is not a key frame will do.
    void seekMedia(LONGLONG target) {
        int64_t ts = av_rescale_q(target + m_startOffset, AVRational{1, 10000000}, AV_TIME_BASE_Q);
        if (av_seek_frame(m_ctx, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_ctx, -1, ts, AVSEEK_FLAG_ANY);
    }

    // Pins that already reached their stop position had their end of stream there, and m_done
    // keeps them from getting a second. The abort event goes out if damage came before the thread
    // delivered a single sample; later damage counts as an ordinary end.
    void endAll(bool error) {
        for (auto* p : m_outputs) {
            if (!p->m_done && p->m_queue) p->m_queue->EOS();
            p->m_done = true;
        }
        if (error && !m_delivered) NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
    }

    // The reading thread. A round looks for a stop, then for a seek, and then reads one packet.
    // The end of the file does not end the thread: it sleeps until a stop or a seek, so playback
    // can resume from an earlier position.
    void run() {
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) {
            // Set on this exit too, so that a seekTo waiting for an answer gives up at once and
            // not after its time-out.
            std::lock_guard<std::mutex> t(m_tm);
            m_threadDone = true;
            m_tcv.notify_all();
            return;
        }
        m_delivered = false;
        // A seek made while stopped merely stored its target, so it is carried out here.
        seekMedia(start());
        newSegment();
        bool eof = false;
        int errors = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> t(m_tm);
                if (eof && !m_stop && !m_seekReq)
                    m_tcv.wait(t, [&] { return m_stop || m_seekReq; });
                if (m_stop) break;
                if (m_seekReq) {
                    m_seekAck = true;
                    m_tcv.notify_all();
                    // A seek that follows at once clears the answer before
                    // this thread saw the go of the one before: answer it
                    // too, or both sides wait out the time-out.
                    m_tcv.wait(t, [&] { return m_seekGo || m_stop || !m_seekAck; });
                    if (m_stop) break;
                    if (!m_seekGo) continue;
                    m_seekReq = m_seekGo = false;
                    // Read under the lock that clears the request, so the target belongs to the
                    // newest seek.
                    LONGLONG target = m_rtStart;
                    // Unlocked before seeking: the library may call the interrupt callback, which
                    // takes m_tm, and newSegment takes it as well. A std::mutex cannot be locked
                    // twice by one thread.
                    t.unlock();
                    seekMedia(target);
                    newSegment();
                    eof = false;
                    errors = 0;
                    continue;
                }
            }
            int r = av_read_frame(m_ctx, pkt);
            // Nothing to read yet, which is not an error. The short sleep avoids a busy loop, and
            // the next round still checks for a stop or a seek.
            if (r == AVERROR(EAGAIN)) {
                hx::sleepMs(1);
                continue;
            }
            // Errors other than the end of the file are retried: seven in a row are passed over
            // and the eighth ends the streams. A good packet or a seek resets the count.
            if (r < 0) {
                // End of file, or damage we cannot read past: the streams end here.
                if (r != AVERROR_EOF && ++errors < 8) continue;
                endAll(r != AVERROR_EOF);
                eof = true;
                continue;
            }
            errors = 0;
            // deliver copies the bytes into a sample, so the packet can be released right after.
            deliver(pkt);
            av_packet_unref(pkt);
            // Once the connected pins have all passed their stop position, the rest of the file is
            // not read. Unconnected pins do not count, so with none connected the thread goes to
            // sleep after the first packet.
            bool allDone = true;
            for (auto* p : m_outputs)
                if (p->IsConnected() && !p->m_done) allDone = false;
            if (allDone) {
                endAll(false);
                eof = true;
            }
        }
        av_packet_free(&pkt);
        std::lock_guard<std::mutex> t(m_tm);
        m_threadDone = true;
        m_tcv.notify_all();
    }

    // Makes one sample of one packet. Uncompressed data before the segment start is trimmed or
    // dropped, while compressed data is sent on as preroll, since a decoder needs it to reach the
    // start.
    void deliver(AVPacket* pkt) {
        CFfOutputPin* pin = pinForStream(pkt->stream_index);
        if (!pin || !pin->IsConnected() || !pin->m_queue || pin->m_done) return;
        AVStream* st = m_ctx->streams[pkt->stream_index];
        auto [segStart, segStop, rate] = segment();
        // The decoding time stands in for a missing presentation time. With neither, the sample
        // goes out without times and is not checked against start or stop.
        int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        bool timed = ts != AV_NOPTS_VALUE;
        REFERENCE_TIME t = timed ? hx::ff::toRefTime(ts, st->time_base) - m_startOffset : 0;
        REFERENCE_TIME dur =
            pkt->duration > 0 ? hx::ff::toRefTime(pkt->duration, st->time_base) : 0;
        const uint8_t* data = pkt->data;
        int size = pkt->size;
        if (!pin->m_compressed && pin->m_type.majortype == MEDIATYPE_Audio) {
            const WAVEFORMATEX* wf = GetWaveFormat(&pin->m_type);
            if (wf && wf->nBlockAlign && wf->nSamplesPerSec) {
                // For plain audio the byte count gives the exact length: 4,800 bytes at 4 bytes a
                // frame are 1,200 frames, at 48,000 Hz 25 ms or 250,000 units.
                int64_t frames = size / wf->nBlockAlign;
                dur = frames * UNITS / wf->nSamplesPerSec;
                if (timed && t < segStart) {
                    // Trim the part before the seek point so audio starts exactly there.
                    int64_t skip = ((segStart - t) * wf->nSamplesPerSec + UNITS - 1) / UNITS;
                    // skip is rounded up so that the rest does not begin before the start: a
                    // packet 100 units early at 48,000 Hz is 0.48 frames ahead and loses one
                    // frame. If that uses up the whole packet, it is dropped.
                    if (skip >= frames) return;
                    data += skip * wf->nBlockAlign;
                    size -= static_cast<int>(skip * wf->nBlockAlign);
                    t += skip * UNITS / wf->nSamplesPerSec;
                    dur = (frames - skip) * UNITS / wf->nSamplesPerSec;
                }
            }
        }
        // Ends this stream alone; the others go on to their own stop, and run notices when all are
        // done.
        if (timed && segStop != MAX_TIME && t >= segStop) {
            if (pin->m_queue) pin->m_queue->EOS();
            pin->m_done = true;
            return;
        }
        // Preroll has to end at or before the segment start, so a packet reaching across it is
        // shown. An unknown duration counts as one unit, which keeps a packet that begins exactly
        // at the start.
        bool preroll = timed && t + std::max<REFERENCE_TIME>(dur, 1) <= segStart;
        if (preroll && !pin->m_compressed) return;
        IMediaSample* s = nullptr;
        // Waits for a free buffer. When Stop decommits the allocator the call fails, which is how
        // a waiting thread gets out.
        if (FAILED(pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0)) || !s) return;
        if (size > s->GetSize() || size < 0) {
            s->Release();  // an oversized packet is dropped, never cut
            pin->m_discontinuity = true;
            return;
        }
        BYTE* dst = nullptr;
        s->GetPointer(&dst);
        if (size) std::memcpy(dst, data, static_cast<size_t>(size));
        s->SetActualDataLength(size);
        if (timed) {
            // Sample times count from the segment start and shrink with the rate: t 60,000,000
            // with start 50,000,000 and rate 2 gives 5,000,000.
            REFERENCE_TIME rs = static_cast<REFERENCE_TIME>((t - segStart) / rate);
            REFERENCE_TIME re = static_cast<REFERENCE_TIME>(
                (t + std::max<REFERENCE_TIME>(dur, 1) - segStart) / rate);
            s->SetTime(&rs, &re);
        }
        // Uncompressed samples can be used on their own, so they are sync points whatever the
        // packet's flag says.
        s->SetSyncPoint((pkt->flags & AV_PKT_FLAG_KEY) != 0 || !pin->m_compressed);
        s->SetPreroll(preroll);
        s->SetDiscontinuity(pin->m_discontinuity);
        pin->m_discontinuity = false;
        m_delivered = true;
        pin->m_queue->Receive(s);  // takes the reference
    }

    Kind m_kind;
    CFfInputPin* m_input = nullptr;
    // Filled by finishOpen and owned by the filter. The reading thread walks it without a lock, so
    // it must not change while that thread runs.
    std::vector<CFfOutputPin*> m_outputs;
    std::wstring m_file;
    IoState m_io{nullptr};
    AVIOContext* m_avio = nullptr;
    AVFormatContext* m_ctx = nullptr;
    LONGLONG m_startOffset = 0;
    LONGLONG m_duration = 0;
    int64_t m_imageFileBytes = 0;  // the picture file's size (image sources)

    hx::Thread m_thread;
    // Guards the stop and seek flags, m_threadDone, the start and stop positions and the rate.
    // m_delivered needs no lock, as the reading thread alone uses it.
    std::mutex m_tm;
    std::condition_variable m_tcv;
    bool m_stop = false, m_seekReq = false, m_seekAck = false, m_seekGo = false,
         m_threadDone = false;
    bool m_delivered = false;
    // In 100 ns units from the beginning of the media. Both outlast a stop, so the next start uses
    // them again.
    LONGLONG m_rtStart = 0, m_rtStop = MAX_TIME;
    double m_rate = 1.0;
};

CFfOutputPin::CFfOutputPin(CFfDemux* demux, CCritSec* lock, HRESULT* phr, LPCWSTR name, int stream,
                           const CMediaType& mt, LONG bufSize, LONG bufCount, bool compressed)
    : CBaseOutputPin("demux output", demux, lock, phr, name),
      m_demux(demux),
      m_stream(stream),
      m_type(mt),
      m_bufSize(bufSize),
      m_bufCount(bufCount),
      m_compressed(compressed) {}

CFfInputPin::CFfInputPin(CFfDemux* demux, CCritSec* lock, HRESULT* phr, const GUID& subtype)
    : CBasePin("demux input", demux, lock, phr, L"input pin", PINDIR_INPUT),
      m_demux(demux),
      m_subtype(subtype) {}

// Opens the media as part of connecting, so the output pins exist when it returns, and data
// libavformat refuses makes the connection fail. The subtype agreed for the connection chooses the
// demuxer; the pin's own is used if that one is GUID_NULL.
HRESULT CFfInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBasePin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    return m_demux->openFromReader(
        m_reader, CurrentMediaType().subtype != GUID_NULL ? CurrentMediaType().subtype : m_subtype);
}
// Closing the media also disconnects and deletes the output pins, so everything downstream is cut
// off with the input. The base class calls this after a failed connection attempt too, when there
// may be nothing to close.
HRESULT CFfInputPin::BreakConnect() {
    m_demux->closeMedia();
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
    return S_OK;
}

HRESULT CFfOutputPin::GetCapabilities(DWORD* caps) {
    if (!caps) return E_POINTER;
    *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
        AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}
HRESULT CFfOutputPin::CheckCapabilities(DWORD* caps) {
    DWORD have = 0;
    if (caps) GetCapabilities(&have);
    return hx::maskCapabilities(caps, have);
}
HRESULT CFfOutputPin::GetDuration(LONGLONG* d) {
    if (!d) return E_POINTER;
    *d = m_demux->duration();
    return S_OK;
}
HRESULT CFfOutputPin::GetStopPosition(LONGLONG* s) {
    if (!s) return E_POINTER;
    *s = m_demux->stopPos();
    return S_OK;
}
HRESULT CFfOutputPin::GetCurrentPosition(LONGLONG* c) {
    if (!c) return E_POINTER;
    *c = m_demux->start();
    return S_OK;
}
// A graph passes the same seek to each of its output chains; pins other than the master report
// success without acting, so one request leads to one seek. A pointer is required if its
// positioning bits are set. With AM_SEEKING_ReturnTime the master writes back the stored values,
// so a start clamped to 0 comes back as 0.
HRESULT CFfOutputPin::SetPositions(LONGLONG* cur, DWORD cf, LONGLONG* stop, DWORD sf) {
    if ((cf & AM_SEEKING_PositioningBitsMask) && !cur) return E_POINTER;
    if ((sf & AM_SEEKING_PositioningBitsMask) && !stop) return E_POINTER;
    if (!m_demux->isMaster(this)) return S_OK;
    HRESULT hr = m_demux->seekTo(cur, cf, stop, sf);
    if (cur && (cf & AM_SEEKING_ReturnTime)) *cur = m_demux->start();
    if (stop && (sf & AM_SEEKING_ReturnTime)) *stop = m_demux->stopPos();
    return hr;
}
HRESULT CFfOutputPin::GetPositions(LONGLONG* cur, LONGLONG* stop) {
    if (cur) *cur = m_demux->start();
    if (stop) *stop = m_demux->stopPos();
    return S_OK;
}
// As with seeking, the other pins agree without acting, so a rate set across the graph is checked
// and stored once.
HRESULT CFfOutputPin::SetRate(double rate) {
    return m_demux->isMaster(this) ? m_demux->setRate(rate) : S_OK;
}
HRESULT CFfOutputPin::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = m_demux->rate();
    return S_OK;
}

}  // namespace

namespace hx {
// The creators differ in class id, name and Kind, and the parsers add the subtype their input pin
// accepts.
CUnknown* createLavSource(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_LAVSplitterSource, "LAV Splitter Source", Kind::FileSource);
}
// The class id matters beyond identification: finishOpen tests for it before adding the
// placeholder video pin.
CUnknown* createMp4MovSource(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_MP4MovSource, "MP4 and MOV Source", Kind::FileSource);
}
CUnknown* createUrlSource(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_URLSource, "URL Source", Kind::UrlSource);
}
CUnknown* createTgaSource(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_TGASource, "TGA Source", Kind::ImageSource);
}
// Opens pictures the same way as the TGA source; the two differ in class id and name alone.
CUnknown* createStillImageSource(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_StillImageSource, "Generate Still Video", Kind::ImageSource);
}
CUnknown* createWaveParser(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_WAVEParser, "Wave Parser", Kind::Parser, MEDIASUBTYPE_WAVE);
}
CUnknown* createAviSplitter(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_AviSplitter, "AVI Splitter", Kind::Parser, MEDIASUBTYPE_Avi);
}
// GUID_NULL makes the input pin the catch-all and leaves the choice of demuxer to the connection's
// subtype or to probing.
CUnknown* createMultiSplitter(IUnknown* o, HRESULT* phr) {
    return new CFfDemux(o, phr, CLSID_MultiSplitter, "Multi Splitter", Kind::Parser, GUID_NULL);
}
}  // namespace hx
