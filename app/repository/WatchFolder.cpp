/*
 * Keeps a repository filled from a folder on disk: the settings live as raw bytes in the
 * repository's extension block, and a job lists the folder, compares it with the clips already
 * known and makes clips for the new files. The job works on a snapshot of ids and paths taken
 * before its thread starts, so the worker does not touch the clip list. Its findings wait in an
 * outcome under a mutex until TakeOutcome fetches them, and MergeFolderImport then applies them to
 * a repository. WatchImportDue tells a polling caller when the next run should start.
 */
#include "app/repository/WatchFolder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/media/MediaProbe.h"
#include "common/model/Timeline.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace hx::repo {

namespace {

// Offsets inside the repository's extension block.
constexpr size_t kFolderAt = 4, kFolderSize = 260;
// The one-byte flag at 264 puts the seconds at an odd offset, so the integers are read and written
// with memcpy rather than through a pointer.
constexpr size_t kEnabledAt = 264, kSecondsAt = 265;
constexpr size_t kRemoveAt = 301, kTypeAt = 302;
constexpr size_t kPatternsAt = 306, kPatternsSize = 400;
// The last field ends at 306 + 400 = 706, so the block must hold at least that many bytes.
static_assert(kPatternsAt + kPatternsSize <= static_cast<size_t>(kRepositoryExtensionSize));

// Stops at the first zero byte or at the field's end, so a field filled to its last byte without a
// terminator is still read within bounds.
std::string TextAt(const uint8_t* block, size_t at, size_t size) {
    const char* p = reinterpret_cast<const char*>(block + at);
    return std::string(p, strnlen(p, size));
}

// Clears the whole field first so nothing of a longer earlier text remains, and copies at most
// size - 1 bytes so a zero always ends it. A folder path is therefore cut after 259 bytes.
void PutText(uint8_t* block, size_t at, size_t size, const std::string& text) {
    std::memset(block + at, 0, size);
    std::memcpy(block + at, text.data(), std::min(text.size(), size - 1));
}

// Length given to still pictures: the timecode text for ten seconds in milliseconds, but not less
// than one frame.
double StillLengthMs() {
    CTimecode ten;
    ten.ParseText("00:00:10:00");
    CTimecode one;
    one.SetFrame(1);
    return std::max(ten.GetMs(), one.GetMs());
}

}  // namespace

WatchFolderSettings ReadWatchFolderSettings(const CRepository& r) {
    WatchFolderSettings s;
    s.folder = TextAt(r.extension, kFolderAt, kFolderSize);
    s.enabled = r.extension[kEnabledAt] != 0;
    std::memcpy(&s.seconds, r.extension + kSecondsAt, 4);
    s.removeOldClips = r.extension[kRemoveAt] != 0;
    std::memcpy(&s.typeIndex, r.extension + kTypeAt, 4);
    s.patterns = TextAt(r.extension, kPatternsAt, kPatternsSize);
    return s;
}

// Writes just the bytes of its own fields. Bytes 0 to 3 and 269 to 300 of the block lie between or
// before them and keep their contents.
void WriteWatchFolderSettings(CRepository& r, const WatchFolderSettings& s) {
    PutText(r.extension, kFolderAt, kFolderSize, s.folder);
    r.extension[kEnabledAt] = s.enabled ? 1 : 0;
    std::memcpy(r.extension + kSecondsAt, &s.seconds, 4);
    r.extension[kRemoveAt] = s.removeOldClips ? 1 : 0;
    std::memcpy(r.extension + kTypeAt, &s.typeIndex, 4);
    PutText(r.extension, kPatternsAt, kPatternsSize, s.patterns);
}

// Raises short intervals to ten seconds, so 3 becomes 10 and 60 stays. Reading and writing the
// settings do not apply this limit.
int ClampImportSeconds(int seconds) {
    return std::max(seconds, 10);
}

// Compares without regard to ASCII case against a list in which each pattern is closed by a
// semicolon. An empty list accepts every file; "*.mov;*.avi" tests only the first pattern, because
// the second has no semicolon.
bool MatchesTypePatterns(const std::string& fileName, const std::string& patterns) {
    if (patterns.empty()) return true;
    const std::string name = hx::toUpperAscii(fileName);
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(';', start);
        if (end == std::string::npos) return false;  // unterminated: not tried
        std::string p = hx::toUpperAscii(patterns.substr(start, end - start));
        start = end + 1;
        // Drops a single character before the dot, so "*.AVI" becomes ".AVI" and is compared with
        // the end of "CLIP.AVI". A pattern that already starts with its dot stays as it is.
        if (p.size() >= 2 && p[1] == '.') p.erase(0, 1);
        // The extension is the end of the name: the same letters earlier in
        // it ("STAGE.DVD.DV") say nothing.
        if (!p.empty() && name.size() >= p.size() &&
            name.compare(name.size() - p.size(), p.size(), p) == 0)
            return true;
    }
}

// Returns null when the probe fails or finds neither a picture nor sound with a length. A picture
// takes precedence, so a file with both becomes a video clip.
std::unique_ptr<CComponent> MakeClipFromMediaFile(const std::string& path) {
    MediaFileInfo info;
    if (ProbeMediaFile(path.c_str(), &info, 0, true) < 0) return nullptr;
    int kind;
    double duration = info.dDurationMs;
    if (info.iHasVideo > 0)
        kind = kClipVideo;
    else if (info.iHasAudio > 0 && duration > 0)
        kind = kClipAudio;
    else
        return nullptr;
    // A picture without a duration is a still. It gets the default length, and the zeroed frame
    // duration carries through to the clip's header below.
    if (kind == kClipVideo && duration <= 0) {
        kind = kClipImage;
        duration = StillLengthMs();
        info.llFrameDuration = 0;
    }
    auto clip = std::make_unique<CComponent>();
    CComponentData& h = clip->header;
    h.kind = kind;
    h.fieldOrder = info.iFieldOrder;
    // The aspect fields are single bytes; clamping keeps a larger probed value from wrapping
    // around in the cast.
    h.aspectX = static_cast<uint8_t>(std::clamp(info.iAspectX, 0, 255));
    h.aspectY = static_cast<uint8_t>(std::clamp(info.iAspectY, 0, 255));
    clip->EnsureDefaultLevels();
    CopyPathText(h.name, sizeof h.name, fs::path(path).filename().string());
    h.mediaIn = 0;
    h.mediaLength = duration;
    h.timelineStart = 0;
    h.timelineEnd = duration;
    h.fileDuration = kind == kClipImage ? 40 : duration;
    h.width = std::abs(info.iWidth);
    h.height = std::abs(info.iHeight);
    h.depth = info.iBitsPerPixel;
    h.audioBits = info.iBitsPerSample;
    h.bitrate = info.iBitRate;
    h.sampleRate = info.iSampleRate;
    h.frameDuration = info.llFrameDuration > 0 ? static_cast<double>(info.llFrameDuration) : 0;
    h.audioChannels = info.iChannels;
    h.videoStreams = info.iHasVideo;
    CopyPathText(h.mediaPath, sizeof h.mediaPath, path);
    return clip;
}

// Returns the number of clips removed plus added, so 0 means the repository is unchanged. Removed
// ids that are no longer in the list are passed over.
int MergeFolderImport(CRepository& repository, const FolderImportOutcome& outcome) {
    if (outcome.result < 0 || outcome.result == FolderImportOutcome::kNothing) return 0;
    int changed = 0;
    CComponentList& clips = repository.clips;
    // Held over both loops, so indexes stay valid and no clip can come in under this lock between
    // the path check and the Add.
    CLockGuard a(clips.m_LockA, 0);
    for (ObjectId id : outcome.removed)
        for (int i = 0; i < clips.GetSize(); ++i)
            if (clips.GetAt(i) && clips.GetAt(i)->header.id == id) {
                clips.RemoveAt(i);
                ++changed;
                break;
            }
    for (const auto& made : outcome.made) {
        if (!made) continue;
        // A clip for the same file may have come in by another road meanwhile.
        const std::string path = hx::toUpperAscii(made->header.mediaPath);
        // Clips added earlier in this loop are searched too, so two made clips with the same path
        // give one entry.
        bool known = false;
        for (int i = 0; i < clips.GetSize() && !known; ++i)
            known = clips.GetAt(i) && hx::toUpperAscii(clips.GetAt(i)->header.mediaPath) == path;
        if (known) continue;
        // The outcome is const and keeps its own clips, so the list receives a separate copy.
        auto* copy = new CComponent();
        copy->CopyFrom(*made);
        clips.Add(copy);
        ++changed;
    }
    return changed;
}

FolderImportJob::FolderImportJob() = default;

// The worker uses this object's members, so it is told to stop and finished before they are
// destroyed.
FolderImportJob::~FolderImportJob() {
    Cancel();
    m_Thread.finish(4000);
}

// Copies ids and upper-case paths under the list's lock, skipping null entries. Upper case here
// must match the way Work folds the file paths.
std::vector<FolderImportJob::Known> FolderImportJob::KnownClips(CComponentList& clips) {
    std::vector<Known> known;
    CLockGuard a(clips.m_LockA, 0);
    for (int i = 0; i < clips.GetSize(); ++i)
        if (const CComponent* c = clips.GetAt(i))
            known.push_back({ObjectId{c->header.id}, hx::toUpperAscii(c->header.mediaPath)});
    return known;
}

// Returns false while a run is in progress or when the thread cannot be started. An outcome not
// yet taken from the previous run is discarded.
bool FolderImportJob::Start(const WatchFolderSettings& settings, CComponentList& clips,
                            std::function<void()> onDone, ClipMaker maker) {
    if (m_bRunning.load()) return false;
    // The flag goes down before the done callback is called, so the previous worker may still be
    // inside m_OnDone. It is finished here before that member is replaced.
    m_Thread.finish(4000);
    {
        std::lock_guard<std::mutex> g(m_Mutex);
        m_Outcome = FolderImportOutcome{};
        m_strText.clear();
    }
    m_OnDone = std::move(onDone);
    m_nProgress = 0;
    // Set before the thread starts, because a short run could otherwise clear the flag before it
    // was raised and leave the job marked as running.
    m_bRunning = true;
    std::vector<Known> known = KnownClips(clips);
    const bool started =
        m_Thread.start([this, known = std::move(known), settings, maker](
                           Event& stop) mutable { Work(stop, std::move(known), settings, maker); },
                       "FolderImport");
    if (!started) m_bRunning = false;
    return started;
}

// Does the same work on the calling thread and returns when it is done. The event is never set, so
// this run cannot be cancelled.
void FolderImportJob::RunHere(const WatchFolderSettings& settings, CComponentList& clips,
                              ClipMaker maker) {
    Event never(true);
    m_bRunning = true;
    Work(never, KnownClips(clips), settings, maker);
}

// Only raises the stop event. Work looks at it between files, so a file already being read is
// completed first.
void FolderImportJob::Cancel() {
    if (m_Thread.running()) m_Thread.stopEvent().set();
}

void FolderImportJob::Wait() {
    m_Thread.finish(4000);
}

bool FolderImportJob::Running() const {
    return m_bRunning.load();
}

std::string FolderImportJob::CurrentText() const {
    std::lock_guard<std::mutex> g(m_Mutex);
    return m_strText;
}

// Moves the result out and leaves a default one, so a run's clips are handed over once.
FolderImportOutcome FolderImportJob::TakeOutcome() {
    std::lock_guard<std::mutex> g(m_Mutex);
    FolderImportOutcome out = std::move(m_Outcome);
    m_Outcome = FolderImportOutcome{};
    return out;
}

void FolderImportJob::Work(Event& stop, std::vector<Known> known, WatchFolderSettings settings,
                           ClipMaker maker) {
    FolderImportOutcome outcome;
    // Stores the outcome before lowering the flag, so a caller that sees Running() turn false can
    // take the result. The callback comes last and runs on the thread that did the work. The local
    // outcome is moved from here, hence each call is a return.
    auto finish = [&](int result) {
        outcome.result = result;
        {
            std::lock_guard<std::mutex> g(m_Mutex);
            m_Outcome = std::move(outcome);
        }
        m_bRunning = false;
        if (m_OnDone) m_OnDone();
    };
    auto setText = [this](const std::string& text) {
        std::lock_guard<std::mutex> g(m_Mutex);
        m_strText = text;
    };
    try {
        m_nProgress = 0;
        std::string folder = MapDefaultLocation(settings.folder);
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) {
            AddTrace("IMPORT DIR ERROR: Cannot access import DIR  " + settings.folder + " \r\n", 1,
                     10);
            return finish(FolderImportOutcome::kNoFolder);
        }
        if (folder.back() != '/') folder += '/';
        // Plain files, not hidden, in the order the folder lists them; no
        // file is opened or stat'ed beyond what the listing tells.
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (!it->is_regular_file(e2)) continue;
            std::string name = it->path().filename().string();
            if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
        }
        // An empty folder ends the run before the removal step, so it does not list any clip as
        // removed, even with removeOldClips set.
        if (names.empty()) return finish(FolderImportOutcome::kNoFiles);
        m_nProgress = 10;
        if (stop.wait(0)) return finish(FolderImportOutcome::kNoFiles);

        // Runs parallel to known: entry k turns true once a file in the folder has claimed clip k.
        std::vector<bool> present(known.size(), false);
        // Paths of the clips at the start, each matched once (ten thousand
        // known files are looked up without a scan per file).
        std::unordered_multimap<std::string, size_t> byPath;
        byPath.reserve(known.size());
        for (size_t k = 0; k < known.size(); ++k) byPath.emplace(known[k].upperPath, k);
        std::vector<std::string> fresh;
        for (const std::string& name : names) {
            if (!MatchesTypePatterns(name, settings.patterns)) {
                ++outcome.otherType;
                continue;
            }
            const std::string full = folder + name;
            const std::string upper = hx::toUpperAscii(full);
            bool found = false;
            const auto range = byPath.equal_range(upper);
            // Each file claims one unclaimed clip. If two clips share a path and the folder has
            // one such file, the second clip stays unclaimed.
            for (auto it = range.first; it != range.second && !found; ++it)
                if (!present[it->second]) {
                    present[it->second] = true;
                    found = true;
                }
            if (!found) fresh.push_back(full);
        }
        // Every unclaimed clip is listed, including clips whose files lie in other folders and
        // those whose files fail the type patterns.
        if (settings.removeOldClips)
            for (size_t k = 0; k < known.size(); ++k)
                if (!present[k]) outcome.removed.push_back(known[k].id);

        // Spreads the range from 10 to 100 over the new files, running 15 percent ahead. With ten
        // files the step is 10.35: the first ends at 20, the eighth at 92, and the ninth would
        // reach 103, which the cap below holds at 100.
        const double step =
            fresh.empty() ? 0 : (100.0 - 10.0) / static_cast<double>(fresh.size()) * 1.15;
        double sum = 0;
        if (fresh.empty()) m_nProgress = 100;
        bool stopped = false;
        for (const std::string& path : fresh) {
            if (stop.wait(0)) {
                stopped = true;
                break;
            }
            setText("Importing File:    " + path);
            auto clip = maker ? maker(path) : MakeClipFromMediaFile(path);
            if (clip) {
                outcome.made.push_back(std::move(clip));
            } else {
                AddTrace("IMPORT DIR: no usable picture or sound in " + path + " \r\n", 1, 40);
                outcome.unreadable.push_back(path);
            }
            sum += step;
            m_nProgress = std::min(100, static_cast<int>(sum) + 10);
        }
        m_nProgress = 100;
        setText("Importing...    ");
        // Clips finished before the stop remain in the outcome, together with the removals.
        if (stopped) return finish(FolderImportOutcome::kStopped);
        // Files that gave no clip change nothing in the repository either.
        const bool nothing = outcome.made.empty() && outcome.removed.empty();
        return finish(nothing ? FolderImportOutcome::kNothing : FolderImportOutcome::kDone);
    } catch (...) {
        AddTrace("IMPORT DIR ERROR: Cannot import from DIR.\r\n", 1, 10);
        // Drops half-collected results, and kNothing makes MergeFolderImport leave the repository
        // alone.
        outcome = FolderImportOutcome{};
        return finish(FolderImportOutcome::kNothing);
    }
}

// Times are in milliseconds. With 10 seconds set, a difference of 10000 is not yet due and 10001
// is; zero or negative seconds make it due as soon as the tick has moved.
bool WatchImportDue(const WatchFolderSettings& settings, uint32_t now, uint32_t* lastTick) {
    if (!lastTick) return false;
    // While disabled the last tick follows the clock, so switching the watch on starts a full
    // interval instead of an immediate import.
    if (!settings.enabled) {
        *lastTick = now;
        return false;
    }
    const uint32_t interval =
        settings.seconds > 0 ? static_cast<uint32_t>(settings.seconds) * 1000u : 0u;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512.
    if (now - *lastTick > interval) {
        *lastTick = now;
        return true;
    }
    return false;
}

}  // namespace hx::repo
