// File Source (Async.): one output pin of MEDIATYPE_Stream that a parser or
// splitter reads from with IAsyncReader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <deque>

#include "platform/dshow/StockInternal.h"

namespace {

class CAsyncReader;

// The stream pin. It keeps no file state: descriptor, size and subtype come from the owning
// reader, and its reference count is the filter's, through CBasePin.
class CAsyncOutputPin : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(CAsyncReader* filter, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // One override serves IPin and IAsyncReader: nothing is queued here, so a
    // parser's flush has nothing to cancel.
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                             IMemAllocator** actual) override {
        if (!props || !actual) return E_POINTER;
        *actual = nullptr;
        IMemAllocator* a = preferred;
        // Either way one reference is held from here on: AddRef on the caller's allocator, or the
        // one QueryInterface takes on a new one. It passes to the caller on success and is
        // released when the properties are refused.
        if (a)
            a->AddRef();
        else {
            HRESULT hr = S_OK;
            auto* m = new CMemAllocator("reader allocator", nullptr, &hr);
            m->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&a));
        }
        ALLOCATOR_PROPERTIES got{};
        HRESULT hr = a->SetProperties(props, &got);
        if (FAILED(hr)) {
            a->Release();
            return hr;
        }
        *actual = a;
        return S_OK;
    }
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;

private:
    // Plain pointer: the pin is a member of the reader and cannot outlive it.
    CAsyncReader* m_reader;
    std::mutex m_reqLock;
    // Samples waiting for WaitForNext, oldest first; each entry holds a reference to its sample.
    std::deque<std::pair<IMediaSample*, DWORD_PTR>> m_requests;
    bool m_flushing = false;
};

class CAsyncReader : public CBaseFilter, public IFileSourceFilter {
public:
    // The base receives the address of m_lock before that member is constructed; this works
    // because the constructor just stores it.
    CAsyncReader(IUnknown* outer, HRESULT* phr)
        : CBaseFilter("File Source (Async.)", outer, &m_lock, CLSID_AsyncReader, phr),
          m_pin(this, &m_lock, phr) {}
    ~CAsyncReader() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    // There is no pin until a file is loaded, since the pin's type and length come from the file.
    int GetPinCount() override { return m_fd >= 0 ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 && m_fd >= 0 ? &m_pin : nullptr; }

    HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (m_fd >= 0) return E_UNEXPECTED;  // one file per reader
        std::string path = hx::fromWide(file);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND
                                                      : 5 /* access denied */);
        struct stat st {};
        // Regular files only: the length must be known up front, and reads must work at any
        // offset.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        m_fd = fd;
        m_size = st.st_size;
        m_file = file;
        m_subtype = GUID_NULL;
        // A type given by the caller wins over the file's content. Without one, a file that is too
        // short or unrecognised keeps GUID_NULL.
        if (mt)
            m_subtype = mt->subtype;
        else {
            char head[12] = {};
            // Bytes 0-3 hold the RIFF tag and bytes 8-11 the form; the four between are the chunk
            // length and are skipped. pread leaves the file offset alone.
            if (::pread(fd, head, 12, 0) == 12 && std::memcmp(head, "RIFF", 4) == 0) {
                if (std::memcmp(head + 8, "WAVE", 4) == 0)
                    m_subtype = MEDIASUBTYPE_WAVE;
                else if (std::memcmp(head + 8, "AVI ", 4) == 0)
                    m_subtype = MEDIASUBTYPE_Avi;
            }
        }
        // The pin count has just gone from 0 to 1; a pin enumerator made earlier now answers
        // VFW_E_ENUM_OUT_OF_SYNC until it is reset.
        IncrementPinVersion();
        return S_OK;
    }
    HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
        if (!file) return E_POINTER;
        CAutoLock lock(&m_lock);
        *file = nullptr;
        if (m_fd < 0) return E_FAIL;
        *file = static_cast<wchar_t*>(CoTaskMemAlloc((m_file.size() + 1) * sizeof(wchar_t)));
        if (!*file) return E_OUTOFMEMORY;
        // The copy includes the terminator, and the caller frees it with CoTaskMemFree. The zeroed
        // type below carries no format block to free.
        std::wmemcpy(*file, m_file.c_str(), m_file.size() + 1);
        if (mt) {
            std::memset(mt, 0, sizeof *mt);
            mt->majortype = MEDIATYPE_Stream;
            mt->subtype = m_subtype;
        }
        return S_OK;
    }

    int fd() const { return m_fd; }
    LONGLONG size() const { return m_size; }
    const GUID& subtype() const { return m_subtype; }
    CCritSec m_lock;

private:
    CAsyncOutputPin m_pin;
    int m_fd = -1;
    LONGLONG m_size = 0;
    std::wstring m_file;
    GUID m_subtype = GUID_NULL;
};

CAsyncOutputPin::CAsyncOutputPin(CAsyncReader* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("reader output", filter, lock, phr, L"Output", PINDIR_OUTPUT), m_reader(filter) {}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* mt) {
    if (mt->majortype != MEDIATYPE_Stream) return E_INVALIDARG;
    // GUID_NULL from the peer means any subtype; a named one must equal the file's.
    if (mt->subtype != GUID_NULL && mt->subtype != m_reader->subtype()) return E_INVALIDARG;
    return S_OK;
}

HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    // A success code that is not S_OK, so callers must compare with S_OK to find the end of the
    // list.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->majortype = MEDIATYPE_Stream;
    mt->subtype = m_reader->subtype();
    mt->formattype = FORMAT_None;
    return S_OK;
}

// Reads until length bytes are in or the file ends; pread uses no shared offset, so reads from
// several threads do not disturb each other. With a 1000-byte file, 100 bytes at 950 give 50, then
// 0, and the result is S_FALSE.
HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    if (!buffer) return E_POINTER;
    if (position < 0 || length < 0) return E_INVALIDARG;
    LONG done = 0;
    while (done < length) {
        ssize_t n = ::pread(m_reader->fd(), buffer + done, static_cast<size_t>(length - done),
                            position + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return E_FAIL;
        }
        if (n == 0) break;
        done += static_cast<LONG>(n);
    }
    return done == length ? S_OK : S_FALSE;
}

HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    // Both numbers are the size taken at Load: a local file is available in full from the start.
    if (total) *total = m_reader->size();
    if (available) *available = m_reader->size();
    return S_OK;
}

// Requests are served synchronously when collected: the byte range is the
// sample's time stamps (start/stop in bytes x 10000000), as the interface defines.
HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME s = 0, e = 0;
    if (FAILED(sample->GetTime(&s, &e))) return E_INVALIDARG;
    // Stamps of 40960000000 and 81920000000 mean bytes 4096 to 8192, so len is 4096 if the
    // sample's buffer holds that much. In a 6000-byte file avail is then 1904 and the result
    // S_FALSE.
    LONGLONG pos = s / UNITS, end = e / UNITS;
    LONG len = static_cast<LONG>(std::min<LONGLONG>(end - pos, sample->GetSize()));
    if (len < 0) return E_INVALIDARG;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A start beyond the end of the file gives a negative remainder, raised to 0 here; the sample
    // then comes back empty with S_FALSE.
    LONGLONG avail = std::max<LONGLONG>(0, std::min<LONGLONG>(len, m_reader->size() - pos));
    HRESULT hr = SyncRead(pos, static_cast<LONG>(avail), p);
    sample->SetActualDataLength(static_cast<LONG>(avail));
    return FAILED(hr) ? hr : (avail < len ? S_FALSE : S_OK);
}

HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (!sample) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_reqLock);
    if (m_flushing) return VFW_E_WRONG_STATE;
    // Keeps the sample alive in the queue after the caller lets go of it. Nothing is read yet.
    sample->AddRef();
    m_requests.emplace_back(sample, user);
    return S_OK;
}

// The timeout is not used: nothing completes in the background, so an empty queue answers
// VFW_E_TIMEOUT at once. Otherwise the read is done here, on the caller's thread.
HRESULT CAsyncOutputPin::WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR* user) {
    if (!sample || !user) return E_POINTER;
    *sample = nullptr;
    std::pair<IMediaSample*, DWORD_PTR> r;
    {
        std::lock_guard<std::mutex> lock(m_reqLock);
        if (m_requests.empty()) return m_flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
        // The entry leaves the queue under the lock but is read after it, so a slow disk does not
        // hold up Request.
        r = m_requests.front();
        m_requests.pop_front();
    }
    *sample = r.first;  // the request's reference passes to the caller
    *user = r.second;
    if (m_flushing) return VFW_E_WRONG_STATE;
    // On a failed read the caller still has the sample and must release it.
    return SyncReadAligned(r.first);
}

}  // namespace

namespace hx {
CUnknown* createAsyncReader(IUnknown* outer, HRESULT* phr) {
    return new CAsyncReader(outer, phr);
}
}  // namespace hx
