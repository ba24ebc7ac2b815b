// Project files: open, open a backup, save, save as, new, clear, the
// timeline and repository file sets, removing a timeline or repository, and
// the automatic backup.
//
// Opening reads everything into a staging area first and replaces the open
// project only when the whole set was read: a refused file leaves the open
// project as it was. Saving writes every file of the set under a temporary
// name first; only when all of them are written are the old files kept as
// numbered backups and the new ones renamed into place, the project file
// last. A failed save therefore leaves the previous files intact.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/model/Project.h"
#include "app/model/ProjectFileIo.h"
#include "common/model/Timeline.h"
#include "common/core/MemFileStream.h"
#include "common/core/TraceLog.h"
#include "common/model/RecordStream.h"
#include "platform/core/Paths.h"
#include "platform/core/FixedText.h"

namespace hp = hx::project;

namespace {

constexpr const char* kTrackLimitMessage =
    "This project has been created with a different program version.\nCannot load timeline data!";

// Under the list's own lock empties the list, then deletes every repository
// it held and raises its modification counter by one.
void FreeRepositoryArray(CRepositoryList* list) {
    if (!list) return;
    std::vector<CRepository*> old;
    {
        CLockGuard g(list->m_LockB, 0);
        old.swap(list->RawArray());
    }
    for (CRepository* r : old) delete r;
    list->IncrementModCount();
}

std::string AbsolutePath(const std::string& path) {
    std::string p = hx::normalizeSeparators(path);
    if (!p.empty() && p.front() != '/') {
        std::error_code ec;
        auto abs = std::filesystem::absolute(p, ec);
        if (!ec) p = abs.lexically_normal().string();
    }
    return p;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// An empty stream with its buffer, ready for writes at 0.
bool PrepareStream(CMemFileStream& s) {
    if (s.EnsureCapacity(0) != 0) return false;
    s.SetCursor(0);
    return true;
}

// Writes one record into a fresh stream and from there into tmp.
template <class Record>
int WriteRecordTemp(Record& record, const std::string& tmp, std::string* error) {
    CMemFileStream s;
    if (!PrepareStream(s)) {
        *error = "Out of memory while writing \"" + tmp + "\"";
        return -1;
    }
    if (record.Write(&s) != 0) {
        *error = "Cannot build the content of \"" + tmp + "\"";
        return -1;
    }
    return hp::WriteStreamToTemp(s, tmp, error);
}

// Reads one record file whole; -1 with *error when it cannot be opened or
// its content is damaged.
template <class Record>
int ReadRecordFile(Record& record, const std::string& path, const char* what, std::string* error) {
    CMemFileStream s;
    constexpr bool timeline = requires {
        record.header.trackCount;
    };
    if constexpr (timeline) {
        // Refused before it is loaded: a show's timeline is far smaller.
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(path, ec);
        if (!ec && bytes > static_cast<uintmax_t>(CTimeline::kMaxFileBytes)) {
            *error = std::string("The ") + what + " file \"" + path + "\" holds " +
                std::to_string(bytes >> 20) + " MB; a timeline file holds at most " +
                std::to_string(CTimeline::kMaxFileBytes >> 20) +
                " MB (some 30,000 clips), more than a show holds. It was not opened; nothing "
                "was changed.";
            return -1;
        }
    }
    if (!hp::IsRegularFile(path) || s.Load(path.c_str(), true) != 0) {
        *error = std::string("Cannot read the ") + what + " file \"" + path + "\".";
        return -1;
    }
    if constexpr (timeline)
        s.SetReadAllowance(CTimeline::kReadAllowanceFloor +
                           CTimeline::kReadAllowancePerByte * s.GetLength());
    s.SetCursor(0);
    if (record.Read(&s) != 0) {
        if constexpr (requires { record.header.trackCount; }) {
            if (record.header.trackCount > CTimeline::kMaxTracks || record.header.trackCount < 0) {
                *error = std::string("The ") + what + " file \"" + path + "\" claims " +
                    std::to_string(record.header.trackCount) +
                    " tracks; a timeline holds at most " + std::to_string(CTimeline::kMaxTracks) +
                    ". Nothing was changed.";
                return -1;
            }
        }
        if (s.ReadAllowanceExceeded())
            *error = std::string("The ") + what + " file \"" + path +
                "\" is damaged: its counts ask for far more memory than a file of its size can "
                "hold (" +
                std::to_string(s.ReadAllowance() >> 20) + " MB); nothing was changed.";
        else
            *error = std::string("The ") + what + " file \"" + path +
                "\" is damaged; nothing was changed.";
        return -1;
    }
    return 0;
}

struct PendingFile {
    std::string tmp;
    std::string path;
};

// Two masters of the same name share one file: the later one is written
// over the earlier one's temporary file and the file is committed once.
void AddPending(std::vector<PendingFile>* files, PendingFile f) {
    for (const auto& g : *files)
        if (g.path == f.path) return;
    files->push_back(std::move(f));
}

void DiscardAll(const std::vector<PendingFile>& files) {
    for (const auto& f : files) hp::DiscardTemp(f.tmp);
}

// Writes one file of a set (a record, or the project stream) under a
// temporary name beside final and lists it for the commit; -1 with *error.
template <class Source>
int StageFile(Source& source, const std::string& final, std::vector<PendingFile>* files,
              std::string* error, hp::SaveSteps* steps) {
    PendingFile f{hp::TempPathFor(final), final};
    int rc = 0;
    if constexpr (std::is_same_v<Source, CMemFileStream>)
        rc = hp::WriteStreamToTemp(source, f.tmp, error);
    else
        rc = WriteRecordTemp(source, f.tmp, error);
    if (rc != 0) return -1;
    AddPending(files, std::move(f));
    steps->note();
    return 0;
}

// Renames the staged files into place in order, each replaced file kept as
// backup set keepNumber first when keepNumber >= 0, as one set whose commit
// record lies in recordFolder (the folder of the project file): -1 with
// *error when that fails.
int CommitPending(const std::vector<PendingFile>& files, int keepNumber,
                  const std::string& recordFolder, std::string* error, hp::SaveSteps* steps) {
    std::vector<hp::SetFile> set;
    for (const auto& f : files) set.push_back({f.path, keepNumber});
    return hp::CommitSet(recordFolder, set, error, steps);
}

bool NameOk(const char* field, size_t size) {
    return hx::isPlainName(hx::FieldText(field, size));
}

// The record of a list with that id, when it is still there at the same
// address; the caller holds the list's lock A.
template <class List>
typename List::Element* StillListed(List* list, const void* record, ObjectId id) {
    for (auto* r : list->RawArray())
        if (r == record && r->header.id == id) return r;
    return nullptr;
}

// The list lock lets anyone take it who asks first, so a thread that takes it
// again and again would keep a waiting edit out for several turns: after each
// turn the waiters go first (for a few milliseconds at most).
void LetWaitersIn(const CLockObj& lock) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (lock.Waiters() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

struct ListedRecord {
    const void* record;
    ObjectId id;
    std::string name;
};

// The bytes CTimeline::Write makes of a master timeline, made a track at a
// time: each piece under the list's lock, the lock's waiters let in between.
// A timeline stored anew meanwhile (its track list changed) is begun again;
// after three such starts it is made in one turn. -1 with *gone when the
// timeline left the list.
int WriteTimelineInTurns(CTimelineList* list, const ListedRecord& l, CMemFileStream& out,
                         bool* gone) {
    auto listed = [&]() -> CTimeline* {
        CTimeline* t = StillListed(list, l.record, l.id);
        if (!t) *gone = true;
        return t;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (out.SetLength(0) != 0) return -1;
        out.SetCursor(0);
        std::vector<CTrack*> tracks;
        int tracksMod = 0;
        {
            CLockGuard a(list->m_LockA, 31);
            CTimeline* t = listed();
            if (!t) return -1;
            CTimelineData h = t->header;
            h.trackCount = t->tracks.GetSize();
            h.markCount = t->marks.GetSize();
            if (hx::model::WriteSizedRecord(&out, &h, sizeof h) != 0) return -1;
            CLockGuard b(t->tracks.m_LockB, 0);
            tracks = t->tracks.RawArray();
            tracksMod = t->tracks.GetModCount();
        }
        bool same = true;
        for (size_t i = 0; i < tracks.size() && same; ++i) {
            if (!tracks[i]) continue;
            LetWaitersIn(list->m_LockA);
            CLockGuard a(list->m_LockA, 31);
            CTimeline* t = listed();
            if (!t) return -1;
            CLockGuard b(t->tracks.m_LockB, 0);
            same = t->tracks.GetModCount() == tracksMod && t->tracks.RawArray() == tracks;
            if (same && tracks[i]->Write(&out) != 0) return -1;
        }
        if (!same) continue;
        LetWaitersIn(list->m_LockA);
        CLockGuard a(list->m_LockA, 31);
        CTimeline* t = listed();
        if (!t) return -1;
        if (t->tracks.GetModCount() != tracksMod) continue;
        return t->marks.WriteItems(&out);
    }
    if (out.SetLength(0) != 0) return -1;
    out.SetCursor(0);
    CLockGuard a(list->m_LockA, 31);
    CTimeline* t = listed();
    return t ? t->Write(&out) : -1;
}

// Stages a whole set into files (the automatic backup, which runs beside
// the operator): under both list locks the project stream (writeProject),
// then every repository and every timeline, then the project stream as
// projectPath. A record's file is finalPath(isTimeline, name); no path
// refuses the set. Stops at the first failure: -1, *error saying why where a
// write could.
//
// The list locks are given up between records (record: the stream each is
// made in), so an edit waits for one record's bytes at most, not for the
// whole show; each record is taken as it is then, under the names the
// project stream lists. A record removed meanwhile refuses the set, so no
// set ever lacks a file its project lists.
template <class WriteProject, class FinalPath>
int StageSet(CTimelineList* timelines, CRepositoryList* repositories, CMemFileStream& project,
             WriteProject writeProject, FinalPath finalPath, const std::string& projectPath,
             std::vector<PendingFile>* files, std::string* error, hp::SaveSteps* steps,
             CMemFileStream& record) {
    std::vector<ListedRecord> listedTimelines, listedRepositories;
    int rc = 0;
    {
        CLockGuard a(timelines->m_LockA, 31);
        CLockGuard b(repositories->m_LockA, 32);
        if (writeProject(&project) != 0) rc = -1;
        if (rc == 0) {
            for (CTimeline* t : timelines->RawArray())
                if (t)
                    listedTimelines.push_back(
                        {t, t->header.id, hx::FieldText(t->header.name, sizeof t->header.name)});
            for (CRepository* r : repositories->RawArray())
                if (r)
                    listedRepositories.push_back(
                        {r, r->header.id, hx::FieldText(r->header.name, sizeof r->header.name)});
        }
    }
    // One record at a time: its bytes are made under the list's lock into a
    // stream kept for the whole set (no per-object copies, no fresh memory),
    // and written to its file after the lock is given up.
    const std::string changed = "the show changed while its backup was written";
    auto stageListed = [&](auto* list, int tag, const ListedRecord& l, bool timeline,
                           auto&& writeLocked) {
        const std::optional<std::string> final = finalPath(timeline, l.name);
        if (!final) return -1;
        if (!PrepareStream(record) || record.SetLength(0) != 0) {
            *error = "Out of memory while writing \"" + *final + "\"";
            return -1;
        }
        {
            CLockGuard a(list->m_LockA, tag);
            auto* r = StillListed(list, l.record, l.id);
            if (!r) {
                *error = changed;
                return -1;
            }
            if (writeLocked(*r) != 0) {
                *error = "Cannot build the content of \"" + *final + "\"";
                return -1;
            }
        }
        LetWaitersIn(list->m_LockA);
        return StageFile(record, *final, files, error, steps);
    };
    for (const ListedRecord& l : listedRepositories) {
        if (rc != 0) break;
        rc = stageListed(repositories, 32, l, false, [&](CRepository& r) {
            CLockGuard rl(r.lock, 34);
            return r.Write(&record);
        });
    }
    for (const ListedRecord& l : listedTimelines) {
        if (rc != 0) break;
        const std::optional<std::string> final = finalPath(true, l.name);
        if (!final) {
            rc = -1;
            break;
        }
        bool gone = false;
        if (!PrepareStream(record) || WriteTimelineInTurns(timelines, l, record, &gone) != 0) {
            *error = gone ? changed : "Cannot build the content of \"" + *final + "\"";
            rc = -1;
            break;
        }
        LetWaitersIn(timelines->m_LockA);
        rc = StageFile(record, *final, files, error, steps);
    }
    if (rc == 0) rc = StageFile(project, projectPath, files, error, steps);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------- record files

namespace {

// One record file written in place: a temporary file first, the replaced
// file kept as the backup of the current number, then the rename.
template <class Record>
int SaveRecordToFile(Record* record, const char* path, int backupNumber) {
    if (!record || !path) return -1;
    const std::string p = path;
    const std::string tmp = hp::TempPathFor(p);
    std::string error;
    if (WriteRecordTemp(*record, tmp, &error) != 0) {
        AddTrace(error + "\r\n", 1, 30);
        return -1;
    }
    const std::string backup = hp::BackupPath(hp::StemOf(p), backupNumber);
    if (backup != p) hp::KeepAsBackup(p, backup);
    return hp::CommitTemp(tmp, p, &error);
}

// Reads a record file into a fresh object and hands its content over to
// record only when the whole file was read: a timeline's tracks move across
// without a second copy, so a load costs what one reading of the file does.
template <class Record>
int LoadRecordFile(Record* record, const char* path, const char* what) {
    if (!record || !path) return -1;
    auto fresh = std::make_unique<Record>();
    std::string error;
    if (ReadRecordFile(*fresh, path, what, &error) != 0) {
        AddTrace(error + "\r\n", 1, 30);
        return -1;
    }
    if constexpr (requires { record->TakeFrom(*fresh); })
        record->TakeFrom(*fresh);
    else
        record->CopyFrom(*fresh);
    return 0;
}

}  // namespace

int SaveTimelineToFile(CTimeline* timeline, const char* path, int backupNumber) {
    return SaveRecordToFile(timeline, path, backupNumber);
}
int SaveRepositoryToFile(CRepository* repository, const char* path, int backupNumber) {
    return SaveRecordToFile(repository, path, backupNumber);
}
int LoadTimelineFile(CTimeline* timeline, const char* path) {
    return LoadRecordFile(timeline, path, "timeline");
}
int LoadRepositoryFile(CRepository* repository, const char* path) {
    return LoadRecordFile(repository, path, "repository");
}

// ---------------------------------------------------------------- track caps and list removal

namespace {
int CapTracksOfKind(CTimeline* timeline, int kind, int max) {
    if (!timeline) return 0;
    std::vector<CTrack*> removed;
    {
        CLockGuard g(timeline->tracks.m_LockB, 0);
        auto& arr = timeline->tracks.RawArray();
        int seen = 0;
        for (size_t i = 0; i < arr.size();) {
            if (arr[i] && arr[i]->header.kind == kind && ++seen > max) {
                removed.push_back(arr[i]);
                arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
    }
    if (!removed.empty()) timeline->tracks.IncrementModCount();
    for (CTrack* t : removed) delete t;
    timeline->header.trackCount = timeline->tracks.GetSize();
    return static_cast<int>(removed.size());
}
}  // namespace

int CapVideoTracks(CTimeline* timeline, int max) {
    return CapTracksOfKind(timeline, kTrackVideo, max);
}
int CapAudioTracks(CTimeline* timeline, int max) {
    return CapTracksOfKind(timeline, kTrackAudio, max);
}
int CapDmxTracks(CTimeline* timeline, int max) {
    return CapTracksOfKind(timeline, kTrackDmx, max);
}

template <class List>
static int RemoveFirstById(List* list, ObjectId id) {
    if (!list) return -1;
    typename List::Element* victim = nullptr;
    {
        CLockGuard g(list->m_LockB, 0);
        auto& arr = list->RawArray();
        for (size_t i = 0; i < arr.size(); ++i)
            if (arr[i] && arr[i]->header.id == id) {
                victim = arr[i];
                arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    if (victim) {
        list->IncrementModCount();
        delete victim;
    }
    return 0;
}

int RemoveTimelineById(CTimelineList* list, ObjectId id) {
    return RemoveFirstById(list, id);
}
int RemoveRepositoryById(CRepositoryList* list, ObjectId id) {
    return RemoveFirstById(list, id);
}

// ---------------------------------------------------------------- staged open

struct CProject::Staged {
    CProjectData header{};
    std::string projectFolder;  // with '/'
    std::vector<std::unique_ptr<CTimeline>> timelines;
    std::vector<std::unique_ptr<CRepository>> repositories;
    CDeviceMode modes[kProjectModeBlocks];
    int modesRead = 0;
    std::vector<std::pair<std::string, std::string>> messages;  // text, caption
    std::vector<MissingEntry> missing;
};

namespace {

// Reads the timeline or repository file of the entry name. The stored header
// carries the name the next save writes under; an unnamed one keeps the name
// of its entry, and one that is not a plain name refuses the file. Null with
// *error when refused.
template <class Record>
std::unique_ptr<Record> ReadNamedRecord(const std::string& name, const std::string& path,
                                        const char* what, std::string* error) {
    auto r = std::make_unique<Record>();
    hx::CopyText(r->header.name, sizeof r->header.name, name);
    if (ReadRecordFile(*r, path, what, error) != 0) return nullptr;
    if (r->header.name[0] == '\0') hx::CopyText(r->header.name, sizeof r->header.name, name);
    if (!NameOk(r->header.name, sizeof r->header.name)) {
        *error = std::string("The ") + what + " file \"" + path + "\" names its " + what + " \"" +
            hx::FieldText(r->header.name, sizeof r->header.name) +
            "\", which is not a valid file name; nothing was changed.";
        return nullptr;
    }
    return r;
}

// Notes a listed file that is not there: it stays listed (see MissingFiles).
void NoteMissing(bool timeline, size_t position, const std::string& name, const std::string& path,
                 std::vector<CProject::MissingEntry>* missing) {
    AddTrace("File: " + path + " Not Found! The project keeps it in its list.\r\n", 1, 10);
    missing->push_back({timeline, position, name, path});
}

// Reads the named timelines from folder; missing files are noted in
// *missing and skipped, unreadable or damaged ones refuse the whole set.
int LoadTimelineSet(const std::vector<std::string>& names, const std::string& folder,
                    const std::string& suffix, std::vector<std::unique_ptr<CTimeline>>* out,
                    std::vector<std::pair<std::string, std::string>>* messages,
                    std::vector<CProject::MissingEntry>* missing, const TrackLimits& limits,
                    std::string* error) {
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string path = folder + name + suffix;
        if (!hp::Exists(path)) {
            NoteMissing(true, i, name, path, missing);
            continue;
        }
        auto t = ReadNamedRecord<CTimeline>(name, path, "timeline", error);
        if (!t) return -1;
        const int cut = CapVideoTracks(t.get(), limits.maxVideo) +
            CapAudioTracks(t.get(), limits.maxAudio) + CapDmxTracks(t.get(), limits.maxDmx);
        if (cut > 0) messages->emplace_back(kTrackLimitMessage, "Error");
        out->push_back(std::move(t));
    }
    return 0;
}

int LoadRepositorySet(const std::vector<std::string>& names, const std::string& folder,
                      const std::string& suffix, std::vector<std::unique_ptr<CRepository>>* out,
                      std::vector<CProject::MissingEntry>* missing, std::string* error) {
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string path = folder + name + suffix;
        if (!hp::Exists(path)) {
            NoteMissing(false, i, name, path, missing);
            continue;
        }
        auto r = ReadNamedRecord<CRepository>(name, path, "repository", error);
        if (!r) return -1;
        out->push_back(std::move(r));
    }
    return 0;
}

std::vector<std::string> EntryNames(const CProjectFileList* entries) {
    std::vector<std::string> names;
    CLockGuard g(entries->m_LockB, 0);
    for (const CProjectFileData* e : entries->RawArray())
        if (e) names.push_back(hx::FieldText(e->name, sizeof e->name - 1));
    return names;
}

}  // namespace

int CProject::LoadStaged(const char* pathText, bool asCopy, Staged* st) {
    const std::string path = AbsolutePath(pathText);
    RecoverFolder(hx::folderPart(path));
    CMemFileStream s;
    if (!hp::IsRegularFile(path) || s.Load(path.c_str(), true) != 0) {
        SetError("\"" + path + "\" cannot be read.");
        return -1;
    }
    const int64_t length = s.GetLength();
    const uint8_t* data = s.Data();
    auto damaged = [&](const std::string& why) {
        SetError("\"" + path + "\" is damaged: " + why + ".");
        return -1;
    };

    // Header: an older, shorter header keeps zeros for what it lacks.
    std::memset(static_cast<void*>(&st->header), 0, sizeof st->header);
    int32_t n = 0;
    if (length < 4) return damaged("the header is missing");
    std::memcpy(&n, data, 4);
    if (n < 4 || n > kProjectHeaderSize)
        return damaged("the header size " + std::to_string(n) + " is not valid");
    if (length < n) return damaged("the file ends inside its header");
    std::memcpy(&st->header, data, static_cast<size_t>(n));
    if (asCopy && std::memcmp(st->header.m_szExtension, ".hxpj", 6) != 0)
        return damaged("it is not a project file");

    const int32_t t = st->header.m_nTimelineCount;
    const int32_t r = st->header.m_nRepositoryCount;
    if (t < 0 || r < 0 || static_cast<int64_t>(t) + r > (length - n) / 4)
        return damaged("the timeline and repository counts do not fit the file");

    // Entries, each int32 size (at most 264) and the record.
    std::vector<std::string> names[2];
    int64_t at = n;
    for (int list = 0; list < 2; ++list) {
        const int32_t count = list == 0 ? t : r;
        for (int32_t i = 0; i < count; ++i) {
            int32_t m = 0;
            if (length - at < 4) return damaged("the file ends inside its entry list");
            std::memcpy(&m, data + at, 4);
            at += 4;
            if (m < 0 || m > kProjectEntrySize || length - at < m)
                return damaged("an entry of the file list has a size of " + std::to_string(m));
            CProjectFileData e{};
            std::memcpy(&e, data + at, static_cast<size_t>(m));
            at += m;
            const std::string name = hx::FieldText(e.name, sizeof e.name - 1);
            if (!hx::isPlainName(name))
                return damaged("the entry \"" + name + "\" is not a valid file name");
            names[list].push_back(name);
        }
    }

    // Device modes: a block that is not there keeps the present mode.
    st->modes[0] = m_OutputMode;
    for (int i = 0; i < 4; ++i) st->modes[i + 1] = m_InputModes[i];
    s.SetCursor(at);
    const int wanted = asCopy ? 1 : kProjectModeBlocks;
    for (int i = 0; i < wanted && s.GetCursor() < length; ++i) {
        if (ReadDeviceModeBlock(&st->modes[i], &s) != 0)
            return damaged("a video mode block is damaged");
        ++st->modesRead;
    }

    // The project's files are the ones beside the opened file, wherever the
    // header says the project used to be.
    const std::string folder = hx::folderPart(path);
    const std::string folderName = hx::fileNamePart(folder);
    const std::string base = hx::folderPart(folder);
    if (folder.empty() || base.empty() || !hx::isPlainName(folderName)) {
        SetError("\"" + path + "\" does not lie in a project folder.");
        return -1;
    }
    if (base.size() + 1 >= sizeof st->header.m_szBaseFolder) {
        SetError("The folder of \"" + path + "\" is too long.");
        return -1;
    }
    hx::CopyText(st->header.m_szBaseFolder, sizeof st->header.m_szBaseFolder, WithSlash(base));
    if (hx::FieldText(st->header.m_szName, sizeof st->header.m_szName) != folderName) {
        AddTrace("Project \"" + hx::FieldText(st->header.m_szName, sizeof st->header.m_szName) +
                     "\" opened from the folder \"" + folderName +
                     "\": the folder's name is used.\r\n",
                 1, 30);
        hx::CopyText(st->header.m_szName, sizeof st->header.m_szName, folderName);
    }
    const std::string versionName =
        hx::FieldText(st->header.m_szVersionName, sizeof st->header.m_szVersionName);
    if (!versionName.empty() && !hx::isPlainName(versionName))
        std::memset(st->header.m_szVersionName, 0, sizeof st->header.m_szVersionName);
    st->projectFolder = WithSlash(folder);

    const std::string suffix = asCopy ? hp::SuffixOf(path) : ".Hxt";
    const std::string repoSuffix = asCopy ? hp::SuffixOf(path) : ".Hxr";
    std::string error;
    if (LoadTimelineSet(names[0], st->projectFolder + "Database/Timeline/", suffix, &st->timelines,
                        &st->messages, &st->missing, m_Limits, &error) != 0 ||
        LoadRepositorySet(names[1], st->projectFolder + "Database/Repository/", repoSuffix,
                          &st->repositories, &st->missing, &error) != 0) {
        SetError(error);
        return -1;
    }
    return 0;
}

void CProject::RecoverFolder(const std::string& folder) {
    if (folder.empty()) return;
    // Not while a save or an automatic backup of this process is between
    // its staged files and its renames.
    std::unique_lock<std::timed_mutex> g(m_FileMutex, std::chrono::seconds(10));
    if (!g.owns_lock()) {
        AddTrace("Open: a save still running; interrupted saves of \"" + folder +
                     "\" not checked.\r\n",
                 1, 30);
        return;
    }
    std::string note;
    if (hp::RecoverInterruptedSave(folder, &note) != 0) AddTrace(note + "\r\n", 1, 30);
}

void CProject::ClearMasters() {
    {
        CLockGuard g(m_pTimelines->m_LockA, 29);
        m_pTimelines->RemoveAll();
    }
    TimelinesChanged();
    {
        CLockGuard g(m_pRepositories->m_LockA, 30);
        FreeRepositoryArray(m_pRepositories);
    }
}

void CProject::CommitStaged(Staged* st) {
    Clear();
    SetMissing(true, true, std::move(st->missing));
    m_Header = st->header;
    {
        CLockGuard a(m_pTimelines->m_LockA, 35);
        CLockGuard b(m_pTimelines->m_LockB, 0);
        for (auto& t : st->timelines) m_pTimelines->RawArray().push_back(t.release());
        m_pTimelines->IncrementModCount();
    }
    TimelinesChanged();
    {
        CLockGuard a(m_pRepositories->m_LockA, 33);
        CLockGuard b(m_pRepositories->m_LockB, 0);
        for (auto& r : st->repositories) m_pRepositories->RawArray().push_back(r.release());
        m_pRepositories->IncrementModCount();
    }
    m_Header.m_nTimelineCount = m_pTimelines->GetSize();
    m_Header.m_nRepositoryCount = m_pRepositories->GetSize();
    for (int i = 0; i < st->modesRead; ++i) {
        if (i == 0)
            m_OutputMode = st->modes[0];
        else
            m_InputModes[i - 1] = st->modes[i];
    }
}

int CProject::Open(const char* path) {
    if (!path) return -1;
    Staged st;
    if (LoadStaged(path, false, &st) != 0) return -1;
    CommitStaged(&st);
    CreateFolderTree();
    m_nEditGeneration = 0;
    m_nBackupGeneration = 0;
    m_nUnsavedChanges = 0;
    SetError({});
    for (const auto& [text, caption] : st.messages) ShowMessage(text, caption, 1);
    return 0;
}

int CProject::OpenCopy(const char* path) {
    if (!path) return -1;
    Staged st;
    if (LoadStaged(path, true, &st) != 0) return -1;
    CommitStaged(&st);
    // A restored backup differs from the project file: ask before closing.
    m_nUnsavedChanges = 1;
    m_nBackupGeneration = m_nEditGeneration.load();
    SetError({});
    for (const auto& [text, caption] : st.messages) ShowMessage(text, caption, 1);
    return 0;
}

int CProject::OpenTimelines(const CProjectFileList* entries, const char* folder,
                            const char* suffix) {
    if (!entries) return -1;
    std::vector<std::string> names = EntryNames(entries);
    for (const auto& name : names)
        if (!hx::isPlainName(name)) {
            SetError("\"" + name + "\" is not a valid timeline name.");
            return -1;
        }
    const std::string dir = folder ? WithSlash(hx::normalizeSeparators(folder)) : TimelineFolder();
    const std::string ext = (suffix && *suffix) ? suffix : ".Hxt";
    std::vector<std::unique_ptr<CTimeline>> loaded;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<MissingEntry> missing;
    std::string error;
    if (LoadTimelineSet(names, dir, ext, &loaded, &messages, &missing, m_Limits, &error) != 0) {
        SetError(error);
        return -1;
    }
    SetMissing(true, false, std::move(missing));
    {
        CLockGuard a(m_pTimelines->m_LockA, 35);
        m_pTimelines->RemoveAll();
        CLockGuard b(m_pTimelines->m_LockB, 0);
        for (auto& t : loaded) m_pTimelines->RawArray().push_back(t.release());
        m_Header.m_nTimelineCount = static_cast<int32_t>(m_pTimelines->RawArray().size());
    }
    TimelinesChanged();
    for (const auto& [text, caption] : messages) ShowMessage(text, caption, 1);
    return 0;
}

int CProject::OpenRepositories(const CProjectFileList* entries, const char* folder,
                               const char* suffix) {
    if (!entries) return -1;
    std::vector<std::string> names = EntryNames(entries);
    for (const auto& name : names)
        if (!hx::isPlainName(name)) {
            SetError("\"" + name + "\" is not a valid repository name.");
            return -1;
        }
    const std::string dir =
        folder ? WithSlash(hx::normalizeSeparators(folder)) : RepositoryFolder();
    const std::string ext = (suffix && *suffix) ? suffix : ".Hxr";
    std::vector<std::unique_ptr<CRepository>> loaded;
    std::vector<MissingEntry> missing;
    std::string error;
    if (LoadRepositorySet(names, dir, ext, &loaded, &missing, &error) != 0) {
        SetError(error);
        return -1;
    }
    SetMissing(false, true, std::move(missing));
    CLockGuard a(m_pRepositories->m_LockA, 33);
    FreeRepositoryArray(m_pRepositories);
    CLockGuard b(m_pRepositories->m_LockB, 0);
    for (auto& r : loaded) m_pRepositories->RawArray().push_back(r.release());
    m_Header.m_nRepositoryCount = static_cast<int32_t>(m_pRepositories->RawArray().size());
    return 0;
}

// ---------------------------------------------------------------- save

// Header and entry lists (and the device modes when withModes) into stream;
// the caller holds both list locks.
int CProject::WriteProjectStream(CMemFileStream* s, bool withModes) {
    std::vector<std::string> timelines, repositories;
    for (const CTimeline* t : m_pTimelines->RawArray())
        timelines.push_back(t ? hx::FieldText(t->header.name, sizeof t->header.name) : "");
    for (const CRepository* r : m_pRepositories->RawArray())
        repositories.push_back(r ? hx::FieldText(r->header.name, sizeof r->header.name) : "");
    m_Header.m_nTimelineCount = static_cast<int32_t>(timelines.size());
    m_Header.m_nRepositoryCount = static_cast<int32_t>(repositories.size());
    timelines = EntryNamesWithMissing(true, std::move(timelines));
    repositories = EntryNamesWithMissing(false, std::move(repositories));
    CProjectData h = m_Header;
    h.m_nSize = kProjectHeaderSize;
    std::memcpy(h.m_szExtension, ".hxpj", 6);
    h.m_nTimelineCount = static_cast<int32_t>(timelines.size());
    h.m_nRepositoryCount = static_cast<int32_t>(repositories.size());
    if (hx::model::WriteRaw(s, &h, sizeof h) != 0) return -1;
    auto writeEntry = [&](const std::string& name) {
        CProjectFileData e{};
        std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
        return hx::model::WriteSizedRecord(s, &e, sizeof e);
    };
    for (const std::vector<std::string>* list : {&timelines, &repositories})
        for (const std::string& name : *list)
            if (writeEntry(name) != 0) return -1;
    if (withModes) {
        if (WriteDeviceModeBlock(&m_OutputMode, s) != 0) return -1;
        for (const CDeviceMode& m : m_InputModes)
            if (WriteDeviceModeBlock(&m, s) != 0) return -1;
    }
    return 0;
}

CProjectSave::CProjectSave() = default;
CProjectSave::~CProjectSave() = default;

namespace {
// A repository holding source's clips themselves, shared (CComponent::Share):
// what a save writes, never edited. The caller holds source's lock.
CRepository* SharingCopy(const CRepository& source) {
    auto* r = new CRepository();
    r->header = source.header;
    std::memcpy(r->extension, source.extension, sizeof r->extension);
    CLockGuard sa(source.clips.m_LockA, 0);
    CLockGuard b(r->clips.m_LockB, 0);
    auto& into = r->clips.RawArray();
    into.reserve(source.clips.RawArray().size());
    for (CComponent* c : source.clips.RawArray()) into.push_back(CComponent::Share(c));
    r->clips.IncrementModCount();
    return r;
}
}  // namespace

std::shared_ptr<CProjectSave> CProject::PrepareSave(const char* pathText) {
    if (!pathText) {
        SetError("Project not saved: no file was given.");
        return nullptr;
    }
    if (!hx::isPlainName(Name())) {
        SetError("Project not saved: the project name \"" + Name() +
                 "\" is not a valid file name.");
        return nullptr;
    }
    auto save = std::make_shared<CProjectSave>();
    save->path = AbsolutePath(pathText);
    save->timelineFolder = TimelineFolder();
    save->repositoryFolder = RepositoryFolder();
    save->projectFile = std::make_unique<CMemFileStream>();
    if (!PrepareStream(*save->projectFile)) {
        SetError("Project not saved: out of memory.");
        return nullptr;
    }
    CLockGuard a(m_pTimelines->m_LockA, 31);
    CLockGuard b(m_pRepositories->m_LockA, 32);
    // Everything that becomes a file name must be a plain name.
    for (const CTimeline* t : m_pTimelines->RawArray())
        if (t && !NameOk(t->header.name, sizeof t->header.name)) {
            SetError("Project not saved: the timeline name \"" +
                     hx::FieldText(t->header.name, sizeof t->header.name) +
                     "\" is not a valid file name.");
            return nullptr;
        }
    for (const CRepository* r : m_pRepositories->RawArray())
        if (r && !NameOk(r->header.name, sizeof r->header.name)) {
            SetError("Project not saved: the repository name \"" +
                     hx::FieldText(r->header.name, sizeof r->header.name) +
                     "\" is not a valid file name.");
            return nullptr;
        }
    CreateFolderTree();
    save->unsaved = m_nUnsavedChanges.load();
    save->generation = m_nEditGeneration.load();
    save->projectSerial = m_nProjectSerial.load();
    if (WriteProjectStream(save->projectFile.get(), true) != 0) {
        SetError("Project not saved: the project file could not be built.");
        return nullptr;
    }
    // The records as they stand, their clips shared with the project's: a
    // clip shared is never changed in place (its holders put a copy in its
    // place first), so the write reads what the operator saw at this moment
    // while the project goes on being edited.
    {
        CLockGuard tb(save->timelines.m_LockB, 0);
        for (CTimeline* t : m_pTimelines->RawArray()) {
            if (!t) continue;
            auto* copy = new CTimeline();
            copy->CopyFromSharing(*t, *t);
            save->timelines.RawArray().push_back(copy);
        }
    }
    CLockGuard rb(save->repositories.m_LockB, 0);
    for (CRepository* r : m_pRepositories->RawArray()) {
        if (!r) continue;
        CLockGuard rl(r->lock, 34);
        save->repositories.RawArray().push_back(SharingCopy(*r));
    }
    return save;
}

int CProject::WriteSave(CProjectSave& save) {
    // After an automatic backup under way, never beside it.
    std::lock_guard<std::timed_mutex> g(m_FileMutex);
    const int number = hp::ChooseBackupNumber(hp::StemOf(save.path));
    m_nBackupNumber = number;
    std::vector<PendingFile> files;
    std::string error;
    hp::SaveSteps steps(m_SaveStepHook);
    int rc = 0;
    for (CRepository* r : save.repositories.RawArray())
        if (rc == 0 && r)
            rc = StageFile(*r,
                           save.repositoryFolder +
                               hx::FieldText(r->header.name, sizeof r->header.name) + ".Hxr",
                           &files, &error, &steps);
    for (CTimeline* t : save.timelines.RawArray())
        if (rc == 0 && t)
            rc = StageFile(*t,
                           save.timelineFolder +
                               hx::FieldText(t->header.name, sizeof t->header.name) + ".Hxt",
                           &files, &error, &steps);
    if (rc == 0) rc = StageFile(*save.projectFile, save.path, &files, &error, &steps);
    // The clips are the project's again alone: edits no longer copy them.
    save.timelines.RemoveAll();
    save.repositories.RemoveAll();
    if (rc != 0) {
        DiscardAll(files);
        save.error =
            error.rfind("Project not saved", 0) == 0 ? error : "Project not saved: " + error;
        save.result = -1;
        return -1;
    }
    // Every file is written: keep the replaced ones as backup set <number>
    // and move the new ones in, the project file last.
    if (CommitPending(files, number, hx::folderPart(save.path), &error, &steps) != 0) {
        save.error = "Project not saved completely: " + error;
        save.result = -1;
        return -1;
    }
    save.result = 0;
    return 0;
}

int CProject::FinishSave(const CProjectSave& save) {
    if (save.result != 0) {
        SetError(save.error.empty() ? std::string("Project not saved.") : save.error);
        return -1;
    }
    SetError({});
    // Another project since (opened, made, cleared): its counters are its own.
    if (save.projectSerial != m_nProjectSerial.load()) return 0;
    // What was counted when the set was taken is saved; what came after
    // is not. An edit of the records since (the generation moved) leaves
    // the project unsaved whatever the count says.
    const bool editedSince = m_nEditGeneration.load() != save.generation;
    int32_t unsaved = m_nUnsavedChanges.load();
    int32_t left = 0;
    do {
        left = std::max(unsaved - save.unsaved, editedSince ? 1 : 0);
    } while (!m_nUnsavedChanges.compare_exchange_weak(unsaved, left));
    int32_t generation = save.generation;
    if (m_nEditGeneration.compare_exchange_strong(generation, 0)) m_nBackupGeneration = 0;
    return 0;
}

int CProject::Save(const char* path) {
    const std::shared_ptr<CProjectSave> save = PrepareSave(path);
    if (!save) return -1;
    WriteSave(*save);
    return FinishSave(*save);
}

namespace {
// A base folder given by the caller: absolute, '/' separators, ending with
// '/', and short enough for the header.
bool MakeBaseFolder(const char* given, std::string* out) {
    std::string base = WithSlash(AbsolutePath(hx::mapWindowsPath(given)));
    if (base.size() >= 260) return false;
    *out = base;
    return true;
}
}  // namespace

int CProject::MoveTo(const char* baseFolder, const char* name) {
    std::string base = BaseFolder();
    std::string newName = Name();
    if (baseFolder && !MakeBaseFolder(baseFolder, &base)) {
        SetError("Project not saved: the folder \"" + std::string(baseFolder) +
                 "\" is not usable.");
        return -1;
    }
    if (name) {
        if (!hx::isPlainName(name) || std::strlen(name) >= sizeof m_Header.m_szName) {
            SetError("Project not saved: \"" + std::string(name) +
                     "\" is not a valid project name.");
            return -1;
        }
        newName = name;
    }
    CLockGuard g(m_Lock, 27);
    hx::CopyText(m_Header.m_szBaseFolder, sizeof m_Header.m_szBaseFolder, base);
    hx::CopyText(m_Header.m_szName, sizeof m_Header.m_szName, newName);
    CreateFolderTree();
    return 0;
}

int CProject::SaveAs(const char* baseFolder, const char* name) {
    const std::string oldBase = BaseFolder(), oldName = Name();
    if (MoveTo(baseFolder, name) != 0) return -1;
    if (Save(ProjectFilePath().c_str()) != 0) {
        const std::string error = GetLastError();
        CLockGuard g(m_Lock, 27);
        hx::CopyText(m_Header.m_szBaseFolder, sizeof m_Header.m_szBaseFolder, oldBase);
        hx::CopyText(m_Header.m_szName, sizeof m_Header.m_szName, oldName);
        SetError(error);
        return -1;
    }
    return 0;
}

int CProject::New(const char* baseFolder, const char* name) {
    std::string base;
    if (baseFolder && !MakeBaseFolder(baseFolder, &base)) {
        SetError("Cannot create the project: the folder \"" + std::string(baseFolder) +
                 "\" is not usable.");
        return -1;
    }
    if (name && (!hx::isPlainName(name) || std::strlen(name) >= sizeof m_Header.m_szName)) {
        SetError("Cannot create the project: \"" + std::string(name) +
                 "\" is not a valid project name.");
        return -1;
    }
    Clear();
    CLockGuard g(m_Lock, 27);
    m_nUnsavedChanges = 0;
    m_nEditGeneration = 0;
    m_nBackupGeneration = 0;
    m_Header.SetDefaults();
    if (baseFolder) hx::CopyText(m_Header.m_szBaseFolder, sizeof m_Header.m_szBaseFolder, base);
    if (name) hx::CopyText(m_Header.m_szName, sizeof m_Header.m_szName, name);
    CreateFolderTree();
    return Save(ProjectFilePath().c_str());
}

int CProject::Clear() {
    ++m_nProjectSerial;
    ClearUndo();
    ClearRedo();
    ClearMasters();
    SetMissing(true, true, {});
    std::memset(static_cast<void*>(&m_Header), 0, sizeof m_Header);
    return 0;
}

void CProject::SetMissing(bool timelines, bool repositories, std::vector<MissingEntry> missing) {
    std::lock_guard<std::mutex> g(m_MissingMutex);
    std::erase_if(m_Missing,
                  [&](const MissingEntry& m) { return m.timeline ? timelines : repositories; });
    for (MissingEntry& m : missing) m_Missing.push_back(std::move(m));
    std::stable_sort(m_Missing.begin(), m_Missing.end(),
                     [](const MissingEntry& a, const MissingEntry& b) {
                         return a.timeline != b.timeline ? a.timeline : a.position < b.position;
                     });
}

std::vector<CProject::MissingEntry> CProject::MissingFiles() const {
    std::lock_guard<std::mutex> g(m_MissingMutex);
    return m_Missing;
}

bool CProject::ListsMissing(bool timeline, const std::string& name) const {
    std::lock_guard<std::mutex> g(m_MissingMutex);
    return std::any_of(m_Missing.begin(), m_Missing.end(), [&](const MissingEntry& m) {
        return m.timeline == timeline && m.name == name;
    });
}

void CProject::ForgetMissingFiles() {
    {
        std::lock_guard<std::mutex> g(m_MissingMutex);
        if (m_Missing.empty()) return;
        m_Missing.clear();
    }
    ++m_nUnsavedChanges;
    ++m_nEditGeneration;
}

std::vector<std::string> CProject::EntryNamesWithMissing(bool timelines,
                                                         std::vector<std::string> names) const {
    std::lock_guard<std::mutex> g(m_MissingMutex);
    for (const MissingEntry& m : m_Missing) {
        // A timeline of that name made since owns the name (and its file).
        if (m.timeline != timelines || std::find(names.begin(), names.end(), m.name) != names.end())
            continue;
        names.insert(names.begin() +
                         static_cast<std::ptrdiff_t>(std::min(m.position, names.size())),
                     m.name);
    }
    return names;
}

int CProject::SaveAllTimelines(const char* suffix) {
    CTimelineList copies;
    {
        CLockGuard g(m_pTimelines->m_LockA, 31);
        copies.CopyFrom(*m_pTimelines);
    }
    const std::string ext = suffix ? suffix : ".Hxt";
    int rc = 0;
    for (CTimeline* t : copies.RawArray()) {
        if (!t) continue;
        const std::string name = hx::FieldText(t->header.name, sizeof t->header.name);
        if (!hx::isPlainName(name) ||
            SaveTimelineToFile(t, (TimelineFolder() + name + ext).c_str(), BackupNumber()) != 0) {
            SetError("The timeline \"" + name + "\" could not be written.");
            rc = -1;
        }
    }
    return rc;
}

int CProject::SaveAllRepositories(const char* suffix) {
    const std::string ext = suffix ? suffix : ".Hxr";
    int rc = 0;
    CLockGuard g(m_pRepositories->m_LockA, 34);
    for (CRepository* r : m_pRepositories->RawArray()) {
        if (!r) continue;
        const std::string name = hx::FieldText(r->header.name, sizeof r->header.name);
        const std::string file = RepositoryFolder() + name + ext;
        if (!hx::isPlainName(name) || SaveRepositoryToFile(r, file.c_str(), BackupNumber()) != 0) {
            SetError("The repository \"" + name + "\" could not be written.");
            rc = -1;
        }
    }
    return rc;
}

int CProject::RemoveTimeline(const CTimeline* timeline, bool deleteFiles) {
    if (!timeline) return -1;
    // The name first: the timeline given may be the master itself, gone below.
    const std::string name = hx::FieldText(timeline->header.name, sizeof timeline->header.name);
    {
        CLockGuard g(m_pTimelines->m_LockA, 92);
        RemoveTimelineById(m_pTimelines, timeline->header.id);
        m_Header.m_nTimelineCount = m_pTimelines->GetSize();
    }
    TimelinesChanged();
    if (deleteFiles && hx::isPlainName(name))
        for (const char* ext : {".Hxt", ".Bk1", ".Bk2"}) {
            const std::string p = TimelineFolder() + name + ext;
            if (hp::IsRegularFile(p)) ::unlink(p.c_str());
        }
    ++m_nUnsavedChanges;
    ++m_nEditGeneration;
    return 0;
}

int CProject::RemoveRepository(const CRepository* repository, bool deleteFile) {
    if (!repository) return -1;
    const std::string name = hx::FieldText(repository->header.name, sizeof repository->header.name);
    {
        CLockGuard g(m_pRepositories->m_LockA, 38);
        RemoveRepositoryById(m_pRepositories, repository->header.id);
        m_Header.m_nRepositoryCount = m_pRepositories->GetSize();
    }
    if (deleteFile && hx::isPlainName(name)) {
        const std::string p = RepositoryFolder() + name + ".Hxr";
        if (hp::IsRegularFile(p)) ::unlink(p.c_str());
    }
    ++m_nUnsavedChanges;
    ++m_nEditGeneration;
    return 0;
}

// ---------------------------------------------------------------- automatic backup

int CProject::AutoSave(const char* pathText) {
    if (!pathText) return -1;
    const int generation = m_nEditGeneration.load();
    if (m_nBackupGeneration.load() == generation) return -1;
    // Never two whole-set writes at once: a save or another automatic
    // backup in progress makes this one skip its turn.
    std::unique_lock<std::timed_mutex> g(m_FileMutex, std::try_to_lock);
    if (!g.owns_lock() || m_nBackupGeneration.load() == generation) return -1;
    const std::string path = AbsolutePath(pathText);
    const std::string stem = hp::StemOf(path);
    const int number = hp::ChooseBackupNumber(stem);
    m_nBackupNumber = number;
    const std::string suffix = ".Bk" + std::to_string(number);
    const std::string tlFolder = TimelineFolder();
    const std::string repoFolder = RepositoryFolder();

    std::vector<PendingFile> files;
    std::string error;
    hp::SaveSteps steps(m_SaveStepHook);
    CMemFileStream project;
    if (!PrepareStream(project)) return -1;
    if (!m_pBackupRecord) m_pBackupRecord = std::make_unique<CMemFileStream>();
    // The set's names were not checked before: one that is not a plain name
    // refuses the backup.
    const int rc = StageSet(
        m_pTimelines, m_pRepositories, project,
        [&](CMemFileStream* s) { return WriteProjectStream(s, false); },
        [&](bool timeline, const std::string& name) -> std::optional<std::string> {
            if (!hx::isPlainName(name)) return std::nullopt;
            return (timeline ? tlFolder : repoFolder) + name + suffix;
        },
        stem + suffix, &files, &error, &steps, *m_pBackupRecord);
    if (rc != 0) {
        DiscardAll(files);
        AddTrace("Automatic backup not written: " + error + "\r\n", 1, 30);
        return -1;
    }
    if (CommitPending(files, -1, hx::folderPart(path), &error, &steps) != 0) {
        AddTrace("Automatic backup not written completely: " + error + "\r\n", 1, 30);
        return -1;
    }
    m_nBackupGeneration = generation;
    return 0;
}

int CProject::BackupProjectFile(const char* path, bool numberOnly) {
    if (!path) return 0;
    const std::string p = AbsolutePath(path);
    const std::string stem = hp::StemOf(p);
    const int number = hp::ChooseBackupNumber(stem);
    m_nBackupNumber = number;
    if (!numberOnly && hp::IsRegularFile(p)) {
        const std::string backup = hp::BackupPath(stem, number);
        if (hp::IsRegularFile(backup) || !hp::Exists(backup)) {
            ::unlink(backup.c_str());
            std::rename(p.c_str(), backup.c_str());
        }
    }
    return 0;
}
