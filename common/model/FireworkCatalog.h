#pragma once
// The firework catalogue: item records, firework categories and subtypes in
// three locked lists, stored together in one file behind a 1032-byte header
// tagged "FIRC". Each record is stored as its 32-bit size followed by its
// bytes. A process-wide list of loaded catalogues has a current selection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"

class CMemFileStream;

#pragma pack(push, 1)
// Category and subtype: key and zero-terminated name.
struct FireworkNamedData {
    int32_t key;
    char name[100];
};
// Catalogue item: key and 400 bytes kept as they are.
struct FireworkAnagData {
    int32_t key;
    uint8_t body[400];
};
struct FireworkCatalogHeader {
    int32_t headerSize;
    char tag[16];
    int32_t itemCount;
    int32_t categoryCount;
    int32_t subTypeCount;
    uint8_t zero[1000];
};
#pragma pack(pop)
static_assert(sizeof(FireworkNamedData) == 104);
static_assert(sizeof(FireworkAnagData) == 404);
static_assert(sizeof(FireworkCatalogHeader) == 1032);
static_assert(offsetof(FireworkCatalogHeader, tag) == 4);
static_assert(offsetof(FireworkCatalogHeader, itemCount) == 20);
static_assert(offsetof(FireworkCatalogHeader, categoryCount) == 24);
static_assert(offsetof(FireworkCatalogHeader, subTypeCount) == 28);

template <class Data>
struct FireworkRecord {
    Data data{};
    uint8_t flag = 0;
    CLockObj lock;
};
using CFireworkCategory = FireworkRecord<FireworkNamedData>;
using CFireworkSubType = FireworkRecord<FireworkNamedData>;
using CFireworkAnag = FireworkRecord<FireworkAnagData>;

// A locked list that owns its records.
template <class Data>
class FireworkRecordList {
public:
    using Record = FireworkRecord<Data>;
    static constexpr int32_t kRecordSize = static_cast<int32_t>(sizeof(Data));

    void Add(std::unique_ptr<Record> record);
    Record* GetAt(int index);
    bool DeleteAt(int index);
    void RemoveAll();
    int GetSize();
    int Modifications() const { return m_nModified; }

    // Replaces the contents by count records read at the stream's cursor.
    // -1, with the list empty, when count is negative or more records than
    // the rest of the stream can hold, or a record is refused (its size is
    // negative or above the record's, or its bytes run past the end).
    int ReadAll(CMemFileStream& stream, int32_t count);
    // Appends every record at the stream's cursor; -1 when a write fails.
    int WriteAll(CMemFileStream& stream);

protected:
    Record* FindFirst(int32_t key);  // caller holds the lock

    CLockObj m_lock;
    std::vector<std::unique_ptr<Record>> m_records;
    int m_nModified = 0;
};

class CFireworkCategoryList : public FireworkRecordList<FireworkNamedData> {
public:
    // dst (at least 100 bytes) gets the name of the first record with key,
    // or an empty text; -1 for a null dst, else 0.
    int GetNameByKey(int32_t key, char* dst);
};
using CFireworkSubTypeList = CFireworkCategoryList;

class CFireworkAnagList : public FireworkRecordList<FireworkAnagData> {
public:
    CFireworkAnag* FindByKey(int32_t key);
};

class CFireworkCatalog {
public:
    static constexpr int32_t kHeaderSize = 1032;

    CFireworkCatalog();

    // 0, or -1 (lists empty, not loaded) for no path, a file that cannot be
    // opened, a short or oversized header, another tag, or a list that does
    // not read whole.
    int Load(const char* path);
    // Writes the whole catalogue under a temporary name and puts it in
    // place; 0, or -1 (the previous file untouched) when it cannot be written.
    int Save(const char* path);
    void Reset();
    void CreateLists();

    bool IsLoaded() const { return m_bLoaded != 0; }
    const char* GetPath() const { return m_szPath; }
    const FireworkCatalogHeader& Header() const { return m_Header; }
    CFireworkAnagList* Items() { return m_pItems.get(); }
    CFireworkCategoryList* Categories() { return m_pCategories.get(); }
    CFireworkSubTypeList* SubTypes() { return m_pSubTypes.get(); }

private:
    int m_bLoaded = 0;
    char m_szPath[260];
    FireworkCatalogHeader m_Header;
    std::unique_ptr<CFireworkAnagList> m_pItems;
    std::unique_ptr<CFireworkCategoryList> m_pCategories;
    std::unique_ptr<CFireworkSubTypeList> m_pSubTypes;
};

// The process-wide catalogues (owned) and the current one.
std::vector<std::unique_ptr<CFireworkCatalog>>& FireworkCatalogs();
// The current catalogue, null when there is none; an index out of range
// selects the first.
CFireworkCatalog* GetCurrentFireworkCatalog();
int SelectFireworkCatalog(int index);
