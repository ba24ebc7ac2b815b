// A repository tied to a folder: "Start Import From Dir" makes its clips
// follow the folder's media files (new files become clips, clips whose files
// are gone stay or go by a setting), on a worker thread with progress and
// Cancel; "Enable Auto Import" repeats it every few seconds.
//
// The import works from the clips' paths taken at its start, and its result
// is merged into the repository as it is when the import ends: clips added,
// renamed or edited meanwhile are kept, only the clips whose files were found
// gone are dropped, and only files that no clip refers to by then are added.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/Component.h"
#include "platform/core/Thread.h"

class CComponentList;
class CRepository;

namespace hx::repo {

// The settings in the repository's extension block.
struct WatchFolderSettings {
    std::string folder;  // ends with a separator; empty: the project's AV_In
    bool enabled = false;
    int32_t seconds = 10;
    bool removeOldClips = true;
    int32_t typeIndex = 0;
    std::string patterns;  // "*.Dv;" ...
};
WatchFolderSettings ReadWatchFolderSettings(const CRepository& repository);
void WriteWatchFolderSettings(CRepository& repository, const WatchFolderSettings& settings);
// The dialog's seconds: at least 10.
int ClampImportSeconds(int seconds);

// Whether a file name passes a pattern list ("*.Dv;*.Avi;"): it passes when
// its end matches one of the patterns, case aside ("Intro.Movie.mov" is a
// ".Mov" file). An empty list passes everything; a last pattern without its
// ';' is never tried.
bool MatchesTypePatterns(const std::string& fileName, const std::string& patterns);

// A clip for a media file found in the folder (a probe with the long time
// limit); null when the file holds no usable picture or sound.
std::unique_ptr<CComponent> MakeClipFromMediaFile(const std::string& path);

// What an import found: the ids of the clips whose files are gone (when they
// are to be removed) and the clips made for new files, in folder order.
// The files it left out are counted by reason.
struct FolderImportOutcome {
    enum Result { kDone = 0, kStopped = 1, kNothing = 100, kNoFolder = -1, kNoFiles = -2 };
    int result = kNothing;
    std::vector<ObjectId> removed;
    std::vector<std::unique_ptr<CComponent>> made;
    int otherType = 0;  // files not of the chosen type
    std::vector<std::string> unreadable;  // of the type, but no usable picture or sound
};

// Applies an outcome to the repository as it is now; the number of clips
// added plus removed.
int MergeFolderImport(CRepository& repository, const FolderImportOutcome& outcome);

// One import on a worker thread. Progress is 0..100 (10 for the listing,
// the rest spread over the new files); Cancel stops after the file in work
// and keeps what was made.
class FolderImportJob {
public:
    using ClipMaker = std::function<std::unique_ptr<CComponent>(const std::string& path)>;
    FolderImportJob();
    ~FolderImportJob();  // cancels and waits
    FolderImportJob(const FolderImportJob&) = delete;
    FolderImportJob& operator=(const FolderImportJob&) = delete;

    // Starts unless one runs: the folder, the patterns, the removal setting
    // and the repository's clips (paths and ids are read here, at the start).
    // onDone runs on the worker when it ends (post to the UI from there).
    bool Start(const WatchFolderSettings& settings, CComponentList& clips,
               std::function<void()> onDone = {}, ClipMaker maker = {});
    // Runs the import on the calling thread (benchmarks and the watch check).
    void RunHere(const WatchFolderSettings& settings, CComponentList& clips, ClipMaker maker = {});
    void Cancel();
    // Waits until the worker has ended (after Cancel, the file in work).
    void Wait();
    bool Running() const;
    int Progress() const { return m_nProgress.load(); }
    std::string CurrentText() const;
    // The outcome, once the job has ended (moved out; the job is idle then).
    FolderImportOutcome TakeOutcome();

private:
    struct Known {
        ObjectId id;
        std::string upperPath;
    };
    void Work(Event& stop, std::vector<Known> known, WatchFolderSettings settings, ClipMaker maker);
    static std::vector<Known> KnownClips(CComponentList& clips);

    hx::Thread m_Thread;
    std::atomic<int> m_nProgress{0};
    std::atomic<bool> m_bRunning{false};
    mutable std::mutex m_Mutex;  // guards the text and the outcome
    std::string m_strText;
    FolderImportOutcome m_Outcome;
    std::function<void()> m_OnDone;
};

// The watch check of a browser's polling pass: true when an import is due
// (enabled and more than the interval since the last one); lastTick follows
// now while the watch is off, so the first import comes one interval after
// it is switched on.
bool WatchImportDue(const WatchFolderSettings& settings, uint32_t now, uint32_t* lastTick);

}  // namespace hx::repo
