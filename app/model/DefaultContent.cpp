// The track set of a timeline and the content of a new project.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "app/model/ProjectFileIo.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"

namespace hp = hx::project;

// Creates tracks only for an empty timeline, but sets heights and time spans on tracks that were
// there before as well. The timeline's length must be set before the call, because the spans are
// taken from it.
int CreateDefaultTracks(CTimeline* timeline, const TrackLimits& limits) {
    if (!timeline) return -1;
    MainConfig& cfg = g_ConfigStore.mainConfig;
    {
        CLockGuard owner(timeline->tracks.m_LockA, 18);
        // The counts go into the shared settings, where ImportDmxTrackFile reads them later. The
        // stored video count is at most 1.
        cfg.iNumAudTraks = static_cast<int8_t>(std::min(limits.maxAudio, limits.newAudio));
        cfg.iNumVidTraks = static_cast<int8_t>(std::min(limits.newVideo, 1));
        const int video = std::max(1, std::min<int>(cfg.iNumVidTraks, limits.maxVideo));
        // At least two audio tracks: with maxAudio 4, a newAudio of 8 gives 4 and a newAudio of 0
        // gives 2.
        int audio = std::max(2, std::min<int>(cfg.iNumAudTraks, limits.maxAudio));
        if (timeline->header.TimelineKind == 21) audio = 0;
        if (timeline->tracks.GetSize() == 0) {
            auto add = [&](int kind, int count) {
                for (int i = 0; i < count; ++i) {
                    auto* t = new CTrack();
                    t->header.kind = kind;
                    timeline->tracks.Add(t);
                }
            };
            add(kTrackVideo, video);
            add(kTrackAudio, audio);
            // The DMX tracks are created up to their limit at once, with no setting to lower the
            // number.
            add(kTrackDmx, limits.maxDmx);
        }
        timeline->header.trackCount = timeline->tracks.GetSize();
        // m_LockB guards the walk over the raw array and is taken after m_LockA, as elsewhere in
        // this file. Slots can be null.
        CLockGuard b(timeline->tracks.m_LockB, 0);
        for (CTrack* t : timeline->tracks.RawArray()) {
            if (!t) continue;
            switch (t->header.kind) {
            case kTrackVideo: t->header.height = cfg.iDefTrackVideoSizeY; break;
            case kTrackAudio:
            case kTrackDmx: t->header.height = cfg.iDefTrackAudioSizeY; break;
            case kTrackEffect: t->header.height = cfg.iDefTrackEffectSizeY; break;
            default: break;
            }
        }
    }
    CLockGuard b(timeline->tracks.m_LockB, 0);
    for (CTrack* t : timeline->tracks.RawArray())
        if (t) {
            t->header.trackStart = 0.0;
            t->header.trackEnd = timeline->header.length;
        }
    return 0;
}

// Gives the repository and its clips fresh ids. References to the old ids held elsewhere are not
// updated.
int AssignNewRepositoryIds(CRepository* repository) {
    if (!repository) return -1;
    repository->header.id = NewObjectId(kObjectKindRepository);
    CLockGuard owner(repository->clips.m_LockA, 24);
    CLockGuard b(repository->clips.m_LockB, 0);
    for (CComponent* c : repository->clips.RawArray())
        if (c) c->header.id = NewObjectId(kObjectKindClip);
    return 0;
}

// Adds only what is missing: a timeline if there is none, and a repository of type 3 and of type 1
// if that type is absent. Both owner locks are held to the end, timelines before repositories.
int CProject::CreateDefaultContent() {
    const MainConfig& cfg = g_ConfigStore.mainConfig;
    CLockGuard tl(m_pTimelines->m_LockA, 95);
    CLockGuard rl(m_pRepositories->m_LockA, 132);
    if (m_pTimelines->GetSize() == 0) {
        char name[260] = {};
        NewTimelineFilePath(name, 0);
        auto* t = new CTimeline();
        // Copies no terminator, so it relies on the new header's name starting out zeroed.
        std::memcpy(t->header.name, name, strnlen(name, sizeof t->header.name - 1));
        CTimecode tc;
        // The setting may fill its whole field without a terminator, so its length is bounded
        // before parsing.
        tc.ParseText(std::string(cfg.sDefaultTimelineLen,
                                 strnlen(cfg.sDefaultTimelineLen, sizeof cfg.sDefaultTimelineLen))
                         .c_str());
        t->header.timecodeOffset = 0.0;
        // Shorter results are raised to 10 seconds.
        t->header.length = std::max(tc.GetMs(), 10000.0);
        t->header.activeAreaStart = 1000.0;
        t->header.activeAreaLength = 300000.0;
        const int zoom = cfg.iDefTimeZoom;
        // The setting runs the other way round: 0 gives level 16 and 15 gives level 1. Values
        // outside 0 to 15 give 7.
        t->header.zoomLevel = (zoom >= 0 && zoom <= 15) ? 16 - zoom : 7;
        CreateDefaultTracks(t, m_Limits);
        AppendTimelineHeld(t);
        TimelinesChanged();
    }
    int media = 0, presets = 0;
    {
        CLockGuard b(m_pRepositories->m_LockB, 0);
        for (const CRepository* r : m_pRepositories->RawArray())
            if (r) {
                media += r->header.type == 1;
                presets += r->header.type == 3;
            }
    }
    auto addRepository = [&](int type) {
        char name[260] = {};
        NewRepositoryFilePath(name, type);
        auto* r = new CRepository();
        r->header.type = type;
        std::memcpy(r->header.name, name, strnlen(name, sizeof r->header.name - 1));
        m_pRepositories->Add(r);
        // Both counters go up once for each repository added.
        ++m_nUnsavedChanges;
        ++m_nEditGeneration;
    };
    if (presets == 0) addRepository(3);
    if (media == 0) addRepository(1);
    return 0;
}
