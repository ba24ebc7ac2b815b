// Queries over the masters, file naming, and the queries and small edits on
// one timeline, track list or track (usually a window's copy).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/model/MasterWalk.h"
#include "app/model/Project.h"
#include "app/model/ProjectFileIo.h"
#include "common/core/Timecode.h"
#include "platform/core/Paths.h"
#include "platform/core/FixedText.h"

namespace hp = hx::project;
using hp::ForEachMasterClip;

namespace {
// Copies text into a buffer that must hold 260 bytes. The longest text that fits is 259
// characters, because the terminator takes the last byte. Longer text is refused whole, not cut:
// out becomes an empty string and the result is false.
bool CopyOut(char* out, const std::string& text) {
    if (text.size() >= 260) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The base name of a path: after the last separator, cut at its last dot.
std::string BaseNameOf(const char* path) {
    std::string name = hx::fileNamePart(path);
    // Only the last dot counts, so "show.v2.Hxt" gives "show.v2". A dot in first place is kept,
    // since cutting there would leave an empty name.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// Converts milliseconds to a frame number. The clip searches below compare times in frames through
// this, so two times within the same frame count as equal.
int64_t Frame(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.GetFrame();
}

// Whether a timeline or repository of the list has the name
// (case-insensitive). Takes only the list's own lock, so callers may hold
// its owner lock.
template <class List>
bool HasRecordNamed(List* list, const std::string& name) {
    CLockGuard b(list->m_LockB, 0);
    for (const auto* r : list->RawArray())
        if (r && hx::iequals(name, hx::FieldText(r->header.name, sizeof r->header.name)))
            return true;
    return false;
}

// Folder + the base name of path + ext, or with "_1", "_2", ... behind the
// base name until no such file exists; 1 when a number was needed, else 0.
int UniqueFilePathIn(char* path, const std::string& folder, const char* ext) {
    // The base is taken before path is overwritten, and each candidate is built from it afresh.
    // Numbers therefore replace one another instead of piling up: "Show", "Show_1", "Show_2", not
    // "Show_1_2". The folder and extension that came in with path are dropped in favour of the
    // arguments.
    const std::string base = BaseNameOf(path);
    std::string candidate = folder + base + ext;
    int result = 0;
    for (int n = 1; hp::Exists(candidate); ++n) {
        candidate = folder + base + "_" + std::to_string(n) + ext;
        result = 1;
    }
    CopyOut(path, candidate);
    return result;
}

}  // namespace

// ---------------------------------------------------------------- queries over the masters

int CProject::TrackIndexById(const CTrack* track) {
    // Finds the track by id, not by address, so a copy of a track leads to its master. The index
    // is the position within the owning timeline, with null slots counted, and it does not say
    // which timeline that was. The result is -1 when no timeline has the id.
    if (!track) return -1;
    int result = -1;
    CLockGuard a(m_pTimelines->m_LockA, 85);
    const int n = m_pTimelines->GetSize();
    for (int i = 0; i < n; ++i) {
        CTimeline* t = m_pTimelines->GetAt(i);
        if (!t) continue;
        CLockGuard tl(t->lock, 86);
        CLockGuard ta(t->tracks.m_LockA, 0);
        const auto& tracks = t->tracks.RawArray();
        for (size_t j = 0; j < tracks.size(); ++j)
            if (tracks[j] && tracks[j]->header.id == track->header.id) result = static_cast<int>(j);
    }
    return result;
}

// Matches by id like TrackIndexById, but yields the index of the track that holds the clip. The
// walk runs on after a hit, so a later clip with the same id would decide the result.
int CProject::TrackIndexOfClip(const CComponent* clip) {
    if (!clip) return -1;
    int result = -1;
    ForEachMasterClip(m_pTimelines, 88, 89, 0, [&](CTimeline*, int j, CTrack*, CComponent* c) {
        if (c->header.id == clip->header.id) result = j;
        return true;
    });
    return result;
}

// Reads one signed byte from the header of the track that holds the clip. A movie clip needs no
// lookup and has fixed answers: 1 for which == 1, otherwise 0. An unknown clip or an out-of-range
// which also gives 0, so 0 alone does not prove that a track was found.
int CProject::TrackValueOfClip(const CComponent* clip, int which) {
    if (!clip) return 0;
    if (clip->header.kind == kClipMovie) return which == 1 ? 1 : 0;
    // Byte offsets from the start of the track header, indexed by which. They are not in ascending
    // order: which 0 reads byte 219 and which 1 reads byte 218. They depend on the header's
    // layout, so a field added or resized before them means changing these numbers too.
    static const int kOffsets[] = {219, 218, 220, 221};
    if (which < 0 || which > 3) return 0;
    int result = 0;
    ForEachMasterClip(m_pTimelines, 0, 91, 0, [&](CTimeline*, int, CTrack* track, CComponent* c) {
        if (c->header.id != clip->header.id) return true;
        int8_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(&track->header) + kOffsets[which], 1);
        result = v;
        return false;
    });
    return result;
}

// The search starts from 0, so a project without clips, or with no positive link group, gives 0.
// Adding 1 to the result gives a group number that no master clip uses.
int CProject::MaxClipGroup() {
    int best = 0;
    ForEachMasterClip(m_pTimelines, 63, 64, 65, [&](CTimeline*, int, CTrack*, CComponent* c) {
        if (c->header.linkGroup > best) best = c->header.linkGroup;
        return true;
    });
    return best;
}

int CProject::CountVirtualClips() {
    int count = 0;
    ForEachMasterClip(m_pTimelines, 70, 71, 72, [&](CTimeline*, int, CTrack*, CComponent* c) {
        count += c->header.mediaMissing != 0;
        return true;
    });
    return count;
}

// Sets the used flag of each clip in the repository by searching the master timelines for a clip
// with the same media path, ignoring case. Ids play no part. The repository's lock is held during
// the whole walk, so the timeline locks are taken inside it.
int CProject::MarkRepositoryClipsUsed(CRepository* repository) {
    if (!repository) return -1;
    CLockGuard rl(repository->lock, 0);
    for (CComponent* clip : repository->clips.RawArray()) {
        if (!clip) continue;
        const std::string path =
            hx::FieldText(clip->header.mediaPath, sizeof clip->header.mediaPath);
        bool used = false;
        ForEachMasterClip(m_pTimelines, 56, 57, 58, [&](CTimeline*, int, CTrack*, CComponent* c) {
            used =
                hx::iequals(path, hx::FieldText(c->header.mediaPath, sizeof c->header.mediaPath));
            // Returning false ends the walk at the first match. Without that, the next clip would
            // overwrite used with its own comparison.
            return !used;
        });
        clip->header.used = used ? 1 : 0;
    }
    return 0;
}

// Only the base name is compared; folder and extension are ignored. The owner lock is taken here
// because HasRecordNamed takes just the list's inner lock.
bool CProject::IsTimelineOpen(const char* path) {
    if (!path) return false;
    CLockGuard a(m_pTimelines->m_LockA, 42);
    return HasRecordNamed(m_pTimelines, BaseNameOf(path));
}

bool CProject::IsRepositoryOpen(const char* path) {
    if (!path) return false;
    CLockGuard a(m_pRepositories->m_LockA, 42);
    return HasRecordNamed(m_pRepositories, BaseNameOf(path));
}

// ---------------------------------------------------------------- file naming

int CProject::NewTimelineFilePath(char* name, int type) {
    if (!name) return -1;
    const char* word = type == 20 ? "Replay" : type == 22 ? "Review" : "Timeline";
    const std::string folder = TimelineFolder();
    // Takes the lowest free number. If Timeline1.Hxt exists and Timeline2 is listed as missing,
    // the name becomes "Timeline3". It is written without folder or extension.
    for (int n = 1;; ++n) {
        const std::string candidate = word + std::to_string(n);
        // A name the project still lists for a missing file stays its own.
        if (!hp::Exists(folder + candidate + ".Hxt") && !ListsMissing(true, candidate)) {
            CopyOut(name, candidate);
            return 0;
        }
    }
}

int CProject::UniqueTimelineFilePath(char* path) {
    return path ? UniqueFilePathIn(path, TimelineFolder(), ".Hxt") : -1;
}

// Writes a bare name, without folder or extension. Because the number must be free among the
// "Repository" files first, type 2 gives "Effects2" when Repository1.Hxr exists, even if no
// Effects1.Hxr does.
int CProject::NewRepositoryFilePath(char* name, int type) {
    if (!name) return -1;
    const char* word = type <= 1 ? "Repository"
        : type == 2              ? "Effects"
        : type == 3              ? "DMX Preset"
                                 : nullptr;
    const std::string folder = RepositoryFolder();
    for (int n = 1;; ++n) {
        // The numbering follows the media repositories' files; the name is
        // also never one whose own file exists or that an open repository has.
        if (hp::Exists(folder + "Repository" + std::to_string(n) + ".Hxr")) continue;
        // Types above 3 have no word. They get an empty name and still return 0, and this must be
        // settled before word is used to build a string.
        if (!word) {
            name[0] = '\0';
            return 0;
        }
        const std::string candidate = word + std::to_string(n);
        if (hp::Exists(folder + candidate + ".Hxr") || HasRecordNamed(m_pRepositories, candidate) ||
            ListsMissing(false, candidate))
            continue;
        CopyOut(name, candidate);
        return 0;
    }
}

int CProject::UniqueRepositoryFilePath(char* path) {
    return path ? UniqueFilePathIn(path, RepositoryFolder(), ".Hxr") : -1;
}

// ---------------------------------------------------------------- one timeline / track

int GetClipAtTime(CTrack* track, double ms, ClipAtTime* out) {
    // With a null track or out, nothing is written, not even found.
    if (!track || !out) return 0;
    const int64_t frame = Frame(ms);
    CLockGuard tl(track->lock, 1);
    CLockGuard ca(track->clips.m_LockA, 2);
    for (CComponent* c : track->clips.RawArray()) {
        if (!c) continue;
        const CComponentData& h = c->header;
        // The range is half open in frames. Where one clip ends at frame 50 and the next starts at
        // 50, frame 50 belongs to the second clip alone.
        if (Frame(h.timelineStart) <= frame && frame < Frame(h.timelineEnd)) {
            // A stored speed of 0 is treated as normal speed; otherwise the media position would
            // stand still over the whole clip.
            const double speed = h.speed == 0.0f ? 1.0 : h.speed;
            // Time since the clip's start, scaled by speed and added to the in point. With start
            // 1000, in point 500 and speed 2, a time of 1500 gives 500 * 2 + 500 = 1500 ms.
            double media = (ms - h.timelineStart) * speed + h.mediaIn;
            // A reversed clip is read back from its end point. With in point 500, media length
            // 4000 and the same 1000 ms of scaled progress, the position is 3500 ms less half a
            // frame. The half frame matters at the clip's start, where the position would
            // otherwise be the end point itself, just past the last media.
            if (h.reverse) {
                CTimecode one;
                one.SetFrame(1);
                media =
                    h.mediaIn + h.mediaLength - (ms - h.timelineStart) * speed - one.GetMs() / 2.0;
            }
            out->found = 1;
            out->clipKind = h.kind;
            out->trimFrame = Frame(media);
            out->mediaFrame = c->TimelineToMediaFrame(ms);
            out->audioChannel = h.kind == kClipAudio ? h.audioChannel : -1;
            return 1;
        }
    }
    // On a miss only found is written; the other fields keep what the caller had in them.
    out->found = 0;
    return 0;
}

// Fills out[i] for track i, so out needs room for the smaller of maxTracks and the number of
// tracks. The result is 0 in every case; hits show in each entry's found. The entry of a null
// track slot is left untouched, so callers should clear the array first.
int GetClipsAtTime(CTrackList* tracks, double ms, int maxTracks, ClipAtTime* out) {
    if (!tracks || !out) return 0;
    std::vector<CTrack*> list;
    {
        // The pointers are copied so that the list's lock is released before GetClipAtTime takes
        // the locks of each track.
        CLockGuard b(tracks->m_LockB, 0);
        list = tracks->RawArray();
    }
    for (int i = 0; i < maxTracks && i < static_cast<int>(list.size()); ++i) {
        if (!list[static_cast<size_t>(i)]) continue;
        out[i].trackIndex = i;
        GetClipAtTime(list[static_cast<size_t>(i)], ms, &out[i]);
    }
    return 0;
}

// Gives the frame range around a frame: the covering clip's range with result 1, or the gap
// between its neighbours with result 0. With clips at 0-50 and 100-150, frame 70 gives 50 and 100.
// The clips need not be sorted, as the scan keeps the nearest edge on each side.
int ClipTimesAt(CTrack* track, int64_t frame, int64_t* start, int64_t* end, ObjectId* previousClip,
                ObjectId* nextClip) {
    if (!track) return 0;
    int64_t low = Frame(track->header.trackStart);
    // trackEnd is added to trackStart, so it acts as a length here. These two bounds stand when no
    // clip lies on that side of the frame.
    int64_t high = Frame(track->header.trackStart + track->header.trackEnd);
    int result = 0;
    {
        CLockGuard tl(track->lock, 1);
        CLockGuard ca(track->clips.m_LockA, 2);
        for (CComponent* c : track->clips.RawArray()) {
            if (!c) continue;
            const int64_t s = Frame(c->header.timelineStart);
            const int64_t e = Frame(c->header.timelineEnd);
            if (s <= frame && frame < e) {
                low = s;
                high = e;
                result = 1;
                break;
            }
            // The ids are written only when a clip narrows the gap, so callers should preset them.
            // They are meant for result 0: a clip seen before the covering one may already have
            // set them.
            if (e <= frame && e > low) {
                low = e;
                if (previousClip) *previousClip = c->header.id;
            }
            if (frame <= s && s < high) {
                high = s;
                if (nextClip) *nextClip = c->header.id;
            }
        }
    }
    if (start) *start = low;
    if (end) *end = high;
    return result;
}

void ResetTrackTimes(CTimeline* timeline) {
    if (!timeline) return;
    for (CTrack* t : timeline->tracks.RawArray())
        if (t) {
            t->header.trackStart = 0.0;
            t->header.trackEnd = timeline->header.length;
        }
}

// Pass the previous result as after to step through all tracks of a kind; a negative after starts
// at the first track. The result is -1 when none is left.
int NextTrackOfKind(const CTimeline* timeline, int after, int kind) {
    if (!timeline) return -1;
    const auto& tracks = timeline->tracks.RawArray();
    for (size_t i = after < 0 ? 0 : static_cast<size_t>(after) + 1; i < tracks.size(); ++i)
        if (tracks[i] && tracks[i]->header.kind == kind) return static_cast<int>(i);
    return -1;
}

int FirstTrackOfKind(const CTimeline* timeline, int kind) {
    return NextTrackOfKind(timeline, -1, kind);
}

// All or nothing: each clip's trackIndex must name an existing track of this timeline whose kind
// accepts the clip's kind. Track kind 0 accepts everything, kinds outside 0 to 5 accept nothing,
// and an empty clip list passes.
bool CanPasteClips(const CTimeline* timeline, const CComponentList* clips) {
    if (!timeline || !clips) return false;
    const auto& tracks = timeline->tracks.RawArray();
    for (const CComponent* c : clips->RawArray()) {
        if (!c) continue;
        const int t = c->trackIndex;
        if (t < 0 || t >= static_cast<int>(tracks.size()) || !tracks[static_cast<size_t>(t)])
            return false;
        const int k = c->header.kind;
        bool fits = false;
        switch (tracks[static_cast<size_t>(t)]->header.kind) {
        case 0: fits = true; break;
        case 1: fits = k == 1 || k == 4 || k == 5 || k == 13; break;
        case 2: fits = k == 2; break;
        case 3: fits = k == 3; break;
        case 4: fits = k == 6 || k == 11; break;
        case 5: fits = k == 7; break;
        default: break;
        }
        if (!fits) return false;
    }
    return true;
}

// Maps the clips' source tracks onto the timeline's tracks, in order, separately for each pass.
// Clips from source tracks 3 and 5, pasted where the matching tracks are 0 and 2, go 3 to 0 and 5
// to 2. Clips that find no track are dropped from the list. A null timeline leaves the list as it
// was.
int AssignPasteTracks(const CTimeline* timeline, CComponentList* clips) {
    if (!clips) return -1;
    if (!timeline) return 0;
    std::vector<CComponent*>& src = clips->RawArray();
    std::vector<CComponent*> moved;
    struct Pass {
        int trackKind;
        int groupKind;
        std::vector<int> kinds;
    };
    const Pass passes[] = {{1, 1, {0, 1, 4, 5, 9, 13}}, {2, 2, {0, 2}}, {4, 6, {0, 6}}};
    for (const Pass& p : passes) {
        auto moves = [&](const CComponent* c) {
            for (int k : p.kinds)
                if (c->header.kind == k) return true;
            return false;
        };
        for (int a = FirstTrackOfKind(timeline, p.trackKind); a >= 0;
             a = NextTrackOfKind(timeline, a, p.trackKind)) {
            // Finds the lowest source track index still waiting among the clips of this group.
            // Clips already placed have left src, so their new trackIndex cannot be mistaken for a
            // source index.
            bool any = false;
            int g = 0;
            for (const CComponent* c : src)
                if (c && ClipKindsCompatible(c->header.kind, p.groupKind) &&
                    (!any || c->trackIndex < g)) {
                    g = c->trackIndex;
                    any = true;
                }
            if (!any) break;
            // The index advances only when nothing is erased, because erase moves the next clip
            // into slot i.
            for (size_t i = 0; i < src.size();) {
                CComponent* c = src[i];
                if (c && c->trackIndex == g && moves(c)) {
                    c->trackIndex = a;
                    moved.push_back(c);
                    src.erase(src.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            }
        }
    }
    // What is still in src found no track and goes here. The placed clips were taken out of the
    // list beforehand, so they survive this and are put back below.
    clips->RemoveAll();
    {
        CLockGuard b(clips->m_LockB, 0);
        for (CComponent* c : moved) clips->RawArray().push_back(c);
    }
    clips->IncrementModCount();
    return 0;
}

namespace {
// Calls fn(edge) for the start and the end (whole ms) of every clip of the
// timeline's tracks.
template <class Fn>
void ForEachClipEdge(const CTimeline* timeline, Fn fn) {
    for (const CTrack* t : timeline->tracks.RawArray()) {
        if (!t) continue;
        for (const CComponent* c : t->clips.RawArray()) {
            if (!c) continue;
            // Fractions are cut off, so an edge at 1999.6 counts as 1999. A caller standing at
            // 1999 then moves on to the next edge instead of finding the same one again.
            for (double v : {c->header.timelineStart, c->header.timelineEnd})
                fn(static_cast<int64_t>(std::trunc(v)));
        }
    }
}
}  // namespace

// Gives the nearest edge strictly after time, or the timeline's length when there is none.
int64_t NextClipEdge(const CTimeline* timeline, int64_t time) {
    if (!timeline) return 0;
    bool any = false;
    int64_t best = 0;
    ForEachClipEdge(timeline, [&](int64_t e) {
        if (e > time && (!any || e < best)) {
            best = e;
            any = true;
        }
    });
    return any ? best : static_cast<int64_t>(timeline->header.length);
}

// Gives the nearest edge strictly before time, or 0, the timeline's beginning, when there is none.
int64_t PrevClipEdge(const CTimeline* timeline, int64_t time) {
    if (!timeline) return 0;
    int64_t best = 0;
    ForEachClipEdge(timeline, [&](int64_t e) {
        if (e < time && e > 0 && e > best) best = e;
    });
    return best;
}

// Gives the tracks and their clips new ids while keeping the links between clips. Every clip list
// is unshared before the first clip changes, because rewriting one clip's id also edits linked
// clips on other tracks.
int AssignNewTrackIds(CTrackList* tracks) {
    if (!tracks) return -1;
    CLockGuard b(tracks->m_LockB, 0);
    auto& arr = tracks->RawArray();
    for (CTrack* t : arr)
        if (t) t->header.id = NewObjectId(kObjectKindTrack);
    for (CTrack* t : arr)
        if (t) UnshareClips(&t->clips);  // the ids change in place
    for (CTrack* t : arr) {
        if (!t) continue;
        CLockGuard ca(t->clips.m_LockA, 6);
        for (CComponent* c : t->clips.RawArray()) {
            if (!c) continue;
            // The old id is kept to find the clips that link to it. If clip 10 and clip 20 link to
            // each other and 10 becomes 101, clip 20's link turns into 101 at once; when 20 later
            // becomes 102, the first clip's link follows. A link to a clip outside these tracks
            // stays unchanged.
            const ObjectId old = c->header.id;
            c->header.id = NewObjectId(kObjectKindClip);
            for (CTrack* u : arr)
                if (u)
                    for (CComponent* d : u->clips.RawArray())
                        if (d && d->header.linkId == old) d->header.linkId = c->header.id;
        }
    }
    return 0;
}

// Renews the ids of the timeline, its tracks and their clips, so that a copy no longer matches its
// source in the lookups by id.
int AssignNewTimelineIds(CTimeline* timeline) {
    if (!timeline) return -1;
    timeline->header.id = NewObjectId(kObjectKindTimeline);
    return AssignNewTrackIds(&timeline->tracks);
}
