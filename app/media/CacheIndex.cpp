/*
 * Keeps a cache's index list on disk and in memory, names cache files, counts references to
 * entries and runs the worker loop. Folder, header and records share one mutex, held through the
 * whole of a load or save, so SetFolder waits for a running one. The folder has to be set before
 * LoadIndex or SaveIndex if the default is not wanted.
 */
#include "app/media/CacheIndex.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/core/Event.h"

namespace {
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opened for reading and writing; created empty when missing.
File openReadWrite(const std::string& path) {
    // The mode that keeps the contents is tried first, because "w+b" empties a file that exists.
    File f(std::fopen(path.c_str(), "r+b"));
    if (!f) f.reset(std::fopen(path.c_str(), "w+b"));
    return f;
}
}  // namespace

CacheIndexFile::CacheIndexFile(const char* indexName, const CacheRecord& defaults)
    : m_strIndexName(indexName), m_Defaults(defaults) {}

int CacheIndexFile::SetFolder(const char* folder) {
    if (!folder) return -1;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_strFolder = folder;
    if (!m_strFolder.empty() && m_strFolder.back() != '/') m_strFolder += '/';
    return 0;
}

std::string CacheIndexFile::Folder() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_strFolder;
}

int CacheIndexFile::LoadIndex() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Cleared before anything can fail, so a failed load leaves an empty list and a default
    // header, not the previous project's.
    m_Header = CacheIndexHeader{};
    m_Records.clear();
    File f = openReadWrite(m_strFolder + m_strIndexName);
    if (!f) return -1;
    CacheIndexHeader header;
    if (std::fread(&header, sizeof header, 1, f.get()) != 1 || header.count < 0) return -1;
    m_Header = header;
    const int count = std::min(header.count, kCacheIndexMaxRecords);
    m_Header.count = count;
    m_Records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        CacheRecord record = m_Defaults;
        int32_t length = 0;
        if (std::fread(&length, sizeof length, 1, f.get()) == 1 && length >= 0 &&
            length <= kCacheRecordSize) {
            // Read into a second copy so that a short read cannot leave a half-filled record. A
            // shorter valid record keeps the defaults in its tail: length 700 leaves the last 44
            // bytes as they are in m_Defaults.
            CacheRecord read = m_Defaults;
            if (std::fread(read.data(), 1, static_cast<size_t>(length), f.get()) ==
                static_cast<size_t>(length))
                record = read;
        }
        m_Records.push_back(record);
    }
    return 0;
}

int CacheIndexFile::SaveIndex() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The file is not truncated: after a shorter list is saved, old bytes may remain behind it,
    // and the header's count keeps LoadIndex from reading them.
    File f = openReadWrite(m_strFolder + m_strIndexName);
    if (!f) return -1;
    m_Header.headerSize = sizeof(CacheIndexHeader);
    m_Header.count = std::min(static_cast<int>(m_Records.size()), kCacheIndexMaxRecords);
    if (std::fwrite(&m_Header, sizeof m_Header, 1, f.get()) != 1) return -1;
    for (int i = 0; i < m_Header.count; ++i) {
        const int32_t length = kCacheRecordSize;
        std::fwrite(&length, sizeof length, 1, f.get());
        std::fwrite(m_Records[static_cast<size_t>(i)].data(), 1, kCacheRecordSize, f.get());
    }
    return std::fflush(f.get()) == 0 ? 0 : -1;
}

std::string CacheFileStem(const std::string& mediaPath) {
    std::string name = std::filesystem::path(mediaPath).filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // Unsigned, so bytes above 127 of a UTF-8 path are not sign-extended into the hash.
    for (unsigned char c : mediaPath) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "_%016llx", static_cast<unsigned long long>(hash));
    return name + digits;
}

int CacheEntryRefs::AddRef() {
    std::lock_guard<std::mutex> l(lock);
    return ++refCount;
}

int CacheEntryRefs::Release() {
    std::lock_guard<std::mutex> l(lock);
    // A surplus Release stays at 0. Reaching 0 destroys nothing here; that is left to the list's
    // Sweep.
    if (refCount > 0) --refCount;
    return refCount;
}

int CacheEntryRefs::Refs() {
    std::lock_guard<std::mutex> l(lock);
    return refCount;
}

void RunCacheWorker(hx::Event& stop, uint32_t waitMs, const std::function<void()>& turn,
                    const std::function<void()>& sweep) {
    int turns = 0;
    while (!stop.wait(waitMs)) {
        turn();
        // Tested before the increment, so the first sweep follows the 22nd turn and later ones
        // come every 21 turns.
        if (turns > 20) {
            sweep();
            turns = 0;
        }
        ++turns;
    }
}
