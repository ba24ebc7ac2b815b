// CProject: construction, header defaults, paths and folder tree, kind rules,
// the program-wide values, messages and the undo and redo stacks.
#include "app/model/Project.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/core/MemFileStream.h"
#include "common/core/TraceLog.h"
#include "platform/core/Paths.h"
#include "platform/core/FixedText.h"

void ShowProjectMessage(const std::string& text, const std::string& caption, int) {
    AddTrace(caption + ": " + text + "\r\n", 1, 30);
}

// ---------------------------------------------------------------- header

void CProjectData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_nSize = sizeof(CProjectData);
    std::memcpy(m_szExtension, ".hxpj", 6);
    hx::CopyText(m_szName, sizeof m_szName, "Noname");
    // The default location "C:\" is the user's home folder here.
    std::string base = hx::mapWindowsPath("C:\\");
    if (base.empty() || base.back() != '/') base += '/';
    hx::CopyText(m_szBaseFolder, sizeof m_szBaseFolder, base);
    reserved877 = 1;
    reserved1426 = 1;
}

void CUndoData::CopyFrom(const CUndoData& other) {
    if (&other == this) return;
    tag = other.tag;
    reserved = other.reserved;
    std::memcpy(name, other.name, sizeof name);
    // A copy shares nothing with other: other's clips may be changed later.
    snapshot.CopyFrom(other.snapshot);
    retimed.clear();
    if (other.retimed.empty()) return;
    // The copies stand where other's clips stand: those retimed since take
    // back what other's snapshot keeps of them.
    const auto& from = other.snapshot.tracks.RawArray();
    const auto& into = snapshot.tracks.RawArray();
    for (size_t t = 0; t < from.size() && t < into.size(); ++t) {
        if (!from[t] || !into[t]) continue;
        const auto& a = from[t]->clips.RawArray();
        const auto& b = into[t]->clips.RawArray();
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (const CRetimedClip* kept = FindRetimedClip(other, a[i]); kept && b[i])
                kept->PutInto(*b[i]);
    }
}

// ---------------------------------------------------------------- object

uint64_t CProject::FirstTimelineRevision() {
    // 2^32 revisions a project before two could meet.
    static std::atomic<uint64_t> projects{0};
    return (projects.fetch_add(1) << 32) + 1;
}

CProject::CProject(ProjectMessageSink messages, std::function<void(int step)> saveSteps)
    : m_Messages(std::move(messages)), m_SaveStepHook(std::move(saveSteps)) {
    m_Header.SetDefaults();
    m_pTimelines = new CTimelineList();
    m_pRepositories = new CRepositoryList();
}

void CProject::ShowMessage(const std::string& text, const std::string& caption, int kind) const {
    if (m_Messages)
        m_Messages(text, caption, kind);
    else
        ShowProjectMessage(text, caption, kind);
}

CProject::~CProject() {
    Clear();
    delete m_pTimelines;
    delete m_pRepositories;
    m_Lock.Close();
    m_UndoLock.Close();
}

// A backup walks the lists on its worker under their owner locks, so an
// entry is added under them too.
int CProject::AddTimeline(CTimeline* timeline) {
    if (!timeline) return -1;
    {
        CLockGuard a(m_pTimelines->m_LockA, 35);
        AppendTimelineHeld(timeline);
    }
    TimelinesChanged();
    return 0;
}

void CProject::AppendTimelineHeld(CTimeline* timeline) {
    m_pTimelines->Add(timeline);
    ++m_nUnsavedChanges;
    ++m_nEditGeneration;
}

int CProject::AddRepository(CRepository* repository) {
    if (!repository) return -1;
    CLockGuard a(m_pRepositories->m_LockA, 33);
    m_pRepositories->Add(repository);
    ++m_nUnsavedChanges;
    ++m_nEditGeneration;
    return 0;
}

std::string CProject::GetLastError() const {
    std::lock_guard<std::mutex> g(m_ErrorMutex);
    return m_strLastError;
}

void CProject::SetError(const std::string& text) {
    std::lock_guard<std::mutex> g(m_ErrorMutex);
    m_strLastError = text;
}

// ---------------------------------------------------------------- paths

std::string CProject::BaseFolder() const {
    std::string base(m_Header.m_szBaseFolder,
                     strnlen(m_Header.m_szBaseFolder, sizeof m_Header.m_szBaseFolder));
    base = hx::normalizeSeparators(base);
    if (!base.empty() && base.back() != '/') base += '/';
    return base;
}

std::string CProject::Name() const {
    return std::string(m_Header.m_szName, strnlen(m_Header.m_szName, sizeof m_Header.m_szName));
}

std::string CProject::ProjectFolder() const {
    return BaseFolder() + Name() + "/";
}
std::string CProject::ProjectFilePath() const {
    return ProjectFolder() + Name() + ".hxpj";
}
std::string CProject::TimelineFolder() const {
    return ProjectFolder() + "Database/Timeline/";
}
std::string CProject::RepositoryFolder() const {
    return ProjectFolder() + "Database/Repository/";
}
std::string CProject::VersionsFolder() const {
    return ProjectFolder() + "Versions/";
}

int CProject::PathHelper(char* out, const char* tail, bool withName, const char* ext) const {
    if (!out) return -1;
    std::string path = withName ? ProjectFolder() + tail : std::string(tail);
    if (ext) path += ext;
    if (path.size() >= 260) {
        out[0] = '\0';
        return -1;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

int CProject::GetBaseFolder(char* out) const {
    return PathHelper(out, BaseFolder().c_str(), false);
}
int CProject::GetProjectFolder(char* out) const {
    return PathHelper(out, "", true);
}
int CProject::GetProjectFilePath(char* out) const {
    return PathHelper(out, Name().c_str(), true, ".hxpj");
}
int CProject::GetProjectFileName(char* out) const {
    return PathHelper(out, Name().c_str(), false, ".hxpj");
}
int CProject::GetMediaFolder(char* out) const {
    return PathHelper(out, "Media/", true);
}
int CProject::GetAvInFolder(char* out) const {
    return PathHelper(out, "Media/AV_In/", true);
}
int CProject::GetAvFolder(char* out) const {
    return PathHelper(out, "Media/AV/", true);
}
int CProject::GetAudioFolder(char* out) const {
    return PathHelper(out, "Media/Audio/", true);
}
int CProject::GetGraphicsFolder(char* out) const {
    return PathHelper(out, "Media/Graphics/", true);
}
int CProject::GetMiscFolder(char* out) const {
    return PathHelper(out, "Media/Misc/", true);
}
int CProject::GetVersionsFolder(char* out) const {
    return PathHelper(out, "Versions/", true);
}
int CProject::GetTmpFolder(char* out) const {
    return PathHelper(out, "Tmp/", true);
}
int CProject::GetWaveFormFolder(char* out) const {
    return PathHelper(out, "WaveForm/", true);
}
int CProject::GetRepositoryFolder(char* out) const {
    return PathHelper(out, "Database/Repository/", true);
}
int CProject::GetTimelineFolder(char* out) const {
    return PathHelper(out, "Database/Timeline/", true);
}

int CProject::CreateFolderTree() {
    // Only the last folder of each path is created; the order makes every
    // parent exist first. Failures are left to the file operations.
    static const char* const kSub[] = {
        "WaveForm/",
        "Tmp/",
        "Database/",
        "Database/Timeline/",
        "Media/",
        "Media/AV_In/",
        "Media/AV/",
        "Media/Audio/",
        "Media/Graphics/",
        "Versions/",
        "Database/Repository/",
        "Database/Timeline/",
        "Media/Misc/",
    };
    // A cleared project has no folder: create nothing rather than folders
    // below the root.
    const std::string base = BaseFolder();
    if (base.size() < 2 || base.front() != '/' || !hx::isPlainName(Name())) return 0;
    ::mkdir(base.c_str(), 0755);
    const std::string folder = ProjectFolder();
    ::mkdir(folder.c_str(), 0755);
    for (const char* sub : kSub) ::mkdir((folder + sub).c_str(), 0755);
    return 0;
}

// ---------------------------------------------------------------- kind rules

namespace {
bool IsPictureKind(int k) {
    return k == 1 || k == 4 || k == 5 || k == 9 || k == 13;
}
}  // namespace

bool TrackAcceptsClip(const CTrack* track, int clipKind) {
    if (!track) return false;
    switch (track->header.kind) {
    case 0: return true;
    case 1: return IsPictureKind(clipKind);
    case 2: return clipKind == 2;
    case 3: return clipKind == 3;
    case 4: return clipKind == 6 || clipKind == 11;
    case 5: return clipKind == 7;
    default: return false;
    }
}

bool TrackAcceptsClipKind(int trackKind, int clipKind) {
    if (clipKind == 0) return true;
    if (IsPictureKind(clipKind)) return trackKind == 1;
    switch (clipKind) {
    case 2: return trackKind == 2;
    case 3: return trackKind == 3;
    case 6:
    case 11: return trackKind == 4;
    case 7: return trackKind == 5;
    default: return false;
    }
}

bool ClipKindsCompatible(int kindA, int kindB) {
    if (kindA == 0) return true;
    if (IsPictureKind(kindA)) return IsPictureKind(kindB);
    switch (kindA) {
    case 2:
    case 3:
    case 6:
    case 7:
    case 11:
    case 12: return kindB == kindA;
    default: return false;
    }
}

// ---------------------------------------------------------------- placement blocks

int WriteWinPlacementBlock(const void* block, CMemFileStream* stream) {
    if (!stream || !block) return -1;
    const int64_t at = stream->GetCursor();
    if (stream->GetLength() == 0 && !stream->HasBuffer() && stream->EnsureCapacity(0) != 0)
        return -1;
    return stream->WriteRange(at, at + 460, block) > 0 ? 0 : -1;
}

int ReadWinPlacementBlock(void* block, CMemFileStream* stream) {
    if (!stream || !block) return -1;
    const int64_t at = stream->GetCursor();
    return stream->ReadRange(at, at + 460, block) > 0 ? 0 : -1;
}

// ---------------------------------------------------------------- undo and redo

namespace {
// Takes ownership of entry; the oldest entry goes when the stack is full.
void PushOwned(std::vector<CUndoData*>& stack, std::unique_ptr<CUndoData> entry) {
    if (static_cast<int>(stack.size()) > CProject::kUndoLimit - 1) {
        delete stack.front();
        stack.erase(stack.begin());
    }
    stack.push_back(entry.release());
}

// The entry leaves the stack, so its snapshot is handed over, not copied;
// the clips it shares with the project or other entries are copied, so the
// caller gets a timeline it may change.
bool PopFrom(std::vector<CUndoData*>& stack, CUndoData* out) {
    if (stack.empty()) return false;
    std::unique_ptr<CUndoData> top(stack.back());
    stack.pop_back();
    if (out && out != top.get()) {
        out->tag = top->tag;
        out->reserved = top->reserved;
        std::memcpy(out->name, top->name, sizeof out->name);
        out->snapshot.TakeFrom(top->snapshot);
        out->retimed.clear();
        PutBackRetimedClips(&out->snapshot, *top);
        UnshareClips(&out->snapshot);
    }
    return true;
}

bool PeekAt(const std::vector<CUndoData*>& stack, char* name, int* tag) {
    if (stack.empty()) return false;
    if (name) std::memcpy(name, stack.back()->name, sizeof stack.back()->name);
    if (tag) *tag = stack.back()->tag;
    return true;
}

std::unique_ptr<CUndoData> NamedEntry(const char* name) {
    auto entry = std::make_unique<CUndoData>();
    if (name) std::memcpy(entry->name, name, strnlen(name, sizeof entry->name - 1));
    return entry;
}
}  // namespace

// Snapshots share their clips with the project's timeline of the same id
// wherever that one holds the same clip: an edit then costs the snapshot
// only the clips it changed, and consecutive snapshots share what the
// project's timeline kept between them. The project never changes a shared
// clip in place (AssignClip), the snapshots never change theirs.
//
// The project's timeline itself, handed in by a caller that holds it, is
// copied: that caller may go on changing it in place.
void CProject::SnapshotInto(const CTimeline& timeline, CTimeline* into) {
    CLockGuard a(m_pTimelines->m_LockA, 47);
    for (const CTimeline* m : m_pTimelines->RawArray())
        if (m && m != &timeline && m->header.id == timeline.header.id) {
            into->CopyFromSharing(timeline, *m);
            return;
        }
    into->CopyFrom(timeline);
}

int CProject::RecordUndo(const CTimeline* timeline, const char* name, bool clearRedo) {
    if (!timeline) return 0;
    auto entry = NamedEntry(name);
    SnapshotInto(*timeline, &entry->snapshot);
    PushUndoOwned(std::move(entry), clearRedo);
    return 0;
}

int CProject::RecordUndo(CTimeline&& timeline, const char* name, bool clearRedo) {
    RecordUndo(&timeline, name, clearRedo);
    CTimeline().TakeFrom(timeline);  // left empty, as a hand-over leaves it
    return 0;
}

int CProject::RecordMasterUndo(ObjectId timelineId, const char* name, bool clearRedo) {
    auto entry = NamedEntry(name);
    entry->snapshot.header.id = timelineId;
    {
        CLockGuard a(m_pTimelines->m_LockA, 47);
        for (const CTimeline* m : m_pTimelines->RawArray())
            if (m && m->header.id == timelineId) {
                entry->snapshot.CopyFromSharing(*m, *m);
                break;
            }
    }
    PushUndoOwned(std::move(entry), clearRedo);
    return 0;
}

int CProject::RecordRedo(const CTimeline* timeline, const char* name) {
    if (!timeline) return 0;
    auto entry = NamedEntry(name);
    SnapshotInto(*timeline, &entry->snapshot);
    CLockGuard g(m_UndoLock, 0);
    PushOwned(m_RedoList, std::move(entry));
    return 0;
}

int CProject::RecordRedo(CTimeline&& timeline, const char* name) {
    RecordRedo(&timeline, name);
    CTimeline().TakeFrom(timeline);
    return 0;
}

// A recorded edit raises the change counter by two: one for the push, one
// for the record, as callers have always seen it.
void CProject::PushUndoOwned(std::unique_ptr<CUndoData> entry, bool clearRedo) {
    if (clearRedo) ClearRedo();
    {
        CLockGuard g(m_UndoLock, 0);
        PushOwned(m_UndoList, std::move(entry));
    }
    m_nUnsavedChanges += 2;
}

std::unique_ptr<CUndoData> CProject::EntryCopy(const CUndoData& entry) {
    if (!entry.retimed.empty()) {
        // Its snapshot's shared clips are not all what it holds: a copy of
        // its own first.
        CUndoData own;
        own.CopyFrom(entry);
        return EntryCopy(own);
    }
    auto copy = std::make_unique<CUndoData>();
    copy->tag = entry.tag;
    copy->reserved = entry.reserved;
    std::memcpy(copy->name, entry.name, sizeof copy->name);
    SnapshotInto(entry.snapshot, &copy->snapshot);
    return copy;
}

int CProject::PushUndo(const CUndoData* entry, bool clearRedo) {
    if (!entry) return -1;
    if (clearRedo) ClearRedo();
    auto copy = EntryCopy(*entry);
    CLockGuard g(m_UndoLock, 0);
    PushOwned(m_UndoList, std::move(copy));
    ++m_nUnsavedChanges;
    return 0;
}

int CProject::PushRedo(const CUndoData* entry) {
    if (!entry) return -1;
    auto copy = EntryCopy(*entry);
    CLockGuard g(m_UndoLock, 0);
    PushOwned(m_RedoList, std::move(copy));
    return 0;
}

bool CProject::PopUndo(CUndoData* out) {
    CLockGuard g(m_UndoLock, 0);
    return PopFrom(m_UndoList, out);
}

bool CProject::PopRedo(CUndoData* out) {
    CLockGuard g(m_UndoLock, 0);
    return PopFrom(m_RedoList, out);
}

bool CProject::PeekUndo(char* name, int* tag) {
    CLockGuard g(m_UndoLock, 0);
    return PeekAt(m_UndoList, name, tag);
}

bool CProject::PeekRedo(char* name, int* tag) {
    CLockGuard g(m_UndoLock, 0);
    return PeekAt(m_RedoList, name, tag);
}

void CProject::ClearUndo() {
    CLockGuard g(m_UndoLock, 0);
    for (CUndoData* e : m_UndoList) delete e;
    m_UndoList.clear();
    m_UndoList.shrink_to_fit();
}

void CProject::ClearRedo() {
    CLockGuard g(m_UndoLock, 0);
    for (CUndoData* e : m_RedoList) delete e;
    m_RedoList.clear();
    m_RedoList.shrink_to_fit();
}

int CProject::UndoCount() const {
    CLockGuard g(const_cast<CLockObj&>(m_UndoLock), 0);
    return static_cast<int>(m_UndoList.size());
}

int CProject::RedoCount() const {
    CLockGuard g(const_cast<CLockObj&>(m_UndoLock), 0);
    return static_cast<int>(m_RedoList.size());
}
