// The one open show: CProject holds the project header (the first 1867 bytes
// of the project file), the master timelines and repositories, the five
// device modes, the undo and redo stacks, the working clip and the change
// counters. Windows exchange deep copies with it by ObjectId, never pointers.
//
// Paths: the base folder is an absolute folder ending with '/'; the project
// folder is base + name + '/'. Nothing here depends on the process's current
// folder. Names that become file or folder names (project, timeline,
// repository, version) are plain names only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/TrackLimits.h"
#include "common/core/LockObj.h"
#include "common/core/LockedList.h"
#include "common/core/ObjectId.h"
#include "common/model/Component.h"
#include "common/model/DeviceMode.h"
#include "common/model/Timeline.h"

class CMemFileStream;
class DmxDevViewerList;

#pragma pack(push, 1)
// A window's normal rectangle in its parent's coordinates; in use when it has
// a positive width and height.
struct ProjectFrameRect {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
    int32_t reserved;  // written 0

    bool InUse() const { return right - left > 0 && bottom - top > 0; }
};

struct CProjectData {
    int32_t m_nSize;  // 1867
    char m_szExtension[6];  // ".hxpj"
    int32_t reserved10;
    int32_t reserved14;
    char m_szName[260];  // project name, folder name and file stem
    char m_szBaseFolder[260];  // folder that holds the project folder
    int32_t m_nTimelineCount;
    int32_t m_nRepositoryCount;
    ProjectFrameRect m_FrameRects[10];
    int32_t reserved746;
    int32_t reserved750;
    uint8_t m_VuMeterState[119];  // owned by the VU meter view
    int32_t reserved873;
    int32_t reserved877;  // 1
    char m_szVersionName[260];  // "Version%d" once a version copy exists
    int32_t m_nActiveTimelineTab;
    int32_t m_nActiveRepositoryTab;
    char reserved1149[260];
    int64_t reserved1409;
    int64_t reserved1417;
    uint8_t reserved1425;
    uint8_t reserved1426;  // 1
    uint8_t reserved1427[440];

    // Defaults of a new project: name "Noname", base folder the home folder.
    void SetDefaults();
};

// One timeline or repository entry of the project file.
struct CProjectFileData {
    int32_t reserved;  // written 0, ignored on reading
    char name[260];
};
#pragma pack(pop)

static_assert(sizeof(ProjectFrameRect) == 20);
static_assert(sizeof(CProjectData) == 1867);
static_assert(offsetof(CProjectData, m_szExtension) == 4);
static_assert(offsetof(CProjectData, m_szName) == 18);
static_assert(offsetof(CProjectData, m_szBaseFolder) == 278);
static_assert(offsetof(CProjectData, m_nTimelineCount) == 538);
static_assert(offsetof(CProjectData, m_nRepositoryCount) == 542);
static_assert(offsetof(CProjectData, m_FrameRects) == 546);
static_assert(offsetof(CProjectData, m_VuMeterState) == 754);
static_assert(offsetof(CProjectData, reserved873) == 873);
static_assert(offsetof(CProjectData, m_szVersionName) == 881);
static_assert(offsetof(CProjectData, m_nActiveTimelineTab) == 1141);
static_assert(offsetof(CProjectData, m_nActiveRepositoryTab) == 1145);
static_assert(offsetof(CProjectData, reserved1409) == 1409);
static_assert(offsetof(CProjectData, reserved1425) == 1425);
static_assert(offsetof(CProjectData, reserved1427) == 1427);
static_assert(sizeof(CProjectFileData) == 264);

inline constexpr int32_t kProjectHeaderSize = 1867;
inline constexpr int32_t kProjectEntrySize = 264;  // stored as int32 + 264
inline constexpr int32_t kDeviceModeBlockSize = 697;  // int32 693 + record
inline constexpr int kProjectModeBlocks = 5;

class CProjectFileList : public CLockedList<CProjectFileData> {};

// What a clip held before it was retimed in place: its times and its
// working fields, everything a shift in time changes.
struct CRetimedClip {
    const CComponent* clip = nullptr;
    double start = 0, end = 0;
    int32_t trackIndex = 0, selection = 0, rowValueA = 0, rowValueB = 0, rowValueC = 0;
    int32_t work[4] = {};
    int32_t work8[8] = {};
    int64_t work64 = 0;
    int32_t work32 = 0;
    uint8_t workFlag1 = 0, workFlag2 = 0;

    static CRetimedClip Of(const CComponent& c);
    // Puts the kept times and working fields into c.
    void PutInto(CComponent& c) const;
};

// One undo or redo snapshot: two reserved ints, the edit's name and the whole
// timeline as it was. On the project's stacks the snapshot shares the clips
// it has in common with the project's timeline and with other entries
// (CTimeline::CopyFromSharing); an entry handed out by PopUndo/PopRedo or
// copied by CopyFrom holds its own.
struct CUndoData {
    int32_t tag = 0;
    int32_t reserved = 0;
    char name[100] = {};
    CTimeline snapshot;
    // Clips the snapshot shares with the project's timeline that the
    // project has since retimed in place (CProject::StoreRetimedClips): the
    // snapshot's own content of each is the clip's with what is kept here.
    // One list per store, oldest first, each sorted by clip and shared by
    // every entry the store found holding its clips; a clip retimed again
    // later is found in the older list first. Empty on an entry handed out
    // or copied.
    std::vector<std::shared_ptr<const std::vector<CRetimedClip>>> retimed;

    void CopyFrom(const CUndoData& other);
};

// Gives every clip of snapshot that retimed lists a copy of its own with what
// was kept of it (the shared clip itself stays as the project has it).
void PutBackRetimedClips(CTimeline* snapshot, const CUndoData& entry);
// What entry keeps of clip when the project retimed it since, else null.
const CRetimedClip* FindRetimedClip(const CUndoData& entry, const CComponent* clip);

// Answer of a what-lies-under-the-playhead query, one per track.
struct ClipAtTime {
    int32_t trackIndex = 0;
    int32_t found = 0;
    int32_t clipKind = 0;
    int64_t trimFrame = 0;
    int64_t mediaFrame = 0;
    int32_t audioChannel = -1;
};

// Where project messages go ("File: ... Not Found!", the track-limit warning).
// kind: 0 information, 1 error.
using ProjectMessageSink =
    std::function<void(const std::string& text, const std::string& caption, int kind)>;
// Writes a message to the program log.
void ShowProjectMessage(const std::string& text, const std::string& caption, int kind);

// A save taken apart, for a caller that must not wait for the disk: what
// CProject::PrepareSave took of the project (the project file's bytes, and
// the timelines and repositories holding the project's clips themselves,
// shared, never copied), written by CProject::WriteSave on any thread and
// settled by CProject::FinishSave on the thread that edits the project.
struct CProjectSave {
    std::string path;  // the project file
    std::unique_ptr<CMemFileStream> projectFile;
    CTimelineList timelines;
    CRepositoryList repositories;
    std::string timelineFolder, repositoryFolder;
    // The project's change counters and its identity when it was taken: the
    // edits made after it stay unsaved.
    int32_t unsaved = 0;
    int32_t generation = 0;
    uint64_t projectSerial = 0;
    // What the write did: 0 written, -1 not (error says why); 1 not yet written.
    int result = 1;
    std::string error;

    CProjectSave();
    ~CProjectSave();
};

class CProject {
public:
    // messages: where the project's messages go (none: the program log).
    // saveSteps: run at each step of every set save, numbered from 1 in each
    // (see hx::project::SaveSteps). The track limits are the defaults of
    // TrackLimits.
    explicit CProject(ProjectMessageSink messages = {},
                      std::function<void(int step)> saveSteps = {});
    ~CProject();
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    const TrackLimits& Limits() const { return m_Limits; }

    // ---- object (counters, masters, paths)
    int AddTimeline(CTimeline* timeline);  // takes ownership; -1 for null
    int AddRepository(CRepository* repository);  // takes ownership; -1 for null

    // Path helpers: out holds 260 bytes; -1 when out is null or the path does
    // not fit (out then empty).
    int GetBaseFolder(char* out) const;
    int GetProjectFolder(char* out) const;
    int GetProjectFilePath(char* out) const;
    int GetProjectFileName(char* out) const;
    int GetMediaFolder(char* out) const;
    int GetAvInFolder(char* out) const;
    int GetAvFolder(char* out) const;
    int GetAudioFolder(char* out) const;
    int GetGraphicsFolder(char* out) const;
    int GetMiscFolder(char* out) const;
    int GetVersionsFolder(char* out) const;
    int GetTmpFolder(char* out) const;
    int GetWaveFormFolder(char* out) const;
    int GetRepositoryFolder(char* out) const;
    int GetTimelineFolder(char* out) const;
    // The same as strings (no length limit).
    std::string BaseFolder() const;
    std::string Name() const;
    std::string ProjectFolder() const;
    std::string ProjectFilePath() const;
    std::string TimelineFolder() const;
    std::string RepositoryFolder() const;
    std::string VersionsFolder() const;

    int CreateFolderTree();

    // ---- fetch and store by id
    // The revision of the project's timelines: raised once by every call
    // that changes any of them (its header, tracks, marks or clips) or the
    // set of them (added, removed, loaded, cleared), from any thread, after
    // the change is made; a fetch never raises it, and it never goes back
    // (a save does not reset it). A copy fetched at revision R (FetchTimeline
    // stamps it, CTimeline::fetched) holds the project's timeline for as
    // long as the revision is still R and the copy is not changed.
    uint64_t TimelineRevision() const { return m_nTimelineRevision.load(); }
    // Whether copy was fetched from this project at its present revision.
    bool HoldsLatest(const CTimeline& copy) const {
        return copy.fetched.store == this && copy.fetched.revision == TimelineRevision();
    }
    // For code that changes a project timeline it holds by pointer, not
    // through the calls below: call it once the change is made, or copies
    // fetched before may be taken as still holding the project's timeline.
    void TimelinesChanged() { m_nTimelineRevision.fetch_add(1); }
    int FetchTimeline(CTimeline* copy);
    int StoreTimeline(const CTimeline* copy);
    // The headers alone: the timeline's and those of its tracks that stand
    // where the project's timeline has the same track; no clip is copied.
    int FetchTimelineHeaders(CTimeline* copy);
    // The timeline's header alone into the project's timeline with its id.
    int StoreTimelineHeader(const CTimeline* copy);
    int FetchTimelineMarks(CTimeline* copy);
    int StoreTimelineMarks(const CTimeline* copy);
    int FetchTrackLayout(CTimeline* copy);
    int StoreTrackLayout(const CTimeline* copy);
    int SetTimelinePlayPosition(const CTimeline* timeline, int64_t position);
    int FetchRepository(CRepository* copy);
    int FetchRepositoryById(ObjectId id, CRepository* out);
    int StoreRepository(const CRepository* copy);
    int FetchTrack(CTrack* copy);
    int StoreTrack(const CTrack* copy);
    int FetchClip(CComponent* clip);
    int StoreClip(const CComponent* clip);
    int StoreClips(CComponentList* clips, bool moveToTrack);
    // StoreClips, except that the project's timelines take the given clips
    // themselves, shared with the list (CComponent::Share), where StoreClips
    // would copy them: an edit of many clips then costs no second copy. The
    // caller may read the given clips and drop the list, never change them.
    int StoreClipsShared(CComponentList* clips, bool moveToTrack);
    // StoreClips(clips, true) of copies of the given clips with no selection,
    // for clips that differ from the project's clips of their ids in their
    // times and working fields alone (clips shifted in time). A project clip
    // held by the project alone, or besides only by undo and redo snapshots,
    // takes the change in place and those snapshots keep what it held
    // (CUndoData::retimed): a shift of thousands of clips copies none. Any
    // other is replaced by a copy, as StoreClips does.
    // fromLatestCopy: the clips come from a copy of the project's timeline
    // that held what the project held until they were shifted; a clip that
    // still carries the revision its project clip has (copied or found equal
    // when the copy was made, CComponent::RetimedFromRevisionOf) is then
    // taken as differing in its times and working fields alone, unread.
    int StoreRetimedClips(const std::vector<const CComponent*>& clips, bool fromLatestCopy = false);
    // Takes the clips with one of ids (sorted ascending) out of the project's
    // timeline with timelineId (the first one), leaving the rest as it is:
    // what storing a copy of it without those clips would do, without
    // comparing every other clip. The number of clips removed.
    int RemoveTimelineClips(ObjectId timelineId, const std::vector<ObjectId>& ids);
    int CollectClipsByKey(ObjectId timelineId, CComponentList* out, int64_t time);
    int CollectAllClips(CComponentList* out);
    int CollectDmxDevices(DmxDevViewerList* devices);

    // ---- queries over the masters
    int TrackIndexById(const CTrack* track);
    int TrackIndexOfClip(const CComponent* clip);
    int TrackValueOfClip(const CComponent* clip, int which);
    int MaxClipGroup();
    int CountVirtualClips();
    int MarkRepositoryClipsUsed(CRepository* repository);
    bool IsTimelineOpen(const char* path);
    bool IsRepositoryOpen(const char* path);

    // ---- file naming
    int NewTimelineFilePath(char* name, int type);
    int UniqueTimelineFilePath(char* path);
    int NewRepositoryFilePath(char* name, int type);
    int UniqueRepositoryFilePath(char* path);
    int NextVersionNumber();

    // ---- project files. Results 0 / -1; GetLastError() says what failed.
    int Open(const char* path);
    int OpenCopy(const char* path);
    int Save(const char* path);
    // Save in three steps. PrepareSave takes the set as it stands now, on the
    // thread that edits the project (cheap: no clip is copied); null when
    // the set cannot be saved (GetLastError says why). WriteSave writes it,
    // on any thread (it waits for an automatic backup under way), and drops
    // what it held of the clips. FinishSave, back on the editing thread,
    // marks the project saved as far as it was when taken (the edits made
    // since stay unsaved) or records the write's error; its result is the
    // write's.
    std::shared_ptr<CProjectSave> PrepareSave(const char* path);
    int WriteSave(CProjectSave& save);
    int FinishSave(const CProjectSave& save);
    int SaveAs(const char* baseFolder, const char* name);
    // What SaveAs does before it saves: the project takes the new folder and
    // name (checked) and its folders are made; nothing is written. Either
    // may be null (kept). 0, or -1 with GetLastError and nothing changed.
    int MoveTo(const char* baseFolder, const char* name);
    int New(const char* baseFolder, const char* name);
    int Clear();
    int OpenTimelines(const CProjectFileList* entries, const char* folder, const char* suffix);
    int OpenRepositories(const CProjectFileList* entries, const char* folder, const char* suffix);
    int SaveAllTimelines(const char* suffix);
    int SaveAllRepositories(const char* suffix);
    int RemoveTimeline(const CTimeline* timeline, bool deleteFiles);
    int RemoveRepository(const CRepository* repository, bool deleteFile);

    // A timeline or repository the project file lists whose file was not
    // there when the project was opened (a file deleted, a drive not
    // mounted). The project keeps listing it: a save writes its entry where
    // it stood, never a file for it, so it opens again once its file is back.
    struct MissingEntry {
        bool timeline = true;  // else a repository
        size_t position = 0;  // its place among the list's entries
        std::string name;
        std::string path;  // the file looked for
    };
    // The entries missing at the last open, in list order (timelines first).
    std::vector<MissingEntry> MissingFiles() const;
    // Drops them (the operator's choice): the next save lists them no more.
    void ForgetMissingFiles();

    // ---- backups and versions
    int BackupProjectFile(const char* path, bool numberOnly);
    int AutoSave(const char* path);
    // The number of the backup set this project writes to (1 at first): chosen
    // by each save, automatic backup and BackupProjectFile; the record files
    // written between two of them keep their replaced files under it.
    int BackupNumber() const { return m_nBackupNumber.load(); }

    // ---- new project content
    int CreateDefaultContent();

    // ---- undo and redo (at most 21 entries per stack)
    static constexpr int kUndoLimit = 21;
    int RecordUndo(const CTimeline* timeline, const char* name, bool clearRedo);
    int RecordRedo(const CTimeline* timeline, const char* name);
    // The same, leaving the caller's timeline with no tracks and no marks.
    int RecordUndo(CTimeline&& timeline, const char* name, bool clearRedo);
    int RecordRedo(CTimeline&& timeline, const char* name);
    // Records the project's own timeline with that id as it is now (an empty
    // timeline with that id when there is none), sharing its clips instead
    // of copying them: what an edit costs when the snapshot is the project's
    // timeline before the edit.
    int RecordMasterUndo(ObjectId timelineId, const char* name, bool clearRedo);
    int PushUndo(const CUndoData* entry, bool clearRedo);
    int PushRedo(const CUndoData* entry);
    bool PopUndo(CUndoData* out);
    bool PopRedo(CUndoData* out);
    bool PeekUndo(char* name, int* tag);
    bool PeekRedo(char* name, int* tag);
    void ClearUndo();
    void ClearRedo();
    int UndoCount() const;
    int RedoCount() const;

    // What the last failed file operation reports (empty after a success).
    std::string GetLastError() const;

    // Members, in the order of the record.
    std::atomic<int32_t> m_nUnsavedChanges{0};
    std::atomic<int32_t> m_nEditGeneration{0};
    std::atomic<int32_t> m_nBackupGeneration{0};
    CProjectData m_Header{};
    CLockObj m_Lock;
    CComponent m_WorkingClip;
    CTimelineList* m_pTimelines = nullptr;
    CRepositoryList* m_pRepositories = nullptr;
    CDeviceMode m_OutputMode;
    CLockObj m_UndoLock;
    std::vector<CUndoData*> m_UndoList;
    std::vector<CUndoData*> m_RedoList;
    CDeviceMode m_InputModes[4];

    // ---- export features: the on-air export folder (kept in the settings
    // store only) and the multicam export. A value not set in this run is
    // taken from the store, else from its default; setters store it too.
    int GetOnAirExportDir(char* dst) const;  // dst: 260 bytes; -1 for null
    int SetOnAirExportDir(const char* text);
    int GetMulticamExportDir(char* dst);  // dst: 260 bytes; -1 for null
    int SetMulticamExportDir(const char* text);
    int64_t GetMulticamExportDuration();  // 18000000 when not set
    void SetMulticamExportDuration(int64_t value);
    int64_t GetMulticamExportSegDuration();  // 120000 when not set
    void SetMulticamExportSegDuration(int64_t value);
    int GetMulticamAutoSplit();
    void SetMulticamAutoSplit(int value);
    int GetMulticamUseAudio();
    void SetMulticamUseAudio(int value);
    // The 284-byte multicam settings file: 0, or -1 for a null path, a file
    // that cannot be opened, read or written.
    int LoadMulticamSettings(const char* path);
    int SaveMulticamSettings(const char* path);

    char m_szMulticamExportDir[260] = {};
    int64_t m_nMulticamExportDuration = 0;
    int64_t m_nMulticamExportSegDuration = 0;
    int8_t m_bMulticamAutoSplit = -1;  // -1: not read yet
    int8_t m_bMulticamUseAudio = -1;

private:
    // Appends with the timelines' owner lock already held.
    void AppendTimelineHeld(CTimeline* timeline);
    // Each project's revisions start from a base of its own, so that a copy
    // stamped by a project that has gone is never taken as current by a new
    // one made at the same address.
    static uint64_t FirstTimelineRevision();
    // Raised each time the project is cleared or another is read in: a save
    // taken before no longer settles the counters.
    std::atomic<uint64_t> m_nProjectSerial{0};
    std::atomic<uint64_t> m_nTimelineRevision{FirstTimelineRevision()};
    int StoreClipsImpl(CComponentList* clips, bool moveToTrack, bool share);
    void PushUndoOwned(std::unique_ptr<CUndoData> entry, bool clearRedo);
    // A snapshot of timeline in into, sharing the clips the project's
    // timeline of the same id holds alike.
    void SnapshotInto(const CTimeline& timeline, CTimeline* into);
    std::unique_ptr<CUndoData> EntryCopy(const CUndoData& entry);
    struct Staged;
    int LoadStaged(const char* path, bool asCopy, Staged* out);
    void CommitStaged(Staged* staged);
    // Completes or clears what a killed save left in folder before it is read.
    void RecoverFolder(const std::string& folder);
    int WriteProjectStream(CMemFileStream* stream, bool withModes);
    int PathHelper(char* out, const char* tail, bool withName, const char* ext = nullptr) const;
    void SetError(const std::string& text);
    void ClearMasters();
    void ShowMessage(const std::string& text, const std::string& caption, int kind) const;

    const ProjectMessageSink m_Messages;
    const TrackLimits m_Limits;
    const std::function<void(int step)> m_SaveStepHook;

    mutable std::mutex m_ErrorMutex;
    std::string m_strLastError;
    // See MissingFiles; the automatic backup reads them on its thread.
    mutable std::mutex m_MissingMutex;
    std::vector<MissingEntry> m_Missing;
    void SetMissing(bool timelines, bool repositories, std::vector<MissingEntry> missing);
    bool ListsMissing(bool timeline, const std::string& name) const;
    // The names of a list's entries as the project file writes them: the
    // masters' names with the missing ones at their places.
    std::vector<std::string> EntryNamesWithMissing(bool timelines,
                                                   std::vector<std::string> masters) const;
    // Serialises whole-set writes: a save waits for a running autosave, an
    // autosave skips while a save or another autosave runs.
    std::timed_mutex m_FileMutex;
    // See BackupNumber.
    std::atomic<int> m_nBackupNumber{1};
    // The automatic backup's room for one record's bytes, kept between backups
    // so that no record is made into fresh memory while its list is locked.
    std::unique_ptr<CMemFileStream> m_pBackupRecord;
};

// ---- kind rules
bool TrackAcceptsClip(const CTrack* track, int clipKind);  // CTrack::AcceptsClipKind
bool TrackAcceptsClipKind(int trackKind, int clipKind);
bool ClipKindsCompatible(int kindA, int kindB);

// ---- window placement records of the preset files: 460 raw bytes
int WriteWinPlacementBlock(const void* block, CMemFileStream* stream);
int ReadWinPlacementBlock(void* block, CMemFileStream* stream);

// ---- record files (timeline .Hxt, repository .Hxr)
// Write to a temporary file beside path and rename it over path, first
// keeping the replaced file as its backup numbered backupNumber. 0 / -1.
int SaveTimelineToFile(CTimeline* timeline, const char* path, int backupNumber);
int SaveRepositoryToFile(CRepository* repository, const char* path, int backupNumber);
// 0; -1 when the file cannot be opened or its content is damaged (the object
// is then left as it was).
int LoadTimelineFile(CTimeline* timeline, const char* path);
int LoadRepositoryFile(CRepository* repository, const char* path);

// ---- timeline and track helpers (a window's copy; no project lock)
int CapVideoTracks(CTimeline* timeline, int max);
int CapAudioTracks(CTimeline* timeline, int max);
int CapDmxTracks(CTimeline* timeline, int max);
int RemoveTimelineById(CTimelineList* list, ObjectId id);
int RemoveRepositoryById(CRepositoryList* list, ObjectId id);
int CreateDefaultTracks(CTimeline* timeline, const TrackLimits& limits = {});
int AssignNewTimelineIds(CTimeline* timeline);
int AssignNewTrackIds(CTrackList* tracks);
int AssignNewRepositoryIds(CRepository* repository);
void ResetTrackTimes(CTimeline* timeline);
int FirstTrackOfKind(const CTimeline* timeline, int kind);
int NextTrackOfKind(const CTimeline* timeline, int after, int kind);
bool CanPasteClips(const CTimeline* timeline, const CComponentList* clips);
int AssignPasteTracks(const CTimeline* timeline, CComponentList* clips);
int64_t NextClipEdge(const CTimeline* timeline, int64_t time);
int64_t PrevClipEdge(const CTimeline* timeline, int64_t time);
int GetClipAtTime(CTrack* track, double ms, ClipAtTime* out);
int GetClipsAtTime(CTrackList* tracks, double ms, int maxTracks, ClipAtTime* out);
int ClipTimesAt(CTrack* track, int64_t frame, int64_t* start, int64_t* end, ObjectId* previousClip,
                ObjectId* nextClip);
int UpdateTrackClips(CTrack* track, const CComponent* clip);
int UpdateTrackClipsFrom(CTrack* track, CComponentList* clips);
int UpdateRepositoryClipsFrom(CRepository* repository, CComponentList* clips);

// ---- backups and versions
// Numbered backup name for stem (a path without extension): the lowest
// number 1..9 that stem has no backup of, else its oldest own backup; that
// number goes to *number when given. 0, or -1 for a null argument. out holds
// 260 bytes.
int ChooseBackupFileName(const char* stem, char* out, int* number = nullptr);
// Moves path to its backup numbered number (a number ChooseBackupFileName gave).
int BackupFileWithCurrentNumber(const char* path, int number);
int CreateProjectVersion(CProject* project);
int ClearProjectVersion(CProject* project, const char* versionName);

// ---- recode hand-over
int WriteRecodeFormatSettings(const CDeviceMode* mode);

// Undo menu helpers (the command-update handlers pass their item).
template <class Item>
void UpdateCmdEnable(Item* item) {
    if (item) item->Enable(true);
}
template <class Item>
void UpdateCmdDisable(Item* item) {
    if (item) item->Enable(false);
}
