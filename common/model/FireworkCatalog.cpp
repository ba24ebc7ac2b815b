/*
 * Holds three lists of fixed-size records in memory and moves them to and from one tagged binary
 * file. Load checks the header, then reads items, categories and subtypes in that order at the
 * stream's cursor; Save writes the same order to a temporary file and renames it over the target.
 * Each list guards its vector with its own lock, and lookups return pointers to records the list
 * still owns. The process-wide vector of catalogues and its current index are used without a lock.
 */
#include "common/model/FireworkCatalog.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/core/MemFileStream.h"

template <class Data>
void FireworkRecordList<Data>::Add(std::unique_ptr<Record> record) {
    if (!record) return;
    CLockGuard guard(m_lock, 0);
    m_records.push_back(std::move(record));
    ++m_nModified;
}

// The pointer is borrowed: the lock is released on return, so it lasts until the record is deleted
// or the list is cleared or reloaded.
template <class Data>
typename FireworkRecordList<Data>::Record* FireworkRecordList<Data>::GetAt(int index) {
    CLockGuard guard(m_lock, 0);
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return nullptr;
    return m_records[static_cast<size_t>(index)].get();
}

template <class Data>
bool FireworkRecordList<Data>::DeleteAt(int index) {
    std::unique_ptr<Record> gone;
    {
        CLockGuard guard(m_lock, 0);
        if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return false;
        gone = std::move(m_records[static_cast<size_t>(index)]);
        m_records.erase(m_records.begin() + index);
        ++m_nModified;
    }
    return true;  // the record goes with its lock outside the list's lock
}

template <class Data>
void FireworkRecordList<Data>::RemoveAll() {
    // Declared before the guard and so destroyed after it: the old records are freed once the lock
    // is released.
    std::vector<std::unique_ptr<Record>> gone;
    CLockGuard guard(m_lock, 0);
    gone.swap(m_records);
    ++m_nModified;
}

template <class Data>
int FireworkRecordList<Data>::GetSize() {
    CLockGuard guard(m_lock, 0);
    return static_cast<int>(m_records.size());
}

template <class Data>
typename FireworkRecordList<Data>::Record* FireworkRecordList<Data>::FindFirst(int32_t key) {
    for (auto& r : m_records)
        if (r->data.key == key) return r.get();
    return nullptr;
}

template <class Data>
int FireworkRecordList<Data>::ReadAll(CMemFileStream& stream, int32_t count) {
    RemoveAll();
    // Each record takes at least its size field, so a count the rest of the
    // file cannot hold is damage, refused before anything is allocated.
    const int64_t rest = stream.GetLength() - stream.GetCursor();
    // With 10 bytes left, a count of 2 needs at least 8 and passes, while 3 needs 12 and is
    // refused. The 64-bit product cannot wrap.
    if (count < 0 || static_cast<int64_t>(count) * 4 > rest) return -1;
    std::vector<std::unique_ptr<Record>> read;
    read.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int64_t at = stream.GetCursor();
        int32_t size = 0;
        if (stream.ReadRange(at, at + 4, &size) != 4) return -1;
        if (size < 0 || size > kRecordSize) return -1;
        auto record = std::make_unique<Record>();
        if (size > 0) {
            // A size below the full record is accepted, the zeroed buffer supplying the rest: a
            // category stored with 54 bytes gets its key, 50 name bytes and 50 zeros.
            uint8_t bytes[sizeof(Data)] = {};
            if (stream.ReadRange(at + 4, at + 4 + size, bytes) != size) return -1;
            std::memcpy(&record->data, bytes, sizeof(Data));
        }
        stream.SetCursor(at + 4 + size);
        read.push_back(std::move(record));
    }
    CLockGuard guard(m_lock, 0);
    m_records.swap(read);
    ++m_nModified;
    return 0;
}

// Writes each record at full size, so an item at offset 1032 has its 404 bytes at 1036 and the
// next starts at 1440. A record's flag is not stored.
template <class Data>
int FireworkRecordList<Data>::WriteAll(CMemFileStream& stream) {
    CLockGuard guard(m_lock, 0);
    for (const auto& r : m_records) {
        const int64_t at = stream.GetCursor();
        const int32_t size = kRecordSize;
        if (stream.WriteRange(at, at + 4, &size) != 4) return -1;
        if (stream.WriteRange(at + 4, at + 4 + size, &r->data) != size) return -1;
        stream.SetCursor(at + 4 + size);
    }
    return 0;
}

// The member bodies are in this source file, so a list of another Data type needs its own
// instantiation here to link elsewhere.
template class FireworkRecordList<FireworkNamedData>;
template class FireworkRecordList<FireworkAnagData>;

int CFireworkCategoryList::GetNameByKey(int32_t key, char* dst) {
    if (!dst) return -1;
    dst[0] = '\0';
    CLockGuard guard(m_lock, 0);
    if (const Record* r = FindFirst(key)) {
        // A name filling all 100 bytes comes out cut to 99 characters by the forced terminator.
        std::memcpy(dst, r->data.name, sizeof r->data.name);
        dst[sizeof r->data.name - 1] = '\0';
    }
    return 0;
}

CFireworkAnag* CFireworkAnagList::FindByKey(int32_t key) {
    CLockGuard guard(m_lock, 0);
    return FindFirst(key);
}

CFireworkCatalog::CFireworkCatalog() {
    std::memset(m_szPath, 0, sizeof m_szPath);
    std::memset(&m_Header, 0, sizeof m_Header);
    CreateLists();
}

void CFireworkCatalog::Reset() {
    m_bLoaded = 0;
    m_pItems.reset();
    m_pCategories.reset();
    m_pSubTypes.reset();
    std::memset(&m_Header, 0, sizeof m_Header);
}

void CFireworkCatalog::CreateLists() {
    if (!m_pItems) m_pItems = std::make_unique<CFireworkAnagList>();
    if (!m_pCategories) m_pCategories = std::make_unique<CFireworkCategoryList>();
    if (!m_pSubTypes) m_pSubTypes = std::make_unique<CFireworkSubTypeList>();
    m_bLoaded = 0;
}

int CFireworkCatalog::Load(const char* path) {
    if (!path || !*path) return -1;
    Reset();
    CreateLists();
    CMemFileStream stream;
    if (stream.Load(path, true) != 0) return -1;
    int32_t size = 0;
    // The minimum of 20 covers the size field and the tag. Fields a shorter header lacks stay at
    // the zeros Reset left: a 24-byte header carries an item count and gives two empty lists.
    if (stream.ReadRange(0, 4, &size) != 4 || size < 4 + 16 || size > kHeaderSize) return -1;
    if (stream.ReadRange(0, size, &m_Header) != size) {
        std::memset(&m_Header, 0, sizeof m_Header);
        return -1;
    }
    // The comparison ends at the terminator, so the tag must be FIRC followed by a zero; later tag
    // bytes are ignored.
    if (std::strncmp(m_Header.tag, "FIRC", sizeof m_Header.tag) != 0) {
        std::memset(&m_Header, 0, sizeof m_Header);
        return -1;
    }
    stream.SetCursor(size);
    if (m_pItems->ReadAll(stream, m_Header.itemCount) != 0 ||
        m_pCategories->ReadAll(stream, m_Header.categoryCount) != 0 ||
        m_pSubTypes->ReadAll(stream, m_Header.subTypeCount) != 0) {
        Reset();
        CreateLists();
        return -1;
    }
    std::snprintf(m_szPath, sizeof m_szPath, "%s", path);
    m_bLoaded = 1;
    return 0;
}

int CFireworkCatalog::Save(const char* path) {
    if (!path || !*path) return -1;
    CreateLists();
    const std::string final = path;
    const std::string temp = final + ".saving";
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    int result = -1;
    {
        // The block ends the stream's life before the file is renamed or removed. A failing Free
        // fails the save like a failing write.
        CMemFileStream stream;
        if (stream.Load(temp.c_str(), false) != 0) return -1;
        std::memset(&m_Header, 0, sizeof m_Header);
        m_Header.headerSize = kHeaderSize;
        std::memcpy(m_Header.tag, "FIRC", 4);
        // The counts and the records are taken under separate locks, so the lists must not change
        // until WriteAll is done, or the two would disagree.
        m_Header.itemCount = m_pItems->GetSize();
        m_Header.categoryCount = m_pCategories->GetSize();
        m_Header.subTypeCount = m_pSubTypes->GetSize();
        if (stream.WriteRange(0, kHeaderSize, &m_Header) == kHeaderSize) {
            stream.SetCursor(kHeaderSize);
            if (m_pItems->WriteAll(stream) == 0 && m_pCategories->WriteAll(stream) == 0 &&
                m_pSubTypes->WriteAll(stream) == 0 && stream.Free() == 0)
                result = 0;
        }
    }
    if (result == 0) {
        std::filesystem::rename(temp, final, ec);
        if (ec) result = -1;
    }
    if (result != 0) std::filesystem::remove(temp, ec);
    return result;
}

namespace {
int g_nCurrentFireworkCatalog = 0;
}  // namespace

std::vector<std::unique_ptr<CFireworkCatalog>>& FireworkCatalogs() {
    static std::vector<std::unique_ptr<CFireworkCatalog>> catalogs;
    return catalogs;
}

CFireworkCatalog* GetCurrentFireworkCatalog() {
    auto& list = FireworkCatalogs();
    if (list.empty()) return nullptr;
    // The vector can shrink after a selection: with index 2 chosen and two catalogues left, the
    // index falls back to 0.
    if (g_nCurrentFireworkCatalog < 0 ||
        static_cast<size_t>(g_nCurrentFireworkCatalog) >= list.size())
        g_nCurrentFireworkCatalog = 0;
    return list[static_cast<size_t>(g_nCurrentFireworkCatalog)].get();
}

int SelectFireworkCatalog(int index) {
    const size_t n = FireworkCatalogs().size();
    g_nCurrentFireworkCatalog = (index < 0 || static_cast<size_t>(index) >= n) ? 0 : index;
    return 0;
}
