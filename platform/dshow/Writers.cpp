// File writer (stores what it receives under the name given by
// IFileSinkFilter) and the WAV formatter that puts a RIFF header around PCM.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/dshow/StockInternal.h"

namespace {

// Saves incoming samples to a file, and turns wave audio into a byte stream that such a file can
// hold. The formatter sends a header and then the audio, each buffer stamped with its byte offset,
// and the writer's pin passes data and offset on to the filter that owns the descriptor. At end of
// stream or on stop, the formatter goes past the sample path and rewrites the header through
// IHxStreamWriter on the connected pin. That works because stopping the writer leaves its file
// open. The limit below bounds where a write may start, which also keeps position plus length far
// from overflow.
constexpr LONGLONG kMaxWritePosition = LONGLONG(1) << 40;

class CFileWriter;

class CFileWriterPin : public CBaseInputPin, public IHxStreamWriter {
public:
    CFileWriterPin(CFileWriter* f, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IHxStreamWriter)
            return GetInterface(static_cast<IHxStreamWriter*>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT WriteAt(LONGLONG position, const BYTE* data, LONG length) override;

private:
    CFileWriter* m_writer;
};

class CFileWriter : public CBaseFilter, public IFileSinkFilter {
public:
    CFileWriter(IUnknown* outer, HRESULT* phr)
        : CBaseFilter("File writer", outer, &m_lock, CLSID_FileWriter, phr),
          m_pin(this, &m_lock, phr) {}
    ~CFileWriter() override { closeFile(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Only records the name; the file is opened by the next Pause from the stopped state. Closing
    // the old file here means a late header rewrite can no longer reach it.
    HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (!IsStopped()) return VFW_E_NOT_STOPPED;
        closeFile();
        m_name = file;
        return S_OK;
    }
    // With no name set this still succeeds and hands back null. Otherwise the caller owns the
    // string and frees it with CoTaskMemFree.
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        *file = nullptr;
        if (mt) std::memset(mt, 0, sizeof *mt);
        if (m_name.empty()) return S_OK;
        *file = static_cast<wchar_t*>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(wchar_t)));
        if (!*file) return E_OUTOFMEMORY;
        std::wmemcpy(*file, m_name.c_str(), m_name.size() + 1);
        return S_OK;
    }

    HRESULT Pause() override {
        CAutoLock lock(&m_lock);
        // Only leaving the stopped state opens the file. A pause in the middle of a run must skip
        // this, or O_TRUNC would discard what has been written. If opening fails, the base class
        // is not called and the filter stays stopped.
        if (m_State == State_Stopped) {
            // A new run replaces the file. The file stays open after a stop so a
            // formatter can still rewrite its header; it closes on the next run,
            // a new name, or when the filter goes.
            closeFile();
            if (m_name.empty()) return E_FAIL;
            std::string path = hx::fromWide(m_name);
            m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (m_fd < 0) return HRESULT_FROM_WIN32(errno == ENOSPC ? ERROR_DISK_FULL : 5);
            m_append = 0;
        }
        return CBaseFilter::Pause();
    }
    HRESULT Stop() override {
        CAutoLock lock(&m_lock);
        if (m_fd >= 0) ::fsync(m_fd);
        return CBaseFilter::Stop();
    }
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        // A null graph means the filter is being removed from its graph.
        if (!graph) closeFile();
        return CBaseFilter::JoinFilterGraph(graph, name);
    }

    // Writes the whole block at an absolute offset without using a shared file position, so header
    // rewrites and sample data can come in any order. With no file open it returns S_FALSE, which
    // callers see as success with nothing written.
    HRESULT writeAt(LONGLONG pos, const BYTE* data, LONG len) {
        std::lock_guard<std::mutex> lock(m_io);
        if (m_fd < 0) return S_FALSE;
        if (pos < 0 || len < 0 || pos > kMaxWritePosition) return E_INVALIDARG;
        LONG done = 0;
        while (done < len) {
            // pwrite may take only part of the block. If 40000 of 65536 bytes are written, the
            // next pass writes the other 25536 at pos + 40000.
            ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(len - done), pos + done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return HRESULT_FROM_WIN32(errno == ENOSPC ? ERROR_DISK_FULL : 29 /* write fault */);
            }
            done += static_cast<LONG>(n);
        }
        // Tracks the highest end reached, not the last one. Rewriting a 44-byte header at 0 after
        // 1000 bytes leaves this at 1000, so a later append does not overwrite audio.
        m_append = std::max(m_append, pos + len);
        return S_OK;
    }
    HRESULT append(const BYTE* data, LONG len) { return writeAt(m_append, data, len); }
    bool isStream() const { return m_pin.CurrentMediaType().majortype == MEDIATYPE_Stream; }

    CCritSec m_lock;

private:
    void closeFile() {
        // Waits for a write in progress, which would otherwise go on using a descriptor number the
        // system may already have given to another file.
        std::lock_guard<std::mutex> lock(m_io);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    CFileWriterPin m_pin;
    std::wstring m_name;
    std::mutex m_io;
    int m_fd = -1;
    LONGLONG m_append = 0;
};

CFileWriterPin::CFileWriterPin(CFileWriter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("file writer input", f, lock, phr, L"in"), m_writer(f) {}

HRESULT CFileWriterPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE from the base class also ends here, so a sample it turns down without an error is
    // not written.
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG len = sample->GetActualDataLength();
    if (!data || len <= 0) return S_OK;
    REFERENCE_TIME s = 0, e = 0;
    // Byte streams carry their file position in the time stamps.
    if (m_writer->isStream() && SUCCEEDED(sample->GetTime(&s, &e)))
        return m_writer->writeAt(s, data, len);
    return m_writer->append(data, len);
}

HRESULT CFileWriterPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    return m_writer->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Does not check the streaming state, unlike Receive, so a header can still be written after the
// stream has ended.
HRESULT CFileWriterPin::WriteAt(LONGLONG position, const BYTE* data, LONG length) {
    if (!data && length) return E_POINTER;
    return m_writer->writeAt(position, data, length);
}

// ---- WAV formatter ----
class CWavDest : public CTransformFilter {
public:
    CWavDest(IUnknown* outer, HRESULT*) : CTransformFilter("WAV Dest", outer, CLSID_WavDest) {}

    HRESULT CheckInputType(const CMediaType* mt) override {
        const WAVEFORMATEX* wf = GetWaveFormat(mt);
        // The cap on the format block also bounds the header, which copies that block: at most
        // 4096 + 28 bytes.
        if (mt->majortype != MEDIATYPE_Audio || !wf || mt->cbFormat > 4096)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (wf->nChannels == 0 || wf->nBlockAlign == 0) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        // A null subtype counts as unspecified and is accepted.
        return out->majortype == MEDIATYPE_Stream &&
                (out->subtype == MEDIASUBTYPE_WAVE || out->subtype == GUID_NULL)
            ? S_OK
            : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        mt->InitMediaType();
        mt->majortype = MEDIATYPE_Stream;
        mt->subtype = MEDIASUBTYPE_WAVE;
        mt->formattype = FORMAT_None;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* props) override {
        LONG in = 0;
        if (InputPin()->Allocator()) {
            ALLOCATOR_PROPERTIES ip{};
            // deliverBytes puts each input sample into one output buffer and never splits it, so
            // the output buffers must be at least as large as the input ones.
            if (SUCCEEDED(InputPin()->Allocator()->GetProperties(&ip))) in = ip.cbBuffer;
        }
        // Granted buffers must hold the largest of these and what downstream asked.
        return hx::requestBuffers(a, *props, 4,
                                  std::max<LONG>({props->cbBuffer, in, 65536, headerSize()}));
    }
    HRESULT StartStreaming() override {
        m_dataBytes = 0;
        m_headerSent = false;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        // Covers a run stopped before its end. After a normal end of stream it just writes the
        // same header again.
        writeFinalHeader();
        return S_OK;
    }
    HRESULT Receive(IMediaSample* sample) override {
        if (!m_headerSent) {
            // A placeholder header first; the sizes are filled in at the end.
            HRESULT hr = deliverBytes(0, header().data(), headerSize());
            if (FAILED(hr)) return hr;
            m_headerSent = true;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG len = sample->GetActualDataLength();
        if (!data || len <= 0) return S_OK;
        // The offset follows from the bytes delivered so far: after a 44-byte header, a first
        // sample of 8820 bytes goes to 44 and the next to 8864. The count grows only on success,
        // so a failed sample leaves no gap.
        HRESULT hr = deliverBytes(headerSize() + m_dataBytes, data, len);
        if (SUCCEEDED(hr)) m_dataBytes += len;
        return hr;
    }
    HRESULT EndOfStream() override {
        // Must come before the base class passes the end downstream, so that the sizes are in
        // place when the file writer reports completion.
        writeFinalHeader();
        return CTransformFilter::EndOfStream();
    }

private:
    // Length of the fmt chunk. Plain PCM drops the cbSize field and gives 16; other formats keep
    // it and their extra bytes, such as 18 + 22 = 40 for an extensible format. The result depends
    // only on the input type, so the placeholder and the final header have equal length and the
    // audio after them stays in place.
    LONG fmtSize() const {
        const CMediaType& mt = m_pInput ? m_pInput->CurrentMediaType() : CMediaType();
        const WAVEFORMATEX* wf = GetWaveFormat(&mt);
        if (!wf) return 16;
        if (wf->wFormatTag == WAVE_FORMAT_PCM && mt.cbFormat <= sizeof(WAVEFORMATEX)) return 16;
        LONG size = static_cast<LONG>(sizeof(WAVEFORMATEX)) +
            (mt.cbFormat >= sizeof(WAVEFORMATEX) ? wf->cbSize : 0);
        // cbSize comes from the format block itself, so it must not claim more than the block
        // holds.
        return std::min<LONG>(size, static_cast<LONG>(mt.cbFormat));
    }
    LONG headerSize() const { return 12 + 8 + fmtSize() + 8; }

    std::vector<BYTE> header() const {
        std::vector<BYTE> h;
        auto put32 = [&](uint32_t v) {
            // RIFF fields are little-endian, lowest byte first.
            for (int i = 0; i < 4; ++i) h.push_back(static_cast<BYTE>(v >> (8 * i)));
        };
        auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
        // RIFF sizes are 32-bit: a longer stream keeps the largest value.
        uint64_t data = static_cast<uint64_t>(m_dataBytes);
        uint32_t dataSize = data > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(data);
        LONG fs = fmtSize();
        tag("RIFF");
        // Counts everything after the first 8 bytes: 1000 data bytes with a 16-byte fmt chunk give
        // 36 + 1000 = 1036. The sum is made in 64 bits because a capped data size plus the header
        // would wrap in 32.
        put32(static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t(4 + 8 + fs + 8) + dataSize, 0xFFFFFFFFu)));
        tag("WAVE");
        tag("fmt ");
        put32(static_cast<uint32_t>(fs));
        // Needs an input pin; Receive runs on behalf of one, and writeFinalHeader checks for it
        // first.
        const CMediaType& mt = m_pInput->CurrentMediaType();
        const BYTE* f = mt.pbFormat;
        for (LONG i = 0; i < fs; ++i)
            h.push_back(f && static_cast<ULONG>(i) < mt.cbFormat ? f[i] : 0);
        tag("data");
        put32(dataSize);
        return h;
    }

    // Copies the bytes into a fresh downstream buffer and gives up its own reference on every path
    // once it has the buffer.
    HRESULT deliverBytes(LONGLONG pos, const BYTE* data, LONG len) {
        IMediaSample* out = nullptr;
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        if (len > out->GetSize()) {
            out->Release();
            return VFW_E_BUFFER_OVERFLOW;
        }
        BYTE* p = nullptr;
        out->GetPointer(&p);
        std::memcpy(p, data, static_cast<size_t>(len));
        out->SetActualDataLength(len);
        REFERENCE_TIME s = pos, e = pos + len;  // byte positions, as the file writer expects
        out->SetTime(&s, &e);
        hr = OutputPin()->Deliver(out);
        out->Release();
        return hr;
    }

    void writeFinalHeader() {
        if (!m_pOutput || !m_pOutput->IsConnected() || !m_pInput || !m_pInput->IsConnected())
            return;
        IHxStreamWriter* w = nullptr;
        // A downstream pin without this interface keeps the placeholder header, whose data size is
        // 0.
        if (FAILED(m_pOutput->GetConnected()->QueryInterface(IID_IHxStreamWriter,
                                                             reinterpret_cast<void**>(&w))))
            return;
        auto h = header();
        // If no sample ever arrived, this is the first write and leaves a file with just a header
        // and a data size of 0.
        w->WriteAt(0, h.data(), static_cast<LONG>(h.size()));
        w->Release();
    }

    LONGLONG m_dataBytes = 0;
    bool m_headerSent = false;
};

}  // namespace

namespace hx {
// The new object has no reference yet; the caller takes the first one by querying for an
// interface.
CUnknown* createFileWriter(IUnknown* o, HRESULT* phr) {
    return new CFileWriter(o, phr);
}
CUnknown* createWavDest(IUnknown* o, HRESULT* phr) {
    return new CWavDest(o, phr);
}
}  // namespace hx
