// The recode tool's conversion list: one record per source file, kept in a
// locked list and saved to ".RECO" list files byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/core/LockObj.h"

enum ConvStatus : int32_t {
    kConvWaiting = 0,
    kConvAnalysing = 1,
    kConvAudio = 2,
    kConvEncoding = 3,
    kConvSuccess = 4,
    kConvError = 5,
};

#pragma pack(push, 1)
// The stored record; its layout is the list file's.
struct XDbConvData {
    static constexpr int32_t kSize = 1130;

    uint64_t objectHeader;  // written as 0, ignored on reading
    int32_t recordSize;
    char id[40];
    int32_t reserved52;
    int32_t status;
    int32_t reserved60;  // cleared when an encoding run starts
    int32_t reserved64;
    char sourcePath[255];
    char fileName[255];
    char reservedTexts[60];
    uint8_t reserved638;
    uint8_t reserved639;
    int32_t reserved640;
    uint8_t reserved644;
    uint8_t reserved645;
    int32_t reserved646;
    int32_t reserved650;
    uint8_t reserved654;
    uint8_t errorCount;
    uint8_t reserved656[474];

    // A new item: the construction defaults, no id.
    XDbConvData();
    // Copies the fields that travel with an item (not the object header
    // and the reserved areas).
    void CopyFrom(const XDbConvData& other);
    void SetId(const std::string& text);
    void SetSourcePath(const std::string& text);
    void SetFileName(const std::string& text);
    // Terminates the texts inside their fields.
    void TerminateTexts();
};
#pragma pack(pop)
static_assert(sizeof(XDbConvData) == 1130);
static_assert(offsetof(XDbConvData, recordSize) == 8);
static_assert(offsetof(XDbConvData, id) == 12);
static_assert(offsetof(XDbConvData, status) == 56);
static_assert(offsetof(XDbConvData, reserved60) == 60);
static_assert(offsetof(XDbConvData, sourcePath) == 68);
static_assert(offsetof(XDbConvData, fileName) == 323);
static_assert(offsetof(XDbConvData, reserved638) == 638);
static_assert(offsetof(XDbConvData, reserved644) == 644);
static_assert(offsetof(XDbConvData, errorCount) == 655);

using XDbConv = XDbConvData;

#pragma pack(push, 1)
struct ConvListFileHeader {
    int32_t headerSize;  // 112
    char tag[4];  // "DAY"
    int32_t count;
    uint8_t zero[100];
};
#pragma pack(pop)
static_assert(sizeof(ConvListFileHeader) == 112);

// A fresh item id ("20260801_142501_000012"), distinct within the run.
std::string NewConvItemId();
// The proposed name of a saved list ("ConvList_20260801_142501.RECO").
std::string ProposedListFileName();

class XDbConvList {
public:
    XDbConvList() = default;
    XDbConvList(const XDbConvList&) = delete;
    XDbConvList& operator=(const XDbConvList&) = delete;

    int Append(std::unique_ptr<XDbConv> item);
    int RemoveAll();
    // RemoveAll, then copies of every item of other, in order.
    int CopyFrom(const XDbConvList& other);
    // A copy of the first item with the id; false when none.
    bool FindById(const std::string& id, XDbConv* out) const;
    // Copies item over the first item with its id (the fields that travel).
    bool UpdateById(const XDbConv& item);
    int RemoveById(const std::string& id);
    // A copy of the first item with status 0 to 3; false when none.
    bool FirstUnfinished(XDbConv* out) const;
    // Copies of every item, in order.
    std::vector<XDbConv> Snapshot() const;
    size_t Count() const;
    // Applies fn to each item under the list lock.
    template <typename Fn>
    void ForEach(Fn fn) {
        CLockGuard g(m_ListLock, 0);
        for (auto& item : m_Items) fn(*item);
    }

    // 0, or -1 when the file cannot be written (an existing file stays as it
    // was then).
    int SaveToFile(const std::string& path) const;
    // A list file holds at most this many items: a queue of conversions far
    // longer than anyone sets up, and a bound on what a load may allocate.
    static constexpr int32_t kMaxItems = 10000;
    // A list file is refused past this size (kMaxItems records of ours
    // take about 11 MB).
    static constexpr int64_t kMaxFileBytes = INT64_C(64) << 20;
    // 0, or -1 when the file cannot be read or its header is refused (the
    // list stays as it was then; LastError says why).
    int LoadFromFile(const std::string& path);
    const std::string& LastError() const { return m_strLastError; }

    // Taken by the dialog around sequences of list operations.
    CLockObj m_OwnerLock;
    int32_t m_nChangeCount = 0;

private:
    mutable CLockObj m_ListLock;
    std::vector<std::unique_ptr<XDbConv>> m_Items;
    std::string m_strLastError;
};
