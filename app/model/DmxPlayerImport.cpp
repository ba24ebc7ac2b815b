/*
 * Reads a DMX show file of the player and adds its content to a timeline. ReadPlayerDmxFile loads
 * the whole file and unpacks the nested records: a header, then the tracks, with the clips
 * following their track and the points following their clip. ImportDmxTrackFile then copies values
 * from fixed byte offsets in those records into the project's own objects. Reading finishes before
 * the timeline is touched, so a bad file leaves it unchanged.
 */
#include "app/model/DmxPlayerImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/model/Project.h"
#include "common/settings/ConfigStore.h"

namespace {

// Copies bytes because a value may lie at an unaligned address. There is no range check: the
// caller must keep offset plus the size of T within the record.
template <class T>
T Get(const uint8_t* bytes, int offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

template <class T>
void Put(void* record, int offset, T v) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof v);
}

// The file read whole, with a cursor that never passes its end.
struct Reader {
    std::vector<uint8_t> data;
    size_t at = 0;

    // Take moves the cursor only after its check, so at stays within the size and this subtraction
    // can't wrap.
    size_t Left() const { return data.size() - at; }
    // All or nothing: when fewer than n bytes are left, neither out nor the cursor changes.
    bool Take(void* out, size_t n) {
        if (Left() < n) return false;
        std::memcpy(out, data.data() + at, n);
        at += n;
        return true;
    }
};

// Files above this are not a show file of the player.
constexpr long kMaxFileBytes = 1L << 30;

}  // namespace

// The tracks of *file are dropped first, so after a failed read it holds none. Records are
// gathered in a local object and moved over only once the last one has passed its checks.
int ReadPlayerDmxFile(const char* path, PlayerDmxFile* file) {
    if (!file || !path) return -1;
    FreePlayerDmxFile(file);
    Reader r;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
        if (!f) return -1;
        if (std::fseek(f.get(), 0, SEEK_END) != 0) return -1;
        const long size = std::ftell(f.get());
        // Also catches the -1 that ftell gives on failure, before the value becomes an unsigned
        // size.
        if (size < 0 || size > kMaxFileBytes || std::fseek(f.get(), 0, SEEK_SET) != 0) return -1;
        r.data.resize(static_cast<size_t>(size));
        if (size > 0 && std::fread(r.data.data(), 1, r.data.size(), f.get()) != r.data.size())
            return -1;
    }
    PlayerDmxFile out;
    // The header must begin with the number 824. Track and clip records are tested the same way,
    // against 112 and 184.
    if (!r.Take(&out.header, sizeof out.header) || Get<int32_t>(out.header.bytes, 0) != 824)
        return -1;
    const int32_t trackCount = Get<int32_t>(out.header.bytes, 680);
    // Refuses a count that the rest of the file can't hold before reserve asks for that much
    // memory. Dividing the bytes left, instead of multiplying the count, keeps the test free of
    // overflow.
    if (trackCount < 0 || static_cast<size_t>(trackCount) > r.Left() / sizeof(PlayerDmxTrackRecord))
        return -1;
    out.tracks.reserve(static_cast<size_t>(trackCount));
    for (int32_t t = 0; t < trackCount; ++t) {
        PlayerDmxTrack track;
        if (!r.Take(&track.record, sizeof track.record) ||
            Get<int32_t>(track.record.bytes, 0) != 112)
            return -1;
        const int32_t clipCount = Get<int32_t>(track.record.bytes, 40);
        if (clipCount < 0 ||
            static_cast<size_t>(clipCount) > r.Left() / sizeof(PlayerDmxClipRecord))
            return -1;
        track.clips.reserve(static_cast<size_t>(clipCount));
        for (int32_t c = 0; c < clipCount; ++c) {
            PlayerDmxClip clip;
            if (!r.Take(&clip.record, sizeof clip.record) ||
                Get<int32_t>(clip.record.bytes, 0) != 184)
                return -1;
            // The points follow their clip directly, so they must be taken before the next clip
            // record is read.
            const int32_t pointCount = Get<int32_t>(clip.record.bytes, 96);
            if (pointCount < 0 ||
                static_cast<size_t>(pointCount) > r.Left() / sizeof(PlayerDmxPoint))
                return -1;
            clip.points.resize(static_cast<size_t>(pointCount));
            if (pointCount > 0 &&
                !r.Take(clip.points.data(), clip.points.size() * sizeof(PlayerDmxPoint)))
                return -1;
            track.clips.push_back(std::move(clip));
        }
        out.tracks.push_back(std::move(track));
    }
    *file = std::move(out);
    // Bytes after the last track are ignored.
    return 0;
}

// Empties the tracks but leaves the header bytes as they are.
int FreePlayerDmxFile(PlayerDmxFile* file) {
    if (!file) return -1;
    file->tracks.clear();
    file->tracks.shrink_to_fit();
    return 0;
}

// Overwrites timeline header fields and appends tracks after those already present, so a second
// import adds a second set.
int ImportDmxTrackFile(CTimeline* timeline, const char* path, const TrackLimits& limits) {
    if (!timeline) return -1;
    PlayerDmxFile file;
    if (ReadPlayerDmxFile(path, &file) != 0) return -1;
    const uint8_t* h = file.header.bytes;
    CTimelineData& th = timeline->header;
    const double length = Get<double>(h, 656);
    th.timecodeOffset = Get<double>(h, 648);
    // The play position starts at the timecode offset, as both come from the same value in the
    // file.
    th.playFrame = Get<double>(h, 648);
    th.length = length;
    th.activeAreaStart = Get<double>(h, 664);
    th.activeAreaLength = Get<double>(h, 672);
    th.trackCount = Get<int32_t>(h, 680);
    th.loop = h[684];
    th.markIn = Get<double>(h, 688);
    th.markOut = Get<double>(h, 696);
    th.timesAreDoubles = Get<int32_t>(h, 712);
    th.reserved741 = static_cast<int64_t>(Get<int32_t>(h, 716));

    const MainConfig& cfg = g_ConfigStore.mainConfig;
    // At least one video and two audio tracks are made, whatever the limits and settings say.
    const int video = std::max(1, std::min<int>(limits.newVideo, cfg.iNumVidTraks));
    const int audio = std::max(2, std::min<int>(limits.newAudio, cfg.iNumAudTraks));
    auto addTrack = [&](int kind) {
        auto* t = new CTrack();
        t->header.kind = kind;
        if (kind == kTrackEffect) t->header.height = 20;
        timeline->tracks.Add(t);
        return t;
    };
    int videoAdded = 0, effectAdded = 0;
    // Effect tracks follow the first, third, fifth video track and so on while newEffect allows: 4
    // video and 2 effect tracks come out as video, effect, video, video, effect, video.
    while (videoAdded < video) {
        addTrack(kTrackVideo);
        ++videoAdded;
        if (effectAdded < limits.newEffect) {
            addTrack(kTrackEffect);
            ++effectAdded;
        }
        if (videoAdded < video) {
            addTrack(kTrackVideo);
            ++videoAdded;
        }
    }
    for (int i = 0; i < audio; ++i) addTrack(kTrackAudio);

    for (const PlayerDmxTrack& pt : file.tracks) {
        auto track = std::make_unique<CTrack>();
        const uint8_t* tr = pt.record.bytes;
        track->header.kind = kTrackDmx;
        track->header.trackStart = 0.0;
        track->header.trackEnd = length;
        track->header.flags[0] = tr[36];
        track->header.flags[1] = tr[37];
        // The read loop used this same number, so it matches the clips added below.
        track->header.clipCount = Get<int32_t>(tr, 40);
        track->header.timesAreDoubles = tr[44];
        const double v = Get<double>(tr, 48);
        // Converting a double beyond the 64-bit range is undefined, so infinities, NaN and sizes
        // from 9.2e18 up become 0. Other values lose their fraction: 1500.7 becomes 1500.
        track->header.reserved261 =
            std::isfinite(v) && std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0;
        for (const PlayerDmxClip& pc : pt.clips) {
            auto clip = std::make_unique<CComponent>();
            CComponentData& ch = clip->header;
            const uint8_t* cr = pc.record.bytes;
            // Fixed marks stand in place of a media path, as the clip's content is its level
            // points. The fields need room for 13 bytes, terminator included.
            std::strcpy(ch.sourceKey, "IMPORTED_DMX");
            std::strcpy(ch.mediaPath, "IMPORTED_DMX");
            std::strcpy(ch.name, "DMX");
            ch.kind = Get<int32_t>(cr, 8);
            ch.mediaMissing = cr[12];
            ch.mediaIn = Get<double>(cr, 16);
            ch.mediaLength = Get<double>(cr, 24);
            ch.speed = Get<float>(cr, 32);
            ch.timelineStart = Get<double>(cr, 40);
            ch.timelineEnd = Get<double>(cr, 48);
            ch.mediaTimecode = Get<double>(cr, 56);
            ch.streamIndex = Get<int32_t>(cr, 64);
            ch.frameDuration = Get<double>(cr, 72);
            ch.sourceIn = Get<double>(cr, 80);
            ch.fileDuration = Get<double>(cr, 88);
            // Offset 96 also gave the number of points to read, so the count agrees with the
            // levels added below.
            ch.levelCount = Get<int32_t>(cr, 96);
            ch.levelMaximum = Get<float>(cr, 100);
            ch.levelValue = Get<int32_t>(cr, 104);
            ch.levelByte = cr[108];
            ch.dmxBaseChannel = Get<int32_t>(cr, 116);
            ch.videoStreamIndex = Get<int32_t>(cr, 120);
            ch.reverse = cr[124];
            ch.reserved922 = cr[125];
            ch.reserved923 = Get<float>(cr, 128);
            ch.linkGroup = Get<int32_t>(cr, 132);
            ch.reserved941 = cr[136];
            ch.timesAreDoubles = cr[137];
            for (const PlayerDmxPoint& pp : pc.points) {
                auto* p = new CLevelPoint();
                const double t = Get<double>(pp.bytes, 0);
                // The same limit as for the track value above, so a broken time puts the point at
                // 0.
                p->time = std::isfinite(t) && std::fabs(t) < 9.2e18 ? static_cast<int64_t>(t) : 0;
                p->reserved8 = Get<int32_t>(pp.bytes, 8);
                p->level = Get<float>(pp.bytes, 12);
                p->reserved16 = pp.bytes[16];
                p->anchorKind = pp.bytes[17];
                p->fadeMark = pp.bytes[18];
                p->fadeKept = pp.bytes[19];
                clip->levels.Add(p);
            }
            // The clip is handed to the track's list after its points are in. Until release, the
            // unique_ptr frees it if something throws.
            track->clips.Add(clip.release());
        }
        timeline->tracks.Add(track.release());
    }
    FreePlayerDmxFile(&file);
    return 0;
}
