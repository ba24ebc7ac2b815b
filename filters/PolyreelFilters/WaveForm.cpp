/*
 * Reduces 48 kHz PCM to one low/high pair per channel for every 64 frames and writes the pairs to
 * a file behind a fixed-size header. Pause opens the file and writes a first header, Receive
 * passes each sample through ProcessData to PeakBuilder and appends the finished pairs, and Stop
 * rewrites the header with the final count and closes the file. The filter lock guards the name
 * and state changes; the receive lock guards the descriptor, the counters and the peak state.
 * Where both are needed the filter lock comes first, so code holding the receive lock must not
 * wait for the filter lock.
 */
#include "filters/PolyreelFilters/WaveForm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/core/Log.h"

namespace {

// Counted in wide characters without the terminator; a name of exactly 260 still passes.
constexpr size_t kMaxNameChars = 260;
// A block is 64 frames of every channel; anything beyond this is no audio format we know.
constexpr size_t kMaxBlockBytes = 1u << 20;

// ENOSPC and EDQUOT must share one result: WriteFailed compares against it to decide whether the
// filter has to stop, so a used-up quota acts like a full disk.
HRESULT errnoResult(int e) {
    switch (e) {
    case ENOSPC:
    case EDQUOT: return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENOENT:
    case ENOTDIR: return HRESULT_FROM_WIN32(3);  // path not found
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    default: return E_FAIL;
    }
}

constexpr const char* kDiskFullTitle = "WaveForm Filter failure";
constexpr const char* kDiskFullText =
    "The disk containing WaveForm file has run out of space, so the WaveForm filter has been "
    "stopped.\r\n\r\n"
    "You must set a new WaveForm file name or restart the graph to clear this filter error.";

// Writes all of data at offset; false with errno set on failure.
bool writeAllAt(int fd, const void* data, size_t length, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(data);
    // pwrite may take only part of the data. With 100 bytes for offset 64 and 60 written, the next
    // round writes the remaining 40 at offset 124.
    while (length > 0) {
        ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without progress the loop would never end, so a zero-byte write is reported as a full
        // disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Callers name T so that the field width is fixed by the header layout and not by the argument:
// the 16-bit channel count still fills four bytes. The value is stored in native byte order, and
// offset plus its size must stay inside the header.
template <class T>
void put(uint8_t* header, size_t offset, T value) {
    std::memcpy(header + offset, &value, sizeof value);
}

}  // namespace

// ================= peak computation =================
bool PeakBuilder::FormatUsable(const WAVEFORMATEX& wfx) {
    if (wfx.nChannels == 0 || wfx.wBitsPerSample < 8) return false;
    // 16-bit stereo gives 64 x 2 x 2 = 256 bytes. Fewer than 8 bits would make the sample size,
    // and with it the block, zero.
    const size_t block = size_t(kPeakFramesPerRecord) * wfx.nChannels * (wfx.wBitsPerSample / 8u);
    return block <= kMaxBlockBytes;
}

void PeakBuilder::SetFormat(const WAVEFORMATEX& wfx) {
    m_wfx = wfx;
    // Bytes left over from the old format cannot be cut into frames of the new one.
    m_carry.clear();
}

// Adds to records without clearing it: for each whole block, a low and a high value per channel in
// channel order. Bytes short of a block wait in m_carry for the next call. With 256-byte blocks,
// 300 bytes yield one block and leave 44, so 212 more complete the next.
void PeakBuilder::Append(const uint8_t* data, size_t length, std::vector<int16_t>* records) {
    if (!FormatUsable(m_wfx)) {
        // Nothing to walk: a zero stride would never leave the block.
        m_carry.clear();
        return;
    }
    if (data && length) m_carry.insert(m_carry.end(), data, data + length);
    const int bits = m_wfx.wBitsPerSample;
    const size_t bytes = size_t(bits) / 8;
    const size_t channels = m_wfx.nChannels;
    const size_t frameBytes = channels * bytes;
    const size_t block = frameBytes * kPeakFramesPerRecord;
    size_t offset = 0;
    // Only whole blocks: a record is never written for part of one.
    while (m_carry.size() - offset >= block) {
        const uint8_t* b = m_carry.data() + offset;
        for (size_t c = 0; c < channels; ++c) {
            int32_t lo, hi;
            switch (bits) {
            case 8:
                // 8-bit PCM is unsigned with its silence at 128.
                lo = 128, hi = 0;
                for (size_t k = 0; k < kPeakFramesPerRecord; ++k) {
                    int32_t v = int32_t(b[c + k * frameBytes]) - 128;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                break;
            case 16:
                lo = 32767, hi = 0;
                // The high value starts at 0, so a block that stays below silence reports 0 as its
                // peak and never a negative number.
                for (size_t k = 0; k < kPeakFramesPerRecord; ++k) {
                    int16_t v;
                    std::memcpy(&v, b + c * 2 + k * frameBytes, 2);
                    lo = std::min<int32_t>(lo, v);
                    hi = std::max<int32_t>(hi, v);
                }
                break;
            case 24:
            case 32:
                lo = 65535, hi = 0;
                for (size_t k = 0; k < kPeakFramesPerRecord; ++k) {
                    const uint8_t* s = b + c * bytes + k * frameBytes;
                    int32_t v;
                    if (bits == 24) {
                        // The three bytes go into the top of the 32-bit value, which puts the sign
                        // bit in place and gives 24-bit and 32-bit input the same scale. Bytes 00
                        // 00 40 become 0x40000000, and the shift by 16 below leaves 16384.
                        v = static_cast<int32_t>((uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) |
                                                 (uint32_t(s[2]) << 24));
                    } else {
                        std::memcpy(&v, s, 4);
                    }
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                lo >>= 16;
                hi >>= 16;
                break;
            // A width such as 20 bits passes FormatUsable but has no peak pass; its zero pairs
            // still keep the record count in step with time.
            default: lo = hi = 0; break;
            }
            records->push_back(static_cast<int16_t>(lo));
            records->push_back(static_cast<int16_t>(hi));
        }
        offset += block;
    }
    m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(offset));
}

// ================= input pin =================
CWaveFormInputPin::CWaveFormInputPin(CWaveForm* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("WaveForm input", filter, lock, phr, L"Input"), m_waveForm(filter) {}

HRESULT CWaveFormInputPin::CheckMediaType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
        mt->formattype != FORMAT_WaveFormatEx)
        return E_INVALIDARG;
    const WAVEFORMATEX* wfx = GetWaveFormat(mt);
    if (!wfx || wfx->nSamplesPerSec != 48000) return E_INVALIDARG;
    // The peak pass steps by channels x bytes per sample: both must be there.
    if (!PeakBuilder::FormatUsable(*wfx)) return E_INVALIDARG;
    return S_OK;
}

HRESULT CWaveFormInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    if (const WAVEFORMATEX* wfx = GetWaveFormat(mt)) {
        std::memcpy(&m_wfx, wfx, sizeof m_wfx);
        // Receive walks m_peaks under this lock, so the format cannot change in the middle of a
        // block.
        CAutoLock lock(&m_waveForm->m_receiveLock);
        m_waveForm->m_peaks.SetFormat(m_wfx);
    }
    return S_OK;
}

HRESULT CWaveFormInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CAutoLock lock(&m_waveForm->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE from the base class, as during a flush, also ends here: such a sample must not reach
    // the file.
    if (hr != S_OK) return hr;
    // Stopped by a full disk (the state change may still be on its way).
    if (m_waveForm->m_diskFull) return VFW_E_WRONG_STATE;
    // With no file open the samples are accepted and ignored, so the graph runs on without a
    // usable file name.
    if (m_waveForm->m_fd < 0) return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG length = sample->GetActualDataLength();
    length = std::clamp<LONG>(length, 0, sample->GetSize());
    if (!data || length == 0) return S_OK;
    return m_waveForm->ProcessData(data, static_cast<size_t>(length));
}

HRESULT CWaveFormInputPin::EndOfStream() {
    CAutoLock lock(&m_waveForm->m_receiveLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    m_waveForm->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CWaveFormInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBaseInputPin::NewSegment(start, stop, rate);
    m_waveForm->DropPending();
    return S_OK;
}

// ================= filter =================
CWaveForm::CWaveForm(IUnknown* outer, HRESULT* phr)
    : CBaseFilter("WaveForm", outer, &m_filterLock, CLSID_WaveForm, phr) {
    // The pin reports its own failure through the same phr, which CreateInstance checks before
    // handing the filter out.
    m_pin = new (std::nothrow) CWaveFormInputPin(this, &m_filterLock, phr);
    if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

CWaveForm::~CWaveForm() {
    m_stopper.finish();  // it stops this filter: done before anything goes
    CloseFile();
    // The pass-through was created on top of m_pin, so it goes before the pin. It is aggregated,
    // so its own count is dropped through the non-delegating release.
    if (m_position) m_position->NonDelegatingRelease();
    delete m_pin;
}

CUnknown* CWaveForm::CreateInstance(IUnknown* outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* f = new (std::nothrow) CWaveForm(outer, &hr);
    if (!f || FAILED(hr)) {
        delete f;
        if (phr) *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
        return nullptr;
    }
    return f;
}

HRESULT CWaveForm::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        // The pass-through is made on first request and kept until the destructor; the lock keeps
        // two callers from each creating one.
        CAutoLock lock(&m_filterLock);
        if (!m_position) {
            HRESULT hr =
                CPosPassThru::Create("WaveForm pass-through", GetOwner(), m_pin, &m_position);
            if (FAILED(hr)) return hr;
        }
        return m_position->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CWaveForm::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name) return E_POINTER;
    if (std::wcslen(name) > kMaxNameChars) return static_cast<HRESULT>(ERROR_FILENAME_EXCED_RANGE);
    CAutoLock lock(&m_filterLock);
    try {
        m_fileName = name;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_haveName = true;
    return S_OK;
}

// The caller owns the returned string and frees it with CoTaskMemFree. Before a name is set the
// call succeeds with a null string.
HRESULT CWaveForm::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) {
    if (!name) return E_POINTER;
    CAutoLock lock(&m_filterLock);
    *name = nullptr;
    if (m_haveName) {
        size_t n = m_fileName.size() + 1;
        *name = static_cast<wchar_t*>(CoTaskMemAlloc(n * sizeof(wchar_t)));
        if (!*name) return E_OUTOFMEMORY;
        std::wmemcpy(*name, m_fileName.c_str(), n);
    }
    if (type) std::memset(type, 0, sizeof *type);
    return S_OK;
}

HRESULT CWaveForm::OpenFile() {
    // Pausing from the running state keeps the open file. After a stop the same name is opened
    // again and truncated, which discards the earlier records.
    if (m_fd >= 0) return S_OK;
    if (!m_haveName || m_fileName.empty()) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    std::string path = hx::fromWide(m_fileName);
    if (path.empty()) return static_cast<HRESULT>(ERROR_INVALID_NAME);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errnoResult(errno);
    CAutoLock lock(&m_receiveLock);
    m_fd = fd;
    // A new file starts its own count: the header must describe what this file holds.
    m_writeOffset = kPeakHeaderSize;
    m_recordCount = 0;
    return S_OK;
}

void CWaveForm::CloseFile() {
    CAutoLock lock(&m_receiveLock);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Needs the connection for the format fields; unconnected, they stay zero. At 48000 Hz offset 24
// holds 750, the pairs per second for each channel. m_recordCount counts pairs over all channels,
// so 128 stereo frames make 4, stored as 2.
HRESULT CWaveForm::WriteHeader() {
    CAutoLock lock(&m_receiveLock);
    if (m_fd < 0) return S_FALSE;
    uint8_t header[kPeakHeaderSize] = {};
    std::memcpy(header, "ENVL", 4);
    put<int32_t>(header, 4, kPeakHeaderSize);
    int channels = 0;
    if (m_pin && m_pin->IsConnected()) {
        const WAVEFORMATEX wfx = m_pin->Format();
        channels = wfx.nChannels;
        put<int32_t>(header, 8, wfx.nChannels);
        put<int32_t>(header, 12, wfx.wBitsPerSample <= 8 ? 8 : 16);
        put<float>(header, 16, static_cast<float>(wfx.nSamplesPerSec));
        put<float>(header, 24, static_cast<float>(wfx.nSamplesPerSec * 0.015625));
    }
    put<float>(header, 20, 64.0f);
    if (channels != 0) put<int64_t>(header, 40, m_recordCount / channels);
    // Written in place: the records after it stay where they are.
    if (!WriteAt(header, sizeof header, 0)) return WriteFailed(errno);
    return S_OK;
}

bool CWaveForm::WriteAt(const void* data, size_t length, uint64_t offset) {
    return writeAllAt(m_fd, data, length, offset);
}

HRESULT CWaveForm::WriteFailed(int error) {
    const HRESULT hr = errnoResult(error);
    if (hr != HRESULT_FROM_WIN32(ERROR_DISK_FULL)) return hr;
    // A full disk stops the filter: the file is closed with what fitted, the
    // graph learns why (its wait for completion ends), and the stop itself
    // runs on a thread of its own, which may take the filter lock.
    ::close(m_fd);
    m_fd = -1;
    // Only the first failure logs, notifies and starts the thread. The writer holds the receive
    // lock here, so calling Stop directly would take the two locks in the wrong order.
    if (!m_diskFull.exchange(true)) {
        hx::platformLog(hx::kLogWarning, std::string(kDiskFullTitle) + ": " + kDiskFullText);
        NotifyEvent(EC_ERRORABORT, hr, 0);
        m_stopper.start(
            [this](hx::Event&) {
                CAutoLock lock(&m_filterLock);
                if (m_diskFull) Stop();  // unless a restart came first
            },
            "WaveForm stop");
    }
    return hr;
}

HRESULT CWaveForm::ProcessData(const uint8_t* data, size_t length) {
    if (m_fd < 0) return S_FALSE;
    m_records.clear();
    m_peaks.Append(data, length, &m_records);
    if (m_records.empty()) return S_OK;
    const size_t bytes = m_records.size() * sizeof(int16_t);
    if (!WriteAt(m_records.data(), bytes, m_writeOffset)) return WriteFailed(errno);
    // Offset and count move only after the whole write succeeded, so the header never counts pairs
    // from a failed one.
    m_writeOffset += bytes;
    m_recordCount += static_cast<int64_t>(m_records.size() / 2);
    return S_OK;
}

void CWaveForm::DropPending() {
    CAutoLock lock(&m_receiveLock);
    m_peaks.Drop();
}

HRESULT CWaveForm::Pause() {
    CAutoLock lock(&m_filterLock);
    // Starting again clears a full disk; until then no new file is begun.
    if (m_State == State_Stopped) m_diskFull = false;
    // The file is ready before the base class lets samples in. A failed open does not fail the
    // pause.
    if (!m_diskFull && SUCCEEDED(OpenFile())) WriteHeader();
    return CBaseFilter::Pause();
}

HRESULT CWaveForm::Stop() {
    CAutoLock lock(&m_filterLock);
    // A running graph may stop without pausing first: the header gets its
    // final count here too, before the file is closed.
    WriteHeader();
    CloseFile();
    return CBaseFilter::Stop();
}
