// The index files of the preview caches ("ThumbNail.tmb", "waveforms.wft"):
// a 212-byte header, then `count` records, each an int32 length (at most 744)
// followed by that many bytes of the cache's 744-byte entry record. Shared by
// the thumbnail and the waveform cache. Also the naming of the files the
// caches keep per media file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace hx {
class Event;
}

#pragma pack(push, 1)
struct CacheIndexHeader {
    int32_t headerSize = 212;
    int32_t count = 0;
    int32_t version = 1;
    uint8_t reserved[200] = {};
};
#pragma pack(pop)
static_assert(sizeof(CacheIndexHeader) == 212);

inline constexpr int kCacheRecordSize = 744;
inline constexpr int kCacheIndexMaxRecords = 30000;
using CacheRecord = std::array<uint8_t, kCacheRecordSize>;

// The folder and the index list of one cache. The list is read when a project
// opens and written when it is saved; the caches do not seed their entries
// from it (pictures and envelopes come back from their files).
class CacheIndexFile {
public:
    CacheIndexFile(const char* indexName, const CacheRecord& defaults);
    // -1 for null, else 0. A final '/' is added when missing.
    int SetFolder(const char* folder);
    std::string Folder() const;
    // 0; -1 when the file cannot be opened or created, its header is short or
    // its count negative. A missing file is created empty. At most 30000
    // records are read; a record longer than 744 bytes or cut short leaves
    // one default record.
    int LoadIndex();
    // 0; -1 when the file cannot be opened or the header not written.
    int SaveIndex();

    const CacheIndexHeader& Header() const { return m_Header; }
    std::vector<CacheRecord>& Records() { return m_Records; }
    int EntryCount() const { return static_cast<int>(m_Records.size()); }

private:
    std::string m_strIndexName;
    CacheRecord m_Defaults;
    mutable std::mutex m_Mutex;  // folder, header and records
    std::string m_strFolder = "/tmp/";
    CacheIndexHeader m_Header;
    std::vector<CacheRecord> m_Records;
};

// The name part of a cache file for a media path: the file name without its
// extension, then '_' and 16 hex digits of a 64-bit hash of the whole path,
// so two media files of one name in different folders (or differing only in
// case) never share a cache file.
std::string CacheFileStem(const std::string& mediaPath);

// The reference counts of a cache entry, guarded by the entry's own lock
// (which also guards what the entry holds).
struct CacheEntryRefs {
    std::mutex lock;
    int refCount = 0;
    int idleSweeps = 0;
    int AddRef();
    int Release();  // never below 0; the new count
    int Refs();
};

// The live entries of a cache: membership under one lock (taken before an
// entry's own). The list owns its entries.
template <class Entry>
struct CacheEntryList {
    std::mutex lock;
    std::vector<Entry*> items;

    bool ContainsLocked(const Entry* e) const {
        return std::find(items.begin(), items.end(), e) != items.end();
    }
    bool Contains(const Entry* e) {
        std::lock_guard<std::mutex> l(lock);
        return ContainsLocked(e);
    }
    int Size() {
        std::lock_guard<std::mutex> l(lock);
        return static_cast<int>(items.size());
    }
    // Entries with references start their count again; the others are
    // destroyed when they have been found unheld more than limit times.
    void Sweep(int limit) {
        std::lock_guard<std::mutex> l(lock);
        for (auto it = items.begin(); it != items.end();) {
            Entry* e = *it;
            if (e->Refs() > 0) {
                e->idleSweeps = 0;
            } else if (++e->idleSweeps > limit) {
                it = items.erase(it);
                delete e;
                continue;
            }
            ++it;
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> l(lock);
        for (Entry* e : items) delete e;
        items.clear();
    }
};

// A cache worker's loop: one turn each time the stop event's wait of waitMs
// times out, a sweep after every 21st turn; returns when the event is set.
void RunCacheWorker(hx::Event& stop, uint32_t waitMs, const std::function<void()>& turn,
                    const std::function<void()>& sweep);
