// Walks over the project's master timelines, shared by the queries and the
// fetch/store code. Internal to halvex_project.
#pragma once

#include <type_traits>

#include "common/core/LockObj.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"

namespace hx::project {

// Calls fn(timeline, trackIndex, track) for every track of every master
// timeline, holding the list's lock A, the timeline's lock and its track
// list's lock A (tags as given). A fn that returns bool stops the walk by
// returning false.
template <class Fn>
void ForEachMasterTrack(CTimelineList* list, int tagList, int tagTimeline, int tagTracks, Fn fn) {
    CLockGuard a(list->m_LockA, tagList);
    const int n = list->GetSize();
    for (int i = 0; i < n; ++i) {
        CTimeline* t = list->GetAt(i);
        if (!t) continue;
        CLockGuard tl(t->lock, tagTimeline);
        CLockGuard ta(t->tracks.m_LockA, tagTracks);
        const auto& tracks = t->tracks.RawArray();
        for (size_t j = 0; j < tracks.size(); ++j) {
            if (!tracks[j]) continue;
            if constexpr (std::is_same_v<decltype(fn(t, 0, tracks[j])), bool>) {
                if (!fn(t, static_cast<int>(j), tracks[j])) return;
            } else {
                fn(t, static_cast<int>(j), tracks[j]);
            }
        }
    }
}

// Calls fn(timeline, trackIndex, track, clip) for every clip of every master
// track under the same locks; stops when fn returns false.
template <class Fn>
void ForEachMasterClip(CTimelineList* list, int tagList, int tagTimeline, int tagTracks, Fn fn) {
    ForEachMasterTrack(list, tagList, tagTimeline, tagTracks,
                       [&](CTimeline* t, int j, CTrack* track) {
                           for (CComponent* c : track->clips.RawArray())
                               if (c && !fn(t, j, track, c)) return false;
                           return true;
                       });
}

}  // namespace hx::project
