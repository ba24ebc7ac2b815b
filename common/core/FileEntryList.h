// File entry lists: one FileEntryObj per file of a folder listing (backups,
// versions, window presets, fixture library, plug-in folders) with its name,
// full path and modification time as a sortable text.
#pragma once

#include <cstdint>

#include "common/core/LockedList.h"

class FileEntryObj {
public:
    FileEntryObj();
    virtual ~FileEntryObj() = default;
    FileEntryObj(const FileEntryObj& other) { CopyFrom(&other); }
    FileEntryObj& operator=(const FileEntryObj& other) {
        CopyFrom(&other);
        return *this;
    }
    void CopyFrom(const FileEntryObj* source);

    int m_nIndex;  // position in the listing that made it; -1 when new
    int m_nReserved;
    char m_szFileName[260];
    char m_szFullPath[260];  // folder, '/', name
    uint8_t m_Times[40];  // reserved, zero
    char m_szDateText[40];  // "%04d/%02d/%02d  %02d:%02d:%02d", local time
};

struct FileEntryObjListTraits : CLockedListTraits<FileEntryObj> {
    static constexpr bool kRemoveAllCounts = false;
    static constexpr int kTagGetAt = 1002;
    static constexpr int kTagRemoveAll = 1000;
    static constexpr int kTagCopy = 1001;
};

class FileEntryObjList : public CLockedList<FileEntryObj, FileEntryObjListTraits> {
public:
    // Replaces the content with folder's entries matching pattern ("*.*"
    // when null; case-insensitive). mode 0 files (not hidden), 1 sub-folders
    // (not starting with "."), other modes nothing. requireReadable: only
    // files that can be opened for reading. 0; -1 when folder is null (the
    // list is then empty). A folder that cannot be read lists nothing (0).
    // The process's current folder is not touched.
    int FillFromFolder(const char* folder, const char* pattern, char mode, int requireReadable);
    int FillWithFiles(const char* folder, const char* pattern, int requireReadable);
    // By date text, greatest first; equal dates keep their order.
    void SortNewestFirst();
    // By file name, byte by byte (upper case before lower case).
    void SortByName();
};

// Times of a file in FILETIME units (100 ns since 1601-01-01); any pointer
// may be null. 0, or -1 when the file does not exist (nothing written).
int GetFileTimes(const char* path, int64_t* created, int64_t* accessed, int64_t* written);

// "%04d/%02d/%02d  %02d:%02d:%02d" of a time (seconds since the epoch) in
// local time; 0 for the date fields and -1 for the time fields when the
// conversion fails. out holds at least 40 bytes.
void FormatFileDateText(int64_t unixSeconds, char* out, size_t outSize);

// Screen saver and display power saving, through the switch the caller is
// handed (the display layer's real one in the program).
struct ScreenSaverControl {
    virtual ~ScreenSaverControl() = default;
    virtual bool IsActive() = 0;
    virtual void SetActive(bool on) = 0;
    virtual bool IsLowPowerActive() = 0;
    virtual void SetLowPowerActive(bool on) = 0;
};
int IsScreenSaverActive(ScreenSaverControl& control);
void DisableScreenSaver(ScreenSaverControl& control);
void EnableScreenSaver(ScreenSaverControl& control);
// The same without a display layer: a process-wide state only.
int IsScreenSaverActive();
void DisableScreenSaver();
void EnableScreenSaver();
