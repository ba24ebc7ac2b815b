// CMemFileStream: whole-file buffering for the record files. Load reads the
// file into one buffer, records are read and written at byte positions, and
// Save writes the buffer back over the file in one piece. The file is open
// only inside Load and Save. A stream belongs to one thread; no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CMemFileStream {
public:
    // Minimum capacity of a stream that may be written, and the headroom
    // added on growth. A stream loaded read-only holds just the file.
    static constexpr int64_t kChunk = 4096000;

    CMemFileStream() = default;
    ~CMemFileStream();  // frees the buffer without saving
    CMemFileStream(const CMemFileStream&) = delete;
    CMemFileStream& operator=(const CMemFileStream&) = delete;

    // Loads the whole file. readOnly opens with "rb"; otherwise "rb+", then
    // "wb+" (creates an empty file), then "rb". 0, or -1 when nothing opens,
    // the read fails or the buffer cannot be allocated (an earlier buffer stays).
    int Load(const char* path, bool readOnly);

    // Copies bytes [from, min(to, length)) to dst; their number, 0 when
    // nothing lies in the range. Sets the cursor to the end of the copy.
    int64_t ReadRange(int64_t from, int64_t to, void* dst);
    // Writes to - from bytes at from (extending the data; a gap past the end
    // reads as zeros); their number, 0 when nothing was written.
    int64_t WriteRange(int64_t from, int64_t to, const void* src);
    // 0, or -1 when the buffer cannot be grown (nothing changes then).
    int EnsureCapacity(int64_t need);
    // Cuts the data to length (only shorter; counts as a write), for an owner
    // that rewrites a loaded file from the start. The next Save truncates
    // the file to match.
    int SetLength(int64_t length);

    // Writes the data back when it was changed: 0 when saved or nothing to
    // save; -1 when the file cannot be opened or written, and the data then
    // stays dirty so that a later Save can try again. A shorter content
    // truncates the file.
    int Save();
    // Save, then frees the buffer (the stream can be loaded again). When the
    // save fails, -1 and the buffer stays (still dirty).
    int Free();

    // Heap that the records read from this stream may make their readers
    // allocate: a floor, and a multiple of the data's length far above what
    // any record written by the program needs (a few bytes per stored byte),
    // so that damaged counts cannot turn a small file into gigabytes.
    static constexpr int64_t kReadAllowanceFloor = INT64_C(16) << 20;
    static constexpr int64_t kReadAllowancePerByte = 16;
    int64_t ReadAllowance() const {
        return m_nAllowance >= 0 ? m_nAllowance
                                 : kReadAllowanceFloor + kReadAllowancePerByte * m_nLength;
    }
    // A reader that knows what its file may hold sets a tighter allowance
    // (bytes) after the load; a negative one goes back to the default.
    void SetReadAllowance(int64_t bytes) { m_nAllowance = bytes; }
    // Counts bytes a reader is about to allocate for this stream's records.
    // False, allocating nothing being the caller's part, once the total would
    // pass the allowance; the stream then remembers that it was exceeded.
    bool ChargeRead(int64_t bytes);
    bool ReadAllowanceExceeded() const { return m_bAllowanceExceeded; }
    int64_t ChargedRead() const { return m_nCharged; }

    int64_t GetLength() const { return m_nLength; }
    int64_t GetCapacity() const { return m_nCapacity; }
    int64_t GetCursor() const { return m_nCursor; }
    void SetCursor(int64_t cursor) { m_nCursor = cursor < 0 ? 0 : cursor; }
    int GetDirty() const { return m_nDirty; }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool HasBuffer() const { return m_pData != nullptr; }
    const std::string& GetPath() const { return m_strPath; }
    const uint8_t* Data() const { return m_pData.get(); }

private:
    // Replaces the buffer by a fresh block of size bytes (at least 1), empty.
    int Allocate(int64_t size, bool prefault);

    std::string m_strPath;
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> m_pData;
    int m_nDirty = 0;
    int64_t m_nLength = 0;
    int64_t m_nCapacity = 0;
    int64_t m_nCursor = 0;
    bool m_bReadOnly = false;
    int64_t m_nCharged = 0;
    int64_t m_nAllowance = -1;  // -1: the default, by the data's length
    bool m_bAllowanceExceeded = false;
};
