/*
 * Keeps a list of conversion items, fixed-size records with text fields, behind one lock, and
 * stores it in a binary file. Lookups hand out copies, and a change comes back as a record with
 * the same id, so the id ties a caller's copy to its item. Saving works from a snapshot and
 * loading builds the new list before taking the lock, so file access does not hold up other users
 * of the list. On disk a header is followed by records, each behind a 4-byte length; they are
 * memory images, so changing the record's layout changes the file format.
 */
#include "tools/recode/ConvList.h"
#include "platform/core/FixedText.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // Fills the caller's own struct, where localtime would share a static buffer between threads.
    localtime_r(&now, &t);
    return t;
}

// Starts again with each process; the time in front of it in an id tells runs apart.
std::atomic<int> g_idCounter{0};

}  // namespace

XDbConvData::XDbConvData() {
    // Clears the whole object, padding included. This works only while the members are plain data:
    // a std::string or a virtual function added to the record would be overwritten.
    std::memset(this, 0, sizeof *this);
    recordSize = kSize;
    reserved644 = 1;
    reserved645 = 1;
}

// Copies field by field and leaves objectHeader out, so the target keeps its own. A field added to
// the record must be added here too, or loading and updating lose it. The texts are copied as raw
// bytes and then terminated, because a record read from a file may lack the closing zero.
void XDbConvData::CopyFrom(const XDbConvData& o) {
    recordSize = o.recordSize;
    std::memcpy(id, o.id, sizeof id);
    reserved52 = o.reserved52;
    status = o.status;
    reserved60 = o.reserved60;
    std::memcpy(sourcePath, o.sourcePath, sizeof sourcePath);
    std::memcpy(fileName, o.fileName, sizeof fileName);
    reserved638 = o.reserved638;
    reserved639 = o.reserved639;
    reserved640 = o.reserved640;
    reserved644 = o.reserved644;
    reserved645 = o.reserved645;
    reserved646 = o.reserved646;
    reserved650 = o.reserved650;
    reserved654 = o.reserved654;
    errorCount = o.errorCount;
    TerminateTexts();
}

void XDbConvData::SetId(const std::string& text) {
    hx::CopyText(id, text);
}
void XDbConvData::SetSourcePath(const std::string& text) {
    hx::CopyText(sourcePath, text);
}
void XDbConvData::SetFileName(const std::string& text) {
    hx::CopyText(fileName, text);
}

void XDbConvData::TerminateTexts() {
    id[sizeof id - 1] = 0;
    sourcePath[sizeof sourcePath - 1] = 0;
    fileName[sizeof fileName - 1] = 0;
}

std::string NewConvItemId() {
    const std::tm t = LocalNow();
    char text[64];
    // The first id of a process ends in _000001. The atomic increment gives threads different
    // numbers within the same second.
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%06d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ++g_idCounter % 1000000);
    return text;
}

std::string ProposedListFileName() {
    const std::tm t = LocalNow();
    char text[64];
    // Exact to the second, so two calls within one second propose the same name.
    std::snprintf(text, sizeof text, "ConvList_%04d%02d%02d_%02d%02d%02d.RECO", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Takes ownership of the item. Ids are not compared here; if two items share one, lookups find the
// earlier.
int XDbConvList::Append(std::unique_ptr<XDbConv> item) {
    if (!item) return -1;
    CLockGuard g(m_ListLock, 0);
    m_Items.push_back(std::move(item));
    return 0;
}

int XDbConvList::RemoveAll() {
    CLockGuard g(m_ListLock, 0);
    m_Items.clear();
    // Counts emptying or replacing the whole list; Append, UpdateById and RemoveById leave it as
    // it is.
    ++m_nChangeCount;
    return 0;
}

int XDbConvList::CopyFrom(const XDbConvList& other) {
    if (&other == this) return 0;
    // The other list's lock is taken and released inside Snapshot, before this list's own is
    // taken. Two lists copying from each other therefore never hold one lock while waiting for the
    // other.
    const std::vector<XDbConv> items = other.Snapshot();
    CLockGuard g(m_ListLock, 0);
    m_Items.clear();
    ++m_nChangeCount;
    for (const XDbConv& source : items) {
        auto item = std::make_unique<XDbConv>();
        item->CopyFrom(source);
        m_Items.push_back(std::move(item));
    }
    return 0;
}

bool XDbConvList::FindById(const std::string& id, XDbConv* out) const {
    if (id.empty()) return false;
    CLockGuard g(m_ListLock, 0);
    for (const auto& item : m_Items)
        if (id == item->id) {
            // A null out turns the call into a test for presence.
            if (out) *out = *item;
            return true;
        }
    return false;
}

bool XDbConvList::UpdateById(const XDbConv& source) {
    // The caller's record may fill the id field without a closing zero, so the length is bounded
    // by the field.
    const std::string id(source.id, strnlen(source.id, sizeof source.id));
    if (id.empty()) return false;
    CLockGuard g(m_ListLock, 0);
    for (auto& item : m_Items)
        if (id == item->id) {
            item->CopyFrom(source);
            return true;
        }
    return false;
}

int XDbConvList::RemoveById(const std::string& id) {
    CLockGuard g(m_ListLock, 0);
    for (auto it = m_Items.begin(); it != m_Items.end(); ++it)
        if (id == (*it)->id) {
            // Erasing invalidates the iterator, so the loop has to end here. The result is 0
            // whether or not an item matched.
            m_Items.erase(it);
            break;
        }
    return 0;
}

bool XDbConvList::FirstUnfinished(XDbConv* out) const {
    CLockGuard g(m_ListLock, 0);
    // Relies on the order of the status values: whatever lies from kConvWaiting to kConvEncoding
    // counts as unfinished, including a value added between them later. List order decides which
    // item is first.
    for (const auto& item : m_Items)
        if (item->status >= kConvWaiting && item->status <= kConvEncoding) {
            if (out) *out = *item;
            return true;
        }
    return false;
}

std::vector<XDbConv> XDbConvList::Snapshot() const {
    CLockGuard g(m_ListLock, 0);
    std::vector<XDbConv> out;
    out.reserve(m_Items.size());
    for (const auto& item : m_Items) out.push_back(*item);
    return out;
}

size_t XDbConvList::Count() const {
    CLockGuard g(m_ListLock, 0);
    return m_Items.size();
}

int XDbConvList::SaveToFile(const std::string& path) const {
    if (path.empty()) return -1;
    const std::vector<XDbConv> items = Snapshot();
    ConvListFileHeader header{};
    header.headerSize = sizeof header;
    std::memcpy(header.tag, "DAY", 4);
    header.count = static_cast<int32_t>(items.size());
    // Written beside the target and renamed over it once complete, so a
    // failed save never leaves half a list.
    const std::string temp = path + ".saving";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return -1;
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
        // Taken by value, so clearing objectHeader changes only this copy.
        for (XDbConv item : items) {
            item.objectHeader = 0;  // no address of this process goes to disk
            // The reader advances by this length, so it has to equal the sizeof item bytes written
            // after it.
            const int32_t length = XDbConvData::kSize;
            out.write(reinterpret_cast<const char*>(&length), sizeof length);
            out.write(reinterpret_cast<const char*>(&item), sizeof item);
        }
        // Writes are buffered, and a full disk may show only when they are pushed out, so the
        // stream is checked after the flush.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return -1;
        }
    }
    std::error_code ec;
    // The stream was closed at the end of the block above. Both names are in the same folder, so
    // on POSIX the rename replaces an existing list in one step.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return -1;
    }
    return 0;
}

// A refusal returns -1 with the reason in m_strLastError and leaves the present items alone, since
// they are replaced only at the very end.
int XDbConvList::LoadFromFile(const std::string& path) {
    m_strLastError.clear();
    auto refuse = [&](std::string why) {
        m_strLastError = std::move(why);
        return -1;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse("The file cannot be opened.");
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(path, ec);
    if (ec) return refuse("The file cannot be opened.");
    if (fileSize > static_cast<uintmax_t>(kMaxFileBytes))
        return refuse("The file is larger than a list can be (" +
                      std::to_string(kMaxFileBytes >> 20) + " MB).");
    std::vector<char> bytes(static_cast<size_t>(fileSize));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file may have shrunk since its size was taken; the checks below go by the bytes actually
    // read.
    bytes.resize(static_cast<size_t>(in.gcount()));
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (size < static_cast<int64_t>(offsetof(ConvListFileHeader, count) + sizeof(int32_t)))
        return refuse("The file is too short to be a list.");
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + offsetof(ConvListFileHeader, count), sizeof count);
    // Every stored item takes at least its 4-byte length.
    const int64_t room = size > static_cast<int64_t>(sizeof(ConvListFileHeader))
        ? (size - static_cast<int64_t>(sizeof(ConvListFileHeader))) / 4
        : 0;
    // With 40 bytes after the header room is 10, so a claimed 11 items is refused before memory is
    // reserved for them. A file that ends right after count has room 0 and passes only as an empty
    // list.
    if (count < 0 || count > room)
        return refuse("The list claims " + std::to_string(count) +
                      " items, more than the file can hold.");
    if (count > kMaxItems)
        return refuse("The list claims " + std::to_string(count) + " items; a list holds at most " +
                      std::to_string(kMaxItems) + ".");

    std::vector<std::unique_ptr<XDbConv>> items;
    items.reserve(static_cast<size_t>(count));
    // 64 bits wide, so adding a length near the int32_t limit cannot wrap around.
    int64_t pos = sizeof(ConvListFileHeader);
    bool readable = true;
    // Yields exactly count items: an unreadable record becomes a default item, and once the
    // position is lost so do the ones after it.
    for (int32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<XDbConv>();
        if (readable && pos + 4 <= size) {
            int32_t length = 0;
            std::memcpy(&length, bytes.data() + pos, sizeof length);
            pos += 4;
            if (length >= 0 && length <= XDbConvData::kSize) {
                // A record cut off by the end of the file gives what it has. With length 8 and 5
                // bytes left, 5 are copied and pos lands 3 past the end, which makes the next
                // record unreadable.
                const int64_t take = std::min<int64_t>(length, size - pos);
                if (take > 0) {
                    // The bytes are laid over a default record, so fields beyond a short one keep
                    // their defaults. CopyFrom then terminates the texts and leaves the stored
                    // objectHeader behind.
                    XDbConvData stored;
                    std::memcpy(&stored, bytes.data() + pos, static_cast<size_t>(take));
                    item->CopyFrom(stored);
                }
                pos += length;
            } else if (length > 0 && pos + length <= size) {
                pos += length;  // refused record: skipped by its length
            } else {
                readable = false;  // no way to find the next record
            }
        } else {
            readable = false;
        }
        items.push_back(std::move(item));
    }

    // Items are found by their id: every item gets one, and one of its own.
    std::set<std::string> seen;
    for (auto& item : items) {
        std::string id(item->id, strnlen(item->id, sizeof item->id));
        // The first item with a given id keeps it and later ones get a new one, as do the default
        // items from unreadable records.
        if (id.empty() || !seen.insert(id).second) {
            id = NewConvItemId();
            item->SetId(id);
            seen.insert(id);
        }
    }
    CLockGuard g(m_ListLock, 0);
    m_Items = std::move(items);
    ++m_nChangeCount;
    return 0;
}
