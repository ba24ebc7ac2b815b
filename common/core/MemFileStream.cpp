#include "common/core/MemFileStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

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

CMemFileStream::~CMemFileStream() = default;

int CMemFileStream::EnsureCapacity(int64_t need) {
    if (need < 0 || need > kMaxStreamBytes) return -1;
    if (m_pData == nullptr) {
        const int64_t size = need > kChunk ? need : kChunk;
        std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
        if (fresh == nullptr) return -1;
        m_pData = std::move(fresh);
        m_nCapacity = size;
        m_nLength = 0;
        return 0;
    }
    if (m_nCapacity >= need) return 0;
    const int64_t size = need + kChunk;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (grown == nullptr) return -1;
    if (m_nLength > 0) std::memcpy(grown.get(), m_pData.get(), static_cast<size_t>(m_nLength));
    m_pData = std::move(grown);
    m_nCapacity = size;
    return 0;
}

int CMemFileStream::Load(const char* path, bool readOnly) {
    if (path == nullptr) return -1;
    m_bReadOnly = readOnly;
    m_nDirty = 0;
    m_strPath = path;

    FilePtr file(std::fopen(path, readOnly ? "rb" : "rb+"));
    if (!file && !readOnly) file.reset(std::fopen(path, "wb+"));
    if (!file && !readOnly) file.reset(std::fopen(path, "rb"));
    if (!file) return -1;

    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0 || st.st_size < 0 || st.st_size > kMaxStreamBytes) return -1;
    const int64_t size = st.st_size;
    if (EnsureCapacity(size) != 0) return -1;
    m_nCursor = 0;
    std::rewind(file.get());
    const size_t got = size > 0 ? std::fread(m_pData.get(), 1, static_cast<size_t>(size), file.get()) : 0;
    if (std::ferror(file.get())) {
        m_nLength = 0;
        return -1;
    }
    m_nLength = static_cast<int64_t>(got);
    return 0;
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
    if (from > m_nLength) std::memset(m_pData.get() + m_nLength, 0, static_cast<size_t>(from - m_nLength));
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
        ok = std::fwrite(m_pData.get(), 1, static_cast<size_t>(m_nLength), raw) == static_cast<size_t>(m_nLength);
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
