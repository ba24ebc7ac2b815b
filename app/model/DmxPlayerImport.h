// Import of the external DMX player's show file (".hdmx") into a timeline.
#pragma once

#include <cstdint>
#include <vector>

#include "app/model/TrackLimits.h"

class CTimeline;

#pragma pack(push, 1)
struct PlayerDmxHeader {
    uint8_t bytes[824];
};
struct PlayerDmxTrackRecord {
    uint8_t bytes[112];
};
struct PlayerDmxClipRecord {
    uint8_t bytes[184];
};
struct PlayerDmxPoint {
    uint8_t bytes[40];
};
#pragma pack(pop)

struct PlayerDmxClip {
    PlayerDmxClipRecord record{};
    std::vector<PlayerDmxPoint> points;
};

struct PlayerDmxTrack {
    PlayerDmxTrackRecord record{};
    std::vector<PlayerDmxClip> clips;
};

// The file in memory.
struct PlayerDmxFile {
    PlayerDmxHeader header{};
    std::vector<PlayerDmxTrack> tracks;
};

// 0 when the whole file was read; -1 when it cannot be opened, a record has a
// wrong size field, a count is negative or larger than the rest of the file
// can hold, or the file ends early (file is then empty).
int ReadPlayerDmxFile(const char* path, PlayerDmxFile* file);
int FreePlayerDmxFile(PlayerDmxFile* file);
// 0 when imported into timeline (a new, empty one); -1 when the file cannot
// be read (timeline unchanged).
int ImportDmxTrackFile(CTimeline* timeline, const char* path, const TrackLimits& limits = {});
