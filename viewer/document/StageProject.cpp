/*
 * Keeps the scene project in memory, stores it as one file and steps it through undo and redo. A
 * saved file is the header followed by the objects, each with its sized device and placement
 * records and then its fixtures; Load() reads the same order back and gives up at the first
 * mismatch. History entries are deep copies of the object list, which the undo and redo commands
 * swap into place. Where the header lock and the object list's lock are both needed, the header
 * lock comes first.
 */
#include "viewer/document/StageProject.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/MemFileStream.h"
#include "common/model/Fixture.h"
#include "common/model/RecordStream.h"

using hx::model::ReadRaw;
using hx::model::WriteRaw;
using hx::model::WriteSizedRecord;

namespace {

// The smallest a stored object and a stored fixture can be: sizes and
// records, no channels.
constexpr int64_t kMinObjectBytes = 4 + kDeviceRecordSize + 4 + kPlacementRecordSize;
constexpr int64_t kMinFixtureBytes = 4 + static_cast<int64_t>(sizeof(CFixtureData));

int64_t BytesLeft(const CMemFileStream& s) {
    return s.GetLength() - s.GetCursor();
}

// The stored size has to match exactly; on a difference the record is left untouched.
bool ReadExactRecord(CMemFileStream& s, void* record, int32_t size) {
    int32_t n = 0;
    if (ReadRaw(&s, &n, sizeof n) != 0 || n != size) return false;
    return ReadRaw(&s, record, size) == 0;
}

std::unique_ptr<DMX_DevViewer3d> ReadObject(CMemFileStream& s) {
    auto o = std::make_unique<DMX_DevViewer3d>();
    if (!ReadExactRecord(s, &o->device, kDeviceRecordSize)) return nullptr;
    if (!ReadExactRecord(s, &o->place, kPlacementRecordSize)) return nullptr;
    const int64_t count = o->device.fixtureCount;
    if (count < 0 || count > BytesLeft(s) / kMinFixtureBytes) return nullptr;
    // On an early return the object's destructor deletes the fixtures already added.
    for (int64_t i = 0; i < count; ++i) {
        auto f = std::make_unique<CFixture>();
        if (f->Read(&s) != 0) return nullptr;
        o->fixtures.push_back(f.release());
    }
    return o;
}

int WriteObject(CMemFileStream& s, DMX_DevViewer3d& o) {
    CLockGuard g(o.lock, 0);
    // Refreshed from the list because ReadObject() relies on it to know how many fixtures follow.
    o.device.fixtureCount = static_cast<int16_t>(o.fixtures.size());
    if (WriteSizedRecord(&s, &o.device, kDeviceRecordSize) != 0) return -1;
    if (WriteSizedRecord(&s, &o.place, kPlacementRecordSize) != 0) return -1;
    for (CFixture* f : o.fixtures)
        if (f && f->Write(&s) != 0) return -1;
    return 0;
}

// Writes data under a temporary name beside path, flushes it and renames it
// over path.
int ReplaceFile(const std::string& path, const uint8_t* data, size_t length) {
    const std::string tmp = path + ".saving";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    bool ok = true;
    // write() may accept fewer bytes than asked, so the loop continues from done.
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushing before the rename keeps the old file from being replaced by content that has not
    // reached the disk. In the next line close() is evaluated first, so the descriptor is released
    // even after an error.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return 0;
    ::unlink(tmp.c_str());
    return -1;
}

}  // namespace

void C3dProjectHeader::SetNew() {
    std::memset(this, 0, sizeof *this);
    size = sizeof *this;
    std::snprintf(projectName, sizeof projectName, "%s", kNewProjectName);
    std::snprintf(folder, sizeof folder, "%s", "C:\\");
    hazeDensity = 50;
    roomLightOn = 1;
    roomLightLevel = 50;
    conesOn = 1;
}

C3dProject::C3dProject() {
    m_header.SetNew();
}

C3dProject::~C3dProject() {
    Clear();
}

// Resets just the header; unlike Clear(), it leaves objects and history in place.
void C3dProject::NewProject() {
    CLockGuard g(m_headerLock, 27);
    m_header.SetNew();
}

void C3dProject::WaitHeader() {
    CLockGuard g(m_headerLock, 27);
}

void C3dProject::Clear() {
    loaded = 0;
    EmptyUndo();
    EmptyRedo();
    CLockGuard g(m_headerLock, 27);
    m_header.SetNew();
    objects.RemoveAll();
}

C3dProjectHeader C3dProject::GetHeader() const {
    CLockGuard g(m_headerLock, 27);
    return m_header;
}

// highestId is only raised here, so the id of a deleted object is not handed out again while this
// header stays.
void C3dProject::UpdateHighestId() {
    CLockGuard h(m_headerLock, 27);
    CLockGuard g(objects.lock, 0);
    for (const auto& o : objects.items) m_header.highestId = std::max(m_header.highestId, o->Id());
}

int32_t C3dProject::NextObjectId() {
    UpdateHighestId();
    CLockGuard h(m_headerLock, 27);
    // Counting and returning under one lock gives two callers different ids. A new project goes
    // from 0 to 100, then to 101; with an object 250 present, the next id is 251.
    m_header.highestId = std::max(m_header.highestId + 1, kFirstObjectId);
    return m_header.highestId;
}

int C3dProject::Save(const char* path) {
    if (!path || !*path) return -1;
    CMemFileStream stream;
    if (stream.EnsureCapacity(64 * 1024) != 0) return -1;
    {
        // Both locks are held while the project is written to memory, so the count and the objects
        // agree; the slower disk work follows after their release.
        CLockGuard h(m_headerLock, 27);
        CLockGuard g(objects.lock, 0);
        for (const auto& o : objects.items)
            m_header.highestId = std::max(m_header.highestId, o->Id());
        m_header.size = sizeof m_header;
        m_header.objectCount = static_cast<int32_t>(objects.items.size());
        if (WriteRaw(&stream, &m_header, sizeof m_header) != 0) return -1;
        for (const auto& o : objects.items)
            if (WriteObject(stream, *o) != 0) return -1;
    }
    if (ReplaceFile(path, stream.Data(), static_cast<size_t>(stream.GetLength())) != 0) return -1;
    changeCounter = 0;
    return 0;
}

int C3dProject::Load(const char* path) {
    // Clearing comes first, so a failed load leaves an empty new project and not the former one.
    Clear();
    if (!path || !*path) return -1;
    CMemFileStream stream;
    // Read only: opening never makes a file, and a read-only project opens.
    if (stream.Load(path, true) != 0) return -1;
    bool ok = false;
    std::vector<std::unique_ptr<DMX_DevViewer3d>> read;
    {
        CLockGuard h(m_headerLock, 27);
        // Zeroed instead of SetNew(), so fields beyond the end of a shorter stored header read as
        // 0 and not as new-project defaults.
        std::memset(&m_header, 0, sizeof m_header);
        int32_t size = 0;
        // The first four bytes give the stored header length, accepted from 8 up to the current
        // size. The cursor then goes back to 0 because these bytes belong to the header itself.
        ok = ReadRaw(&stream, &size, sizeof size) == 0 && size >= 8 &&
            size <= static_cast<int32_t>(sizeof m_header) && size <= stream.GetLength();
        if (ok) {
            stream.SetCursor(0);
            ok = ReadRaw(&stream, &m_header, size) == 0;
            m_header.size = sizeof m_header;
        }
        // The count is checked against what the file can hold before
        // anything is allocated for it.
        const int64_t count = ok ? m_header.objectCount : 0;
        // The smallest object takes 4 + 236 + 4 + 148 = 392 bytes, so with 1000 bytes left a count
        // of 2 passes and 3 is refused.
        ok = ok && count >= 0 && count <= BytesLeft(stream) / kMinObjectBytes;
        for (int64_t i = 0; ok && i < count; ++i) {
            auto o = ReadObject(stream);
            if (!o)
                ok = false;
            else
                read.push_back(std::move(o));
        }
        // The objects are handed over once the last one has been read, so a damaged file leaves no
        // partial scene.
        if (ok) {
            CLockGuard g(objects.lock, 0);
            objects.items = std::move(read);
            ++objects.modCounter;
        } else {
            m_header.SetNew();
        }
    }
    if (!ok) return -1;
    loaded = 1;
    changeCounter = 0;
    EmptyUndo();
    EmptyRedo();
    // An object in the file may carry an id above the stored highestId. The call stands after the
    // block because it takes the header lock itself.
    UpdateHighestId();
    return 0;
}

namespace {
std::unique_ptr<C3dUndoData> MakeEntry(const DMX_DevViewer3dList& list, const char* name) {
    auto e = std::make_unique<C3dUndoData>();
    e->code = 0;
    std::snprintf(e->name, sizeof e->name, "%s", name ? name : "");
    e->objects.CopyFrom(list);
    return e;
}
}  // namespace

// The entry is built before the history lock is taken, so the list's lock is not nested inside it.
// gone is declared ahead of the guard and thus destroyed after it, which frees the old redo copies
// without holding the lock. RedoCommand() passes clearRedo as false to keep the remaining redo
// steps.
void C3dProject::RecordUndo(const DMX_DevViewer3dList& list, const char* name, bool clearRedo) {
    auto entry = MakeEntry(list, name);
    std::vector<std::unique_ptr<C3dUndoData>> gone;
    CLockGuard g(m_historyLock, 0);
    if (clearRedo) gone.swap(m_redo);
    if (m_undo.size() > static_cast<size_t>(kUndoLimit)) m_undo.erase(m_undo.begin());
    m_undo.push_back(std::move(entry));
}

void C3dProject::PushRedo(const DMX_DevViewer3dList& list, const char* name) {
    auto entry = MakeEntry(list, name);
    CLockGuard g(m_historyLock, 0);
    if (m_redo.size() > static_cast<size_t>(kUndoLimit)) m_redo.erase(m_redo.begin());
    m_redo.push_back(std::move(entry));
}

namespace {
bool PopFrom(std::vector<std::unique_ptr<C3dUndoData>>& list, CLockObj& lock, C3dUndoData& out) {
    std::unique_ptr<C3dUndoData> e;
    {
        CLockGuard g(lock, 0);
        if (list.empty()) return false;
        e = std::move(list.back());
        list.pop_back();
    }
    // The entry has left the list, so the deep copy can run without the history lock.
    out.code = e->code;
    std::memcpy(out.name, e->name, sizeof out.name);
    out.objects.CopyFrom(e->objects);
    return true;
}
}  // namespace

bool C3dProject::PopUndo(C3dUndoData& out) {
    return PopFrom(m_undo, m_historyLock, out);
}

bool C3dProject::PopRedo(C3dUndoData& out) {
    return PopFrom(m_redo, m_historyLock, out);
}

void C3dProject::EmptyUndo() {
    std::vector<std::unique_ptr<C3dUndoData>> gone;
    CLockGuard g(m_historyLock, 0);
    gone.swap(m_undo);
}

void C3dProject::EmptyRedo() {
    std::vector<std::unique_ptr<C3dUndoData>> gone;
    CLockGuard g(m_historyLock, 0);
    gone.swap(m_redo);
}

int C3dProject::UndoCount() const {
    CLockGuard g(m_historyLock, 0);
    return static_cast<int>(m_undo.size());
}

int C3dProject::RedoCount() const {
    CLockGuard g(m_historyLock, 0);
    return static_cast<int>(m_redo.size());
}

// Swaps pointers, so no object is copied and from ends up empty; from must be a different list
// than objects. The former objects are freed with old, after both locks are released.
void C3dProject::ReplaceObjects(DMX_DevViewer3dList& from) {
    std::vector<std::unique_ptr<DMX_DevViewer3d>> old;
    CLockGuard g(objects.lock, 0);
    {
        CLockGuard s(from.lock, 0);
        old.swap(objects.items);
        objects.items.swap(from.items);
    }
    ++objects.modCounter;
}

void C3dProject::AfterHistoryStep() {
    // Even an undo back to the saved state raises changeCounter, which Save() and Load() set to 0.
    changeCounter += 2;
    sceneUpdates += 2;
    transformChanges += 1;
    updateMode = 0;
}

bool C3dProject::UndoCommand() {
    C3dUndoData e;
    if (!PopUndo(e)) return false;
    // The current objects have to be kept before ReplaceObjects() swaps them out. With A recorded
    // and B on stage, undo pops A, pushes B to redo and shows A; RedoCommand() then pops B,
    // records A and shows B. The step's name travels along both ways.
    PushRedo(objects, e.name);
    ReplaceObjects(e.objects);
    AfterHistoryStep();
    return true;
}

bool C3dProject::RedoCommand() {
    C3dUndoData e;
    if (!PopRedo(e)) return false;
    RecordUndo(objects, e.name, false);
    ReplaceObjects(e.objects);
    AfterHistoryStep();
    return true;
}
