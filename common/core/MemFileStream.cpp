#include "common/core/MemFileStream.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/core/Pages.h"

namespace {

// Pre-faults the fresh part of a large buffer in one call: touching it page
// by page on the first write costs one page fault per 4 KB, which dominates
// writing a big file. Best effort (older kernels lack the advice).
void Prefault(void* block, int64_t from, int64_t to) {
    constexpr int64_t kMinBytes = 1 << 20;
    if (to - from < kMinBytes) return;
    hx::prefaultPages(block, size_t(from), size_t(to));
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Record positions are carried as signed 32-bit values by their readers and
// writers, so one stream never needs to address more than this.
constexpr int64_t kMaxStreamBytes = INT64_C(2147483647);

}  // namespace

void CMemFileStream::FreeDeleter::operator()(uint8_t* p) const {
    std::free(p);
}

CMemFileStream::~CMemFileStream() = default;

int CMemFileStream::Allocate(int64_t size, bool prefault) {
    if (size < 1) size = 1;
    void* fresh = std::malloc(static_cast<size_t>(size));
    if (fresh == nullptr) return -1;
    if (prefault) Prefault(fresh, 0, size);
    m_pData.reset(static_cast<uint8_t*>(fresh));
    m_nCapacity = size;
    m_nLength = 0;
    return 0;
}

int CMemFileStream::EnsureCapacity(int64_t need) {
    if (need < 0 || need > kMaxStreamBytes) return -1;
    if (m_pData == nullptr) {
        // The minimum block is left to fault in as it is written: a small
        // file touches only its own pages. A larger first need means a big
        // write is coming, which pays for faulting it in at once.
        if (need <= kChunk) return Allocate(kChunk, false);
        return Allocate(need, true);
    }
    if (m_nCapacity >= need) return 0;
    // The fixed headroom, and at least half the capacity again, so a file
    // written record by record is not copied over and over as it grows.
    int64_t size = need + kChunk;
    if (size < m_nCapacity + m_nCapacity / 2) size = m_nCapacity + m_nCapacity / 2;
    if (size > kMaxStreamBytes) size = kMaxStreamBytes;
    void* grown = std::realloc(m_pData.get(), static_cast<size_t>(size));
    if (grown == nullptr) return -1;  // the old buffer stays as it was
    (void)m_pData.release();
    Prefault(grown, m_nCapacity, size);
    m_pData.reset(static_cast<uint8_t*>(grown));
    m_nCapacity = size;
    return 0;
}

int CMemFileStream::Load(const char* path, bool readOnly) {
    if (path == nullptr) return -1;
    m_bReadOnly = readOnly;
    m_nDirty = 0;
    m_nCharged = 0;
    m_nAllowance = -1;
    m_bAllowanceExceeded = false;
    m_strPath = path;

    FilePtr file(std::fopen(path, readOnly ? "rb" : "rb+"));
    if (!file && !readOnly) file.reset(std::fopen(path, "wb+"));
    if (!file && !readOnly) file.reset(std::fopen(path, "rb"));
    if (!file) return -1;

    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0 || st.st_size < 0 || st.st_size > kMaxStreamBytes)
        return -1;
    const int64_t size = st.st_size;
    // A file loaded for reading only never grows: its buffer is the file's
    // size, faulted in at once when large since the read fills all of it.
    // One that may be rewritten keeps the headroom for its writes.
    if (readOnly) {
        if ((m_pData == nullptr || m_nCapacity < size) && Allocate(size, true) != 0) return -1;
    } else if (EnsureCapacity(size) != 0) {
        return -1;
    }
    m_nCursor = 0;
    std::rewind(file.get());
    const size_t got =
        size > 0 ? std::fread(m_pData.get(), 1, static_cast<size_t>(size), file.get()) : 0;
    if (std::ferror(file.get())) {
        m_nLength = 0;
        return -1;
    }
    m_nLength = static_cast<int64_t>(got);
    return 0;
}

bool CMemFileStream::ChargeRead(int64_t bytes) {
    if (bytes < 0 || m_bAllowanceExceeded || bytes > ReadAllowance() - m_nCharged) {
        m_bAllowanceExceeded = true;
        return false;
    }
    m_nCharged += bytes;
    return true;
}

int64_t CMemFileStream::ReadRange(int64_t from, int64_t to, void* dst) {
    if (m_pData == nullptr || to <= 0 || dst == nullptr) return 0;
    if (from < 0) from = 0;
    const int64_t end = to < m_nLength ? to : m_nLength;
    if (from >= m_nLength || from >= end) return 0;
    std::memcpy(dst, m_pData.get() + from, static_cast<size_t>(end - from));
    m_nCursor = end;
    return end - from;
}

int64_t CMemFileStream::WriteRange(int64_t from, int64_t to, const void* src) {
    if (m_pData == nullptr || from < 0 || from >= to || src == nullptr) return 0;
    if (EnsureCapacity(to) != 0) return 0;
    // A write past the end leaves no stale bytes in the gap.
    if (from > m_nLength)
        std::memset(m_pData.get() + m_nLength, 0, static_cast<size_t>(from - m_nLength));
    std::memcpy(m_pData.get() + from, src, static_cast<size_t>(to - from));
    if (to > m_nLength) m_nLength = to;
    ++m_nDirty;
    m_nCursor = to;
    return to - from;
}

int CMemFileStream::SetLength(int64_t length) {
    if (m_pData == nullptr || length < 0 || length > m_nLength) return -1;
    m_nLength = length;
    if (m_nCursor > length) m_nCursor = length;
    ++m_nDirty;
    return 0;
}

int CMemFileStream::Save() {
    if (m_nDirty == 0) return 0;
    m_nCursor = 0;
    if (m_bReadOnly || m_strPath.empty()) return -1;
    FILE* raw = std::fopen(m_strPath.c_str(), "rb+");
    if (raw == nullptr) raw = std::fopen(m_strPath.c_str(), "wb+");
    if (raw == nullptr) return -1;
    std::rewind(raw);
    bool ok = true;
    if (m_nLength > 0 && m_pData != nullptr)
        ok = std::fwrite(m_pData.get(), 1, static_cast<size_t>(m_nLength), raw) ==
            static_cast<size_t>(m_nLength);
    ok = ok && std::fflush(raw) == 0;
    // A content that got shorter must not leave the old tail behind it.
    ok = ok && ftruncate(fileno(raw), static_cast<off_t>(m_nLength)) == 0;
    ok = (std::fclose(raw) == 0) && ok;
    if (!ok) return -1;
    m_nDirty = 0;
    m_nCursor = m_nLength;
    return 0;
}

int CMemFileStream::Free() {
    const int result = Save();
    // Unsaved data is kept so that the owner can report it or try again.
    if (result != 0) return result;
    m_pData.reset();
    m_nCapacity = 0;
    m_nLength = 0;
    m_nCursor = 0;
    return result;
}
