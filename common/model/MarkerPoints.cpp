/*
 * Keeps a locked list that owns its marks and offers lookup by frame, number or jump key, steps to
 * a neighbouring mark, sorting, and storage as text or binary records. NextTime and PrevTime
 * depend on ascending time order; InsertSorted preserves that order, while ReadMrkFile and
 * ReadItems append in stored order without sorting. List walks hold m_LockB and tolerate null
 * slots. WriteMrkFile and ReadMrkFile are counterparts, as are WriteItems and ReadItems, which go
 * through the shared list helpers.
 */
#include "common/model/MarkerPoints.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/MemFileStream.h"
#include "common/core/Timecode.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadListItems;
using hx::model::WriteListItems;

namespace {

// Frame index of a millisecond time at the rate a default-constructed CTimecode has. Times that
// differ by a few milliseconds can share a frame, which is what lets FindAtFrame match loosely.
int64_t FrameOf(int64_t ms) {
    CTimecode tc;
    tc.SetMs(static_cast<double>(ms));
    return tc.GetFrame();
}

}  // namespace

// ---------------------------------------------------------------- records

int WriteMarkPointRecord(const CMarkerPoint* mark, CMemFileStream* stream) {
    return hx::model::WritePointRecord<kMarkerPointStoredSize>(mark, stream);
}

int ReadMarkPointRecord(CMarkerPoint* mark, CMemFileStream* stream) {
    return hx::model::ReadPointRecord<kMarkerPointStoredSize>(mark, stream);
}

// ---------------------------------------------------------------- marks

int CMarkerPointList::InsertSorted(std::unique_ptr<CMarkerPoint> mark) {
    if (!mark) return -1;
    CLockGuard g(m_LockB, 0);
    for (size_t i = 0; i < m_Array.size(); ++i) {
        const CMarkerPoint* m = m_Array[i];
        // With >= a new mark lands in front of marks at the same time: into 100, 200 a mark at 200
        // goes in at index 1. A mark at 300 is appended and returns -1, so -1 alone does not mean
        // that the mark was refused.
        if (m && m->time >= mark->time) {
            m_Array.insert(m_Array.begin() + static_cast<std::ptrdiff_t>(i), mark.release());
            ++m_nModCount;
            return static_cast<int>(i);
        }
    }
    m_Array.push_back(mark.release());
    return -1;
}

// The first mark on that frame in list order wins. The list keeps ownership of the returned mark.
CMarkerPoint* CMarkerPointList::FindAtFrame(int64_t t) {
    const int64_t frame = FrameOf(t);
    CLockGuard g(m_LockB, 0);
    for (CMarkerPoint* m : m_Array)
        if (m && FrameOf(m->time) == frame) return m;
    return nullptr;
}

int CMarkerPointList::NumberAtFrame(int64_t t) {
    const CMarkerPoint* m = FindAtFrame(t);
    return m ? m->number : -1;
}

// Removes only the first mark with this number. It is unlinked under the lock and deleted after
// the lock is released, when a list walk can no longer reach it.
bool CMarkerPointList::RemoveNumber(int number) {
    CMarkerPoint* victim = nullptr;
    {
        CLockGuard g(m_LockB, 0);
        for (size_t i = 0; i < m_Array.size(); ++i) {
            if (m_Array[i] && m_Array[i]->number == number) {
                victim = m_Array[i];
                m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(i));
                ++m_nModCount;
                break;
            }
        }
    }
    delete victim;
    return victim != nullptr;
}

int CMarkerPointList::MaxNumber() {
    CLockGuard g(m_LockB, 0);
    int n = 0;
    // Lets the first mark set the maximum whatever its sign: a list holding only -5 gives -5, and
    // 0 comes from a list without marks.
    bool any = false;
    for (const CMarkerPoint* m : m_Array) {
        if (!m) continue;
        n = any ? std::max(n, static_cast<int>(m->number)) : m->number;
        any = true;
    }
    return n;
}

int CMarkerPointList::NextTime(int64_t t, int64_t* out) {
    CLockGuard g(m_LockB, 0);
    int64_t r = t;
    const CMarkerPoint* last = nullptr;
    bool found = false;
    for (const CMarkerPoint* m : m_Array) {
        if (!m) continue;
        last = m;
        if (m->time > t) {
            r = m->time;
            found = true;
            break;
        }
    }
    // Past the last mark the result falls back to that mark, so it can lie before t: with marks at
    // 100 and 200, t = 150 gives 200 and t = 250 also gives 200. Without marks t itself comes
    // back.
    if (!found && last) r = last->time;
    if (out) *out = r;
    return 0;
}

// Runs through the whole list and keeps the last mark before t, the nearest one in an ascending
// list: marks at 100 and 200 give 100 for t = 200. With no earlier mark t is returned unchanged.
int CMarkerPointList::PrevTime(int64_t t, int64_t* out) {
    CLockGuard g(m_LockB, 0);
    int64_t r = t;
    for (const CMarkerPoint* m : m_Array)
        if (m && m->time < t) r = m->time;
    if (out) *out = r;
    return 0;
}

int CMarkerPointList::TimeOfKey(int key, int64_t* out) {
    CLockGuard g(m_LockB, 0);
    for (const CMarkerPoint* m : m_Array) {
        if (m && m->jumpKey == key) {
            if (out) *out = m->time;
            return 0;
        }
    }
    if (out) *out = -1;
    return -1;
}

int CMarkerPointList::SortByTime(int descending) {
    CLockGuard g(m_LockB, 0);
    std::vector<CMarkerPoint*> placed;
    placed.reserve(m_Array.size());
    for (CMarkerPoint* m : m_Array) {
        size_t at = placed.size();
        for (size_t i = 0; i < placed.size(); ++i) {
            const CMarkerPoint* q = placed[i];
            const int64_t mt = m ? m->time : 0;
            const int64_t qt = q ? q->time : 0;
            // Insertion sort into placed, null slots counting as time 0. Ascending, marks with
            // equal times keep their order; descending, the <= puts the later one first, so A, B
            // at the same time become B, A.
            if (descending ? (qt <= mt) : (qt > mt)) {
                at = i;
                break;
            }
        }
        placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(at), m);
    }
    m_Array.swap(placed);
    return 0;
}

int CMarkerPointList::WriteMrkFile(FILE* file) {
    if (!file) return -1;
    CLockGuard g(m_LockB, 0);
    for (const CMarkerPoint* m : m_Array) {
        if (!m) continue;
        CTimecode tc;
        tc.SetMs(static_cast<double>(m->time));
        char text[64] = {};
        tc.FormatNominalText(text, sizeof text);
        // One byte longer than the field, so a description that fills all 32 bytes still ends in a
        // zero for %s.
        char desc[sizeof m->description + 1] = {};
        std::memcpy(desc, m->description, sizeof m->description);
        std::fprintf(file, "#MARKER_START\r\n%04d\r\n%010lld\r\n%s\r\n%s\r\n", m->number,
                     static_cast<long long>(m->time), text, desc);
    }
    return 0;
}

int CMarkerPointList::WriteChapterLine(FILE* file) {
    if (!file) return -1;
    std::string line;
    {
        CLockGuard g(m_LockB, 0);
        bool first = true;
        for (const CMarkerPoint* m : m_Array) {
            if (!m) continue;
            int64_t t = m->time;
            // Peels off hours, minutes and seconds in turn: 3723004 ms leaves 123004 after 1 h,
            // 3004 after 2 min and 4 after 3 s, giving 01:02:03.004.
            const int64_t h = t / 3600000;
            t -= h * 3600000;
            const int64_t mi = t / 60000;
            t -= mi * 60000;
            const int64_t s = t / 1000;
            const int64_t ms = t - s * 1000;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld.%03lld", first ? "" : ",",
                          static_cast<long long>(h), static_cast<long long>(mi),
                          static_cast<long long>(s), static_cast<long long>(ms));
            line += buf;
            first = false;
        }
    }
    line += "\r\n";
    // The file is written after the lock is released, so slow output does not hold up other users
    // of the list. A list without marks still yields a line end.
    std::fwrite(line.data(), 1, line.size(), file);
    return 0;
}

namespace {

bool ReadLine(FILE* file, char* buf, int size) {
    if (!std::fgets(buf, size, file)) return false;
    // Strip the line end (CR LF or LF) so texts round-trip unchanged.
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    return true;
}

// The writer puts the time as "hh:mm:ss:ff" between the millisecond line and
// the description.
bool IsTimecodeLine(const char* s) {
    // Checks the shape only, not the ranges: 99:99:99:99 passes, while a text with another
    // separator before the frames does not.
    if (std::strlen(s) != 11) return false;
    for (int i = 0; i < 11; ++i) {
        const bool colon = (i == 2 || i == 5 || i == 8);
        if (colon ? s[i] != ':' : (s[i] < '0' || s[i] > '9')) return false;
    }
    return true;
}

}  // namespace

int CMarkerPointList::ReadMrkFile(FILE* file) {
    if (!file) return -1;
    RemoveAll();
    constexpr int kLine = 1500;
    char line[kLine];
    char pending[kLine] = {};
    bool havePending = false;
    CLockGuard g(m_LockB, 0);
    for (;;) {
        // A header line read ahead while looking for a description is used here first; otherwise
        // its block would be lost.
        if (havePending) {
            std::memcpy(line, pending, sizeof line);
            havePending = false;
        } else if (!ReadLine(file, line, kLine)) {
            break;
        }
        if (!std::strstr(line, "#MARKER_START")) continue;
        char number[kLine], time[kLine], desc[kLine];
        if (!ReadLine(file, number, kLine) || !ReadLine(file, time, kLine)) break;
        // A file that ends inside a block keeps the marks read so far.
        if (!ReadLine(file, desc, kLine)) break;
        if (IsTimecodeLine(desc)) {
            // Current layout: skip the time text; the description follows,
            // unless the next block starts right away.
            char next[kLine];
            // The file ended right after the time text: the mark is still kept, with an empty
            // description.
            if (!ReadLine(file, next, kLine)) {
                desc[0] = 0;
            } else if (std::strstr(next, "#MARKER_START")) {
                desc[0] = 0;
                std::memcpy(pending, next, sizeof pending);
                havePending = true;
            } else {
                std::memcpy(desc, next, sizeof desc);
            }
        }
        // The text holds no jump key or display flags, so those fields keep their defaults.
        auto* m = new CMarkerPoint();
        m->number = static_cast<int32_t>(std::strtol(number, nullptr, 10));
        m->time = std::strtoll(time, nullptr, 10);
        // Copies at most 31 bytes into the zeroed field, which leaves a terminating zero; longer
        // descriptions are cut.
        std::memcpy(m->description, desc, std::min(std::strlen(desc), sizeof m->description - 1));
        m_Array.push_back(m);
    }
    ++m_nModCount;
    return 0;
}

int CMarkerPointList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array, WriteMarkPointRecord);
}

int CMarkerPointList::ReadItems(CMemFileStream* stream, int64_t count) {
    // Emptied first because ReadListItems appends. A refused count therefore returns -1 with the
    // list already empty.
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount, ReadMarkPointRecord);
}
