// Reads of the stored clip and track headers by their byte offsets: the
// engine copies many header values whose meaning belongs to the sources that
// read them, so it addresses them where the record stores them.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/model/Component.h"
#include "common/model/Timeline.h"

// A value of a packed record header at a byte offset.
template <class T, class H>
inline T FieldAt(const H& header, size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, reinterpret_cast<const char*>(&header) + offset, sizeof v);
    return v;
}

template <class T, class H>
inline void SetFieldAt(H& header, size_t offset, T v) {
    std::memcpy(reinterpret_cast<char*>(&header) + offset, &v, sizeof v);
}

template <class T>
inline T ClipField(const CComponent& clip, size_t offset) {
    return FieldAt<T>(clip.header, offset);
}
template <class T>
inline void SetClipField(CComponent& clip, size_t offset, T v) {
    SetFieldAt(clip.header, offset, v);
}
template <class T>
inline T TrackField(const CTrack& track, size_t offset) {
    return FieldAt<T>(track.header, offset);
}
template <class T>
inline void SetTrackField(CTrack& track, size_t offset, T v) {
    SetFieldAt(track.header, offset, v);
}
template <class T>
inline T TimelineField(const CTimeline& timeline, size_t offset) {
    return FieldAt<T>(timeline.header, offset);
}

// Offsets the engine reads.
namespace clipoff {
inline constexpr size_t kMediaError = 193, kIn = 194, kOut = 202, kSpeed = 210, kStart = 214,
                        kEnd = 222, kLinkId = 238, kNoStreamSel = 246, kPath = 254,
                        kAudioStreams = 746, kPictureStreams = 750, kOwnSource = 754,
                        kLevelOffset = 887, kDmxStart = 895, kAudioChannel = 903, k921 = 921,
                        k922 = 922, k923 = 923, k939 = 939, k940 = 940, k941 = 941, k942 = 942,
                        kSoundMute = 951, kRouteA = 952, kRouteB = 953, k962 = 962,
                        kMeterAlways = 964, kPictureMute = 965, k966 = 966, kChannelOutput = 970,
                        kClipMute = 976, k977 = 977, kChannelOutput2 = 980, kFieldMode = 987,
                        kUniverse = 992;
}
namespace trackoff {
inline constexpr size_t kMuted = 218, kVolume = 226, kCurrentClip = 244, kNextClip = 252;
}
namespace timelineoff {
inline constexpr size_t kLength = 664, kMovieStart = 672, kMovieLength = 680, kKind = 749;
}
